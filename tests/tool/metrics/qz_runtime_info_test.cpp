/*
 * Tests QzRuntimeInfo, which samples a device library for each device and die over a time window
 * read from the global manual table. For each die it writes runtimeinfo_<device>_<die>.csv into an
 * opened temp folder: a group row, a column-name row, then one row per tick while the tick is
 * before the window end. The column groups depend on the config flags, the chip family, isa15 and
 * the layouts the library reports. FakeLibrary answers every read with set values, counts calls
 * per operation and fails on request; FakeClock moves time, per thread, only on sleeps or Advance.
 * The tests cover window parsing, row timing, catalogues, cell formats, read failures, the drm
 * feature switch, counter cells and the process-wide stop.
 */
#include "metrics/qz_runtime_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/qz_common_info.h"
#include "metrics/qz_die_marks.h"
#include "metrics/qz_manual_info.h"
#include "metrics/qz_runtime_tables.h"
#include "metrics/qz_sampling_stop.h"
#include "support/qz_test_support.h"

namespace {

using Names = std::vector<std::string>;

// A device library that answers every reading with the values below, counts
// the calls of each operation and fails the operations named in `failing`
// (and the first n calls of those in `failuresLeft`).
class FakeLibrary : public QzRuntimeLibrary {
 public:
  int Calls(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_[name];
  }
  std::vector<std::string> DpmSets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dpmSets_;
  }

  // Operations named here fail on every call.
  std::set<std::string> failing;
  // Each entry fails that many calls of its operation and then lets them through; it is used up
  // before failing is looked at.
  std::map<std::string, int> failuresLeft;
  bool drmOn = true;
  QzSmlTemperatureInfo temperature{};
  QzSmlTsTemperatureInfo ts{};
  int32_t vmValue = 850;
  QzRuntimeRailPower rails{};
  // Voltage, current and power for each way, in thousandths: 24000 shows as 24.000 W.
  std::vector<QzRuntimeBoardWay> ways{{12000, 2000, 24000}, {12000, 1000, 12000}};
  QzSmlMemoryUsageInfo memory{};
  // Row-major: six values over apRows rows make three per row, so ap{1}_0 is the fourth value, 20.
  std::vector<int> apValues{10, 11, 12, 20, 21, 22};
  unsigned apRows = 2;
  // The speed and width every port reports, except port index 1, which is overwritten with zeros
  // and shows as Idle.
  QzSmlVuroLinkInfo link{32.0f, 16};
  QzSmlFuseCoefficientInfo coefficients{};
  // Every perf level reads -1, which the DPM cells print as it is.
  int32_t perfLevel = -1;
  std::function<void()> onSet;
  std::function<void(const std::string& name)> onRead;  // on each call

  QzSmlReturn GetDrmFeatureState(int, unsigned, bool* on) override {
    *on = drmOn;
    return Hit("drm");
  }
  // Each set is logged as device/die: feature ip enable, the form the drm tests compare.
  QzSmlReturn SetDpmFeatureByDie(int device, unsigned die, unsigned feature, unsigned ip,
                                 unsigned enable) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::ostringstream text;
      text << device << "/" << die << ": " << feature << " " << ip << " " << enable;
      dpmSets_.push_back(text.str());
    }
    if (onSet) onSet();
    return Hit("setdpm");
  }
  QzSmlReturn GetTemperatureInfo(int, QzSmlTemperatureInfo* info) override {
    *info = temperature;
    return Hit("temperature");
  }
  QzSmlReturn GetTemperatureInfoByDie(int, unsigned, QzSmlTemperatureInfo* info) override {
    *info = temperature;
    return Hit("temperatureByDie");
  }
  QzSmlReturn GetTsTemperatureByDie(int, unsigned, QzSmlTsTemperatureInfo* info) override {
    *info = ts;
    return Hit("ts");
  }
  QzSmlReturn GetVoltageMonitorInfoByDie(int, unsigned, unsigned* count,
                                         QzSmlVoltageMonitorInfo* lines) override {
    for (unsigned i = 0; i < *count; ++i) {
      for (int& value : lines[i].values) value = vmValue + static_cast<int>(i);
      lines[i].count = 16;
    }
    return Hit("vm");
  }
  QzSmlReturn GetRailPowerInfoByDie(int, unsigned, QzRuntimeRailPower* info) override {
    *info = rails;
    return Hit("rails");
  }
  // Fills no more ways than the caller has room for and writes back how many it filled; the
  // board_power columns are built from that count.
  QzSmlReturn GetBoardPowerInfo(int, unsigned* count, QzRuntimeBoardWay* out) override {
    const unsigned n = std::min<unsigned>(*count, ways.size());
    for (unsigned i = 0; i < n; ++i) out[i] = ways[i];
    *count = n;
    return Hit("board");
  }
  QzSmlReturn GetDeviceUsage(int, QzSmlDeviceUsageInfo* info) override {
    // Only the per-die call sets its slot, so a gpu_usage of 42 shows that the per-die read was
    // used; the clock pair below works the same way with 900 and 1500.
    info->values[0] = 41;
    return Hit("usage");
  }
  QzSmlReturn GetDeviceUsageByDie(int, unsigned, QzSmlDeviceUsageInfo* info) override {
    info->values[1] = 42;
    return Hit("usageByDie");
  }
  QzSmlReturn GetApUsageByDie(int, unsigned, int* values, unsigned* valueCount,
                              unsigned* rowCount) override {
    for (size_t i = 0; i < apValues.size(); ++i) values[i] = apValues[i];
    *valueCount = static_cast<unsigned>(apValues.size());
    *rowCount = apRows;
    return Hit("ap");
  }
  QzSmlReturn GetMemoryUsageByDie(int, unsigned, QzSmlMemoryUsageInfo* info) override {
    *info = memory;
    return Hit("mem");
  }
  QzSmlReturn GetClockInfo(int, QzSmlClockInfo* info) override {
    info->dla.values[0] = 900;
    return Hit("clock");
  }
  QzSmlReturn GetClockInfoByDie(int, unsigned, QzSmlClockInfo* info) override {
    info->ycore.values[0] = 1500;
    return Hit("clockByDie");
  }
  QzSmlReturn GetPerfLevels(int, QzSmlPerfLevelInfo* info) override {
    for (int& level : info->levels) level = perfLevel;
    return Hit("perf");
  }
  QzSmlReturn GetPerfLevelsByDie(int, unsigned, QzSmlPerfLevelInfo* info) override {
    for (int& level : info->levels) level = perfLevel;
    return Hit("perfByDie");
  }
  QzSmlReturn GetFuseCoefficientsByDie(int, unsigned, QzSmlFuseCoefficientInfo* info) override {
    *info = coefficients;
    return Hit("coef");
  }
  // kind is subtracted from UINT64_MAX, so the didt counter cell 18446744073709551613 shows kind 2
  // read and printed as a full unsigned 64-bit value.
  QzSmlReturn GetCounterByDie(int, unsigned, unsigned kind, uint64_t* value) override {
    *value = UINT64_MAX - kind;
    return Hit("counter");
  }
  QzSmlReturn GetDidtDdcValueByDie(int, unsigned, unsigned* value) override {
    *value = 7;
    return Hit("ddc");
  }
  QzSmlReturn GetHbmBandwidthByDie(int, unsigned, QzSmlHbmBandwidthInfo* info) override {
    info->value1 = 2048;
    return Hit("hbm");
  }
  // Slot 0 feeds the PCIe Rx cell and slot 2 the Tx cell.
  QzSmlReturn GetPcieUpstreamBandwidth(int, QzSmlPcieUpstreamBandwidthInfo* info) override {
    info->values[0] = 100;
    info->values[2] = 200;
    return Hit("pciebw");
  }
  QzSmlReturn GetPcieLinkInfo(int, QzSmlPcieLinkInfo* info) override {
    *info = {16.0f, 16};
    return Hit("pcielink");
  }
  QzSmlReturn GetVuroLinkBandwidthByDie(int, unsigned, unsigned direction, unsigned* count,
                                        QzSmlVuroLinkBandwidthInfo* ports) override {
    // Port p reads direction × 100 + p + 1: qzlk{1} Rx is 1, qzlk{7} Tx is 107, and 8 in a PM
    // column marks it as the eighth port.
    for (unsigned p = 0; p < *count; ++p) ports[p] = {0, static_cast<int>(direction * 100 + p + 1)};
    return Hit(direction == 0 ? "linkbw0" : "linkbw1");
  }
  QzSmlReturn GetVuroLinkInfoByDie(int, unsigned, QzSmlVuroLinkInfo* ports,
                                   unsigned* count) override {
    for (unsigned p = 0; p < *count; ++p) ports[p] = link;
    // Port index 1 is idle on every read.
    ports[1] = {0.0f, 0};
    return Hit("linkinfo");
  }

 private:
  // onRead runs before the lock, so a callback such as clock->Advance runs unlocked. A call is
  // counted even when it fails, and failuresLeft is used up before failing is consulted.
  QzSmlReturn Hit(const std::string& name) {
    if (onRead) onRead(name);
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_[name];
    auto left = failuresLeft.find(name);
    if (left != failuresLeft.end() && left->second > 0) {
      --left->second;
      return QZ_SML_ERROR_SYSFS;
    }
    return failing.count(name) != 0 ? QZ_SML_ERROR_SYSFS : QZ_SML_SUCCESS;
  }

  std::mutex mutex_;
  std::map<std::string, int> calls_;
  std::vector<std::string> dpmSets_;
};

