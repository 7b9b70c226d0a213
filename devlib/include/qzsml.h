// qzsml: the device-management library's flat API for outside callers.
#ifndef QZSML_H
#define QZSML_H

#include <stdint.h>

#include "qzsml_return.h"

#define QZ_SML_DEVICE_KIND_NATIVE 0
#define QZ_SML_DEVICE_KIND_GVM 1
#define QZ_SML_DEVICE_KIND_VF 2

// Per-device information record. Text fields are always NUL-terminated.
typedef struct QzSmlDeviceInfo {
  int32_t index;
  int32_t reserved;  // never written by the library
  char busId[32];
  uint32_t gpuId;
  int32_t layoutNodeId;
  char uuid[96];
  uint32_t chipFamily;
  uint32_t kind;
  char modelName[32];
} QzSmlDeviceInfo;

typedef struct QzSmlPciInfo {
  char busIdLegacy[16];
  uint32_t domain;
  uint32_t bus;
  uint32_t device;
  uint32_t pciDeviceId;
  uint32_t pciSubsystemId;
  char busId[32];
} QzSmlPciInfo;

typedef struct QzSmlDpcInfo {
  int32_t dpcCount;
  int32_t apMask[8];
  int32_t apPerDpc;
} QzSmlDpcInfo;

typedef struct QzSmlInactiveReason {
  int32_t code;
  char text[64];
} QzSmlInactiveReason;

// A device linked to a port of a device's inter-GPU link.
typedef struct QzSmlPeerInfo {
  int32_t index;  // -1 when there is none
  char busId[32];
  int32_t flag;   // die of the peer (written only by the per-die member)
} QzSmlPeerInfo;

#define QZ_SML_PROCESS_NAME_SIZE 64
#define QZ_SML_PROCESS_MAX_GPUS 64

// VRAM a process holds on one GPU.
typedef struct QzSmlProcessGpuUsage {
  char busId[32];
  int32_t deviceIndex;  // 9999 when no device has the bus id
  uint64_t vramBytes;
} QzSmlProcessGpuUsage;

typedef struct QzSmlProcessGpuUsageV2 {
  char busId[32];
  int32_t deviceIndex;
  uint64_t vramBytes;
  uint32_t gpuIdHigh;  // high 16 bits of the driver's GPU id
  int32_t localId;     // local id of the GPU slice, -1 when no slice
} QzSmlProcessGpuUsageV2;

typedef struct QzSmlProcessInfo {
  int32_t pid;
  char name[QZ_SML_PROCESS_NAME_SIZE];
  uint32_t gpuCount;
  QzSmlProcessGpuUsage gpus[QZ_SML_PROCESS_MAX_GPUS];
} QzSmlProcessInfo;

typedef struct QzSmlProcessInfoV2 {
  int32_t pid;
  char name[QZ_SML_PROCESS_NAME_SIZE];
  uint32_t gpuCount;
  QzSmlProcessGpuUsageV2 gpus[QZ_SML_PROCESS_MAX_GPUS];
} QzSmlProcessInfoV2;

// Same layout as QzSmlProcessInfoV2; every field is written.
typedef struct QzSmlProcessInfoV3 {
  int32_t pid;
  char name[QZ_SML_PROCESS_NAME_SIZE];
  uint32_t gpuCount;
  QzSmlProcessGpuUsageV2 gpus[QZ_SML_PROCESS_MAX_GPUS];
} QzSmlProcessInfoV3;

// ==== records: power (power, internal power management) ====

// Voltage, current and power of one PMBus rail, in the driver's units
// (millivolts, milliamperes, milliwatts). The members hand it over as an
// int array of three in this order.
typedef struct QzSmlPmbusRailInfo {
  int32_t voltage;
  int32_t current;
  int32_t power;
} QzSmlPmbusRailInfo;

// One power input ("way") of the board, in the driver's milli-units;
// 0xFFFFFFFF where the driver gave no value.
typedef struct QzSmlBoardWayElectricInfo {
  uint32_t voltage;
  uint32_t current;
  uint32_t power;
} QzSmlBoardWayElectricInfo;

// Power states of one IP block: states[k] is state bit k (1 set, 0 clear,
// -1 absent); count is the number of valid states (0: no such IP).
typedef struct QzSmlIpPowerState {
  int32_t states[8];
  int32_t count;
} QzSmlIpPowerState;

