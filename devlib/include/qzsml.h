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

// ==== end of clocks ====

// ==== records: telemetry II (Ethernet, fan, voltage monitor, harvest, temperature, utilisation, PCIe, inter-GPU link, optical modules) ====

// ==== end of telemetry II ====

// ==== records: memory and reliability (EEPROM, ECC, HBM, memory controller, RAS, fuse, registers, CXL) ====

// ==== end of memory and reliability ====

// ==== records: maintenance (device operations, update, MMIO window check, force flash, reset) ====

// ==== end of maintenance ====

// ==== records: firmware (GPU slices, firmware log, versions, events) ====

// ==== end of firmware ====

// The members of the flat API are declared in qzsml_api.h.
#include "qzsml_api.h"

#endif
