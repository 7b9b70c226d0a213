// Clock service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_CLOCK_H
#define QZSML_TELEMETRY_QZ_CLOCK_H

namespace qzsml {

class QzClock {
 public:
  virtual ~QzClock() = default;
};

}  // namespace qzsml

#endif
