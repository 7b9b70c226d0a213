/*
 * Checks the manual-information table that the report reads: the fixed list of 29 report keys, the
 * global map of their values, and the lookup that answers "NA" for a key the map lacks.
 * QzManualInfo takes a config record and, on Publish, writes every field under its report key.
 * Unset fields come out as "NA" for text, "0" for numbers and "false" for the one flag. SetUp
 * rebuilds the global map before each test, so published values never carry from one test into the
 * next.
 */
#include "metrics/qz_manual_info.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Every test starts from the table as it stands at program start.
class ManualInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // The map is global and outlives each test, so clearing it drops anything an earlier test
    // published or added.
    gManualInfoValues.clear();
    // Every listed key holds empty text, which lets the lookup test tell a listed key (empty) from
    // an unlisted one (NA).
    for (const std::string& key : kManualInfoKeys) gManualInfoValues[key] = "";
  }
};

TEST_F(ManualInfo, KeysAreTheTwentyNineReportKeysInOrder) {
  ASSERT_EQ(kManualInfoKeys.size(), 29u);
  EXPECT_EQ(kManualInfoKeys.front(), "tester");
  EXPECT_EQ(kManualInfoKeys[11], "VDD_CORE");
  EXPECT_EQ(kManualInfoKeys[21], "start_by_qzreport");
  EXPECT_EQ(kManualInfoKeys.back(), "loadline_setting");
}

TEST_F(ManualInfo, BeforePublishingListedKeysAreEmptyOthersNa) {
  EXPECT_EQ(GetManualInfoValue("tester"), "");
  // deviceId is not among the 29 keys, so the lookup falls back to NA.
  EXPECT_EQ(GetManualInfoValue("deviceId"), "NA");
  EXPECT_EQ(gManualInfoValues.count("deviceId"), 0u);  // a lookup adds no key
}

TEST_F(ManualInfo, RecordWithoutManualSectionPublishesItsDefaults) {
  QzManualInfo(QzManualInfoConfig{}).Publish();
  for (const std::string& key : kManualInfoKeys) {
    const std::string value = GetManualInfoValue(key);
    // start_by_qzreport is the one flag; VDD_ rails, the (ms) window fields and the (C)
    // temperatures are numbers; every other key is text.
    if (key == "start_by_qzreport") {
      EXPECT_EQ(value, "false");
    } else if (key.rfind("VDD_", 0) == 0 || key.find("(ms)") != std::string::npos ||
               key.find("temp(C)") != std::string::npos) {
      EXPECT_EQ(value, "0") << key;
    } else {
      EXPECT_EQ(value, "NA") << key;
    }
  }
  // Publishing writes only listed keys: the map still holds just the 29 that SetUp put in.
  EXPECT_EQ(gManualInfoValues.size(), 29u);
}

TEST_F(ManualInfo, EveryFieldLandsUnderItsKey) {
  QzManualInfoConfig c;
  c.tester = "NA";  // published as it is: readers then measure the value themselves
  c.timewindow_start = 1;
  // The largest 32-bit unsigned value; it must come out as its full decimal digits.
  c.timewindow_end = 4294967295u;
  c.timewindow_interval = 3;
  c.asic_corner = "TT";
  c.environment_temperature = 21;
  c.temperature_control_head_temperature = 22;
  c.temperature_control_head_type = "water";
  c.incubator_temperature = 23;
  c.application_name = "stream";
  c.command = "./run a,b";
  c.start_by_qzreport = true;
  c.VDD_CORE = 750;
  c.VDD_VQPS_1V8 = 1800;
  c.pcie_topo = "x16";
  c.MGCG = "on";
  c.loadline_setting = "ll";
  QzManualInfo(c).Publish();
  // Field names and report keys differ (incubator_temperature lands under temp_box_temp(C),
  // application_name under workload_name), and unset fields such as VDD_SOC and FGCG keep their
  // defaults beside the set ones.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"tester", "NA"},
      {"timewindow_start(ms)", "1"},
      {"timewindow_end(ms)", "4294967295"},
      {"timewindow_interval(ms)", "3"},
      {"ASIC_corner", "TT"},
      {"environment_temp(C)", "21"},
      {"temp_control_head_temp(C)", "22"},
      {"temp_control_head_type", "water"},
      {"temp_box_temp(C)", "23"},
      {"workload_name", "stream"},
      {"command", "./run a,b"},
      {"start_by_qzreport", "true"},
      {"VDD_CORE", "750"},
      {"VDD_SOC", "0"},
      {"VDD_VQPS_1V8", "1800"},
      {"pcie_topo_info", "x16"},
      {"MGCG", "on"},
      {"FGCG", "NA"},
      {"loadline_setting", "ll"},
  };
  for (const auto& e : expected) EXPECT_EQ(GetManualInfoValue(e.first), e.second) << e.first;
}

TEST_F(ManualInfo, ASecondPublishReplacesEveryKey) {
  QzManualInfoConfig first;
  first.tester = "alice";
  first.VDD_SOC = 9;
  QzManualInfo(first).Publish();
  // Publishing the default record afterwards must overwrite alice and 9, so Publish writes each
  // key, not only the fields set away from their defaults.
  QzManualInfo(QzManualInfoConfig{}).Publish();
  EXPECT_EQ(GetManualInfoValue("tester"), "NA");
  EXPECT_EQ(GetManualInfoValue("VDD_SOC"), "0");
}

}  // namespace
