// Voltage-monitor service (not built yet: no operations).
#ifndef QZSML_TELEMETRY_QZ_VOLTAGE_MONITOR_H
#define QZSML_TELEMETRY_QZ_VOLTAGE_MONITOR_H

namespace qzsml {

class QzVoltageMonitor {
 public:
  virtual ~QzVoltageMonitor() = default;
};

}  // namespace qzsml

#endif
