// Internal power management, first half: clock gating, rail voltages, IP
// power states, "readpd", "readdrm", "showvc", rail readings and summaries,
// board power inputs and the PCIe power state, through the flat API.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devlib/telemetry/qz_power_test_support.h"
#include "qzsml.h"
#include "support/qz_test_support.h"

namespace {

using namespace powertest;
using qztest::WriteFile;

// Readings shares the example-machine fixture; its tests below check reads, and a few writes, on
// the two-die, one-die and N-class boards.
class Readings : public PowerExampleTest {};

// ---- coarse clock gating ------------------------------------------------------------------

class CoarseGating : public PowerExampleTest {};

// The device-wide set with ip 0 and values 1, 0 becomes the text "ycore 1 0", written to the
// cgcgcontrol attribute of each die in die order. The later by-die read of die 1 returns 1 and 0,
// so the read sees the written values.
TEST_F(CoarseGating, ReadSetAndReadBack) {
  // Both outputs start at 9, so a read that returns k0 without filling them would fail the checks.
  unsigned v1 = 9, v2 = 9;
  EXPECT_EQ(qzSmlExGetCoarseClockGating(kTwoDie, &v1, &v2), k0);
  EXPECT_EQ(v1, 1u);
  EXPECT_EQ(v2, 1u);
  EXPECT_EQ(qzSmlExSetCoarseClockGating(kTwoDie, 0, 1, 0), k0);
  EXPECT_EQ(Writes(), (Lines{WriteLine(kTwoDieBus, 0, "cgcgcontrol", "ycore 1 0"),
                             WriteLine(kTwoDieBus, 1, "cgcgcontrol", "ycore 1 0")}));
  EXPECT_EQ(qzSmlExGetCoarseClockGatingByDie(kTwoDie, 1, &v1, &v2), k0);
  EXPECT_EQ(v1, 1u);
  EXPECT_EQ(v2, 0u);
}

// Every row is refused before any write. Ip 1, a value1 or value2 of 2, and value2 3 on the bound
// family 2 board give k9, while an N-class device gives k3.
TEST_F(CoarseGating, RefusalsWriteNothing) {
  struct Row {
    const char* name;
    int device;
    unsigned ip, value1, value2;
    QzSmlReturn rc;
  } rows[] = {
      {"ip 1", kOneDie, 1, 1, 0, k9},
      {"value2 2", kOneDie, 0, 1, 2, k9},
      {"value1 2", kOneDie, 0, 2, 0, k9},
      {"N-class", kNClass, 0, 1, 0, k3},
      {"bound board is family 2", kBound, 0, 1, 3, k9},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(qzSmlExSetCoarseClockGatingByDie(r.device, 0, r.ip, r.value1, r.value2), r.rc) << r.name;
  }
  EXPECT_TRUE(Writes().empty());
  unsigned v1 = 9, v2 = 9;
  // The refused N-class read must leave its output at 9.
  EXPECT_EQ(qzSmlExGetCoarseClockGatingByDie(kNClass, 0, &v1, &v2), k3);
  EXPECT_EQ(v1, 9u);
}

TEST_F(CoarseGating, EveryDieIsTriedAndTheLastFailureReturned) {
  // Die 0 refuses the command, die 1 takes it.
  WriteFile(Attr(kTwoDieBus, 0, "cgcgcontrol.replies"), "> ycore 0 0\nycore cgcg: 0\n");
  // The device member still writes to die 1 after die 0 fails, and it returns die 0's k5 rather
  // than die 1's success.
  EXPECT_EQ(qzSmlExSetCoarseClockGating(kTwoDie, 0, 1, 1), k5);
  EXPECT_EQ(Writes(), (Lines{WriteLine(kTwoDieBus, 0, "cgcgcontrol", "ycore 1 1"),
                             WriteLine(kTwoDieBus, 1, "cgcgcontrol", "ycore 1 1")}));
  const std::string file = Attr(kOneDieBus, 0, "cgcgcontrol");
  unsigned v1 = 9, v2 = 9;
  // "not support" on the cgls line gives k3, but v1 already holds the cgcg value 0, so the first
  // output is written before the second line is parsed.
  WriteFile(file, "ycore cgcg: 0\nycore cgls: not support\n");
  EXPECT_EQ(qzSmlExGetCoarseClockGating(kOneDie, &v1, &v2), k3);
  EXPECT_EQ(v1, 0u);
  WriteFile(file, "ycore cgcg: 1\n");
  // Without a cgls line the read fails with k4, the same code a missing file gives below.
  EXPECT_EQ(qzSmlExGetCoarseClockGating(kOneDie, &v1, &v2), k4);
  std::remove(file.c_str());
  EXPECT_EQ(qzSmlExGetCoarseClockGating(kOneDie, &v1, &v2), k4);
}

// ---- rail voltage ---------------------------------------------------------------------------

class RailVoltage : public PowerExampleTest {};

// Rails are numbered 0 soc, 1 core, 2 hbm, 3 pcie. On the two-die board core goes to both dies,
// soc only to die 0 and hbm only to die 1, and pcie is refused. Soc accepts 470 to 950 inclusive;
// 469 and 951 give k9. Hbm refuses 1127 and accepts 1272.
TEST_F(RailVoltage, DispatchOverTheDies) {
  struct Row {
    const char* name;
    int device;
    int die;  // -1: the device member (rail given); else the by-die member (rail 1)
    unsigned rail, millivolts;
    QzSmlReturn rc;
    Lines writes;
  } rows[] = {
      {"core on both dies",
       kTwoDie,
       -1,
       1,
       800,
       k0,
       {WriteLine(kTwoDieBus, 0, "showpmbusvol", "core 800"), WriteLine(kTwoDieBus, 1, "showpmbusvol", "core 800")}},
      {"soc on die 0", kTwoDie, -1, 0, 850, k0, {WriteLine(kTwoDieBus, 0, "showpmbusvol", "soc 850")}},
      {"hbm on die 1", kTwoDie, -1, 2, 1200, k0, {WriteLine(kTwoDieBus, 1, "showpmbusvol", "hbm 1200")}},
      {"pcie on two dies", kTwoDie, -1, 3, 900, k3, {}},
      {"rail 5 on two dies", kTwoDie, -1, 5, 0, k3, {}},
      {"by die: core of die 1 only", kTwoDie, 1, 1, 805, k0, {WriteLine(kTwoDieBus, 1, "showpmbusvol", "core 805")}},
      {"pcie on one C-class die", kOneDie, -1, 3, 900, k0, {WriteLine(kOneDieBus, 0, "showpmbusvol", "pcie 900")}},
      {"pcie on N-class", kNClass, -1, 3, 900, k3, {}},
      {"core on N-class", kNClass, -1, 1, 780, k0, {WriteLine(kNClassBus, 0, "showpmbusvol", "core 780")}},
      {"soc 469", kOneDie, -1, 0, 469, k9, {}},
      {"soc 951", kOneDie, -1, 0, 951, k9, {}},
      {"soc 470", kOneDie, -1, 0, 470, k0, {WriteLine(kOneDieBus, 0, "showpmbusvol", "soc 470")}},
      {"soc 950", kOneDie, -1, 0, 950, k0, {WriteLine(kOneDieBus, 0, "showpmbusvol", "soc 950")}},
      {"hbm 1127", kOneDie, -1, 2, 1127, k9, {}},
      {"hbm 1272", kOneDie, -1, 2, 1272, k0, {WriteLine(kOneDieBus, 0, "showpmbusvol", "hbm 1272")}},
      {"rail 4 has no name here", kOneDie, -1, 4, 1200, k3, {}},
      {"rail 7, value 0", kOneDie, -1, 7, 0, k3, {}},
      {"rail 7, value 1", kOneDie, -1, 7, 1, k9, {}},
  };
  // Rail 7 shows that the value check comes before the name lookup: 0 passes it and then fails
  // with k3 for the missing name, while 1 fails it with k9. Refused rows expect an empty write
  // list.
  for (const Row& r : rows) {
    ExpectCall(
        r.name,
        [&] {
          // The by-die member takes no rail argument, so the by-die row sets core, written as
          // "core 805" to die 1 only.
          return r.die < 0 ? qzSmlExSetRailVoltage(r.device, r.rail, r.millivolts)
                           : qzSmlExSetRailVoltageByDie(r.device, r.die, r.millivolts);
        },
        r.rc, r.writes);
  }
}

class RailVoltageVariants : public PowerVariantTest {};

// ISA 15.0 names rail 2 hbm1 and rail 4 hbm2, while ISA 16 keeps hbm. A VF gets k9 for 100 mV but
// k3 for 800 mV, so the range is checked before the VF is refused.
TEST_F(RailVoltageVariants, Isa15NamesAndVirtualFunctions) {
  struct Row {
    const char* name;
    int device;
    unsigned rail, millivolts;
    QzSmlReturn rc;
    Lines writes;
  } rows[] = {
      {"ISA 15.0: rail 3 passes the range and has no name", kIsa15, 3, 900, k3, {}},
      {"ISA 15.0: hbm1", kIsa15, 2, 1200, k0, {WriteLine(kIsa15Bus, 0, "showpmbusvol", "hbm1 1200")}},
      {"ISA 15.0: hbm2", kIsa15, 4, 1130, k0, {WriteLine(kIsa15Bus, 0, "showpmbusvol", "hbm2 1130")}},
      {"ISA 16: hbm", kIsa16, 2, 1200, k0, {WriteLine(kIsa16Bus, 0, "showpmbusvol", "hbm 1200")}},
      {"VF in range", kVfWithParent, 1, 800, k3, {}},
      {"VF out of range", kVfWithParent, 1, 100, k9, {}},
      {"family 3: rail 3", kFamily3, 3, 900, k3, {}},
  };
  for (const Row& r : rows) {
    ExpectCall(
        r.name, [&] { return qzSmlExSetRailVoltage(r.device, r.rail, r.millivolts); }, r.rc, r.writes);
  }
}

// ---- IP power states as one record ----------------------------------------------------------

struct Entry {
  // Number of the eight states the call reported for one IP.
  int count;
  Values states;
  bool operator==(const Entry& o) const { return count == o.count && states == o.states; }
};
// Prints an entry as {count: s0 s1 ...} so gtest failure messages show which IP differs.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  os << "{" << e.count << ":";
  for (int s : e.states) os << " " << s;
  return os << "}";
}
// Flattens the seven per-IP records in the order dla, ycore, vpue, vpud, hbm, g2d, dma. It always
// copies all eight states whatever the count, so unused states are compared too.
std::vector<Entry> Entries(const QzSmlIpPowerStateInfo& info) {
  std::vector<Entry> out;
  for (const QzSmlIpPowerState* e : {&info.dla, &info.ycore, &info.vpue, &info.vpud, &info.hbm, &info.g2d, &info.dma}) {
    out.push_back({e->count, Values(e->states, e->states + 8)});
  }
  return out;
}
// Pads the listed states with -1 up to eight. For example, States({1}) is {1, -1, -1, -1, -1, -1,
// -1, -1}.
Values States(std::initializer_list<int> read) {
  Values v(read);
  v.resize(8, -1);
  return v;
}

