// Fan service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_FAN_H
#define QZSML_TELEMETRY_QZ_FAN_H

namespace qzsml {

class QzFan {
 public:
  virtual ~QzFan() = default;
};

}  // namespace qzsml

#endif
