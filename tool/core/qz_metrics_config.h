// The metrics configuration file (metrics-config.json): the in-memory record,
// the writer of the default configuration and the reader.
#ifndef QZTOOL_CORE_QZ_METRICS_CONFIG_H
#define QZTOOL_CORE_QZ_METRICS_CONFIG_H

#include <cstdint>
#include <string>

// Test conditions typed in by the operator ("manual_info").
struct QzManualInfoConfig {
  std::string tester = "NA";
  uint32_t timewindow_start = 0;     // ms
  uint32_t timewindow_end = 0;       // ms
  uint32_t timewindow_interval = 0;  // ms
  std::string asic_corner = "NA";
  uint32_t environment_temperature = 0;               // degrees Celsius
  uint32_t temperature_control_head_temperature = 0;  // degrees Celsius
  std::string temperature_control_head_type = "NA";
  uint32_t incubator_temperature = 0;  // degrees Celsius
  std::string application_name = "NA";
  std::string command = "NA";
  bool start_by_qzreport = false;
  uint32_t VDD_CORE = 0;
  uint32_t VDD_SOC = 0;
  uint32_t VDD_HBM_1V2 = 0;
  uint32_t VDD_PCIE_VP_0V9 = 0;
  uint32_t VDD_PCIE_VPH_1V2 = 0;
  uint32_t VDD_HBM_0V75 = 0;
  uint32_t VDD_VPP_2V5 = 0;
  uint32_t VDD_IO_1V8 = 0;
  uint32_t VDD_AN_1V8 = 0;
  uint32_t VDD_VQPS_1V8 = 0;
  std::string pcie_topo = "NA";
  std::string MGCG = "NA";
  std::string FGCG = "NA";
  std::string HBM_SelfRefresh = "NA";
  std::string YCORE_ECC = "NA";
  std::string SOC_ECC = "NA";
  std::string loadline_setting = "NA";
};

// Switches of the fixed per-device information ("fixed_info").
struct QzFixedInfoConfig {
  bool link_setting = false;
  bool display_setting = false;
};

// Switches of the sampled column groups ("runtime_info").
struct QzRuntimeInfoConfig {
  bool ts_data = false;
  bool dram_temperature = false;
  bool misc = false;
  bool vm_info = false;
  bool VDD_CORE = false;
  bool VDD_SOC = false;
  bool VDD_HBM_1V2 = false;
  bool VDD_HBM2 = false;
  bool VDD_PCIE_VP_0V9 = false;
  bool board_power = false;
  bool clk_info = false;
  bool ro_info = false;
  bool dpm_value = false;
  bool didt_info = false;
  bool dram_real_bandwidth = false;
  bool pcie_real_bandwidth = false;
  bool vurolk_real_bandwidth = false;
  bool eth_real_bandwidth = false;
  bool pcie_speed = false;
  bool pcie_width = false;
  bool qzlk_speed = false;
  bool qzlk_width = false;
  // The twelve performance-counter metrics ("ycore_perfcounter_data").
  bool CE_busy_Duty = false;
  bool WAVES = false;
  bool AP_VALU_Throughput = false;
  bool AP_MMA_Throughput = false;
  bool VLS_Throughput = false;
  bool L2C_Throughput = false;
  bool Compute_Instructions_Cycles_Rate = false;
  bool VL1_Hit_Rate = false;
  bool AP_busy_Duty = false;
  bool Compute_Instructions_busy_Duty = false;
  bool miss_req_frmo_vl1_to_l2c = false;
  bool req_from_vls_to_vl1 = false;
  bool gpu_usage = false;
  bool ap_usage = false;
  bool vram_usage = false;
};

struct QzMetricsConfig {
  QzManualInfoConfig manual;
  QzFixedInfoConfig fixed;
  QzRuntimeInfoConfig runtime;
};

// The default configuration as pretty-printed JSON text (no final line end).
std::string BuildDefaultMetricsConfig();

// Reads a configuration text into `config`. Members that are present replace
// the record's values; absent and unknown members leave it alone. 0 when read;
// 1 when the text is no JSON document, its root is no object, or a member has
// a value of the wrong type (values read before it stay stored).
int ParseMetricsConfig(const std::string& text, QzMetricsConfig& config);

#endif