class IpPowerStateRecordExample : public PowerExampleTest {};

TEST_F(IpPowerStateRecordExample, NClassBoard) {
  QzSmlIpPowerStateInfo info;
  // Filling with 0x5a bytes means any count or state the call leaves unwritten would fail the
  // table, so the -1 padding and ycore's count 0 must be written by the call.
  std::memset(&info, 0x5a, sizeof info);
  // Each reading is split into bits from the least significant. Dla 5 is binary 101, giving 1, 0,
  // 1 and then zeros; vpud 15 gives four ones, g2d 0 four zeros, and dma 31 five ones, so each IP
  // has its own count.
  ASSERT_EQ(qzSmlExGetIpPowerStateInfo(kNClass, &info), k0);
  // "dla: 5", "vpue: 3", "vpud: 15", "hbm: 1", "g2d: 0", "dma: 31"
  EXPECT_EQ(Entries(info), (std::vector<Entry>{{8, States({1, 0, 1, 0, 0, 0, 0, 0})},
                                               {0, States({})},
                                               {8, States({1, 1, 0, 0, 0, 0, 0, 0})},
                                               {4, States({1, 1, 1, 1})},
                                               {1, States({1})},
                                               {4, States({0, 0, 0, 0})},
                                               {5, States({1, 1, 1, 1, 1})}}));
}

