// Firmware log rings: one thread per device, selected die and region asks
// the driver for the ring's mapping, maps it and finds where its data begin.
#include "log/qz_log_mmap.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "core/qz_driver_ioctl.h"
#include "core/qz_platform.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "log/qz_log_common.h"
#include "log/qz_log_device_api.h"
#include "log/qz_log_files.h"

namespace platform = qzsml::platform;

// Region name to the ring id placed in QzRingEntry::ringId. MapRingByRegion refuses any name not
// listed here.
const std::unordered_map<std::string, uint32_t> kRingRegionIds = {
    {"smp0", 1}, {"smp1", 2}, {"ccx0", 3}, {"ccx1", 4}, {"ccx2", 5}};

namespace {

// HasRingHeader compares these four bytes one by one, in this order, against the ring.
const uint8_t kRingHeader[4] = {0x76, 0x30, 0x31, 0x0A};  // "v01\n"

bool IsSmpRegion(const std::string& region) { return region == "smp0" || region == "smp1"; }

// One hexadecimal field of a bus id: digits only, at most `max`.
bool ParseHexField(const std::string& text, uint32_t max, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t result = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    result = result * 16 + static_cast<uint32_t>(digit);
  }
  if (result > max) return false;
  *value = result;
  return true;
}

// Maps `length` bytes of the device file at `offset`, readable, writable, shared.
uint8_t* MapWindow(int fd, uint64_t length, uint64_t offset) {
  // A failed mmap comes back as nullptr rather than MAP_FAILED, so callers test a single value.
  void* address = platform::DeviceOps().Mmap(nullptr, static_cast<size_t>(length),
                                              PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                                              static_cast<off_t>(offset));
  return address == MAP_FAILED ? nullptr : static_cast<uint8_t*>(address);
}

// Maps what the compute driver answered and hands it out: 0 or 13.
int MapAnswer(int fd, uint64_t offset, uint32_t answeredLength, uint64_t answeredWindow,
              uint8_t** mapping, uint32_t* length, uint64_t* windowStart) {
  // The window start is handed out only when the caller asks for it. When the map fails, none of
  // the outputs is written.
  uint8_t* address = MapWindow(fd, answeredLength, offset);
  if (address == nullptr) return QZ_SML_ERROR_MMAP;
  *mapping = address;
  *length = answeredLength;
  if (windowStart != nullptr) *windowStart = answeredWindow;
  return QZ_SML_SUCCESS;
}

}  // namespace

// ---- QzLogMmap ------------------------------------------------------------

int QzLogMmap::MapRingByGvm(uint8_t** mapping, const uint32_t* key, uint8_t smpId,
                            const uint8_t* die, const int* fd, uint64_t* length) {
  // Only mapping and length are checked here; key, die and fd are read without a check and must
  // point at valid values.
  if (mapping == nullptr || length == nullptr) return QZ_SML_ERROR_INVALID_MMAP_ARGUMENT;
  qzsml::QzGvmRingMapRequest request;
  // Zeroing first makes every field this code does not set reach the driver as 0.
  std::memset(&request, 0, sizeof request);
  request.key = *key;
  request.die = *die;
  request.smpId = smpId;
  // A single ioctl attempt. The driver writes mapOffset and mapLength back into the request, and
  // the mapping below uses them.
  if (platform::DeviceOps().Ioctl(*fd, qzsml::kQzgvmIoctlMapRing, &request) != 0) {
    return QZ_SML_ERROR_IOCTL;
  }
  uint8_t* address = MapWindow(*fd, request.mapLength, request.mapOffset);
  if (address == nullptr) return QZ_SML_ERROR_MMAP;
  *mapping = address;
  *length = request.mapLength;
  return QZ_SML_SUCCESS;
}

int QzLogMmap::MapRingByBusId(uint8_t** mapping, const uint32_t* gpuId, const uint8_t* die,
                              const int* fd, uint32_t* length, uint64_t* windowStart) {
  if (mapping == nullptr || length == nullptr) return QZ_SML_ERROR_INVALID_MMAP_ARGUMENT;
  qzsml::QzGpuRingMapRequest request;
  std::memset(&request, 0, sizeof request);
  // The die goes above bit 16 and the id below it: die 1 and id 0x20 give 0x10020.
  request.key = static_cast<uint32_t>(*die) << 16 | *gpuId;
  if (IoctlWithRetry(*fd, qzsml::kQzcdIoctlMapRingByGpuId, &request) < 0) {
    return QZ_SML_ERROR_IOCTL;
  }
  return MapAnswer(*fd, request.mapOffset, request.mapLength, request.windowStart, mapping, length,
                   windowStart);
}

