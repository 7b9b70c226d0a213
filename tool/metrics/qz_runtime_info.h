// The runtime sampling half of a metrics run: one CSV file per selected
// device and die, one row per interval over the configured time window.
#ifndef QZTOOL_METRICS_QZ_RUNTIME_INFO_H
#define QZTOOL_METRICS_QZ_RUNTIME_INFO_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/qz_file_io.h"
#include "core/qz_metrics_config.h"
#include "core/qz_tool_types.h"
#include "metrics/qz_perf_counter.h"
#include "metrics/qz_runtime_library.h"

class QzDieMarks;
struct QzRecorder;

// The readings, read marks and failure counts of one device and die. Each
// sampling thread owns the state of its device and die; nothing else touches
// it.
struct QzRuntimeDieState {
  std::set<std::string, std::less<>> readMarks;
  std::map<std::string, int, std::less<>> failures;

  // Tables of the readings by the place of their column in its group (the
  // samplers know their place): empty where the last reading gave no value.
  QzSmlTemperatureInfo temperature{};
  // By place in the sensor lists; a sensor missing from a later reading keeps
  // its last value.
  std::vector<std::optional<int32_t>> tsTemperatures;
  std::array<QzSmlVoltageMonitorInfo, 6> vmLines{};
  // Rail r (VDD_CORE, VDD_SOC, VDD_HBM_1V2, VDD_HBM2, VDD_PCIE_VP_0V9) at
  // 3 r + (0 voltage, 1 current, 2 power).
  std::array<std::optional<int32_t>, 15> rails{};
  // Way j at 3 j + (0 voltage, 1 current, 2 power); the total last.
  std::array<std::optional<uint64_t>, 10> boardPower{};
  std::vector<int> apValues;
  unsigned apValueCount = 0;
  unsigned apRowCount = 0;
  // By place in the family's list (empty before the first reading).
  std::vector<int32_t> clocks;
  std::vector<int32_t> dpmLevels;
  // Fuse coefficients do not change while the machine runs: once taken they
  // are kept for the rest of the run (groups 0 to 5).
  std::array<QzSmlFuseCoefficientGroup, 6> coefficients{};
  bool coefficientsKept = false;
  QzSmlPcieUpstreamBandwidthInfo pcieBandwidth{};
  std::array<QzSmlVuroLinkBandwidthInfo, 8> linkInput{};
  std::array<QzSmlVuroLinkBandwidthInfo, 8> linkOutput{};
  unsigned linkInputCount = 0;
  unsigned linkOutputCount = 0;
  QzSmlPcieLinkInfo pcieLink{};
  std::array<QzSmlVuroLinkInfo, 8> linkPorts{};
  unsigned linkPortCount = 0;
};

// A column's sampler: fills the cell text of (device, die) and returns 0, or
// returns 1 when it has no value ("NA").
using QzRuntimeSampler =
    std::function<int(QzRuntimeDieState& state, int device, unsigned die, std::string& out)>;

struct QzColumnGroup {
  std::string name;
  std::vector<std::string> columns;
};

class QzRuntimeInfo {
 public:
  // The files go into `folder`. `featureMarks`: the mark of a device and die
  // is set once the fixed information has read the die's DPM feature
  // states; sampling of the die waits for it before it begins (it may switch
  // a feature off). `library`, `clock` and `profiler` default to the device
  // library, the steady clock (whose sleeps end when the sampling stops) and
  // the platform libraries' profiler.
  QzRuntimeInfo(QzFolder folder, const QzRuntimeInfoConfig& switches,
                const QzDeviceInfoMap& devices, const QzDeviceDieMap& dies,
                const QzDieCountMap& dieCounts, bool isa15,
                std::shared_ptr<QzDieMarks> featureMarks = nullptr,
                std::shared_ptr<QzRuntimeLibrary> library = nullptr,
                std::shared_ptr<QzRuntimeClock> clock = nullptr,
                std::shared_ptr<QzProfilerLibrary> profiler = nullptr);
  virtual ~QzRuntimeInfo();

  // The whole sampling run; failures are lines on standard error. Each
  // sampling thread ends after its row once the closing work of a signal has
  // stopped the sampling (qz_sampling_stop.h).
  virtual void Run();

