// The runtime sampling engine: time window, workload, one sampling thread per
// device and die, the file of each, the per-row read marks and the failure
// counts, and the drm feature that sampling switches off for its duration.
#include "metrics/qz_runtime_info.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/qz_process.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "metrics/qz_csv_file.h"
#include "metrics/qz_die_marks.h"
#include "metrics/qz_manual_info.h"
#include "metrics/qz_metrics_command_line.h"
#include "metrics/qz_sampling_stop.h"

namespace {

// The drm feature (feature 6 of IP 15) is switched off while a die is sampled.
constexpr unsigned kDrmFeature = 6;
constexpr unsigned kDrmIp = 15;

void PrintError(const std::string& text) { std::cerr << text + "\n"; }

// Dies whose drm feature a sampling thread switched off, with the library
// that did it, so the closing work of a signal can switch them on again.
struct SuspendedDrm {
  std::mutex mutex;
  std::map<std::pair<int, unsigned>, std::shared_ptr<QzRuntimeLibrary>> dies;
};

SuspendedDrm& Suspended() {
  static SuspendedDrm* suspended = new SuspendedDrm;  // outlives every thread
  return *suspended;
}

}  // namespace

void ResumeSuspendedDrmFeatures() {
  SuspendedDrm& suspended = Suspended();
  std::lock_guard<std::mutex> lock(suspended.mutex);
  for (auto& entry : suspended.dies) {
    entry.second->SetDpmFeatureByDie(entry.first.first, entry.first.second, kDrmFeature, kDrmIp, 1);
  }
  suspended.dies.clear();
}

QzRuntimeInfo::QzRuntimeInfo(QzFolder folder, const QzRuntimeInfoConfig& switches,
                             const QzDeviceInfoMap& devices, const QzDeviceDieMap& dies,
                             const QzDieCountMap& dieCounts, bool isa15,
                             std::shared_ptr<QzDieMarks> featureMarks,
                             std::shared_ptr<QzRuntimeLibrary> library,
                             std::shared_ptr<QzRuntimeClock> clock,
                             std::shared_ptr<QzProfilerLibrary> profiler)
    : folder_(std::move(folder)),
      switches_(switches),
      devices_(devices),
      dies_(dies),
      dieCounts_(dieCounts),
      isa15_(isa15),
      featureMarks_(std::move(featureMarks)),
      library_(library ? std::move(library) : MakeFlatRuntimeLibrary()),
      clock_(clock ? std::move(clock) : MakeSteadyRuntimeClock()),
      profiler_(profiler ? std::move(profiler) : MakePlatformProfilerLibrary()) {
  samplers_["time"] = [](QzRuntimeDieState&, int, unsigned, std::string& out) {
    out = FormatFileTimestamp();
    return 0;
  };
  samplers_["deviceId"] = [](QzRuntimeDieState&, int device, unsigned, std::string& out) {
    out = std::to_string(device);
    return 0;
  };
  samplers_["deviceName"] = [this](QzRuntimeDieState&, int device, unsigned, std::string& out) {
    auto found = devices_.find(device);
    if (found == devices_.end()) return 0;
    const char* name = found->second.modelName;
    out.assign(name, ::strnlen(name, sizeof(found->second.modelName)));
    return 0;
  };
  groups_.push_back({"baseInfo", {"time", "deviceId", "deviceName"}});
  ResolveRowCells();
}

QzRuntimeInfo::~QzRuntimeInfo() = default;

int QzRuntimeInfo::ReferenceFamily() const {
  return devices_.empty() ? 0 : static_cast<int>(devices_.begin()->second.chipFamily);
}

int QzRuntimeInfo::CountDevice() const {
  if (devices_.empty()) return 0;
  if (devices_.begin()->second.kind == QZ_SML_DEVICE_KIND_NATIVE) return devices_.begin()->first;
  return devices_.rbegin()->first;
}

unsigned QzRuntimeInfo::DieCount(int device) const {
  auto found = dieCounts_.find(device);
  return found == dieCounts_.end() ? 1 : found->second;
}

bool QzRuntimeInfo::GetTimeWindowSetting(const std::string& key, uint64_t& value) const {
  const std::string text = GetManualInfoValue(key);
  if (text == kNotAvailable) {
    PrintError(key + " is required");
    return true;
  }
  int number = 0;
  try {
    number = std::stoi(text);
  } catch (const std::exception& e) {
    PrintError(std::string("stoi failed, ") + e.what() + ", str:" + text);
    return true;
  }
  if (number < 0) {
    PrintError(key + ":" + text + " can't be negative");
    return true;
  }
  value = static_cast<uint64_t>(number);
  return false;
}

