/*
 * Turns the runtime metrics that are switched on into reads of raw profiler counters for one
 * device die and into values computed from how far those counters have moved. The constructor maps
 * each enabled metric to its counters, grouped by hardware block, and builds the config and read
 * requests once. GetPerfCounter runs per die: it selects the device, waits, connects over RPC,
 * takes a reference reading and then keeps reading and computing until the die is marked done or
 * sampling stops. ComputeMetrics stores fresh results in per-die state, and TakeMetricValue hands
 * each result out once. PlatformProfiler loads the platform libraries only when first used.
 */
#include "metrics/qz_perf_counter.h"

#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "core/qz_file_io.h"
#include "core/qz_platform.h"
#include "log/qz_zktx.h"
#include "maintenance/qz_version.h"
#include "metrics/qz_runtime_tables.h"
#include "metrics/qz_sampling_stop.h"

namespace {

// Looked for in the directory named by HOME; ReadRpcPort takes the port from its last line.
const char kRpcPortFileName[] = "zkRpcPort.ini";
const char kRpcHost[] = "127.0.0.1";
// Passed unchanged to RpcInit, together with kRpcHost and the port read from the file.
constexpr int kRpcTimeout = 100;
constexpr int kRpcRetries = 3;

// The raw counters of each metric, in switch order (id, name).
using QzCounterList = std::vector<std::pair<int, std::string>>;
// Lists are matched to metrics by position: the constructor pairs list i with
// PerfMetricSwitches()[i], and ComputeMetrics pairs calculator i with the same switch. Reordering
// one without the others mixes up counters and formulas.
const std::vector<QzCounterList>& MetricCounters() {
  static const std::vector<QzCounterList> counters = {
      {{1, "CE_PERF_ACTIVE_CYCLES"}, {2, "CE_PERF_BUSY_CYCLES"}},
      {{4, "CE_PERF_SEND_RM_WAVES"}},
      {{52, "AP_PERF_INST_CYCLES_VALU_4CYCLES"},
       {53, "AP_PERF_INST_CYCLES_VALU_16CYCLES"},
       {89, "AP_PERF_ISU_AP_BUSY"}},
      {{54, "AP_PERF_INST_CYCLES_MMA_16CYCLES"},
       {55, "AP_PERF_INST_CYCLES_MMA_32CYCLES"},
       {89, "AP_PERF_ISU_AP_BUSY"}},
      {{23, "PERFEVENT_VLS_ACTIVE"}, {89, "AP_PERF_ISU_AP_BUSY"}},
      {{74, "perf_req"}, {1, "1'b1"}},
      {{52, "AP_PERF_INST_CYCLES_VALU_4CYCLES"},
       {53, "AP_PERF_INST_CYCLES_VALU_16CYCLES"},
       {54, "AP_PERF_INST_CYCLES_MMA_16CYCLES"},
       {55, "AP_PERF_INST_CYCLES_MMA_32CYCLES"}},
      {{79, "p_perf_thread_req_cnt"}, {78, "p_perf_miss_cnt"}},
      {{89, "AP_PERF_ISU_AP_BUSY"}, {2, "CE_PERF_BUSY_CYCLES"}},
      {{52, "AP_PERF_INST_CYCLES_VALU_4CYCLES"},
       {53, "AP_PERF_INST_CYCLES_VALU_16CYCLES"},
       {54, "AP_PERF_INST_CYCLES_MMA_16CYCLES"},
       {55, "AP_PERF_INST_CYCLES_MMA_32CYCLES"}},
      {{78, "p_perf_miss_cnt"}},
      {{79, "p_perf_thread_req_cnt"}}};
  return counters;
}

// Every counter name used in MetricCounters must have an entry here: the constructor looks names
// up with at(), which throws std::out_of_range for a missing name.
const std::unordered_map<std::string, std::string>& CounterBlocks() {
  static const std::unordered_map<std::string, std::string> blocks = {
      {"CE_PERF_ACTIVE_CYCLES", "CE"},
      {"CE_PERF_BUSY_CYCLES", "CE"},
      {"CE_PERF_SEND_RM_WAVES", "CE"},
      {"AP_PERF_INST_CYCLES_VALU_4CYCLES", "ISU"},
      {"AP_PERF_INST_CYCLES_VALU_16CYCLES", "ISU"},
      {"AP_PERF_ISU_AP_BUSY", "ISU"},
      {"AP_PERF_INST_CYCLES_MMA_16CYCLES", "ISU"},
      {"AP_PERF_INST_CYCLES_MMA_32CYCLES", "ISU"},
      {"PERFEVENT_VLS_ACTIVE", "VLS"},
      {"perf_req", "L2C"},
      {"1'b1", "L2C"},
      {"p_perf_thread_req_cnt", "VL1"},
      {"p_perf_miss_cnt", "VL1"}};
  return blocks;
}

// The text and its newline are joined first and written in a single insertion.
void PrintError(const std::string& text) { std::cerr << text + "\n"; }

// a / b, 0 when b is 0.
double Ratio(double a, int64_t b) { return b == 0 ? 0.0 : a / static_cast<double>(b); }

// The profiler over the installed platform libraries. Both are loaded on
// first use (a run without counter switches loads neither): the runtime
// library for the device selection, by its fixed path as the version service
// loads it; the platform tools library through its shared loader.
class PlatformProfiler final : public QzProfilerLibrary {
 public:
  // Only the runtime library is closed here; the tools library is reached through ZktxLibrary and
  // is not opened by this class.
  ~PlatformProfiler() override {
    if (runtime_ != nullptr) ::dlclose(runtime_);
  }

