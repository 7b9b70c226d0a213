/*
 * Tests the metrics configuration. BuildDefaultMetricsConfig must give kDefaultConfig byte for
 * byte. ParseMetricsConfig must read JSON text into a QzMetricsConfig made of manual, fixed and
 * runtime parts, returning 0 or 1. A fresh record holds "NA", zero and false, and parsing sets
 * only members that are present. It follows document order, takes the first of repeated names,
 * ignores unknown ones, and stops at the first value of the wrong type while keeping what it set
 * before.
 */
#include "core/qz_metrics_config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Every runtime switch here is true except the twelve under ycore_perfcounter_data. Names such as
// VDD_CORE occur both in voltage_setting, as a number, and in power_info, as a switch; these are
// separate fields of manual and runtime.
const char kDefaultConfig[] = R"J({
    "manual_info": {
        "test_info": {
            "tester": "xxx",
            "timewindow_start": 10,
            "timewindow_end": 100,
            "timewindow_interval": 10
        },
        "die_info(ASIC_corner)": "xxx",
        "temperature_info": {
            "environment_temperature": 20,
            "temperature_control_head_temperature": 25,
            "temperature_control_head_type": "xxx",
            "incubator_temperature": 25
        },
        "application_info": {
            "application_name": "xxx",
            "command": "./hip-stream --triad-only -s 536870912 -n 12000 --csv|tee triad_666.csv",
            "start_by_qzreport": false
        },
        "voltage_setting": {
            "VDD_CORE": 10,
            "VDD_SOC": 10,
            "VDD_HBM_1V2": 10,
            "VDD_PCIE_VP_0V9": 10,
            "VDD_PCIE_VPH_1V2": 10,
            "VDD_HBM_0V75": 10,
            "VDD_VPP_2V5": 10,
            "VDD_IO_1V8": 10,
            "VDD_AN_1V8": 10,
            "VDD_VQPS_1V8": 10
        },
        "server_info": {
            "pcie_topo": "xxx"
        },
        "feature_info": {
            "MGCG": "xxx",
            "FGCG": "xxx",
            "HBM_SelfRefresh": "xxx",
            "YCORE_ECC": "xxx",
            "SOC_ECC": "xxx",
            "loadline_setting": "xxx"
        }
    },
    "fixed_info": {
        "link_setting": true,
        "display_setting": true
    },
    "runtime_info": {
        "temperature_info": {
            "ts_data": true,
            "dram_temperature": true,
            "misc": true
        },
        "vm_info": true,
        "power_info": {
            "VDD_CORE": true,
            "VDD_SOC": true,
            "VDD_HBM_1V2": true,
            "VDD_HBM2": true,
            "VDD_PCIE_VP_0V9": true,
            "board_power": true
        },
        "clock_info": {
            "clk_info": true,
            "ro_info": true,
            "dpm_value": true
        },
        "performance_info": {
            "ycore_perfcounter_data": {
                "CE_busy_Duty": false,
                "WAVES": false,
                "AP_VALU_Throughput": false,
                "AP_MMA_Throughput": false,
                "VLS_Throughput": false,
                "L2C_Throughput": false,
                "Compute_Instructions_Cycles_Rate": false,
                "VL1_Hit_Rate": false,
                "AP_busy_Duty": false,
                "Compute_Instructions_busy_Duty": false,
                "miss_req_frmo_vl1_to_l2c": false,
                "req_from_vls_to_vl1": false
            },
            "didt_info": true,
            "dram_real_bandwidth": true,
            "pcie_real_bandwidth": true,
            "vurolk_real_bandwidth": true,
            "eth_real_bandwidth": true,
            "pcie_speed": true,
            "pcie_width": true,
            "qzlk_speed": true,
            "qzlk_width": true
        },
        "usage_info": {
            "gpu_usage": true,
            "ap_usage": true,
            "vram_usage": true
        }
    }
})J";