typedef struct QzSmlIpPowerStateInfo {
  QzSmlIpPowerState dla;
  QzSmlIpPowerState ycore;
  QzSmlIpPowerState vpue;
  QzSmlIpPowerState vpud;
  QzSmlIpPowerState hbm;
  QzSmlIpPowerState g2d;
  QzSmlIpPowerState dma;
} QzSmlIpPowerStateInfo;

// "readdrm": values[0] on an N-class (family 1) board, values[1] and
// values[2] on a C-class (family 2) board.
typedef struct QzSmlDrmInfo {
  int32_t values[3];
} QzSmlDrmInfo;

// Slots of a rail value record.
#define QZ_SML_RAIL_SOC 0
#define QZ_SML_RAIL_CORE 1
#define QZ_SML_RAIL_HBM 2
#define QZ_SML_RAIL_HBM2 3
#define QZ_SML_RAIL_PCIE 4
#define QZ_SML_RAIL_EXTRA 5  // the sixth line of a two-die board
#define QZ_SML_RAIL_SLOTS 6

// One quantity of every rail of a die (-1 where the board has no such rail
// or the driver does not support it).
typedef struct QzSmlRailValueInfo {
  int32_t values[QZ_SML_RAIL_SLOTS];
} QzSmlRailValueInfo;

// Rail summary of a die: total is the sum of the power slots that are not -1
// (capped at INT32_MAX).
typedef struct QzSmlRailPowerInfo {
  QzSmlRailValueInfo voltages;
  QzSmlRailValueInfo currents;
  QzSmlRailValueInfo powers;
  int32_t total;
} QzSmlRailPowerInfo;

// DIDT configuration (sub-command 3) or DDC configuration (sub-command 1) of
// "didtctl". values[0] is the enable; values[3] of the DDC configuration is
// the DDC value.
typedef struct QzSmlDidtInfo {
  int32_t values[6];
} QzSmlDidtInfo;

typedef struct QzSmlDidtParamInfo {
  int32_t values[5];
} QzSmlDidtParamInfo;

typedef struct QzSmlDidtExtParamInfo {
  int32_t values[4];
} QzSmlDidtExtParamInfo;

// "dpmctl": one group of five values per line (-1 where absent).
typedef struct QzSmlDpmControlInfo {
  int32_t groups[7][5];
} QzSmlDpmControlInfo;

// "dpmusage": one value per line (-1 where absent).
typedef struct QzSmlDpmUsageInfo {
  int32_t values[7];
} QzSmlDpmUsageInfo;

// "dpmfeature": four groups of nine states (1 enabled, 0 disabled), indexed
// by unit id in the first three and by feature id in the last.
typedef struct QzSmlDpmFeatureInfo {
  int32_t deepSleep[9];
  int32_t dpm[9];
  int32_t spreadSpectrum[9];
  int32_t features[9];
} QzSmlDpmFeatureInfo;

// "eeprom_margin_ctrl": the four values of its reply.
typedef struct QzSmlEepromMarginInfo {
  uint32_t values[4];
} QzSmlEepromMarginInfo;

// ==== end of power ====

// ==== records: clocks (clocks, PLL search, DPM) ====

// Values of one clock domain: `count` values stored (at most
// QZ_SML_CLOCK_GROUP_VALUES), 0 when the driver lists none.
#define QZ_SML_CLOCK_GROUP_VALUES 9
typedef struct QzSmlClockGroup {
  int32_t count;
  int32_t values[QZ_SML_CLOCK_GROUP_VALUES];
} QzSmlClockGroup;

// Clock values in MHz of twelve clock domains (the order differs from the
// numbering of the clock domain ids).
typedef struct QzSmlClockInfo {
  QzSmlClockGroup csc, dla, ycore, mc, mc0, mc1, vpue, vpud, soc, dnoc, gpu, ccx;
} QzSmlClockInfo;

// Clock status values of the same twelve domains, same layout.
typedef struct QzSmlClockStatusInfo {
  QzSmlClockGroup csc, dla, ycore, mc, mc0, mc1, vpue, vpud, soc, dnoc, gpu, ccx;
} QzSmlClockStatusInfo;

// Spread-spectrum settings: four values per domain, in the driver's order.
typedef struct QzSmlSpreadSpectrumInfo {
  uint32_t csc[4];
  uint32_t ycore[4];
  uint32_t vpue[4];
  uint32_t vpud[4];
  uint32_t soc[4];
  uint32_t dnoc[4];
} QzSmlSpreadSpectrumInfo;

