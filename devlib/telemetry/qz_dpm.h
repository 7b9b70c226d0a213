// DPM service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_DPM_H
#define QZSML_TELEMETRY_QZ_DPM_H

namespace qzsml {

class QzDpm {
 public:
  virtual ~QzDpm() = default;
};

}  // namespace qzsml

#endif