// Every runtime switch with its name, so tables can check them all.
std::vector<std::pair<std::string, bool>> RuntimeSwitches(const QzRuntimeInfoConfig& r) {
  // 37 pairs, one for each runtime switch in the default text, with the section names dropped; a
  // switch left out here would go unchecked by every sweep below.
  return {{"ts_data", r.ts_data},
          {"dram_temperature", r.dram_temperature},
          {"misc", r.misc},
          {"vm_info", r.vm_info},
          {"VDD_CORE", r.VDD_CORE},
          {"VDD_SOC", r.VDD_SOC},
          {"VDD_HBM_1V2", r.VDD_HBM_1V2},
          {"VDD_HBM2", r.VDD_HBM2},
          {"VDD_PCIE_VP_0V9", r.VDD_PCIE_VP_0V9},
          {"board_power", r.board_power},
          {"clk_info", r.clk_info},
          {"ro_info", r.ro_info},
          {"dpm_value", r.dpm_value},
          {"didt_info", r.didt_info},
          {"dram_real_bandwidth", r.dram_real_bandwidth},
          {"pcie_real_bandwidth", r.pcie_real_bandwidth},
          {"vurolk_real_bandwidth", r.vurolk_real_bandwidth},
          {"eth_real_bandwidth", r.eth_real_bandwidth},
          {"pcie_speed", r.pcie_speed},
          {"pcie_width", r.pcie_width},
          {"qzlk_speed", r.qzlk_speed},
          {"qzlk_width", r.qzlk_width},
          {"CE_busy_Duty", r.CE_busy_Duty},
          {"WAVES", r.WAVES},
          {"AP_VALU_Throughput", r.AP_VALU_Throughput},
          {"AP_MMA_Throughput", r.AP_MMA_Throughput},
          {"VLS_Throughput", r.VLS_Throughput},
          {"L2C_Throughput", r.L2C_Throughput},
          {"Compute_Instructions_Cycles_Rate", r.Compute_Instructions_Cycles_Rate},
          {"VL1_Hit_Rate", r.VL1_Hit_Rate},
          {"AP_busy_Duty", r.AP_busy_Duty},
          {"Compute_Instructions_busy_Duty", r.Compute_Instructions_busy_Duty},
          {"miss_req_frmo_vl1_to_l2c", r.miss_req_frmo_vl1_to_l2c},
          {"req_from_vls_to_vl1", r.req_from_vls_to_vl1},
          {"gpu_usage", r.gpu_usage},
          {"ap_usage", r.ap_usage},
          {"vram_usage", r.vram_usage}};
}

bool IsCounterMetric(const std::string& name) {
  // The twelve switches under ycore_perfcounter_data; the default-text test expects exactly these
  // to be false.
  static const std::set<std::string> kCounters = {
      "CE_busy_Duty",   "WAVES",        "AP_VALU_Throughput",
      "AP_MMA_Throughput", "VLS_Throughput", "L2C_Throughput",
      "Compute_Instructions_Cycles_Rate", "VL1_Hit_Rate", "AP_busy_Duty",
      "Compute_Instructions_busy_Duty",   "miss_req_frmo_vl1_to_l2c", "req_from_vls_to_vl1"};
  return kCounters.count(name) != 0;
}

// The comparison is exact, so indent, member order and the absent final line end all count.
TEST(MetricsConfig, DefaultTextIsExact) { EXPECT_EQ(BuildDefaultMetricsConfig(), kDefaultConfig); }

TEST(MetricsConfig, FreshRecordHoldsNaZeroAndFalse) {
  QzMetricsConfig c;
  EXPECT_EQ(c.manual.tester, "NA");
  EXPECT_EQ(c.manual.command, "NA");
  EXPECT_EQ(c.manual.loadline_setting, "NA");
  EXPECT_EQ(c.manual.timewindow_end, 0u);
  EXPECT_EQ(c.manual.VDD_VQPS_1V8, 0u);
  EXPECT_FALSE(c.manual.start_by_qzreport);
  EXPECT_FALSE(c.fixed.link_setting);
  for (const auto& s : RuntimeSwitches(c.runtime)) EXPECT_FALSE(s.second) << s.first;
}