// Time that passes only when a thread sleeps; each thread has its own.
class FakeClock : public QzRuntimeClock {
 public:
  int64_t SteadyMs() override { return now_; }
  void Sleep(std::chrono::milliseconds duration) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps.push_back(duration.count());
    }
    now_ += duration.count();
    // onSleep runs on the sleeping thread after its time has moved.
    if (onSleep) onSleep();
  }
  std::vector<int64_t> Sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps;
  }
  // Time the calling thread spends working.
  void Advance(int64_t ms) { now_ += ms; }
  std::function<void()> onSleep;

 private:
  // Static and thread_local: all FakeClock objects share one counter per thread, so a new clock
  // does not reset time for a thread that already used another one.
  static thread_local int64_t now_;
  std::mutex mutex_;
  std::vector<int64_t> sleeps;
};
thread_local int64_t FakeClock::now_ = 0;

// Indexes of 100 or more become GVM devices and the rest native; each model name is board followed
// by the index, which the deviceName cells show.
QzDeviceInfoMap Devices(unsigned family, std::vector<int> indexes = {0}) {
  QzDeviceInfoMap devices;
  for (int index : indexes) {
    QzSmlDeviceInfo info{};
    info.index = index;
    info.chipFamily = family;
    info.kind = index >= 100 ? QZ_SML_DEVICE_KIND_GVM : QZ_SML_DEVICE_KIND_NATIVE;
    std::snprintf(info.modelName, sizeof(info.modelName), "board%d", index);
    devices[index] = info;
  }
  return devices;
}

// Sets every bool laid out from ts_data to vram_usage, in declaration order.
QzRuntimeInfoConfig AllOn() {
  QzRuntimeInfoConfig config;
  for (bool* flag = &config.ts_data; flag <= &config.vram_usage; ++flag) *flag = true;
  return config;
}

// Run reads its window and workload from the global manual table, so the tests write the values
// there as text, the form in which parsing meets them.
void PublishWindow(const std::string& start, const std::string& end, const std::string& interval,
                   const std::string& startByTool = "false", const std::string& command = "x") {
  gManualInfoValues["timewindow_start(ms)"] = start;
  gManualInfoValues["timewindow_end(ms)"] = end;
  gManualInfoValues["timewindow_interval(ms)"] = interval;
  gManualInfoValues["start_by_qzreport"] = startByTool;
  gManualInfoValues["command"] = command;
}

