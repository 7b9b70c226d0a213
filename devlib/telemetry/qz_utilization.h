// Utilisation service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_UTILIZATION_H
#define QZSML_TELEMETRY_QZ_UTILIZATION_H

namespace qzsml {

class QzUtilization {
 public:
  virtual ~QzUtilization() = default;
};

}  // namespace qzsml

#endif
