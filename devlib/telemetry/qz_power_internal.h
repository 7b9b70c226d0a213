// Internal power-management service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_POWER_INTERNAL_H
#define QZSML_TELEMETRY_QZ_POWER_INTERNAL_H

namespace qzsml {

class QzPowerInternal {
 public:
  virtual ~QzPowerInternal() = default;
};

}  // namespace qzsml

#endif
