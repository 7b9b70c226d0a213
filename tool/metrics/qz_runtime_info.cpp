// This build does not sample at run time yet: the run says so and writes no
// runtime file, so the runtime worksheets of the workbook stay empty and the
// metrics run does not end with status 0.
#include "metrics/qz_runtime_info.h"

#include <iostream>
#include <utility>

#include "core/qz_run_state.h"

QzRuntimeInfo::QzRuntimeInfo(const std::string& outputDir, const QzRuntimeInfoConfig& switches,
                             const QzDeviceInfoMap& devices, const QzDeviceDieMap& dies,
                             const QzDieCountMap& dieCounts, bool isa15,
                             std::shared_ptr<QzDieMarks> featureMarks)
    : outputDir_(outputDir),
      switches_(switches),
      devices_(devices),
      dies_(dies),
      dieCounts_(dieCounts),
      isa15_(isa15),
      featureMarks_(std::move(featureMarks)) {}

QzRuntimeInfo::~QzRuntimeInfo() = default;

void QzRuntimeInfo::Run() {
  NoteUnavailableStep();
  std::cerr << "error: runtime sampling is not available in this build\n";
}