class RuntimeRun : public ::testing::Test {
 public:
  // The folder is opened once and held in temp for the whole test; the file tests set up their
  // cases by removing or replacing entries inside it afterwards.
  void SetUp() override {
    ::mkdir((out / "qzreport_temp").c_str(), 0755);
    ASSERT_EQ(OpenGivenFolder(out / "qzreport_temp", &temp), 0);
    library = std::make_shared<FakeLibrary>();
    clock = std::make_shared<FakeClock>();
  }
  // Every device index gets the same dies, 0 to dies - 1, and the same die count. profiler stays
  // null unless a test sets it, which leaves the counter cells NA.
  std::unique_ptr<QzRuntimeInfo> Make(const QzRuntimeInfoConfig& config, unsigned family,
                                      std::vector<int> indexes = {0}, bool isa15 = false,
                                      unsigned dies = 1) {
    const QzDeviceInfoMap devices = Devices(family, indexes);
    QzDeviceDieMap dieMap;
    QzDieCountMap counts;
    for (int index : indexes) {
      for (unsigned die = 0; die < dies; ++die) dieMap[index].insert(die);
      counts[index] = dies;
    }
    return std::make_unique<QzRuntimeInfo>(temp, config, devices, dieMap, counts, isa15,
                                           nullptr, library, clock, profiler);
  }
  // Splits the whole CSV into lines without their newline characters.
  std::vector<std::string> Lines(const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(qztest::ReadFile(out / ("qzreport_temp/" + name)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Cells of one row, by column name.
  std::map<std::string, std::string> Row(const std::string& name, size_t row) {
    const auto lines = Lines(name);
    std::map<std::string, std::string> cells;
    if (lines.size() <= row + 2) return cells;
    std::vector<std::string> names, values;
    std::istringstream n(lines[1]), v(lines[row + 2]);
    for (std::string item; std::getline(n, item, ',');) names.push_back(item);
    for (std::string item; std::getline(v, item, ',');) values.push_back(item);
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) cells[names[i]] = values[i];
    return cells;
  }

  qztest::TempDir out;
  QzFolder temp;  // out/qzreport_temp, held
  std::shared_ptr<FakeLibrary> library;
  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<QzProfilerLibrary> profiler;
};

// ---- window and workload -----------------------------------------------------------

TEST_F(RuntimeRun, RefusedWindowsWriteNothing) {
  const struct {
    std::vector<std::string> window;
    std::string error;
  } cases[] = {
      {{"NA", "100", "10"}, "timewindow_start(ms) is required\n"},
      {{"abc", "100", "10"}, "stoi failed, stoi, str:abc\n"},
      {{"-5", "100", "10"}, "timewindow_start(ms):-5 can't be negative\n"},
      {{"0", "99999999999", "10"}, "stoi failed, stoi, str:99999999999\n"},
      {{"10", "10", "1"}, "timewindow_end(ms) must be larget than timewindow_start(ms)\n"},
      {{"0", "10", "0"}, "timewindow_interval(ms) can not be 0\n"},
      {{"0", "10", "1", "true", "NA"},
       "command is required when start_by_qzreport is set to true\n"},
  };
  // Each case is refused with one message, and no file appears: a start of NA, text or a number
  // beyond int, a negative start, an end not past the start, a zero interval, or a tool-started
  // run with no command.
  for (const auto& c : cases) {
    const auto& w = c.window;
    PublishWindow(w[0], w[1], w[2], w.size() > 3 ? w[3] : "false", w.size() > 4 ? w[4] : "x");
    // In that case the key is also removed, so the start is checked as absent.
    if (w[0] == "NA") gManualInfoValues.erase("timewindow_start(ms)");
    auto runtime = Make(AllOn(), 2);
    ::testing::internal::CaptureStderr();
    runtime->Run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error) << w[0] << " " << w[1];
    EXPECT_FALSE(qztest::FileExists(out / "qzreport_temp/runtimeinfo_0_0.csv"));
  }
}

// stoi reads the leading 10 and stops at the letters. With a window of 10 to 12 at 5, the runtime
// sleeps 10 to the start, writes one row, then sleeps 5 to 15, past the end.
TEST_F(RuntimeRun, TrailingTextAfterTheDigitsIsIgnored) {
  PublishWindow("10abc", "12", "5");
  QzRuntimeInfoConfig config;
  config.dpm_value = true;
  Make(config, 2)->Run();
  EXPECT_EQ(Lines("runtimeinfo_0_0.csv").size(), 3u);
  EXPECT_EQ(clock->Sleeps(), (std::vector<int64_t>{10, 5}));
}

TEST(RuntimeWorkload, FailedCommandIsReported) {
  ::testing::internal::CaptureStderr();
  QzRuntimeInfo::RunWorkload("exit 3");
  QzRuntimeInfo::RunWorkload("true");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "execute command: exit 3 failed\n");
}

TEST_F(RuntimeRun, NoGroupBeyondBaseInfoWritesNoFile) {
  PublishWindow("0", "10", "1");
  // With no flag on, only the base columns would exist, and no file is written for that.
  Make(QzRuntimeInfoConfig{}, 2)->Run();
  EXPECT_FALSE(qztest::FileExists(out / "qzreport_temp/runtimeinfo_0_0.csv"));
}

// ---- file ---------------------------------------------------------------------------

TEST_F(RuntimeRun, HeaderRowsAndOneRowForTheShortestWindow) {
  // A window of 0 to 1 at 1 holds exactly one tick.
  PublishWindow("0", "1", "1");
  QzRuntimeInfoConfig config;
  config.dpm_value = true;
  Make(config, 2, {3})->Run();
  const auto lines = Lines("runtimeinfo_3_0.csv");
  ASSERT_EQ(lines.size(), 3u);
  // The group row names each group once, at its first column, and leaves the rest of its span
  // blank.
  EXPECT_EQ(lines[0], "baseInfo,,,DPM Value,,,,,,,");
  EXPECT_EQ(lines[1], "time,deviceId,deviceName,ycore,mc,soc,dnoc,vpue,vpud,ccx");
  // The time cell is cut off because it varies; the seven DPM cells hold the fake's -1.
  EXPECT_EQ(lines[2].substr(lines[2].find(',')), ",3,board3,-1,-1,-1,-1,-1,-1,-1");
}

TEST_F(RuntimeRun, RowsUntilTheDeadlineWithLongSleeps) {
  // Start and interval far beyond what 32 bits of microseconds hold.
  PublishWindow("5000000", "25000000", "5000000");
  QzRuntimeInfoConfig config;
  config.didt_info = true;
  Make(config, 1)->Run();
  // One sleep to the start, then one after each of the four rows at 5, 10, 15 and 20 million; the
  // last sleep reaches 25 million, the end.
  EXPECT_EQ(clock->Sleeps(), (std::vector<int64_t>{5000000, 5000000, 5000000, 5000000, 5000000}));
  EXPECT_EQ(Lines("runtimeinfo_0_0.csv").size(), 2u + 4u);
  // UINT64_MAX - 2, printed in full.
  EXPECT_EQ(Row("runtimeinfo_0_0.csv", 0)["didt counter"], "18446744073709551613");
}

TEST_F(RuntimeRun, RowsStartOnTheIntervalGrid) {
  // Rows taking 3, 3, 15 and 3 ms at an interval of 10 ms: the sleeps fill
  // up to the next tick; after the long row the next one starts at once.
  const int64_t rowTimes[] = {3, 3, 15, 3, 3};
  size_t row = 0;
  library->onRead = [&](const std::string& name) {
    // perfByDie is read once per row, so each row moves this thread's clock by the next entry; the
    // fifth entry is never used.
    if (name == "perfByDie") clock->Advance(rowTimes[row++]);
  };
  PublishWindow("0", "45", "10");
  QzRuntimeInfoConfig config;
  config.dpm_value = true;
  Make(config, 2)->Run();
  // The rows run 0–3, 10–13 and 20–35. The tick at 30 is missed, so the next row starts at once at
  // 35 and the grid moves to 45. After 35–38 a sleep of 7 reaches 45, the end: four rows.
  EXPECT_EQ(row, 4u);
  EXPECT_EQ(Lines("runtimeinfo_0_0.csv").size(), 2u + 4u);
  EXPECT_EQ(clock->Sleeps(), (std::vector<int64_t>{0, 7, 7, 7}));  // rows at 0, 10, 20, 35
}

