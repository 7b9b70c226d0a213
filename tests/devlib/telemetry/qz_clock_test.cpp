// Clock service through its members: listings, status, domain values,
// spread spectrum, measurement and power-management decrease sources.
#include "telemetry/qz_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>

#include "core/qz_device.h"
#include "devlib/telemetry/qz_clock_test_support.h"
#include "qzsml.h"

namespace {

using clocktest::kBound;
using clocktest::kNClass;
using clocktest::kOneDie;
using clocktest::kPoison;
using clocktest::kTwoDie;
using clocktest::MachineFiles;
using clocktest::Poison;

// Counts calls to the clock-debug wait and keeps the last requested duration. They are atomics
// because the wait hook may be called from any thread.
std::atomic<int> gWaits{0};
std::atomic<unsigned> gWaitedMs{0};
void CountWait(unsigned ms) {
  ++gWaits;
  gWaitedMs = ms;
}

class ClockMembers : public clocktest::ExampleClockTest {
 protected:
  // The counters are reset before each test. TearDown installs nullptr so that the counting wait
  // does not stay in place after the fixture.
  void SetUp() override {
    clocktest::ExampleClockTest::SetUp();
    gWaits = 0;
    gWaitedMs = 0;
    qzsml::SetClockDebugWaitForTesting(&CountWait);
  }
  void TearDown() override { qzsml::SetClockDebugWaitForTesting(nullptr); }
};

// Prints at most count values. The QZ_SML_CLOCK_GROUP_VALUES bound keeps a poisoned or oversized
// count from reading past the array. A count of 0 gives "".
std::string Values(const QzSmlClockGroup& g) {
  std::string text;
  for (int i = 0; i < g.count && i < QZ_SML_CLOCK_GROUP_VALUES; ++i)
    text += (i ? " " : "") + std::to_string(g.values[i]);
  return text;
}

// ---- listing ---------------------------------------------------------------

TEST_F(ClockMembers, ListingParse) {
  // Failing rows leave csc as nullptr, because only the return code is checked for them.
  struct Row {
    const char* name;
    const char* text;
    QzSmlReturn rc;
    const char* csc;  // values of the csc group
  } rows[] = {
      {"values of a line", "csc clock: 1 2 3\nycore clock: 4\n", QZ_SML_SUCCESS, "1 2 3"},
      {"a line without a colon fails", "csc clock: 1\nbroken\nycore clock: 4\n", QZ_SML_ERROR_SYSFS, nullptr},
      {"empty listing", "", QZ_SML_ERROR_SYSFS, nullptr},
      {"ten values: nine kept", "csc clock: 1 2 3 4 5 6 7 8 9 10\n", QZ_SML_SUCCESS, "1 2 3 4 5 6 7 8 9"},
      {"first of two lines", "csc clock: 1\ncsc clock: 2 2\n", QZ_SML_SUCCESS, "1"},
      {"values end at a word", "csc clock: 5 6 MHz 7\n", QZ_SML_SUCCESS, "5 6"},
      {"signed values", "csc clock: -1 4\n", QZ_SML_SUCCESS, "-1 4"},
      {"a label without values", "csc clock:\n", QZ_SML_SUCCESS, ""},
      {"a value beyond int ends the line", "csc clock: 7 99999999999 8\n", QZ_SML_SUCCESS, "7"},
  };
  for (const Row& r : rows) {
    files().Write(BusOf(kOneDie), 0, "showclocks", r.text);
    QzSmlClockInfo info;
    // Poison fills every field with kPoison, so fields the read did not touch can be detected.
    Poison(&info);
    EXPECT_EQ(qzSmlExGetClockInfo(kOneDie, &info), r.rc) << r.name;
    if (r.rc != QZ_SML_SUCCESS) continue;
    EXPECT_EQ(Values(info.csc), r.csc) << r.name;
    EXPECT_EQ(info.dla.count, 0) << r.name;            // no line: count 0 ...
    EXPECT_EQ(info.dla.values[0], kPoison) << r.name;  // ... and values untouched
  }
  // Once the attribute is removed, the plain read fails with QZ_SML_ERROR_SYSFS.
  files().Remove(BusOf(kOneDie), 0, "showclocks");
  QzSmlClockInfo info{};
  EXPECT_EQ(qzSmlExGetClockInfo(kOneDie, &info), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(files().Log(), "");  // a plain read writes nothing
}

TEST_F(ClockMembers, ClockInfoOfEveryBoardAndDie) {
  QzSmlClockInfo info{};
  ASSERT_EQ(qzSmlExGetClockInfo(kTwoDie, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(Values(info.csc), "1500 1200 900 600");
  EXPECT_EQ(Values(info.ycore), "1800");
  EXPECT_EQ(Values(info.mc0), "1600 800");
  EXPECT_EQ(Values(info.ccx), "1400");
  // This board has mc0 but no mc or gpu line, so those groups come back with count 0.
  EXPECT_EQ(info.mc.count, 0);
  EXPECT_EQ(info.gpu.count, 0);
  ASSERT_EQ(qzSmlExGetClockInfoByDie(kTwoDie, 1, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(Values(info.csc), "1400 1100 800 500");
  // No die check: every die other than 0 reads the second die's folder ...
  ASSERT_EQ(qzSmlExGetClockInfoByDie(kTwoDie, 5, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(Values(info.csc), "1400 1100 800 500");
  // ... and a one-die board has none: the service's failure, not 7.
  EXPECT_EQ(qzSmlExGetClockInfoByDie(kOneDie, 1, &info), QZ_SML_ERROR_SYSFS);
  // N-class: die 0 reads its own domains; the per-die reader serves family 2 only.
  ASSERT_EQ(qzSmlExGetClockInfo(kNClass, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(Values(info.dla), "1200 800");
  EXPECT_EQ(Values(info.mc), "1600 1200 800");
  EXPECT_EQ(Values(info.gpu), "1200");
  EXPECT_EQ(info.ycore.count, 0);
  // The per-die reader refuses the N-class board with NOT_SUPPORTED, even for die 0.
  EXPECT_EQ(qzSmlExGetClockInfoByDie(kNClass, 0, &info), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetClockInfo(kBound, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(files().Log(), "");
}

TEST_F(ClockMembers, ClockStatusWritesFourFirst) {
  QzSmlClockInfo clocks{};
  QzSmlClockStatusInfo status{};
  // The status read writes "4" to the die's showclocks and parses both the clocks and the status
  // groups from the reply.
  ASSERT_EQ(qzSmlExGetClockStatus(kTwoDie, &clocks, &status), QZ_SML_SUCCESS);
  EXPECT_EQ(Values(clocks.csc), "1500 1200 900 600");
  EXPECT_EQ(Values(status.csc), "1 0 0 0");
  EXPECT_EQ(Values(status.vpud), "1 0 0 0");
  EXPECT_EQ(status.dla.count, 0);
  ASSERT_EQ(qzSmlExGetClockStatusByDie(kTwoDie, 1, &clocks, &status), QZ_SML_SUCCESS);
  EXPECT_EQ(Values(clocks.csc), "1400 1100 800 500");
  // One "4" per die is logged: die 0 from the plain member, die 1 from the ByDie member.
  EXPECT_EQ(files().Log(), MachineFiles::Logged(BusOf(kTwoDie), 0, "showclocks", "4") +
                               MachineFiles::Logged(BusOf(kTwoDie), 1, "showclocks", "4"));
  files().ClearLog();

  struct Row {
    const char* name;
    const char* replies;  // nullptr: the attribute is removed
    QzSmlReturn rc;
  } rows[] = {
      {"the driver refuses 4", "> 5\nx: 1\n", QZ_SML_ERROR_SYSFS_WRITE},
      {"reply without a colon", "> 4\ncsc clock 1\n", QZ_SML_ERROR_SYSFS},
      {"empty reply", "> 4\n", QZ_SML_ERROR_SYSFS},
      {"no attribute", nullptr, QZ_SML_ERROR_SYSFS},
  };
  // These rows run on the one-die board. Each fails before clocks is filled, so its csc count
  // stays kPoison.
  for (const Row& r : rows) {
    files().Script(BusOf(kOneDie), 0, "showclocks", r.replies);
    Poison(&clocks);
    EXPECT_EQ(qzSmlExGetClockStatus(kOneDie, &clocks, &status), r.rc) << r.name;
    EXPECT_EQ(clocks.csc.count, kPoison) << r.name;
  }
  // N-class: the die-0 reader works, the per-die one is refused untouched.
  files().ClearLog();
  EXPECT_EQ(qzSmlExGetClockStatus(kNClass, &clocks, &status), QZ_SML_SUCCESS);
  EXPECT_EQ(Values(status.dla), "1 0");
  EXPECT_EQ(qzSmlExGetClockStatusByDie(kNClass, 0, &clocks, &status), QZ_SML_ERROR_NOT_SUPPORTED);
  // Only the plain member's "4" appears in the log. The refused per-die call wrote nothing.
  EXPECT_EQ(files().Log(), MachineFiles::Logged(BusOf(kNClass), 0, "showclocks", "4"));
}

TEST_F(ClockMembers, DomainClocks) {
  struct Row {
    const char* name;
    int device;
    int die;  // -1: the plain member
    unsigned domain;
    unsigned capacity;
    QzSmlReturn rc;
    // 99 means the count is left as the caller's capacity.
    unsigned count;      // count written back
    const char* values;  // values copied
  } rows[] = {
      {"csc", kTwoDie, -1, 0, 9, QZ_SML_SUCCESS, 4, "1500 1200 900 600"},
      {"exact capacity", kTwoDie, -1, 0, 4, QZ_SML_SUCCESS, 4, "1500 1200 900 600"},
      {"capacity too small", kTwoDie, -1, 0, 3, QZ_SML_ERROR_INSUFFICIENT_SIZE, 4, ""},
      {"capacity 0", kTwoDie, -1, 0, 0, QZ_SML_ERROR_INSUFFICIENT_SIZE, 4, ""},
      {"die 1", kTwoDie, 1, 0, 9, QZ_SML_SUCCESS, 4, "1400 1100 800 500"},
      {"mc finds the mc0 line first", kTwoDie, -1, 2, 9, QZ_SML_SUCCESS, 2, "1600 800"},
      {"N-class mc", kNClass, 0, 2, 9, QZ_SML_SUCCESS, 3, "1600 1200 800"},
      {"no line names gpu", kTwoDie, -1, 9, 9, QZ_SML_ERROR_SYSFS, 99, ""},
      {"a domain without a name", kTwoDie, -1, 12, 9, QZ_SML_ERROR_INVALID_ARGUMENT, 99, ""},
      {"a huge domain", kTwoDie, 0, 0x80000000u, 9, QZ_SML_ERROR_INVALID_ARGUMENT, 99, ""},
      {"one-die board, die 1", kOneDie, 0, 0, 9, QZ_SML_SUCCESS, 4, "1500 1200 900 600"},
      {"bound board", kBound, 0, 11, 9, QZ_SML_SUCCESS, 1, "1800"},
  };
  // count is the capacity going in and the number of values coming out. When the capacity is too
  // small (3 or 0 against 4 values), the call writes the needed 4 and copies nothing.
  for (const Row& r : rows) {
    unsigned count = r.capacity;
    int values[16];
    // With the array poisoned, the copied values are the run before the first kPoison.
    for (int& v : values) v = kPoison;
    const QzSmlReturn rc = r.die < 0 ? qzSmlExGetDomainClocks(r.device, r.domain, &count, values)
                                     : qzSmlExGetDomainClocksByDie(r.device, r.die, r.domain, &count, values);
    EXPECT_EQ(rc, r.rc) << r.name;
    EXPECT_EQ(count, r.count == 99 ? r.capacity : r.count) << r.name;
    std::string copied;
    for (int i = 0; i < 16 && values[i] != kPoison; ++i) copied += (i ? " " : "") + std::to_string(values[i]);
    EXPECT_EQ(copied, r.values) << r.name;
  }
  // None of the domain reads wrote a command.
  EXPECT_EQ(files().Log(), "");
}

// ---- vendor offset -----------------------------------------------------------

// A device object of another maker's vendor id on a board folder of the
// example machine (discovery accepts no such board).
std::shared_ptr<qzsml::QzDevice> DeviceWithVendor(const std::string& bus, int vendor, int pciDevice) {
  // Builds the device directly, so a vendor id that discovery would refuse can still reach the
  // clock service. It loads static info, detects the die count and marks the device native before
  // returning.
  auto device = std::make_shared<qzsml::QzDevice>("/sys/bus/pci/devices/" + bus, vendor, pciDevice);
  device->LoadStaticInfo();
  device->DetectDieCount();
  device->SetKind(QZ_SML_DEVICE_KIND_NATIVE);
  return device;
}

// Lists every group once. ccx is set close to INT_MAX so that adding the offset must be clamped.
const char kAllGroups[] =
    "csc clock: 100 200\ndla clock: 100\nycore clock: 100\nmc clock: 100\nmc0 clock: 100\nmc1 clock: 100\n"
    "vpue clock: 100\nvpud clock: 100\nsoc clock: 100\ndnoc clock: 100\ngpu clock: 100\nccx clock: 2147483640\n";

TEST_F(ClockMembers, VendorOffsetOnNamedGroupsOnly) {
  qzsml::QzClock clock;
  auto c = DeviceWithVendor(BusOf(kTwoDie), 0x1000, 0x4001);  // 4096 mod 10 + 5 = 11
  ASSERT_EQ(c->GetChipFamily(), 2);
  files().Write(BusOf(kTwoDie), 0, "showclocks", kAllGroups);
  QzSmlClockInfo info{};
  ASSERT_EQ(clock.GetClockInfo(c.get(), &info), QZ_SML_SUCCESS);
  // The offset of 11 is added to each value: 100 becomes 111 and 200 becomes 211.
  EXPECT_EQ(Values(info.csc), "111 211");
  for (const QzSmlClockGroup* g : {&info.ycore, &info.mc0, &info.mc1, &info.vpue, &info.vpud, &info.soc, &info.dnoc}) {
    EXPECT_EQ(Values(*g), "111");
  }
  // dla, mc and gpu keep their raw value of 100 on this family-2 device.
  for (const QzSmlClockGroup* g : {&info.dla, &info.mc, &info.gpu}) EXPECT_EQ(Values(*g), "100");
  EXPECT_EQ(Values(info.ccx), std::to_string(INT_MAX));  // stops at INT_MAX instead of wrapping
  ASSERT_EQ(clock.GetClockInfoOnDie(c.get(), 0, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(Values(info.csc), "111 211");
  // Clock status: the offset goes to the clocks only.
  files().Write(BusOf(kTwoDie), 0, "showclocks.replies", std::string("> 4\n") + kAllGroups + "csc status: 1 0\n");
  QzSmlClockStatusInfo status{};
  ASSERT_EQ(clock.GetClockStatus(c.get(), &info, &status), QZ_SML_SUCCESS);
  EXPECT_EQ(Values(info.csc), "111 211");
  EXPECT_EQ(Values(status.csc), "1 0");
  int values[4] = {};
  unsigned count = 4;
  ASSERT_EQ(clock.GetDomainClocks(c.get(), 0, &count, values), QZ_SML_SUCCESS);
  // On family 2 the offset also reaches the values returned per domain.
  EXPECT_EQ(values[0], 111);

  // Family 1: the die-0 listing and the domain values take no offset.
  auto n = DeviceWithVendor(BusOf(kNClass), 0x1000, 0x0a01);
  ASSERT_EQ(n->GetChipFamily(), 1);
  files().Write(BusOf(kNClass), 0, "showclocks", kAllGroups);
  ASSERT_EQ(clock.GetClockInfo(n.get(), &info), QZ_SML_SUCCESS);
  EXPECT_EQ(Values(info.csc), "100 200");
  ASSERT_EQ(clock.GetDomainClocks(n.get(), 0, &count, values), QZ_SML_SUCCESS);
  EXPECT_EQ(values[0], 100);
}

// ---- spread spectrum ------------------------------------------------------------

std::string Groups(const QzSmlSpreadSpectrumInfo& s) {
  std::string text;
  // Prints the six arrays of four entries each, separated by "|". The value Poison leaves in a
  // field is printed as "-", as the row comment states.
  for (const uint32_t* g : {s.csc, s.ycore, s.vpue, s.vpud, s.soc, s.dnoc}) {
    for (int i = 0; i < 4; ++i)
      text += (i ? " " : "") + (g[i] == 0x5a5a5a5au ? std::string("-") : std::to_string(g[i]));
    text += "|";
  }
  return text;
}

TEST_F(ClockMembers, SpreadSpectrumRead) {
  struct Row {
    const char* name;
    const char* text;  // nullptr: the attribute is removed
    QzSmlReturn rc;
    const char* groups;  // csc|ycore|vpue|vpud|soc|dnoc, "-" untouched
  } rows[] = {
      {"six lines",
       "csc: 1 30 5000 0\nycore: 1 25 5000 0\nvpue: 0 0 0 1\nvpud: 0 0 0 1\nsoc: 1 20 4000 1\ndnoc: 0 0 0 0\n",
       QZ_SML_SUCCESS, "1 30 5000 0|1 25 5000 0|0 0 0 1|0 0 0 1|1 20 4000 1|0 0 0 0|"},
      {"short and long lines", "csc: 7\nycore: 1 2 3 4 5\nvpue: x 1\nvpud:\nsoc: 9 9 9 9\ndnoc: 4294967295 2\n",
       QZ_SML_SUCCESS, "7 0 0 0|1 2 3 4|0 0 0 0|0 0 0 0|9 9 9 9|4294967295 2 0 0|"},
      {"a missing line", "csc: 1\nycore: 2\nvpue: 3\n", QZ_SML_ERROR_SYSFS,
       "1 0 0 0|2 0 0 0|3 0 0 0|- - - -|- - - -|- - - -|"},
      {"no attribute", nullptr, QZ_SML_ERROR_SYSFS, "- - - -|- - - -|- - - -|- - - -|- - - -|- - - -|"},
  };
  for (const Row& r : rows) {
    files().WriteOrRemove(BusOf(kOneDie), 0, "showspreadspectrum", r.text);
    QzSmlSpreadSpectrumInfo info;
    Poison(&info);
    EXPECT_EQ(qzSmlExGetSpreadSpectrum(kOneDie, &info), r.rc) << r.name;
    EXPECT_EQ(Groups(info), r.groups) << r.name;
  }
  QzSmlSpreadSpectrumInfo info;
  Poison(&info);
  ASSERT_EQ(qzSmlExGetSpreadSpectrumByDie(kTwoDie, 1, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(Groups(info), "1 30 5000 0|1 25 5000 0|0 0 0 1|0 0 0 1|1 20 4000 1|0 0 0 0|");
  // The N-class board has no spread-spectrum support.
  EXPECT_EQ(qzSmlExGetSpreadSpectrum(kNClass, &info), QZ_SML_ERROR_NOT_SUPPORTED);
  // The readers look the device up before they test the pointer.
  EXPECT_EQ(qzSmlExGetSpreadSpectrum(57, nullptr), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetSpreadSpectrum(kTwoDie, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetSpreadSpectrumByDie(57, 0, nullptr), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetSpreadSpectrumByDie(kOneDie, 1, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  // Unlike the clock listing's per-die read, this reader checks the die: die 1 of a one-die board
  // gives INVALID_DIE.
  EXPECT_EQ(qzSmlExGetSpreadSpectrumByDie(kOneDie, 1, &info), QZ_SML_ERROR_INVALID_DIE);
  EXPECT_EQ(files().Log(), "");
}

TEST_F(ClockMembers, SpreadSpectrumWrites) {
  const std::string a = BusOf(kTwoDie);
  const QzSmlSpreadSpectrumSettingInfo setting{{10, 20, 4294967295u}};
  // The plain set writes "<group> 1" followed by the three setting fields to every die. The ByDie
  // set writes one die only. Reset writes "<group> 2". The log maps domains 0, 1, 3 and 5 to csc,
  // ycore, vpud and dnoc.
  EXPECT_EQ(qzSmlExSetSpreadSpectrum(kTwoDie, 0, setting), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetSpreadSpectrumByDie(kTwoDie, 1, 5, setting), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExResetSpreadSpectrum(kTwoDie, 1), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExResetSpreadSpectrumByDie(kTwoDie, 0, 3), QZ_SML_SUCCESS);
  EXPECT_EQ(files().Log(), MachineFiles::Logged(a, 0, "showspreadspectrum", "csc 1 10 20 4294967295") +
                               MachineFiles::Logged(a, 1, "showspreadspectrum", "csc 1 10 20 4294967295") +
                               MachineFiles::Logged(a, 1, "showspreadspectrum", "dnoc 1 10 20 4294967295") +
                               MachineFiles::Logged(a, 0, "showspreadspectrum", "ycore 2") +
                               MachineFiles::Logged(a, 1, "showspreadspectrum", "ycore 2") +
                               MachineFiles::Logged(a, 0, "showspreadspectrum", "vpud 2"));
  files().ClearLog();
  // Refused before anything is written.
  EXPECT_EQ(qzSmlExSetSpreadSpectrum(kTwoDie, 6, setting), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExResetSpreadSpectrumByDie(kTwoDie, 0, 99), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExSetSpreadSpectrum(kNClass, 0, setting), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExResetSpreadSpectrum(kNClass, 0), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(files().Log(), "");
  // Every die is written; the last failure is the result.
  files().Write(a, 0, "showspreadspectrum.replies", "> soc 2\n");
  EXPECT_EQ(qzSmlExResetSpreadSpectrum(kTwoDie, 0), QZ_SML_ERROR_SYSFS_WRITE);
  files().Remove(a, 1, "showspreadspectrum");
  // Domain 4 is soc. Die 0 accepts it, and die 1's write to the removed attribute fails, giving
  // QZ_SML_ERROR_SYSFS. The attempt still appears in the log.
  EXPECT_EQ(qzSmlExResetSpreadSpectrum(kTwoDie, 4), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(files().Log(), MachineFiles::Logged(a, 0, "showspreadspectrum", "csc 2") +
                               MachineFiles::Logged(a, 1, "showspreadspectrum", "csc 2") +
                               MachineFiles::Logged(a, 0, "showspreadspectrum", "soc 2") +
                               MachineFiles::Logged(a, 1, "showspreadspectrum", "soc 2"));
  EXPECT_FALSE(qztest::FileExists(files().Attr(a, 1, "showspreadspectrum")));  // never created
}

// ---- measurement -------------------------------------------------------------------

TEST_F(ClockMembers, ClockDebugSequence) {
  const std::string a = BusOf(kTwoDie);
  int result = 0;
  // One measurement makes three writes whose last field runs 0, 2, 1. It waits once, for 2000 ms,
  // between them.
  ASSERT_EQ(qzSmlExRunClockDebug(kTwoDie, 0, 0, &result), QZ_SML_SUCCESS);
  EXPECT_EQ(result, 1497);
  EXPECT_EQ(gWaits.load(), 1);
  EXPECT_EQ(gWaitedMs.load(), 2000u);
  EXPECT_EQ(files().Log(), MachineFiles::Logged(a, 0, "clkdebug", "csc 0 1 0") +
                               MachineFiles::Logged(a, 0, "clkdebug", "csc 0 1 2") +
                               MachineFiles::Logged(a, 0, "clkdebug", "csc 0 1 1"));
  files().ClearLog();
  ASSERT_EQ(qzSmlExRunClockDebugByDie(kTwoDie, 1, 0, 1, &result), QZ_SML_SUCCESS);
  EXPECT_EQ(result, 1097);
  EXPECT_EQ(files().Log(), MachineFiles::Logged(a, 1, "clkdebug", "csc 1 1 0") +
                               MachineFiles::Logged(a, 1, "clkdebug", "csc 1 1 2") +
                               MachineFiles::Logged(a, 1, "clkdebug", "csc 1 1 1"));
  // Domain 1 (dla) at level 1 is accepted on the N-class board. Level 2 is refused further below.
  ASSERT_EQ(qzSmlExRunClockDebug(kNClass, 1, 1, &result), QZ_SML_SUCCESS);  // dla has two levels
  EXPECT_EQ(result, 797);
  files().ClearLog();
  gWaits = 0;

  // Refused before anything is written.
  struct Refused {
    int device;
    unsigned domain;
    unsigned level;
  } refused[] = {
      {kTwoDie, 0, 4},   // csc has four levels
      {kTwoDie, 2, 0},   // mc: no row on chip family 2
      {kTwoDie, 99, 0},  // no such domain
      {kNClass, 1, 2},   // dla has two levels on chip family 1
      {kNClass, 11, 0},  // ycore: no row on chip family 1
  };
  for (const Refused& r : refused) {
    // Starting result at 5 shows that a refused call never writes it.
    result = 5;
    EXPECT_EQ(qzSmlExRunClockDebug(r.device, r.domain, r.level, &result), QZ_SML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(result, 5);
  }
  EXPECT_EQ(files().Log(), "");
  // No refused call reached the wait.
  EXPECT_EQ(gWaits.load(), 0);
}

TEST_F(ClockMembers, ClockDebugFailures) {
  const std::string bus = BusOf(kOneDie);
  const std::string enable = MachineFiles::Logged(bus, 0, "clkdebug", "ycore 0 1 0");
  const std::string measure = MachineFiles::Logged(bus, 0, "clkdebug", "ycore 0 1 2");
  const std::string disable = MachineFiles::Logged(bus, 0, "clkdebug", "ycore 0 1 1");
  struct Row {
    const char* name;
    const char* replies;  // nullptr: the attribute is removed
    QzSmlReturn rc;
    int result;
    std::string log;
    int waits;
  } rows[] = {
      {"hexadecimal reply", "> ycore 0 1 0\n> ycore 0 1 2\n0x320\n> ycore 0 1 1\n", QZ_SML_SUCCESS, 800,
       enable + measure + disable, 1},
      {"octal reply", "> ycore 0 1 0\n> ycore 0 1 2\n017\n> ycore 0 1 1\n", QZ_SML_SUCCESS, 15,
       enable + measure + disable, 1},
      {"enable refused", "> ycore 0 1 2\n7\n> ycore 0 1 1\n", QZ_SML_ERROR_SYSFS_WRITE, -9, enable, 0},
      {"no attribute", nullptr, QZ_SML_ERROR_SYSFS_WRITE, -9, enable, 0},
      {"measure refused", "> ycore 0 1 0\n> ycore 0 1 1\n", QZ_SML_ERROR_SYSFS_WRITE, -9, enable + measure + disable,
       1},
      {"reply not supported", "> ycore 0 1 0\n> ycore 0 1 2\nnot supported\n> ycore 0 1 1\n",
       QZ_SML_ERROR_NOT_SUPPORTED, -9, enable + measure + disable, 1},
      {"reply not a number", "> ycore 0 1 0\n> ycore 0 1 2\nbusy\n> ycore 0 1 1\n", QZ_SML_ERROR_SYSFS, -9,
       enable + measure + disable, 1},
      {"empty reply", "> ycore 0 1 0\n> ycore 0 1 2\n> ycore 0 1 1\n", QZ_SML_ERROR_SYSFS, -9,
       enable + measure + disable, 1},
      {"disable refused after a good read", "> ycore 0 1 0\n> ycore 0 1 2\n812\n", QZ_SML_ERROR_UNEXPECTED, 812,
       enable + measure + disable, 1},
  };
  for (const Row& r : rows) {
    files().Script(bus, 0, "clkdebug", r.replies);
    files().ClearLog();
    gWaits = 0;
    int result = -9;
    EXPECT_EQ(qzSmlExRunClockDebug(kOneDie, 11, 0, &result), r.rc) << r.name;
    EXPECT_EQ(result, r.result) << r.name;
    EXPECT_EQ(files().Log(), r.log) << r.name;
    EXPECT_EQ(gWaits.load(), r.waits) << r.name;
  }
}

// ---- power-management decrease sources ---------------------------------------------

TEST_F(ClockMembers, PmDecreaseSources) {
  const std::string a = BusOf(kTwoDie);
  unsigned long mask = 7;
  // The plain member ORs the masks of all dies. Die 0 gives 18 and die 1 gives 36, so the result
  // is 54.
  ASSERT_EQ(qzSmlExGetPmDecreaseSources(kTwoDie, &mask), QZ_SML_SUCCESS);
  EXPECT_EQ(mask, 18ul | 36ul);
  ASSERT_EQ(qzSmlExGetPmDecreaseSourcesByDie(kTwoDie, 1, &mask), QZ_SML_SUCCESS);
  EXPECT_EQ(mask, 36ul);
  mask = 7;
  EXPECT_EQ(qzSmlExGetPmDecreaseSources(kNClass, &mask), QZ_SML_ERROR_NOT_SUPPORTED);
  // On the N-class board the mask is still overwritten, with 0.
  EXPECT_EQ(mask, 0ul);

  struct Row {
    const char* name;
    const char* die1;  // nullptr: die 1 has no "pmdecsrc"
    QzSmlReturn rc;
    unsigned long mask;  // of the plain member
  } rows[] = {
      {"largest value", "pm decrease sources: 18446744073709551615\n", QZ_SML_SUCCESS, ~0ul},
      {"no colon: the whole line", "4\n", QZ_SML_SUCCESS, 22},
      {"missing on die 1: die 0 kept", nullptr, QZ_SML_ERROR_NOT_SUPPORTED, 18},
      {"not supported", "pm decrease sources: not supported\n", QZ_SML_ERROR_NOT_SUPPORTED, 18},
      {"not a number", "pm decrease sources: many\n", QZ_SML_ERROR_SYSFS, 18},
      {"negative", "pm decrease sources: -1\n", QZ_SML_ERROR_SYSFS, 18},
      {"too large", "pm decrease sources: 18446744073709551616\n", QZ_SML_ERROR_SYSFS, 18},
      {"empty", "", QZ_SML_ERROR_SYSFS, 18},
  };
  for (const Row& r : rows) {
    files().WriteOrRemove(a, 1, "pmdecsrc", r.die1);
    mask = 7;
    EXPECT_EQ(qzSmlExGetPmDecreaseSources(kTwoDie, &mask), r.rc) << r.name;
    EXPECT_EQ(mask, r.mask) << r.name;
  }
}

}  // namespace
