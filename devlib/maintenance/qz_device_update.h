// Firmware and power-table update service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_DEVICE_UPDATE_H
#define QZSML_MAINTENANCE_QZ_DEVICE_UPDATE_H

namespace qzsml {

class QzDeviceUpdate {
 public:
  virtual ~QzDeviceUpdate() = default;
};

}  // namespace qzsml

#endif