TEST_F(RuntimeRun, DiesSpreadTheirRowsOverTheInterval) {
  // Four dies at 8 ms: their grids start 0, 2, 4 and 6 ms into the window.
  PublishWindow("0", "16", "8");
  QzRuntimeInfoConfig config;
  config.dpm_value = true;
  Make(config, 2, {0, 1}, false, 2)->Run();
  std::vector<int64_t> sleeps = clock->Sleeps();
  std::sort(sleeps.begin(), sleeps.end());
  // Each die sleeps 0 to the start, the three later dies add their offset of 2, 4 or 6, and each
  // of a die's two rows ends with a sleep of 8: four 0s, then 2, 4 and 6, then eight 8s.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{0, 0, 0, 0, 2, 4, 6, 8, 8, 8, 8, 8, 8, 8, 8}));
  for (const char* name : {"runtimeinfo_0_0.csv", "runtimeinfo_0_1.csv", "runtimeinfo_1_0.csv",
                           "runtimeinfo_1_1.csv"}) {
    EXPECT_EQ(Lines(name).size(), 2u + 2u) << name;
  }
}

TEST_F(RuntimeRun, UnwritableFolderOneMessagePerDie) {
  ::rmdir((out / "qzreport_temp").c_str());
  // With the folder gone, each die's open fails on its own and prints its own line.
  PublishWindow("0", "3", "1");
  QzRuntimeInfoConfig config;
  config.dpm_value = true;
  ::testing::internal::CaptureStderr();
  Make(config, 2, {0}, false, 2)->Run();
  const std::string base = "open file " + out.path() + "/qzreport_temp/runtimeinfo_0_";
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(base + "0.csv failed, No such file or directory\n"), std::string::npos) << err;
  EXPECT_NE(err.find(base + "1.csv failed, No such file or directory\n"), std::string::npos) << err;
}

TEST_F(RuntimeRun, FileInPlaceOfALinkIsNotFollowed) {
  qztest::WriteFile(out / "victim", "keep");
  // The CSV name is taken by a link to a file outside the folder.
  qztest::MakeSymlink(out / "victim", out / "qzreport_temp/runtimeinfo_0_0.csv");
  PublishWindow("0", "3", "1");
  QzRuntimeInfoConfig config;
  config.dpm_value = true;
  ::testing::internal::CaptureStderr();
  Make(config, 2)->Run();
  // The open refuses to follow the link and reports ELOOP's message, and the linked file keeps its
  // text.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Too many levels of symbolic links"),
            std::string::npos);
  EXPECT_EQ(qztest::ReadFile(out / "victim"), "keep");
}

// ---- reads and failures ----------------------------------------------------------------

TEST_F(RuntimeRun, OneReadPerSourcePerRow) {
  PublishWindow("0", "4", "1");
  Make(AllOn(), 2)->Run();
  // A window of 0 to 4 at 1 gives four rows.
  ASSERT_EQ(Lines("runtimeinfo_0_0.csv").size(), 2u + 4u);
  // the layouts asked while building the columns are one more each; the
  // fuse coefficients are read once per run
  const std::map<std::string, int> expected = {
      {"temperatureByDie", 4}, {"ts", 4},        {"vm", 4},       {"rails", 4},
      {"board", 5},            {"usageByDie", 4}, {"ap", 5},       {"mem", 4},
      {"clockByDie", 4},       {"perfByDie", 4}, {"coef", 1},     {"counter", 4},
      {"ddc", 4},              {"hbm", 4},       {"pciebw", 4},   {"pcielink", 4},
      {"linkbw0", 4},          {"linkbw1", 4},   {"linkinfo", 4}, {"temperature", 0},
      {"clock", 0},            {"perf", 0},      {"usage", 0}};
  // The per-device reads (temperature, clock, perf, usage) stay at 0, because family 2 uses only
  // the per-die ones.
  for (const auto& entry : expected) {
    EXPECT_EQ(library->Calls(entry.first), entry.second) << entry.first;
  }
}

TEST_F(RuntimeRun, FailingSourceIsDroppedAfterFiveCalls) {
  // "mem" feeds one column, "clock" seventeen.
  library->failing = {"mem", "clockByDie"};
  PublishWindow("0", "8", "1");
  QzRuntimeInfoConfig config;
  config.vram_usage = true;
  config.clk_info = true;
  Make(config, 2)->Run();
  // Five calls, not five cells: all the clock columns share one read per row, so the source is
  // dropped after five rows, and rows six to eight read nothing and stay NA.
  EXPECT_EQ(library->Calls("mem"), 5);
  EXPECT_EQ(library->Calls("clockByDie"), 5);
  for (size_t row = 0; row < 8; ++row) {
    auto cells = Row("runtimeinfo_0_0.csv", row);
    EXPECT_EQ(cells["vram_usage(%)"], "NA");
    EXPECT_EQ(cells["YCORE_CLK(MHz)"], "NA");
  }
}

TEST_F(RuntimeRun, FuseCoefficientsAreKeptForTheRunOnceRead) {
  // A group read as 1, 0, -8.25 shows 3.00 in its RO cell, while 1, 0, -0.25 shows 1.00, so each
  // cell tells which source it came from.
  for (auto& group : library->coefficients.groups) group = {1.0f, 0.0f, -8.25f, 0, 0, 0};
  library->failuresLeft["coef"] = 2;
  PublishWindow("0", "4", "1");
  QzRuntimeInfoConfig config;
  config.ro_info = true;
  Make(config, 2)->Run();
  // Two failed reads (counted, tried again by the next column), then one
  // read for the rest of the run.
  EXPECT_EQ(library->Calls("coef"), 3);
  const auto lines = Lines("runtimeinfo_0_0.csv");
  ASSERT_EQ(lines.size(), 2u + 4u);
  // In the first row the first two RO cells fall on the failed reads and show NA; the third read
  // succeeds and fills the rest.
  EXPECT_EQ(lines[2].substr(lines[2].find(',')), ",0,board0,NA,NA,3.00,3.00,3.00,3.00");
  for (size_t row = 3; row < lines.size(); ++row) {
    // Later rows reuse the kept coefficients without reading again.
    EXPECT_EQ(lines[row].substr(lines[row].find(',')), ",0,board0,3.00,3.00,3.00,3.00,3.00,3.00");
  }
}

