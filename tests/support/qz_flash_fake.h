// A board's flash controller behind /dev/mem, for the force-flash tests and
// benchmark. Mapping a page of "/dev/mem" hands out a copy of the registers
// in that page; unmapping it applies every word that changed as a register
// write, so a write to a start bit runs the command at once. Other paths
// open inside the simulated root only; a path outside it is refused and
// recorded. Header-only and free of gtest, so the benchmark can use it.
#ifndef QZ_TESTS_SUPPORT_QZ_FLASH_FAKE_H
#define QZ_TESTS_SUPPORT_QZ_FLASH_FAKE_H

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/qz_platform.h"

namespace qztest {

class FlashControllerFake : public qzsml::platform::IQzDeviceOps {
 public:
  static constexpr uint64_t kWindowSelect = 0x3ff0;
  static constexpr uint64_t kWindowData = 0x3fd0;
  static constexpr uint64_t kControl = 0x46808;
  static constexpr uint64_t kStartNoReply = 0x4680c;
  static constexpr uint64_t kStartReply = 0x46810;
  static constexpr uint64_t kCommand = 0x46844;
  static constexpr uint64_t kAddress = 0x46848;
  static constexpr uint64_t kData = 0x46850;
  static constexpr uint64_t kStatus = 0x46a50;
  static constexpr uint64_t kReply = 0x46a88;
  static constexpr size_t kFlashBytes = 0x200000;
  static constexpr int kFakeFd = 7000;

  FlashControllerFake(uint64_t bar5Base, uint16_t deviceId) : flash(kFlashBytes, 0x5a), bar5Base_(bar5Base) {
    windowRegs[0x4000018] = 0x100;
    windowRegs[0x100 + 0x4000004] = static_cast<uint32_t>(deviceId) << 16 | 0x7a31;
    regs[kControl] = 0x80000000;  // a bit that must be kept
    regs[kAddress] = 0xab000000;
  }

  // ---- what a test looks at ----
  std::map<uint64_t, uint32_t> regs;        // registers at direct offsets
  std::map<uint64_t, uint32_t> windowRegs;  // registers reached through the window
  std::vector<uint8_t> flash;
  int erases = 0;
  int programs = 0;
  int memOpens = 0;
  std::vector<uint64_t> windowSelects;     // offsets selected through the window
  std::vector<std::string> refusedOpens;   // paths outside the simulated root
  // ---- what a test scripts ----
  int busyPolls = 0;        // polls that report "write in progress" after each erase or program
  bool neverDone = false;   // the controller never reports a command done
  bool failMemOpen = false;
  bool failMmap = false;

  int Open(const std::string& path, int flags) override {
    if (path == "/dev/mem") {
      ++memOpens;
      if (failMemOpen) {
        errno = EACCES;
        return -1;
      }
      return kFakeFd;
    }
    if (!qzsml::platform::SimActive() || path.empty() || path[0] != '/') {
      refusedOpens.push_back(path);
      errno = EACCES;
      return -1;
    }
    return ::open(qzsml::platform::MapPath(path).c_str(), flags | O_CLOEXEC);
  }
  int Ioctl(int, unsigned long, void*) override {
    errno = ENOTTY;
    return -1;
  }
  // One page is mapped at a time (every access maps, touches one word and
  // unmaps), so one buffer serves every mapping.
  void* Mmap(void*, size_t length, int, int, int fd, off_t offset) override {
    if (fd != kFakeFd || failMmap || length % 4 != 0 || length > sizeof page_ || mapped_) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    mapped_ = true;
    pagePhys_ = static_cast<uint64_t>(offset);
    pageWords_ = length / 4;
    std::memset(page_, 0, length);
    // Only the registers that hold a value lie in the page; the rest reads 0.
    if (pagePhys_ >= bar5Base_) {
      const uint64_t first = pagePhys_ - bar5Base_;
      const uint64_t last = first + length;
      for (auto it = regs.lower_bound(first); it != regs.end() && it->first < last; ++it) {
        page_[(it->first - first) / 4] = it->second;
      }
      if (kWindowData >= first && kWindowData < last) {
        page_[(kWindowData - first) / 4] = windowRegs[windowSelect_ & ~1ull];
      }
    }
    std::memcpy(before_, page_, length);
    return page_;
  }
  int Munmap(void* addr, size_t) override {
    if (!mapped_ || addr != page_) return -1;
    mapped_ = false;
    // Find the changed words block by block.
    constexpr size_t kBlock = 32;
    for (size_t at = 0; at < pageWords_; at += kBlock) {
      const size_t n = std::min(kBlock, pageWords_ - at);
      if (std::memcmp(page_ + at, before_ + at, n * 4) == 0) continue;
      for (size_t i = at; i < at + n; ++i) {
        if (page_[i] != before_[i]) Write(pagePhys_ + 4 * i, page_[i]);
      }
    }
    return 0;
  }
  ssize_t Pread(int fd, void* buf, size_t count, off_t offset) override { return ::pread(fd, buf, count, offset); }
  ssize_t Pwrite(int fd, const void* buf, size_t count, off_t offset) override {
    return ::pwrite(fd, buf, count, offset);
  }
  int Close(int fd) override { return fd == kFakeFd ? 0 : ::close(fd); }