  // std::call_once loads the runtime library on the first call only. If the load or the symbol
  // lookup fails, this call and every later call return -1 without trying again.
  int SetDevice(int number) override {
    std::call_once(runtimeOnce_, [this] {
      runtime_ = qzsml::platform::LoadLibrary(qzsml::QzVersion::kRuntimeLibrary,
                                              qzsml::platform::Binding::kLazy);
      if (runtime_ != nullptr) {
        setDevice_ = reinterpret_cast<int (*)(int)>(::dlsym(runtime_, "zkSetDevice"));
      }
    });
    return setDevice_ != nullptr ? setDevice_(number) : -1;
  }
  // -1 when the tools library is not loaded, otherwise the library's own result. GetPerfCounter
  // counts only 0 as a connection.
  int RpcInit(const std::string& host, int port, int timeout, int retries) override {
    const QzZktxFunctions& zktx = ZktxLibrary();
    return zktx.loaded ? zktx.rpcInit(host.c_str(), port, timeout, retries) : -1;
  }
  void RpcFree() override {
    const QzZktxFunctions& zktx = ZktxLibrary();
    if (zktx.loaded) zktx.rpcFree();
  }
  int ParamsSet(const std::string& request) override {
    const QzZktxFunctions& zktx = ZktxLibrary();
    return zktx.loaded ? zktx.profilerParamsSet(request.c_str()) : -1;
  }
  // False when the library is not loaded or when TakeZktxReply does not accept the returned reply.
  bool CountDataGet(const std::string& request, std::string& reply) override {
    const QzZktxFunctions& zktx = ZktxLibrary();
    return zktx.loaded && TakeZktxReply(zktx.profilerCountDataGet(request.c_str()), &reply);
  }

 private:
  std::once_flag runtimeOnce_;
  void* runtime_ = nullptr;
  int (*setDevice_)(int) = nullptr;
};

}  // namespace

std::shared_ptr<QzProfilerLibrary> MakePlatformProfilerLibrary() {
  return std::make_shared<PlatformProfiler>();
}

// For example, with only the first switch on, metricSwitches_ holds one true and the rest false,
// and selection_ holds only the CE block with counters 1 and 2. There is one flag per metric
// whether it is on or off, so ComputeMetrics can index the flags by calculator position.
QzPerfCounter::QzPerfCounter(const QzRuntimeInfoConfig& switches,
                             std::shared_ptr<QzProfilerLibrary> profiler,
                             std::shared_ptr<QzRuntimeClock> clock)
    : profiler_(std::move(profiler)), clock_(std::move(clock)) {
  const auto& metrics = PerfMetricSwitches();
  for (size_t i = 0; i < metrics.size(); ++i) {
    const bool on = switches.*metrics[i].enabled;
    metricSwitches_.push_back(on);
    if (!on) continue;
    for (const auto& counter : MetricCounters()[i]) {
      selection_[CounterBlocks().at(counter.second)].emplace(counter.first, counter.second);
    }
  }
  configRequest_ = BuildPerfConfigRequest(selection_);
  readRequest_ = BuildPerfReadRequest(selection_);
}

