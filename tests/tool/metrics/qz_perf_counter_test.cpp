/*
 * Tests QzPerfCounter, which turns the metric flags of a runtime config into a per-block selection
 * of hardware counters, builds the request texts for a profiler library, reads the profiling
 * service's port from zkRpcPort.ini under HOME, and runs a counter thread for each device and die.
 * That thread connects, does not use its first reading, keeps the second as the reference, then
 * keeps reading and computing metrics from the differences until the die is marked done or an
 * error stops it. Results are stored per device, die and metric, and TakeMetricValue removes them.
 * FakeProfiler replays scripted replies and logs calls; CountingClock records sleeps without
 * sleeping.
 */
#include "metrics/qz_perf_counter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/qz_test_support.h"

namespace {

// Scripted replies in order (a reply of "<null>" is no text at all; after the
// script, every read gives the last reply) and a log of the calls.
class FakeProfiler : public QzProfilerLibrary {
 public:
  int SetDevice(int number) override {
    Log("set " + std::to_string(number));
    return setDeviceResult;
  }
  int RpcInit(const std::string& host, int port, int timeout, int retries) override {
    Log("init " + host + " " + std::to_string(port) + " " + std::to_string(timeout) + " " +
        std::to_string(retries));
    return 0;
  }
  void RpcFree() override { Log("free"); }
  int ParamsSet(const std::string&) override {
    Log("params");
    return 0;
  }
  // A set generator answers every call and bypasses the script, the read count and onRead.
  // Otherwise the front reply is popped only while more than one remains, so the last reply
  // repeats for every later read, and an empty script gives an empty reply.
  bool CountDataGet(const std::string&, std::string& reply) override {
    if (generator) {
      reply = generator();
      return true;
    }
    std::string next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++reads_;
      if (replies.size() > 1) {
        next = replies.front();
        replies.pop_front();
      } else if (!replies.empty()) {
        next = replies.front();
      }
    }
    // onRead runs after the lock is released, so a callback may call Reads or Calls without taking
    // this mutex twice.
    if (onRead) onRead(reads_);
    if (next == "<null>") return false;
    reply = next;
    return true;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }

  // A nonzero value makes SetDevice report failure, which ends the counter thread before any
  // reading.
  int setDeviceResult = 0;
  std::deque<std::string> replies;
  std::function<void(int)> onRead;
  std::function<std::string()> generator;  // replaces the script when set

 private:
  void Log(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  int reads_ = 0;
};

class CountingClock : public QzRuntimeClock {
 public:
  // Time never moves, so nothing waits, and the tests see exactly the sleep lengths the thread
  // asks for.
  int64_t SteadyMs() override { return 0; }
  void Sleep(std::chrono::milliseconds duration) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps.push_back(duration.count());
  }
  std::vector<int64_t> Sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps;
  }

 private:
  std::mutex mutex_;
  std::vector<int64_t> sleeps;
};

// Turns on the one flag named by a member pointer, e.g. Only(&QzRuntimeInfoConfig::WAVES), and
// leaves every other flag at its default.
QzRuntimeInfoConfig Only(bool QzRuntimeInfoConfig::*metric) {
  QzRuntimeInfoConfig config;
  config.*metric = true;
  return config;
}

QzRuntimeInfoConfig AllCounters() {
  QzRuntimeInfoConfig config;
  // Sets every bool laid out from CE_busy_Duty up to req_from_vls_to_vl1 by stepping a pointer, so
  // the range follows the order in which the counter flags are declared.
  for (bool* flag = &config.CE_busy_Duty; flag <= &config.req_from_vls_to_vl1; ++flag) *flag = true;
  return config;
}

