/*
 * Defines the read-only tables declared in the header: id-to-name and id-to-count maps for clocks,
 * power, DPM, logs, usage, temperature and events, with per-family variants beside the general
 * tables. Each is a namespace-scope constant built during static initialisation, most from brace
 * lists and the fine PLL divider list by a lambda run once. The per-family tables reuse the ids of
 * their general name table, so kClockLevelCountsFamily1 is keyed by the same domain ids as
 * kClockDomainNames.
 */
#include "core/qz_service_tables.h"

namespace qzsml {

// ---- clock service ----------------------------------------------------------

const QzIdNameTable kClockDomainNames = {
    {0, "csc"},  {1, "dla"}, {2, "mc"},   {3, "mc0"}, {4, "mc1"},  {5, "vpue"},
    {6, "vpud"}, {7, "soc"}, {8, "dnoc"}, {9, "gpu"}, {10, "ccx"}, {11, "ycore"},
};

// These ids 0 to 5 are a numbering of their own: ycore is 1 here but 11 in kClockDomainNames, so
// the two tables are not interchangeable.
const QzIdNameTable kSpreadSpectrumDomains = {
    {0, "csc"}, {1, "ycore"}, {2, "vpue"}, {3, "vpud"}, {4, "soc"}, {5, "dnoc"},
};

// A domain without a row has no level count on that family, here mc0, mc1 and ycore (3, 4, 11);
// at() on such an id throws out_of_range, so find must be used.
const QzIdCountTable kClockLevelCountsFamily1 = {
    {0, 4},   // csc
    {1, 2},   // dla
    {2, 3},   // mc
    {5, 8},   // vpue
    {6, 4},   // vpud
    {7, 1},   // soc
    {8, 1},   // dnoc
    {9, 1},   // gpu
    {10, 4},  // ccx
};

// Family 2 splits mc into mc0 and mc1 (3, 4), drops dla and gpu, and gives ccx 1 level where
// family 1 gives 4.
const QzIdCountTable kClockLevelCountsFamily2 = {
    {0, 4},   // csc
    {3, 2},   // mc0
    {4, 2},   // mc1
    {5, 1},   // vpue
    {6, 4},   // vpud
    {7, 1},   // soc
    {8, 1},   // dnoc
    {10, 1},  // ccx
    {11, 1},  // ycore
};

// ISA 15.0 boards keep four domains, csc with 9 levels and soc with 6, more than either family
// table gives them.
const QzIdCountTable kClockLevelCountsIsa15 = {
    {0, 9},   // csc
    {7, 6},   // soc
    {8, 2},   // dnoc
    {11, 1},  // ycore
};

// ---- power, DPM and internal power-management services ----------------------

const QzIdNameTable kPowerIpNames = {
    {0, "dla"}, {1, "ycore"},    {2, "mc"},   {3, "soc"}, {4, "dnoc"}, {5, "vpue"}, {6, "vpud"}, {7, "hbm"},
    {8, "g2d"}, {9, "hbmpower"}, {10, "ccx"}, {11, ""},   {12, "dma"}, {13, "csc"}, {14, "eth"},
};

// Keyed first by chip family; a family other than 1 or 2 has no inner table. Inner ids index
// kPowerIpNames, for example 12 dma with 5 values on family 1.
const std::unordered_map<int, QzIdCountTable> kIpStateCounts = {
    {1,
     {
         {0, 8},   // dla
         {5, 8},   // vpue
         {6, 4},   // vpud
         {7, 1},   // hbm
         {8, 4},   // g2d
         {12, 5},  // dma
     }},
    {2,
     {
         {1, 1},  // ycore
         {5, 1},  // vpue
         {6, 8},  // vpud
         {7, 1},  // hbm
     }},
};

// Rails 0 to 4 have a kRailVoltageLimits row; pcie2 (5) has none, so by that table's rule it
// accepts only 0.
const QzIdNameTable kPmbusRailNames = {
    {0, "soc"}, {1, "core"}, {2, "hbm"}, {3, "pcie"}, {4, "hbm2"}, {5, "pcie2"},
};

// For chip family 2; keyed by DPM domain id, so ccx is 10 here although its DPM slot is 7.
const QzIdCountTable kDpmLevelCounts = {
    {1, 16},  // ycore
    {2, 4},   // mc
    {3, 4},   // soc
    {4, 4},   // dnoc
    {5, 4},   // vpue
    {6, 4},   // vpud
    {10, 4},  // ccx
};

// Against kDpmLevelCounts, vpue, vpud and ccx give way to eth (14); ycore keeps 16 levels.
const QzIdCountTable kDpmLevelCountsIsa15 = {
    {1, 16},  // ycore
    {2, 4},   // mc
    {3, 4},   // soc
    {4, 4},   // dnoc
    {14, 4},  // eth
};

// Only membership counts: dla (0) and mc (2) are settable on family 1, any other id is not.
const std::unordered_set<int> kDpmFamily1Domains = {0 /* dla */, 2 /* mc */};

// Keys match exactly and case-sensitively, so a line still carrying its newline, or "D1", finds
// nothing.
const std::unordered_map<std::string, int> kPcieDStates = {
    {"D0", 0},
    {"D3hot", 1},
    {"D3cold", 2},
};

// A single row, ycore with id 0, unlike ycore's id 1 in kPowerIpNames.
const QzIdNameTable kCoarseClockGatingIps = {{0, "ycore"}};

// Its own id order, with dla 0 and ycore 8, so these ids cannot index the DPM or power tables.
const QzIdNameTable kVoltageCurrentIpNames = {
    {0, "dla"}, {1, "soc"}, {2, "ccx"}, {3, "g2d"}, {4, "mc"}, {5, "dnoc"}, {6, "vpue"}, {7, "vpud"}, {8, "ycore"},
};

// Keyed by DPM domain id like kDpmLevelCounts, without dla (0) or eth (14).
const QzIdNameTable kDpmUsageIpNames = {
    {1, "ycore"}, {2, "mc"}, {3, "soc"}, {4, "dnoc"}, {5, "vpue"}, {6, "vpud"}, {10, "ccx"},
};

// The same words are allowed for feature kind 3 in the kDpmFeatureUnits tables, except that family
// 1 allows only ravs, tdc, pcc and drm.
const QzIdNameTable kDpmFeatureNames = {
    {3, "ravs"}, {4, "tdc"}, {5, "pcc"}, {6, "drm"}, {7, "didt"}, {8, "hbmotp"},
};

// Only items 1 and 3 have a row, each mapped to the same number; items 0, 2 or any other find
// nothing.
const std::unordered_map<int, int> kEepromMarginItems = {{1, 1}, {3, 3}};

// Kinds 0 to 2 hold unit names and kind 3 feature words; dla is allowed on family 1 but in no kind
// on family 2.
const QzFeatureUnitTable kDpmFeatureUnitsFamily1 = {
    {0, {"dla", "vpue", "vpud", "hbm", "g2d"}},
    {1, {"dla", "mc", "soc", "dnoc", "vpue", "vpud", "ccx", "g2d"}},
    {2, {"dla", "vpue", "vpud", "mc", "soc"}},
    {3, {"ravs", "tdc", "pcc", "drm"}},
};

// Family 2 puts ycore in place of dla, adds csc to kind 2, and adds didt and hbmotp to kind 3.
const QzFeatureUnitTable kDpmFeatureUnitsFamily2 = {
    {0, {"ycore", "vpue", "vpud", "hbm"}},
    {1, {"ycore", "mc", "soc", "dnoc", "vpue", "vpud", "ccx"}},
    {2, {"csc", "ycore", "vpue", "vpud", "soc", "dnoc"}},
    {3, {"ravs", "tdc", "pcc", "didt", "drm", "hbmotp"}},
};

// ISA 15.0 keeps family 2's kind 3 set, narrows kinds 0 to 2, and adds eth to kind 1.
const QzFeatureUnitTable kDpmFeatureUnitsIsa15 = {
    {0, {"ycore", "hbm"}},
    {1, {"ycore", "mc", "soc", "dnoc", "eth"}},
    {2, {"csc", "ycore", "soc", "dnoc"}},
    {3, {"ravs", "tdc", "pcc", "didt", "drm", "hbmotp"}},
};

// ---- RAS service ------------------------------------------------------------

const std::unordered_map<std::string, int> kRasBlockIds = {
    {"MC", 0},      {"PCIE", 1},    {"FUSE", 2},    {"G2D", 3},     {"INT", 4},     {"HAG", 5},     {"VUROLK", 6},
    {"SMP0", 7},    {"SMP1", 8},    {"CCX0", 9},    {"CCX1", 10},   {"CCX2", 11},   {"CCX3", 12},   {"DLA0", 13},
    {"DLA1", 14},   {"VPUE0", 15},  {"VPUE1", 16},  {"VPUD0", 17},  {"VPUD1", 18},  {"VPUD2", 19},  {"VPUD3", 20},
    {"VPUD4", 21},  {"VPUD5", 22},  {"VPUD6", 23},  {"VPUD7", 24},  {"DMA0", 25},   {"DMA1", 26},   {"DMA2", 27},
    {"DMA3", 28},   {"DMA4", 29},   {"MCCTL0", 30}, {"MCCTL1", 31}, {"MCCTL2", 32}, {"MCCTL3", 33}, {"DHUB1", 34},
    {"DHUB2", 35},  {"DHUB3", 36},  {"DHUB4", 37},  {"DHUB5", 38},  {"DHUB6", 39},  {"DHUB7", 40},  {"ATH", 41},
    {"ATUL20", 42}, {"ATUL21", 43}, {"XSC", 44},    {"CE", 45},     {"ETH", 46},    {"ETHSC", 47},
};

// ---- firmware log service ---------------------------------------------------

const std::unordered_map<std::string, int> kLogLevelIds = {
    {"NONE", 0}, {"FATAL", 1}, {"ERROR", 2}, {"WARN", 3}, {"INFO", 4}, {"DEBUG", 5},
};

// Inverse of kLogLevelIds; both must change together so that a level read back names the id it was
// set with.
const QzIdNameTable kLogLevelNames = {
    {0, "NONE"}, {1, "FATAL"}, {2, "ERROR"}, {3, "WARN"}, {4, "INFO"}, {5, "DEBUG"},
};

// Ordered by id, so "all" (9) is stored last; family 1 has ccx3 (5) but no ycore.
const QzModuleTable kLogLevelModulesFamily1 = {
    {9, "all"}, {0, "smp0"}, {1, "smp1"}, {2, "ccx0"}, {3, "ccx1"}, {4, "ccx2"}, {5, "ccx3"},
};

// Family 2 replaces ccx3 (5) with ycore (6), leaving no id 5.
const QzModuleTable kLogLevelModulesFamily2 = {
    {9, "all"}, {0, "smp0"}, {1, "smp1"}, {2, "ccx0"}, {3, "ccx1"}, {4, "ccx2"}, {6, "ycore"},
};

// No ccx modules; eth (7) and disp (8) are added, with the ids of ETH and DISP in
// kFirmwareCoreNames.
const QzModuleTable kLogLevelModulesIsa15 = {
    {9, "all"}, {0, "smp0"}, {1, "smp1"}, {6, "ycore"}, {7, "eth"}, {8, "disp"},
};

// Upper-case names for core ids 0 to 8; the module tables use the lower-case words of the same
// ids.
const QzIdNameTable kFirmwareCoreNames = {
    {0, "SMP0"}, {1, "SMP1"}, {2, "CCX0"}, {3, "CCX1"}, {4, "CCX2"}, {5, "CCX3"}, {6, "YCORE"}, {7, "ETH"}, {8, "DISP"},
};

// ---- usage service ----------------------------------------------------------

const std::unordered_map<int, std::unordered_map<int, QzUsageEngineLine>> kUsageEngineLines = {
    {1, {{0, {1, 8}}, {1, {2, 8}}, {2, {3, 4}}, {3, {4, 4}}}},
    {2, {{1, {1, 1}}, {2, {2, 8}}}},
};

// Ids 0 to 6 with no gaps, so a negative id or one above 6 finds no name.
const QzIdNameTable kUsageSwitchNames = {
    {0, "ycore_use"}, {1, "vpud_use"},  {2, "vpue_use"},     {3, "pcie_band"},
    {4, "hbm_band"},  {5, "dnoc_band"}, {6, "ycore_ap_use"},
};

// ---- version service --------------------------------------------------------

const QzIdCountTable kFirmwareComponentLines = {
    {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6},
};

// ==== tables: power (power, internal power management) ====

const std::unordered_map<int, QzRailVoltageLimit> kRailVoltageLimits = {
    {0, {470, 950}}, {1, {470, 950}}, {2, {1128, 1272}}, {3, {850, 950}}, {4, {1128, 1272}},
};

// ==== end of power ====

// ==== tables: clocks (clocks, PLL search, DPM) ====

const std::array<float, 30> kPllDividers = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 15, 16, 18, 20, 21, 24, 25, 28, 30, 32, 35, 36, 40, 42, 48, 49, 56, 64,
};

