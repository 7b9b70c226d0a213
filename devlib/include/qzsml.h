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
