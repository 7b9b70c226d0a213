// Firmware and power-table update service: hands an image or a power table
// to the kernel driver through an update request on its character device,
// with the pre-update checks of C-class boards (image against device values,
// MMIO windows), the "updatefw" switch and the SR-IOV questions.
#ifndef QZSML_MAINTENANCE_QZ_DEVICE_UPDATE_H
#define QZSML_MAINTENANCE_QZ_DEVICE_UPDATE_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/qz_device_iface.h"
#include "maintenance/qz_vbios_check_mmio.h"
#include "qzsml.h"

namespace qzsml {

// One update request inside the service.
struct QzUpdateRequest {
  uint32_t timeoutSeconds = 0;
  std::string path;
  uint32_t flags = 0;   // the caller's flags, plus 64 for die 1
  uint32_t status = 0;  // copied in from the caller; the driver's status byte after the call
};

// The driver's time limit in milliseconds: one minute at least, ten hours
// at most.
uint32_t ToIoctlTimeoutMs(uint32_t timeoutSeconds);
// The table file the driver reads for a power-table request: the path up to
// its first ".bin", "-GPU<index>", "-DIE1" for flags 64 to 67, ".bin".
std::string DerivePptableFileName(const std::string& path, int deviceIndex, uint32_t flags);

class QzDeviceUpdate {
 public:
  explicit QzDeviceUpdate(std::unique_ptr<QzVbiosCheckMmio> mmioCheck);
  virtual ~QzDeviceUpdate() = default;

  // Dies 0 .. dieCount-1; the first failure stops the loop.
  virtual QzSmlReturn UpdateFirmware(const QzSmlDeviceInfo& info, unsigned dieCount,
                                     QzSmlFirmwareUpdateInfo* request);
  virtual QzSmlReturn UpdateFirmwareOnDie(const QzSmlDeviceInfo& info, int die, QzSmlFirmwareUpdateInfo* request);
  virtual QzSmlReturn UpdatePptable(IQzDevice* device, unsigned timeoutSeconds, const std::string& path,
                                    int status);
  virtual QzSmlReturn SetUpdateFw(IQzDevice* device, unsigned value);
  virtual QzSmlReturn SetUpdateFwOnDie(IQzDevice* device, unsigned die, unsigned value);
  virtual QzSmlReturn UpdateFirmwareImage(IQzDevice* device, unsigned timeoutSeconds, const std::string& path,
                                          int flags, int* status);
  virtual QzSmlReturn UpdateFirmwareImageOnDie(IQzDevice* device, unsigned die, unsigned timeoutSeconds,
                                               const std::string& path, int flags, int* status);
  virtual QzSmlReturn UpdatePptableWithFlags(IQzDevice* device, unsigned timeoutSeconds, const std::string& path,
                                             unsigned flags, int status);
  virtual QzSmlReturn UpdatePptableWithFlagsOnDie(IQzDevice* device, unsigned die, unsigned timeoutSeconds,
                                                  const std::string& path, unsigned flags, int status);
  virtual QzSmlReturn IsSriovSupported(IQzDevice* device, int* supported);
  virtual QzSmlReturn GetSriovTotalVfs(IQzDevice* device, unsigned* count);
  // Compares two words of the image with two device values; *checkWindows
  // tells whether the MMIO window check must follow.
  virtual QzSmlReturn CheckFirmwareVersion(QzSmlFirmwareUpdateInfo* request, const QzSmlDeviceInfo& info,
                                           bool* checkWindows);
  virtual QzSmlReturn RequestFirmwareUpdate(const QzSmlDeviceInfo& info, QzUpdateRequest& request);
  virtual QzSmlReturn RequestFirmwareUpdateQzcd(const QzSmlDeviceInfo& info, QzUpdateRequest& request);
  virtual QzSmlReturn RequestFirmwareUpdateQzgvm(const QzSmlDeviceInfo& info, QzUpdateRequest& request);
  virtual QzSmlReturn RequestPptableUpdate(IQzDevice* device, QzUpdateRequest& request);
  virtual QzSmlReturn RequestPptableUpdateQzcd(IQzDevice* device, QzUpdateRequest& request);
  virtual QzSmlReturn RequestPptableUpdateQzgvm(IQzDevice* device, QzUpdateRequest& request);

  // One register through the update register file (the board's "regdump"
  // for a board bound to the virtualisation driver, else debugfs
  // "reg_dump"): 2 to the power of bits 8-12 of the reply, divided by 1024.
  QzSmlReturn ReadUpdateRegister(const std::string& registerText, const QzSmlDeviceInfo& info, int32_t* value);
  // True when the board's layout node is an sGPU parent.
  bool IsSgpuParentNode(const QzSmlDeviceInfo& info) const;
  QzSmlReturn SendUpdateIoctlQzcd(const QzSmlDeviceInfo& info, QzUpdateRequest& request, unsigned long number,
                                  bool pptable);
  QzSmlReturn SendUpdateIoctlQzgvm(const QzSmlDeviceInfo& info, QzUpdateRequest& request, unsigned long number,
                                   bool pptable);

 private:
  QzSmlReturn SendUpdateIoctl(const QzSmlDeviceInfo& info, QzUpdateRequest& request, const char* node,
                              unsigned long number, bool pptable, bool gvmLayout);

  std::unique_ptr<QzVbiosCheckMmio> mmioCheck_;
};

// The registry hands the update service its window check.
template <class Service>
std::shared_ptr<Service> QzCreateService();
template <>
std::shared_ptr<QzDeviceUpdate> QzCreateService<QzDeviceUpdate>();

}  // namespace qzsml

#endif
