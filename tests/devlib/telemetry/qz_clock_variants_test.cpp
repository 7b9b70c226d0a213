// The clock and DPM members on every board layout the builder makes: ISA
// 10, 15.0 and 16, the N-series variant 0x0a07, single-way board types,
// chip family 3, another maker's board, virtual functions with and without
// a bound parent, and the bound board itself.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "devlib/telemetry/qz_clock_test_support.h"
#include "qzsml.h"
#include "telemetry/qz_clock.h"

namespace {

using clocktest::MachineFiles;
using clocktest::Poison;
using qztest::SimBoard;

// Installed as the clock debug wait once the library has started, so the clock debug runs below go
// ahead without pausing; its argument is ignored.
void NoWait(unsigned) {}

// Device indexes in bus-id order.
enum Variant { kIsa10, kIsa15, kIsa16, kNVariant, kType23, kType18, kFamily3, kOtherMaker, kVf, kVfOfBound };
// Device index of the bound parent board, used in place of a Variant because the parent gets no
// entry in kBus.
constexpr int kBoundIndex = 100;
// Indexed by Variant. The ids rise with the enum so bus-id order gives the Variant order. The last
// one is function 1 of the bound parent at 0000:80:00.0.
const char* const kBus[] = {"0000:03:00.0", "0000:04:00.0", "0000:05:00.0", "0000:06:00.0", "0000:07:00.0",
                            "0000:08:00.0", "0000:09:00.0", "0000:0a:00.0", "0000:0b:00.0", "0000:80:00.1"};

class ClockVariants : public clocktest::BuiltClockTest {
 protected:
  // Each board starts as a default SimBoard with only its bus id set, and then one property is
  // changed. kIsa10 keeps every default and serves as the reference layout.
  void SetUp() override {
    auto board = [](int v) {
      SimBoard b;
      b.busId = kBus[v];
      return b;
    };
    sim_.AddBoard(board(kIsa10));
    SimBoard isa15 = board(kIsa15);
    // isaMinor keeps its default, which gives the ISA 15.0 board the library treats apart.
    isa15.isaMajor = 15;
    sim_.AddBoard(isa15);
    SimBoard isa16 = board(kIsa16);
    isa16.isaMajor = 16;
    isa16.isaMinor = 2;
    sim_.AddBoard(isa16);
    SimBoard n = board(kNVariant);
    // Device 0x0a07 with family 1; BoardsAreWhatTheyClaim checks that the library reports chip
    // family 1 for it.
    n.device = 0x0a07;
    n.family = 1;
    sim_.AddBoard(n);
    SimBoard t23 = board(kType23);
    t23.boardType = 23;
    sim_.AddBoard(t23);
    SimBoard t18 = board(kType18);
    t18.boardType = 18;
    sim_.AddBoard(t18);
    SimBoard f3 = board(kFamily3);
    f3.family = 3;
    sim_.AddBoard(f3);
    SimBoard other = board(kOtherMaker);
    // A vendor other than the default. CodesOfEveryLayout shows that this board gives the same
    // codes as kIsa10, and AnotherMakersBoardTakesItsVendorOffset checks the shifted values.
    other.vendor = 0x2020;
    other.device = 0x0a07;
    other.family = 2;  // ISA 10.0
    sim_.AddBoard(other);
    SimBoard vf = board(kVf);
    // A virtual function with no bound parent listed. Every member below is expected to refuse it.
    vf.isVf = true;
    sim_.AddBoard(vf);
    // The parent has no layout node and lists kVfOfBound's bus as a VF. The library reports it at
    // kBoundIndex with chip family 2.
    SimBoard parent;
    parent.busId = "0000:80:00.0";
    parent.bound = true;
    parent.layoutNode = SimBoard::kNoNode;
    parent.vfs = {{0, kBus[kVfOfBound], true}};
    sim_.AddBoard(parent);
    SimBoard child = board(kVfOfBound);
    child.isVf = true;
    // The child VF sits under a root port of its own, next to its bound parent.
    child.rootPort = "0000:00:7f.0";
    sim_.AddBoard(child);
    // An assertion failing in SetUp ends the test before its body runs.
    ASSERT_EQ(Start(), QZ_SML_SUCCESS);
    // Installed after Start so the library is already up. TearDown sets it back with nullptr.
    qzsml::SetClockDebugWaitForTesting(&NoWait);
  }
  void TearDown() override { qzsml::SetClockDebugWaitForTesting(nullptr); }
};

// Checks that the builder's settings reach the library before the tests below rely on them.
TEST_F(ClockVariants, BoardsAreWhatTheyClaim) {
  QzSmlDeviceInfo info{};
  ASSERT_EQ(qzSmlExGetDeviceInfo(kVfOfBound, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(info.kind, static_cast<unsigned>(QZ_SML_DEVICE_KIND_VF));
  int vendor = 0;
  ASSERT_EQ(qzSmlExGetVendorId(kOtherMaker, &vendor), QZ_SML_SUCCESS);
  EXPECT_EQ(vendor, 0x2020);
  const struct {
    int device;
    unsigned family;
  } families[] = {{kIsa15, 2}, {kIsa16, 2}, {kNVariant, 1}, {kFamily3, 3}, {kOtherMaker, 2}, {kBoundIndex, 2}};
  // Prints the device index when an expectation fails, so a failing board can be told apart.
  for (const auto& f : families) {
    ASSERT_EQ(qzSmlExGetDeviceInfo(f.device, &info), QZ_SML_SUCCESS) << f.device;
    EXPECT_EQ(info.chipFamily, f.family) << f.device;
  }
}

// Codes of a set of members on every layout.
TEST_F(ClockVariants, CodesOfEveryLayout) {
  // Every lambda below captures nothing, so each one converts to this plain function pointer.
  struct Op {
    const char* name;
    QzSmlReturn (*call)(int device);
  };
  // The order of this array is the column order of every codes string below. Adding an op means
  // adding a column to every layout.
  const Op ops[] = {
      {"GetClockInfo",
       [](int d) {
         QzSmlClockInfo o;
         return qzSmlExGetClockInfo(d, &o);
       }},
      {"GetClockInfoByDie",
       [](int d) {
         QzSmlClockInfo o;
         return qzSmlExGetClockInfoByDie(d, 0, &o);
       }},
      {"GetSpreadSpectrum",
       [](int d) {
         QzSmlSpreadSpectrumInfo o;
         return qzSmlExGetSpreadSpectrum(d, &o);
       }},
      {"GetPmDecreaseSources",
       [](int d) {
         unsigned long m;
         return qzSmlExGetPmDecreaseSources(d, &m);
       }},
      {"RunClockDebug csc 0",
       [](int d) {
         int r;
         return qzSmlExRunClockDebug(d, 0, 0, &r);
       }},
      {"SetClock csc",
       [](int d) {
         int a;
         return qzSmlExSetClock(d, 0, 700, &a);
       }},
      {"GetDpmClockTable",
       [](int d) {
         QzSmlDpmTableInfo o;
         return qzSmlExGetDpmClockTable(d, &o);
       }},
      {"GetPerfLevels",
       [](int d) {
         QzSmlPerfLevelInfo o;
         return qzSmlExGetPerfLevels(d, &o);
       }},
      {"GetDpmLevelCountInfo",
       [](int d) {
         QzSmlDpmLevelCountInfo o;
         return qzSmlExGetDpmLevelCountInfo(d, &o);
       }},
      {"GetDpmLevelCountInfoV2",
       [](int d) {
         QzSmlDpmLevelCountInfoV2 o;
         return qzSmlExGetDpmLevelCountInfoV2(d, &o);
       }},
      {"GetDpmCounters",
       [](int d) {
         unsigned long c[QZ_SML_DPM_COUNTERS];
         unsigned n[QZ_SML_DPM_COUNTER_GROUPS];
         return qzSmlExGetDpmCounters(d, c, n);
       }},
      {"GetDpmInterval",
       [](int d) {
         unsigned short i;
         return qzSmlExGetDpmInterval(d, &i);
       }},
      {"SetPerfLevel mc 0", [](int d) { return qzSmlExSetPerfLevel(d, 2, 0); }},
      {"SetDpmLevelCount eth 3", [](int d) { return qzSmlExSetDpmLevelCount(d, 14, 3); }},
      {"GetDpmLevelCount ycore",
       [](int d) {
         int c;
         return qzSmlExGetDpmLevelCount(d, 1, &c);
       }},
  };
  //                         Clock ByDie Spread PmDec Debug Set Table Perf Info V2 Count Intv SetPerf SetCount Count1
  const char* const ref = "0     0     0      0     0     0   0     0    0    0  0     0    0       9        0";
  // Each codes string holds fifteen return codes as plain numbers, one per op, parsed with
  // whitespace as the separator. ref is shared by the layouts that behave like kIsa10.
  const struct {
    const char* name;
    int device;
    const char* codes;
  } layouts[] = {
      {"ISA 10", kIsa10, ref},
      {"ISA 15.0", kIsa15, "0     0     0      0     0     0   0     0    3    0  0     0    0       0        0"},
      {"ISA 16", kIsa16, ref},
      {"N-series 0x0a07", kNVariant,
       "0     3     3      3     0     0   0     0    3    3  3     0    0       3        3"},
      {"board type 23", kType23, ref},
      {"board type 18", kType18, ref},
      {"chip family 3", kFamily3,
       "0     3     3      3     9     9   0     0    0    0  3     0    1       3        0"},
      {"vendor 0x2020", kOtherMaker, ref},
      {"VF", kVf, "3     3     3      3     3     3   3     3    3    3  3     3    3       3        3"},
      {"VF of a bound board", kVfOfBound,
       "3     3     3      3     3     3   3     3    3    3  3     3    3       3        3"},
      {"bound board", kBoundIndex, ref},
  };
  // The stream is read once per op, so a layout string with too few numbers leaves expected at -1
  // and the check fails.
  for (const auto& l : layouts) {
    std::istringstream codes(l.codes);
    for (const Op& op : ops) {
      int expected = -1;
      codes >> expected;
      // The log is cleared per op so that the refusal check sees only this op's writes.
      files().ClearLog();
      const QzSmlReturn rc = op.call(l.device);
      EXPECT_EQ(rc, expected) << l.name << ": " << op.name;
      // A member that refuses the board or an argument must not have written any attribute first.
      if (rc == QZ_SML_ERROR_NOT_SUPPORTED || rc == QZ_SML_ERROR_INVALID_ARGUMENT) {
        EXPECT_EQ(files().Log(), "") << l.name << ": " << op.name << " wrote before refusing";
      }
    }
  }
}

// Every clock this board reports is its base value plus 9, the offset the comment below derives.
TEST_F(ClockVariants, AnotherMakersBoardTakesItsVendorOffset) {
  // 0x2020 = 8224: 8224 mod 10 + 5 = 9.
  QzSmlClockInfo info{};
  ASSERT_EQ(qzSmlExGetClockInfo(kOtherMaker, &info), QZ_SML_SUCCESS);
  // 1500 + 9, where 1500 is kIsa10's csc value checked at the end.
  EXPECT_EQ(info.csc.values[0], 1509);
  EXPECT_EQ(info.ycore.values[0], 1809);
  ASSERT_EQ(qzSmlExGetClockInfoByDie(kOtherMaker, 0, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(info.ccx.values[0], 1409);
  int values[9];
  unsigned count = 9;
  // count goes in as the capacity of values, 9 entries.
  ASSERT_EQ(qzSmlExGetDomainClocks(kOtherMaker, 6, &count, values), QZ_SML_SUCCESS);
  EXPECT_EQ(values[0], 1109);
  QzSmlDpmTableInfo table{};
  ASSERT_EQ(qzSmlExGetDpmClockTable(kOtherMaker, &table), QZ_SML_SUCCESS);
  // The DPM clock table takes the offset as well: 300 + 9.
  EXPECT_EQ(table.slots[QZ_SML_DPM_SLOT_YCORE].values[0], 309);
  ASSERT_EQ(qzSmlExGetDpmVoltageTable(kOtherMaker, &table), QZ_SML_SUCCESS);
  // The voltage table takes no offset: 600, as on the maker's own boards.
  EXPECT_EQ(table.slots[QZ_SML_DPM_SLOT_YCORE].values[0], 600);
  // The maker's own board: nothing added.
  ASSERT_EQ(qzSmlExGetClockInfo(kIsa10, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(info.csc.values[0], 1500);
}

TEST_F(ClockVariants, Isa15Layouts) {
  QzSmlSpreadSpectrumInfo spread;
  // Poisoning makes fields the library leaves alone read 0x5a5a5a5a.
  Poison(&spread);
  ASSERT_EQ(qzSmlExGetSpreadSpectrum(kIsa15, &spread), QZ_SML_SUCCESS);
  EXPECT_EQ(spread.csc[1], 30u);
  EXPECT_EQ(spread.ycore[1], 25u);
  EXPECT_EQ(spread.dnoc[0], 0u);    // line 3
  EXPECT_EQ(spread.soc[2], 4000u);  // line 4
  EXPECT_EQ(spread.vpue[3], 1u);
  EXPECT_EQ(spread.vpud[3], 1u);
  EXPECT_EQ(spread.vpue[0], 0x5a5a5a5au);  // the rest of vpue and vpud untouched

  unsigned long counters[QZ_SML_DPM_COUNTERS];
  unsigned counts[QZ_SML_DPM_COUNTER_GROUPS];
  ASSERT_EQ(qzSmlExGetDpmCounters(kIsa15, counters, counts), QZ_SML_SUCCESS);
  // ycore has 16 counters and mc 8. The vpue, vpud and ccx groups report none on ISA 15.0.
  EXPECT_EQ(counts[0], 16u);
  EXPECT_EQ(counts[3], 8u);
  EXPECT_EQ(counts[4] + counts[5] + counts[6], 0u);

  QzSmlDpmLevelCountInfoV2 v2;
  ASSERT_EQ(qzSmlExGetDpmLevelCountInfoV2(kIsa15, &v2), QZ_SML_SUCCESS);
  // The V2 counts are one less than the slot counts of the clock table below: 15 for 16 and 3 for
  // 4. Slots without a line read -1.
  const int expected[] = {-1, 15, 3, 3, 3, -1, -1, -1, -1, 3};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(v2.levels[i], expected[i]) << i;

  QzSmlDpmTableInfo table;
  ASSERT_EQ(qzSmlExGetDpmClockTable(kIsa15, &table), QZ_SML_SUCCESS);
  // Slot order is dla, ycore, mc, soc, dnoc, vpue, vpud, ccx, g2d, eth. On ISA 15.0, eth (index 9)
  // has four levels and vpue and vpud have none.
  const int slotCounts[] = {0, 16, 4, 4, 4, 0, 0, 0, 0, 4};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(table.slots[i].count, slotCounts[i]) << i;
  EXPECT_EQ(table.slots[QZ_SML_DPM_SLOT_ETH].values[0], 500);

  QzSmlPerfLevelInfo perf;
  ASSERT_EQ(qzSmlExGetPerfLevels(kIsa15, &perf), QZ_SML_SUCCESS);
  // eth has a performance level here, while vpue gets -1.
  EXPECT_EQ(perf.levels[QZ_SML_DPM_SLOT_ETH], 2);
  EXPECT_EQ(perf.levels[QZ_SML_DPM_SLOT_VPUE], -1);

  files().ClearLog();
  // The count written is one more than the one asked for: 3 becomes "eth 4" in the log.
  EXPECT_EQ(qzSmlExSetDpmLevelCount(kIsa15, 14, 3), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetDpmLevelCount(kIsa15, 5, 3), QZ_SML_ERROR_INVALID_ARGUMENT);  // vpue: not on ISA 15.0
  // Clock levels of ISA 15.0: soc 0..5, csc 0..8.
  int result = 0;
  // Each accepted debug run writes three clkdebug lines, with a last field of 0, then 2, then 1.
  // The refused runs add nothing to the log.
  EXPECT_EQ(qzSmlExRunClockDebug(kIsa15, 7, 5, &result), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExRunClockDebug(kIsa15, 7, 6, &result), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExRunClockDebug(kIsa15, 0, 8, &result), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExRunClockDebug(kIsa15, 0, 9, &result), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExRunClockDebug(kIsa15, 6, 0, &result), QZ_SML_ERROR_INVALID_ARGUMENT);  // vpud: no row
  const std::string bus = kBus[kIsa15];
  EXPECT_EQ(files().Log(), MachineFiles::Logged(bus, 0, "dpmcount", "eth 4") +
                               MachineFiles::Logged(bus, 0, "clkdebug", "soc 5 1 0") +
                               MachineFiles::Logged(bus, 0, "clkdebug", "soc 5 1 2") +
                               MachineFiles::Logged(bus, 0, "clkdebug", "soc 5 1 1") +
                               MachineFiles::Logged(bus, 0, "clkdebug", "csc 8 1 0") +
                               MachineFiles::Logged(bus, 0, "clkdebug", "csc 8 1 2") +
                               MachineFiles::Logged(bus, 0, "clkdebug", "csc 8 1 1"));
}

// Only the two N-series calls reach the log. The three chip family 3 calls fail without writing.
TEST_F(ClockVariants, SettingsOfChipFamily1AndFamily3) {
  files().ClearLog();
  // On the N-series board, the perf level of domain 0 is written to groupdpm as the bare level,
  // not to setperflevel.
  EXPECT_EQ(qzSmlExSetPerfLevel(kNVariant, 0, 1), QZ_SML_SUCCESS);
  // Domain 0 is written by its name, dla, followed by the interval.
  EXPECT_EQ(qzSmlExSetDpmInterval(kNVariant, 0, 40), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetPerfLevel(kFamily3, 1, 0), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_EQ(qzSmlExSetDpmInterval(kFamily3, 1, 40), QZ_SML_ERROR_NOT_SUPPORTED);
  int achieved = 0;
  int vco = 0;
  EXPECT_EQ(qzSmlExSetLevelClock(kFamily3, 0, 0, 700, &achieved, &vco), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(files().Log(), MachineFiles::Logged(kBus[kNVariant], 0, "groupdpm", "1") +
                               MachineFiles::Logged(kBus[kNVariant], 0, "dpminterval", "dla 40"));
}

}  // namespace