TEST(MetricsConfig, DefaultTextReadsBackToItsValues) {
  QzMetricsConfig c;
  // The default text read back must give "xxx" texts, its numbers, both fixed switches on, and
  // every runtime switch on except the counters.
  ASSERT_EQ(ParseMetricsConfig(BuildDefaultMetricsConfig(), c), 0);
  const QzManualInfoConfig& m = c.manual;
  for (const std::string* text : {&m.tester, &m.asic_corner, &m.temperature_control_head_type, &m.application_name,
                                  &m.pcie_topo, &m.MGCG, &m.FGCG, &m.HBM_SelfRefresh, &m.YCORE_ECC, &m.SOC_ECC,
                                  &m.loadline_setting}) {
    EXPECT_EQ(*text, "xxx");
  }
  EXPECT_EQ(m.command, "./hip-stream --triad-only -s 536870912 -n 12000 --csv|tee triad_666.csv");
  EXPECT_FALSE(m.start_by_qzreport);
  EXPECT_EQ(m.timewindow_start, 10u);
  EXPECT_EQ(m.timewindow_end, 100u);
  EXPECT_EQ(m.timewindow_interval, 10u);
  EXPECT_EQ(m.environment_temperature, 20u);
  EXPECT_EQ(m.temperature_control_head_temperature, 25u);
  EXPECT_EQ(m.incubator_temperature, 25u);
  for (uint32_t v : {m.VDD_CORE, m.VDD_SOC, m.VDD_HBM_1V2, m.VDD_PCIE_VP_0V9, m.VDD_PCIE_VPH_1V2, m.VDD_HBM_0V75,
                     m.VDD_VPP_2V5, m.VDD_IO_1V8, m.VDD_AN_1V8, m.VDD_VQPS_1V8}) {
    EXPECT_EQ(v, 10u);
  }
  EXPECT_TRUE(c.fixed.link_setting);
  EXPECT_TRUE(c.fixed.display_setting);
  for (const auto& s : RuntimeSwitches(c.runtime)) EXPECT_EQ(s.second, !IsCounterMetric(s.first)) << s.first;
}

TEST(MetricsConfig, EmptyObjectLeavesEverythingOff) {
  QzMetricsConfig c;
  // Parsing "{}" returns 0 and changes nothing, so absent members keep the fresh values rather
  // than the default text's.
  ASSERT_EQ(ParseMetricsConfig("{}", c), 0);
  EXPECT_EQ(c.manual.tester, "NA");
  EXPECT_FALSE(c.fixed.display_setting);
  for (const auto& s : RuntimeSwitches(c.runtime)) EXPECT_FALSE(s.second) << s.first;
}

TEST(MetricsConfig, OneSwitchSetsOnlyItself) {
  QzMetricsConfig c;
  // Only power_info's VDD_HBM2 is set; the sweep shows the value reached its own field and no
  // other.
  ASSERT_EQ(ParseMetricsConfig(R"J({"runtime_info": {"power_info": {"VDD_HBM2": true}}})J", c), 0);
  for (const auto& s : RuntimeSwitches(c.runtime)) EXPECT_EQ(s.second, s.first == "VDD_HBM2") << s.first;
}