TEST_F(RuntimeRun, FuseCoefficientsOfTheFixedInformationCacheAreNotReadAgain) {
  // The cache holds die 0's coefficients only.
  auto records = std::make_shared<QzRecorder>(QzDeviceInfoMap{{0, QzSmlDeviceInfo{}}});
  for (auto& group : records->At(0, 0).coefficients.groups) group = {1.0f, 0.0f, -0.25f, 0, 0, 0};
  // Once die 0's coefficients are marked filled, the runtime takes them from the cache instead of
  // the library.
  records->SetFilled(QzRecorder::kCoefficient, 0, 0);
  for (auto& group : library->coefficients.groups) group = {1.0f, 0.0f, -8.25f, 0, 0, 0};
  PublishWindow("0", "3", "1");
  QzRuntimeInfoConfig config;
  config.ro_info = true;
  auto runtime = Make(config, 2, {0}, false, 2);
  runtime->SetFixedRecords(records);
  runtime->Run();
  EXPECT_EQ(library->Calls("coef"), 1);  // die 1, once
  for (size_t row = 0; row < 3; ++row) {
    // 1.00 comes from the cache and 3.00 from the library, showing where each die's cells came
    // from.
    EXPECT_EQ(Row("runtimeinfo_0_0.csv", row)["RO_0.75V{6}"], "1.00") << row;
    EXPECT_EQ(Row("runtimeinfo_0_1.csv", row)["RO_0.75V{6}"], "3.00") << row;
  }
}

TEST_F(RuntimeRun, ThermalSensorFailuresAreNotCounted) {
  library->failing = {"ts"};
  PublishWindow("0", "2", "1");
  QzRuntimeInfoConfig config;
  config.ts_data = true;
  Make(config, 2, {0}, true)->Run();
  // isa15 on family 2 has 23 TS columns, each read on its own: 2 rows × 23 reads, and these
  // failures never reach the five-call drop.
  EXPECT_EQ(library->Calls("ts"), 2 * 23);
}

// ---- catalogue -------------------------------------------------------------------------

std::map<std::string, size_t> GroupSizes(const QzRuntimeInfo& runtime) {
  std::map<std::string, size_t> sizes;
  for (const QzColumnGroup& group : runtime.Groups()) sizes[group.name] = group.columns.size();
  return sizes;
}

TEST_F(RuntimeRun, CatalogueOfEachFamily) {
  const struct {
    unsigned family;
    bool isa15;
    Names order;
    std::map<std::string, size_t> sizes;
  } cases[] = {
      {1, false,
       {"baseInfo", "MISC_temp", "VM data", "VDD_CORE", "VDD_SOC", "VDD_HBM_1V2", "board_power",
        "gpu_usage", "vram_usage", "CLK Info", "DPM Value", "didt info", "DRAM Real BandWidth",
        "PCIe_Real_BandWidth", "pcie_speed", "pcie_width"},
       {{"MISC_temp", 3}, {"VM data", 32}, {"CLK Info", 28}, {"DPM Value", 8}, {"board_power", 7}}},
      {2, false,
       {"baseInfo", "TS_temp", "MISC_temp", "VM data", "VDD_CORE", "VDD_SOC", "VDD_HBM_1V2",
        "VDD_PCIE_VP_0V9", "board_power", "gpu_usage", "ap_usage", "vram_usage", "CLK Info",
        "RO Info", "DPM Value", "didt info", "DRAM Real BandWidth", "PCIe_Real_BandWidth",
        "qzlk_Real_BandWidth", "pcie_speed", "pcie_width", "qzlk_speed", "qzlk_width",
        "perf_counter"},
       {{"TS_temp", 70}, {"MISC_temp", 8}, {"VM data", 44}, {"CLK Info", 17}, {"DPM Value", 7},
        {"ap_usage", 6}, {"qzlk_Real_BandWidth", 16}, {"qzlk_speed", 8}, {"qzlk_width", 8},
        {"perf_counter", 15}, {"RO Info", 6}}},
      {2, true,
       {"baseInfo", "TS_temp", "MISC_temp", "VM data", "VDD_CORE", "VDD_SOC", "VDD_HBM_1V2",
        "VDD_HBM2", "VDD_PCIE_VP_0V9", "board_power", "gpu_usage", "ap_usage", "vram_usage",
        "CLK Info", "RO Info", "DPM Value", "didt info", "DRAM Real BandWidth",
        "PCIe_Real_BandWidth", "qzlk_Real_BandWidth", "pcie_speed", "pcie_width", "qzlk_speed",
        "perf_counter"},
       {{"TS_temp", 23}, {"MISC_temp", 4}, {"VM data", 1}, {"CLK Info", 18}, {"DPM Value", 5},
        {"qzlk_Real_BandWidth", 6}, {"qzlk_speed", 3}}},
      {3, false,
       {"baseInfo", "MISC_temp", "didt info", "DRAM Real BandWidth", "PCIe_Real_BandWidth",
        "Eth_Real_BandWidth", "pcie_speed", "pcie_width"},
       {{"MISC_temp", 3}}},
  };
  for (const auto& c : cases) {
    auto runtime = Make(AllOn(), c.family, {0}, c.isa15);
    // BuildColumnGroups alone, without Run, yields the catalogue; family and isa15 decide which
    // groups exist and how large they are.
    runtime->BuildColumnGroups();
    Names order;
    for (const QzColumnGroup& group : runtime->Groups()) order.push_back(group.name);
    EXPECT_EQ(order, c.order) << c.family << c.isa15;
    const auto sizes = GroupSizes(*runtime);
    for (const auto& entry : c.sizes) {
      EXPECT_EQ(sizes.at(entry.first), entry.second) << entry.first << " " << c.family << c.isa15;
    }
  }
}