// A spread-spectrum setting: three values, written in this order after the
// enable word.
typedef struct QzSmlSpreadSpectrumSettingInfo {
  uint32_t values[3];
} QzSmlSpreadSpectrumSettingInfo;

// Slots of the DPM records.
typedef enum QzSmlDpmSlot {
  QZ_SML_DPM_SLOT_DLA = 0,
  QZ_SML_DPM_SLOT_YCORE = 1,
  QZ_SML_DPM_SLOT_MC = 2,
  QZ_SML_DPM_SLOT_SOC = 3,
  QZ_SML_DPM_SLOT_DNOC = 4,
  QZ_SML_DPM_SLOT_VPUE = 5,
  QZ_SML_DPM_SLOT_VPUD = 6,
  QZ_SML_DPM_SLOT_CCX = 7,
  QZ_SML_DPM_SLOT_G2D = 8,
  QZ_SML_DPM_SLOT_ETH = 9,
  QZ_SML_DPM_SLOTS = 10
} QzSmlDpmSlot;

// Clock (MHz) or voltage of every level of one DPM domain; `count` values
// are stored, 0 for a domain the board lacks.
#define QZ_SML_DPM_LEVELS 16
typedef struct QzSmlDpmLevelGroup {
  int32_t values[QZ_SML_DPM_LEVELS];
  int32_t count;
} QzSmlDpmLevelGroup;

typedef struct QzSmlDpmTableInfo {
  QzSmlDpmLevelGroup slots[QZ_SML_DPM_SLOTS];
} QzSmlDpmTableInfo;

// Current performance level per slot; -1 for a domain the board lacks.
typedef struct QzSmlPerfLevelInfo {
  int32_t levels[QZ_SML_DPM_SLOTS];
} QzSmlPerfLevelInfo;

// Highest usable level index of seven domains ("dpmcount" line order).
typedef struct QzSmlDpmLevelCountInfo {
  int32_t ycore, mc, soc, dnoc, vpue, vpud, ccx;
} QzSmlDpmLevelCountInfo;

// Highest usable level index per slot; -1 where nothing was read.
typedef struct QzSmlDpmLevelCountInfoV2 {
  int32_t levels[QZ_SML_DPM_SLOTS];
} QzSmlDpmLevelCountInfoV2;

// Per-level DPM counters: 64 counters in seven groups starting at 0 (ycore,
// 16 entries), 16 (mc), 24 (soc), 32 (dnoc), 40 (vpue), 48 (vpud) and 56
// (ccx), 8 entries each; and seven counts (values read per group).
#define QZ_SML_DPM_COUNTERS 64
#define QZ_SML_DPM_COUNTER_GROUPS 7

// ==== end of clocks ====

// ==== records: telemetry II (Ethernet, fan, voltage monitor, harvest, temperature, utilisation, PCIe, inter-GPU link, optical modules) ====

#include <stdbool.h>  // the usage-switch members take a bool

// ---- temperatures ----
#define QZ_SML_TEMPERATURE_VALUES 43
#define QZ_SML_TEMPERATURE_SENSORS 35
#define QZ_SML_TEMPERATURE_NOT_AVAILABLE 2147483647
// Die temperatures in hundredths of a degree Celsius; INT32_MAX marks a value
// that is not available. values[0..34] are the sensors "sensor[N]"; 35-42
// the lines that follow them (35 hotspot, 37 VR soc, 38 VR core, 39 air
// inlet, 41 air outlet; the others by position).
typedef struct QzSmlTemperatureInfo {
  int32_t values[QZ_SML_TEMPERATURE_VALUES];
} QzSmlTemperatureInfo;

#define QZ_SML_TS_TEMPERATURE_ROWS 35
#define QZ_SML_TS_TEMPERATURE_PLACES 16
#define QZ_SML_TS_TEMPERATURE_EMPTY (-12800)
// One line of the thermal-sensor array: -12800 marks an empty place;
// validCount is the number of leading places that are not empty.
typedef struct QzSmlTsTemperatureRow {
  int32_t values[QZ_SML_TS_TEMPERATURE_PLACES];
  int32_t validCount;
} QzSmlTsTemperatureRow;