TEST(MetricsConfig, EveryFieldIsReadFromItsOwnMember) {
  const char* text = R"J({
    "manual_info": {
      "test_info": {"tester": "ann", "timewindow_start": 1, "timewindow_end": 4294967295, "timewindow_interval": 3},
      "die_info(ASIC_corner)": "ff",
      "temperature_info": {"environment_temperature": 4, "temperature_control_head_temperature": 5,
                           "temperature_control_head_type": "air", "incubator_temperature": 6},
      "application_info": {"application_name": "app", "command": "run it", "start_by_qzreport": true},
      "voltage_setting": {"VDD_CORE": 11, "VDD_SOC": 12, "VDD_HBM_1V2": 13, "VDD_PCIE_VP_0V9": 14,
                          "VDD_PCIE_VPH_1V2": 15, "VDD_HBM_0V75": 16, "VDD_VPP_2V5": 17, "VDD_IO_1V8": 18,
                          "VDD_AN_1V8": 19, "VDD_VQPS_1V8": 20},
      "server_info": {"pcie_topo": "topo"},
      "feature_info": {"MGCG": "a", "FGCG": "b", "HBM_SelfRefresh": "c", "YCORE_ECC": "d", "SOC_ECC": "e",
                       "loadline_setting": "f"}
    },
    "fixed_info": {"link_setting": false, "display_setting": true},
    "runtime_info": {"performance_info": {"ycore_perfcounter_data": {"WAVES": true, "req_from_vls_to_vl1": true},
                                          "qzlk_width": true},
                     "usage_info": {"ap_usage": true}, "vm_info": true}
  })J";
  QzMetricsConfig c;
  ASSERT_EQ(ParseMetricsConfig(text, c), 0);
  const QzManualInfoConfig& m = c.manual;
  EXPECT_EQ(m.tester, "ann");
  EXPECT_EQ(m.timewindow_start, 1u);
  // 4294967295 is the largest 32-bit unsigned value and is accepted; one more is rejected in the
  // malformed table.
  EXPECT_EQ(m.timewindow_end, 4294967295u);
  EXPECT_EQ(m.timewindow_interval, 3u);
  EXPECT_EQ(m.asic_corner, "ff");
  EXPECT_EQ(m.environment_temperature, 4u);
  EXPECT_EQ(m.temperature_control_head_temperature, 5u);
  EXPECT_EQ(m.temperature_control_head_type, "air");
  EXPECT_EQ(m.incubator_temperature, 6u);
  EXPECT_EQ(m.application_name, "app");
  EXPECT_EQ(m.command, "run it");
  EXPECT_TRUE(m.start_by_qzreport);
  const std::vector<uint32_t> volts = {m.VDD_CORE,     m.VDD_SOC,      m.VDD_HBM_1V2, m.VDD_PCIE_VP_0V9,
                                       m.VDD_PCIE_VPH_1V2, m.VDD_HBM_0V75, m.VDD_VPP_2V5, m.VDD_IO_1V8,
                                       m.VDD_AN_1V8,   m.VDD_VQPS_1V8};
  EXPECT_EQ(volts, (std::vector<uint32_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  EXPECT_EQ(m.pcie_topo, "topo");
  // Joined in order, the six features must read "abcdef"; reading MGCG from FGCG's member, for
  // example, would give "bbcdef".
  EXPECT_EQ(m.MGCG + m.FGCG + m.HBM_SelfRefresh + m.YCORE_ECC + m.SOC_ECC + m.loadline_setting, "abcdef");
  EXPECT_FALSE(c.fixed.link_setting);
  EXPECT_TRUE(c.fixed.display_setting);
  // Five switches are set in three different sections; all others must stay false.
  const std::set<std::string> on = {"WAVES", "req_from_vls_to_vl1", "qzlk_width", "ap_usage", "vm_info"};
  for (const auto& s : RuntimeSwitches(c.runtime)) EXPECT_EQ(s.second, on.count(s.first) == 1) << s.first;
}

TEST(MetricsConfig, FirstOfRepeatedMembersWinsAndUnknownOnesAreIgnored) {
  QzMetricsConfig c;
  ASSERT_EQ(ParseMetricsConfig(R"J({"extra": [1, {"x": null}],
      "fixed_info": {"link_setting": true, "link_setting": false, "colour": "red"},
      "manual_info": {"test_info": {"tester": "first"}, "test_info": {"tester": "second"}},
      "Fixed_Info": {"display_setting": true}})J",
                                c),
            0);
  // The first link_setting, true, wins over the later false one.
  EXPECT_TRUE(c.fixed.link_setting);
  EXPECT_FALSE(c.fixed.display_setting);  // names are case-sensitive
  // Of the two test_info sections, only the first is read.
  EXPECT_EQ(c.manual.tester, "first");
}