class IpPowerStateRecord : public PowerVariantTest {};

// The layout differs by board. The V variant reports count 8 for dla and vpue but -1 as the eighth
// state. ISA 15.0 fills only ycore and hbm. Other C-class boards add vpue and vpud, where 165 =
// binary 10100101 gives 1, 0, 1, 0, 0, 1, 0, 1 from bit 0. Family 3 returns k3 yet still holds the
// preset counts and -1 states.
TEST_F(IpPowerStateRecord, LayoutsByBoard) {
  struct Row {
    const char* name;
    int device;
    QzSmlReturn rc;
    std::vector<Entry> entries;  // dla, ycore, vpue, vpud, hbm, g2d, dma
  } rows[] = {
      {"V variant",
       kVVariant,
       k0,
       {{8, States({1, 0, 1, 0, 0, 0, 0, -1})},
        {0, States({})},
        {8, States({1, 1, 0, 0, 0, 0, 0, -1})},
        {4, States({1, 1, 1, 1})},
        {1, States({1})},
        {4, States({0, 0, 0, 0})},
        {5, States({1, 1, 1, 1, 1})}}},
      {"ISA 15.0: two lines",
       kIsa15,
       k0,
       {{0, States({})},
        {1, States({1})},
        {0, States({})},
        {0, States({})},
        {1, States({1})},
        {0, States({})},
        {0, States({})}}},
      {"other C-class: four lines (vpud 165)",
       kIsa16,
       k0,
       {{0, States({})},
        {1, States({1})},
        {1, States({1})},
        {8, States({1, 0, 1, 0, 0, 1, 0, 1})},
        {1, States({1})},
        {0, States({})},
        {0, States({})}}},
      {"family 3: counts as preset",
       kFamily3,
       k3,
       {{8, States({})},
        {1, States({})},
        {8, States({})},
        {4, States({})},
        {1, States({})},
        {4, States({})},
        {5, States({})}}},
  };
  for (const Row& r : rows) {
    // Value-initialised, so any field the call skips reads as 0, which the table would catch.
    QzSmlIpPowerStateInfo info{};
    EXPECT_EQ(qzSmlExGetIpPowerStateInfoByDie(r.device, 0, &info), r.rc) << r.name;
    EXPECT_EQ(Entries(info), r.entries) << r.name;
  }
  QzSmlIpPowerStateInfo info{};
  info.dla.count = 77;
  // The VF is refused before the record is touched, so the count preset to 77 survives.
  EXPECT_EQ(qzSmlExGetIpPowerStateInfo(kVfWithParent, &info), k3);
  EXPECT_EQ(info.dla.count, 77);
  // ISA 15.0 needs both a ycore line and an hbm line: a missing hbm line and a non-number on it
  // each give k4.
  WriteFile(Attr(kIsa15Bus, 0, "ippowerstate"), "ycore: 1\n");
  EXPECT_EQ(qzSmlExGetIpPowerStateInfo(kIsa15, &info), k4);
  WriteFile(Attr(kIsa15Bus, 0, "ippowerstate"), "ycore: 1\nhbm: x\n");
  EXPECT_EQ(qzSmlExGetIpPowerStateInfo(kIsa15, &info), k4);
}

