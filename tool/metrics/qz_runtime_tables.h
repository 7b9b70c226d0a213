// Fixed tables of the runtime columns: thermal-sensor names, the voltage
// monitor positions of C-class boards, the clock and DPM level columns of each
// chip family and the performance-counter metrics.
#ifndef QZTOOL_METRICS_QZ_RUNTIME_TABLES_H
#define QZTOOL_METRICS_QZ_RUNTIME_TABLES_H

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/qz_metrics_config.h"
#include "qzsml.h"

constexpr unsigned kLinkPorts = 8;
constexpr unsigned kLinkPmPort = 8;  // the "PM" port, on die 1 only
constexpr unsigned kBoardWays = 3;
constexpr unsigned kApUsageRows = 8;
constexpr unsigned kApUsageValues = 112;

using QzSensorLists = std::vector<std::vector<std::string>>;
// Six lists, one per thermal-sensor row.
const QzSensorLists& TsSensorNames();
// Twenty-three lists of one name (boards of ISA 15).
const QzSensorLists& TsSensorNamesIsa15();
// Voltage monitor index to (line, position) on C-class boards.
const std::unordered_map<int, std::pair<int, int>>& CVoltageMonitorMap();

struct QzClockColumn {
  const char* name;
  QzSmlClockGroup QzSmlClockInfo::*domain;
  int position;  // value k of the domain, from 1
};
// The clock columns of a chip family (empty for other families).
const std::vector<QzClockColumn>& ClockColumns(int family, bool isa15);

struct QzDpmColumn {
  const char* name;
  int slot;  // QzSmlDpmSlot
};
const std::vector<QzDpmColumn>& DpmColumns(int family, bool isa15);

struct QzPerfMetricSwitch {
  bool QzRuntimeInfoConfig::*enabled;
  std::vector<std::string> columns;  // the result names the metric fills
};
// The twelve counter metrics in switch order.
const std::vector<QzPerfMetricSwitch>& PerfMetricSwitches();

// The ring-oscillator reading at 0.75 V from the coefficients a, b, c of a
// fuse group, two decimals; false when the coefficients give no real value.
bool FormatRingOscillator(float a, float b, float c, std::string& out);

#endif
