// Device operation service: SMBus and PMBus access, the test-mode and
// security switches, the CTF query, event counters, one DIDT parameter and
// the driver's control node, all through attributes of a die.
#ifndef QZSML_MAINTENANCE_QZ_DEVICE_OPERATION_H
#define QZSML_MAINTENANCE_QZ_DEVICE_OPERATION_H

#include <cstdint>
#include <string>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzDeviceOperation {
 public:
  virtual ~QzDeviceOperation() = default;

  virtual QzSmlReturn ReadSmbus(IQzDevice* device, QzSmlBusAccessInfo* request);
  virtual QzSmlReturn ReadSmbusOnDie(IQzDevice* device, unsigned die, QzSmlBusAccessInfo* request);
  virtual QzSmlReturn ReadPmbus(IQzDevice* device, QzSmlBusAccessInfo* request);
  virtual QzSmlReturn ReadPmbusOnDie(IQzDevice* device, unsigned die, QzSmlBusAccessInfo* request);
  virtual QzSmlReturn WriteSmbus(IQzDevice* device, QzSmlBusAccessInfo* request);
  virtual QzSmlReturn WriteSmbusOnDie(IQzDevice* device, unsigned die, QzSmlBusAccessInfo* request);
  virtual QzSmlReturn WritePmbus(IQzDevice* device, QzSmlBusAccessInfo* request);
  virtual QzSmlReturn WritePmbusOnDie(IQzDevice* device, unsigned die, QzSmlBusAccessInfo* request);
  virtual QzSmlReturn SetTestMode(IQzDevice* device, const uint8_t* mode);
  virtual QzSmlReturn SetTestModeOnDie(IQzDevice* device, unsigned die, const uint8_t* mode);
  virtual QzSmlReturn SetSecurityControl(IQzDevice* device, uint8_t enable);
  virtual QzSmlReturn SetSecurityControlOnDie(IQzDevice* device, unsigned die, uint8_t enable);
  virtual QzSmlReturn GetCtfInfo(IQzDevice* device, unsigned selector, QzSmlCtfInfo* out);
  virtual QzSmlReturn GetCtfInfoOnDie(IQzDevice* device, unsigned die, unsigned selector, QzSmlCtfInfo* out);
  virtual QzSmlReturn GetCounter(IQzDevice* device, unsigned kind, uint64_t* value);
  virtual QzSmlReturn GetCounterOnDie(IQzDevice* device, unsigned die, unsigned kind, uint64_t* value);
  virtual QzSmlReturn ResetCounter(IQzDevice* device, unsigned kind);
  virtual QzSmlReturn ResetCounterOnDie(IQzDevice* device, unsigned die, unsigned kind);
  virtual QzSmlReturn SetDidtExtParamValue(IQzDevice* device, unsigned value);
  virtual QzSmlReturn SetDidtExtParamValueOnDie(IQzDevice* device, unsigned die, unsigned value);
  // "/dev/qzcd" read-write: 21 (and *fd = -1) when it does not open.
  virtual QzSmlReturn OpenDeviceFile(int* fd);
  // 22 when close fails.
  virtual QzSmlReturn CloseDeviceFile(int fd);
  // Counter steps: write `value` (or "<kind> 0") to `path`, then read the
  // first line (or the number after its ':') as an unsigned 64-bit number.
  // Both hold the attribute's lock over the write and the read.
  virtual QzSmlReturn WriteAndReadValue(const std::string& path, int value, uint64_t* out);
  virtual QzSmlReturn WriteKindAndReadValue(const std::string& path, int kind, uint64_t* out);
};

}  // namespace qzsml

#endif
