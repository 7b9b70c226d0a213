// Name tables of the hardware services: ids on the services' interfaces to
// the words of the driver's attribute files, and the per-board limits that go
// with them. Built before main, read-only afterwards.
//
// "Family 1" and "family 2" are chip families; "Isa15" tables are for
// family-2 boards whose ISA version is 15.0.
#ifndef QZSML_CORE_QZ_SERVICE_TABLES_H
#define QZSML_CORE_QZ_SERVICE_TABLES_H

#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qzsml {

using QzIdNameTable = std::unordered_map<int, std::string>;
using QzIdCountTable = std::unordered_map<int, unsigned>;

// ---- clock service ----------------------------------------------------------
extern const QzIdNameTable kClockDomainNames;       // 0 "csc" ... 11 "ycore"
extern const QzIdNameTable kSpreadSpectrumDomains;  // 0 "csc" ... 5 "dnoc"
// Clock domain id to number of levels.
extern const QzIdCountTable kClockLevelCountsFamily1;
extern const QzIdCountTable kClockLevelCountsFamily2;
extern const QzIdCountTable kClockLevelCountsIsa15;

// ---- power, DPM and internal power-management services ----------------------
// IP / DPM domain id to name; id 11 is the empty text.
extern const QzIdNameTable kPowerIpNames;
// Chip family (1 or 2) to {IP id to number of power state values}.
extern const std::unordered_map<int, QzIdCountTable> kIpStateCounts;
extern const QzIdNameTable kPmbusRailNames;
// DPM domain id to level count: chip family 2, and ISA-15.0 boards.
extern const QzIdCountTable kDpmLevelCounts;
extern const QzIdCountTable kDpmLevelCountsIsa15;
// Domains whose performance level can be set on chip family 1.
extern const std::unordered_set<int> kDpmFamily1Domains;
// First line of "pcipowerstate" to the D-state.
extern const std::unordered_map<std::string, int> kPcieDStates;
extern const QzIdNameTable kCoarseClockGatingIps;   // "cgcgcontrol"
extern const QzIdNameTable kVoltageCurrentIpNames;  // "showvc"
extern const QzIdNameTable kDpmUsageIpNames;        // "dpmusage"
extern const QzIdNameTable kDpmFeatureNames;        // features 3 to 8 of "dpmfeature"
// EEPROM margin item to the first word of an "eeprom_margin_ctrl" line.
extern const std::unordered_map<int, int> kEepromMarginItems;
// Feature kind (0 to 3) to the names allowed for it.
using QzFeatureUnitTable = std::unordered_map<int, std::unordered_set<std::string>>;
extern const QzFeatureUnitTable kDpmFeatureUnitsFamily1;
extern const QzFeatureUnitTable kDpmFeatureUnitsFamily2;
extern const QzFeatureUnitTable kDpmFeatureUnitsIsa15;

// ---- RAS service ------------------------------------------------------------
// Upper-case block name to block id (48 rows).
extern const std::unordered_map<std::string, int> kRasBlockIds;

// ---- firmware log service ---------------------------------------------------
extern const std::unordered_map<std::string, int> kLogLevelIds;  // "NONE" 0 ... "DEBUG" 5
extern const QzIdNameTable kLogLevelNames;                       // 0 "NONE" ... 5 "DEBUG"
// Module id to module word; 9 "all" stands for every other row. Ordered by id,
// so "all" walks the modules in ascending id order.
using QzModuleTable = std::map<int, std::string>;
extern const QzModuleTable kLogLevelModulesFamily1;
extern const QzModuleTable kLogLevelModulesFamily2;
extern const QzModuleTable kLogLevelModulesIsa15;
extern const QzIdNameTable kFirmwareCoreNames;  // 0 "SMP0" ... 8 "DISP"

// ---- usage service ----------------------------------------------------------
struct QzUsageEngineLine {
  unsigned line;        // 1-based line of "showuse"
  unsigned valueCount;  // number of values on it
};
// Chip family (1 or 2) to {engine id to its "showuse" line}.
extern const std::unordered_map<int, std::unordered_map<int, QzUsageEngineLine>> kUsageEngineLines;
extern const QzIdNameTable kUsageSwitchNames;  // 0 "ycore_use" ... 6 "ycore_ap_use"

// ---- version service --------------------------------------------------------
// Firmware component id to the 1-based line of "showfwinfo".
extern const QzIdCountTable kFirmwareComponentLines;

// ==== tables: power (power, internal power management) ====

