// DPM service through its members on the example machine.
#include "telemetry/qz_dpm.h"

#include <gtest/gtest.h>

#include <string>

#include "core/qz_context.h"
#include "core/qz_device.h"
#include "devlib/telemetry/qz_clock_test_support.h"
#include "qzsml.h"

namespace {

using clocktest::kNClass;
using clocktest::kOneDie;
using clocktest::kPoison;
using clocktest::kTwoDie;
using clocktest::MachineFiles;
using clocktest::Poison;

// Runs on the example machine; BusOf comes from the base fixture.
class DpmMembers : public clocktest::ExampleClockTest {};

// "count:v v v|..." of every slot: the first `count` values, without those
// the library left alone.
std::string Slots(const QzSmlDpmTableInfo& t) {
  std::string text;
  for (const QzSmlDpmLevelGroup& g : t.slots) {
    // A count left at the poison pattern prints as "-". A count set with no values written prints
    // as, for example, "8:".
    text += g.count == kPoison ? "-" : std::to_string(g.count);
    text += ":";
    // The second bound keeps a poisoned or oversized count from reading past the values array.
    for (int i = 0; i < g.count && i < QZ_SML_DPM_LEVELS; ++i) {
      // Skipping poisoned values leaves only the values the library wrote.
      if (g.values[i] == kPoison) continue;
      // A space goes only between values, not right after the colon.
      text += (text.back() == ':' ? "" : " ") + std::to_string(g.values[i]);
    }
    text += "|";
  }
  return text;
}

// Joins the first n values with single spaces, for example "600 620".
std::string Ints(const int32_t* v, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? " " : "") + std::to_string(v[i]);
  return text;
}

// The ycore levels of the two-die board's die 0: sixteen values from 300 to 1800 in steps of 100.
const char kYcore16[] = "300 400 500 600 700 800 900 1000 1100 1200 1300 1400 1500 1600 1700 1800";

// ---- level tables ----------------------------------------------------------

TEST_F(DpmMembers, LevelTables) {
  QzSmlDpmTableInfo t;
  // Each call gets a freshly poisoned table, so Slots shows only what that call wrote.
  Poison(&t);
  ASSERT_EQ(qzSmlExGetDpmClockTable(kTwoDie, &t), QZ_SML_SUCCESS);
  // On this chip family 2 board, dla, g2d and eth have count 0, ycore has 16 and the others 4.
  EXPECT_EQ(Slots(t), std::string("0:|16:") + kYcore16 +
                          "|4:800 1200 1600 2000|4:600 800 1000 1200|4:700 900 1100 1300|4:500 700 900 1100"
                          "|4:500 700 900 1100|4:800 1000 1200 1400|0:|0:|");
  Poison(&t);
  ASSERT_EQ(qzSmlExGetDpmClockTableByDie(kTwoDie, 1, &t), QZ_SML_SUCCESS);
  // Die 1 has ycore values of its own, starting at 200 where die 0 starts at 300.
  EXPECT_EQ(Slots(t).substr(0, 22), "0:|16:200 300 400 500 ");
  Poison(&t);
  ASSERT_EQ(qzSmlExGetDpmVoltageTable(kTwoDie, &t), QZ_SML_SUCCESS);
  EXPECT_EQ(Slots(t).substr(0, 12), "0:|16:600 62");
  Poison(&t);
  ASSERT_EQ(qzSmlExGetDpmVoltageTableByDie(kOneDie, 0, &t), QZ_SML_SUCCESS);
  Poison(&t);
  ASSERT_EQ(qzSmlExGetDpmClockTable(kNClass, &t), QZ_SML_SUCCESS);  // dla .. g2d, no ycore or eth
  EXPECT_EQ(Slots(t),
            "8:400 500 600 700 800 900 1000 1100|0:|4:800 1200 1600 2000|4:600 800 1000 1200"
            "|4:700 900 1100 1300|4:500 700 900 1100|4:500 700 900 1100|4:800 1000 1200 1400"
            "|4:400 600 800 1000|0:|");
  // Reading tables writes nothing to any attribute.
  EXPECT_EQ(files().Log(), "");
}

