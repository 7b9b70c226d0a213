// Device operation service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_DEVICE_OPERATION_H
#define QZSML_MAINTENANCE_QZ_DEVICE_OPERATION_H

namespace qzsml {

class QzDeviceOperation {
 public:
  virtual ~QzDeviceOperation() = default;
};

}  // namespace qzsml

#endif