// ---- medium clock gating ---------------------------------------------------------------------

class InternalVariants : public PowerVariantTest {};

// IP numbers map to names by board: 6 is ycore only on C-class, 5 is vpue, and 9 is eth only on
// ISA 15.0. IP 10 with value 2 gives k3 rather than k9, so the name lookup comes before the value
// check; value 2 on a named IP gives k9.
TEST_F(InternalVariants, MediumClockGatingNamesByBoard) {
  const std::string vBus = kVVariantBus;
  struct Row {
    const char* name;
    int device;
    unsigned ip, value;
    QzSmlReturn rc;
    Lines writes;
  } rows[] = {
      {"ycore on C-class", kIsa16, 6, 1, k0, {WriteLine(kIsa16Bus, 0, "mgcgcontrol", "ycore 1")}},
      {"ycore on N-class", kVVariant, 6, 1, k3, {}},
      {"vpue on N-class", kVVariant, 5, 0, k0, {WriteLine(vBus, 0, "mgcgcontrol", "vpue 0")}},
      {"eth on ISA 15.0", kIsa15, 9, 1, k0, {WriteLine(kIsa15Bus, 0, "mgcgcontrol", "eth 1")}},
      {"eth on ISA 16", kIsa16, 9, 1, k3, {}},
      {"value 2", kIsa16, 6, 2, k9, {}},
      {"an IP without a name comes before the value", kIsa16, 10, 2, k3, {}},
      {"family 3", kFamily3, 0, 1, k3, {}},
      {"VF", kVfWithParent, 0, 1, k3, {}},
  };
  for (const Row& r : rows) {
    ExpectCall(
        r.name, [&] { return qzSmlExSetMediumClockGating(r.device, r.ip, r.value); }, r.rc, r.writes);
  }
}

TEST_F(Readings, MediumClockGatingOnEveryDie) {
  // IP 7 is written as "ycore_fgcg" and IP 0 as "all". The device member writes every die, the
  // by-die member only the die it is given.
  EXPECT_EQ(qzSmlExSetMediumClockGating(kTwoDie, 7, 0), k0);
  EXPECT_EQ(Writes(), (Lines{WriteLine(kTwoDieBus, 0, "mgcgcontrol", "ycore_fgcg 0"),
                             WriteLine(kTwoDieBus, 1, "mgcgcontrol", "ycore_fgcg 0")}));
  // Clearing here limits the second comparison to the by-die write alone.
  ClearWrites();
  EXPECT_EQ(qzSmlExSetMediumClockGatingByDie(kTwoDie, 1, 0, 1), k0);
  EXPECT_EQ(Writes(), (Lines{WriteLine(kTwoDieBus, 1, "mgcgcontrol", "all 1")}));
}