void QzRuntimeInfo::RunWorkload(const std::string& command) {
  if (QzRunProcess({"sh", "-c", command}) != 0) {
    PrintError("execute command: " + command + " failed");
  }
}

bool QzRuntimeInfo::IsSourceDisabled(const QzRuntimeDieState& state,
                                     std::string_view source) const {
  auto found = state.failures.find(source);
  return found != state.failures.end() && found->second >= kFailureLimit;
}

void QzRuntimeInfo::RecordSourceFailure(QzRuntimeDieState& state, std::string_view source) {
  auto found = state.failures.find(source);
  if (found == state.failures.end()) {
    state.failures.emplace(source, 1);
  } else {
    ++found->second;
  }
}

std::string QzRuntimeInfo::SampleColumn(QzRuntimeDieState& state, const std::string& column,
                                        int device, unsigned die) {
  auto found = samplers_.find(column);
  if (found == samplers_.end()) return kNotAvailable;
  std::string out;
  return found->second(state, device, die, out) == 0 ? out : kNotAvailable;
}

std::string QzRuntimeInfo::HeaderRows() const {
  std::string groupRow;
  std::string columnRow;
  for (const QzColumnGroup& group : groups_) {
    groupRow += group.name;
    for (const std::string& column : group.columns) {
      groupRow += ",";
      if (!columnRow.empty()) columnRow += ",";
      columnRow += column;
    }
  }
  return groupRow + "\n" + columnRow + "\n";
}

std::string QzRuntimeInfo::DataRow(QzRuntimeDieState& state, int device, unsigned die) {
  std::string row;
  std::string out;
  for (size_t i = 0; i < rowCells_.size(); ++i) {
    if (i > 0) row += ',';
    const RowCell& cell = rowCells_[i];
    if (cell.counter == nullptr) {
      out.clear();
      const bool sampled = cell.sampler != nullptr && (*cell.sampler)(state, device, die, out) == 0;
      row += sampled ? out : kNotAvailable;
      continue;
    }
    const double value = counters_ ? counters_->TakeMetricValue(device, die, *cell.counter) : -1;
    if (value == -1) {
      row += kNotAvailable;
    } else {
      std::ostringstream text;
      text << value;
      row += text.str();
    }
  }
  return row + "\n";
}

bool QzRuntimeInfo::SuspendDrmFeature(int device, unsigned die) {
  bool on = false;
  if (library_->GetDrmFeatureState(device, die, &on) != QZ_SML_SUCCESS || !on) return false;
  SuspendedDrm& suspended = Suspended();
  std::lock_guard<std::mutex> lock(suspended.mutex);
  // Once the closing work has begun nothing is switched off: it switches on
  // what is registered here after it has stopped the sampling.
  if (SamplingStopped()) return false;
  if (library_->SetDpmFeatureByDie(device, die, kDrmFeature, kDrmIp, 0) != QZ_SML_SUCCESS) {
    return false;
  }
  suspended.dies[{device, die}] = library_;
  return true;
}

void QzRuntimeInfo::ResumeDrmFeature(int device, unsigned die, bool switched) {
  if (!switched) return;
  SuspendedDrm& suspended = Suspended();
  std::lock_guard<std::mutex> lock(suspended.mutex);
  // The closing work may have switched it on already.
  if (suspended.dies.erase({device, die}) == 0) return;
  library_->SetDpmFeatureByDie(device, die, kDrmFeature, kDrmIp, 1);
}

int64_t QzRuntimeInfo::GridOffset(int device, unsigned die, uint64_t interval) const {
  uint64_t place = 0;
  uint64_t count = 0;
  for (const auto& entry : dies_) {
    for (unsigned other : entry.second) {
      if (std::make_pair(entry.first, other) < std::make_pair(device, die)) ++place;
      ++count;
    }
  }
  const uint64_t spread = std::min<uint64_t>(interval, kGridSpreadMs);
  return static_cast<int64_t>(place * spread / std::max<uint64_t>(count, 1));
}