  // The information cache of the run's fixed information (read only): fuse
  // coefficients it holds for a device and die are taken from there instead
  // of being read again (it reads them before it sets the die's feature
  // mark, which sampling waits for before its first row). Set before Run.
  void SetFixedRecords(std::shared_ptr<const QzRecorder> records) {
    fixedRecords_ = std::move(records);
  }

  // The column groups in file order (after Run or BuildColumnGroups).
  const std::vector<QzColumnGroup>& Groups() const { return groups_; }
  void BuildColumnGroups();
  bool IsPerfCounterEnabled() const;
  // Body of the workload thread: the configured command through `sh -c`.
  static void RunWorkload(const std::string& command);
  // Body of one sampling thread.
  void Sample(int device, unsigned die, uint64_t start, uint64_t end, uint64_t interval);
  // The two header rows of every runtime file.
  std::string HeaderRows() const;
  std::string DataRow(QzRuntimeDieState& state, int device, unsigned die);
  std::string SampleColumn(QzRuntimeDieState& state, const std::string& column, int device,
                           unsigned die);

  static constexpr int kFailureLimit = 5;
  // The rows of the dies start spread over the interval, or over its first
  // second when it is longer.
  static constexpr uint64_t kGridSpreadMs = 1000;

 private:
  bool GetTimeWindowSetting(const std::string& key, uint64_t& value) const;
  void AddGroup(const std::string& name, std::vector<std::string> columns);
  void AddTemperatureGroups();
  void AddVoltageMonitorGroup();
  void AddPowerAndUsageGroups();
  void AddClockGroups();
  void AddPerformanceGroups();
  void AddLinkBandwidthGroup();
  void AddLinkStateGroups();  // "qzlk_speed", "qzlk_width"
  unsigned GetBoardWayCount();
  void GetApUsageLayout(unsigned& rows, unsigned& columns);
  void ResolveRowCells();
  // Milliseconds from the start of the window to the first tick of the die's
  // row grid: the k-th of n selected dies starts k / n of the spread later.
  int64_t GridOffset(int device, unsigned die, uint64_t interval) const;

  bool IsSourceDisabled(const QzRuntimeDieState& state, std::string_view source) const;
  void RecordSourceFailure(QzRuntimeDieState& state, std::string_view source);
  // A reading kept for the rest of the row: read once, counted on failure.
  // `read` is called as QzSmlReturn().
  template <typename Read>
  bool ReadCached(QzRuntimeDieState& state, std::string_view source, Read&& read) {
    if (state.readMarks.count(source) != 0) return true;
    if (!ReadUncached(state, source, read)) return false;
    state.readMarks.emplace(source);
    return true;
  }
  // A reading that feeds one column and is taken on every call.
  template <typename Read>
  bool ReadUncached(QzRuntimeDieState& state, std::string_view source, Read&& read) {
    if (IsSourceDisabled(state, source)) return false;
    if (read() != QZ_SML_SUCCESS) {
      RecordSourceFailure(state, source);
      return false;
    }
    return true;
  }

  bool SuspendDrmFeature(int device, unsigned die);
  void ResumeDrmFeature(int device, unsigned die, bool switched);

  int ReferenceFamily() const;
  int CountDevice() const;  // the device asked for hardware counts while building
  unsigned DieCount(int device) const;

  QzFolder folder_;
  QzRuntimeInfoConfig switches_;
  QzDeviceInfoMap devices_;
  QzDeviceDieMap dies_;
  QzDieCountMap dieCounts_;
  bool isa15_ = false;
  std::shared_ptr<QzDieMarks> featureMarks_;
  std::shared_ptr<QzRuntimeLibrary> library_;
  std::shared_ptr<QzRuntimeClock> clock_;
  std::shared_ptr<QzProfilerLibrary> profiler_;
  std::shared_ptr<QzPerfCounter> counters_;
  std::shared_ptr<const QzRecorder> fixedRecords_;

  std::unordered_map<std::string, QzRuntimeSampler> samplers_;
  std::vector<QzColumnGroup> groups_;
  std::set<std::string> perfColumns_;
  // Every column in file order with its sampler (nullptr: none) or, for a
  // counter column, its name; made from the groups once they are complete.
  struct RowCell {
    const QzRuntimeSampler* sampler;
    const std::string* counter;
  };
  std::vector<RowCell> rowCells_;
  bool countersEnabled_ = false;
};

// Switches the drm feature of every die that a sampling thread switched off
// and has not switched on again (the closing work of a run ended by a
// signal).
void ResumeSuspendedDrmFeatures();

#endif
