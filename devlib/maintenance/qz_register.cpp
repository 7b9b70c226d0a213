/*
 * Reads and writes GPU registers by text exchanges with two driver files whose paths the
 * constructor fixes once. Each public worker takes the debugfs selection lock and calls SelectGpu,
 * which writes the gpu id and die into the selection file. It then goes through ReadOne and
 * WriteOne, which write a line to the register file and, for a read, parse the reply read back
 * from it. outsideFolder_ chooses between the outside-folder platform calls and the attribute
 * calls, and usable_ gates every worker through SelectGpu. Banked addresses add AcquireBankLock,
 * the bank index register and ReleaseBankLock around the plain exchanges.
 */
#include "maintenance/qz_register.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/qz_constants.h"
#include "core/qz_context.h"
#include "core/qz_platform.h"
#include "core/qz_service_tables.h"
#include "core/qz_sysfs_value.h"
#include "maintenance/qz_debugfs_lock.h"
#include "maintenance/qz_memory_common.h"

namespace qzsml {

namespace {

constexpr char kFolderVariable[] = "ROOT_PATH_REG_DUMP";
constexpr int kLockReads = 10;
// Bit 31 of the lock register; the lock counts as free only when it is clear.
constexpr uint32_t kLockBusy = 0x80000000u;
// Written to the bank index register before every banked write, in place of a bank and index pair.
constexpr uint32_t kBankedWriteIndex = 0x8080;
// 8 banks × 32 indexes = 256 values per banked read, stored at values[32 * bank + index].
constexpr unsigned kBanks = 8;
constexpr unsigned kValuesPerBank = 32;

}  // namespace

QzRegister::QzRegister() {
  // Read once per start-up; ignored in a program running with raised rights.
  const char* folder = ::secure_getenv(kFolderVariable);
  // An empty variable counts as unset, so the fixed library paths are used.
  if (folder != nullptr && folder[0] != '\0') {
    outsideFolder_ = true;
    // A relative folder still sets both paths, but SelectGpu then refuses with 3, so no file is
    // touched.
    usable_ = folder[0] == '/';
    selectionFile_ = std::string(folder) + "/select_gpu_id";
    registerFile_ = std::string(folder) + "/reg_dump";
  } else {
    selectionFile_ = kLibraryPaths.selectGpuId;
    registerFile_ = kLibraryPaths.regDump;
  }
}

bool QzRegister::IsBankedAddress(uint32_t address) {
  for (const QzRegisterBankWindow& w : kRegisterBankWindows) {
    if (w.low <= address && address <= w.high) return true;
  }
  return false;
}

QzSmlReturn QzRegister::WriteFileText(const std::string& path, const std::string& text) const {
  if (!outsideFolder_) return WriteAttributeLine(path, text);
  const int rc = platform::WriteOutsideAttribute(path, text);
  return rc == 0 ? QZ_SML_SUCCESS : rc == 4 ? QZ_SML_ERROR_SYSFS : QZ_SML_ERROR_SYSFS_WRITE;
}

bool QzRegister::ReadFileText(const std::string& path, std::string* out) const {
  return outsideFolder_ ? platform::ReadOutsideAttribute(path, out) : platform::ReadAttribute(path, out);
}

QzSmlReturn QzRegister::SelectGpu(unsigned device, unsigned die) {
  if (!usable_) return QZ_SML_ERROR_NOT_SUPPORTED;
  const QzSmlContext& context = QzSmlContext::Instance();
  const std::string busId = context.GetBusId(static_cast<int>(device));
  if (busId.empty()) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  const uint32_t gpuId = context.GetGpuIdByBusId(busId);
  // Gpu id 0 would select some other GPU (or none) in the driver.
  if (gpuId == 0) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (die > 1) return QZ_SML_ERROR_INVALID_DIE;
  // The die goes to bit 16 and the line is decimal: gpu id 0x1234 on die 1 gives 0x11234, written
  // as "70196\n".
  const std::string line = std::to_string(gpuId | (die << 16)) + "\n";
  return WriteFileText(selectionFile_, line) == QZ_SML_SUCCESS ? QZ_SML_SUCCESS : QZ_SML_ERROR_NOT_SUPPORTED;
}

QzSmlReturn QzRegister::ReadOne(uint32_t address, uint32_t* value) {
  char line[32];
  // Address 0x1a0 gives "0x000001a0\n"; the reply to that line is then read back from the same
  // file.
  std::snprintf(line, sizeof line, "0x%08x\n", address);
  const QzSmlReturn rc = WriteFileText(registerFile_, line);
  if (rc != QZ_SML_SUCCESS) return rc;
  std::string reply;
  if (!ReadFileText(registerFile_, &reply)) return QZ_SML_ERROR_SYSFS;
  // The first line holding "val " decides: the text after it is parsed as hexadecimal. A parse
  // failure, or a reply with no such line, gives 4.
  for (const std::string& text : memory::SplitLines(reply)) {
    const size_t at = text.find("val ");
    if (at == std::string::npos) continue;
    try {
      *value = static_cast<uint32_t>(ParseSysfsUlong(text.substr(at + 4), 16));
    } catch (QzSmlReturn) {
      return QZ_SML_ERROR_SYSFS;
    }
    return QZ_SML_SUCCESS;
  }
  return QZ_SML_ERROR_SYSFS;
}

QzSmlReturn QzRegister::WriteOne(uint32_t address, uint32_t value) {
  char line[40];
  // Value before address, both as eight hex digits: value 5 to 0x1a0 gives "0x00000005000001a0\n".
  std::snprintf(line, sizeof line, "0x%08x%08x\n", value, address);
  return WriteFileText(registerFile_, line);
}

QzSmlReturn QzRegister::AcquireBankLock() {
  for (int i = 0; i < kLockReads; ++i) {
    uint32_t lock = 0;
    const QzSmlReturn rc = ReadOne(kLockRegister, &lock);
    if (rc != QZ_SML_SUCCESS) return rc;
    // Only reads: the lock counts as taken once a read shows bit 31 clear. A failed read ends the
    // wait with its own code, and ten busy reads give QZ_SML_ERROR_UNEXPECTED.
    if ((lock & kLockBusy) == 0) return QZ_SML_SUCCESS;
  }
  return QZ_SML_ERROR_UNEXPECTED;
}

QzSmlReturn QzRegister::ReleaseBankLock() { return WriteOne(kLockRegister, 0); }

QzSmlReturn QzRegister::UnderBankLock(const std::function<QzSmlReturn()>& body) {
  QzSmlReturn rc = AcquireBankLock();
  if (rc != QZ_SML_SUCCESS) return rc;
  try {
    rc = body();
  } catch (...) {
    ReleaseBankLock();
    throw;
  }
  // A lock left taken would stall every other user of the banks: a failed
  // release is reported.
  const QzSmlReturn released = ReleaseBankLock();
  // A failure of body wins over a failure of the release.
  return rc != QZ_SML_SUCCESS ? rc : released;
}

QzSmlReturn QzRegister::ReadBankedValue(unsigned bank, unsigned index, uint32_t address, uint32_t* value) {
  // The bank index register is read first and written back after the banked read, so its earlier
  // setting is restored when every step succeeds.
  uint32_t kept = 0;
  QzSmlReturn rc = ReadOne(kBankIndexRegister, &kept);
  if (rc != QZ_SML_SUCCESS) return rc;
  // Index in bits 8 to 12, bank in bits 0 to 3: bank 3, index 5 gives 0x503.
  rc = WriteOne(kBankIndexRegister, ((index << 8) & 0x1fff) | (bank & 0xf));
  if (rc != QZ_SML_SUCCESS) return rc;
  rc = ReadOne(address, value);
  if (rc != QZ_SML_SUCCESS) return rc;
  return WriteOne(kBankIndexRegister, kept);
}

QzSmlReturn QzRegister::ReadRegister(unsigned device, uint32_t address, uint32_t* values, unsigned* count) {
  return ReadRegisterOnDie(device, 0, address, values, count);
}

QzSmlReturn QzRegister::ReadRegisterOnDie(unsigned device, unsigned die, uint32_t address, uint32_t* values,
                                          unsigned* count) {
  // Held across the selection and every exchange, so another selection cannot come between them.
  auto hold = DebugfsSelectionLock();
  QzSmlReturn rc = SelectGpu(device, die);
  if (rc != QZ_SML_SUCCESS) return rc;
  if (!IsBankedAddress(address)) {
    // One value: a caller's count of 0 has no room for it.
    const unsigned room = *count;
    *count = 1;
    if (room < 1) return QZ_SML_ERROR_INSUFFICIENT_SIZE;
    return ReadOne(address, &values[0]);
  }
  if (*count < kBankedValues) {
    *count = kBankedValues;
    return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  }
  return UnderBankLock([&]() -> QzSmlReturn {
    for (unsigned bank = 0; bank < kBanks; ++bank) {
      for (unsigned index = 0; index < kValuesPerBank; ++index) {
        const QzSmlReturn r = ReadBankedValue(bank, index, address, &values[kValuesPerBank * bank + index]);
        if (r != QZ_SML_SUCCESS) return r;
      }
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzRegister::ReadRegisterBlock(unsigned device, uint32_t address, uint32_t* values, unsigned* count) {
  return ReadRegisterBlockOnDie(device, 0, address, values, count);
}

QzSmlReturn QzRegister::ReadRegisterBlockOnDie(unsigned device, unsigned die, uint32_t address, uint32_t* values,
                                               unsigned* count) {
  auto hold = DebugfsSelectionLock();
  QzSmlReturn rc = SelectGpu(device, die);
  if (rc != QZ_SML_SUCCESS) return rc;
  if (IsBankedAddress(address)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Only the start address is checked against the banked windows; a *count of 0 selects the GPU
  // and reads nothing.
  for (unsigned i = 0; i < *count; ++i) {
    rc = ReadOne(address + 4 * i, &values[i]);
    if (rc != QZ_SML_SUCCESS) return rc;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzRegister::WriteRegister(unsigned device, uint32_t address, uint32_t value) {
  return WriteRegisterOnDie(device, 0, address, value);
}

QzSmlReturn QzRegister::WriteRegisterOnDie(unsigned device, unsigned die, uint32_t address, uint32_t value) {
  auto hold = DebugfsSelectionLock();
  QzSmlReturn rc = SelectGpu(device, die);
  if (rc != QZ_SML_SUCCESS) return rc;
  if (!IsBankedAddress(address)) return WriteOne(address, value);
  return UnderBankLock([&]() -> QzSmlReturn {
    // Under the lock the bank index register gets kBankedWriteIndex and then the value is written;
    // a failed index write skips the value.
    const QzSmlReturn r = WriteOne(kBankIndexRegister, kBankedWriteIndex);
    return r != QZ_SML_SUCCESS ? r : WriteOne(address, value);
  });
}

}  // namespace qzsml
