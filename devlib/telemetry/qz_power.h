// Power service: electrical telemetry of the per-die attribute folders.
#ifndef QZSML_TELEMETRY_QZ_POWER_H
#define QZSML_TELEMETRY_QZ_POWER_H

#include <string>

#include "qzsml_return.h"

namespace qzsml {

class QzPower {
 public:
  virtual ~QzPower() = default;
  // D-state of the PCI function `busId` from its die-0 "pcipowerstate":
  // 0 with 0 (D0), 1 (D3hot) or 2 (D3cold) in *state; 1 for any other text
  // (state untouched); 4 when the file cannot be read or has no line.
  virtual QzSmlReturn GetPciePowerState(const std::string& busId, int* state);
};

}  // namespace qzsml

#endif
