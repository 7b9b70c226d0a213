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

// The members of the flat API are declared in qzsml_api.h.
#include "qzsml_api.h"

#endif
