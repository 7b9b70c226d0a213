// Firmware log ring reader: copies what the firmware wrote since the last
// copy into rotating log files in the device's held folder below the output
// folder (firmware/GPU#DEV), named relative to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/qz_file_io.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "log/qz_log_common.h"

namespace {

constexpr uint32_t kInvalidWritePointer = 0xFFFFFFFFu;
// At most this much new data is taken as progress past the ring's end; more
// means the firmware started its log anew.
constexpr uint32_t kMaxWrappedLength = 0x80000;
constexpr uint32_t kBackwardsTolerance = 1024;

uint32_t LoadWritePointer(const uint32_t* ringBase) {
  // Written by the firmware beside this thread; read once per pass.
  return __atomic_load_n(ringBase, __ATOMIC_RELAXED);
}

// The held folder of the device's ring files (not open when none was made).
QzFolder DeviceFolder(int device) {
  const QzLogFolders folders = GetLogFolders();
  const auto found = folders.firmware.find(device);
  return found == folders.firmware.end() ? QzFolder() : found->second;
}

}  // namespace

int QzLogCommon::SetFirmwareLogCapacity(int sizeMb, int fileCount) {
  if (sizeMb <= 0 || fileCount <= 0) return QZ_SML_ERROR_INVALID_ARGUMENT;
  fwLogFileSizeMb = sizeMb;
  fwLogFileCount = fileCount;
  return QZ_SML_SUCCESS;
}

std::string QzLogCommon::RingFileName(int device, const std::string& region,
                                      unsigned char die) const {
  std::string name = region;
  auto count = dieCounts.find(device);
  if (count != dieCounts.end() && count->second >= 2) name += "_die" + std::to_string(die);
  return name + "." + FormatFileTimestamp();
}

int QzLogCommon::GetRingDataLength(QzLogRingState& state, int device, const std::string& region) {
  const uint32_t wp = LoadWritePointer(state.ringBase);
  state.length = wp;
  const uint32_t dataSize = kFirmwareLogRingSize - state.headerSize;
  // A pointer beyond the data is not valid (yet): never read outside the ring.
  if (wp == kInvalidWritePointer || wp > dataSize) {
    PrintDeviceErrno(device, region, "error length,waiting...");
    SleepFor(std::chrono::seconds(1));
    return -1;
  }
  if (state.hasHeader && !QzLogMmap::HasRingHeader(state.headerPtr)) {
    PrintDeviceErrno(device, region, "during the period of flr,waiting...");
    SleepFor(std::chrono::seconds(1));
    return -1;
  }
  if (state.lastWritePtr <= wp) {
    state.length = wp - state.lastWritePtr;
    state.lastWritePtr = wp;
    return 0;
  }
  if (state.lastWritePtr - wp < kBackwardsTolerance) {
    PrintDeviceErrno(device, region, "the log size error.");
    SleepFor(std::chrono::milliseconds(1));
    return -1;
  }
  const uint32_t wrapped = wp + dataSize - state.lastWritePtr;
  if (wrapped <= kMaxWrappedLength) {
    state.length = wrapped;
    state.lastWritePtr = wp;
    return 0;
  }
  PrintDeviceErrno(device, region, "Notice, log is reset,restart printing!!!!.");
  state.readPos = state.dataStart;
  state.length = wp;
  state.lastWritePtr = wp;
  return 0;
}

