/*
 * Builds each table once, on first call, as a function-local static, and returns a reference that
 * stays valid for the rest of the run. The sensor lists and the voltage-monitor map are fixed
 * data. The clock and DPM lookups pick one of three column lists by family and the isa15 flag.
 * Each clock column names a QzSmlClockInfo member and a position in it. Each metric switch pairs a
 * QzRuntimeInfoConfig flag with the result columns it fills.
 */
#include "metrics/qz_runtime_tables.h"

// Six fixed lists of 12, 16, 7, 10, 13 and 12 names, 70 in all; every name in list k begins with
// TS{k}_, so each name carries the index of its own list.
const QzSensorLists& TsSensorNames() {
  static const QzSensorLists lists = {
      {"TS{0}_ismwsm_t26", "TS{0}_ccx1_sw_vrlk7_t", "TS{0}_chan_top_right_t",
       "TS{0}_chan_top_left_t", "TS{0}_ismwsm_t54", "TS{0}_ismwsm_t51", "TS{0}_ismwsm_t48",
       "TS{0}_ismwsm_t45", "TS{0}_ismwsm_t42", "TS{0}_ismwsm_t40", "TS{0}_ismwsm_t37",
       "TS{0}_mc_t1"},
      {"TS{1}_idh_dma01_t", "TS{1}_chan_bot_left_t", "TS{1}_chan_bot_right_t", "TS{1}_nx_atul2_t",
       "TS{1}_smp_rhub_t0", "TS{1}_idh_dma23_t", "TS{1}_ismwsm_t96", "TS{1}_ismwsm_t93",
       "TS{1}_ismwsm_t90", "TS{1}_ismwsm_t87", "TS{1}_ismwsm_t82", "TS{1}_ismwsm_t79",
       "TS{1}_ismwsm_t76", "TS{1}_smp_rhub_t1", "TS{1}_csc_fuse_t", "TS{1}_gpio_b_t"},
      {"TS{2}_clk_right_t", "TS{2}_qz_mid_right_t", "TS{2}_mc_t2", "TS{2}_l2a_t1",
       "TS{2}_ismwsm_t28", "TS{2}_ismwsm_t31", "TS{2}_ismwsm_t34"},
      {"TS{3}_qz_mid_right_t", "TS{3}_idh_dma4_sw_vrlk1_t", "TS{3}_ismwsm_t56", "TS{3}_ismwsm_t59",
       "TS{3}_ismwsm_t62", "TS{3}_ismwsm_t65", "TS{3}_ismwsm_t68", "TS{3}_ismwsm_t70",
       "TS{3}_ismwsm_t73", "TS{3}_l2a_t2"},
      {"TS{4}_clk_left_t", "TS{4}_qz_mid_left_t", "TS{4}_mc_t0", "TS{4}_l2a_t0", "TS{4}_ismwsm_t0",
       "TS{4}_ismwsm_t3", "TS{4}_ismwsm_t6", "TS{4}_ismwsm_t9", "TS{4}_ismwsm_t12",
       "TS{4}_ismwsm_t14", "TS{4}_ismwsm_t17", "TS{4}_ismwsm_t20", "TS{4}_ismwsm_t23"},
      {"TS{5}_qz_mid_left_t", "TS{5}_ath_sw_phub_t", "TS{5}_mc_t3", "TS{5}_l2a_t3",
       "TS{5}_ismwsm_t98", "TS{5}_ismwsm_t101", "TS{5}_ismwsm_t104", "TS{5}_ismwsm_t107",
       "TS{5}_ismwsm_t110", "TS{5}_ismwsm_t84", "TS{5}_vpue_t0", "TS{5}_vpue_t1"}};
  return lists;
}

// Sixteen numbered names, sl1_t0 through sl1_t15, then seven named ones, each in a list of its
// own, so the outer index alone picks a sensor.
const QzSensorLists& TsSensorNamesIsa15() {
  // The lambda runs once, during the static's initialization, which C++ serializes when several
  // threads make the first call together.
  static const QzSensorLists lists = [] {
    QzSensorLists made;
    // std::to_string gives the numbers without padding, so the tenth name is sl1_t9 and the
    // eleventh sl1_t10.
    for (int i = 0; i < 16; ++i) made.push_back({"sl1_t" + std::to_string(i)});
    for (const char* name : {"clk_ycore_t", "l2ax_chan_up_0_t", "dfx_ycore_t", "dfx_t", "ath_ih_t",
                             "chan_bot_r_t", "csc_fuse_t"}) {
      made.push_back({name});
    }
    return made;
  }();
  return lists;
}

