/*
 * Publishes the operator's test conditions as texts under fixed report keys and answers lookups of
 * them. The key list is built once at start-up, and a global table maps every key to empty text
 * from program start; QzManualInfo::Publish then copies each configuration field into it, so
 * lookups made before Publish get "" for a known key and "NA" only for an unknown one.
 */
#include "metrics/qz_manual_info.h"

#include <cstdint>
#include <utility>

namespace {

// Declared ahead so that gManualInfoValues can be initialised from it before its definition
// further down.
std::unordered_map<std::string, std::string> EmptyTable();

}  // namespace

const std::vector<std::string> kVoltageSettingKeys = {
    "VDD_CORE",     "VDD_SOC",     "VDD_HBM_1V2", "VDD_PCIE_VP_0V9", "VDD_PCIE_VPH_1V2",
    "VDD_HBM_0V75", "VDD_VPP_2V5", "VDD_IO_1V8",  "VDD_AN_1V8",      "VDD_VQPS_1V8"};

// Built by a lambda at static initialisation: eleven run and environment keys, then the ten
// voltage keys, then eight setting keys, 29 in all.
const std::vector<std::string> kManualInfoKeys = [] {
  std::vector<std::string> keys = {"tester",
                                   "timewindow_start(ms)",
                                   "timewindow_end(ms)",
                                   "timewindow_interval(ms)",
                                   "ASIC_corner",
                                   "environment_temp(C)",
                                   "temp_control_head_temp(C)",
                                   "temp_control_head_type",
                                   "temp_box_temp(C)",
                                   "workload_name",
                                   "command"};
  keys.insert(keys.end(), kVoltageSettingKeys.begin(), kVoltageSettingKeys.end());
  for (const char* key : {"start_by_qzreport", "pcie_topo_info", "MGCG", "FGCG", "HBM_SelfRefresh",
                          "YCORE_ECC", "SOC_ECC", "loadline_setting"}) {
    keys.emplace_back(key);
  }
  return keys;
}();

const std::string kManualInfoDefault = "NA";

// Defined after kManualInfoKeys in this unit, so the keys exist when the table
// is filled.
std::unordered_map<std::string, std::string> gManualInfoValues = EmptyTable();

namespace {

std::unordered_map<std::string, std::string> EmptyTable() {
  std::unordered_map<std::string, std::string> table;
  for (const std::string& key : kManualInfoKeys) table.emplace(key, "");
  return table;
}

// Insert or replace through operator[]; the text is moved into the table.
void Store(const char* key, std::string value) { gManualInfoValues[key] = std::move(value); }

// Numeric fields are stored as their unsigned decimal text, for example 500 becomes "500".
void Store(const char* key, uint32_t value) { gManualInfoValues[key] = std::to_string(value); }

}  // namespace

QzManualInfo::QzManualInfo(const QzManualInfoConfig& config) : config_(config) {}

QzManualInfo::~QzManualInfo() = default;

void QzManualInfo::Publish() {
  const QzManualInfoConfig& c = config_;
  Store("tester", c.tester);
  Store("timewindow_start(ms)", c.timewindow_start);
  Store("timewindow_end(ms)", c.timewindow_end);
  Store("timewindow_interval(ms)", c.timewindow_interval);
  Store("ASIC_corner", c.asic_corner);
  Store("environment_temp(C)", c.environment_temperature);
  Store("temp_control_head_temp(C)", c.temperature_control_head_temperature);
  Store("temp_control_head_type", c.temperature_control_head_type);
  Store("temp_box_temp(C)", c.incubator_temperature);
  Store("workload_name", c.application_name);
  Store("command", c.command);
  Store("VDD_CORE", c.VDD_CORE);
  Store("VDD_SOC", c.VDD_SOC);
  Store("VDD_HBM_1V2", c.VDD_HBM_1V2);
  Store("VDD_PCIE_VP_0V9", c.VDD_PCIE_VP_0V9);
  Store("VDD_PCIE_VPH_1V2", c.VDD_PCIE_VPH_1V2);
  Store("VDD_HBM_0V75", c.VDD_HBM_0V75);
  Store("VDD_VPP_2V5", c.VDD_VPP_2V5);
  Store("VDD_IO_1V8", c.VDD_IO_1V8);
  Store("VDD_AN_1V8", c.VDD_AN_1V8);
  Store("VDD_VQPS_1V8", c.VDD_VQPS_1V8);
  // The flag is turned into a text first, so the text overload stores "true" or "false".
  Store("start_by_qzreport", std::string(c.start_by_qzreport ? "true" : "false"));
  Store("pcie_topo_info", c.pcie_topo);
  Store("MGCG", c.MGCG);
  Store("FGCG", c.FGCG);
  Store("HBM_SelfRefresh", c.HBM_SelfRefresh);
  Store("YCORE_ECC", c.YCORE_ECC);
  Store("SOC_ECC", c.SOC_ECC);
  Store("loadline_setting", c.loadline_setting);
}

std::string GetManualInfoValue(const std::string& key) {
  auto found = gManualInfoValues.find(key);
  // find is used instead of operator[] so that a lookup cannot grow the table; for a published key
  // the stored text comes back as it is, even when it is empty.
  return found == gManualInfoValues.end() ? kManualInfoDefault : found->second;
}
