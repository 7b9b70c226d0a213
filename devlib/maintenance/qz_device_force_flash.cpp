/*
 * Rewrites a board's 2 MiB serial flash from user space. `ForceFlash` checks the driver module,
 * locates BAR 5 with lspci and confirms it against the kernel's resource file, turns on memory
 * decoding, loads the image, and matches the image id against the board's device id. It then
 * erases every sector and programs every page. Each register access goes through `AccessRegister`,
 * which reaches high offsets through a select/data window, and then `AccessPhysical`, which maps
 * one page of /dev/mem per access. Flash commands are built by read-modify-write of controller
 * fields, started, and polled against `WaitClock` deadlines. `flashMutex_` is taken only by
 * `ForceFlash`; the public register, erase and program methods do not take it.
 */
#include "maintenance/qz_device_force_flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "core/qz_constants.h"
#include "core/qz_platform.h"
#include "core/qz_program.h"
#include "core/qz_service_tables.h"
#include "core/qz_sysfs_value.h"
#include "core/qz_wait_clock.h"
#include "maintenance/qz_maintenance_util.h"

namespace qzsml {

namespace {

// Flash-controller registers (offsets in BAR 5).
constexpr uint64_t kControl = 0x46808;       // bits 0-8 data bytes, 12-15 address bytes, 16-24 reply bytes
constexpr uint64_t kStartNoReply = 0x4680c;  // bit 0
constexpr uint64_t kStartReply = 0x46810;    // bit 0
constexpr uint64_t kCommand = 0x46844;       // bits 0-7
constexpr uint64_t kAddress = 0x46848;       // bits 0-23
constexpr uint64_t kData = 0x46850;          // 64 words
constexpr uint64_t kStatus = 0x46a50;        // bit 30 done, bit 31 reply arrived
constexpr uint64_t kReply = 0x46a88;         // bit 0 write in progress
constexpr uint64_t kBarEnd = kReply + 4;     // BAR 5 must hold every register above

// Register window for offsets above kDirectLimit.
constexpr uint64_t kDirectLimit = 0x80000;
// For offsets above `kDirectLimit`, the offset with bit 0 set is written to the select register,
// and the data register then reaches that offset.
constexpr uint64_t kWindowSelect = 0x3ff0;
constexpr uint64_t kWindowData = 0x3fd0;

// Device id of the board behind BAR 5: register kDeviceTable holds v, and
// bits 16-31 of register v + kDeviceIdOffset are the PCI device id.
constexpr uint64_t kDeviceTable = 0x4000018;
constexpr uint64_t kDeviceIdOffset = 0x4000004;
// Byte offset of the image id word, which is word 31 of the image.
constexpr size_t kImageIdOffset = 124;

// Masks of the three `kControl` fields. For example, `3u << 12` asks for three address bytes, and
// `kPageSize` (0x100) fits in the 9-bit data field.
constexpr uint32_t kControlDataBytes = 0x1ff;
constexpr uint32_t kControlAddressBytes = 0xf000;
constexpr uint32_t kControlReplyBytes = 0x1ff0000;
constexpr uint32_t kStatusDone = 1u << 30;
constexpr uint32_t kStatusReply = 1u << 31;

// Serial flash command bytes. A write enable precedes each erase and each page program below.
constexpr uint32_t kCmdWriteEnable = 0x06;
constexpr uint32_t kCmdSectorErase = 0x20;
constexpr uint32_t kCmdPageProgram = 0x02;
constexpr uint32_t kCmdReadStatus = 0x05;

// Loaded when a line of the kernel's module list names the driver.
QzSmlReturn CheckDriverLoaded() {
  std::unique_ptr<std::istream> in = platform::OpenInput("/proc/modules");
  if (!in || in->fail()) return QZ_SML_ERROR_UNEXPECTED;
  std::string line;
  while (std::getline(*in, line)) {
    if (line.find("tavren") != std::string::npos) return QZ_SML_SUCCESS;
  }
  return QZ_SML_ERROR_NOT_SUPPORTED;
}

// A whole word of hexadecimal digits ("0x" allowed in front).
bool ParseHexWord(std::string word, uint64_t* value) {
  if (word.rfind("0x", 0) == 0 || word.rfind("0X", 0) == 0) word.erase(0, 2);
  if (word.empty() || word.size() > 16 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  *value = std::stoull(word, nullptr, 16);
  return true;
}

// Sets bit 1 (memory decoding) of the PCI command register.
QzSmlReturn EnableMemoryDecoding(const std::string& configPath) {
  // Checked first so that a caller without write access gets `QZ_SML_ERROR_PERMISSION_DENIED`
  // instead of an open failure.
  if (!PathWritable(configPath)) return QZ_SML_ERROR_PERMISSION_DENIED;
  platform::IQzDeviceOps& ops = platform::DeviceOps();
  const int fd = ops.Open(configPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) return QZ_SML_ERROR_UNEXPECTED;
  uint32_t word = 0;
  bool ok = ops.Pread(fd, &word, sizeof word, 4) == static_cast<ssize_t>(sizeof word);
  if (ok) {
    // Only the command register (the low 16 bits) is written back: the
    // status register above it clears the error bits written as 1.
    const uint16_t command = static_cast<uint16_t>((word & 0xffff) | 0x2);
    ok = ops.Pwrite(fd, &command, sizeof command, 4) == static_cast<ssize_t>(sizeof command);
  }
  ops.Close(fd);
  return ok ? QZ_SML_SUCCESS : QZ_SML_ERROR_UNEXPECTED;
}

}  // namespace

// Only the first line naming "Region 5" is parsed. For example, in "Region 5: Memory at f0000000
// (32-bit ...", the fifth word "f0000000" becomes `bar5Base`.
QzSmlReturn QzDeviceForceFlash::FindBar5(const std::string& busId) {
  if (busId.empty()) return QZ_SML_ERROR_UNEXPECTED;  // lspci -s "" would list every device
  std::string output;
  if (RunProgramCapture({"lspci", "-s", busId, "-vv"}, &output) < 0) return QZ_SML_ERROR_UNEXPECTED;
  std::istringstream lines(output);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    if (line.find("Region 5") == std::string::npos) continue;
    // The fifth blank-separated word: "Region 5: Memory at <address> ...".
    std::istringstream words(line);
    std::string word;
    int count = 0;
    while (count < 5 && words >> word) ++count;
    found = count == 5 && ParseHexWord(word, &bar5Base);
    break;
  }
  if (!found) return QZ_SML_ERROR_UNEXPECTED;
  // The address must be the board's own BAR 5 as the kernel lists it, and
  // the BAR must hold every register the flash touches.
  std::unique_ptr<std::istream> in = platform::OpenInput(kPciDevicesRoot + "/" + busId + "/resource");
  if (!in || in->fail()) return QZ_SML_ERROR_UNEXPECTED;
  // Leaves the sixth line in `line`, which is the BAR 5 entry.
  for (int i = 0; i <= 5; ++i) {
    if (!std::getline(*in, line)) return QZ_SML_ERROR_UNEXPECTED;
  }
  std::istringstream fields(line);
  std::string startText, endText;
  uint64_t start = 0, end = 0;
  if (!(fields >> startText >> endText) || !ParseHexWord(startText, &start) || !ParseHexWord(endText, &end) ||
      start == 0 || end < start || start != bar5Base) {
    return QZ_SML_ERROR_UNEXPECTED;
  }
  // For example, start 0xf0000000 and end 0xf00fffff give 0x100000, which covers `kBarEnd`
  // (0x46a8c).
  bar5Size_ = end - start + 1;
  if (bar5Size_ < kBarEnd) return QZ_SML_ERROR_UNEXPECTED;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDeviceForceFlash::ForceFlash(const QzSmlDeviceInfo& info, const char* image, int* stage) {
  std::lock_guard<std::mutex> hold(flashMutex_);
  // Cleared on every call, so nothing from an earlier failed flash is reused; `windowBase` stays 0
  // in this file.
  windowBase = 0;
  bar5Base = 0;
  bar5Size_ = 0;
  // `strnlen` keeps the copy inside the array even when it has no terminator.
  const std::string busId(info.busId, strnlen(info.busId, sizeof info.busId));

  QzSmlReturn rc = CheckDriverLoaded();
  if (rc != QZ_SML_SUCCESS) {
    *stage = QZ_SML_FLASH_STAGE_NO_DRIVER;
    return rc;
  }
  if (FindBar5(busId) != QZ_SML_SUCCESS) {
    *stage = QZ_SML_FLASH_STAGE_NO_BAR5;
    return QZ_SML_ERROR_UNEXPECTED;
  }
  rc = EnableMemoryDecoding(kPciDevicesRoot + "/" + busId + "/config");
  if (rc != QZ_SML_SUCCESS) {
    *stage = QZ_SML_FLASH_STAGE_NO_DECODING;
    return rc;
  }
  std::string bytes;
  // Reads at most `kFlashSize` bytes; a shorter file fails here.
  if (!ReadCallerFilePrefix(image, kFlashSize, &bytes) || bytes.size() < kFlashSize) {
    *stage = QZ_SML_FLASH_STAGE_IMAGE_UNREADABLE;
    return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  std::vector<uint32_t> words(kFlashSize / 4);
  // The words keep the file's bytes in native order; the image id is `words[31]`.
  std::memcpy(words.data(), bytes.data(), kFlashSize);

  auto id = kForceFlashImageIds.find(words[kImageIdOffset / 4]);
  if (id == kForceFlashImageIds.end()) {
    *stage = QZ_SML_FLASH_STAGE_UNKNOWN_IMAGE;
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  uint32_t table = 0;
  uint32_t device = 0;
  // Both reads go through the window, since the offsets exceed `kDirectLimit`. A failure here
  // returns without writing `*stage`.
  if (ReadMmio(kDeviceTable, &table) != QZ_SML_SUCCESS ||
      ReadMmio(static_cast<uint64_t>(table) + kDeviceIdOffset, &device) != QZ_SML_SUCCESS) {
    return QZ_SML_ERROR_UNEXPECTED;
  }
  if ((device >> 16) != id->second) {
    *stage = QZ_SML_FLASH_STAGE_WRONG_DEVICE;
    return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  // All 512 sectors of 4 KiB (0 through 0x1ff000) are erased before any page is programmed. An
  // erase or program failure also leaves `*stage` untouched.
  for (uint32_t s = 0; s < kSectorCount; ++s) {
    rc = EraseSector(s * kSectorSize);
    if (rc != QZ_SML_SUCCESS) return rc;
  }
  // Page p takes 64 words starting at word p*64 and is written at address p*0x100.
  for (uint32_t p = 0; p < kPageCount; ++p) {
    rc = ProgramPage(p * kPageSize, &words[p * kPageWords]);
    if (rc != QZ_SML_SUCCESS) return rc;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDeviceForceFlash::ReadMmio(uint64_t offset, uint32_t* value) {
  return AccessRegister(offset, false, value);
}

QzSmlReturn QzDeviceForceFlash::WriteMmio(uint64_t offset, uint32_t value) {
  return AccessRegister(offset, true, &value);
}

// The select write and the data access are two separate accesses, so nothing else may move the
// window between them. For example, offset 0x4000018 selects 0x4000019 and then accesses 0x3fd0.
QzSmlReturn QzDeviceForceFlash::AccessRegister(uint64_t offset, bool write, uint32_t* value) {
  if (offset <= kDirectLimit) return AccessPhysical(windowBase + offset, write, value);
  if (offset > std::numeric_limits<uint32_t>::max()) return QZ_SML_ERROR_UNEXPECTED;
  uint32_t select = static_cast<uint32_t>(offset) | 1u;
  QzSmlReturn rc = AccessPhysical(windowBase + kWindowSelect, true, &select);
  if (rc != QZ_SML_SUCCESS) return rc;
  return AccessPhysical(windowBase + kWindowData, write, value);
}

QzSmlReturn QzDeviceForceFlash::AccessPhysical(uint64_t barOffset, bool write, uint32_t* value) {
  // Every access stays inside the board's BAR 5.
  if (barOffset > bar5Size_ || bar5Size_ - barOffset < 4) return QZ_SML_ERROR_UNEXPECTED;
  // Example with 4 KiB pages: base 0xf0000000 and offset 0x46808 give address 0xf0046808, page
  // 0xf0046000, and the register at +0x808 of the mapping.
  const uint64_t address = (bar5Base + barOffset) & ~static_cast<uint64_t>(3);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return QZ_SML_ERROR_UNEXPECTED;
  const uint64_t page = address & ~(static_cast<uint64_t>(pageSize) - 1);
  if (page > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return QZ_SML_ERROR_UNEXPECTED;
  platform::IQzDeviceOps& ops = platform::DeviceOps();
  const int fd = ops.Open("/dev/mem", write ? O_RDWR | O_CLOEXEC : O_RDONLY | O_SYNC | O_CLOEXEC);
  if (fd < 0) return QZ_SML_ERROR_UNEXPECTED;
  // One page is mapped and unmapped again for every 32-bit access.
  void* map = ops.Mmap(nullptr, static_cast<size_t>(pageSize), write ? PROT_READ | PROT_WRITE : PROT_READ,
                       MAP_SHARED, fd, static_cast<off_t>(page));
  if (map == MAP_FAILED || map == nullptr) {
    ops.Close(fd);
    return QZ_SML_ERROR_UNEXPECTED;
  }
  volatile uint32_t* reg = reinterpret_cast<volatile uint32_t*>(static_cast<char*>(map) + (address - page));
  if (write) {
    *reg = *value;
  } else {
    *value = *reg;
  }
  ops.Munmap(map, static_cast<size_t>(pageSize));
  ops.Close(fd);
  return QZ_SML_SUCCESS;
}

// Bits outside `mask` keep their current value, and bits of `bits` outside `mask` are ignored.
QzSmlReturn QzDeviceForceFlash::UpdateBits(uint64_t offset, uint32_t mask, uint32_t bits) {
  uint32_t value = 0;
  QzSmlReturn rc = ReadMmio(offset, &value);
  if (rc != QZ_SML_SUCCESS) return rc;
  return WriteMmio(offset, (value & ~mask) | (bits & mask));
}

// Busy-polls without sleeping. The deadline is checked after each read, so at least one read
// happens, and a read error ends the wait at once.
QzSmlReturn QzDeviceForceFlash::WaitStatusBit(uint32_t bit) {
  IQzWaitClock& clock = WaitClock();
  const auto deadline = clock.Now() + std::chrono::seconds(kPollLimitSeconds);
  for (;;) {
    uint32_t status = 0;
    QzSmlReturn rc = ReadMmio(kStatus, &status);
    if (rc != QZ_SML_SUCCESS) return rc;
    if ((status & bit) != 0) return QZ_SML_SUCCESS;
    if (clock.Now() >= deadline) return QZ_SML_ERROR_UNEXPECTED;
  }
}

// A command without reply: control fields, command byte, the address where
// the command has one, start, then wait until the controller reports it done.
QzSmlReturn QzDeviceForceFlash::StartCommand(uint32_t controlMask, uint32_t controlBits, uint32_t command,
                                             const uint32_t* address) {
  // Each step runs only if the previous one succeeded, and the first failure is returned. The
  // address field takes bits 0-23.
  QzSmlReturn rc = UpdateBits(kControl, controlMask, controlBits);
  if (rc == QZ_SML_SUCCESS) rc = UpdateBits(kCommand, 0xff, command);
  if (rc == QZ_SML_SUCCESS && address != nullptr) rc = UpdateBits(kAddress, 0xffffff, *address);
  if (rc == QZ_SML_SUCCESS) rc = UpdateBits(kStartNoReply, 1, 1);
  if (rc == QZ_SML_SUCCESS) rc = WaitStatusBit(kStatusDone);
  return rc;
}

// Reads the flash's status register until its write-in-progress bit clears.
QzSmlReturn QzDeviceForceFlash::WaitWhileBusy() {
  // Sets zero address bytes and one reply byte; the data-byte field is left as it was.
  QzSmlReturn rc = UpdateBits(kControl, kControlAddressBytes | kControlReplyBytes, 1u << 16);
  if (rc == QZ_SML_SUCCESS) rc = UpdateBits(kCommand, 0xff, kCmdReadStatus);
  if (rc != QZ_SML_SUCCESS) return rc;
  IQzWaitClock& clock = WaitClock();
  const auto deadline = clock.Now() + std::chrono::seconds(kPollLimitSeconds);
  for (;;) {
    // Each pass starts a fresh status read and waits for the reply bit before testing
    // write-in-progress.
    rc = UpdateBits(kStartReply, 1, 1);
    if (rc == QZ_SML_SUCCESS) rc = WaitStatusBit(kStatusReply);
    uint32_t reply = 0;
    if (rc == QZ_SML_SUCCESS) rc = ReadMmio(kReply, &reply);
    if (rc != QZ_SML_SUCCESS) return rc;
    if ((reply & 1) == 0) return QZ_SML_SUCCESS;
    if (clock.Now() >= deadline) return QZ_SML_ERROR_UNEXPECTED;
  }
}

QzSmlReturn QzDeviceForceFlash::EraseSector(uint32_t address) {
  // Write enable carries no data and no address; the erase then carries three address bytes.
  QzSmlReturn rc = StartCommand(kControlDataBytes | kControlAddressBytes, 0, kCmdWriteEnable, nullptr);
  if (rc == QZ_SML_SUCCESS) {
    rc = StartCommand(kControlDataBytes | kControlAddressBytes, 3u << 12, kCmdSectorErase, &address);
  }
  if (rc == QZ_SML_SUCCESS) rc = WaitWhileBusy();
  return rc;
}

// The 64 data words are loaded before the write enable, and the program command then sends 256
// data bytes with a three-byte address.
QzSmlReturn QzDeviceForceFlash::ProgramPage(uint32_t address, const uint32_t* words) {
  for (uint32_t i = 0; i < kPageWords; ++i) {
    QzSmlReturn rc = WriteMmio(kData + 4ull * i, words[i]);
    if (rc != QZ_SML_SUCCESS) return rc;
  }
  QzSmlReturn rc = StartCommand(kControlDataBytes | kControlAddressBytes, 0, kCmdWriteEnable, nullptr);
  if (rc == QZ_SML_SUCCESS) {
    rc = StartCommand(kControlDataBytes | kControlAddressBytes, kPageSize | (3u << 12), kCmdPageProgram, &address);
  }
  if (rc == QZ_SML_SUCCESS) rc = WaitWhileBusy();
  return rc;
}

}  // namespace qzsml