typedef struct QzSmlTsTemperatureInfo {
  QzSmlTsTemperatureRow rows[QZ_SML_TS_TEMPERATURE_ROWS];
  int32_t rowCount;  // rows filled
} QzSmlTsTemperatureInfo;

// ---- voltage monitors, Ethernet ----
// One line of "showvmread": up to sixteen values (millivolts), -1 unread.
typedef struct QzSmlVoltageMonitorInfo {
  int32_t values[16];
  int32_t count;  // values read from the line
} QzSmlVoltageMonitorInfo;

// One cell of the Ethernet serdes SNR grid (row r, column c is element
// r * columns + c of the caller's array).
typedef struct QzSmlEthSerdesSnrInfo {
  uint32_t values[4];
} QzSmlEthSerdesSnrInfo;

// The six lines of "showethitbandwidth" in line order.
typedef struct QzSmlEthBandwidthInfo {
  int32_t values[6];
} QzSmlEthBandwidthInfo;

#define QZ_SML_HARVEST_TEXT_SIZE 1025

// ---- usage ----
// Memory sizes and use in kilobytes.
typedef struct QzSmlMemoryUsageInfo {
  int64_t hbmVramTotal;
  int64_t hbmVramUsed;
  int64_t vramTotal;
  int64_t vramUsed;
  int64_t xttTotal;
  int64_t xttUsed;
} QzSmlMemoryUsageInfo;

typedef struct QzSmlIpUsageGroup {
  int32_t values[9];  // -1: no value
  int32_t count;      // values the group holds on this board
} QzSmlIpUsageGroup;

typedef struct QzSmlIpUsageInfo {
  QzSmlIpUsageGroup groups[6];
} QzSmlIpUsageInfo;

// 0 usage of group 0, 1 AP usage (C-class; -1 otherwise), 2-4 groups 1-3,
// 5 group 5; -1 means no value.
typedef struct QzSmlDeviceUsageInfo {
  int32_t values[6];
} QzSmlDeviceUsageInfo;

typedef struct QzSmlVpuStatusInfo {
  int32_t values[3];
} QzSmlVpuStatusInfo;

// Usage-counting switches by id (0 "ycore_use" ... 6 "ycore_ap_use"); 1024
// marks a switch that was not read.
#define QZ_SML_USAGE_SWITCH_UNREAD 1024
typedef struct QzSmlUsageSwitchInfo {
  uint32_t values[7];
} QzSmlUsageSwitchInfo;

typedef struct QzSmlXpuUsageDebugGroup {
  int32_t values[24];  // up to eight lines of three values
  int32_t lineCount;
} QzSmlXpuUsageDebugGroup;

typedef struct QzSmlXpuUsageDebugInfo {
  QzSmlXpuUsageDebugGroup groups[6];
} QzSmlXpuUsageDebugInfo;

typedef struct QzSmlXpuUsageDebugMaxGroup {
  int32_t values[3];
  int32_t count;
} QzSmlXpuUsageDebugMaxGroup;

typedef struct QzSmlXpuUsageDebugMaxInfo {
  QzSmlXpuUsageDebugMaxGroup groups[6];
} QzSmlXpuUsageDebugMaxInfo;

// ---- PCIe ----
typedef struct QzSmlPcieLinkInfo {
  float speed;     // GT/s
  uint32_t width;  // lanes
} QzSmlPcieLinkInfo;

// The six lines of "showupstreambandwidth"; 0 is the receive and 2 the
// transmit bandwidth (MB/s).
typedef struct QzSmlPcieUpstreamBandwidthInfo {
  int32_t values[6];
} QzSmlPcieUpstreamBandwidthInfo;

typedef struct QzSmlPcieThroughputInfo {
  uint32_t rx;
  uint32_t tx;
} QzSmlPcieThroughputInfo;

// One group of four lines of "showdmabandwidth".
typedef struct QzSmlPcieDmaBandwidthInfo {
  int32_t values[4];
} QzSmlPcieDmaBandwidthInfo;

// ---- inter-GPU link ----
typedef struct QzSmlVuroLinkBandwidthInfo {
  int32_t first;
  int32_t second;
} QzSmlVuroLinkBandwidthInfo;

typedef struct QzSmlVuroLinkTrafficInfo {
  uint64_t first;
  uint64_t second;
} QzSmlVuroLinkTrafficInfo;

typedef struct QzSmlVuroLinkInfo {
  float speed;
  int32_t width;
} QzSmlVuroLinkInfo;

