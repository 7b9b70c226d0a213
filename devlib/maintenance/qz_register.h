// Register access service: 32-bit GPU registers through the driver's debugfs
// register interface. A write of the GPU and die to "select_gpu_id" picks
// the GPU; then an address (read) or a value and an address (write) go to
// "reg_dump", whose reply carries the value. Registers inside the banked
// windows (kRegisterBankWindows) are reached under the hardware bank lock
// through the bank index register.
//
// The folder of both files is read once, when the service is made at
// library start-up: ROOT_PATH_REG_DUMP when it is set and not empty (used as
// it stands, never mapped; it must be absolute, else every operation gives
// 3), else "/sys/kernel/debug/qzcd". Every worker holds the debugfs
// selection lock from its selection to its last reply.
#ifndef QZSML_MAINTENANCE_QZ_REGISTER_H
#define QZSML_MAINTENANCE_QZ_REGISTER_H

#include <cstdint>
#include <functional>
#include <string>

#include "qzsml.h"

namespace qzsml {

class QzRegister {
 public:
  static constexpr uint32_t kLockRegister = 0x72008;
  static constexpr uint32_t kBankIndexRegister = 0x7200c;
  static constexpr unsigned kBankedValues = QZ_SML_BANKED_REGISTER_VALUES;

  QzRegister();
  virtual ~QzRegister() = default;

  // device is the caller's device index, die a die number; the gpu id comes
  // from the library context.
  virtual QzSmlReturn ReadRegister(unsigned device, uint32_t address, uint32_t* values, unsigned* count);
  // A plain address: *count = 1 and one value. A banked one: 256 values
  // (bank by bank, 32 each); *count below 256 gives *count = 256 and 10.
  virtual QzSmlReturn ReadRegisterOnDie(unsigned device, unsigned die, uint32_t address, uint32_t* values,
                                        unsigned* count);
  virtual QzSmlReturn ReadRegisterBlock(unsigned device, uint32_t address, uint32_t* values, unsigned* count);
  // *count registers from address upwards, 4 bytes apart; a banked start
  // address gives 3.
  virtual QzSmlReturn ReadRegisterBlockOnDie(unsigned device, unsigned die, uint32_t address, uint32_t* values,
                                             unsigned* count);
  virtual QzSmlReturn WriteRegister(unsigned device, uint32_t address, uint32_t value);
  virtual QzSmlReturn WriteRegisterOnDie(unsigned device, unsigned die, uint32_t address, uint32_t value);

  static bool IsBankedAddress(uint32_t address);
  const std::string& GetSelectionFile() const { return selectionFile_; }
  const std::string& GetRegisterFile() const { return registerFile_; }

 private:
  QzSmlReturn SelectGpu(unsigned device, unsigned die);
  QzSmlReturn ReadOne(uint32_t address, uint32_t* value);
  QzSmlReturn WriteOne(uint32_t address, uint32_t value);
  QzSmlReturn AcquireBankLock();
  QzSmlReturn ReleaseBankLock();
  // Acquire, body(), release (also when body fails).
  QzSmlReturn UnderBankLock(const std::function<QzSmlReturn()>& body);
  QzSmlReturn ReadBankedValue(unsigned bank, unsigned index, uint32_t address, uint32_t* value);
  // The files of the folder: fixed (mapped) paths, or a folder from outside.
  QzSmlReturn WriteFileText(const std::string& path, const std::string& text) const;
  bool ReadFileText(const std::string& path, std::string* out) const;

  std::string selectionFile_;
  std::string registerFile_;
  bool outsideFolder_ = false;
  bool usable_ = true;  // false when the folder from outside is not absolute
};

}  // namespace qzsml

#endif