// ---- "readpd", "readdrm", "showvc" --------------------------------------------------------------

TEST_F(Readings, ReadPdRequests) {
  // The two request numbers are written as "a b" to readpd and one unsigned comes back. Writes are
  // not cleared between rows, so the final list holds one line per row, in row order.
  struct Row {
    const char* name;
    int device;
    int die;  // -1: the device member
    // Signed, so the -1 row shows that a negative request is written as the text "-1 0" and only
    // then answered with k5.
    int request[2];
    QzSmlReturn rc;
    unsigned value;
  } rows[] = {
      {"0 1", kTwoDie, -1, {0, 1}, k0, 1498},           {"1 0 on die 1", kTwoDie, 1, {1, 0}, k0, 737},
      {"N-class 0 0", kNClass, 0, {0, 0}, k0, 1523},    {"not support", kOneDie, -1, {2, 0}, k3, 99},
      {"refused request", kOneDie, -1, {3, 3}, k5, 99}, {"negative request", kOneDie, -1, {-1, 0}, k5, 99},
  };
  for (const Row& r : rows) {
    // 99 marks the output; every failing row must leave it unchanged.
    unsigned value = 99;
    const QzSmlReturn rc =
        r.die < 0 ? qzSmlExReadPd(r.device, r.request, &value) : qzSmlExReadPdByDie(r.device, r.die, r.request, &value);
    EXPECT_EQ(rc, r.rc) << r.name;
    EXPECT_EQ(value, r.value) << r.name;
  }
  // Rows returning k3 and k5 appear here too, because the request is written before the result is
  // judged.
  EXPECT_EQ(Writes(), (Lines{WriteLine(kTwoDieBus, 0, "readpd", "0 1"), WriteLine(kTwoDieBus, 1, "readpd", "1 0"),
                             WriteLine(kNClassBus, 0, "readpd", "0 0"), WriteLine(kOneDieBus, 0, "readpd", "2 0"),
                             WriteLine(kOneDieBus, 0, "readpd", "3 3"), WriteLine(kOneDieBus, 0, "readpd", "-1 0")}));
}

// The N-class board fills only the first DRM value, and die 1 of the two-die board only the second
// and third; the -5 preset shows the rest untouched. A "not support" drm1 line gives k3, a missing
// one k4.
TEST_F(Readings, DrmValuesByFamily) {
  QzSmlDrmInfo drm{{-5, -5, -5}};
  EXPECT_EQ(qzSmlExGetDrmInfo(kNClass, &drm), k0);
  EXPECT_EQ(Values(drm.values, drm.values + 3), (Values{12, -5, -5}));
  drm = QzSmlDrmInfo{{-5, -5, -5}};
  EXPECT_EQ(qzSmlExGetDrmInfoByDie(kTwoDie, 1, &drm), k0);
  EXPECT_EQ(Values(drm.values, drm.values + 3), (Values{-5, 4, 8}));
  WriteFile(Attr(kOneDieBus, 0, "readdrm"), "drm0: 4\ndrm1: not support\n");
  EXPECT_EQ(qzSmlExGetDrmInfo(kOneDie, &drm), k3);
  WriteFile(Attr(kOneDieBus, 0, "readdrm"), "drm0: 4\n");
  EXPECT_EQ(qzSmlExGetDrmInfo(kOneDie, &drm), k4);
}