TEST_F(DpmMembers, LevelTableLines) {
  // One line per slot from ycore to ccx. seven.substr(9) drops "ycore: 1\n" (9 characters), and
  // seven.substr(15) also drops "mc: 2\n".
  const std::string seven = "ycore: 1\nmc: 2\nsoc: 3\ndnoc: 4\nvpue: 5\nvpud: 6\nccx: 7\n";
  struct Row {
    const char* name;
    std::string text;  // "": the attribute is removed
    QzSmlReturn rc;
    std::string slots;
  } rows[] = {
      {"one value per line", seven, QZ_SML_SUCCESS, "0:|1:1|1:2|1:3|1:4|1:5|1:6|1:7|0:|0:|"},
      {"values end at a word", "ycore: 1 2 x 4\n" + seven.substr(9), QZ_SML_SUCCESS,
       "0:|2:1 2|1:2|1:3|1:4|1:5|1:6|1:7|0:|0:|"},
      {"at most the slot's count", "ycore: 1\nmc: 1 2 3 4 5 6 7 8 9 10\n" + seven.substr(15), QZ_SML_SUCCESS,
       "0:|1:1|8:1 2 3 4 5 6 7 8|1:3|1:4|1:5|1:6|1:7|0:|0:|"},
      {"a missing line", "ycore: 1\nmc: 2\n", QZ_SML_ERROR_SYSFS, "0:|1:1|1:2|8:|8:|8:|8:|8:|0:|0:|"},
      {"no attribute", "", QZ_SML_ERROR_SYSFS, "0:|16:|8:|8:|8:|8:|8:|8:|0:|0:|"},
  };
  for (const Row& r : rows) {
    // An empty text in a row means the attribute is removed.
    files().WriteOrRemove(BusOf(kOneDie), 0, "showvoltagerange", r.text.empty() ? nullptr : r.text.c_str());
    QzSmlDpmTableInfo t;
    Poison(&t);
    EXPECT_EQ(qzSmlExGetDpmVoltageTable(kOneDie, &t), r.rc) << r.name;
    EXPECT_EQ(Slots(t), r.slots) << r.name;
    if (r.rc == QZ_SML_SUCCESS) {  // the slot's levels after the values read are -1
      EXPECT_EQ(t.slots[QZ_SML_DPM_SLOT_YCORE].values[15], -1) << r.name;
      // dla has no line, so it keeps the poison pattern even on success.
      EXPECT_EQ(t.slots[QZ_SML_DPM_SLOT_DLA].values[0], kPoison) << r.name;
    }
  }
}

TEST_F(DpmMembers, VendorOffsetOfTheClockTable) {
  // QzDpm is used directly on a device built here, not one taken from the library's context, so
  // the device's ids can differ from the board's.
  qzsml::QzDpm dpm;
  auto other = std::make_shared<qzsml::QzDevice>(std::string("/sys/bus/pci/devices/") + BusOf(kTwoDie), 0x1000, 0x4001);
  // Static info is loaded before the table calls, which rely on it.
  other->LoadStaticInfo();
  QzSmlDpmTableInfo t;
  Poison(&t);
  ASSERT_EQ(dpm.GetDpmClockTable(other.get(), &t), QZ_SML_SUCCESS);  // +11 on ycore .. ccx
  // 300 + 11 = 311, and ccx below gives 800 + 11 = 811.
  EXPECT_EQ(Slots(t).substr(0, 30), "0:|16:311 411 511 611 711 811 ");
  EXPECT_EQ(Ints(t.slots[QZ_SML_DPM_SLOT_CCX].values, 4), "811 1011 1211 1411");
  Poison(&t);
  ASSERT_EQ(dpm.GetDpmVoltageTable(other.get(), &t), QZ_SML_SUCCESS);  // voltages never
  EXPECT_EQ(Ints(t.slots[QZ_SML_DPM_SLOT_YCORE].values, 2), "600 620");
  // Chip family 1: no offset; dla and g2d never take one.
  files().Write(BusOf(kTwoDie), 0, "showisaversion", "major: 0\nminor: 0\n");
  auto family1 =
      std::make_shared<qzsml::QzDevice>(std::string("/sys/bus/pci/devices/") + BusOf(kTwoDie), 0x1000, 0x0a01);
  family1->LoadStaticInfo();
  ASSERT_EQ(family1->GetChipFamily(), 1);
  // One value per name from dla to g2d with no ycore line. The result shows dla and g2d filled
  // with no offset, and ycore left at count 0.
  files().Write(BusOf(kTwoDie), 0, "showclkrange",
                "dla: 5\nmc: 5\nsoc: 5\ndnoc: 5\nvpue: 5\nvpud: 5\nccx: 5\ng2d: 5\n");
  Poison(&t);
  ASSERT_EQ(dpm.GetDpmClockTable(family1.get(), &t), QZ_SML_SUCCESS);
  EXPECT_EQ(Slots(t), "1:5|0:|1:5|1:5|1:5|1:5|1:5|1:5|1:5|0:|");
}

