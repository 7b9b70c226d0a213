// The runtime sampling half of a metrics run: one CSV file per selected
// device and die, one row per interval over the configured time window.
#ifndef QZTOOL_METRICS_QZ_RUNTIME_INFO_H
#define QZTOOL_METRICS_QZ_RUNTIME_INFO_H

#include <memory>
#include <string>

#include "core/qz_metrics_config.h"
#include "core/qz_tool_types.h"

class QzDieMarks;

class QzRuntimeInfo {
 public:
  // `featureMarks`: the mark of a device and die is set once the fixed
  // information has read the die's DPM feature states; sampling waits for it
  // before it switches a feature off.
  QzRuntimeInfo(const std::string& outputDir, const QzRuntimeInfoConfig& switches,
                const QzDeviceInfoMap& devices, const QzDeviceDieMap& dies,
                const QzDieCountMap& dieCounts, bool isa15,
                std::shared_ptr<QzDieMarks> featureMarks = nullptr);
  virtual ~QzRuntimeInfo();

  // The whole sampling run; failures are lines on standard error.
  virtual void Run();

 private:
  std::string outputDir_;
  QzRuntimeInfoConfig switches_;
  QzDeviceInfoMap devices_;
  QzDeviceDieMap dies_;
  QzDieCountMap dieCounts_;
  bool isa15_ = false;
  std::shared_ptr<QzDieMarks> featureMarks_;
};

#endif