// The request is {IP, argument}. IP 8 is written as ycore, 0 as dla and 3 as g2d, while IP 9 has
// no name and gives k9 with no write. The second element is unsigned, yet 4294967295 is written as
// "-1".
TEST_F(Readings, VoltageAndCurrentOfAnIp) {
  struct Row {
    const char* name;
    int device;
    int die;
    unsigned request[2];
    QzSmlReturn rc;
    Values values;
    Lines writes;
  } rows[] = {
      {"ycore", kTwoDie, -1, {8, 0}, k0, {800, 41250}, {WriteLine(kTwoDieBus, 0, "showvc", "ycore 0")}},
      {"ycore of die 1", kTwoDie, 1, {8, 0}, k0, {805, 41250}, {WriteLine(kTwoDieBus, 1, "showvc", "ycore 0")}},
      {"N-class dla", kNClass, 0, {0, 0}, k0, {780, 12400}, {WriteLine(kNClassBus, 0, "showvc", "dla 0")}},
      {"not support", kOneDie, -1, {3, 0}, k3, {99, 99}, {WriteLine(kOneDieBus, 0, "showvc", "g2d 0")}},
      {"the argument is a signed int",
       kOneDie,
       -1,
       {8, 4294967295u},
       k5,
       {99, 99},
       {WriteLine(kOneDieBus, 0, "showvc", "ycore -1")}},
      {"an IP without a name", kOneDie, -1, {9, 0}, k9, {99, 99}, {}},
  };
  for (const Row& r : rows) {
    // Cleared per row because each row checks only its own write.
    ClearWrites();
    // values[0] receives the voltage and values[1] the current, for example 800 and 41250 for
    // ycore of die 0.
    unsigned values[2] = {99, 99};
    const QzSmlReturn rc = r.die < 0 ? qzSmlExGetIpVoltageCurrent(r.device, r.request, values)
                                     : qzSmlExGetIpVoltageCurrentByDie(r.device, r.die, r.request, values);
    EXPECT_EQ(rc, r.rc) << r.name;
    EXPECT_EQ(Values(values, values + 2), r.values) << r.name;
    EXPECT_EQ(Writes(), r.writes) << r.name;
  }
}

// VFs are refused for readpd, showvc and DRM, and family 3 for DRM, each with k3 and no write.
TEST_F(InternalVariants, ReadingsRefuseVirtualFunctions) {
  int request[2] = {0, 0};
  const unsigned vcRequest[2] = {8, 0};
  unsigned value = 99;
  unsigned values[2] = {99, 99};
  QzSmlDrmInfo drm{};
  EXPECT_EQ(qzSmlExReadPd(kVfWithParent, request, &value), k3);
  EXPECT_EQ(qzSmlExGetIpVoltageCurrent(kVfAlone, vcRequest, values), k3);
  EXPECT_EQ(qzSmlExGetDrmInfo(kVfWithParent, &drm), k3);
  EXPECT_EQ(qzSmlExGetDrmInfo(kFamily3, &drm), k3);
  EXPECT_TRUE(Writes().empty());
}

// ---- rail readings and the summary ----------------------------------------------------------------

Values Slots(const QzSmlRailValueInfo& info) { return Values(info.values, info.values + QZ_SML_RAIL_SLOTS); }

TEST_F(Readings, RailSlotsOfTheExampleBoards) {
  QzSmlRailPowerInfo info{};
  // Die 1 of the two-die board fills all six slots, and total is the plain sum of the six powers.
  ASSERT_EQ(qzSmlExGetRailPowerInfoByDie(kTwoDie, 1, &info), k0);
  // Two dies: soc, core, hbm, pcie, hbm2, pcie2 go to slots 0, 1, 2, 4, 3, 5.
  EXPECT_EQ(Slots(info.voltages), (Values{855, 805, 1205, 1205, 905, 905}));
  EXPECT_EQ(Slots(info.currents), (Values{12600, 48100, 6300, 6200, 2200, 2150}));
  EXPECT_EQ(Slots(info.powers), (Values{10773, 38720, 7591, 7471, 1991, 1945}));
  EXPECT_EQ(info.total, 10773 + 38720 + 7591 + 7471 + 1991 + 1945);
  QzSmlRailValueInfo rails{};
  ASSERT_EQ(qzSmlExGetRailVoltages(kOneDie, &rails), k0);
  // One die has no hbm2 or pcie2 line, so slots 3 and 5 stay -1 while pcie still lands in slot 4.
  EXPECT_EQ(Slots(rails), (Values{850, 800, 1200, -1, 900, -1}));
  ASSERT_EQ(qzSmlExGetRailCurrents(kNClass, &rails), k0);
  // The N-class board has no pcie rails at all, so slots 3 to 5 are -1.
  EXPECT_EQ(Slots(rails), (Values{9800, 35600, 5200, -1, -1, -1}));
  // The device member reads die 0.
  ASSERT_EQ(qzSmlExGetRailPowers(kTwoDie, &rails), k0);
  EXPECT_EQ(rails.values[0], 10625);
}