// Built once by a lambda invoked in place: halves 8 to 510 give 4.0, 4.5, ... 255.0, which is 510
// - 8 + 1 = 503 values, each a multiple of 0.5 and exact in float.
const std::vector<float> kPllFineDividers = [] {
  std::vector<float> dividers;
  // Dividing by 2.0f keeps the half steps; integer division would drop every .5 divider.
  for (int halves = 8; halves <= 510; ++halves) dividers.push_back(static_cast<float>(halves) / 2.0f);
  return dividers;
}();

// Adds dla (0), g2d (8) and eth (14) to the domains of kDpmUsageIpNames; ids 7, 9 and 11 to 13
// have no name.
const QzIdNameTable kDpmDomainNames = {
    {0, "dla"},  {1, "ycore"}, {2, "mc"},   {3, "soc"},  {4, "dnoc"},
    {5, "vpue"}, {6, "vpud"},  {8, "g2d"},  {10, "ccx"}, {14, "eth"},
};

const QzIdCountTable kDpmDomainLines = {
    {0, 1},   // dla
    {1, 1},   // ycore
    {2, 2},   // mc
    {3, 3},   // soc
    {4, 4},   // dnoc
    {5, 5},   // vpue
    {6, 6},   // vpud
    {10, 7},  // ccx
    {8, 8},   // g2d
};

