// Requests on the drivers' character devices "/dev/qzcd" (compute driver,
// ioctl type 'K') and "/dev/qzgvm" (virtualisation driver, type 'V').
//
// Every record below is a byte layout shared with the kernel driver: all
// fields sit at their natural alignment and every gap is a named reserved
// field, so the compiler adds no padding; the asserts at the end pin each
// offset and size, and each request number to its _IOW/_IOWR encoding.
// Records are little-endian; reserved fields must be zero.
#ifndef QZSML_CORE_QZ_DRIVER_IOCTL_H
#define QZSML_CORE_QZ_DRIVER_IOCTL_H

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qzsml {

// ---- firmware log ring mapping ------------------------------------------------

// "/dev/qzgvm": maps a "smp" ring of a board bound to the virtualisation
// driver. The whole record is zeroed before it is filled.
struct QzGvmRingMapRequest {
  std::uint32_t key;   // in: PCI address, domain << 16 | bus << 8 | device << 3 | function
  std::uint8_t die;    // in: die index
  std::uint8_t smpId;  // in: 0 "smp0", 1 "smp1"
  std::uint16_t reserved0;
  std::uint64_t mapOffset;  // out: offset to pass to mmap
  std::uint64_t mapLength;  // out: length of the mapping
  std::uint64_t reserved1;
};

// "/dev/qzcd": maps the window of device memory that holds the rings of a
// die. The whole record is zeroed before it is filled.
struct QzGpuRingMapRequest {
  std::uint32_t key;  // in: die << 16 | GPU id
  std::uint32_t reserved0;
  std::uint64_t windowStart;  // out: device address of the mapping's first byte
  std::uint32_t mapLength;    // out: length of the mapping
  std::uint32_t reserved1;
  std::uint64_t mapOffset;  // out: offset to pass to mmap
  std::uint8_t reserved2[64];
};

// One ring of a QzRingRegionRequest.
struct QzRingEntry {
  std::uint32_t ringId;  // in: 1 smp0, 2 smp1, 3 ccx0, 4 ccx1, 5 ccx2
  std::uint32_t reserved0;
  std::uint64_t windowStart;  // out: device address of the mapping's first byte
  std::uint32_t mapLength;    // out: length of the mapping
  std::uint32_t reserved1;
  std::uint64_t mapOffset;  // out: offset to pass to mmap
};

// "/dev/qzcd": maps single rings by ring id.
struct QzRingRegionRequest {
  std::uint32_t key;         // in: die << 16 | GPU id
  std::uint32_t entryCount;  // in: number of entries at `entries`
  std::uint64_t entries;     // in: address of the QzRingEntry array
};

// ---- firmware and power-table update ------------------------------------------

// Argument of every update request. "/dev/qzcd" takes the path at byte 14,
// "/dev/qzgvm" at byte 15 with byte 14 zero. All bytes not set are zero.
struct QzSmlUpdateIoctlInfo {
  std::uint32_t pciAddress;  // domain << 16 | bus << 8 | device << 3 | function
  std::uint32_t timeoutMs;
  std::uint32_t imageSize;  // bytes
  std::uint8_t status;      // out: the driver's status, 0 before the call
  std::uint8_t flags;       // low byte of the request's flags
  union {
    char qzcd[1026];  // NUL-terminated path
    struct {
      std::uint8_t reserved;
      char text[1025];  // NUL-terminated path
    } qzgvm;
  } path;
};

// ---- driver events (caller's "/dev/qzcd" descriptor) --------------------------

struct QzEventCreateRequest {
  std::uint64_t reserved0;
  std::uint32_t reserved1;
  std::uint32_t eventType;  // in
  std::uint32_t autoReset;  // in: 1
  std::uint32_t reserved2;
  std::uint32_t eventId;  // out
  std::uint32_t reserved3;
};

struct QzEventDestroyRequest {
  std::uint32_t eventId;
  std::uint32_t reserved;
};

struct QzEventWaitRequest {
  std::uint64_t eventData;   // address of the caller's event-data record
  std::uint32_t eventCount;  // 1
  std::uint32_t waitAll;     // 1
  std::uint32_t timeoutMs;
  std::uint32_t waitResult;  // out: 0 when the event arrived
};

struct QzEventSubmitRequest {
  std::uint32_t valueA;
  std::uint32_t valueB;
  std::uint32_t reserved0[4];
  std::uint32_t allOnes;  // 0xffffffff
  std::uint32_t reserved1;
  std::uint32_t one;  // 1
  std::uint32_t reserved2[2];
  std::int32_t valueC;
  std::uint32_t reserved3[3];
  std::uint32_t gpuId;  // layout GPU id of the device, 0 when none
};

struct QzEventSetupRequest {
  std::uint32_t value;  // 8
  std::uint32_t reserved;
};

// ---- request numbers ------------------------------------------------------------

constexpr unsigned long kQzgvmIoctlMapRing = 0xC0205608;        // QzGvmRingMapRequest
constexpr unsigned long kQzcdIoctlMapRingByGpuId = 0xC0604B28;  // QzGpuRingMapRequest
constexpr unsigned long kQzcdIoctlMapRingRegions = 0xC0104B3B;  // QzRingRegionRequest

constexpr unsigned long kQzcdIoctlUpdateFirmware = 0xC4104B1D;   // QzSmlUpdateIoctlInfo
constexpr unsigned long kQzcdIoctlUpdatePptable = 0xC4104B21;    // QzSmlUpdateIoctlInfo
constexpr unsigned long kQzgvmIoctlUpdateFirmware = 0xC4105607;  // QzSmlUpdateIoctlInfo
constexpr unsigned long kQzgvmIoctlUpdatePptable = 0xC4105609;   // QzSmlUpdateIoctlInfo

constexpr unsigned long kQzcdIoctlCreateEvent = 0xC0204B05;   // QzEventCreateRequest
constexpr unsigned long kQzcdIoctlDestroyEvent = 0x40084B06;  // QzEventDestroyRequest
constexpr unsigned long kQzcdIoctlWaitEvent = 0xC0184B09;     // QzEventWaitRequest
constexpr unsigned long kQzcdIoctlSubmitEvent = 0xC0404B1A;   // QzEventSubmitRequest
constexpr unsigned long kQzcdIoctlSetupEvents = 0xC0084B1E;   // QzEventSetupRequest

// ---- layout checks ----------------------------------------------------------------

#define QZ_DRIVER_RECORD(T, size)                                                                               \
  static_assert(std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>, #T " must be a plain record"); \
  static_assert(sizeof(T) == (size), #T " size")
#define QZ_DRIVER_FIELD(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "." #field " offset")

QZ_DRIVER_RECORD(QzGvmRingMapRequest, 32);
QZ_DRIVER_FIELD(QzGvmRingMapRequest, key, 0);
QZ_DRIVER_FIELD(QzGvmRingMapRequest, die, 4);
QZ_DRIVER_FIELD(QzGvmRingMapRequest, smpId, 5);
QZ_DRIVER_FIELD(QzGvmRingMapRequest, reserved0, 6);
QZ_DRIVER_FIELD(QzGvmRingMapRequest, mapOffset, 8);
QZ_DRIVER_FIELD(QzGvmRingMapRequest, mapLength, 16);
QZ_DRIVER_FIELD(QzGvmRingMapRequest, reserved1, 24);

QZ_DRIVER_RECORD(QzGpuRingMapRequest, 96);
QZ_DRIVER_FIELD(QzGpuRingMapRequest, key, 0);
QZ_DRIVER_FIELD(QzGpuRingMapRequest, reserved0, 4);
QZ_DRIVER_FIELD(QzGpuRingMapRequest, windowStart, 8);
QZ_DRIVER_FIELD(QzGpuRingMapRequest, mapLength, 16);
QZ_DRIVER_FIELD(QzGpuRingMapRequest, reserved1, 20);
QZ_DRIVER_FIELD(QzGpuRingMapRequest, mapOffset, 24);
QZ_DRIVER_FIELD(QzGpuRingMapRequest, reserved2, 32);

QZ_DRIVER_RECORD(QzRingEntry, 32);
QZ_DRIVER_FIELD(QzRingEntry, ringId, 0);
QZ_DRIVER_FIELD(QzRingEntry, reserved0, 4);
QZ_DRIVER_FIELD(QzRingEntry, windowStart, 8);
QZ_DRIVER_FIELD(QzRingEntry, mapLength, 16);
QZ_DRIVER_FIELD(QzRingEntry, reserved1, 20);
QZ_DRIVER_FIELD(QzRingEntry, mapOffset, 24);

QZ_DRIVER_RECORD(QzRingRegionRequest, 16);
QZ_DRIVER_FIELD(QzRingRegionRequest, key, 0);
QZ_DRIVER_FIELD(QzRingRegionRequest, entryCount, 4);
QZ_DRIVER_FIELD(QzRingRegionRequest, entries, 8);

QZ_DRIVER_RECORD(QzSmlUpdateIoctlInfo, 1040);
QZ_DRIVER_FIELD(QzSmlUpdateIoctlInfo, pciAddress, 0);
QZ_DRIVER_FIELD(QzSmlUpdateIoctlInfo, timeoutMs, 4);
QZ_DRIVER_FIELD(QzSmlUpdateIoctlInfo, imageSize, 8);
QZ_DRIVER_FIELD(QzSmlUpdateIoctlInfo, status, 12);
QZ_DRIVER_FIELD(QzSmlUpdateIoctlInfo, flags, 13);
QZ_DRIVER_FIELD(QzSmlUpdateIoctlInfo, path.qzcd, 14);
QZ_DRIVER_FIELD(QzSmlUpdateIoctlInfo, path.qzgvm.reserved, 14);
QZ_DRIVER_FIELD(QzSmlUpdateIoctlInfo, path.qzgvm.text, 15);
static_assert(sizeof(QzSmlUpdateIoctlInfo::path.qzcd) == 1026 && sizeof(QzSmlUpdateIoctlInfo::path.qzgvm.text) == 1025,
              "update path capacities");

QZ_DRIVER_RECORD(QzEventCreateRequest, 32);
QZ_DRIVER_FIELD(QzEventCreateRequest, reserved0, 0);
QZ_DRIVER_FIELD(QzEventCreateRequest, reserved1, 8);
QZ_DRIVER_FIELD(QzEventCreateRequest, eventType, 12);
QZ_DRIVER_FIELD(QzEventCreateRequest, autoReset, 16);
QZ_DRIVER_FIELD(QzEventCreateRequest, reserved2, 20);
QZ_DRIVER_FIELD(QzEventCreateRequest, eventId, 24);
QZ_DRIVER_FIELD(QzEventCreateRequest, reserved3, 28);

QZ_DRIVER_RECORD(QzEventDestroyRequest, 8);
QZ_DRIVER_FIELD(QzEventDestroyRequest, eventId, 0);
QZ_DRIVER_FIELD(QzEventDestroyRequest, reserved, 4);

QZ_DRIVER_RECORD(QzEventWaitRequest, 24);
QZ_DRIVER_FIELD(QzEventWaitRequest, eventData, 0);
QZ_DRIVER_FIELD(QzEventWaitRequest, eventCount, 8);
QZ_DRIVER_FIELD(QzEventWaitRequest, waitAll, 12);
QZ_DRIVER_FIELD(QzEventWaitRequest, timeoutMs, 16);
QZ_DRIVER_FIELD(QzEventWaitRequest, waitResult, 20);

QZ_DRIVER_RECORD(QzEventSubmitRequest, 64);
QZ_DRIVER_FIELD(QzEventSubmitRequest, valueA, 0);
QZ_DRIVER_FIELD(QzEventSubmitRequest, valueB, 4);
QZ_DRIVER_FIELD(QzEventSubmitRequest, reserved0, 8);
QZ_DRIVER_FIELD(QzEventSubmitRequest, allOnes, 24);
QZ_DRIVER_FIELD(QzEventSubmitRequest, reserved1, 28);
QZ_DRIVER_FIELD(QzEventSubmitRequest, one, 32);
QZ_DRIVER_FIELD(QzEventSubmitRequest, reserved2, 36);
QZ_DRIVER_FIELD(QzEventSubmitRequest, valueC, 44);
QZ_DRIVER_FIELD(QzEventSubmitRequest, reserved3, 48);
QZ_DRIVER_FIELD(QzEventSubmitRequest, gpuId, 60);

QZ_DRIVER_RECORD(QzEventSetupRequest, 8);
QZ_DRIVER_FIELD(QzEventSetupRequest, value, 0);
QZ_DRIVER_FIELD(QzEventSetupRequest, reserved, 4);

#undef QZ_DRIVER_RECORD
#undef QZ_DRIVER_FIELD

static_assert(kQzgvmIoctlMapRing == _IOWR('V', 8, QzGvmRingMapRequest));
static_assert(kQzcdIoctlMapRingByGpuId == _IOWR('K', 40, QzGpuRingMapRequest));
static_assert(kQzcdIoctlMapRingRegions == _IOWR('K', 59, QzRingRegionRequest));

static_assert(kQzcdIoctlUpdateFirmware == _IOWR('K', 29, QzSmlUpdateIoctlInfo));
static_assert(kQzcdIoctlUpdatePptable == _IOWR('K', 33, QzSmlUpdateIoctlInfo));
static_assert(kQzgvmIoctlUpdateFirmware == _IOWR('V', 7, QzSmlUpdateIoctlInfo));
static_assert(kQzgvmIoctlUpdatePptable == _IOWR('V', 9, QzSmlUpdateIoctlInfo));

static_assert(kQzcdIoctlCreateEvent == _IOWR('K', 5, QzEventCreateRequest));
static_assert(kQzcdIoctlDestroyEvent == _IOW('K', 6, QzEventDestroyRequest));
static_assert(kQzcdIoctlWaitEvent == _IOWR('K', 9, QzEventWaitRequest));
static_assert(kQzcdIoctlSubmitEvent == _IOWR('K', 26, QzEventSubmitRequest));
static_assert(kQzcdIoctlSetupEvents == _IOWR('K', 30, QzEventSetupRequest));

}  // namespace qzsml

#endif
