// Mapping of the firmware log rings: each die's firmware writes its log text
// into rings of 2 MiB in device memory, one per firmware core region, which
// the drivers let a process map through their device files ("/dev/qzcd" for
// ordinary devices and virtual functions, "/dev/qzgvm" for the "smp" rings of
// a device bound to the virtualisation driver). Every device-file call goes
// through the platform's device operations.
#ifndef QZTOOL_LOG_QZ_LOG_MMAP_H
#define QZTOOL_LOG_QZ_LOG_MMAP_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qzsml.h"

// Size of one ring in device memory; its first four bytes hold the write pointer.
constexpr uint32_t kFirmwareLogRingSize = 0x200000;

// Region name -> the driver's ring id: "smp0" 1, "smp1" 2, "ccx0" 3 .. "ccx2" 5.
extern const std::unordered_map<std::string, uint32_t> kRingRegionIds;

// One element of the device map: device index and information record.
using QzLogDeviceEntry = std::pair<int, QzSmlDeviceInfo>;

// Reading state of one ring (one per ring thread; all zero at start).
struct QzLogRingState {
  uint8_t* readPos = nullptr;          // where the next copy starts
  uint8_t* dataStart = nullptr;        // base + header size
  uint32_t* ringBase = nullptr;        // the ring base: the write pointer
  uint8_t* headerPtr = nullptr;        // base + 4 when the ring has the version header
  bool hasHeader = false;              // "v01\n" found when the ring was mapped
  uint32_t headerSize = 0;             // 4, or 8 with the version header
  uint32_t length = 0;                 // the write pointer read, then the new data's length
  uint32_t lastWritePtr = 0;           // write pointer of the previous copy
};

// Mapping and files of one ring (one per ring thread; all zero at start).
struct QzLogRingFile {
  int deviceFd = -1;                   // device file the ring is mapped through
  int logFd = -1;                      // the current log file
  uint8_t* mapping = nullptr;          // start of the mapping
  uint64_t windowStart = 0;            // device address of the mapping's first byte
  uint64_t mappingLength = 0;          // length of the mapping
  uint32_t firstChunk = 0;             // the two pieces of a copy that wraps
  uint32_t secondChunk = 0;
  std::vector<std::string> files;      // names of this ring's log files in its device's
                                       // folder, oldest first
};

// Static helpers; results are QzSmlReturn values.
class QzLogMmap {
 public:
  virtual ~QzLogMmap() = default;

  // "/dev/qzgvm" request for a "smp" ring of a bound device (made once).
  // 0; 15 mapping out missing; 12 the request failed; 13 the mapping failed.
  static int MapRingByGvm(uint8_t** mapping, const uint32_t* key, uint8_t smpId,
                          const uint8_t* die, const int* fd, uint64_t* length);
  // "/dev/qzcd" request for the window of device memory holding a die's rings.
  // 0; 15 mapping or length out missing; 12; 13.
  static int MapRingByBusId(uint8_t** mapping, const uint32_t* gpuId, const uint8_t* die,
                            const int* fd, uint32_t* length, uint64_t* windowStart);
  // "/dev/qzcd" request for one ring by its region. 0; 15; 9 region unknown; 12; 13.
  static int MapRingByRegion(uint8_t** mapping, const uint32_t* gpuId, const uint8_t* die,
                             const int* fd, uint32_t* length, uint64_t* windowStart,
                             const std::string& region);
  // The request, repeated while it fails with EINTR or EAGAIN; its own result.
  static int IoctlWithRetry(int fd, unsigned long request, void* record);
  // True when the four bytes at p are the version header "v01\n".
  static bool HasRingHeader(const uint8_t* p);
  // 0; 15 address missing; 14 the unmapping failed.
  static int UnmapRing(const void* address, uint64_t length);
  // 0; 22 closing deviceFd failed.
  static int CloseDeviceFile(QzLogRingFile& file);
  // "domain:bus:device.function" -> domain << 16 | bus << 8 | device << 3 |
  // function. 0; 4 when a field is not hexadecimal or out of its range
  // (domain 0xffff, bus 0xff, device 0x1f, function 7).
  static int ParsePciAddress(uint32_t* value, const std::string& busId);
};

#endif
