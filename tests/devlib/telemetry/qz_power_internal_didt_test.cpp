// Internal power management, second half: the DIDT controller ("didtctl"),
// DPM control, usage and features, EEPROM margins and power persistence,
// through the flat API.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "devlib/telemetry/qz_power_test_support.h"
#include "qzsml.h"
#include "support/qz_test_support.h"

namespace {

using namespace powertest;
using qztest::WriteFile;

// Copies a record's whole values array, sized by its own element count, into Values so that all
// fields of a result compare at once.
template <class Record>
Values Of(const Record& r) {
  return Values(r.values, r.values + sizeof r.values / sizeof r.values[0]);
}

// Expected write record for the didtctl attribute of one die; the text is a sub-command number
// followed by its arguments.
std::string DidtLine(const std::string& bus, int die, const std::string& text) {
  return WriteLine(bus, die, "didtctl", text);
}

class Didt : public PowerExampleTest {};

// ---- queries ---------------------------------------------------------------------------------

TEST_F(Didt, QueriesOfBothDies) {
  // The device member reads die 0 (37) and the by-die member reads die 1 (41). In call order, each
  // query sends one sub-command to the die it reads: 9 for the value, 3 for the config, 1 for the
  // DDC config, 5 for params, 7 for extended params.
  unsigned value = 0;
  EXPECT_EQ(qzSmlExGetDidtValue(kTwoDie, &value), k0);
  EXPECT_EQ(value, 37u);
  EXPECT_EQ(qzSmlExGetDidtValueByDie(kTwoDie, 1, &value), k0);
  EXPECT_EQ(value, 41u);
  QzSmlDidtInfo info{};
  EXPECT_EQ(qzSmlExGetDidtConfig(kTwoDie, &info), k0);
  EXPECT_EQ(Of(info), (Values{1, 850, 16, 4, 50, 0}));
  EXPECT_EQ(qzSmlExGetDidtDdcConfigByDie(kTwoDie, 1, &info), k0);
  EXPECT_EQ(Of(info), (Values{1, 900, 32, 121, 2, 0}));
  QzSmlDidtParamInfo params{};
  EXPECT_EQ(qzSmlExGetDidtParamsByDie(kTwoDie, 0, &params), k0);
  EXPECT_EQ(Of(params), (Values{10, 2, 1, 950, 1000}));
  QzSmlDidtExtParamInfo ext{};
  EXPECT_EQ(qzSmlExGetDidtExtParams(kOneDie, &ext), k0);
  EXPECT_EQ(Of(ext), (Values{5, 20, 40, 3}));
  EXPECT_EQ(Writes(),
            (Lines{DidtLine(kTwoDieBus, 0, "9"), DidtLine(kTwoDieBus, 1, "9"), DidtLine(kTwoDieBus, 0, "3"),
                   DidtLine(kTwoDieBus, 1, "1"), DidtLine(kTwoDieBus, 0, "5"), DidtLine(kOneDieBus, 0, "7")}));
}

TEST_F(Didt, DdcValueMembers) {
  unsigned value = 0;
  EXPECT_EQ(qzSmlExGetDidtDdcValue(kTwoDie, &value), k0);
  EXPECT_EQ(value, 118u);
  // No die check: every die above 0 reads the second die's folder.
  EXPECT_EQ(qzSmlExGetDidtDdcValueByDie(kTwoDie, 5, &value), k0);
  EXPECT_EQ(value, 121u);
  // A one-die board has no second folder.
  value = 77;
  // On failure the output is left untouched, which the preset 77 makes visible: k4 for a missing
  // folder, k3 for the N-class board.
  EXPECT_EQ(qzSmlExGetDidtDdcValueByDie(kOneDie, 1, &value), k4);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(qzSmlExGetDidtDdcValue(kNClass, &value), k3);
  EXPECT_EQ(value, 77u);
}

// Each row replaces the scripted replies, which are blocks of "> sub-command" followed by reply
// lines. A "not support" field ends with k3. A short reply or a non-number ends with k4 and keeps
// what parsed before it. Having no block for sub-command 3 gives k5.
TEST_F(Didt, ReplyTexts) {
  const std::string replies = Attr(kOneDieBus, 0, "didtctl.replies");
  struct Row {
    const char* name;
    const char* blocks;
    QzSmlReturn rc;
    Values values;
  } rows[] = {
      {"not support", "> 3\nenable: 1\nthreshold: not support\n", k3, {1, -8, -8, -8, -8, -8}},
      {"short reply", "> 3\nenable: 1\nthreshold: 2\n", k4, {1, 2, -8, -8, -8, -8}},
      {"not a number", "> 3\nenable: yes\n", k4, {-8, -8, -8, -8, -8, -8}},
      {"refused sub-command", "> 1\nddc: 1\n", k5, {-8, -8, -8, -8, -8, -8}},
  };
  for (const Row& r : rows) {
    WriteFile(replies, r.blocks);
    // The -8 prefill shows which fields each reply actually wrote.
    QzSmlDidtInfo info{{-8, -8, -8, -8, -8, -8}};
    EXPECT_EQ(qzSmlExGetDidtConfig(kOneDie, &info), r.rc) << r.name;
    EXPECT_EQ(Of(info), r.values) << r.name;
  }
  // Removing the didtctl attribute itself makes the value query fail with k4.
  std::remove(Attr(kOneDieBus, 0, "didtctl").c_str());
  unsigned value = 0;
  EXPECT_EQ(qzSmlExGetDidtValue(kOneDie, &value), k4);
}

// ---- commands ---------------------------------------------------------------------------------

TEST_F(Didt, SetCommandsExactBytes) {
  // Set DDC config sends sub-command 0 with fields 0, 1, 2 and 4 of the record, so 4 and 6 are
  // dropped from "0 1 2 3 5". Params (4) and extended params (6) send every field.
  QzSmlDidtInfo ddc{{1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(qzSmlExSetDidtDdcConfigByDie(kOneDie, 0, &ddc), k0);
  QzSmlDidtParamInfo params{{10, 2, 1, 950, 1000}};
  EXPECT_EQ(qzSmlExSetDidtParams(kOneDie, &params), k0);
  QzSmlDidtExtParamInfo ext{{5, 20, 40, 3}};
  EXPECT_EQ(qzSmlExSetDidtExtParamsByDie(kOneDie, 0, &ext), k0);
  EXPECT_EQ(qzSmlExSetDidtValue(kTwoDie, 40), k0);
  EXPECT_EQ(Writes(), (Lines{DidtLine(kOneDieBus, 0, "0 1 2 3 5"), DidtLine(kOneDieBus, 0, "4 10 2 1 950 1000"),
                             DidtLine(kOneDieBus, 0, "6 5 20 40 3"), DidtLine(kTwoDieBus, 0, "8 40"),
                             DidtLine(kTwoDieBus, 1, "8 40")}));
  // A refused command on every die: both are tried.
  ClearWrites();
  EXPECT_EQ(qzSmlExSetDidtValue(kTwoDie, 41), k5);
  EXPECT_EQ(Writes(), (Lines{DidtLine(kTwoDieBus, 0, "8 41"), DidtLine(kTwoDieBus, 1, "8 41")}));
}

// Enable does DDC first, then DIDT; disable does DIDT first, then DDC. Each half queries its
// config (1 or 3) and writes it back with the new enable in place, as in "2 0 850 16 4 50". An
// enable of 2 goes to DIDT only, is refused with k5, and DDC is never touched.
TEST_F(Didt, EnableSequences) {
  struct Row {
    const char* name;
    int device;
    int die;  // -1: the device member
    unsigned enable;
    QzSmlReturn rc;
    Lines writes;
  } rows[] = {
      {"enable on both dies",
       kTwoDie,
       -1,
       1,
       k0,
       {DidtLine(kTwoDieBus, 0, "1"), DidtLine(kTwoDieBus, 0, "0 1 900 32 2"), DidtLine(kTwoDieBus, 0, "3"),
        DidtLine(kTwoDieBus, 0, "2 1 850 16 4 50"), DidtLine(kTwoDieBus, 1, "1"),
        DidtLine(kTwoDieBus, 1, "0 1 900 32 2"), DidtLine(kTwoDieBus, 1, "3"),
        DidtLine(kTwoDieBus, 1, "2 1 850 16 4 50")}},
      {"disable: DIDT first, then DDC",
       kOneDie,
       0,
       0,
       k0,
       {DidtLine(kOneDieBus, 0, "3"), DidtLine(kOneDieBus, 0, "2 0 850 16 4 50"), DidtLine(kOneDieBus, 0, "1"),
        DidtLine(kOneDieBus, 0, "0 0 900 32 2")}},
      {"another enable leaves DDC alone",
       kOneDie,
       0,
       2,
       k5,
       {DidtLine(kOneDieBus, 0, "3"), DidtLine(kOneDieBus, 0, "2 2 850 16 4 50")}},
      {"N-class", kNClass, -1, 1, k3, {}},
  };
  for (const Row& r : rows) {
    ExpectCall(
        r.name,
        [&] {
          return r.die < 0 ? qzSmlExSetDidtEnable(r.device, r.enable)
                           : qzSmlExSetDidtEnableByDie(r.device, r.die, r.enable);
        },
        r.rc, r.writes);
  }
}

// Deleting the scripted reply for "2 0 850 16 4 50" makes the DIDT disable fail, so the DDC query
// and write that would follow are never sent.
TEST_F(Didt, DisableStopsWhenTheDidtLineIsRefused) {
  const std::string replies = Attr(kOneDieBus, 0, "didtctl.replies");
  std::string text = qztest::ReadFile(replies);
  const std::string block = "> 2 0 850 16 4 50\nok\n";
  text.erase(text.find(block), block.size());
  WriteFile(replies, text);
  EXPECT_EQ(qzSmlExSetDidtEnableByDie(kOneDie, 0, 0), k5);
  EXPECT_EQ(Writes(), (Lines{DidtLine(kOneDieBus, 0, "3"), DidtLine(kOneDieBus, 0, "2 0 850 16 4 50")}));
}

// ---- DPM control and usage ----------------------------------------------------------------------

using Groups = std::vector<Values>;
// Keeps the first five entries of each DPM control group, one Values per group.
Groups GroupsOf(const QzSmlDpmControlInfo& info) {
  Groups out;
  for (const auto& g : info.groups) out.emplace_back(g, g + 5);
  return out;
}
const Values kLevels{0, 3, 1, 100, 0};
// kNone5 is a group the call set to -1; kUntouched5 is a Sevens group the call never wrote.
const Values kNone5{-1, -1, -1, -1, -1};
const Values kUntouched5{7, 7, 7, 7, 7};

// Prefills every group with 7, so groups the call never wrote stand apart from those reset to -1.
QzSmlDpmControlInfo Sevens() {
  QzSmlDpmControlInfo info;
  for (auto& g : info.groups)
    for (int32_t& v : g) v = 7;
  return info;
}

// With a partial dpmctl, missing trailing fields become -1 ("ycore: 1 2 3"). A line stops parsing
// at a non-number ("mc: 4 x 6" keeps only 4). An empty line gives all -1. Groups with no line keep
// their 7s, and the result is k4. On this board the seventh group is -1 even on success.
TEST_F(Didt, DpmControlAndUsage) {
  QzSmlDpmControlInfo control = Sevens();
  EXPECT_EQ(qzSmlExGetDpmControlByDie(kTwoDie, 1, &control), k0);
  EXPECT_EQ(GroupsOf(control), (Groups{{0, 15, 1, 100, 0}, kLevels, kLevels, kLevels, kLevels, kLevels, kNone5}));
  WriteFile(Attr(kOneDieBus, 0, "dpmctl"), "ycore: 1 2 3\nmc: 4 x 6\nsoc:\n");
  control = Sevens();
  EXPECT_EQ(qzSmlExGetDpmControl(kOneDie, &control), k4);
  EXPECT_EQ(GroupsOf(control),
            (Groups{{1, 2, 3, -1, -1}, {4, -1, -1, -1, -1}, kNone5, kUntouched5, kUntouched5, kUntouched5, kNone5}));

  // Usage has seven entries; a single "not support" line ends the by-die query with k3.
  QzSmlDpmUsageInfo usage{{7, 7, 7, 7, 7, 7, 7}};
  EXPECT_EQ(qzSmlExGetDpmUsage(kOneDie, &usage), k0);
  EXPECT_EQ(Of(usage), (Values{1, 1, 0, 1, 0, 1, 1}));
  WriteFile(Attr(kOneDieBus, 0, "dpmusage"), "ycore: 1\nmc: not support\n");
  EXPECT_EQ(qzSmlExGetDpmUsageByDie(kOneDie, 0, &usage), k3);
  EXPECT_EQ(qzSmlExGetDpmUsage(kNClass, &usage), k3);
}

// IP 10 is sent as "ccx", and the device member writes it to each die. IP 0 and value 2 are
// refused with k9 before anything is written.
TEST_F(Didt, SetDpmUsage) {
  struct Row {
    const char* name;
    int device;
    unsigned ip, value;
    QzSmlReturn rc;
    Lines writes;
  } rows[] = {
      {"ccx on both dies",
       kTwoDie,
       10,
       1,
       k0,
       {WriteLine(kTwoDieBus, 0, "dpmusage", "ccx 1"), WriteLine(kTwoDieBus, 1, "dpmusage", "ccx 1")}},
      {"IP 0", kOneDie, 0, 1, k9, {}},
      {"value 2", kOneDie, 1, 2, k9, {}},
      {"N-class", kNClass, 1, 1, k3, {}},
  };
  for (const Row& r : rows) {
    ExpectCall(
        r.name, [&] { return qzSmlExSetDpmUsage(r.device, r.ip, r.value); }, r.rc, r.writes);
  }
}

// ---- DPM features ----------------------------------------------------------------------------------

TEST_F(Didt, DpmFeatureStates) {
  // Each family's number is unpacked into nine flags, bit i into entry i. For example, deep sleep
  // 83 = 64 + 16 + 2 + 1 sets entries 0, 1, 4 and 6. This query succeeds on the N-class board,
  // which the other N-class calls here refuse.
  QzSmlDpmFeatureInfo info{};
  // Every family is read: "deep sleep: 83", "dpm: 127", "spread spectrum: 16", "feature: 248".
  EXPECT_EQ(qzSmlExGetDpmFeaturesByDie(kNClass, 0, &info), k0);
  EXPECT_EQ(Values(info.deepSleep, info.deepSleep + 9), (Values{1, 1, 0, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(Values(info.dpm, info.dpm + 9), (Values{1, 1, 1, 1, 1, 1, 1, 0, 0}));
  EXPECT_EQ(Values(info.spreadSpectrum, info.spreadSpectrum + 9), (Values{0, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Values(info.features, info.features + 9), (Values{0, 0, 0, 1, 1, 1, 1, 1, 0}));
  // One "not support" family gives k3; families missing from the text give k4.
  WriteFile(Attr(kOneDieBus, 0, "dpmfeature"), "deep sleep: 1\ndpm: not support\n");
  EXPECT_EQ(qzSmlExGetDpmFeatures(kOneDie, &info), k3);
  WriteFile(Attr(kOneDieBus, 0, "dpmfeature"), "deep sleep: 1\ndpm: 1\n");
  EXPECT_EQ(qzSmlExGetDpmFeatures(kOneDie, &info), k4);
}

class DidtVariants : public PowerVariantTest {};

// Each accepted row writes "<family code> <IP name> <enable>" to dpmfeature. Feature 7 becomes "3
// didt", and feature 6 becomes "3 drm" whatever the IP. Allowed pairs depend on the board's family
// and ISA, and refused ones return k9 with no write. The VF board fails with k3 even for feature
// 9, so its device check comes first.
TEST_F(DidtVariants, SetDpmFeatureNamesByBoard) {
  struct Row {
    const char* name;
    int device;
    unsigned feature, ip, enable;
    QzSmlReturn rc;
    Lines writes;
  } rows[] = {
      {"didt on family 2", kIsa16, 7, 0, 1, k0, {WriteLine(kIsa16Bus, 0, "dpmfeature", "3 didt 1")}},
      {"didt on family 1", kVVariant, 7, 0, 1, k9, {}},
      {"DPM of ycore on ISA 15.0", kIsa15, 1, 1, 1, k0, {WriteLine(kIsa15Bus, 0, "dpmfeature", "1 ycore 1")}},
      {"deep sleep of vpue on ISA 15.0", kIsa15, 0, 5, 1, k9, {}},
      {"deep sleep of dla on family 2", kIsa16, 0, 0, 1, k9, {}},
      {"deep sleep of dla on family 1", kVVariant, 0, 0, 0, k0, {WriteLine(kVVariantBus, 0, "dpmfeature", "0 dla 0")}},
      {"spread spectrum of csc", kIsa16, 2, 13, 0, k0, {WriteLine(kIsa16Bus, 0, "dpmfeature", "2 csc 0")}},
      {"drm with an IP that has no row", kIsa16, 6, 15, 0, k0, {WriteLine(kIsa16Bus, 0, "dpmfeature", "3 drm 0")}},
      {"an IP without a row", kIsa16, 1, 15, 0, k9, {}},
      {"the empty IP name", kIsa16, 1, 11, 0, k9, {}},
      {"feature 9", kIsa16, 9, 0, 1, k9, {}},
      {"enable 2", kIsa16, 7, 0, 2, k9, {}},
      {"family 3 takes the family-2 names",
       kFamily3,
       7,
       0,
       1,
       k0,
       {WriteLine(kFamily3Bus, 0, "dpmfeature", "3 didt 1")}},
      {"VF before the feature check", kVfWithParent, 9, 0, 1, k3, {}},
  };
  for (const Row& r : rows) {
    ExpectCall(
        r.name, [&] { return qzSmlExSetDpmFeatureByDie(r.device, 0, r.feature, r.ip, r.enable); }, r.rc, r.writes);
  }
  QzSmlDpmFeatureInfo info{};
  EXPECT_EQ(qzSmlExGetDpmFeatures(kVfWithParent, &info), k3);
  EXPECT_EQ(qzSmlExGetDpmFeatures(kFamily3, &info), k0);
}

// On the ISA 15.0 board, usage fills only its first four entries. Control leaves the fifth and
// sixth groups at -1 and fills the seventh, unlike the one-die board. The VF and family-3 boards
// refuse usage, control and DIDT calls with k3 and write nothing.
TEST_F(DidtVariants, Isa15Layouts) {
  QzSmlDpmUsageInfo usage{{7, 7, 7, 7, 7, 7, 7}};
  EXPECT_EQ(qzSmlExGetDpmUsage(kIsa15, &usage), k0);
  EXPECT_EQ(Of(usage), (Values{1, 1, 0, 1, -1, -1, -1}));
  QzSmlDpmControlInfo control = Sevens();
  EXPECT_EQ(qzSmlExGetDpmControl(kIsa15, &control), k0);
  EXPECT_EQ(GroupsOf(control), (Groups{{0, 15, 1, 100, 0}, kLevels, kLevels, kLevels, kNone5, kNone5, kLevels}));
  for (int device : {kVfWithParent, kFamily3}) {
    EXPECT_EQ(qzSmlExGetDpmUsage(device, &usage), k3) << device;
    EXPECT_EQ(qzSmlExGetDpmControl(device, &control), k3) << device;
    unsigned value = 0;
    EXPECT_EQ(qzSmlExGetDidtValue(device, &value), k3) << device;
    EXPECT_EQ(qzSmlExSetDidtEnable(device, 1), k3) << device;
  }
  EXPECT_TRUE(Writes().empty());
}

// ---- EEPROM margins and power persistence --------------------------------------------------------

TEST_F(Didt, EepromMargins) {
  // Die 1 reports 1, 100, 0, 120. The value member writes "3 2 150" for item 3 and refuses value
  // 151 and item 2. The enable member writes "1 1 1" for argument 5 and "1 1 0" for 0, and refuses
  // item 0. Refusals return k9 with no write.
  QzSmlEepromMarginInfo info{};
  EXPECT_EQ(qzSmlExGetEepromMarginControlByDie(kTwoDie, 1, &info), k0);
  EXPECT_EQ(std::vector<unsigned>(info.values, info.values + 4), (std::vector<unsigned>{1, 100, 0, 120}));
  struct Row {
    const char* name;
    bool value;  // the value member, else the enable member
    unsigned item, argument;
    QzSmlReturn rc;
    Lines writes;
  } rows[] = {
      {"value 150 of item 3", true, 3, 150, k0, {WriteLine(kOneDieBus, 0, "eeprom_margin_ctrl", "3 2 150")}},
      {"value 151", true, 3, 151, k9, {}},
      {"item 2", true, 2, 100, k9, {}},
      {"enable 5 of item 1", false, 1, 5, k0, {WriteLine(kOneDieBus, 0, "eeprom_margin_ctrl", "1 1 1")}},
      {"enable 0 of item 1", false, 1, 0, k0, {WriteLine(kOneDieBus, 0, "eeprom_margin_ctrl", "1 1 0")}},
      {"enable of item 0", false, 0, 1, k9, {}},
  };
  for (const Row& r : rows) {
    ExpectCall(
        r.name,
        [&] {
          return r.value ? qzSmlExSetEepromMarginValue(kOneDie, r.item, r.argument)
                         : qzSmlExSetEepromMarginEnableByDie(kOneDie, 0, r.item, r.argument);
        },
        r.rc, r.writes);
  }
  EXPECT_EQ(qzSmlExGetEepromMarginControl(kNClass, &info), k3);
  EXPECT_EQ(qzSmlExSetEepromMarginValue(kNClass, 3, 150), k3);
}

// On a two-die board the device member reads both dies. It reports 1 when both are nonzero (5 and
// 7) and 0 when either is 0. A missing die 1 file gives k3 and a non-numeric one gives k4, both
// leaving the value at 99. A one-die board returns its raw 5.
TEST_F(Didt, PowerPersistenceOverTheDies) {
  struct Row {
    const char* name;
    const char* die0;
    const char* die1;  // nullptr: no file
    QzSmlReturn rc;
    unsigned value;
  } rows[] = {
      {"5 and 7", "power persist: 5\n", "power persist: 7\n", k0, 1},
      {"5 and 0", "power persist: 5\n", "power persist: 0\n", k0, 0},
      {"0 and 0", "power persist: 0\n", "power persist: 0\n", k0, 0},
      {"die 1 missing", "power persist: 5\n", nullptr, k3, 99},
      {"die 1 not a number", "power persist: 5\n", "power persist: on\n", k4, 99},
  };
  for (const Row& r : rows) {
    WriteFile(Attr(kTwoDieBus, 0, "pow_persist_ctrl"), r.die0);
    if (r.die1 == nullptr) {
      std::remove(Attr(kTwoDieBus, 1, "pow_persist_ctrl").c_str());
    } else {
      WriteFile(Attr(kTwoDieBus, 1, "pow_persist_ctrl"), r.die1);
    }
    unsigned value = 99;
    EXPECT_EQ(qzSmlExGetPowerPersistControl(kTwoDie, &value), r.rc) << r.name;
    EXPECT_EQ(value, r.value) << r.name;
  }
  WriteFile(Attr(kOneDieBus, 0, "pow_persist_ctrl"), "power persist: 5\n");
  unsigned value = 0;
  EXPECT_EQ(qzSmlExGetPowerPersistControl(kOneDie, &value), k0);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(qzSmlExGetPowerPersistControlByDie(kNClass, 0, &value), k3);
}

// Writes go die by die, and the files take the written value, so die 1 reads back 0. With die 0's
// file gone, the device member returns k3 before touching die 1, unlike the DIDT value command,
// which tries every die. The by-die member still reaches die 1.
TEST_F(Didt, PowerPersistenceWriteStopsAtTheFirstFailure) {
  EXPECT_EQ(qzSmlExSetPowerPersistControl(kTwoDie, 0), k0);
  EXPECT_EQ(Writes(), (Lines{WriteLine(kTwoDieBus, 0, "pow_persist_ctrl", "0"),
                             WriteLine(kTwoDieBus, 1, "pow_persist_ctrl", "0")}));
  unsigned value = 9;
  EXPECT_EQ(qzSmlExGetPowerPersistControlByDie(kTwoDie, 1, &value), k0);
  EXPECT_EQ(value, 0u);
  ClearWrites();
  std::remove(Attr(kTwoDieBus, 0, "pow_persist_ctrl").c_str());
  EXPECT_EQ(qzSmlExSetPowerPersistControl(kTwoDie, 1), k3);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(qzSmlExSetPowerPersistControlByDie(kTwoDie, 1, 1), k0);
  EXPECT_EQ(Writes(), (Lines{WriteLine(kTwoDieBus, 1, "pow_persist_ctrl", "1")}));
}

// ---- queries from several threads ------------------------------------------------------------------

class DidtConcurrent : public PowerExampleTest {};

// Queries of one die from several threads: each thread gets the reply to
// its own sub-command, never another thread's.
TEST_F(DidtConcurrent, QueriesOnOneDieGetTheirOwnReplies) {
  // Four threads work die 1 at once and count any wrong code or value. Each round writes eight
  // lines: one for each of the four queries and four for the enable sequence, giving 8 * 40 in
  // all.
  constexpr int kRounds = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      QzSmlDidtInfo info{};
      if (qzSmlExGetDidtConfigByDie(kTwoDie, 1, &info) != k0 || Of(info) != Values{1, 850, 16, 4, 50, 0}) ++wrong;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      unsigned value = 0;
      if (qzSmlExGetDidtDdcValueByDie(kTwoDie, 1, &value) != k0 || value != 121u) ++wrong;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      QzSmlDidtParamInfo params{};
      if (qzSmlExGetDidtParamsByDie(kTwoDie, 1, &params) != k0 || Of(params) != Values{10, 2, 1, 950, 1000}) ++wrong;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      unsigned value = 0;
      if (qzSmlExGetDidtValueByDie(kTwoDie, 1, &value) != k0 || value != 41u) ++wrong;
      // A command of its own between the queries of the others.
      if (qzSmlExSetDidtEnableByDie(kTwoDie, 1, 1) != k0) ++wrong;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Writes().size(), static_cast<size_t>(kRounds * 8));
}

}  // namespace