QzPerfCounter::~QzPerfCounter() = default;

// Each die's state is created on its first use, under statesMutex_. It lives on the heap behind a
// unique_ptr, so the returned reference stays valid while other dies are added to states_.
QzPerfCounter::DieState& QzPerfCounter::State(int device, unsigned die) {
  std::lock_guard<std::mutex> lock(statesMutex_);
  std::unique_ptr<DieState>& state = states_[{device, die}];
  if (!state) state = std::make_unique<DieState>();
  return *state;
}

// Each value is handed out only once, because the fresh flag is cleared here. A second call before
// the next ComputeMetrics returns -1, and so does a name that has not been computed yet.
double QzPerfCounter::TakeMetricValue(int device, unsigned die, const std::string& name) {
  DieState& state = State(device, die);
  std::lock_guard<std::mutex> lock(state.mutex);
  auto found = state.results.find(name);
  if (found == state.results.end() || !found->second.fresh) return -1;
  found->second.fresh = false;
  return found->second.value;
}

// Ends that die's sampling loop in GetPerfCounter when the loop next checks its condition.
void QzPerfCounter::MarkSamplingDone(int device, unsigned die) { State(device, die).done = true; }

// Because of exchange, RpcFree runs at most once for each successful RpcInit, even if several
// threads call this.
void QzPerfCounter::ReleaseConnection() {
  if (connected_.exchange(false)) profiler_->RpcFree();
}

// Only the last line read counts, and the port is taken from the text after its first comma. A
// line without a comma gives empty text, which stoi rejects. The result is accepted only from 1 to
// 65535.
bool QzPerfCounter::ReadRpcPort(int& port) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    PrintError("open zkRpcPort.ini failed HOME is not set");
    return false;
  }
  // The port file is read as the collection reads it: a regular file only,
  // opened without waiting, within the line reader's bounds.
  QzLineReader in(std::string(home) + "/" + kRpcPortFileName, true);
  std::string line;
  std::string last;
  bool any = false;
  while (in.Next(line)) {
    last = line;
    any = true;
  }
  if (!in.IsOpen() || in.Failed()) {
    PrintError("open zkRpcPort.ini failed " + in.ErrorText());
    return false;
  }
  if (!any) {
    PrintError("no config is find in zkRpcPort.ini");
    return false;
  }
  const size_t first = last.find(',');
  const size_t lastComma = last.rfind(',');
  std::string text;
  if (first != std::string::npos) text = last.substr(first + 1, lastComma);
  long value = 0;
  try {
    value = std::stoi(text);
  } catch (const std::exception& e) {
    PrintError(std::string("port in zkRpcPort.ini is not valid, ") + e.what());
    return false;
  }
  if (value < 1 || value > 65535) {
    PrintError("port in zkRpcPort.ini is not valid, " + std::to_string(value));
    return false;
  }
  port = static_cast<int>(value);
  return true;
}

// Sums current minus reference over every list and value both tables have; row 0 of current also
// caps the value count. The arithmetic is unsigned, so a counter that wrapped still gives its true
// step: a reference of 2^64-10 and a current value of 5 add 15. The result is 0 when either table
// lacks the name or current has no lists.
int64_t QzPerfCounter::SumCounterDelta(const QzPerfCounterTable& current,
                                       const QzPerfCounterTable& reference,
                                       const std::string& name) {
  auto cur = current.find(name);
  auto ref = reference.find(name);
  if (cur == current.end() || ref == reference.end() || cur->second.empty()) return 0;
  // Counters wrap; the sum is taken modulo 2^64 and read as signed.
  uint64_t sum = 0;
  const size_t lists = std::min(cur->second.size(), ref->second.size());
  for (size_t i = 0; i < lists; ++i) {
    const size_t values = std::min({cur->second[0].size(), cur->second[i].size(),
                                    ref->second[i].size()});
    for (size_t j = 0; j < values; ++j) {
      sum += static_cast<uint64_t>(cur->second[i][j]) - static_cast<uint64_t>(ref->second[i][j]);
    }
  }
  return static_cast<int64_t>(sum);
}