int QzLogCommon::DumpFirmwareLogRing(QzLogRingState& state, QzLogRingFile& file,
                                     const std::string& region, const QzLogDeviceEntry& entry,
                                     bool continuous, unsigned char die) {
  const int device = entry.first;
  std::string path = RingFileName(device, region, die);
  if (OpenLogFile(file, path, device, region) != 0) return -1;
  file.files.push_back(path);
  uint8_t* const ringEnd = reinterpret_cast<uint8_t*>(state.ringBase) + kFirmwareLogRingSize;
  do {
    if (GetRingDataLength(state, device, region) != 0) continue;  // it has waited already
    if (RotateLogFile(file, path, region, device) != 0) return -1;
    uint32_t advance = state.length;
    if (state.readPos + state.length < ringEnd) {
      if (WriteLogFile(file, state.readPos, state.length, device, region, path) != 0) return -1;
    } else {
      file.firstChunk = static_cast<uint32_t>(ringEnd - state.readPos);
      file.secondChunk = state.length - file.firstChunk;
      if (WriteLogFile(file, state.readPos, file.firstChunk, device, region, path) != 0) {
        return -1;
      }
      state.readPos = state.dataStart;
      if (WriteLogFile(file, state.readPos, file.secondChunk, device, region, path) != 0) {
        return -1;
      }
      advance = file.secondChunk;
    }
    state.readPos += advance;
    SleepFor(std::chrono::seconds(1));
  } while (continuous);
  return 0;
}

int QzLogCommon::RotateLogFile(QzLogRingFile& file, std::string& path, const std::string& region,
                               int device) {
  struct stat record;
  if (StatLogFile(file, &record, path, region, device) != 0) return -1;
  const uint64_t limit = static_cast<uint64_t>(fwLogFileSizeMb) * 1048576u;
  if (static_cast<uint64_t>(record.st_size) < limit) return 0;
  CloseLogFile(file, device, region);
  // A new name of the same form: the name up to and with the '.' before the
  // stamp stays; the stamp is new, and never that of the file just closed.
  const std::string prefix = path.substr(0, path.find('.') + 1);
  std::string next;
  do {
    next = prefix + FormatFileTimestamp();
  } while (next == path);
  path = next;
  if (OpenLogFile(file, path, device, region) != 0) return -1;
  file.files.push_back(path);
  if (static_cast<size_t>(fwLogFileCount) >= file.files.size()) return 0;
  if (RemoveLogFile(file, device, region) != 0) return -1;
  file.files.erase(file.files.begin());
  return 0;
}

int QzLogCommon::OpenLogFile(QzLogRingFile& file, const std::string& path, int device,
                             const std::string& region) {
  file.logFd = OpenOutputFileAt(DeviceFolder(device), path, O_RDWR | O_APPEND | O_SYNC);
  if (file.logFd < 0) {
    PrintDeviceErrno(device, region, "open log file failed");
    ReleaseRing(file, device, region);
    return -1;
  }
  return 0;
}

void QzLogCommon::CloseLogFile(QzLogRingFile& file, int device, const std::string& region) {
  if (::close(file.logFd) != 0) PrintDeviceErrno(device, region, "close log file failed");
  file.logFd = -1;
}

int QzLogCommon::StatLogFile(QzLogRingFile& file, struct stat* record, const std::string&,
                             const std::string& region, int device) {
  // The file the ring writes into, whatever its name now.
  if (::fstat(file.logFd, record) != 0) {
    PrintDeviceErrno(device, region, "stat log file fail");
    CloseLogFile(file, device, region);
    ReleaseRing(file, device, region);
    return -1;
  }
  return 0;
}

int QzLogCommon::RemoveLogFile(QzLogRingFile& file, int device, const std::string& region) {
  if (file.files.empty() || ::unlinkat(DeviceFolder(device).fd(), file.files.front().c_str(), 0) != 0) {
    PrintDeviceErrno(device, region, "remove log file fail");
    CloseLogFile(file, device, region);
    ReleaseRing(file, device, region);
    return -1;
  }
  return 0;
}

int QzLogCommon::WriteLogFile(QzLogRingFile& file, const uint8_t* data, uint32_t length,
                              int device, const std::string& region, const std::string& path) {
  if (WriteWhole(file.logFd, reinterpret_cast<const char*>(data), length)) return 0;
  PrintDeviceErrno(device, region, "write file error");
  CloseLogFile(file, device, region);
  SleepFor(std::chrono::milliseconds(1));
  if (OpenLogFile(file, path, device, region) != 0) return -1;
  if (WriteWhole(file.logFd, reinterpret_cast<const char*>(data), length)) return 0;
  PrintDeviceErrno(device, region, "write file error");
  CloseLogFile(file, device, region);
  ReleaseRing(file, device, region);
  return -1;
}