//                                            dla ycore mc soc dnoc vpue vpud ccx g2d eth
const QzDpmSlotCounts kDpmSlotLevelsDefault = {8, 16, 8, 8, 8, 8, 8, 8, 8, 4};
// Family 1 lacks ycore and eth, so slots 1 and 9 are 0 and have no line.
const QzDpmSlotCounts kDpmSlotLevelsFamily1 = {8, 0, 8, 8, 8, 8, 8, 8, 8, 0};
// ISA 15.0 keeps only ycore, mc, soc, dnoc and eth.
const QzDpmSlotCounts kDpmSlotLevelsIsa15 = {0, 16, 8, 8, 8, 0, 0, 0, 0, 4};
// Family 2 lacks dla, g2d and eth.
const QzDpmSlotCounts kDpmSlotLevelsFamily2 = {0, 16, 8, 8, 8, 8, 8, 8, 0, 0};

// ==== end of clocks ====

// ==== tables: telemetry II (Ethernet, fan, voltage monitor, harvest, temperature, utilisation, PCIe, inter-GPU link, optical modules) ====

const QzIdNameTable kTemperatureSensorNames = {
    {0, "hotspot"},    {1, "hotlimit"},   {2, "soc"},        {3, "core"},       {4, "sensor[0]"},  {5, "sensor[1]"},
    {6, "sensor[2]"},  {7, "sensor[3]"},  {8, "sensor[4]"},  {9, "sensor[5]"},  {10, "sensor[6]"}, {11, "sensor[7]"},
    {12, "emclocal"},  {13, "emcremote"}, {14, "sgm452"},    {15, "hbm"},
};