// A reply where every counter of block CE holds `value` in each of two DPCs
// of three units.
std::string CeReply(int64_t active, int64_t busy, int64_t waves) {
  // Counter ids 1, 2 and 4 take active, busy and waves in that order. Each id lists three values
  // under dpcId0 and three under dpcId1, so a difference of d in the value sums to 6d.
  auto counter = [](int id, int64_t v) {
    const std::string list = std::to_string(v) + ", " + std::to_string(v) + ", " + std::to_string(v);
    return "\"" + std::to_string(id) + "\": {\"dpcId0\": [" + list + "], \"dpcId1\": [" + list + "]}";
  };
  return "[{\"CE\": {" + counter(1, active) + ", " + counter(2, busy) + ", " + counter(4, waves) +
         "}}]";
}

class PerfCounterThread : public ::testing::Test {
 public:
  // HOME is saved, or its absence noted, before it is pointed at a temporary folder, so TearDown
  // can put back exactly what was there.
  void SetUp() override {
    const char* old = std::getenv("HOME");
    if (old != nullptr) savedHome_ = old;
    hadHome_ = old != nullptr;
    ::setenv("HOME", home.path().c_str(), 1);
    // The port line for 3017 follows an unrelated first line, so the reader must pick the line by
    // its first field; the thread tests connect on the 50052 it names.
    qztest::WriteFile(home / "zkRpcPort.ini", "1,111,a\n3017,50052,app\n");
    profiler = std::make_shared<FakeProfiler>();
    clock = std::make_shared<CountingClock>();
  }
  void TearDown() override {
    if (hadHome_) {
      ::setenv("HOME", savedHome_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  qztest::TempDir home;
  std::shared_ptr<FakeProfiler> profiler;
  std::shared_ptr<CountingClock> clock;

 private:
  std::string savedHome_;
  bool hadHome_ = false;
};

// ---- selection and requests -------------------------------------------------------

TEST(PerfCounterSelection, OnlyWavesSelectsOneCounter) {
  // With only WAVES on, the selection is one block, CE, holding the single counter id 4; the
  // config request names CE but no ISU block, and both request texts carry their fixed mode words.
  QzPerfCounter counters(Only(&QzRuntimeInfoConfig::WAVES), nullptr, nullptr);
  ASSERT_EQ(counters.Selection().size(), 1u);
  EXPECT_EQ(counters.Selection().at("CE"), (std::map<int, std::string>{{4, "CE_PERF_SEND_RM_WAVES"}}));
  EXPECT_NE(counters.ConfigRequest().find("\"CE\""), std::string::npos);
  EXPECT_EQ(counters.ConfigRequest().find("\"ISU\""), std::string::npos);
  EXPECT_NE(counters.ConfigRequest().find("kernel_collect"), std::string::npos);
  EXPECT_NE(counters.ReadRequest().find("disable,read_all,enable"), std::string::npos);
}

TEST(PerfCounterSelection, SharedCountersAreSelectedOnce) {
  QzPerfCounter counters(AllCounters(), nullptr, nullptr);
  // Metrics that need the same counter add it only once: with every flag on, ISU ends with five
  // counters and CE with three.
  EXPECT_EQ(counters.Selection().at("ISU").size(), 5u);
  EXPECT_EQ(counters.Selection().at("CE").size(), 3u);
  EXPECT_EQ(counters.Selection().at("L2C").at(1), "1'b1");
}

// ---- port file ---------------------------------------------------------------------

TEST_F(PerfCounterThread, PortFile) {
  // Accepted files show that the 3017 line is found after other lines and that a space before the
  // port is skipped. Refusals cover an empty file, a port field that is not a number or is
  // missing, ports 0 and 70000, and files that are not small regular files.
  const struct {
    const char* text;  // nullptr: no file
    int port;          // 0: refused
    const char* error;
  } cases[] = {
      {"3017,50052,app\n", 50052, ""},
      {"1,2,x\n3017, 8080,app", 8080, ""},
      {"", 0, "no config is find in zkRpcPort.ini\n"},
      {"3017,app,x\n", 0, "port in zkRpcPort.ini is not valid, stoi\n"},
      {"3017\n", 0, "port in zkRpcPort.ini is not valid, stoi\n"},
      {"3017,70000,x\n", 0, "port in zkRpcPort.ini is not valid, 70000\n"},
      {"3017,0,x\n", 0, "port in zkRpcPort.ini is not valid, 0\n"},
      {nullptr, 0, "open zkRpcPort.ini failed No such file or directory\n"},
      // Read as the collection reads it: never waiting on a FIFO, never
      // reading a source that does not end.
      {"fifo", 0, "open zkRpcPort.ini failed not a regular file\n"},
      {"/dev/zero", 0, "open zkRpcPort.ini failed not a regular file\n"},
      {"long", 0, "open zkRpcPort.ini failed File too large\n"},
  };
  const std::string path = home / "zkRpcPort.ini";
  // Each case unlinks the path first, so the FIFO, link or file of one case never carries into the
  // next; a case with no text leaves no file.
  for (const auto& c : cases) {
    ::unlink(path.c_str());
    const std::string text = c.text != nullptr ? c.text : "";
    if (text == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (text == "/dev/zero") {
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    } else if (text == "long") {
      // 2 << 20 is 2,097,152 digits before the comma, so the file is refused by its size with the
      // EFBIG message, and no parse message follows.
      qztest::WriteFile(path, std::string(2 << 20, '1') + ",50052,app\n");
    } else if (c.text != nullptr) {
      qztest::WriteFile(path, c.text);
    }
    int port = 0;
    ::testing::internal::CaptureStderr();
    // The return value tells whether a port was found; port is compared only in the accepted
    // cases.
    EXPECT_EQ(QzPerfCounter::ReadRpcPort(port), c.port != 0) << (c.text ? c.text : "none");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error);
    if (c.port != 0) {
      EXPECT_EQ(port, c.port);
    }
  }
  ::unsetenv("HOME");
  int port = 0;
  ::testing::internal::CaptureStderr();
  // With HOME unset no path can be built, so the reader reports that instead of trying any file;
  // TearDown then restores HOME from what SetUp saved.
  EXPECT_FALSE(QzPerfCounter::ReadRpcPort(port));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "open zkRpcPort.ini failed HOME is not set\n");
}

// ---- differences and calculators ---------------------------------------------------------

TEST(PerfCounterDelta, SumsAndAverages) {
  QzPerfCounterTable ref{{"c", {{0, 0, 0}, {0, 0, 0}}}};
  QzPerfCounterTable cur{{"c", {{1, 2, 1}, {1, 1, 1}}}};
  // Differences are summed unit by unit over every row: (1+2+1) + (1+1+1) = 7.
  EXPECT_EQ(QzPerfCounter::SumCounterDelta(cur, ref, "c"), 7);
  EXPECT_EQ(QzPerfCounter::AverageCounterDelta(cur, ref, "c"), 1.0);  // 7 / 6, remainder dropped
  EXPECT_EQ(QzPerfCounter::SumCounterDelta(cur, ref, "missing"), 0);
  EXPECT_EQ(QzPerfCounter::AverageCounterDelta(cur, ref, "missing"), 0.0);
  // Shapes that differ: the walk stops at the shorter one.
  QzPerfCounterTable shortRef{{"c", {{0, 0}}}};
  // Only the first row's first two units have partners: 1 + 2 = 3.
  EXPECT_EQ(QzPerfCounter::SumCounterDelta(cur, shortRef, "c"), 3);
  // Counters that wrap do not overflow.
  QzPerfCounterTable wrapRef{{"c", {{INT64_MIN}}}};
  QzPerfCounterTable wrapCur{{"c", {{INT64_MAX}}}};
  // The difference wraps: INT64_MAX minus INT64_MIN comes out as -1.
  EXPECT_EQ(QzPerfCounter::SumCounterDelta(wrapCur, wrapRef, "c"), -1);
}

TEST(PerfCounterMetrics, RatiosDivisorZeroAndTakenOnce) {
  QzPerfCounter counters(AllCounters(), nullptr, nullptr);
  QzPerfCounterTable ref{{"CE_PERF_ACTIVE_CYCLES", {{0}}}, {"CE_PERF_BUSY_CYCLES", {{0}}},
                         {"AP_PERF_ISU_AP_BUSY", {{0, 0}}}, {"p_perf_thread_req_cnt", {{0}}},
                         {"p_perf_miss_cnt", {{0}}}};
  QzPerfCounterTable cur{{"CE_PERF_ACTIVE_CYCLES", {{400}}}, {"CE_PERF_BUSY_CYCLES", {{100}}},
                         {"AP_PERF_ISU_AP_BUSY", {{30, 20}}}, {"p_perf_thread_req_cnt", {{80}}},
                         {"p_perf_miss_cnt", {{20}}}};
  counters.ComputeMetrics(3, 1, cur, ref);
  // The busy difference over the active difference, in percent: 100 / 400 * 100 = 25.
  EXPECT_EQ(counters.TakeMetricValue(3, 1, "CE_busy_Duty"), 25.0);
  // Taking a value removes it, so asking again gives -1.
  EXPECT_EQ(counters.TakeMetricValue(3, 1, "CE_busy_Duty"), -1);
  // 20 misses out of 80 requests: (80 - 20) / 80 * 100 = 75.
  EXPECT_EQ(counters.TakeMetricValue(3, 1, "VL1_Hit_Rate"), 75.0);
  EXPECT_EQ(counters.TakeMetricValue(3, 1, "AP_busy_Duty"), 25.0);  // 25 / 100 * 100
  EXPECT_EQ(counters.TakeMetricValue(3, 1, "L2C_Throughput"), 0.0);  // divisor 0
  EXPECT_EQ(counters.TakeMetricValue(3, 1, "Compute_Instructions_Cycles_Rate_Mma32"), 0.0);
  EXPECT_EQ(counters.TakeMetricValue(3, 0, "CE_busy_Duty"), -1);  // another die

  // Active cycles that did not move: 0 without a division.
  cur["CE_PERF_ACTIVE_CYCLES"] = {{0}};
  counters.ComputeMetrics(3, 1, cur, ref);
  EXPECT_EQ(counters.TakeMetricValue(3, 1, "CE_busy_Duty"), 0.0);
}

// ---- the counter thread ------------------------------------------------------------------

TEST_F(PerfCounterThread, ReferenceIsTheSecondReplyAndTheDoneMarkEndsTheThread) {
  QzPerfCounter counters(AllCounters(), profiler, clock);
  // The 1000s are never used, the 100s become the reference and 500, 200, 107 the sample; after
  // that the last reply repeats until the die is marked done.
  profiler->replies = {CeReply(1000, 1000, 1000), CeReply(100, 100, 100), CeReply(500, 200, 107)};
  // The sampling ends while the fourth reading is taken.
  profiler->onRead = [&](int reads) {
    if (reads == 4) counters.MarkSamplingDone(1, 1);
  };
  // Die 1 of a device with 2 dies. The clock is asked for 10 once and then for 20 between later
  // readings, as the recorded sleeps show.
  counters.GetPerfCounter(1, 1, 2, 10, 20);
  // Differences of 400, 100, 7 in each of six units.
  EXPECT_EQ(counters.TakeMetricValue(1, 1, "CE_busy_Duty"), 25.0);
  // WAVES is a sum, 6 × 7 = 42, while the duty is a ratio of sums, 600 / 2400 * 100 = 25.
  EXPECT_EQ(counters.TakeMetricValue(1, 1, "WAVES"), 42.0);
  EXPECT_EQ(profiler->Reads(), 4);
  EXPECT_EQ(clock->Sleeps(), (std::vector<int64_t>{10, 20, 20}));
  // Device 1, die 1, with 2 dies per device becomes profiler device 1 × 2 + 1 = 3; the port comes
  // from the fixture's file.
  EXPECT_EQ(profiler->Calls(),
            (std::vector<std::string>{"set 3", "init 127.0.0.1 50052 100 3", "params"}));
  // The connection is freed once only: the second ReleaseConnection adds no call, which leaves
  // four calls.
  counters.ReleaseConnection();
  counters.ReleaseConnection();
  EXPECT_EQ(profiler->Calls().back(), "free");
  EXPECT_EQ(profiler->Calls().size(), 4u);
}

TEST_F(PerfCounterThread, ErrorsEndTheThread) {
  const struct {
    std::deque<std::string> replies;
    int setDevice;
    std::string error;
    int reads;
  } cases[] = {
      {{CeReply(1, 1, 1)}, 1, "GetPerfCounter zkSetDevice failed\n", 0},
      {{"<null>"}, 0, "call zktxProfilerCountDataGet failed, return nullptr\n", 1},
      {{"x", "Failed: no service"}, 0, "Failed: no service\n", 2},
      {{"x", "[1]"}, 0, "ParsePerfCounterStr failed\nget reference counter failed\n", 2},
      {{"x", CeReply(1, 1, 1), "<null>"}, 0, "call zktxProfilerCountDataGet failed, return nullptr\n",
       3},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<FakeProfiler>();
    fake->replies = c.replies;
    fake->setDeviceResult = c.setDevice;
    QzPerfCounter counters(AllCounters(), fake, clock);
    ::testing::internal::CaptureStderr();
    // Nothing marks the die done here, so each case ends only because its error stops the thread.
    // The errors are a failed SetDevice before any read, a missing reply, a Failed: reply printed
    // as it came, an unparseable reference, and a missing reply after a good reference.
    counters.GetPerfCounter(0, 0, 1, 0, 5);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error);
    EXPECT_EQ(fake->Reads(), c.reads) << c.error;
  }
}

TEST_F(PerfCounterThread, UnparseableReadingWaitsTheInterval) {
  QzPerfCounter counters(AllCounters(), profiler, clock);
  // After the reference, unparseable readings are reported and skipped without ending the thread.
  // Each still waits the full 30 before the next reading, so the sleeps are 0 once and then 30
  // three times over five readings.
  profiler->replies = {"x", CeReply(0, 0, 0), "not json", "not json", "not json"};
  profiler->onRead = [&](int reads) {
    if (reads == 5) counters.MarkSamplingDone(0, 0);
  };
  ::testing::internal::CaptureStderr();
  counters.GetPerfCounter(0, 0, 1, 0, 30);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ParsePerfCounterStr failed\nParsePerfCounterStr failed\nParsePerfCounterStr failed\n");
  EXPECT_EQ(clock->Sleeps(), (std::vector<int64_t>{0, 30, 30, 30}));
}

TEST_F(PerfCounterThread, ConcurrentCounterThreadsAndTakers) {
  QzPerfCounter counters(AllCounters(), profiler, clock);
  // The k-th reading of each thread: counts that grow by fixed steps.
  profiler->generator = [] {
    // thread_local gives each counter thread its own reading count, so the two dies step on their
    // own however their reads interleave.
    thread_local int64_t k = 0;
    ++k;
    return CeReply(400 * k, 100 * k, 7 * k);
  };
  std::vector<std::thread> threads;
  std::atomic<int> taken{0};
  for (unsigned die = 0; die < 2; ++die) {
    threads.emplace_back([&, die] { counters.GetPerfCounter(5, die, 2, 0, 1); });
    threads.emplace_back([&, die] {
      // Take values until one came, then end the counter thread.
      double waves = -1;
      while ((waves = counters.TakeMetricValue(5, die, "WAVES")) <= 0) std::this_thread::yield();
      // Every reading adds 7 to each of six waves units, so any difference between readings is a
      // multiple of 42.
      EXPECT_EQ(static_cast<int64_t>(waves) % 42, 0);
      ++taken;
      // The die is marked done only after a value arrived, so each counter thread produced at
      // least one value before it ends.
      counters.MarkSamplingDone(5, die);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), 2);
  counters.ReleaseConnection();
  EXPECT_EQ(profiler->Calls().back(), "free");
}

}  // namespace