TEST_F(RuntimeRun, ColumnNamesAtTheEdgesOfEachList) {
  auto runtime = Make(AllOn(), 2);
  runtime->BuildColumnGroups();
  std::map<std::string, Names> columns;
  for (const QzColumnGroup& group : runtime->Groups()) columns[group.name] = group.columns;
  EXPECT_EQ(columns["TS_temp"].front(), "TS{0}_ismwsm_t26");
  EXPECT_EQ(columns["TS_temp"].back(), "TS{5}_vpue_t1");
  // Vm numbers run from 0 to 43, matching the 44 entries of the voltage monitor map.
  EXPECT_EQ(columns["VM data"].back(), "Vm{43} (V)");
  EXPECT_EQ(columns["board_power"], (Names{"way0_voltage(V)", "way0_current(A)", "way0_power(W)",
                                           "way1_voltage(V)", "way1_current(A)", "way1_power(W)",
                                           "total_power(W)"}));
  // ap names give the row, then the column: two rows of three run from ap{0}_0 to ap{1}_2.
  EXPECT_EQ(columns["ap_usage"].back(), "ap{1}_2(%)");
  // Each port gives an Rx and a Tx column, and the PM port comes last.
  EXPECT_EQ(columns["qzlk_Real_BandWidth"].back(), "qzlk{PM}_Tx_BandWidth(MB/s)");
  // Port names start at 1.
  EXPECT_EQ(columns["qzlk_width"].front(), "qzlk{1}_width");
  EXPECT_EQ(columns["VDD_CORE"], (Names{"VDD_CORE Volt(V)", "VDD_CORE Curr(A)", "VDD_CORE Pwr(W)"}));
  EXPECT_EQ(columns["perf_counter"][6], "Compute_Instructions_Cycles_Rate_Valu4");
}

TEST_F(RuntimeRun, EmptyLayoutsAddNoGroup) {
  // A board read that fails while the columns are built, or an ap layout with no rows, leaves that
  // group out instead of adding an empty one.
  library->failing = {"board"};
  library->apRows = 0;
  auto runtime = Make(AllOn(), 2);
  runtime->BuildColumnGroups();
  const auto sizes = GroupSizes(*runtime);
  EXPECT_EQ(sizes.count("board_power"), 0u);
  EXPECT_EQ(sizes.count("ap_usage"), 0u);
}

TEST(RuntimeTables, VoltageMonitorMapRuns) {
  const auto& map = CVoltageMonitorMap();
  EXPECT_EQ(map.size(), 44u);
  const std::pair<int, std::pair<int, int>> cases[] = {
      {0, {0, 0}}, {1, {0, 4}}, {7, {0, 10}}, {8, {1, 6}}, {18, {2, 6}},
      {19, {3, 2}}, {36, {4, 12}}, {37, {5, 3}}, {43, {5, 9}}};
  for (const auto& c : cases) EXPECT_EQ(map.at(c.first), c.second) << c.first;
}

// ---- conversions -----------------------------------------------------------------------

TEST_F(RuntimeRun, CellConversions) {
  // Temperatures are hundredths of a degree: 4512 gives 45.12, -250 gives -2.50 and -5 gives
  // -0.05, while INT_MAX shows NA.
  library->temperature.values[35] = 4512;
  library->temperature.values[37] = INT_MAX;
  library->temperature.values[38] = -250;
  library->temperature.values[39] = -5;
  // One TS row with two valid values: 5000 and 5101 give 50.00 and 51.01, and the later columns of
  // that row show NA.
  library->ts.rowCount = 1;
  library->ts.rows[0].validCount = 2;
  library->ts.rows[0].values[0] = 5000;
  library->ts.rows[0].values[1] = 5101;
  // Rail voltages of -1 show NA, 12345 shows 12.345, and a power of 0 shows 0.000, not NA.
  std::fill(std::begin(library->rails.voltage), std::end(library->rails.voltage), -1);
  library->rails.voltage[1] = 12345;
  library->rails.power[1] = 0;
  // UINT32_MAX marks a way value as missing: way1's current shows NA, and the total power counts
  // only way0's 24.000.
  library->ways[1].current = UINT32_MAX;
  library->ways[1].power = UINT32_MAX;
  // 3 of 7 is 42.857%, written as 42.8: cut to one decimal, not rounded.
  library->memory.vramUsed = 3;
  library->memory.vramTotal = 7;
  // Group 0 shows 1.00 in RO_0.75V{1}; group 1, with 0, 1, 1, shows NA in RO_0.75V{2}.
  library->coefficients.groups[0] = {1.0f, 0.0f, -0.25f, 0, 0, 0};
  library->coefficients.groups[1] = {0.0f, 1.0f, 1.0f, 0, 0, 0};
  PublishWindow("0", "1", "1");
  // profiler is null, so WAVES stays NA.
  Make(AllOn(), 2)->Run();
  auto cells = Row("runtimeinfo_0_0.csv", 0);
  const std::map<std::string, std::string> expected = {
      {"deviceId", "0"},
      {"deviceName", "board0"},
      {"hotspot_temp(C)", "45.12"},
      {"VR_soc_temp(C)", "NA"},
      {"VR_core_temp(C)", "-2.50"},
      {"air_inlet_temp(C)", "-0.05"},
      {"optical_ch0_temp(C)", "NA"},
      {"TS{0}_ismwsm_t26", "50.00"},
      {"TS{0}_ccx1_sw_vrlk7_t", "51.01"},
      {"TS{0}_chan_top_right_t", "NA"},
      {"Vm{0} (V)", "0.850"},
      {"Vm{8} (V)", "0.851"},
      {"VDD_CORE Volt(V)", "12.345"},
      {"VDD_CORE Pwr(W)", "0.000"},
      {"VDD_SOC Volt(V)", "NA"},
      {"VDD_PCIE_VP_0V9 Curr(A)", "0.000"},
      {"way0_power(W)", "24.000"},
      {"way1_voltage(V)", "12.000"},
      {"way1_current(A)", "NA"},
      {"total_power(W)", "24.000"},
      {"gpu_usage(%)", "42"},
      {"ap{1}_0(%)", "20"},
      {"vram_usage(%)", "42.8"},
      {"YCORE_CLK(MHz)", "1500"},
      {"CSC_SMPCLK(MHz)", "0"},
      {"RO_0.75V{1}", "1.00"},
      {"RO_0.75V{2}", "NA"},
      {"ycore", "-1"},
      {"didt counter", "18446744073709551613"},
      {"ddc value", "7"},
      {"DRAM Real BandWidth(MB/s)", "2048"},
      {"PCIe_Rx_BandWidth(MB/s)", "100"},
      {"PCIe_Tx_BandWidth(MB/s)", "200"},
      {"qzlk{1}_Rx_BandWidth(MB/s)", "1"},
      {"qzlk{7}_Tx_BandWidth(MB/s)", "107"},
      {"qzlk{PM}_Rx_BandWidth(MB/s)", "NA"},
      {"qzlk{1}_speed(GT/s)", "32.00"},
      {"qzlk{2}_speed(GT/s)", "Idle"},
      {"qzlk{1}_width", "x16"},
      {"qzlk{2}_width", "Idle"},
      {"qzlk{PM}_width", "NA"},
      {"pcie_speed(GT/s)", "16.00"},
      {"pcie_width", "x16"},
      {"WAVES", "NA"},
  };
  for (const auto& entry : expected) EXPECT_EQ(cells[entry.first], entry.second) << entry.first;
}

