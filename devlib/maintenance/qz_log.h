// Firmware log control service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_LOG_H
#define QZSML_MAINTENANCE_QZ_LOG_H

namespace qzsml {

class QzLog {
 public:
  virtual ~QzLog() = default;
};

}  // namespace qzsml

#endif
