// Optical module service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_OPTICAL_MODULE_H
#define QZSML_TELEMETRY_QZ_OPTICAL_MODULE_H

namespace qzsml {

class QzOpticalModule {
 public:
  virtual ~QzOpticalModule() = default;
};

}  // namespace qzsml

#endif