// Each text replaces the one-die power file. A "not support" line gives -1 and is left out of the
// total (5000 + 2000 = 7000). The sum stops at INT_MAX instead of overflowing, so 2147483647 +
// 2147483647 + 1 + 1 gives INT_MAX. A value above INT_MAX, a non-number or a missing fourth line
// gives k4, keeps the slots parsed before it and leaves total unchanged.
TEST_F(Readings, RailLineTextsAndTheTotal) {
  const std::string powers = Attr(kOneDieBus, 0, "showpmbuspower");
  struct Row {
    const char* name;
    const char* text;
    QzSmlReturn rc;
    Values slots;
    int total;
  } rows[] = {
      {"not support gives -1 and goes on",
       "soc: not support\ncore: 5000\nhbm: not support\npcie: 2000\n",
       k0,
       {-1, 5000, -1, -1, 2000, -1},
       7000},
      {"all not support", "not support\nnot support\nnot support\nnot support\n", k0, {-1, -1, -1, -1, -1, -1}, 0},
      {"total capped",
       "soc: 2147483647\ncore: 2147483647\nhbm: 1\npcie: 1\n",
       k0,
       {INT_MAX, INT_MAX, 1, -1, 1, -1},
       INT_MAX},
      {"above the slot's range", "soc: 2147483648\n", k4, {-1, -1, -1, -1, -1, -1}, -9},
      {"not a number", "soc: 1\ncore: x\n", k4, {1, -1, -1, -1, -1, -1}, -9},
      {"a missing line", "soc: 1\ncore: 2\nhbm: 3\n", k4, {1, 2, 3, -1, -1, -1}, -9},
  };
  for (const Row& r : rows) {
    WriteFile(powers, r.text);
    QzSmlRailPowerInfo info{};
    // -9 marks total; failing rows expect it unchanged.
    info.total = -9;
    EXPECT_EQ(qzSmlExGetRailPowerInfo(kOneDie, &info), r.rc) << r.name;
    EXPECT_EQ(Slots(info.powers), r.slots) << r.name;
    EXPECT_EQ(info.total, r.total) << r.name;
  }
  // The first failing reading ends the summary.
  std::remove(Attr(kOneDieBus, 0, "showpmbuscur").c_str());
  QzSmlRailPowerInfo info{};
  // Voltages were read before the currents failed, so slot 1 holds 800. The powers were never
  // reached and keep the 0 from value-initialisation rather than -1.
  EXPECT_EQ(qzSmlExGetRailPowerInfo(kOneDie, &info), k4);
  EXPECT_EQ(info.voltages.values[1], 800);
  EXPECT_EQ(Slots(info.powers), (Values{0, 0, 0, 0, 0, 0}));
}