TEST_F(RuntimeRun, SecondDieGetsThePmPortAndTwoDieBoardsNoPcieRail) {
  PublishWindow("0", "1", "1");
  Make(AllOn(), 2, {0}, false, 2)->Run();
  auto die1 = Row("runtimeinfo_0_1.csv", 0);
  // Die 1 has the PM port, the eighth port, reading 0 × 100 + 7 + 1 = 8; die 0's PM cells show NA.
  EXPECT_EQ(die1["qzlk{PM}_Rx_BandWidth(MB/s)"], "8");
  EXPECT_EQ(die1["qzlk{PM}_width"], "x16");
  // On a two-die board the PCIe rail cells show NA on both dies, although the fake's zero rails
  // show 0.000 on a one-die board.
  EXPECT_EQ(die1["VDD_PCIE_VP_0V9 Volt(V)"], "NA");
  EXPECT_EQ(Row("runtimeinfo_0_0.csv", 0)["VDD_PCIE_VP_0V9 Volt(V)"], "NA");
}

TEST_F(RuntimeRun, VramUsageOfAnEmptyTotalIsNotAvailable) {
  library->memory.vramUsed = 5;
  // A total of 0 gives NA instead of a division.
  library->memory.vramTotal = 0;
  PublishWindow("0", "1", "1");
  QzRuntimeInfoConfig config;
  config.vram_usage = true;
  Make(config, 1)->Run();
  EXPECT_EQ(Row("runtimeinfo_0_0.csv", 0)["vram_usage(%)"], "NA");
}

// ---- drm feature -----------------------------------------------------------------------

TEST_F(RuntimeRun, DrmIsSwitchedOffWhileSamplingOnlyWhereItIsOn) {
  PublishWindow("0", "3", "1");
  QzRuntimeInfoConfig config;
  config.dpm_value = true;
  Make(config, 2)->Run();
  // The feature is switched off (enable 0) and then on again (enable 1) for die 0 of device 0.
  EXPECT_EQ(library->DpmSets(), (Names{"0/0: 6 15 0", "0/0: 6 15 1"}));

  library = std::make_shared<FakeLibrary>();
  // With the feature reported off, it is switched neither way.
  library->drmOn = false;
  Make(config, 2)->Run();
  EXPECT_TRUE(library->DpmSets().empty());
}

TEST_F(RuntimeRun, ClosingWorkSwitchesDrmOnOnce) {
  PublishWindow("0", "3", "1");
  QzRuntimeInfoConfig config;
  config.dpm_value = true;
  // The closing work of a signal runs while the die is sampled.
  clock->onSleep = [] { ResumeSuspendedDrmFeatures(); };
  Make(config, 2)->Run();
  // The closing work and the end of sampling both come after the switch-off, yet only one enable 1
  // is recorded.
  EXPECT_EQ(library->DpmSets(), (Names{"0/0: 6 15 0", "0/0: 6 15 1"}));
}

TEST_F(RuntimeRun, DrmWaitsForTheFixedInformationMark) {
  PublishWindow("0", "3", "1");
  QzRuntimeInfoConfig config;
  config.dpm_value = true;
  auto marks = std::make_shared<QzDieMarks>();
  std::atomic<bool> markSet{false};
  // markSet is stored before marks->Set, so an onSet that sees false would mean the switch-off
  // came before the fixed-information mark.
  library->onSet = [&] { EXPECT_TRUE(markSet.load()); };
  QzDeviceDieMap dies{{0, {0}}};
  QzRuntimeInfo runtime(temp, config, Devices(2), dies, {{0, 1}}, false, marks, library,
                        clock);
  // Run waits for the mark, so it runs on its own thread while this one sets the mark.
  std::thread sampler([&] { runtime.Run(); });
  markSet = true;
  marks->Set(0, 0);
  sampler.join();
  EXPECT_EQ(library->DpmSets().size(), 2u);
}

// ---- performance counters ------------------------------------------------------------

// Counts that grow by fixed steps on every reading of a thread; logs the
// device numbers.
class SteppingProfiler : public QzProfilerLibrary {
 public:
  int SetDevice(int number) override {
    std::lock_guard<std::mutex> lock(mutex);
    numbers.insert(number);
    return 0;
  }
  int RpcInit(const std::string&, int, int, int) override { return 0; }
  void RpcFree() override { ++frees; }
  int ParamsSet(const std::string&) override { return 0; }
  bool CountDataGet(const std::string&, std::string& reply) override {
    // Per-thread k: every reading of a counter thread adds 7 to both units, so a difference of
    // whole readings is a multiple of 14.
    thread_local int64_t k = 0;
    ++k;
    const std::string v = std::to_string(7 * k);
    reply = "[{\"CE\": {\"4\": {\"dpcId0\": [" + v + ", " + v + "]}}}]";
    return true;
  }
  std::mutex mutex;
  std::set<int> numbers;
  std::atomic<int> frees{0};
};

