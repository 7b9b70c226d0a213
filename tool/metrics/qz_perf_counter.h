// Hardware performance metrics of a metrics run: per device and die a thread
// reads raw block counters through the profiler of the platform tools
// library, keeps the counts of its second reading as the reference and, once
// per interval, derives twelve metrics from the differences to it. The
// sampling thread of the same device and die takes each value once.
#ifndef QZTOOL_METRICS_QZ_PERF_COUNTER_H
#define QZTOOL_METRICS_QZ_PERF_COUNTER_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/qz_metrics_config.h"
#include "core/qz_perf_counter_doc.h"
#include "metrics/qz_runtime_library.h"

// The calls of the platform libraries that the counters use.
class QzProfilerLibrary {
 public:
  virtual ~QzProfilerLibrary() = default;
  // The platform runtime's device selection for the calling thread; 0 when set.
  virtual int SetDevice(int number) = 0;
  virtual int RpcInit(const std::string& host, int port, int timeout, int retries) = 0;
  virtual void RpcFree() = 0;
  virtual int ParamsSet(const std::string& request) = 0;
  // False when the call gave no text at all.
  virtual bool CountDataGet(const std::string& request, std::string& reply) = 0;
};

// The profiler of the installed platform libraries: zkSetDevice of the
// runtime library (libzkruntime.so at its fixed path) and the profiler calls
// of the platform tools library (libzkToolsExt_lite.so), each loaded at run
// time on first use. Without a library its calls fail (-1, no reply).
std::shared_ptr<QzProfilerLibrary> MakePlatformProfilerLibrary();

struct QzPerfMetricResult {
  bool fresh = false;
  double value = 0;
};

class QzPerfCounter {
 public:
  QzPerfCounter(const QzRuntimeInfoConfig& switches, std::shared_ptr<QzProfilerLibrary> profiler,
                std::shared_ptr<QzRuntimeClock> clock);
  virtual ~QzPerfCounter();

  // Thread body for one device and die; ends on the done mark, an error or
  // the stop of the sampling (qz_sampling_stop.h).
  void GetPerfCounter(int device, unsigned die, unsigned dieCount, uint64_t start,
                      uint64_t interval);
  // The value of a result when it is fresh (and no longer fresh after), else -1.
  double TakeMetricValue(int device, unsigned die, const std::string& name);
  void MarkSamplingDone(int device, unsigned die);
  // After the last counter thread has ended: releases the connection to the
  // profiling service when a thread opened one.
  void ReleaseConnection();

  const QzPerfCounterSelection& Selection() const { return selection_; }
  const std::string& ConfigRequest() const { return configRequest_; }
  const std::string& ReadRequest() const { return readRequest_; }

  // The port of the last line of <HOME>/zkRpcPort.ini; false (with the
  // message printed) when there is none.
  static bool ReadRpcPort(int& port);
  // Sum of the differences of a counter between the two tables, and that sum
  // divided by the number of values of the current reading.
  static int64_t SumCounterDelta(const QzPerfCounterTable& current,
                                 const QzPerfCounterTable& reference, const std::string& name);
  static double AverageCounterDelta(const QzPerfCounterTable& current,
                                    const QzPerfCounterTable& reference, const std::string& name);
  // Runs the twelve calculators on the tables of (device, die).
  void ComputeMetrics(int device, unsigned die, const QzPerfCounterTable& current,
                      const QzPerfCounterTable& reference);

 private:
  struct DieState {
    std::mutex mutex;
    std::unordered_map<std::string, QzPerfMetricResult> results;
    std::atomic<bool> done{false};
  };
  DieState& State(int device, unsigned die);
  void Store(DieState& state, const std::vector<std::pair<std::string, double>>& values);

  std::vector<bool> metricSwitches_;
  QzPerfCounterSelection selection_;
  std::string configRequest_;
  std::string readRequest_;
  std::shared_ptr<QzProfilerLibrary> profiler_;
  std::shared_ptr<QzRuntimeClock> clock_;
  std::mutex statesMutex_;
  std::map<std::pair<int, unsigned>, std::unique_ptr<DieState>> states_;
  std::atomic<bool> connected_{false};
};

#endif
