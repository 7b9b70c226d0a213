// Force flash service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_DEVICE_FORCE_FLASH_H
#define QZSML_MAINTENANCE_QZ_DEVICE_FORCE_FLASH_H

namespace qzsml {

class QzDeviceForceFlash {
 public:
  virtual ~QzDeviceForceFlash() = default;
};

}  // namespace qzsml

#endif