// Neither family may ask for hbm (15); family 1 goes up to sensor[7] (11), while family 2 stops at
// sensor[5] (9) and adds 12 to 14.
const std::unordered_map<int, std::unordered_set<int>> kTemperatureSensorSets = {
    {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14}},
};

// Float keys are compared exactly; 2.5, 5, 8, 16 and 32 are exact in binary, so a parsed 8.0 finds
// generation 3, while 8.0001 finds nothing with find.
const std::map<float, unsigned> kPcieSpeedToGeneration = {
    {2.5f, 1}, {5.0f, 2}, {8.0f, 3}, {16.0f, 4}, {32.0f, 5},
};

// A fixed absolute path as it stands on a real machine; it is read through the platform functions,
// which map it, so that the simulated root applies.
const std::string kSmbiosTablePath = "/sys/firmware/dmi/tables/DMI";

// ==== end of telemetry II ====

// ==== tables: memory and reliability (EEPROM, ECC, HBM, memory controller, RAS, fuse, registers, CXL) ====

const QzRegisterBankWindow kRegisterBankWindows[11] = {
    {0x60000, 0x603db, 1}, {0x60400, 0x607db, 2}, {0x60800, 0x60bdb, 3},  {0x60c00, 0x60fdb, 4},
    {0x61000, 0x613db, 5}, {0x61400, 0x617db, 6}, {0x61800, 0x61bdb, 7},  {0x61c00, 0x61fdb, 8},
    {0x62000, 0x623db, 9}, {0x62400, 0x627db, 10}, {0x62800, 0x62bff, 0},
};