// The divisor is the number of lists times the size of the first list. The division is done on
// integers before the conversion to double, so the fraction is lost: a sum of 7 over 2×2 values
// gives 1.0.
double QzPerfCounter::AverageCounterDelta(const QzPerfCounterTable& current,
                                          const QzPerfCounterTable& reference,
                                          const std::string& name) {
  auto cur = current.find(name);
  if (cur == current.end() || cur->second.empty() || cur->second[0].empty()) return 0;
  const int64_t count = static_cast<int64_t>(cur->second.size() * cur->second[0].size());
  return static_cast<double>(SumCounterDelta(current, reference, name) / count);
}

// Each stored value is marked fresh, so TakeMetricValue will hand it out once.
void QzPerfCounter::Store(DieState& state,
                          const std::vector<std::pair<std::string, double>>& values) {
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const auto& value : values) state.results[value.first] = {true, value.second};
}

// First resets the results to one empty, not-fresh entry per metric; metrics with more than one
// column share one name. Then each switched-on calculator runs on its own thread and stores its
// values under state.mutex. Every thread is joined before the captured locals go away.
void QzPerfCounter::ComputeMetrics(int device, unsigned die, const QzPerfCounterTable& current,
                                   const QzPerfCounterTable& reference) {
  DieState& state = State(device, die);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.results.clear();
    for (const auto& metric : PerfMetricSwitches()) {
      state.results[metric.columns.size() == 1 ? metric.columns[0]
                                               : std::string("Compute_Instructions_Cycles_Rate")] =
          {};
    }
  }
  auto D = [&](const char* name) { return SumCounterDelta(current, reference, name); };
  auto A = [&](const char* name) { return AverageCounterDelta(current, reference, name); };
  // Sums of two differences, added as integers (modulo 2^64).
  auto add = [](int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
  };
  const char* v4 = "AP_PERF_INST_CYCLES_VALU_4CYCLES";
  const char* v16 = "AP_PERF_INST_CYCLES_VALU_16CYCLES";
  const char* m16 = "AP_PERF_INST_CYCLES_MMA_16CYCLES";
  const char* m32 = "AP_PERF_INST_CYCLES_MMA_32CYCLES";
  const char* apBusy = "AP_PERF_ISU_AP_BUSY";
  using Values = std::vector<std::pair<std::string, double>>;
  const std::vector<std::function<Values()>> calculators = {
      [&] {
        const int64_t active = D("CE_PERF_ACTIVE_CYCLES");
        // For example, a busy delta of 50 over an active delta of 200 gives 25.
        return Values{{"CE_busy_Duty",
                       active == 0 ? 0.0 : Ratio(D("CE_PERF_BUSY_CYCLES"), active) * 100}};
      },
      [&] { return Values{{"WAVES", static_cast<double>(D("CE_PERF_SEND_RM_WAVES"))}}; },
      [&] {
        const int64_t busy = D(apBusy);
        // For example, VALU deltas adding up to 40 with a busy delta of 100 give 40 × 100 / 100 ×
        // 0.25 = 10.
        return Values{{"AP_VALU_Throughput",
                       busy == 0 ? 0.0 : Ratio(add(D(v4), D(v16)) * 100.0, busy) * 0.25}};
      },
      [&] {
        const int64_t busy = D(apBusy);
        return Values{{"AP_MMA_Throughput",
                       busy == 0 ? 0.0 : Ratio(add(D(m16), D(m32)) * 100.0, busy) * 0.25}};
      },
      [&] {
        const int64_t busy = D(apBusy);
        return Values{
            {"VLS_Throughput", busy == 0 ? 0.0 : Ratio(D("PERFEVENT_VLS_ACTIVE") * 100.0, busy)}};
      },
      [&] {
        const int64_t all = D("1'b1");
        return Values{{"L2C_Throughput", all == 0 ? 0.0 : Ratio(D("perf_req") * 100.0, all)}};
      },
      [&] {
        return Values{{"Compute_Instructions_Cycles_Rate_Valu4", static_cast<double>(D(v4))},
                      {"Compute_Instructions_Cycles_Rate_Valu16", D(v16) * 4.0},
                      {"Compute_Instructions_Cycles_Rate_Mma16", D(m16) * 4.0},
                      {"Compute_Instructions_Cycles_Rate_Mma32", D(m32) * 8.0}};
      },
      [&] {
        // Hit rate is (requests − misses) / requests × 100; for example, 200 requests and 50
        // misses give 75.
        const int64_t requests = D("p_perf_thread_req_cnt");
        if (requests == 0) return Values{{"VL1_Hit_Rate", 0.0}};
        const int64_t hits = static_cast<int64_t>(static_cast<uint64_t>(requests) -
                                                  static_cast<uint64_t>(D("p_perf_miss_cnt")));
        return Values{{"VL1_Hit_Rate", Ratio(hits * 100.0, requests)}};
      },
      [&] {
        const int64_t busy = D("CE_PERF_BUSY_CYCLES");
        // Uses the per-value average of the ISU busy delta, not its sum, over the summed CE busy
        // delta.
        return Values{{"AP_busy_Duty", busy == 0 ? 0.0 : Ratio(A(apBusy), busy) * 100}};
      },
      [&] {
        const int64_t busy = D(apBusy);
        if (busy == 0) return Values{{"Compute_Instructions_busy_Duty", 0.0}};
        const int64_t sum = add(add(D(v4), D(v16)), add(D(m16), D(m32)));
        return Values{{"Compute_Instructions_busy_Duty", Ratio(sum, busy) * 0.25 * 100}};
      },
      [&] { return Values{{"miss_req_frmo_vl1_to_l2c", A("p_perf_miss_cnt")}}; },
      [&] { return Values{{"req_from_vls_to_vl1", A("p_perf_thread_req_cnt")}}; },
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < calculators.size(); ++i) {
    if (!metricSwitches_[i]) continue;
    // Each thread captures its index by value and everything else by reference; that is safe only
    // because of the join that follows.
    threads.emplace_back([&, i] { Store(state, calculators[i]()); });
  }
  for (std::thread& thread : threads) thread.join();
}