int QzLogMmap::MapRingByRegion(uint8_t** mapping, const uint32_t* gpuId, const uint8_t* die,
                               const int* fd, uint32_t* length, uint64_t* windowStart,
                               const std::string& region) {
  if (mapping == nullptr || length == nullptr) return QZ_SML_ERROR_INVALID_MMAP_ARGUMENT;
  auto ring = kRingRegionIds.find(region);
  if (ring == kRingRegionIds.end()) return QZ_SML_ERROR_INVALID_ARGUMENT;
  qzsml::QzRingEntry entry;
  std::memset(&entry, 0, sizeof entry);
  entry.ringId = ring->second;
  qzsml::QzRingRegionRequest request;
  std::memset(&request, 0, sizeof request);
  request.key = static_cast<uint32_t>(*die) << 16 | *gpuId;
  request.entryCount = 1;
  // The driver gets the local entry's address as a 64-bit integer and answers into it. That is why
  // the answer is read from `entry`, not from `request`.
  request.entries = reinterpret_cast<uint64_t>(&entry);
  if (IoctlWithRetry(*fd, qzsml::kQzcdIoctlMapRingRegions, &request) < 0) {
    return QZ_SML_ERROR_IOCTL;
  }
  return MapAnswer(*fd, entry.mapOffset, entry.mapLength, entry.windowStart, mapping, length,
                   windowStart);
}

// The call repeats without limit while it is interrupted or told to try again. Any other failure
// returns -1, and a bad descriptor also prints a line.
int QzLogMmap::IoctlWithRetry(int fd, unsigned long request, void* record) {
  int result;
  do {
    result = platform::DeviceOps().Ioctl(fd, request, record);
  } while (result == -1 && (errno == EINTR || errno == EAGAIN));
  if (result == -1 && errno == EBADF) {
    WriteLine(std::cerr, "QZCD file descriptor not valid in this process");
  }
  return result;
}

// A null pointer never counts as a header; otherwise the four bytes at p must match kRingHeader.
bool QzLogMmap::HasRingHeader(const uint8_t* p) {
  return p != nullptr && std::memcmp(p, kRingHeader, sizeof kRingHeader) == 0;
}

// `length` must be the length the ring was mapped with.
int QzLogMmap::UnmapRing(const void* address, uint64_t length) {
  if (address == nullptr) return QZ_SML_ERROR_INVALID_MMAP_ARGUMENT;
  if (platform::DeviceOps().Munmap(const_cast<void*>(address), static_cast<size_t>(length)) != 0) {
    return QZ_SML_ERROR_MUNMAP;
  }
  return QZ_SML_SUCCESS;
}

// The descriptor becomes -1 only after a successful close; when the close fails it keeps its
// value.
int QzLogMmap::CloseDeviceFile(QzLogRingFile& file) {
  if (platform::DeviceOps().Close(file.deviceFd) != 0) return QZ_SML_ERROR_CLOSE_DEVICE_FILE;
  file.deviceFd = -1;
  return QZ_SML_SUCCESS;
}

// Parses domain:bus:device.function in hexadecimal and packs it into 32 bits. These all give
// QZ_SML_ERROR_SYSFS: a missing colon or dot, a dot before the last colon, or a field that is too
// long, too large or not hexadecimal.
int QzLogMmap::ParsePciAddress(uint32_t* value, const std::string& busId) {
  const size_t firstColon = busId.find(':');
  const size_t lastColon = busId.rfind(':');
  const size_t dot = busId.find('.');
  if (firstColon == std::string::npos || dot == std::string::npos || dot < lastColon) {
    return QZ_SML_ERROR_SYSFS;
  }
  uint32_t domain = 0, bus = 0, device = 0, function = 0;
  // With only one colon, the bus field runs to the end of the text and contains the dot, so it
  // fails.
  if (!ParseHexField(busId.substr(0, firstColon), 0xffff, &domain) ||
      !ParseHexField(busId.substr(firstColon + 1, lastColon - firstColon - 1), 0xff, &bus) ||
      !ParseHexField(busId.substr(lastColon + 1, dot - lastColon - 1), 0x1f, &device) ||
      !ParseHexField(busId.substr(dot + 1), 7, &function)) {
    return QZ_SML_ERROR_SYSFS;
  }
  *value = domain << 16 | bus << 8 | device << 3 | function;
  return QZ_SML_SUCCESS;
}

// ---- the collector's ring threads -----------------------------------------