// A port's link status: 0-4 as the driver reports it, 5 no usable value.
#define QZ_SML_VURO_LINK_STATUS_UNKNOWN 5
// Entries of the device-level link reads of a two-die board.
#define QZ_SML_VURO_LINK_MERGED_PORTS 7

// ---- optical modules ----
#define QZ_SML_OPTICAL_MODULES 3

typedef struct QzSmlOpticalModuleStatusInfo {
  int32_t values[8];  // value 0: temperature (hundredths of a degree); 2: present when non-zero
} QzSmlOpticalModuleStatusInfo;

// Identification fields of the module memory; texts are terminated after
// their 16 (revision: 2) characters, the bytes after the terminator are not
// written.
typedef struct QzSmlOpticalModuleInfo {
  char vendorName[32];
  int32_t vendorOui[3];
  char partNumber[32];
  char revision[32];
  char serialNumber[32];
} QzSmlOpticalModuleInfo;

// Low and high 16-bit halves of the four words read back (all 0 for a module
// that is not present).
typedef struct QzSmlOpticalModuleRegisterInfo {
  uint32_t values[8];
} QzSmlOpticalModuleRegisterInfo;

// ==== end of telemetry II ====

// ==== records: memory and reliability (EEPROM, ECC, HBM, memory controller, RAS, fuse, registers, CXL) ====

// ---- EEPROM ----
// Text sizes the caller provides (bytes with the NUL).
#define QZ_SML_EEPROM_INFO_SIZE 1024
#define QZ_SML_PCBA_SERIAL_SIZE 32
// Error records of the board EEPROM: the caller's array holds this many.
#define QZ_SML_EEPROM_RECORD_COUNT 20

// One EEPROM error record (nine dwords).
typedef struct QzSmlEepromRecordInfo {
  uint32_t word0;
  uint32_t word1;
  uint64_t value;  // low half the third dword, high half the fourth
  uint32_t words[5];
} QzSmlEepromRecordInfo;

// The board's exception-part record.
typedef struct QzSmlExceptionPartInfo {
  uint32_t value0;
  uint32_t value1;
  int32_t value2;
  int32_t value3;
  int32_t value4;
} QzSmlExceptionPartInfo;

// ---- ECC ----
// One group of four "get_ecc_scrub" lines.
typedef struct QzSmlEccScrubInfo {
  uint32_t values[4];
} QzSmlEccScrubInfo;

typedef struct QzSmlMemoryEccInfo {
  uint32_t counters[5];
} QzSmlMemoryEccInfo;

// The kernel's AER statistics of the device's PCI function.
typedef struct QzSmlPcieAerInfo {
  int32_t correctable[9];
  int32_t fatal[18];
  int32_t nonFatal[18];
} QzSmlPcieAerInfo;

// ---- HBM and memory controller ----
#define QZ_SML_HBM_TRAIN_STATUS_SIZE 2048
#define QZ_SML_HBM_AC_TIMING_SIZE 8192
#define QZ_SML_HBM_CONTROL_DUMP_SIZE 8192
#define QZ_SML_HBM_TEMPERATURE_SIZE 1025
#define QZ_SML_MC_AC_TIMING_SIZE 2048
// Most entries of the HBM control attribute the library accepts: the
// counters member writes 1 + 2 * entries values, the values member
// 1 + entries; a driver reporting more entries gets 4 and nothing is written.
#define QZ_SML_HBM_CONTROL_MAX_ENTRIES 256

typedef struct QzSmlHbmBandwidthInfo {
  int32_t value0;
  int32_t value1;
} QzSmlHbmBandwidthInfo;

typedef struct QzSmlHbmRatioInfo {
  int32_t a;
  int32_t b;
  int32_t c;
  float ratio;  // a / (b + c - 2a), 0 when the divisor is 0
} QzSmlHbmRatioInfo;

typedef struct QzSmlHbmControlInfo {
  uint32_t entryCount;
  uint32_t value;
} QzSmlHbmControlInfo;

// ---- RAS ----
#define QZ_SML_RAS_MAX_ENTRIES 128

typedef struct QzSmlRasErrorCountEntry {
  int32_t blockId;
  uint32_t reserved;  // never written by the library
  int32_t count1;
  int32_t count2;
} QzSmlRasErrorCountEntry;

