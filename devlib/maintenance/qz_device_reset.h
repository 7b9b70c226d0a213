// Device reset service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_DEVICE_RESET_H
#define QZSML_MAINTENANCE_QZ_DEVICE_RESET_H

namespace qzsml {

class QzDeviceReset {
 public:
  virtual ~QzDeviceReset() = default;
};

}  // namespace qzsml

#endif