void QzLogCommon::CollectFirmwareLog(bool continuous, const QzDeviceInfoMap& devices,
                                     const QzLogRegionTable& regions) {
  // Regions in address order, so the threads start in the same order every run.
  std::vector<std::pair<uint64_t, std::string>> ordered;
  // Sorting on (address, name) pairs keeps regions with equal addresses in name order.
  for (const auto& region : regions) ordered.emplace_back(region.second, region.first);
  std::sort(ordered.begin(), ordered.end());

  std::vector<std::thread> threads;
  for (const auto& device : devices) {
    auto dies = deviceDies.find(device.first);
    // A device with no entry in deviceDies gets no threads.
    if (dies == deviceDies.end()) continue;
    for (unsigned die : dies->second) {
      for (const auto& region : ordered) {
        const QzLogDeviceEntry entry(device.first, device.second);
        // A thread that cannot start is reported for its region; the remaining threads still start
        // and are joined.
        try {
          // Each thread gets its own copies of the device entry, the region and the whole region
          // table; only `this` is shared.
          threads.emplace_back([this, entry, region, continuous, die, regions] {
            CollectFirmwareLogRegion(entry, region.second, continuous,
                                     static_cast<unsigned char>(die), regions);
          });
        } catch (const std::system_error& e) {
          PrintDeviceErrno(device.first, region.second,
                           std::string("start firmware log thread failed, ") + e.what());
        }
      }
    }
  }
  // Returns only after every started thread has ended.
  for (std::thread& thread : threads) thread.join();
}

void QzLogCommon::CollectFirmwareLogRegion(QzLogDeviceEntry entry, std::string region,
                                           bool continuous, unsigned char die,
                                           QzLogRegionTable regions) {
  QzLogRingState state;
  QzLogRingFile file;
  // The dump runs only on a mapped ring. A region the device kind does not serve ends here without
  // a line.
  if (MapFirmwareLogRing(state, file, region, entry, die, regions) == 0) {
    DumpFirmwareLogRing(state, file, region, entry, continuous, die);
  }
}

int QzLogCommon::MapFirmwareLogRing(QzLogRingState& state, QzLogRingFile& file,
                                    const std::string& region, const QzLogDeviceEntry& entry,
                                    unsigned char die, const QzLogRegionTable& regions) {
  const QzSmlDeviceInfo& info = entry.second;
  const bool smp = IsSmpRegion(region);
  bool viaGvm = false;
  int rc = -1;
  // Native devices map every region through kQzcdDevicePath. GVM devices map only smp regions,
  // through kQzgvmDevicePath, and VF devices only the other regions. Any other kind gets -1
  // without a line.
  switch (info.kind) {
    case QZ_SML_DEVICE_KIND_NATIVE:
      rc = MapRingOnQzcd(file, entry, region, die);
      break;
    case QZ_SML_DEVICE_KIND_GVM:
      if (!smp) return -1;
      viaGvm = true;
      rc = MapRingOnQzgvm(file, entry, region, die);
      break;
    case QZ_SML_DEVICE_KIND_VF:
      if (smp) return -1;
      rc = MapRingOnQzcd(file, entry, region, die);
      break;
    default:
      return -1;
  }
  if (rc != 0) return -1;

  // The ring's 2 MiB must lie inside the mapping.
  uint64_t offset = 0;
  // Only the MapRingByBusId path, the else branch in MapRingOnQzcd, maps a window starting at
  // windowStart. There the ring lies at its table address minus the window start: 0x80400000 in a
  // window from 0x80000000 is offset 0x400000. A region missing from the table, or lying below the
  // window, gets UINT64_MAX so the check below fails.
  if (!viaGvm && !(info.chipFamily == 2 || (info.chipFamily == 1 && smp))) {
    // The mapping is a window of device memory that holds the ring.
    auto address = regions.find(region);
    if (address == regions.end() || address->second < file.windowStart) {
      offset = UINT64_MAX;
    } else {
      offset = address->second - file.windowStart;
    }
  }
  // The offset is compared first so the subtraction cannot wrap. With a length of 0x600000 and an
  // offset of 0x400000, 0x200000 bytes remain, and they must cover kFirmwareLogRingSize.
  if (offset > file.mappingLength || file.mappingLength - offset < kFirmwareLogRingSize) {
    PrintIpResult(entry.first, region, QZ_SML_ERROR_INVALID_MMAP_ARGUMENT);
    ReleaseRing(file, entry.first, region);
    return -1;
  }
  uint8_t* base = file.mapping + offset;
  // The word at base becomes ringBase. A kRingHeader right after it makes the header 8 bytes, else
  // 4, and the data and the read position start just past the header.
  if (QzLogMmap::HasRingHeader(base + 4)) {
    state.hasHeader = true;
    state.headerPtr = base + 4;
    state.headerSize = 8;
  } else {
    state.headerSize = 4;
  }
  state.dataStart = state.readPos = base + state.headerSize;
  state.ringBase = reinterpret_cast<uint32_t*>(base);
  return 0;
}