// Millivolt range of a rail voltage setting, both bounds inclusive.
struct QzRailVoltageLimit {
  unsigned min;
  unsigned max;
};
// Rail 0 soc, 1 core, 2 hbm, 3 pcie, 4 second hbm rail. A rail without a
// row accepts only the value 0.
extern const std::unordered_map<int, QzRailVoltageLimit> kRailVoltageLimits;

// ==== end of power ====

// ==== tables: clocks (clocks, PLL search, DPM) ====

// Dividers of the fixed-divider PLL model (30 values, ascending).
extern const std::array<float, 30> kPllDividers;
// Dividers of the fine-divider PLL model: 4, 4.5, 5, ... 255 (503 values).
extern const std::vector<float> kPllFineDividers;

// DPM domain id to the name found in the lines of "dpmcount".
extern const QzIdNameTable kDpmDomainNames;
// DPM domain id to its 1-based line in "showclkrange", "showvoltagerange"
// and "showperflevel".
extern const QzIdCountTable kDpmDomainLines;
// Slots of the DPM records (0 dla, 1 ycore, 2 mc, 3 soc, 4 dnoc, 5 vpue,
// 6 vpud, 7 ccx, 8 g2d, 9 eth) and the number of levels each slot has on a
// board; 0: the board lacks the slot and its line.
constexpr unsigned kDpmSlotCount = 10;
using QzDpmSlotCounts = std::array<unsigned, kDpmSlotCount>;
extern const QzDpmSlotCounts kDpmSlotLevelsDefault;  // chip families other than 1 and 2
extern const QzDpmSlotCounts kDpmSlotLevelsFamily1;
extern const QzDpmSlotCounts kDpmSlotLevelsIsa15;    // chip family 2, ISA 15.0
extern const QzDpmSlotCounts kDpmSlotLevelsFamily2;  // chip family 2, other ISA versions

// ==== end of clocks ====

// ==== tables: telemetry II (Ethernet, fan, voltage monitor, harvest, temperature, utilisation, PCIe, inter-GPU link, optical modules) ====

// Temperature sensor id to the text that names its line in "showtemp"
// (0 "hotspot" ... 15 "hbm").
extern const QzIdNameTable kTemperatureSensorNames;
// Chip family (1 or 2) to the sensor ids it may be asked for.
extern const std::unordered_map<int, std::unordered_set<int>> kTemperatureSensorSets;
// PCIe speed in GT/s to link generation (2.5 1, 5 2, 8 3, 16 4, 32 5).
extern const std::map<float, unsigned> kPcieSpeedToGeneration;
// The firmware's SMBIOS table.
extern const std::string kSmbiosTablePath;  // "/sys/firmware/dmi/tables/DMI"

// ==== end of telemetry II ====

// ==== tables: memory and reliability (EEPROM, ECC, HBM, memory controller, RAS, fuse, registers, CXL) ====

// A window of banked registers: an address is banked when
// low <= address <= high (the bank column is the window's bank number).
struct QzRegisterBankWindow {
  unsigned long long low;
  unsigned long long high;
  unsigned long long bank;
};
// The 11 banked windows of the register access service.
extern const QzRegisterBankWindow kRegisterBankWindows[11];

// ==== end of memory and reliability ====

// ==== tables: maintenance (device operations, update, MMIO window check, force flash, reset) ====

// Force flash: image id (the word at byte 124 of an image) to the PCI device
// id of the board the image is for.
extern const std::unordered_map<unsigned, unsigned> kForceFlashImageIds;

// ==== end of maintenance ====

// ==== tables: firmware (GPU slices, firmware log, versions, events) ====

// Module id to module word of a "logmodule" line (no "all" row).
extern const QzModuleTable kLogModuleMasksFamily1;
extern const QzModuleTable kLogModuleMasksFamily2;
extern const QzModuleTable kLogModuleMasksIsa15;

// Where the nine firmware versions of a die come from: entry i is the
// 1-based line of "showfwinfo" for firmware field i, 0 for a component the
// board has not ("not support").
using QzFirmwareFieldLines = std::array<unsigned, 9>;
extern const QzFirmwareFieldLines kFirmwareFieldLinesFamily1;
extern const QzFirmwareFieldLines kFirmwareFieldLinesFamily2;
extern const QzFirmwareFieldLines kFirmwareFieldLinesIsa15;

// PCI error-event type to its file in the die-0 folder and who may read it.
struct QzPciEventFile {
  std::string file;
  bool family2Only;       // chip family 2 only
  bool virtualFunctions;  // also on a virtual function
};
extern const std::map<unsigned, QzPciEventFile> kPciEventFiles;

// ==== end of firmware ====

}  // namespace qzsml

#endif
