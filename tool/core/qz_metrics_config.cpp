/*
 * Builds the default metrics configuration text and reads a configuration text into
 * QzMetricsConfig. The default builders and the readers use the same member names and nesting, so
 * a member added to one side must be added to the other. Parsing checks the text as strict JSON
 * and then reads the three top-level sections in order; each reader is a chain of && calls, so the
 * first member of the wrong type stops the reading with result 1, while fields stored before it
 * stay changed. Members that are absent leave the caller's values as they were.
 */
#include "core/qz_metrics_config.h"

#include <rapidjson/document.h>

#include "core/qz_json_writer.h"

namespace {

using rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

// The value of every text member of the default document except application_info's command.
const char kDefaultText[] = "xxx";
// The default of application_info's "command" member.
const char kDefaultCommand[] = "./hip-stream --triad-only -s 536870912 -n 12000 --csv|tee triad_666.csv";

// ---- reading -------------------------------------------------------------
// Each reader looks one member up by exact name (the first of repeated names
// counts). Absent: true and the field is left alone. Present with the right
// type: stored, true. Present with another type: false.

const Value* FindFirst(const Value& object, const char* name) {
  // FindMember searches the members in order, so with repeated names the first one is taken.
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

bool ReadText(const Value& object, const char* name, std::string& field) {
  const Value* v = FindFirst(object, name);
  if (v == nullptr) return true;
  if (!v->IsString()) return false;
  field.assign(v->GetString(), v->GetStringLength());
  return true;
}

bool ReadNumber(const Value& object, const char* name, uint32_t& field) {
  const Value* v = FindFirst(object, name);
  if (v == nullptr) return true;
  // 25 is taken; -1, 25.5, 25.0 (a double once parsed) and 4294967296 fail the whole read.
  if (!v->IsUint()) return false;  // integers 0 .. 4294967295 only
  field = v->GetUint();
  return true;
}

bool ReadSwitch(const Value& object, const char* name, bool& field) {
  const Value* v = FindFirst(object, name);
  if (v == nullptr) return true;
  // Only true and false count; 0 and 1 fail.
  if (!v->IsBool()) return false;
  field = v->GetBool();
  return true;
}

// A section: absent -> nullptr with ok; present but not an object -> !ok.
const Value* FindSection(const Value& object, const char* name, bool& ok) {
  const Value* v = FindFirst(object, name);
  // A member that is null, an array or a scalar makes the section fail, not count as absent.
  ok = v == nullptr || v->IsObject();
  return ok ? v : nullptr;
}

bool ReadTestInfo(const Value& section, QzManualInfoConfig& config) {
  // A failing member stops the chain; members before it have already been stored in `config`.
  return ReadText(section, "tester", config.tester) &&
         ReadNumber(section, "timewindow_start", config.timewindow_start) &&
         ReadNumber(section, "timewindow_end", config.timewindow_end) &&
         ReadNumber(section, "timewindow_interval", config.timewindow_interval);
}

bool ReadTemperatureInfo(const Value& section, QzManualInfoConfig& config) {
  return ReadNumber(section, "environment_temperature", config.environment_temperature) &&
         ReadNumber(section, "temperature_control_head_temperature",
                    config.temperature_control_head_temperature) &&
         ReadText(section, "temperature_control_head_type", config.temperature_control_head_type) &&
         ReadNumber(section, "incubator_temperature", config.incubator_temperature);
}

bool ReadApplicationInfo(const Value& section, QzManualInfoConfig& config) {
  return ReadText(section, "application_name", config.application_name) &&
         ReadText(section, "command", config.command) &&
         ReadSwitch(section, "start_by_qzreport", config.start_by_qzreport);
}

bool ReadVoltageSetting(const Value& section, QzManualInfoConfig& config) {
  return ReadNumber(section, "VDD_CORE", config.VDD_CORE) && ReadNumber(section, "VDD_SOC", config.VDD_SOC) &&
         ReadNumber(section, "VDD_HBM_1V2", config.VDD_HBM_1V2) &&
         ReadNumber(section, "VDD_PCIE_VP_0V9", config.VDD_PCIE_VP_0V9) &&
         ReadNumber(section, "VDD_PCIE_VPH_1V2", config.VDD_PCIE_VPH_1V2) &&
         ReadNumber(section, "VDD_HBM_0V75", config.VDD_HBM_0V75) &&
         ReadNumber(section, "VDD_VPP_2V5", config.VDD_VPP_2V5) &&
         ReadNumber(section, "VDD_IO_1V8", config.VDD_IO_1V8) &&
         ReadNumber(section, "VDD_AN_1V8", config.VDD_AN_1V8) &&
         ReadNumber(section, "VDD_VQPS_1V8", config.VDD_VQPS_1V8);
}

bool ReadServerInfo(const Value& section, QzManualInfoConfig& config) {
  return ReadText(section, "pcie_topo", config.pcie_topo);
}

bool ReadFeatureInfo(const Value& section, QzManualInfoConfig& config) {
  return ReadText(section, "MGCG", config.MGCG) && ReadText(section, "FGCG", config.FGCG) &&
         ReadText(section, "HBM_SelfRefresh", config.HBM_SelfRefresh) &&
         ReadText(section, "YCORE_ECC", config.YCORE_ECC) && ReadText(section, "SOC_ECC", config.SOC_ECC) &&
         ReadText(section, "loadline_setting", config.loadline_setting);
}

// Reads the sub-section `name` of `parent` with `reader` when it is present.
template <class Config>
bool ReadSubSection(const Value& parent, const char* name, Config& config,
                    bool (*reader)(const Value&, Config&)) {
  // The function pointer fixes Config, so each section reader fills the part of the configuration
  // that it is given.
  bool ok = true;
  const Value* section = FindSection(parent, name, ok);
  if (!ok) return false;
  return section == nullptr || reader(*section, config);
}

bool ReadManualInfo(const Value& section, QzManualInfoConfig& config) {
  // "die_info(ASIC_corner)" is a plain text member of manual_info, read between sub-sections.
  return ReadSubSection(section, "test_info", config, &ReadTestInfo) &&
         ReadText(section, "die_info(ASIC_corner)", config.asic_corner) &&
         ReadSubSection(section, "temperature_info", config, &ReadTemperatureInfo) &&
         ReadSubSection(section, "application_info", config, &ReadApplicationInfo) &&
         ReadSubSection(section, "voltage_setting", config, &ReadVoltageSetting) &&
         ReadSubSection(section, "server_info", config, &ReadServerInfo) &&
         ReadSubSection(section, "feature_info", config, &ReadFeatureInfo);
}

// fixed_info holds two switches and no sub-sections.
bool ReadFixedInfo(const Value& section, QzFixedInfoConfig& config) {
  return ReadSwitch(section, "link_setting", config.link_setting) &&
         ReadSwitch(section, "display_setting", config.display_setting);
}

// runtime_info has its own "temperature_info" of switches, unlike the numbers of manual_info's
// section of the same name; each is read only under its own parent.
bool ReadRuntimeTemperatureInfo(const Value& section, QzRuntimeInfoConfig& config) {
  return ReadSwitch(section, "ts_data", config.ts_data) &&
         ReadSwitch(section, "dram_temperature", config.dram_temperature) &&
         ReadSwitch(section, "misc", config.misc);
}

bool ReadPowerInfo(const Value& section, QzRuntimeInfoConfig& config) {
  return ReadSwitch(section, "VDD_CORE", config.VDD_CORE) && ReadSwitch(section, "VDD_SOC", config.VDD_SOC) &&
         ReadSwitch(section, "VDD_HBM_1V2", config.VDD_HBM_1V2) &&
         ReadSwitch(section, "VDD_HBM2", config.VDD_HBM2) &&
         ReadSwitch(section, "VDD_PCIE_VP_0V9", config.VDD_PCIE_VP_0V9) &&
         ReadSwitch(section, "board_power", config.board_power);
}

bool ReadClockInfo(const Value& section, QzRuntimeInfoConfig& config) {
  return ReadSwitch(section, "clk_info", config.clk_info) && ReadSwitch(section, "ro_info", config.ro_info) &&
         ReadSwitch(section, "dpm_value", config.dpm_value);
}

bool ReadPerfCounterData(const Value& section, QzRuntimeInfoConfig& config) {
  return ReadSwitch(section, "CE_busy_Duty", config.CE_busy_Duty) && ReadSwitch(section, "WAVES", config.WAVES) &&
         ReadSwitch(section, "AP_VALU_Throughput", config.AP_VALU_Throughput) &&
         ReadSwitch(section, "AP_MMA_Throughput", config.AP_MMA_Throughput) &&
         ReadSwitch(section, "VLS_Throughput", config.VLS_Throughput) &&
         ReadSwitch(section, "L2C_Throughput", config.L2C_Throughput) &&
         ReadSwitch(section, "Compute_Instructions_Cycles_Rate", config.Compute_Instructions_Cycles_Rate) &&
         ReadSwitch(section, "VL1_Hit_Rate", config.VL1_Hit_Rate) &&
         ReadSwitch(section, "AP_busy_Duty", config.AP_busy_Duty) &&
         ReadSwitch(section, "Compute_Instructions_busy_Duty", config.Compute_Instructions_busy_Duty) &&
         ReadSwitch(section, "miss_req_frmo_vl1_to_l2c", config.miss_req_frmo_vl1_to_l2c) &&
         ReadSwitch(section, "req_from_vls_to_vl1", config.req_from_vls_to_vl1);
}

bool ReadPerformanceInfo(const Value& section, QzRuntimeInfoConfig& config) {
  // ycore_perfcounter_data is nested one level deeper than the other performance switches.
  return ReadSubSection(section, "ycore_perfcounter_data", config, &ReadPerfCounterData) &&
         ReadSwitch(section, "didt_info", config.didt_info) &&
         ReadSwitch(section, "dram_real_bandwidth", config.dram_real_bandwidth) &&
         ReadSwitch(section, "pcie_real_bandwidth", config.pcie_real_bandwidth) &&
         ReadSwitch(section, "vurolk_real_bandwidth", config.vurolk_real_bandwidth) &&
         ReadSwitch(section, "eth_real_bandwidth", config.eth_real_bandwidth) &&
         ReadSwitch(section, "pcie_speed", config.pcie_speed) && ReadSwitch(section, "pcie_width", config.pcie_width) &&
         ReadSwitch(section, "qzlk_speed", config.qzlk_speed) && ReadSwitch(section, "qzlk_width", config.qzlk_width);
}

bool ReadUsageInfo(const Value& section, QzRuntimeInfoConfig& config) {
  return ReadSwitch(section, "gpu_usage", config.gpu_usage) && ReadSwitch(section, "ap_usage", config.ap_usage) &&
         ReadSwitch(section, "vram_usage", config.vram_usage);
}

bool ReadRuntimeInfo(const Value& section, QzRuntimeInfoConfig& config) {
  // vm_info is a switch directly in runtime_info, between the sub-sections.
  return ReadSubSection(section, "temperature_info", config, &ReadRuntimeTemperatureInfo) &&
         ReadSwitch(section, "vm_info", config.vm_info) &&
         ReadSubSection(section, "power_info", config, &ReadPowerInfo) &&
         ReadSubSection(section, "clock_info", config, &ReadClockInfo) &&
         ReadSubSection(section, "performance_info", config, &ReadPerformanceInfo) &&
         ReadSubSection(section, "usage_info", config, &ReadUsageInfo);
}

// ---- default document ----------------------------------------------------

void AddText(Value& object, const char* name, const char* text, Allocator& a) {
  // StringRef keeps only the pointers, so name and text must outlive the document; every caller
  // passes a literal or one of the constant arrays above.
  object.AddMember(rapidjson::StringRef(name), rapidjson::StringRef(text), a);
}
void AddNumber(Value& object, const char* name, unsigned number, Allocator& a) {
  // The number is stored as unsigned, so it reads back through ReadNumber's IsUint check.
  object.AddMember(rapidjson::StringRef(name), Value(number), a);
}
void AddSwitch(Value& object, const char* name, bool on, Allocator& a) {
  object.AddMember(rapidjson::StringRef(name), Value(on), a);
}

Value AddDefaultTestInfo(Allocator& a) {
  Value v(rapidjson::kObjectType);
  AddText(v, "tester", kDefaultText, a);
  AddNumber(v, "timewindow_start", 10, a);
  AddNumber(v, "timewindow_end", 100, a);
  AddNumber(v, "timewindow_interval", 10, a);
  return v;
}

Value AddDefaultTemperatureInfo(Allocator& a) {
  Value v(rapidjson::kObjectType);
  AddNumber(v, "environment_temperature", 20, a);
  AddNumber(v, "temperature_control_head_temperature", 25, a);
  AddText(v, "temperature_control_head_type", kDefaultText, a);
  AddNumber(v, "incubator_temperature", 25, a);
  return v;
}

Value AddDefaultApplicationInfo(Allocator& a) {
  Value v(rapidjson::kObjectType);
  AddText(v, "application_name", kDefaultText, a);
  AddText(v, "command", kDefaultCommand, a);
  AddSwitch(v, "start_by_qzreport", false, a);
  return v;
}

Value AddDefaultVoltageSetting(Allocator& a) {
  Value v(rapidjson::kObjectType);
  for (const char* name : {"VDD_CORE", "VDD_SOC", "VDD_HBM_1V2", "VDD_PCIE_VP_0V9", "VDD_PCIE_VPH_1V2",
                           "VDD_HBM_0V75", "VDD_VPP_2V5", "VDD_IO_1V8", "VDD_AN_1V8", "VDD_VQPS_1V8"}) {
    // Every voltage default is 10.
    AddNumber(v, name, 10, a);
  }
  return v;
}

Value AddDefaultServerInfo(Allocator& a) {
  Value v(rapidjson::kObjectType);
  AddText(v, "pcie_topo", kDefaultText, a);
  return v;
}

Value AddDefaultFeatureInfo(Allocator& a) {
  Value v(rapidjson::kObjectType);
  for (const char* name : {"MGCG", "FGCG", "HBM_SelfRefresh", "YCORE_ECC", "SOC_ECC", "loadline_setting"}) {
    AddText(v, name, kDefaultText, a);
  }
  return v;
}

Value AddDefaultManualInfo(Allocator& a) {
  Value v(rapidjson::kObjectType);
  v.AddMember("test_info", AddDefaultTestInfo(a), a);
  AddText(v, "die_info(ASIC_corner)", kDefaultText, a);
  v.AddMember("temperature_info", AddDefaultTemperatureInfo(a), a);
  v.AddMember("application_info", AddDefaultApplicationInfo(a), a);
  v.AddMember("voltage_setting", AddDefaultVoltageSetting(a), a);
  v.AddMember("server_info", AddDefaultServerInfo(a), a);
  v.AddMember("feature_info", AddDefaultFeatureInfo(a), a);
  return v;
}

Value AddDefaultFixedInfo(Allocator& a) {
  Value v(rapidjson::kObjectType);
  AddSwitch(v, "link_setting", true, a);
  AddSwitch(v, "display_setting", true, a);
  return v;
}

// Builds an object of switches, all set to `on`, in the order the names are given.
Value AddSwitches(std::initializer_list<const char*> names, bool on, Allocator& a) {
  Value v(rapidjson::kObjectType);
  for (const char* name : names) AddSwitch(v, name, on, a);
  return v;
}

Value AddDefaultRuntimeTemperatureInfo(Allocator& a) {
  return AddSwitches({"ts_data", "dram_temperature", "misc"}, true, a);
}

Value AddDefaultPowerInfo(Allocator& a) {
  return AddSwitches({"VDD_CORE", "VDD_SOC", "VDD_HBM_1V2", "VDD_HBM2", "VDD_PCIE_VP_0V9", "board_power"}, true, a);
}

Value AddDefaultClockInfo(Allocator& a) { return AddSwitches({"clk_info", "ro_info", "dpm_value"}, true, a); }

Value AddDefaultPerfCounterData(Allocator& a) {
  return AddSwitches({"CE_busy_Duty", "WAVES", "AP_VALU_Throughput", "AP_MMA_Throughput", "VLS_Throughput",
                      "L2C_Throughput", "Compute_Instructions_Cycles_Rate", "VL1_Hit_Rate", "AP_busy_Duty",
                      "Compute_Instructions_busy_Duty", "miss_req_frmo_vl1_to_l2c", "req_from_vls_to_vl1"},
                     false, a);
}

Value AddDefaultPerformanceInfo(Allocator& a) {
  Value v(rapidjson::kObjectType);
  v.AddMember("ycore_perfcounter_data", AddDefaultPerfCounterData(a), a);
  for (const char* name : {"didt_info", "dram_real_bandwidth", "pcie_real_bandwidth", "vurolk_real_bandwidth",
                           "eth_real_bandwidth", "pcie_speed", "pcie_width", "qzlk_speed", "qzlk_width"}) {
    // These nine performance switches follow the counter sub-section in the default document, as
    // in the reading order.
    AddSwitch(v, name, true, a);
  }
  return v;
}

Value AddDefaultUsageInfo(Allocator& a) { return AddSwitches({"gpu_usage", "ap_usage", "vram_usage"}, true, a); }

Value AddDefaultRuntimeInfo(Allocator& a) {
  Value v(rapidjson::kObjectType);
  v.AddMember("temperature_info", AddDefaultRuntimeTemperatureInfo(a), a);
  AddSwitch(v, "vm_info", true, a);
  v.AddMember("power_info", AddDefaultPowerInfo(a), a);
  v.AddMember("clock_info", AddDefaultClockInfo(a), a);
  v.AddMember("performance_info", AddDefaultPerformanceInfo(a), a);
  v.AddMember("usage_info", AddDefaultUsageInfo(a), a);
  return v;
}

}  // namespace

std::string BuildDefaultMetricsConfig() {
  // Members are written in the order they are added: manual_info, fixed_info, runtime_info.
  rapidjson::Document doc(rapidjson::kObjectType);
  Allocator& a = doc.GetAllocator();
  doc.AddMember("manual_info", AddDefaultManualInfo(a), a);
  doc.AddMember("fixed_info", AddDefaultFixedInfo(a), a);
  doc.AddMember("runtime_info", AddDefaultRuntimeInfo(a), a);
  // The text is formatted as every JSON document of the tool, without a line end after the closing
  // brace.
  return FormatJsonPretty(doc);
}

int ParseMetricsConfig(const std::string& text, QzMetricsConfig& config) {
  rapidjson::Document doc;
  // Strict JSON, valid UTF-8 only; iterative so that deep nesting cannot
  // exhaust the stack.
  doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(text.data(), text.size());
  // A root that is not an object, such as "[]", fails like text that does not parse.
  if (doc.HasParseError() || !doc.IsObject()) return 1;
  // Sections are read in order; when a later one fails, the earlier ones are already stored in
  // `config`.
  if (!ReadSubSection(doc, "manual_info", config.manual, &ReadManualInfo)) return 1;
  if (!ReadSubSection(doc, "fixed_info", config.fixed, &ReadFixedInfo)) return 1;
  if (!ReadSubSection(doc, "runtime_info", config.runtime, &ReadRuntimeInfo)) return 1;
  // 0 once all three sections, each possibly absent, were read without a type mismatch.
  return 0;
}