void QzRuntimeInfo::Sample(int device, unsigned die, uint64_t start, uint64_t end,
                           uint64_t interval) {
  const int64_t t0 = clock_->SteadyMs();
  clock_->Sleep(std::chrono::milliseconds(start));
  // The fixed information reads the feature states before sampling may
  // switch one off.
  if (featureMarks_) featureMarks_->Wait(device, die);
  QzSamplingTurn turn;
  if (!turn.Taken()) {
    if (counters_) counters_->MarkSamplingDone(device, die);
    return;
  }
  const std::string name = "runtimeinfo_" + std::to_string(device) + "_" + std::to_string(die) + ".csv";
  const std::string path = folder_.Shown(name);  // as messages name the file
  QzCsvFile file;
  if (!file.Open(folder_, name)) {
    PrintError(OpenFileFailedText(path));
    if (counters_) counters_->MarkSamplingDone(device, die);
    return;
  }
  QzRuntimeDieState state;
  // A file that holds rows holds its header rows first: while they are not
  // in (the disk is full), no row is written.
  const std::string header = HeaderRows();
  bool headerWritten = file.Write(header);
  const bool switched = SuspendDrmFeature(device, die);
  const int64_t deadline = t0 + static_cast<int64_t>(end);
  // Rows start on a grid of the interval, so the time a row takes does not
  // lengthen the period; after a row longer than the interval the next one
  // starts at once and the grid goes on from there. The grids of the dies
  // are spread over the interval, so the dies do not all wake at once.
  int64_t tick = std::max(t0 + static_cast<int64_t>(start) + GridOffset(device, die, interval),
                          clock_->SteadyMs());
  clock_->SleepUntil(tick);
  do {
    const std::string row = DataRow(state, device, die);
    // A row that does not fit is left out (the file says so once); sampling
    // goes on, and later rows go in once there is room again.
    if (!headerWritten) headerWritten = file.Write(header);
    if (headerWritten) file.Write(row);
    state.readMarks.clear();
    tick = std::max(tick + static_cast<int64_t>(interval), clock_->SteadyMs());
    clock_->SleepUntil(tick);
  } while (!SamplingStopped() && clock_->SteadyMs() < deadline);
  ResumeDrmFeature(device, die, switched);
  if (counters_) counters_->MarkSamplingDone(device, die);
  file.Close();
}

void QzRuntimeInfo::Run() {
  if (GetManualInfoValue("start_by_qzreport") == "true") {
    const std::string command = GetManualInfoValue("command");
    if (command == kNotAvailable) {
      PrintError("command is required when start_by_qzreport is set to true");
      return;
    }
    std::thread(&QzRuntimeInfo::RunWorkload, command).detach();
  }
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t interval = 0;
  if (GetTimeWindowSetting("timewindow_start(ms)", start) ||
      GetTimeWindowSetting("timewindow_end(ms)", end) ||
      GetTimeWindowSetting("timewindow_interval(ms)", interval)) {
    return;
  }
  if (end <= start) {
    PrintError("timewindow_end(ms) must be larget than timewindow_start(ms)");
    return;
  }
  if (interval == 0) {
    PrintError("timewindow_interval(ms) can not be 0");
    return;
  }
  BuildColumnGroups();
  countersEnabled_ = IsPerfCounterEnabled();
  if (groups_.size() <= 1) return;

  if (countersEnabled_) counters_ = std::make_shared<QzPerfCounter>(switches_, profiler_, clock_);

  SetMetricsClosingHook(&ResumeSuspendedDrmFeatures);
  std::vector<std::thread> threads;
  std::vector<std::thread> counterThreads;
  for (const auto& entry : devices_) {
    auto dies = dies_.find(entry.first);
    if (dies == dies_.end()) continue;
    const int device = entry.first;
    for (unsigned die : dies->second) {
      try {
        threads.emplace_back(&QzRuntimeInfo::Sample, this, device, die, start, end, interval);
      } catch (const std::system_error& e) {
        PrintError(std::string("start sampling thread failed, ") + e.what());
        if (counters_) counters_->MarkSamplingDone(device, die);
        continue;
      }
      if (!counters_ || entry.second.kind != QZ_SML_DEVICE_KIND_NATIVE) continue;
      std::shared_ptr<QzPerfCounter> counters = counters_;
      const unsigned dieCount = DieCount(device);
      try {
        counterThreads.emplace_back([counters, device, die, dieCount, start, interval] {
          counters->GetPerfCounter(device, die, dieCount, start, interval);
        });
      } catch (const std::system_error& e) {
        PrintError(std::string("start counter thread failed, ") + e.what());
      }
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (std::thread& thread : counterThreads) thread.join();
  if (counters_) counters_->ReleaseConnection();
}