const std::unordered_map<int, std::pair<int, int>>& CVoltageMonitorMap() {
  static const std::unordered_map<int, std::pair<int, int>> map = [] {
    std::unordered_map<int, std::pair<int, int>> made{{0, {0, 0}}};
    // (first index, last index, line, first position)
    const int runs[][4] = {{1, 7, 0, 4},   {8, 14, 1, 6},  {15, 18, 2, 3},
                           {19, 26, 3, 2}, {27, 36, 4, 3}, {37, 43, 5, 3}};
    for (const auto& run : runs) {
      for (int index = run[0]; index <= run[1]; ++index) {
        made[index] = {run[2], run[3] + index - run[0]};
      }
    }
    return made;
  }();
  return map;
}

// Family 1 ignores isa15 and gets its 28 columns; family 2 gets 18 columns with isa15 and 17
// without; any other family gets the shared empty list.
const std::vector<QzClockColumn>& ClockColumns(int family, bool isa15) {
  using C = QzSmlClockInfo;
  static const std::vector<QzClockColumn> none;
  // Positions count from 1 within each clock domain, so a domain with n columns uses positions 1
  // to n: the eight VPU_ENCCLK columns read positions 1 to 8 of vpue.
  static const std::vector<QzClockColumn> familyN = {
      {"DLA_CLK0(MHz)", &C::dla, 1},        {"DLA_CLK1(MHz)", &C::dla, 2},
      {"CSC_SMPCLK(MHz)", &C::csc, 1},      {"CSC_RNOCCLK(MHz)", &C::csc, 2},
      {"GLB_RISCV_APBCLK(MHz)", &C::csc, 3}, {"GLB_REFCLK100(MHz)", &C::csc, 4},
      {"MC_DFICLK(MHz)", &C::mc, 1},        {"MC_BYPASSCLK(MHz)", &C::mc, 2},
      {"MC_APBCLK(MHz)", &C::mc, 3},        {"SOC_CLK(MHz)", &C::soc, 1},
      {"DNOC_CLK(MHz)", &C::dnoc, 1},       {"VPU_DECCLK0(MHz)", &C::vpud, 1},
      {"VPU_DECCLK1(MHz)", &C::vpud, 2},    {"VPU_DECCLK2(MHz)", &C::vpud, 3},
      {"VPU_DECCLK3(MHz)", &C::vpud, 4},    {"VPU_ENCCLK0(MHz)", &C::vpue, 1},
      {"VPU_ENCCLK1(MHz)", &C::vpue, 2},    {"VPU_ENCCLK2(MHz)", &C::vpue, 3},
      {"VPU_ENCCLK3(MHz)", &C::vpue, 4},    {"VPU_ENCCLK4(MHz)", &C::vpue, 5},
      {"VPU_ENCCLK5(MHz)", &C::vpue, 6},    {"VPU_ENCCLK6(MHz)", &C::vpue, 7},
      {"VPU_ENCCLK7(MHz)", &C::vpue, 8},    {"CCX_DLACLK(MHz)", &C::ccx, 1},
      {"CCX_VPUE0CLK(MHz)", &C::ccx, 2},    {"CCX_VPUE1CLK(MHz)", &C::ccx, 3},
      {"CCX_VPUDCLK(MHz)", &C::ccx, 4},     {"G2D_CLK(MHz)", &C::gpu, 1}};
  static const std::vector<QzClockColumn> familyC = {
      {"CSC_SMPCLK(MHz)", &C::csc, 1},       {"CSC_RNOCCLK(MHz)", &C::csc, 2},
      {"GLB_RISCV_APBCLK(MHz)", &C::csc, 3}, {"GLB_REFCLK100(MHz)", &C::csc, 4},
      {"YCORE_CLK(MHz)", &C::ycore, 1},      {"MC0_DFICLK(MHz)", &C::mc0, 1},
      {"MC0_BYPASSCLK(MHz)", &C::mc0, 2},    {"MC1_DFICLK(MHz)", &C::mc1, 1},
      {"MC1_BYPASSCLK(MHz)", &C::mc1, 2},    {"VPU_ENCCLK(MHz)", &C::vpue, 1},
      {"VPU_DECCLK0(MHz)", &C::vpud, 1},     {"VPU_DECCLK1(MHz)", &C::vpud, 2},
      {"VPU_DECCLK2(MHz)", &C::vpud, 3},     {"VPU_DECCLK3(MHz)", &C::vpud, 4},
      {"SOC_CLK(MHz)", &C::soc, 1},          {"DNOC_CLK(MHz)", &C::dnoc, 1},
      {"CCX_CLK(MHz)", &C::ccx, 1}};
  // Unlike familyC, this list has no mc0, mc1, vpue, vpud or ccx column, and its csc columns span
  // nine positions instead of four.
  static const std::vector<QzClockColumn> familyCIsa15 = {
      {"CSC_SMP0_CLK(MHz)", &C::csc, 1},          {"CSC_SMP1_CLK(MHz)", &C::csc, 2},
      {"CSC_RNOC_CLK(MHz)", &C::csc, 3},          {"CSC_MC_INTREF_CLK(MHz)", &C::csc, 4},
      {"CSC_RISCV_APB_CLK(MHz)", &C::csc, 5},     {"CSC_PVT_CTRL_CLK(MHz)", &C::csc, 6},
      {"CSC_SCIO_CLK(MHz)", &C::csc, 7},          {"CSC_MCSC_CLK(MHz)", &C::csc, 8},
      {"CSC_MC_OSC_CLK(MHz)", &C::csc, 9},        {"YCORE_CLK(MHz)", &C::ycore, 1},
      {"DNOC_CLK(MHz)", &C::dnoc, 1},             {"DNOC_PCIEPHY_TEST_CLK(MHz)", &C::dnoc, 2},
      {"SOC_CLK(MHz)", &C::soc, 1},               {"SOC_ETH_CLK(MHz)", &C::soc, 2},
      {"SOC_ETHSC_CLK(MHz)", &C::soc, 3},         {"SOC_ETHPHY_APB_CLK(MHz)", &C::soc, 4},
      {"SOC_MC_UP_TEST_CLK(MHz)", &C::soc, 5},    {"SOC_VUROLK_UP_TEST_CLK(MHz)", &C::soc, 6}};
  if (family == 1) return familyN;
  if (family == 2) return isa15 ? familyCIsa15 : familyC;
  return none;
}

