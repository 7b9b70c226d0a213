// The power service through its flat API members, on copies of the example
// machine and on the variant machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devlib/telemetry/qz_power_test_support.h"
#include "qzsml.h"
#include "support/qz_test_support.h"

namespace {

using namespace powertest;
using qztest::WriteFile;

// Sentinel for output slots, distinct from the -1 some calls write, so an untouched slot can be
// told apart from one filled with -1.
constexpr int kUnset = -7;

// ---- PMBus rails ---------------------------------------------------------------------

class PmbusRails : public PowerExampleTest {};

// Rails are numbered 1 core, 2 hbm, 3 pcie, 4 hbm2, 5 pcie2, and each result is voltage, current,
// power. A board without the rail's line gives k3 and a rail above 5 gives k9, both leaving the
// outputs at kUnset.
TEST_F(PmbusRails, RailOfADeviceAndOfADie) {
  struct Row {
    const char* name;
    int device;
    int die;  // -1: the device member
    unsigned rail;
    QzSmlReturn rc;
    Values values;
  } rows[] = {
      {"core of die 0", kTwoDie, -1, 1, k0, {800, 48000, 38400}},
      {"hbm2 of die 1", kTwoDie, 1, 4, k0, {1205, 6200, 7471}},
      {"pcie2 of die 1", kTwoDie, 1, 5, k0, {905, 2150, 1945}},
      {"hbm on one die", kOneDie, 0, 2, k0, {1200, 6200, 7440}},
      {"N-class core", kNClass, -1, 1, k0, {780, 35600, 27768}},
      {"no hbm2 line on one die", kOneDie, -1, 4, k3, {kUnset, kUnset, kUnset}},
      {"no pcie line on N-class", kNClass, 0, 3, k3, {kUnset, kUnset, kUnset}},
      {"rail above 5", kTwoDie, -1, 6, k9, {kUnset, kUnset, kUnset}},
      {"rail above 5 by die", kTwoDie, 1, 6, k9, {kUnset, kUnset, kUnset}},
  };
  for (const Row& r : rows) {
    // Three slots preset to kUnset, so a refusal can be shown to write nothing.
    Values v(3, kUnset);
    const QzSmlReturn rc = r.die < 0 ? qzSmlExGetPmbusRailInfo(r.device, r.rail, v.data())
                                     : qzSmlExGetPmbusRailInfoByDie(r.device, r.die, r.rail, v.data());
    EXPECT_EQ(rc, r.rc) << r.name;
    EXPECT_EQ(v, r.values) << r.name;
  }
  // These members only read, so no attribute is written for any row.
  EXPECT_TRUE(Writes().empty());
}

TEST_F(PmbusRails, DeviceMemberGoesOnOnlyPastNotSupported) {
  // Die 0 lacks the core rail: die 1 answers.
  WriteFile(Attr(kTwoDieBus, 0, "showpmbusvol"), "soc: 850\nhbm: 1200\n");
  Values v(3, kUnset);
  // Core now comes from die 1: 805 mV rather than die 0's 800.
  EXPECT_EQ(qzSmlExGetPmbusRailInfo(kTwoDie, 1, v.data()), k0);
  EXPECT_EQ(v, (Values{805, 48100, 38720}));
  // Die 0 cannot be read: its 4 ends the member, die 1 is not tried.
  std::remove(Attr(kTwoDieBus, 0, "showpmbusvol").c_str());
  v.assign(3, kUnset);
  EXPECT_EQ(qzSmlExGetPmbusRailInfo(kTwoDie, 1, v.data()), k4);
  EXPECT_EQ(v, (Values{kUnset, kUnset, kUnset}));
}

// Only the current file changes. The voltage is parsed first, so a bad current line still leaves
// 800 in slot 0 while current and power stay kUnset; "not support" gives k3 and "n/a" gives k4.
TEST_F(PmbusRails, ParsedTextsAndTheFirstMatchingLine) {
  struct Row {
    const char* name;
    const char* currents;
    unsigned rail;
    QzSmlReturn rc;
    Values values;  // the voltage is read before the current
  } rows[] = {
      {"not support", "core: not support\n", 1, k3, {800, kUnset, kUnset}},
      {"not a number", "core: n/a\n", 1, k4, {800, kUnset, kUnset}},
      // A "hbm2" line before the "hbm" line answers for hbm as well.
      {"substring match", "hbm2: 61\nhbm: 62\n", 2, k0, {1200, 61, 7440}},
  };
  for (const Row& r : rows) {
    WriteFile(Attr(kOneDieBus, 0, "showpmbuscur"), r.currents);
    Values v(3, kUnset);
    // In the substring row the power stays 7440, as with the unchanged file, and not 1200 × 61 /
    // 1000, so the power is read rather than computed.
    EXPECT_EQ(qzSmlExGetPmbusRailInfoByDie(kOneDie, 0, r.rail, v.data()), r.rc) << r.name;
    EXPECT_EQ(v, r.values) << r.name;
  }
}

class PmbusRailVariants : public PowerVariantTest {};

// ISA 15.0 answers rail 2 from its hbm1 line and rail 4 from hbm2, and has no pcie line (k3).
TEST_F(PmbusRailVariants, LayoutsAndVirtualFunctions) {
  struct Row {
    const char* name;
    int device;
    unsigned rail;
    QzSmlReturn rc;
    Values values;
  } rows[] = {
      {"ISA 15.0: hbm finds hbm1", kIsa15, 2, k0, {1200, 6200, 7440}},
      {"ISA 15.0: hbm2", kIsa15, 4, k0, {1200, 6100, 7320}},
      {"ISA 15.0: no pcie", kIsa15, 3, k3, {kUnset, kUnset, kUnset}},
      // A VF has the files and is refused all the same.
      {"VF with parent", kVfWithParent, 1, k3, {kUnset, kUnset, kUnset}},
      {"VF alone", kVfAlone, 1, k3, {kUnset, kUnset, kUnset}},
  };
  for (const Row& r : rows) {
    Values v(3, kUnset);
    EXPECT_EQ(qzSmlExGetPmbusRailInfo(r.device, r.rail, v.data()), r.rc) << r.name;
    EXPECT_EQ(v, r.values) << r.name;
  }
}

// ---- board power inputs --------------------------------------------------------------------

struct Way {
  unsigned voltage, current, power;
  bool operator==(const Way& o) const { return voltage == o.voltage && current == o.current && power == o.power; }
};
std::ostream& operator<<(std::ostream& os, const Way& w) {
  return os << "{" << w.voltage << ", " << w.current << ", " << w.power << "}";
}
// The all-ones unsigned value, which a C-class line leaves in each quantity after the first it
// cannot parse.
constexpr unsigned kNone = 0xFFFFFFFFu;
// Matches the {1, 2, 3} that ReadWays writes into every way before the call.
const Way kUntouched{1, 2, 3};

// Presets three ways to {1, 2, 3} and calls the board power member, with count going in as the
// capacity and coming back as the number of ways. It copies the ways out so rows can compare them
// with ==.
std::vector<Way> ReadWays(int device, unsigned* count, QzSmlReturn* rc) {
  std::vector<QzSmlBoardWayElectricInfo> ways(3, QzSmlBoardWayElectricInfo{1, 2, 3});
  *rc = qzSmlExGetBoardPowerInfo(device, count, ways.data());
  std::vector<Way> out;
  for (const auto& w : ways) out.push_back({w.voltage, w.current, w.power});
  return out;
}

class BoardPower : public PowerVariantTest {};

// When the capacity is below the number of ways, the call returns k10, writes the needed count (3
// for capacity 2) and leaves every way untouched. Otherwise count is the board's way count and
// only that many ways are filled; for example, board type 18 with capacity 3 gives count 1.
TEST_F(BoardPower, WaysByBoardKindAndCapacity) {
  const Way slot{12010, 5400, 64854};
  const Way connector1{11980, 10250, 122795};
  const Way connector2{11990, 9870, 118341};
  struct Row {
    const char* name;
    int device;
    unsigned capacity;
    QzSmlReturn rc;
    unsigned count;
    std::vector<Way> ways;
  } rows[] = {
      {"three ways", kIsa16, 3, k0, 3, {slot, connector1, connector2}},
      {"three ways, capacity 2", kIsa16, 2, k10, 3, {kUntouched, kUntouched, kUntouched}},
      {"board type 23", kType23, 1, k0, 1, {slot, kUntouched, kUntouched}},
      {"board type 18", kType18, 3, k0, 1, {slot, kUntouched, kUntouched}},
      {"E variant", kEVariant, 1, k0, 1, {{12010, 4200, 50442}, kUntouched, kUntouched}},
      {"E variant, capacity 0", kEVariant, 0, k10, 1, {kUntouched, kUntouched, kUntouched}},
      {"V variant: two ways", kVVariant, 2, k0, 2, {{12020, 3500, 42070}, {11990, 3200, 38368}, kUntouched}},
      {"two ways, capacity 1", kVVariant, 1, k10, 2, {kUntouched, kUntouched, kUntouched}},
      // No kind guard: a VF reads its own file.
      {"VF", kVfWithParent, 3, k0, 3, {slot, connector1, connector2}},
  };
  for (const Row& r : rows) {
    unsigned count = r.capacity;
    QzSmlReturn rc;
    EXPECT_EQ(ReadWays(r.device, &count, &rc), r.ways) << r.name;
    EXPECT_EQ(rc, r.rc) << r.name;
    EXPECT_EQ(count, r.count) << r.name;
  }
}

// A C-class line holds the voltage, current and power of one way. Parsing stops at the first
// non-number, so "7 x 9" keeps only 7 and the call still returns k0, while a file with fewer lines
// than ways gives k4. N-class lines come quantity by quantity (both voltages, then the currents,
// then the powers), so 1 to 6 becomes {1, 3, 5} and {2, 4, 6}.
TEST_F(BoardPower, LineTexts) {
  const std::string cBoard = Attr(kIsa16Bus, 0, "showboardpowerinfo");
  const std::string nBoard = Attr(kVVariantBus, 0, "showboardpowerinfo");
  struct Row {
    const char* name;
    std::string file;
    const char* text;
    int device;
    QzSmlReturn rc;
    std::vector<Way> ways;
  } rows[] = {
      {"C-class: two numbers",
       cBoard,
       "a: 12 3\nb: 1 2 3\nc: 7 x 9\n",
       kIsa16,
       k0,
       {{12, 3, kNone}, {1, 2, 3}, {7, kNone, kNone}}},
      {"C-class: a missing line", cBoard, "a: 12 3 4\n", kIsa16, k4, {{12, 3, 4}, kUntouched, kUntouched}},
      {"N-class: quantity by quantity",
       nBoard,
       "1\n2\n3\n4\n5\n6\n",
       kVVariant,
       k0,
       {{1, 3, 5}, {2, 4, 6}, kUntouched}},
      {"N-class: not support",
       nBoard,
       "v0: 1\nv1: not support\n3\n4\n5\n6\n",
       kVVariant,
       k3,
       {{1, 2, 3}, kUntouched, kUntouched}},
      {"N-class: not a number", nBoard, "v0: 1\nv1: -2\n", kVVariant, k4, {{1, 2, 3}, kUntouched, kUntouched}},
      {"N-class: a missing line", nBoard, "1\n2\n3\n4\n5\n", kVVariant, k4, {{1, 3, 5}, {2, 4, 3}, kUntouched}},
  };
  for (const Row& r : rows) {
    WriteFile(r.file, r.text);
    // A capacity of 3 leaves room for every board in the table.
    unsigned count = 3;
    QzSmlReturn rc;
    EXPECT_EQ(ReadWays(r.device, &count, &rc), r.ways) << r.name;
    EXPECT_EQ(rc, r.rc) << r.name;
  }
}

// A missing file gives k3 and leaves the caller's count at 5.
TEST_F(BoardPower, MissingFileLeavesTheCount) {
  std::remove(Attr(kIsa16Bus, 0, "showboardpowerinfo").c_str());
  unsigned count = 5;
  QzSmlReturn rc;
  ReadWays(kIsa16, &count, &rc);
  EXPECT_EQ(rc, k3);
  EXPECT_EQ(count, 5u);
}

// ---- IP power states -----------------------------------------------------------------------

class IpPowerState : public PowerVariantTest {};

// The IPs used here are 0 dla, 1 ycore, 5 vpue, 6 vpud and 12 dma. States come from the bits of
// the reading from bit 0, so dma 31 gives five ones. An IP missing on a family gives k9. A
// capacity below the state count gives k10, with count set to the needed 8. Family 3 and a VF give
// k3. In all these the states stay kUnset.
TEST_F(IpPowerState, StatesByFamilyAndBoard) {
  struct Row {
    const char* name;
    int device;
    unsigned ip;
    unsigned capacity;
    QzSmlReturn rc;
    unsigned count;
    Values values;
  } rows[] = {
      {"V variant dla 5", kVVariant, 0, 8, k0, 8, {1, 0, 1, 0, 0, 0, 0, -1}},
      {"V variant vpue 3", kVVariant, 5, 8, k0, 8, {1, 1, 0, 0, 0, 0, 0, -1}},
      {"V variant vpud 15", kVVariant, 6, 8, k0, 4, {1, 1, 1, 1, kUnset, kUnset, kUnset, kUnset}},
      {"E variant dma 31", kEVariant, 12, 8, k0, 5, {1, 1, 1, 1, 1, kUnset, kUnset, kUnset}},
      {"C-class vpud 165", kIsa16, 6, 8, k0, 8, {1, 0, 1, 0, 0, 1, 0, 1}},
      {"C-class ycore", kIsa16, 1, 1, k0, 1, {1, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset}},
      {"ycore on family 1", kVVariant, 1, 8, k9, 8, Values(8, kUnset)},
      {"dla on family 2", kIsa16, 0, 8, k9, 8, Values(8, kUnset)},
      {"capacity 3 for vpud on family 2", kIsa16, 6, 3, k10, 8, Values(8, kUnset)},
      {"family 3", kFamily3, 7, 8, k3, 8, Values(8, kUnset)},
      {"virtual function", kVfWithParent, 7, 8, k3, 8, Values(8, kUnset)},
  };
  for (const Row& r : rows) {
    Values v(8, kUnset);
    unsigned count = r.capacity;
    // count goes in as the capacity; only count states are written, and the rest keep kUnset.
    EXPECT_EQ(qzSmlExGetIpPowerStateByDie(r.device, 0, r.ip, v.data(), &count), r.rc) << r.name;
    EXPECT_EQ(count, r.count) << r.name;
    EXPECT_EQ(v, r.values) << r.name;
  }
}

// The device member reads dla on die 0 of the V variant. A missing dla line, an empty file, a
// non-number or a missing file each give k4, while "not support" gives k3.
TEST_F(IpPowerState, LineTexts) {
  const std::string file = Attr(kVVariantBus, 0, "ippowerstate");
  struct Row {
    const char* name;
    const char* text;
    QzSmlReturn rc;
  } rows[] = {
      {"no dla line", "vpue: 3\n", k4},
      {"empty file", "", k4},
      {"not support", "dla: not support\n", k3},
      {"not a number", "dla: on\n", k4},
  };
  for (const Row& r : rows) {
    WriteFile(file, r.text);
    Values v(8, kUnset);
    unsigned count = 8;
    EXPECT_EQ(qzSmlExGetIpPowerState(kVVariant, 0, v.data(), &count), r.rc) << r.name;
  }
  std::remove(file.c_str());
  Values v(8, kUnset);
  unsigned count = 8;
  EXPECT_EQ(qzSmlExGetIpPowerState(kVVariant, 0, v.data(), &count), k4);
}

// ---- high-power mode -----------------------------------------------------------------------

class HighPowerMode : public PowerVariantTest {};

// Any nonzero value is written as "1": setting 7 writes "1", and the later read gives 1.
TEST_F(HighPowerMode, ReadAndSwitch) {
  const std::string bus = kIsa16Bus;
  unsigned enabled = 9;
  EXPECT_EQ(qzSmlExGetHighPowerMode(kIsa16, &enabled), k0);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(qzSmlExSetHighPowerMode(kIsa16, 7), k0);
  EXPECT_EQ(qzSmlExGetHighPowerModeByDie(kIsa16, 0, &enabled), k0);
  EXPECT_EQ(enabled, 1u);
  EXPECT_EQ(qzSmlExSetHighPowerModeByDie(kIsa16, 0, 0), k0);
  EXPECT_EQ(Writes(),
            (std::vector<std::string>{WriteLine(bus, 0, "powertest", "1"), WriteLine(bus, 0, "powertest", "0")}));
}

TEST_F(HighPowerMode, GuardsAndTheParentOfAVirtualFunction) {
  // The parent bus gets its own powertest file, so the VF's read of 1 can only come from it.
  WriteFile(Attr("0000:80:00.0", 0, "powertest"), "high power: 1\n");
  struct Row {
    const char* name;
    int device;
    QzSmlReturn getRc;
    unsigned value;
    QzSmlReturn setRc;
  } rows[] = {
      {"VF reads its parent", kVfWithParent, k0, 1, k3},
      {"VF without parent", kVfAlone, k3, 9, k3},
      {"N-class", kVVariant, k3, 9, k3},
      {"family 3", kFamily3, k0, 0, k0},
  };
  // A VF reads its parent's mode but may not set it, and family 3 both reads and writes. A VF
  // without a parent and the N-class board refuse both with k3.
  for (const Row& r : rows) {
    unsigned enabled = 9;
    EXPECT_EQ(qzSmlExGetHighPowerModeByDie(r.device, 0, &enabled), r.getRc) << r.name;
    EXPECT_EQ(enabled, r.value) << r.name;
    ClearWrites();
    EXPECT_EQ(qzSmlExSetHighPowerModeByDie(r.device, 0, 1), r.setRc) << r.name;
    // Exactly one write must appear when the set succeeds, and none otherwise.
    EXPECT_EQ(Writes().size(), r.setRc == k0 ? 1u : 0u) << r.name;
  }
}

TEST_F(HighPowerMode, TextsAndRefusedWrite) {
  const std::string file = Attr(kIsa16Bus, 0, "powertest");
  // This read gives 4 for every text that does not parse, "not support" too.
  for (const char* text : {"", "on\n", "mode: not support\n", "-1\n"}) {
    WriteFile(file, text);
    unsigned enabled = 9;
    EXPECT_EQ(qzSmlExGetHighPowerMode(kIsa16, &enabled), k4) << text;
    EXPECT_EQ(enabled, 9u) << text;
  }
  // The reply file makes the write fail with k5, and after the attribute is removed the set
  // returns k4.
  WriteFile(file + ".replies", "> 0\n0\n");
  EXPECT_EQ(qzSmlExSetHighPowerMode(kIsa16, 1), k5);
  std::remove(file.c_str());
  EXPECT_EQ(qzSmlExSetHighPowerMode(kIsa16, 0), k4);
}

// ---- capability ------------------------------------------------------------------------------

class Capability : public PowerVariantTest {};

// The N-class board reads like C-class and only the VF is refused. "not support" gives k3, while
// an empty file or no file gives k4, and every failure leaves 99.
TEST_F(Capability, ValueAndFailures) {
  const std::string file = Attr(kIsa16Bus, 0, "capability");
  struct Row {
    const char* name;
    const char* text;  // nullptr: no file
    int device;
    QzSmlReturn rc;
    unsigned value;
  } rows[] = {
      {"read", "capability: 7\n", kIsa16, k0, 7},
      {"N-class", "capability: 7\n", kVVariant, k0, 7},
      {"VF", "capability: 7\n", kVfWithParent, k3, 99},
      {"not support", "capability: not support\n", kIsa16, k3, 99},
      {"no line", "", kIsa16, k4, 99},
      {"no file", nullptr, kIsa16, k4, 99},
  };
  for (const Row& r : rows) {
    if (r.text == nullptr) {
      std::remove(file.c_str());
    } else {
      WriteFile(file, r.text);
    }
    unsigned value = 99;
    EXPECT_EQ(qzSmlExGetCapability(r.device, &value), r.rc) << r.name;
    EXPECT_EQ(value, r.value) << r.name;
  }
}

}  // namespace
