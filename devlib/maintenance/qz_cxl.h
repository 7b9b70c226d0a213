// CXL mailbox service: requests in the style of PCIe Data Object Exchange
// through a software mailbox of die 0, reached over the register bridge
// attributes "writeqzmesmbus" and "readqzmesmbus". Device identity, port
// information, DDR description, link mode, status and configuration.
//
// The service keeps the die folder of the device it serves and the text of
// the last transfer failure (shown through the caller's status buffer of
// the following operations too); one mutex runs each whole operation alone.
#ifndef QZSML_MAINTENANCE_QZ_CXL_H
#define QZSML_MAINTENANCE_QZ_CXL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

// Time source of the mailbox polling (tests replace it).
class IQzCxlClock {
 public:
  virtual ~IQzCxlClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void SleepFor(std::chrono::microseconds duration) = 0;
};
// Test-only: installs `clock` (not owned); nullptr restores the real one.
void SetCxlClockForTesting(IQzCxlClock* clock);

// No virtual operations: the flat API calls these directly.
class QzCxl final {
 public:
  static constexpr uint32_t kMailboxBase = 0x21000000;
  static constexpr uint32_t kStatusOffset = 16;
  static constexpr uint32_t kRequestOffset = 20;
  static constexpr uint32_t kResponseOffset = 0x2000;
  static constexpr uint32_t kDoorbell = 0x2408008c;
  static constexpr uint32_t kDoorbellStart = 0x101;

  QzCxl() = default;

  // Each takes the caller's status buffer (QZ_SML_CXL_STATUS_SIZE bytes).
  QzSmlReturn GetCxlDeviceIdentity(const IQzDevice& device, char* status, QzSmlCxlDeviceInfo* out);
  QzSmlReturn GetCxlDeviceInfo(const IQzDevice& device, char* status, QzSmlCxlDeviceInfo* out);
  QzSmlReturn GetCxlLinkMode(const IQzDevice& device, char* status, QzSmlCxlLinkModeInfo* out);
  // 17 values: QzSmlCxlPortInfo.
  QzSmlReturn GetCxlPortInfo(const IQzDevice& device, char* status, QzSmlCxlPortInfo* out);
  // The status buffer is written only when every sub-opcode fails.
  QzSmlReturn GetCxlDdrInfo(const IQzDevice& device, char* status, char* text);
  QzSmlReturn GetCxlStatus(const IQzDevice& device, char* status, int* out);
  QzSmlReturn GetCxlConfig(const IQzDevice& device, char* status, int* out);
  QzSmlReturn SetCxlConfig(const IQzDevice& device, char* status, const int* in);

  std::string GetStatusText() const;

 private:
  struct Request {
    std::vector<uint32_t> dwords;
    uint8_t opcode = 0;
    uint8_t subOpcode = 0;
  };
  static Request MakeRequest(uint8_t opcode, uint8_t subOpcode);

  // The whole exchange of one request; response gets `length` bytes.
  QzSmlReturn DoeTransfer(const Request& request, uint8_t* response, size_t length);
  void SetDoeStatusText(const std::string& text) { statusText_ = text; }
  // Guard, die folder, transfer and status copy of the simple operations.
  QzSmlReturn Exchange(const IQzDevice& device, char* status, const Request& request, uint8_t* response,
                       size_t length);
  QzSmlReturn IdentityLocked(const IQzDevice& device, char* status, QzSmlCxlDeviceInfo* out);
  QzSmlReturn LinkModeLocked(const IQzDevice& device, char* status, QzSmlCxlLinkModeInfo* out);
  QzSmlReturn ResetMailbox();
  // Register bridge; mailbox registers by offset, the doorbell by address.
  QzSmlReturn WriteRegister(uint32_t address, uint32_t value);
  QzSmlReturn ReadRegister(uint32_t address, uint32_t* value);
  void CopyStatus(char* status) const;

  mutable std::mutex mutex_;
  std::string dieDir_;
  std::string statusText_ = "Success";
};

}  // namespace qzsml

#endif