void QzPerfCounter::GetPerfCounter(int device, unsigned die, unsigned dieCount, uint64_t start,
                                   uint64_t interval) {
  // The profiler's device number is device × dieCount + die; for example, device 1 with 4 dies and
  // die 2 gives 6.
  if (profiler_->SetDevice(device * static_cast<int>(dieCount) + static_cast<int>(die)) != 0) {
    PrintError("GetPerfCounter zkSetDevice failed");
    return;
  }
  clock_->Sleep(std::chrono::milliseconds(start));
  // Checked after the start delay, so a run stopped during the wait never connects.
  if (SamplingStopped()) return;
  int port = 0;
  if (!ReadRpcPort(port)) return;
  // connected_ is set only on success, so ReleaseConnection frees only a connection that was
  // actually made.
  if (profiler_->RpcInit(kRpcHost, port, kRpcTimeout, kRpcRetries) == 0) connected_ = true;
  profiler_->ParamsSet(configRequest_);

  // One read; false (with the message printed) when the thread must end.
  auto read = [&](std::string& reply) {
    if (!profiler_->CountDataGet(readRequest_, reply)) {
      PrintError("call zktxProfilerCountDataGet failed, return nullptr");
      return false;
    }
    if (reply.find("Failed") != std::string::npos) {
      PrintError(reply);
      return false;
    }
    return true;
  };
  std::string reply;
  // The second reading becomes the fixed reference and is never replaced. Every later result is
  // therefore the change since that reading, not since the previous round.
  if (!read(reply)) return;  // the first reading is not used
  if (!read(reply)) return;
  QzPerfCounterTable reference;
  if (ParsePerfCounterStr(reply, reference, selection_) != 0) {
    PrintError("ParsePerfCounterStr failed");
    PrintError("get reference counter failed");
    return;
  }
  DieState& state = State(device, die);
  QzPerfCounterTable current;
  // The loop ends when the die is marked done, when sampling stops, or when a read fails. A reply
  // that cannot be parsed skips only that round's computation, and the loop still sleeps for the
  // interval.
  while (!state.done && !SamplingStopped()) {
    if (!read(reply)) return;
    if (ParsePerfCounterStr(reply, current, selection_) != 0) {
      PrintError("ParsePerfCounterStr failed");
    } else {
      ComputeMetrics(device, die, current, reference);
    }
    clock_->Sleep(std::chrono::milliseconds(interval));
  }
}
