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
