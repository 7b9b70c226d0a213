// Temperature service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_TEMPERATURE_H
#define QZSML_TELEMETRY_QZ_TEMPERATURE_H

namespace qzsml {

class QzTemperature {
 public:
  virtual ~QzTemperature() = default;
};

}  // namespace qzsml

#endif