namespace {

// Reports a failed mapping and closes the device file.
int FailMapping(QzLogCommon& collector, QzLogRingFile& file, int device,
                const std::string& region, int code) {
  // Runs after the device file is opened but before any mapping exists, so closing is all that is
  // needed; a failed close adds a second line.
  collector.PrintIpResult(device, region, code);
  if (QzLogMmap::CloseDeviceFile(file) != 0) {
    collector.PrintIpResult(device, region, QZ_SML_ERROR_CLOSE_DEVICE_FILE);
  }
  return -1;
}

}  // namespace

int QzLogCommon::MapRingOnQzgvm(QzLogRingFile& file, const QzLogDeviceEntry& entry,
                                const std::string& region, unsigned char die) {
  const int device = entry.first;
  // O_CLOEXEC keeps the descriptor out of programs this process later executes.
  file.deviceFd = platform::DeviceOps().Open(kQzgvmDevicePath, O_RDWR | O_CLOEXEC);
  if (file.deviceFd < 0) {
    PrintDeviceErrno(device, region, "open " + kQzgvmDevicePath + " failed");
    return -1;
  }
  uint32_t address = 0;
  int code = QzLogMmap::ParsePciAddress(&address, entry.second.busId);
  if (code != 0) return FailMapping(*this, file, device, region, code);
  auto smp = kSmpRegionIds.find(region);
  // A region missing from kSmpRegionIds sends smp id 0.
  const uint8_t smpId = smp == kSmpRegionIds.end() ? 0 : static_cast<uint8_t>(smp->second);
  // The die is copied into a byte because the mapping call takes it by pointer.
  const uint8_t dieByte = die;
  code = QzLogMmap::MapRingByGvm(&file.mapping, &address, smpId, &dieByte, &file.deviceFd,
                                 &file.mappingLength);
  if (code != 0) return FailMapping(*this, file, device, region, code);
  return 0;
}

int QzLogCommon::MapRingOnQzcd(QzLogRingFile& file, const QzLogDeviceEntry& entry,
                               const std::string& region, unsigned char die) {
  const int device = entry.first;
  const QzSmlDeviceInfo& info = entry.second;
  file.deviceFd = platform::DeviceOps().Open(kQzcdDevicePath, O_RDWR | O_CLOEXEC);
  if (file.deviceFd < 0) {
    PrintDeviceErrno(device, region, "open " + kQzcdDevicePath + " failed");
    return -1;
  }
  const uint8_t dieByte = die;
  uint32_t length = 0;
  int code;
  // This condition must match the one in MapFirmwareLogRing that decides whether an offset into a
  // window is needed.
  if (info.chipFamily == 2 || (info.chipFamily == 1 && IsSmpRegion(region))) {
    // A gpu id of 0 is replaced by a slice id from FindSliceId.
    const uint32_t id = info.gpuId != 0 ? info.gpuId : FindSliceId(device);
    code = QzLogMmap::MapRingByRegion(&file.mapping, &id, &dieByte, &file.deviceFd, &length,
                                      &file.windowStart, region);
  } else {
    code = QzLogMmap::MapRingByBusId(&file.mapping, &info.gpuId, &dieByte, &file.deviceFd,
                                     &length, &file.windowStart);
  }
  if (code != 0) return FailMapping(*this, file, device, region, code);
  // mappingLength is set only on success, from the 32-bit length the mapping call hands back.
  file.mappingLength = length;
  return 0;
}

// Returns 0 when the device reports no slices. Otherwise it asks slots 0 to 15 in order and stops
// at the first one the library answers with 0.
unsigned QzLogCommon::FindSliceId(int device) {
  QzLogDeviceApi& api = LogDeviceApi();
  unsigned id = 0;
  if (api.GetSgpuCount(device) != 0) {
    for (unsigned i = 0; i < 16; ++i) {
      if (api.GetSgpuGpuId(device, i, &id) == 0) break;
    }
  }
  return id;
}

// The file is closed only after the unmap succeeds. A failed unmap keeps the mapping and the
// descriptor and prints its code; a failed close prints the close's code.
void QzLogCommon::ReleaseRing(QzLogRingFile& file, int device, const std::string& region) {
  int code = QzLogMmap::UnmapRing(file.mapping, file.mappingLength);
  if (code == 0) {
    file.mapping = nullptr;
    code = QzLogMmap::CloseDeviceFile(file);
  }
  if (code != 0) PrintIpResult(device, region, code);
}