TEST(MetricsConfig, WrongTypeStopsButKeepsWhatWasReadBefore) {
  QzMetricsConfig c;
  // timewindow_start holds text, so parsing stops there with 1.
  EXPECT_EQ(ParseMetricsConfig(
                R"J({"manual_info": {"test_info": {"tester": "bob", "timewindow_start": "10"}}, "fixed_info": {"link_setting": true}})J",
                c),
            1);
  // tester, read earlier in the same section, keeps its value.
  EXPECT_EQ(c.manual.tester, "bob");
  EXPECT_FALSE(c.fixed.link_setting);  // never reached
}

struct Malformed {
  const char* name;
  std::string text;
};

class MalformedConfig : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedConfig, GivesOne) {
  QzMetricsConfig c;
  // Every text in the table below gives 1.
  EXPECT_EQ(ParseMetricsConfig(GetParam().text, c), 1);
}

// Rejected inputs are non-object roots and text that is not strict JSON: trailing commas,
// comments, or text after the root. So are numbers that are negative, fractional, in exponent
// form, quoted, or above 4294967295, and switches that are not true or false, null included. Texts
// that are not strings, sections that are not objects, and invalid UTF-8 are rejected as well.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedConfig,
    ::testing::Values(
        Malformed{"Empty", ""}, Malformed{"NotJson", "manual_info"}, Malformed{"RootArray", "[]"},
        Malformed{"RootString", "\"{}\""}, Malformed{"TrailingComma", R"J({"fixed_info": {"link_setting": true,}})J"},
        Malformed{"TrailingText", "{} {}"}, Malformed{"Comment", "{} // note"},
        Malformed{"NegativeNumber", R"J({"manual_info": {"test_info": {"timewindow_start": -5}}})J"},
        Malformed{"FractionNumber", R"J({"manual_info": {"test_info": {"timewindow_start": 10.5}}})J"},
        Malformed{"ExponentNumber", R"J({"manual_info": {"test_info": {"timewindow_end": 1e2}}})J"},
        Malformed{"TextNumber", R"J({"manual_info": {"test_info": {"timewindow_start": "10"}}})J"},
        Malformed{"NumberTooLarge", R"J({"manual_info": {"voltage_setting": {"VDD_SOC": 4294967296}}})J"},
        Malformed{"NumberAsSwitch", R"J({"fixed_info": {"link_setting": 1}})J"},
        Malformed{"TextAsSwitch", R"J({"manual_info": {"application_info": {"start_by_qzreport": "true"}}})J"},
        Malformed{"NullAsSwitch", R"J({"runtime_info": {"vm_info": null}})J"},
        Malformed{"NumberAsText", R"J({"manual_info": {"test_info": {"tester": 5}}})J"},
        Malformed{"TopLevelText", R"J({"manual_info": {"die_info(ASIC_corner)": ["a"]}})J"},
        Malformed{"SectionArray", R"J({"manual_info": []})J"},
        Malformed{"SubSectionText", R"J({"runtime_info": {"power_info": "all"}})J"},
        Malformed{"CounterSectionNull", R"J({"runtime_info": {"performance_info": {"ycore_perfcounter_data": null}}})J"},
        Malformed{"BadUtf8", "{\"manual_info\": {\"test_info\": {\"tester\": \"\xff\xfe\"}}}"},
        Malformed{"DeepNesting", std::string(100000, '[') + std::string(100000, ']')}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(MetricsConfig, DeeplyNestedUnknownMemberIsReadWithoutHarm) {
  QzMetricsConfig c;
  const std::string text =
      "{\"x\": " + std::string(200000, '[') + std::string(200000, ']') + ", \"fixed_info\": {\"link_setting\": true}}";
  // An unknown member 200000 arrays deep is parsed and skipped with 0 returned, and the fixed_info
  // after it is still read.
  EXPECT_EQ(ParseMetricsConfig(text, c), 0);
  EXPECT_TRUE(c.fixed.link_setting);
}

}  // namespace
