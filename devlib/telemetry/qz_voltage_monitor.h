// Voltage-monitor service: the readings of "showvmread", one record per line.
#ifndef QZSML_TELEMETRY_QZ_VOLTAGE_MONITOR_H
#define QZSML_TELEMETRY_QZ_VOLTAGE_MONITOR_H

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzVoltageMonitor {
 public:
  virtual ~QzVoltageMonitor() = default;
  // Die 0.
  virtual QzSmlReturn GetVoltageMonitorInfo(IQzDevice* device, unsigned* count, QzSmlVoltageMonitorInfo* monitors);
  // *count becomes the number of lines (10 and nothing filled when it was
  // smaller); each record takes up to sixteen numbers of its line, -1 in the
  // places after the first item that is not a number.
  virtual QzSmlReturn GetVoltageMonitorInfoOnDie(IQzDevice* device, unsigned die, unsigned* count,
                                                 QzSmlVoltageMonitorInfo* monitors);
};

}  // namespace qzsml

#endif
