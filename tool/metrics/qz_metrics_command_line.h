// The `metrics` subcommand: its own options, the device library start, the
// device and die selection, then either the default configuration file or one
// collection (fixed information and runtime sampling into
// <-o>/qzreport_temp/, joined into <-o>/result.xlsx).
#ifndef QZTOOL_METRICS_QZ_METRICS_COMMAND_LINE_H
#define QZTOOL_METRICS_QZ_METRICS_COMMAND_LINE_H

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/qz_file_io.h"
#include "core/qz_metrics_config.h"
#include "core/qz_output.h"
#include "core/qz_tool_types.h"

class QzManualInfo;
class QzFixedInfo;
class QzRuntimeInfo;

class QzMetricsCommandLine {
 public:
  // Takes the printer over (the caller's pointer is left empty).
  explicit QzMetricsCommandLine(std::unique_ptr<QzMetricsOutput>& printer);
  virtual ~QzMetricsCommandLine();
  QzMetricsCommandLine(const QzMetricsCommandLine&) = delete;
  QzMetricsCommandLine& operator=(const QzMetricsCommandLine&) = delete;

  // The whole subcommand; `args` starts with the program name and "metrics"
  // joined by a blank. The result is the exit status.
  int Run(std::vector<std::string> args);

  void EnumerateDevices();
  bool IsIsa15Device(int device) const;
  // Throws TCLAP::ArgException when the file cannot be read or parsed.
  void LoadConfig(const std::string& file, QzMetricsConfig& config);
  int WriteDefaultConfig();
  int CollectMetrics(const std::string& configFile);

 private:
  std::shared_ptr<QzManualInfo> manualInfo_;
  std::shared_ptr<QzFixedInfo> fixedInfo_;
  std::shared_ptr<QzRuntimeInfo> runtimeInfo_;
  std::unique_ptr<QzMetricsOutput> printer_;
  std::set<int> allDevices_;
  QzDeviceInfoMap devices_;
  std::unordered_map<int, int> isaMajors_;
};

// ---- selection of the metrics run ----------------------------------------------
// Filled by QzMetricsCommandLine::Run on the main thread before a collection
// starts and published then (PublishMetricsSelection); read by the collection
// and by BuildMetricsWorkbook, also from the closing work of a signal.
extern std::set<int> gMetricsDevices;
extern QzDeviceDieMap gMetricsDeviceDies;
extern QzDieCountMap gMetricsDieCounts;
extern std::string gMetricsOutputDir;
// The run's output folder and its qzreport_temp, held from the moment the
// collection made or opened them (before the selection is published): its
// files and the workbook are reached through them only.
extern QzFolder gMetricsOutputFolder;
extern QzFolder gMetricsTempFolder;

// Marks the selection complete: from now on BuildMetricsWorkbook builds.
void PublishMetricsSelection();
bool MetricsSelectionPublished();
// Empties the selection and takes the mark and the built state back (a new
// run of the subcommand in the same process).
void ResetMetricsSelection();

// Work the closing of a signal does before the workbook is built (the runtime
// sampling puts back a feature it switched off). At most one hook; nullptr
// removes it. RunMetricsClosingHook (qz_run_state.h) calls it.
using QzMetricsClosingHook = void (*)();
void SetMetricsClosingHook(QzMetricsClosingHook hook);

#endif