// Chooses like ClockColumns: 8 columns for family 1, 5 or 7 for family 2 with or without isa15,
// and the empty list otherwise.
const std::vector<QzDpmColumn>& DpmColumns(int family, bool isa15) {
  static const std::vector<QzDpmColumn> none;
  static const std::vector<QzDpmColumn> familyN = {
      {"dla", QZ_SML_DPM_SLOT_DLA},   {"mc", QZ_SML_DPM_SLOT_MC},     {"soc", QZ_SML_DPM_SLOT_SOC},
      {"dnoc", QZ_SML_DPM_SLOT_DNOC}, {"vpue", QZ_SML_DPM_SLOT_VPUE}, {"vpud", QZ_SML_DPM_SLOT_VPUD},
      {"ccx", QZ_SML_DPM_SLOT_CCX},   {"g2d", QZ_SML_DPM_SLOT_G2D}};
  static const std::vector<QzDpmColumn> familyC = {
      {"ycore", QZ_SML_DPM_SLOT_YCORE}, {"mc", QZ_SML_DPM_SLOT_MC},
      {"soc", QZ_SML_DPM_SLOT_SOC},     {"dnoc", QZ_SML_DPM_SLOT_DNOC},
      {"vpue", QZ_SML_DPM_SLOT_VPUE},   {"vpud", QZ_SML_DPM_SLOT_VPUD},
      {"ccx", QZ_SML_DPM_SLOT_CCX}};
  // Only this list has the eth slot; it drops vpue, vpud and ccx.
  static const std::vector<QzDpmColumn> familyCIsa15 = {
      {"ycore", QZ_SML_DPM_SLOT_YCORE}, {"mc", QZ_SML_DPM_SLOT_MC}, {"soc", QZ_SML_DPM_SLOT_SOC},
      {"dnoc", QZ_SML_DPM_SLOT_DNOC},   {"eth", QZ_SML_DPM_SLOT_ETH}};
  if (family == 1) return familyN;
  if (family == 2) return isa15 ? familyCIsa15 : familyC;
  return none;
}

// Twelve switches in a fixed order. Compute_Instructions_Cycles_Rate fills four result columns and
// each other switch fills one, so the lists hold 15 column names in all.
const std::vector<QzPerfMetricSwitch>& PerfMetricSwitches() {
  using R = QzRuntimeInfoConfig;
  static const std::vector<QzPerfMetricSwitch> metrics = {
      {&R::CE_busy_Duty, {"CE_busy_Duty"}},
      {&R::WAVES, {"WAVES"}},
      {&R::AP_VALU_Throughput, {"AP_VALU_Throughput"}},
      {&R::AP_MMA_Throughput, {"AP_MMA_Throughput"}},
      {&R::VLS_Throughput, {"VLS_Throughput"}},
      {&R::L2C_Throughput, {"L2C_Throughput"}},
      {&R::Compute_Instructions_Cycles_Rate,
       {"Compute_Instructions_Cycles_Rate_Valu4", "Compute_Instructions_Cycles_Rate_Valu16",
        "Compute_Instructions_Cycles_Rate_Mma16", "Compute_Instructions_Cycles_Rate_Mma32"}},
      {&R::VL1_Hit_Rate, {"VL1_Hit_Rate"}},
      {&R::AP_busy_Duty, {"AP_busy_Duty"}},
      {&R::Compute_Instructions_busy_Duty, {"Compute_Instructions_busy_Duty"}},
      {&R::miss_req_frmo_vl1_to_l2c, {"miss_req_frmo_vl1_to_l2c"}},
      {&R::req_from_vls_to_vl1, {"req_from_vls_to_vl1"}}};
  return metrics;
}