typedef struct QzSmlRasErrorCountInfo {
  QzSmlRasErrorCountEntry entries[QZ_SML_RAS_MAX_ENTRIES];
  uint32_t entryCount;
} QzSmlRasErrorCountInfo;

typedef struct QzSmlRasStatusEntry {
  uint32_t blockId;
  uint32_t status;
  int32_t value;
} QzSmlRasStatusEntry;

typedef struct QzSmlRasStatusInfo {
  QzSmlRasStatusEntry entries[QZ_SML_RAS_MAX_ENTRIES];
  uint32_t entryCount;
} QzSmlRasStatusInfo;

// ---- fuses ----
#define QZ_SML_FUSE_INFO_SIZE 4096
#define QZ_SML_CHIP_SERIAL_SIZE 32
// The fuse bit dump fills this many 64-bit values: the low 32 bits of the
// first the number n of pieces (its high half is left alone), then n pieces.
#define QZ_SML_FUSE_DUMP_SIZE 41

typedef struct QzSmlFuseCoefficientGroup {
  float f0;
  float f1;
  float f2;
  float f3;
  float f4;
  float f5;
} QzSmlFuseCoefficientGroup;

typedef struct QzSmlFuseCoefficientInfo {
  QzSmlFuseCoefficientGroup groups[9];
} QzSmlFuseCoefficientInfo;

// ---- registers ----
// A read of a banked register fills this many values.
#define QZ_SML_BANKED_REGISTER_VALUES 256

// ---- CXL ----
#define QZ_SML_CXL_STATUS_SIZE 51
#define QZ_SML_CXL_DDR_INFO_SIZE 1025

typedef struct QzSmlCxlLinkModeInfo {
  char mode[12];  // at most 10 characters
  uint32_t value;
  int32_t width;
} QzSmlCxlLinkModeInfo;

typedef struct QzSmlCxlDeviceInfo {
  uint32_t deviceIndex;
  char id0[11];
  char id1[11];
  char id2[5];
  char id3[5];
  char text[21];
  char serial[24];
  char vendor[103];
  QzSmlCxlLinkModeInfo linkMode;
} QzSmlCxlDeviceInfo;

// Ports: value j of port k (k = 1, 2) at ports[3 * j + k - 1]; the third
// entry of each group of three is left as the caller had it.
typedef struct QzSmlCxlPortInfo {
  int32_t status;
  int32_t ports[12];
  int32_t counters[4];
} QzSmlCxlPortInfo;

// ==== end of memory and reliability ====

// ==== records: maintenance (device operations, update, MMIO window check, force flash, reset) ====

// One SMBus or PMBus access. The caller fills bus, address, command (and
// value for PMBus, data for a write); a read fills data with the reply word
// (at most 8 characters and the NUL). Texts that go into a driver command
// line hold no line end; bus and address hold no blank either.
typedef struct QzSmlBusAccessInfo {
  char bus[9];       // at least two characters
  char address[11];
  int32_t command;   // written in decimal
  uint32_t value;    // PMBus only: written as "0x" and lower-case hex
  char data[9];
} QzSmlBusAccessInfo;

// Reply of the CTF (critical temperature fault) query.
typedef struct QzSmlCtfInfo {
  uint64_t count;
  int32_t value;
} QzSmlCtfInfo;

// Counter kinds of qzSmlExGetCounter and qzSmlExResetCounter: 0 the CTF
// counter, 1 to 4 the event counters, 5 the LP2 counter.
#define QZ_SML_COUNTER_CTF 0
#define QZ_SML_COUNTER_LP2 5

// A firmware update request (filled by the caller, partly written back).
typedef struct QzSmlFirmwareUpdateInfo {
  uint32_t timeoutSeconds;  // time the driver may take: 60 s at least, 36000 s at most
  char imagePath[152];      // NUL-terminated
  uint32_t targetType;      // 1 skips the pre-update checks
  uint32_t status;          // out: the driver's status byte; 100 when the image's
                            // device values differ from the board's
  uint32_t deviceValue0;    // out: the board's values, written when they differ
  uint32_t deviceValue1;
} QzSmlFirmwareUpdateInfo;

