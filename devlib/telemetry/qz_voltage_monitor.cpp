/*
 * Reads every line of a die's "showvmread" file and turns each line into one voltage-monitor
 * record, reporting the line count through *count. The device-level call reads die 0.
 */
#include "telemetry/qz_voltage_monitor.h"

#include <string>
#include <vector>

#include "telemetry/qz_sensor_read.h"

namespace qzsml {

QzSmlReturn QzVoltageMonitor::GetVoltageMonitorInfo(IQzDevice* device, unsigned* count,
                                                    QzSmlVoltageMonitorInfo* monitors) {
  return GetVoltageMonitorInfoOnDie(device, 0, count, monitors);
}

QzSmlReturn QzVoltageMonitor::GetVoltageMonitorInfoOnDie(IQzDevice* device, unsigned die, unsigned* count,
                                                         QzSmlVoltageMonitorInfo* monitors) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, die, "showvmread"));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(*in, line)) lines.push_back(line);
    // The caller's capacity is saved before *count is replaced with the line count, which the
    // caller gets back even on a size error.
    const unsigned capacity = *count;
    *count = static_cast<unsigned>(lines.size());
    if (capacity < lines.size()) return QZ_SML_ERROR_INSUFFICIENT_SIZE;
    for (size_t i = 0; i < lines.size(); ++i) {
      QzSmlVoltageMonitorInfo& record = monitors[i];
      for (int32_t& v : record.values) v = -1;
      record.count = ExtractInts(TextAfterColon(lines[i]), record.values, 16, QzBadItem::kKeep);
    }
    return QZ_SML_SUCCESS;
  });
}

}  // namespace qzsml