// ==== end of memory and reliability ====

// ==== tables: maintenance (device operations, update, MMIO window check, force flash, reset) ====

const std::unordered_map<unsigned, unsigned> kForceFlashImageIds = {
    {0x00020101, 0x4000}, {0x00020102, 0x4001}, {0x00020103, 0x4080}, {0x00020104, 0x4081},
    {0x00020105, 0x4083}, {0x00020106, 0x4040}, {0x00020107, 0x4020},
};

// ==== end of maintenance ====

// ==== tables: firmware (GPU slices, firmware log, versions, events) ====

const QzModuleTable kLogModuleMasksFamily1 = {
    {0, "smp0"}, {1, "smp1"}, {2, "ccx0"}, {3, "ccx1"}, {4, "ccx2"}, {5, "ccx3"},
};

// The rows of kLogLevelModulesFamily2 without the "all" row, ycore at 6 and no id 5.
const QzModuleTable kLogModuleMasksFamily2 = {
    {0, "smp0"}, {1, "smp1"}, {2, "ccx0"}, {3, "ccx1"}, {4, "ccx2"}, {6, "ycore"},
};

// The rows of kLogLevelModulesIsa15 without "all": no ccx modules.
const QzModuleTable kLogModuleMasksIsa15 = {
    {0, "smp0"}, {1, "smp1"}, {6, "ycore"}, {7, "eth"}, {8, "disp"},
};

const QzFirmwareFieldLines kFirmwareFieldLinesFamily1 = {1, 2, 3, 4, 5, 6, 0, 0, 0};
const QzFirmwareFieldLines kFirmwareFieldLinesFamily2 = {1, 2, 3, 4, 5, 0, 6, 7, 8};
const QzFirmwareFieldLines kFirmwareFieldLinesIsa15 = {1, 2, 0, 0, 0, 0, 3, 4, 5};

// Types 0 to 4, kept in type order by std::map; only pci_synfld (2) is limited to family 2, and
// only pci_mmio_inv (4) is also read on a virtual function.
const std::map<unsigned, QzPciEventFile> kPciEventFiles = {
    {0, {"pci_aer_ue", false, false}},
    {1, {"pci_aer_ce", false, false}},
    {2, {"pci_synfld", true, false}},
    {3, {"pci_dbe", false, false}},
    {4, {"pci_mmio_inv", false, true}},
};

// ==== end of firmware ====

}  // namespace qzsml