// Stage word of qzSmlExForceFlash (written only on failure).
#define QZ_SML_FLASH_STAGE_IMAGE_UNREADABLE 1
#define QZ_SML_FLASH_STAGE_UNKNOWN_BOARD 2
#define QZ_SML_FLASH_STAGE_WRONG_DEVICE 3
#define QZ_SML_FLASH_STAGE_NO_DRIVER 4
#define QZ_SML_FLASH_STAGE_BOARD_ACTIVE 5
#define QZ_SML_FLASH_STAGE_NO_BAR5 6
#define QZ_SML_FLASH_STAGE_NO_DECODING 7
#define QZ_SML_FLASH_STAGE_UNKNOWN_IMAGE 8

#ifdef __cplusplus
static_assert(sizeof(QzSmlBusAccessInfo) == 40, "QzSmlBusAccessInfo size");
static_assert(sizeof(QzSmlCtfInfo) == 16, "QzSmlCtfInfo size");
static_assert(sizeof(QzSmlFirmwareUpdateInfo) == 172, "QzSmlFirmwareUpdateInfo size");
#endif

// ==== end of maintenance ====

// ==== records: firmware (GPU slices, firmware log, versions, events) ====

// ---- GPU slices ----
// One slice of a board in sGPU mode.
typedef struct QzSmlSgpuInfo {
  uint32_t deviceIndex;  // index of the parent device
  uint32_t sgpuIndex;    // the slice index
  uint32_t vramQuota;
  uint32_t schedPriority;
  uint32_t schedQuota;
  uint32_t minor;
  uint32_t online;
  char uuid[96];  // "GPU-" + the unique id of the slice's layout node
} QzSmlSgpuInfo;

// What the slice pool of a board has left.
typedef struct QzSmlSgpuPoolInfo {
  uint32_t totalVramQuota;
  uint32_t availableVramQuota;
  uint32_t availableSchedQuota;
} QzSmlSgpuPoolInfo;

// The three values of a slice's "meminfo", in file order.
typedef struct QzSmlSgpuMemoryInfo {
  int64_t values[3];
} QzSmlSgpuMemoryInfo;

// ---- firmware log ----
// Log levels of the firmware's SMP and CCX cores, in "loglevel" order
// (0 NONE ... 5 DEBUG, 7 a level word the library does not know). The
// counts say how many entries were filled.
typedef struct QzSmlLogLevelInfo {
  uint32_t smpCount;
  int32_t smpLevels[2];
  uint32_t ccxCount;
  int32_t ccxLevels[4];
} QzSmlLogLevelInfo;

// Caller buffers of the firmware log texts.
#define QZ_SML_LOG_LEVEL_TEXT_SIZE 257
#define QZ_SML_LOG_MODULE_TEXT_SIZE 1024

// ---- versions ----
#define QZ_SML_VERSION_TEXT_SIZE 64
#define QZ_SML_FIRMWARE_VERSION_COUNT 9

// Version texts of one die, each NUL-terminated; "unknown" when a version
// could not be read, "not support" for a firmware component the board has
// not.
typedef struct QzSmlVersionInfo {
  char vbios[QZ_SML_VERSION_TEXT_SIZE];
  char driver[QZ_SML_VERSION_TEXT_SIZE];
  char software[QZ_SML_VERSION_TEXT_SIZE];  // platform software (SDK on family 1, runtime on family 2)
  char firmware[QZ_SML_FIRMWARE_VERSION_COUNT][QZ_SML_VERSION_TEXT_SIZE];
} QzSmlVersionInfo;

// ---- events ----
// One line of a PCI error-event file.
typedef struct QzSmlPciEventInfo {
  int32_t value1;   // first number of the line (0 for an MMIO-invalid record)
  int32_t value2;   // second number (the flag of an MMIO-invalid record)
  char word[20];    // third word (the time word of an MMIO-invalid record)
  char detail[64];  // rest of the line ("disconnect" for an MMIO-invalid record)
} QzSmlPciEventInfo;

typedef struct QzSmlMmioInvalidInfo {
  uint32_t count;
  uint32_t flag;  // non-zero when a time is known
  char time[40];  // "<time word> UTC"; empty when flag is 0
} QzSmlMmioInvalidInfo;

typedef struct QzSmlEventInfo {
  uint32_t eventId;    // out
  uint32_t eventType;  // in
} QzSmlEventInfo;

typedef struct QzSmlEventDataInfo {
  uint8_t data[56];  // filled by the driver
  uint32_t eventId;  // set from the caller's event id before the wait
} QzSmlEventDataInfo;

// ==== end of firmware ====

// The members of the flat API are declared in qzsml_api.h.
#include "qzsml_api.h"

#endif