 private:
  void Write(uint64_t phys, uint32_t value) {
    if (phys < bar5Base_) return;
    const uint64_t off = phys - bar5Base_;
    if (off == kWindowSelect) {
      windowSelect_ = value;
      windowSelects.push_back(value & ~1u);
    } else if (off == kWindowData) {
      windowRegs[windowSelect_ & ~1ull] = value;
      return;
    }
    regs[off] = value;
    if (off == kStartNoReply && (value & 1) != 0) {
      regs[off] &= ~1u;
      RunCommand();
    } else if (off == kStartReply && (value & 1) != 0) {
      regs[off] &= ~1u;
      RunReplyCommand();
    }
  }

  void RunCommand() {
    regs[kStatus] &= ~(3u << 30);
    const uint32_t control = regs[kControl];
    const uint32_t command = regs[kCommand] & 0xff;
    const uint32_t address = regs[kAddress] & 0xffffff;
    const uint32_t addressBytes = (control >> 12) & 0xf;
    const uint32_t dataBytes = control & 0x1ff;
    if (command == 0x06) {
      writeEnabled_ = true;
    } else if (command == 0x20 && writeEnabled_ && addressBytes == 3 && address + 0x1000 <= flash.size()) {
      std::memset(&flash[address], 0xff, 0x1000);
      ++erases;
      writeEnabled_ = false;
      busy_ = busyPolls;
    } else if (command == 0x02 && writeEnabled_ && addressBytes == 3 && dataBytes == 256 &&
               address + 256 <= flash.size()) {
      for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t word = regs[kData + (i / 4) * 4];
        flash[address + i] &= static_cast<uint8_t>(word >> (8 * (i % 4)));
      }
      ++programs;
      writeEnabled_ = false;
      busy_ = busyPolls;
    }
    if (!neverDone) regs[kStatus] |= 1u << 30;
  }

  void RunReplyCommand() {
    regs[kStatus] &= ~(3u << 30);
    if ((regs[kCommand] & 0xff) == 0x05 && ((regs[kControl] >> 16) & 0x1ff) == 1) {
      regs[kReply] = busy_ > 0 ? 1u : 0u;
      if (busy_ > 0) --busy_;
    }
    regs[kStatus] |= 1u << 31;
  }

  uint64_t bar5Base_;
  uint64_t windowSelect_ = 0;
  bool writeEnabled_ = false;
  int busy_ = 0;
  alignas(4096) uint32_t page_[16384] = {};  // up to 64 KiB pages
  uint32_t before_[16384] = {};
  uint64_t pagePhys_ = 0;
  size_t pageWords_ = 0;
  bool mapped_ = false;
};

}  // namespace qztest

#endif