// Domain numbers are not slot indexes: here 0 is dla, 1 ycore, 2 mc, 7 hbm, 8 g2d, 10 ccx and 14
// eth.
TEST_F(DpmMembers, LevelsOfOneDomain) {
  struct Row {
    const char* name;
    int device;
    unsigned domain;
    unsigned capacity;
    QzSmlReturn rc;
    unsigned count;
    const char* values;  // the first min(capacity, 18) values
  } rows[] = {
      {"ycore, line 1", kTwoDie, 1, 16, QZ_SML_SUCCESS, 16, kYcore16},
      {"capacity 8 of 16", kTwoDie, 1, 8, QZ_SML_ERROR_INSUFFICIENT_SIZE, 16, "300 400 500 600 700 800 900 1000"},
      {"spare capacity is zeroed", kTwoDie, 2, 6, QZ_SML_SUCCESS, 4, "800 1200 1600 2000 0 0"},
      {"ccx, line 7", kTwoDie, 10, 4, QZ_SML_SUCCESS, 4, "800 1000 1200 1400"},
      {"dla on chip family 2", kTwoDie, 0, 4, QZ_SML_ERROR_NOT_SUPPORTED, 4, "-"},
      {"g2d on chip family 2", kTwoDie, 8, 4, QZ_SML_ERROR_NOT_SUPPORTED, 4, "-"},
      {"eth has no line", kTwoDie, 14, 4, QZ_SML_ERROR_SYSFS, 4, "-"},
      {"hbm has no line", kTwoDie, 7, 4, QZ_SML_ERROR_SYSFS, 4, "-"},
      {"ycore on chip family 1", kNClass, 1, 4, QZ_SML_ERROR_NOT_SUPPORTED, 4, "-"},
      {"N-class dla, line 1", kNClass, 0, 8, QZ_SML_SUCCESS, 8, "400 500 600 700 800 900 1000 1100"},
      {"N-class g2d, line 8", kNClass, 8, 4, QZ_SML_SUCCESS, 4, "400 600 800 1000"},
  };
  for (const Row& r : rows) {
    int values[18];
    // Values the call does not write keep the poison pattern, so the scan below stops at the first
    // one.
    for (int& v : values) v = kPoison;
    // count goes in as the capacity of values and comes back as the number of levels.
    unsigned count = r.capacity;
    EXPECT_EQ(qzSmlExGetDpmClockLevels(r.device, r.domain, values, &count), r.rc) << r.name;
    EXPECT_EQ(count, r.count) << r.name;
    std::string got;
    for (int i = 0; i < 18 && values[i] != kPoison; ++i) got += (i ? " " : "") + std::to_string(values[i]);
    EXPECT_EQ(got.empty() ? "-" : got, r.values) << r.name;
  }
  int values[4] = {};
  unsigned count = 4;
  // The voltage levels of domain 3 on die 1.
  ASSERT_EQ(qzSmlExGetDpmVoltageLevelsByDie(kTwoDie, 1, 3, values, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(Ints(values, 4), "650 700 750 800");
  files().Write(BusOf(kTwoDie), 0, "showclkrange", "ycore: 1\n");
  EXPECT_EQ(qzSmlExGetDpmClockLevels(kTwoDie, 2, values, &count), QZ_SML_ERROR_SYSFS);  // line 2 missing
}

// ---- performance levels ---------------------------------------------------------

TEST_F(DpmMembers, PerfLevels) {
  QzSmlPerfLevelInfo p;
  Poison(&p);
  ASSERT_EQ(qzSmlExGetPerfLevels(kTwoDie, &p), QZ_SML_SUCCESS);
  // On this chip family 2 board, dla, g2d and eth read -1.
  EXPECT_EQ(Ints(p.levels, 10), "-1 9 3 1 2 0 0 3 -1 -1");
  ASSERT_EQ(qzSmlExGetPerfLevelsByDie(kTwoDie, 1, &p), QZ_SML_SUCCESS);
  ASSERT_EQ(qzSmlExGetPerfLevels(kNClass, &p), QZ_SML_SUCCESS);
  // On N-class, ycore and eth read -1, while dla and g2d have levels.
  EXPECT_EQ(Ints(p.levels, 10), "2 -1 3 1 2 0 0 3 1 -1");

  struct Row {
    const char* name;
    const char* text;
    QzSmlReturn rc;
    const char* levels;
  } rows[] = {
      {"a missing line", "ycore: 4\nmc: 1\n", QZ_SML_ERROR_SYSFS, "-1 4 1 - - - - - - -"},
      {"not supported", "ycore: 4\nmc: not supported\n", QZ_SML_ERROR_NOT_SUPPORTED, "-1 4 - - - - - - - -"},
      {"not a number", "ycore: high\n", QZ_SML_ERROR_SYSFS, "-1 - - - - - - - - -"},
      {"no colon: the whole line", "4\n5\n6\n7\n8\n9\n10\n", QZ_SML_SUCCESS, "-1 4 5 6 7 8 9 10 -1 -1"},
  };
  for (const Row& r : rows) {
    files().Write(BusOf(kOneDie), 0, "showperflevel", r.text);
    Poison(&p);
    EXPECT_EQ(qzSmlExGetPerfLevels(kOneDie, &p), r.rc) << r.name;
    std::string got;
    // Poisoned levels print as "-", so untouched slots show.
    for (int32_t v : p.levels) got += (got.empty() ? "" : " ") + (v == kPoison ? std::string("-") : std::to_string(v));
    EXPECT_EQ(got, r.levels) << r.name;
  }
}

TEST_F(DpmMembers, PerfLevelOfOneDomain) {
  struct Row {
    const char* name;
    int device;
    unsigned domain;
    QzSmlReturn rc;
    int level;
  } rows[] = {
      {"ycore", kTwoDie, 1, QZ_SML_SUCCESS, 9},
      {"ccx: line 7", kTwoDie, 10, QZ_SML_SUCCESS, 3},
      {"dla on chip family 2", kTwoDie, 0, QZ_SML_ERROR_NOT_SUPPORTED, -5},
      {"eth has no line", kTwoDie, 14, QZ_SML_ERROR_SYSFS, -5},
      {"N-class dla", kNClass, 0, QZ_SML_SUCCESS, 2},
      {"N-class g2d: line 8", kNClass, 8, QZ_SML_SUCCESS, 1},
      {"ycore on chip family 1", kNClass, 1, QZ_SML_ERROR_NOT_SUPPORTED, -5},
  };
  for (const Row& r : rows) {
    // -5 marks an untouched level; every failing row expects it to stay.
    int level = -5;
    EXPECT_EQ(qzSmlExGetPerfLevel(r.device, r.domain, &level), r.rc) << r.name;
    EXPECT_EQ(level, r.level) << r.name;
  }
  int level = -5;
  files().Write(BusOf(kTwoDie), 1, "showperflevel", "ycore 4\n");
  // Unlike GetPerfLevels, whose lines may lack a colon, the single-domain read refuses "ycore 4".
  EXPECT_EQ(qzSmlExGetPerfLevelByDie(kTwoDie, 1, 1, &level), QZ_SML_ERROR_SYSFS);  // the line needs a colon
  files().Write(BusOf(kTwoDie), 1, "showperflevel", "ycore: not supported\n");
  EXPECT_EQ(qzSmlExGetPerfLevelByDie(kTwoDie, 1, 1, &level), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(level, -5);
}

TEST_F(DpmMembers, SetPerfLevel) {
  struct Row {
    const char* name;
    int device;
    int die;  // -1: the plain member
    unsigned domain;
    unsigned level;
    QzSmlReturn rc;
    std::string log;
  } rows[] = {
      {"ycore 15", kTwoDie, -1, 1, 15, QZ_SML_SUCCESS,
       MachineFiles::Logged(BusOf(kTwoDie), 0, "setperflevel", "ycore 15")},
      {"ycore 16", kTwoDie, -1, 1, 16, QZ_SML_ERROR_INVALID_ARGUMENT, ""},
      {"mc 3", kTwoDie, -1, 2, 3, QZ_SML_SUCCESS, MachineFiles::Logged(BusOf(kTwoDie), 0, "setperflevel", "mc 3")},
      {"mc 4", kTwoDie, -1, 2, 4, QZ_SML_ERROR_INVALID_ARGUMENT, ""},
      {"ccx on die 1", kTwoDie, 1, 10, 0, QZ_SML_SUCCESS,
       MachineFiles::Logged(BusOf(kTwoDie), 1, "setperflevel", "ccx 0")},
      {"dla on chip family 2", kTwoDie, -1, 0, 0, QZ_SML_ERROR_INVALID_ARGUMENT, ""},
      {"eth outside the ISA 10 table", kTwoDie, -1, 14, 0, QZ_SML_ERROR_INVALID_ARGUMENT, ""},
      {"N-class mc 3", kNClass, -1, 2, 3, QZ_SML_SUCCESS,
       MachineFiles::Logged(BusOf(kNClass), 0, "setperflevel", "mc 3")},
      {"N-class mc 4", kNClass, -1, 2, 4, QZ_SML_ERROR_INVALID_ARGUMENT, ""},
      {"N-class dla 1", kNClass, 0, 0, 1, QZ_SML_SUCCESS, MachineFiles::Logged(BusOf(kNClass), 0, "groupdpm", "1")},
      {"N-class dla 2", kNClass, -1, 0, 2, QZ_SML_ERROR_INVALID_ARGUMENT, ""},
      {"N-class soc", kNClass, -1, 3, 0, QZ_SML_ERROR_INVALID_ARGUMENT, ""},
  };
  for (const Row& r : rows) {
    // Cleared per row so each row's log holds only its own writes.
    files().ClearLog();
    const QzSmlReturn rc = r.die < 0 ? qzSmlExSetPerfLevel(r.device, r.domain, r.level)
                                     : qzSmlExSetPerfLevelByDie(r.device, r.die, r.domain, r.level);
    EXPECT_EQ(rc, r.rc) << r.name;
    EXPECT_EQ(files().Log(), r.log) << r.name;
  }
  // With the attribute gone, the write fails with a sysfs error and not a refused argument.
  files().Remove(BusOf(kOneDie), 0, "setperflevel");
  EXPECT_EQ(qzSmlExSetPerfLevel(kOneDie, 1, 0), QZ_SML_ERROR_SYSFS);
}

TEST_F(DpmMembers, ResetPerfLevelStepsThroughFourLevels) {
  // Uses the device the library's context holds for the two-die board.
  auto device = qzsml::QzSmlContext::Instance().GetDevice(kTwoDie);
  qzsml::QzDpm dpm;
  // Writes mc levels 0, 1, 2 and 3 in order to die 0.
  EXPECT_EQ(dpm.ResetPerfLevel(device.get(), 2), QZ_SML_SUCCESS);
  const std::string bus = BusOf(kTwoDie);
  EXPECT_EQ(files().Log(), MachineFiles::Logged(bus, 0, "setperflevel", "mc 0") +
                               MachineFiles::Logged(bus, 0, "setperflevel", "mc 1") +
                               MachineFiles::Logged(bus, 0, "setperflevel", "mc 2") +
                               MachineFiles::Logged(bus, 0, "setperflevel", "mc 3"));
  // Its steps' failures are not reported.
  files().Remove(bus, 0, "setperflevel");
  // Even with every write failing, the reset still reports success.
  EXPECT_EQ(dpm.ResetPerfLevel(device.get(), 2), QZ_SML_SUCCESS);
  EXPECT_EQ(dpm.ResetPerfLevel(device.get(), 0), QZ_SML_SUCCESS);  // every level refused
}

// ---- level counts ------------------------------------------------------------------

TEST_F(DpmMembers, LevelCounts) {
  struct Row {
    const char* name;
    int device;
    unsigned domain;
    QzSmlReturn rc;
    int count;
  } rows[] = {
      {"ycore: the raw number", kTwoDie, 1, QZ_SML_SUCCESS, 16},
      {"mc", kTwoDie, 2, QZ_SML_SUCCESS, 4},
      {"no dla line", kTwoDie, 0, QZ_SML_ERROR_INVALID_ARGUMENT, -5},
      {"no eth line on ISA 10", kTwoDie, 14, QZ_SML_ERROR_INVALID_ARGUMENT, -5},
      {"hbm has no name here", kTwoDie, 7, QZ_SML_ERROR_INVALID_ARGUMENT, -5},
      {"chip family 1", kNClass, 2, QZ_SML_ERROR_NOT_SUPPORTED, -5},
  };
  for (const Row& r : rows) {
    int count = -5;
    EXPECT_EQ(qzSmlExGetDpmLevelCount(r.device, r.domain, &count), r.rc) << r.name;
    EXPECT_EQ(count, r.count) << r.name;
  }
  int count = -5;
  // Die 1 is read through the die member. The -5 left afterwards shows that neither failure writes
  // the count.
  files().Write(BusOf(kTwoDie), 1, "dpmcount", "ycore: not supported\n");
  EXPECT_EQ(qzSmlExGetDpmLevelCountByDie(kTwoDie, 1, 1, &count), QZ_SML_ERROR_NOT_SUPPORTED);
  files().Remove(BusOf(kTwoDie), 1, "dpmcount");
  EXPECT_EQ(qzSmlExGetDpmLevelCountByDie(kTwoDie, 1, 1, &count), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(count, -5);

  QzSmlDpmLevelCountInfo info;
  Poison(&info);
  ASSERT_EQ(qzSmlExGetDpmLevelCountInfo(kTwoDie, &info), QZ_SML_SUCCESS);
  // Reads ycore and the six int fields after it as seven values in a row. Each is one less than
  // the raw count: 16 gives 15 and 4 gives 3.
  EXPECT_EQ(Ints(&info.ycore, 7), "15 3 3 3 3 3 3");
  EXPECT_EQ(qzSmlExGetDpmLevelCountInfo(kNClass, &info), QZ_SML_ERROR_NOT_SUPPORTED);
  QzSmlDpmLevelCountInfoV2 v2;
  Poison(&v2);
  ASSERT_EQ(qzSmlExGetDpmLevelCountInfoV2(kTwoDie, &v2), QZ_SML_SUCCESS);
  // dla, g2d and eth read -1 on chip family 2.
  EXPECT_EQ(Ints(v2.levels, 10), "-1 15 3 3 3 3 3 3 -1 -1");
  EXPECT_EQ(qzSmlExGetDpmLevelCountInfoV2ByDie(kNClass, 0, &v2), QZ_SML_ERROR_NOT_SUPPORTED);

  struct Lines {
    const char* name;
    const char* text;
    QzSmlReturn rc;
    const char* v2;
  } lines[] = {
      {"0 and negative kept", "ycore: 0\nmc: -1\nsoc: 1\ndnoc: 2\nvpue: 3\nvpud: 4\nccx: 5\n", QZ_SML_SUCCESS,
       "-1 0 -1 0 1 2 3 4 -1 -1"},
      {"not a number", "ycore: 16\nmc: not supported\n", QZ_SML_ERROR_SYSFS, "-1 15 -1 -1 -1 -1 -1 -1 -1 -1"},
      {"a missing line", "ycore: 16\nmc: 4\n", QZ_SML_ERROR_SYSFS, "-1 15 3 -1 -1 -1 -1 -1 -1 -1"},
  };
  for (const Lines& l : lines) {
    files().Write(BusOf(kOneDie), 0, "dpmcount", l.text);
    Poison(&v2);
    EXPECT_EQ(qzSmlExGetDpmLevelCountInfoV2(kOneDie, &v2), l.rc) << l.name;
    EXPECT_EQ(Ints(v2.levels, 10), l.v2) << l.name;
  }
}

TEST_F(DpmMembers, SetLevelCount) {
  const std::string bus = BusOf(kTwoDie);
  // The value written is one more than the one asked for: 7 gives "ycore 8", 15 gives "ycore 16"
  // and 3 gives "ccx 4". The plain member writes die 0 only.
  EXPECT_EQ(qzSmlExSetDpmLevelCount(kTwoDie, 1, 7), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetDpmLevelCountByDie(kTwoDie, 1, 1, 15), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetDpmLevelCount(kTwoDie, 10, 3), QZ_SML_SUCCESS);
  EXPECT_EQ(files().Log(), MachineFiles::Logged(bus, 0, "dpmcount", "ycore 8") +
                               MachineFiles::Logged(bus, 1, "dpmcount", "ycore 16") +
                               MachineFiles::Logged(bus, 0, "dpmcount", "ccx 4"));
  files().ClearLog();
  // 16 is refused, so 15 is the highest count this board accepts for ycore.
  EXPECT_EQ(qzSmlExSetDpmLevelCount(kTwoDie, 1, 16), QZ_SML_ERROR_INVALID_ARGUMENT);
  // 0xffffffff is refused before anything is written, even though adding one to it would wrap to
  // 0.
  EXPECT_EQ(qzSmlExSetDpmLevelCount(kTwoDie, 1, 0xffffffffu), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExSetDpmLevelCount(kTwoDie, 14, 0), QZ_SML_ERROR_INVALID_ARGUMENT);  // eth: ISA 15.0 only
  EXPECT_EQ(qzSmlExSetDpmLevelCount(kTwoDie, 0, 0), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExSetDpmLevelCount(kNClass, 2, 0), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(files().Log(), "");
}

// ---- interval ---------------------------------------------------------------------------

TEST_F(DpmMembers, Interval) {
  // Starts at 1 so the failing rows can show the interval untouched.
  unsigned short interval = 1;
  ASSERT_EQ(qzSmlExGetDpmInterval(kTwoDie, &interval), QZ_SML_SUCCESS);
  EXPECT_EQ(interval, 10);
  ASSERT_EQ(qzSmlExGetDpmIntervalByDie(kNClass, 0, &interval), QZ_SML_SUCCESS);
  EXPECT_EQ(interval, 20);
  struct Row {
    const char* text;  // nullptr: removed
    QzSmlReturn rc;
    unsigned short interval;
  } rows[] = {
      {"dpm interval: 65535\n", QZ_SML_SUCCESS, 65535},
      {"dpm interval: 65536\n", QZ_SML_ERROR_SYSFS, 1},
      {"dpm interval: -1\n", QZ_SML_ERROR_SYSFS, 1},
      {"dpm interval: not supported\n", QZ_SML_ERROR_NOT_SUPPORTED, 1},
      {"", QZ_SML_ERROR_SYSFS, 1},
      {nullptr, QZ_SML_ERROR_SYSFS, 1},
  };
  for (const Row& r : rows) {
    files().WriteOrRemove(BusOf(kOneDie), 0, "dpminterval", r.text);
    interval = 1;
    EXPECT_EQ(qzSmlExGetDpmInterval(kOneDie, &interval), r.rc) << (r.text ? r.text : "removed");
    EXPECT_EQ(interval, r.interval) << (r.text ? r.text : "removed");
  }

  const std::string bus = BusOf(kTwoDie);
  files().ClearLog();
  // The plain member writes both dies (two log lines), while the die member writes only the die it
  // is given.
  EXPECT_EQ(qzSmlExSetDpmInterval(kTwoDie, 1, 65535), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetDpmIntervalByDie(kTwoDie, 1, 1, 250), QZ_SML_SUCCESS);
  // N-class domain 0 is written as "dla".
  EXPECT_EQ(qzSmlExSetDpmInterval(kNClass, 0, 30), QZ_SML_SUCCESS);
  EXPECT_EQ(files().Log(), MachineFiles::Logged(bus, 0, "dpminterval", "ycore 65535") +
                               MachineFiles::Logged(bus, 1, "dpminterval", "ycore 65535") +
                               MachineFiles::Logged(bus, 1, "dpminterval", "ycore 250") +
                               MachineFiles::Logged(BusOf(kNClass), 0, "dpminterval", "dla 30"));
  files().ClearLog();
  // The two-die board refuses dla and N-class refuses ycore, both before any write.
  EXPECT_EQ(qzSmlExSetDpmInterval(kTwoDie, 0, 5), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExSetDpmInterval(kNClass, 1, 5), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(files().Log(), "");
}

TEST_F(DpmMembers, WritesTheDriverRefuses) {
  // Each attribute answers only a command the member does not write.
  const std::string one = BusOf(kOneDie);
  const std::string n = BusOf(kNClass);
  struct Row {
    const char* name;
    std::string bus;
    const char* attribute;
    QzSmlReturn (*call)();
  } rows[] = {
      {"setperflevel", one, "setperflevel", [] { return qzSmlExSetPerfLevel(kOneDie, 1, 3); }},
      {"groupdpm", n, "groupdpm", [] { return qzSmlExSetPerfLevel(kNClass, 0, 1); }},
      {"dpmcount", one, "dpmcount", [] { return qzSmlExSetDpmLevelCount(kOneDie, 1, 3); }},
      {"dpminterval", one, "dpminterval", [] { return qzSmlExSetDpmInterval(kOneDie, 1, 3); }},
      {"counterctl", one, "counterctl", [] { return qzSmlExSetDpmCounterDomain(kOneDie, 3); }},
  };
  for (const Row& r : rows) {
    // The attribute answers only "something else", so the member's own write is refused and
    // returns SYSFS_WRITE.
    files().Script(r.bus, 0, r.attribute, "> something else\n");
    EXPECT_EQ(r.call(), QZ_SML_ERROR_SYSFS_WRITE) << r.name;
    files().Remove(r.bus, 0, r.attribute);
    // Once the attribute is removed, the same call fails with the plain sysfs error.
    EXPECT_EQ(r.call(), QZ_SML_ERROR_SYSFS) << r.name;
  }
}

// ---- counters ------------------------------------------------------------------------------

TEST_F(DpmMembers, Counters) {
  const std::string bus = BusOf(kTwoDie);
  unsigned long counters[QZ_SML_DPM_COUNTERS];
  unsigned counts[QZ_SML_DPM_COUNTER_GROUPS];
  ASSERT_EQ(qzSmlExGetDpmCounters(kTwoDie, counters, counts), QZ_SML_SUCCESS);
  // The groups hold 16 + 6 × 8 = 64 counters: ycore first, then mc to ccx with eight each.
  EXPECT_EQ(counts[0], 16u);
  for (int g = 1; g < 7; ++g) EXPECT_EQ(counts[g], 8u) << g;
  // Group g starts at (g + 1) × 1000 and steps by 37: counters[15] = 1000 + 15 × 37, and
  // counters[63], entry 7 of group 6, = 7000 + 7 × 37.
  EXPECT_EQ(counters[0], 1000ul);
  EXPECT_EQ(counters[15], 1000ul + 15 * 37);
  EXPECT_EQ(counters[16], 2000ul);
  EXPECT_EQ(counters[63], 7000ul + 7 * 37);
  ASSERT_EQ(qzSmlExGetDpmCountersByDie(kTwoDie, 1, counters, counts), QZ_SML_SUCCESS);
  // Die 1's counters are one more than die 0's.
  EXPECT_EQ(counters[0], 1001ul);
  // Each read first writes "0 0" to counterctl on the die it reads.
  EXPECT_EQ(files().Log(),
            MachineFiles::Logged(bus, 0, "counterctl", "0 0") + MachineFiles::Logged(bus, 1, "counterctl", "0 0"));

  // Signed values keep their bits; a short line leaves -1 after its values.
  const std::string one = BusOf(kOneDie);
  // The driver answers "0 0" with these lines. The "x" ends ycore after four values, soc has none,
  // and ccx gives nine.
  files().Write(one, 0, "counterctl.replies",
                "> 0 0\nycore: -1 -9223372036854775808 9223372036854775807 7 x 8\nmc: 1\nsoc:\ndnoc: 1\n"
                "vpue: 1\nvpud: 1\nccx: 1 2 3 4 5 6 7 8 9\n");
  // Filled with 5 so the -1 fill after short lines can show.
  for (unsigned long& c : counters) c = 5;
  ASSERT_EQ(qzSmlExGetDpmCounters(kOneDie, counters, counts), QZ_SML_SUCCESS);
  // -1 is stored as all ones, and the two int64 limits keep their bits.
  EXPECT_EQ(counters[0], ~0ul);
  EXPECT_EQ(counters[1], 0x8000000000000000ul);
  EXPECT_EQ(counters[2], 0x7ffffffffffffffful);
  EXPECT_EQ(counters[3], 7ul);
  EXPECT_EQ(counters[4], ~0ul);
  EXPECT_EQ(counters[15], ~0ul);
  // soc's group starts at 16 + 8 = 24; with no values read, its entries hold -1.
  EXPECT_EQ(counters[24], ~0ul);  // soc: none read
  // ccx's group is entries 56 to 63, so only values 1 to 8 fit and counters[63] = 8.
  EXPECT_EQ(counters[63], 8ul);   // ccx: eight of nine
  EXPECT_EQ(counts[0], 4u);
  EXPECT_EQ(counts[2], 0u);
  EXPECT_EQ(counts[6], 8u);

  struct Row {
    const char* name;
    const char* replies;
    QzSmlReturn rc;
  } rows[] = {
      {"the driver refuses 0 0", "> 0 1 ycore\n", QZ_SML_ERROR_SYSFS_WRITE},
      {"a missing line", "> 0 0\nycore: 1\nmc: 1\n", QZ_SML_ERROR_SYSFS},
  };
  for (const Row& r : rows) {
    files().Write(one, 0, "counterctl.replies", r.replies);
    EXPECT_EQ(qzSmlExGetDpmCounters(kOneDie, counters, counts), r.rc) << r.name;
  }
  files().ClearLog();
  // Chip family 1 is refused before the "0 0" write.
  EXPECT_EQ(qzSmlExGetDpmCounters(kNClass, counters, counts), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(files().Log(), "");
}

TEST_F(DpmMembers, CounterDomain) {
  const std::string bus = BusOf(kTwoDie);
  // The plain member writes "0 1 mc" to both dies, while the die member writes only to die 1.
  EXPECT_EQ(qzSmlExSetDpmCounterDomain(kTwoDie, 2), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetDpmCounterDomainByDie(kTwoDie, 1, 1), QZ_SML_SUCCESS);
  EXPECT_EQ(files().Log(), MachineFiles::Logged(bus, 0, "counterctl", "0 1 mc") +
                               MachineFiles::Logged(bus, 1, "counterctl", "0 1 mc") +
                               MachineFiles::Logged(bus, 1, "counterctl", "0 1 ycore"));
  files().ClearLog();
  // The read after a domain write: "0 0", then the counters.
  unsigned long counters[QZ_SML_DPM_COUNTERS];
  unsigned counts[QZ_SML_DPM_COUNTER_GROUPS];
  ASSERT_EQ(qzSmlExGetDpmCounters(kTwoDie, counters, counts), QZ_SML_SUCCESS);
  files().ClearLog();
  // A domain the driver refuses (dla on chip family 2): every die tried.
  EXPECT_EQ(qzSmlExSetDpmCounterDomain(kTwoDie, 0), QZ_SML_ERROR_SYSFS_WRITE);
  EXPECT_EQ(files().Log(), MachineFiles::Logged(bus, 0, "counterctl", "0 1 dla") +
                               MachineFiles::Logged(bus, 1, "counterctl", "0 1 dla"));
  files().ClearLog();
  // Numbers without a name are refused before anything is written.
  EXPECT_EQ(qzSmlExSetDpmCounterDomain(kTwoDie, 11), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExSetDpmCounterDomain(kTwoDie, 15), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExSetDpmCounterDomain(kTwoDie, 0x80000000u), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExSetDpmCounterDomain(kNClass, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(files().Log(), "");
}

}  // namespace