TEST_F(InternalVariants, RailSlotsByBoard) {
  QzSmlRailValueInfo rails{};
  // ISA 15.0 puts hbm1 and hbm2 in slots 2 and 3 and has no pcie slot; family 3 and a VF give k3
  // for the full summary.
  ASSERT_EQ(qzSmlExGetRailVoltages(kIsa15, &rails), k0);
  EXPECT_EQ(Slots(rails), (Values{850, 800, 1200, 1200, -1, -1}));
  for (int device : {kFamily3, kVfWithParent}) {
    QzSmlRailPowerInfo info{};
    info.voltages.values[0] = 42;
    EXPECT_EQ(qzSmlExGetRailPowerInfo(device, &info), k3) << device;
  }
  // Family 3 is refused after the slots are cleared, a VF before.
  QzSmlRailValueInfo family3{{1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(qzSmlExGetRailVoltages(kFamily3, &family3), k3);
  EXPECT_EQ(Slots(family3), (Values{-1, -1, -1, -1, -1, -1}));
  QzSmlRailValueInfo vf{{1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(qzSmlExGetRailVoltages(kVfWithParent, &vf), k3);
  EXPECT_EQ(Slots(vf), (Values{1, 2, 3, 4, 5, 6}));
}

// ---- board power inputs ---------------------------------------------------------------------------

Values Ways(const QzSmlBoardWayElectricInfo* ways, int n) {
  Values out;
  for (int i = 0; i < n; ++i) {
    // Flattens each way as voltage, current, power, casting to int so the unsigned all-ones value
    // shows as -1.
    out.push_back(static_cast<int>(ways[i].voltage));
    out.push_back(static_cast<int>(ways[i].current));
    out.push_back(static_cast<int>(ways[i].power));
  }
  return out;
}

TEST_F(InternalVariants, BoardElectricInfoByFamily) {
  const std::string nFile = Attr(kVVariantBus, 0, "showboardpowerinfo");
  WriteFile(nFile, "1\n2\n3\n4\n5\n6\n");
  QzSmlBoardWayElectricInfo ways[3];
  // 7 marks ways the call did not touch.
  std::fill(ways, ways + 3, QzSmlBoardWayElectricInfo{7, 7, 7});
  // Family 1 reads the lines in record order (way 0, then way 1).
  EXPECT_EQ(qzSmlExGetBoardElectricInfo(kVVariant, ways), k0);
  // The V variant fills two ways from six lines and leaves the third at 7; the lines go in record
  // order, putting 1, 2, 3 in way 0.
  EXPECT_EQ(Ways(ways, 3), (Values{1, 2, 3, 4, 5, 6, 7, 7, 7}));
  std::fill(ways, ways + 3, QzSmlBoardWayElectricInfo{7, 7, 7});
  // The E variant fills only way 0, and ISA 16 is refused by this member with k3.
  EXPECT_EQ(qzSmlExGetBoardElectricInfo(kEVariant, ways), k0);
  EXPECT_EQ(Ways(ways, 2), (Values{12010, 4200, 50442, 7, 7, 7}));
  EXPECT_EQ(qzSmlExGetBoardElectricInfo(kIsa16, ways), k3);
  // A "not support" third line and a missing file both give k3 here.
  WriteFile(nFile, "1\n2\nnot support\n");
  EXPECT_EQ(qzSmlExGetBoardElectricInfo(kVVariant, ways), k3);
  std::remove(nFile.c_str());
  EXPECT_EQ(qzSmlExGetBoardElectricInfo(kVVariant, ways), k3);

  std::fill(ways, ways + 3, QzSmlBoardWayElectricInfo{7, 7, 7});
  // The V2 member reads the C-class layout: board type 23 fills one way and family 2's VF three,
  // while the V variant and family 3 are refused with k3.
  EXPECT_EQ(qzSmlExGetBoardElectricInfoV2(kType23, ways), k0);
  EXPECT_EQ(Ways(ways, 2), (Values{12010, 5400, 64854, 7, 7, 7}));
  // No kind guard: a VF of family 2 reads its file.
  EXPECT_EQ(qzSmlExGetBoardElectricInfoV2(kVfWithParent, ways), k0);
  EXPECT_EQ(Ways(ways, 3), (Values{12010, 5400, 64854, 11980, 10250, 122795, 11990, 9870, 118341}));
  EXPECT_EQ(qzSmlExGetBoardElectricInfoV2(kVVariant, ways), k3);
  EXPECT_EQ(qzSmlExGetBoardElectricInfoV2(kFamily3, ways), k3);
  const std::string cFile = Attr(kIsa16Bus, 0, "showboardpowerinfo");
  // Two numbers on the first line leave its power all ones (-1 after the cast). The missing third
  // line then gives k4, with way 2 still at 7.
  WriteFile(cFile, "a: 12 3\nb: 4 5 6\n");
  std::fill(ways, ways + 3, QzSmlBoardWayElectricInfo{7, 7, 7});
  EXPECT_EQ(qzSmlExGetBoardElectricInfoV2(kIsa16, ways), k4);
  EXPECT_EQ(Ways(ways, 3), (Values{12, 3, -1, 4, 5, 6, 7, 7, 7}));
  std::remove(cFile.c_str());
  // Without the file the V2 member gives k3, not the k4 of a short file.
  EXPECT_EQ(qzSmlExGetBoardElectricInfoV2(kIsa16, ways), k3);
}

// ---- PCIe power state -------------------------------------------------------------------------------

TEST_F(Readings, SetPciePowerState) {
  // The set writes "1" to pcipowerstate, and the following get reads 1 back.
  EXPECT_EQ(qzSmlExSetPciePowerState(kOneDie, 1), k0);
  int state = -1;
  EXPECT_EQ(qzSmlExGetPciePowerState(kOneDie, &state), k0);
  EXPECT_EQ(state, 1);
  // No range check: the driver refuses the state.
  EXPECT_EQ(qzSmlExSetPciePowerState(kOneDie, 7), k5);
  // The bound board is refused with k3 and writes nothing, so the final list holds only the writes
  // for states 1 and 7.
  EXPECT_EQ(qzSmlExSetPciePowerState(kBound, 0), k3);
  EXPECT_EQ(Writes(),
            (Lines{WriteLine(kOneDieBus, 0, "pcipowerstate", "1"), WriteLine(kOneDieBus, 0, "pcipowerstate", "7")}));
}

TEST_F(InternalVariants, SetPciePowerStateOfAVirtualFunction) {
  // A VF and the parent of a VF are both refused, while family 3 is accepted and writes the state
  // as "2".
  EXPECT_EQ(qzSmlExSetPciePowerState(kVfWithParent, 0), k3);
  EXPECT_EQ(qzSmlExSetPciePowerState(kVfParent, 0), k3);
  EXPECT_EQ(qzSmlExSetPciePowerState(kFamily3, 2), k0);
  EXPECT_EQ(Writes(), (Lines{WriteLine(kFamily3Bus, 0, "pcipowerstate", "2")}));
}

}  // namespace
