// Force flash: rewrites the first 2 MiB of a board's serial firmware flash
// from user space, through the flash controller's registers in BAR 5 reached
// by mapping pages of "/dev/mem". Only for a present board that the library
// could not set up.
#ifndef QZSML_MAINTENANCE_QZ_DEVICE_FORCE_FLASH_H
#define QZSML_MAINTENANCE_QZ_DEVICE_FORCE_FLASH_H

#include <cstdint>
#include <mutex>
#include <string>

#include "qzsml.h"

namespace qzsml {

class QzDeviceForceFlash {
 public:
  static constexpr uint32_t kSectorSize = 0x1000;
  static constexpr uint32_t kSectorCount = 512;
  static constexpr uint32_t kPageSize = 0x100;
  static constexpr uint32_t kPageCount = 8192;
  static constexpr uint32_t kPageWords = kPageSize / 4;
  static constexpr uint32_t kFlashSize = kPageSize * kPageCount;  // 2 MiB
  // Longest wait for one status change of the flash controller.
  static constexpr int kPollLimitSeconds = 10;

  virtual ~QzDeviceForceFlash() = default;
  // 0; 1 (a step cannot run, register access, no BAR 5, a poll that never
  // ends), 3 (driver not loaded, unknown image id), 8 (configuration space
  // not writable), 9 (image unreadable or shorter than 2 MiB, image for
  // another device). *stage is written on the failures before the erase.
  // One flash at a time.
  virtual QzSmlReturn ForceFlash(const QzSmlDeviceInfo& info, const char* image, int* stage);

  // Register `offset` of BAR 5 (offsets above 0x80000 through the window).
  QzSmlReturn ReadMmio(uint64_t offset, uint32_t* value);
  QzSmlReturn WriteMmio(uint64_t offset, uint32_t value);
  QzSmlReturn EraseSector(uint32_t address);
  QzSmlReturn ProgramPage(uint32_t address, const uint32_t* words);

 private:
  QzSmlReturn FindBar5(const std::string& busId);
  QzSmlReturn AccessRegister(uint64_t offset, bool write, uint32_t* value);
  QzSmlReturn AccessPhysical(uint64_t barOffset, bool write, uint32_t* value);
  QzSmlReturn UpdateBits(uint64_t offset, uint32_t mask, uint32_t bits);
  QzSmlReturn StartCommand(uint32_t controlMask, uint32_t controlBits, uint32_t command, const uint32_t* address);
  QzSmlReturn WaitStatusBit(uint32_t bit);
  QzSmlReturn WaitWhileBusy();

  uint64_t bar5Base = 0;
  uint64_t windowBase = 0;
  uint64_t bar5Size_ = 0;
  std::mutex flashMutex_;  // bar5Base and the flash controller belong to one flash
};

}  // namespace qzsml

#endif