// HOME on a folder whose port file names the profiling service, for the
// life of the object.
class PortFileHome {
 public:
  // Writes the port file before pointing HOME at the folder; the destructor puts HOME back, or
  // unsets it if it was unset.
  PortFileHome() {
    qztest::WriteFile(home_ / "zkRpcPort.ini", "3017,50052,app\n");
    const char* old = std::getenv("HOME");
    hadHome_ = old != nullptr;
    if (hadHome_) saved_ = old;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  ~PortFileHome() {
    if (hadHome_) {
      ::setenv("HOME", saved_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  qztest::TempDir home_;
  bool hadHome_ = false;
  std::string saved_;
};

TEST_F(RuntimeRun, CounterCellsOfNativeDies) {
  // HOME points at the port file only while home lives; it is reset right after Run, so the checks
  // run with HOME restored.
  auto home = std::make_unique<PortFileHome>();
  auto stepping = std::make_shared<SteppingProfiler>();
  profiler = stepping;
  PublishWindow("0", "30", "1");
  QzRuntimeInfoConfig config;
  config.WAVES = true;
  // Device 1 is native with 2 dies; device 100 is GVM and gets no profiler device number.
  Make(config, 2, {1, 100}, false, 2)->Run();
  home.reset();

  EXPECT_EQ(stepping->numbers, (std::set<int>{2, 3}));  // device 1 × 2 dies + die
  // One connection serves the whole run and is freed once.
  EXPECT_EQ(stepping->frees.load(), 1);
  for (const char* name : {"runtimeinfo_1_0.csv", "runtimeinfo_1_1.csv", "runtimeinfo_100_0.csv"}) {
    const auto lines = Lines(name);
    ASSERT_EQ(lines[1], "time,deviceId,deviceName,WAVES") << name;
    for (size_t row = 2; row < lines.size(); ++row) {
      const std::string cell = lines[row].substr(lines[row].rfind(',') + 1);
      // A row may show NA before its die's first value arrives; every cell of the GVM device must
      // be NA.
      if (std::string(name) == "runtimeinfo_100_0.csv" || cell == "NA") {
        EXPECT_EQ(cell, "NA") << name;
      } else {
        // Every value is a multiple of 14.
        EXPECT_EQ(std::stoll(cell) % 14, 0) << name << " " << cell;
      }
    }
  }
}

// ---- threads ---------------------------------------------------------------------------

TEST_F(RuntimeRun, ConcurrentDevicesAndDiesEachGetTheirFile) {
  PublishWindow("0", "20", "1");
  Make(AllOn(), 2, {0, 1, 100}, false, 2)->Run();
  for (const char* name : {"runtimeinfo_0_0.csv", "runtimeinfo_0_1.csv", "runtimeinfo_1_0.csv",
                           "runtimeinfo_1_1.csv", "runtimeinfo_100_0.csv", "runtimeinfo_100_1.csv"}) {
    EXPECT_EQ(Lines(name).size(), 22u) << name;
  }
  // Three devices × two dies give six files, each with 2 header lines and 20 rows; each die reads
  // vram once per row, 6 × 20 calls in all.
  EXPECT_EQ(library->Calls("mem"), 6 * 20);
}

TEST_F(RuntimeRun, ConcurrentFixedRecordsFilledWhileSampling) {
  // The fixed information fills the cache while the dies are sampled: a die
  // takes the cached copy once its flag is set, or reads once itself.
  auto records = std::make_shared<QzRecorder>(QzDeviceInfoMap{{0, QzSmlDeviceInfo{}}});
  // The library's coefficients show 3.00 and the cache's show 1.00, so each file tells which
  // source it used.
  for (auto& group : library->coefficients.groups) group = {1.0f, 0.0f, -8.25f, 0, 0, 0};
  PublishWindow("0", "20", "1");
  QzRuntimeInfoConfig config;
  config.ro_info = true;
  auto runtime = Make(config, 2, {0}, false, 2);
  runtime->SetFixedRecords(records);
  std::thread writer([&] {
    for (unsigned die = 0; die < 2; ++die) {
      for (auto& group : records->At(0, die).coefficients.groups) group = {1.0f, 0.0f, -0.25f, 0, 0, 0};
      records->SetFilled(QzRecorder::kCoefficient, 0, die);
    }
  });
  runtime->Run();
  writer.join();
  // At most one library read per die, by a die that looked before its flag was set.
  EXPECT_LE(library->Calls("coef"), 2);
  for (const char* name : {"runtimeinfo_0_0.csv", "runtimeinfo_0_1.csv"}) {
    const std::string first = Row(name, 0)["RO_0.75V{1}"];
    EXPECT_TRUE(first == "1.00" || first == "3.00") << first;
    // Whichever source a die used first, all its later rows in this run show the same value.
    for (size_t row = 1; row < 20; ++row) EXPECT_EQ(Row(name, row)["RO_0.75V{1}"], first) << name;
  }
}

// The closing work's stop with the steady clock and ten minutes between rows:
// every sampling and counter thread wakes at once and ends after the row it
// wrote; a drm feature switched off is on again, and after the stop no
// sampling begins and nothing is switched off.
TEST_F(RuntimeRun, ConcurrentStopEndsEveryWaitAtOnce) {
  PortFileHome home;
  profiler = std::make_shared<SteppingProfiler>();
  PublishWindow("0", "3600000", "600000");
  QzRuntimeInfoConfig config;
  config.dpm_value = true;
  config.WAVES = true;
  const QzDeviceDieMap dies{{0, {0, 1}}, {1, {0, 1}}};
  const Names files = {"runtimeinfo_0_0.csv", "runtimeinfo_0_1.csv", "runtimeinfo_1_0.csv",
                       "runtimeinfo_1_1.csv"};
  // A null clock makes the runtime use the steady clock, so the ten minutes between rows are a
  // real wait.
  auto runtime = std::make_unique<QzRuntimeInfo>(temp, config, Devices(2, {0, 1}), dies,
                                                  QzDieCountMap{{0, 2}, {1, 2}}, false, nullptr,
                                                  library, nullptr, profiler);
  std::thread sampler([&] { runtime->Run(); });
  auto everyRowIn = [&] {
    for (const std::string& name : files) {
      // A file has its first data row once it has three lines.
      if (Lines(name).size() < 3) return false;
    }
    return true;
  };
  while (!everyRowIn()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The stop comes while every thread waits for its second row, ten minutes away.
  StopSampling(std::chrono::seconds(30));
  sampler.join();
  for (const std::string& name : files) {
    EXPECT_EQ(Lines(name).size(), 3u) << name;
    // The last byte is a newline, so each row written before the stop is complete.
    EXPECT_EQ(qztest::ReadFile(out / ("qzreport_temp/" + name)).back(), '\n') << name;
  }
  Names sets = library->DpmSets();
  std::sort(sets.begin(), sets.end());
  // Each of the four dies was switched off and on again once.
  EXPECT_EQ(sets, (Names{"0/0: 6 15 0", "0/0: 6 15 1", "0/1: 6 15 0", "0/1: 6 15 1", "1/0: 6 15 0",
                         "1/0: 6 15 1", "1/1: 6 15 0", "1/1: 6 15 1"}));

  // A run that starts after the stop begins nothing.
  library = std::make_shared<FakeLibrary>();
  ::mkdir((out / "later").c_str(), 0755);
  ::mkdir((out / "later/qzreport_temp").c_str(), 0755);
  QzFolder later;
  EXPECT_EQ(OpenGivenFolder(out / "later/qzreport_temp", &later), 0);
  runtime = std::make_unique<QzRuntimeInfo>(later, config, Devices(2, {0, 1}), dies,
                                            QzDieCountMap{{0, 2}, {1, 2}}, false, nullptr, library,
                                            nullptr, profiler);
  // The stop is still in force: this Run creates no file and switches nothing.
  runtime->Run();
  EXPECT_TRUE(qztest::FolderEntries(out / "later/qzreport_temp").empty());
  EXPECT_TRUE(library->DpmSets().empty());
  // The stop is process-wide; this call lifts it so later tests can sample again.
  AllowSamplingForTesting();
}

}  // namespace
