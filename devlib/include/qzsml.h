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
