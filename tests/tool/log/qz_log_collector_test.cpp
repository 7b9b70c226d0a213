/*
 * Checks the log collector's dispatch and console text without touching devices.
 * RecordingCollector wraps either the C-class or the N-class collector, overrides each thread body
 * so it only records a string into a locked multiset, and points the base's out and err streams at
 * string streams. Each test builds one collector, calls Collect, a console helper or an N-class
 * user-mode call, then compares the recorded calls and captured text. The output-folder test also
 * moves the system root with SimRootGuard and checks that the published run folder is the one the
 * umd clearing works on.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "core/qz_run_state.h"
#include "core/qz_tool_constants.h"
#include "log/qz_log_common.h"
#include "log/qz_log_for_qzc.h"
#include "log/qz_log_for_qzn.h"
#include "log/qz_log_state.h"
#include "log/qz_output_dir.h"
#include "support/qz_test_support.h"

namespace {

// Records which thread bodies a collection pass ran, with their arguments.
struct Recorder {
  std::mutex mutex;
  // A multiset compares by content alone, so the order in which the collection threads finish
  // doesn't matter, and a body recorded twice would show up twice.
  std::multiset<std::string> calls;
  // Called from the collection threads, so the insert is locked.
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.insert(call);
  }
};

template <typename Base>
class RecordingCollector : public Base {
 public:
  // The first argument is the driver parameters folder; the constructor test expects the level
  // file to come out under it as /sys/module/tavren/parameters/log_level.
  explicit RecordingCollector(const std::string& path = "")
      : Base(kDriverParametersDir, path) {
    // Everything the base prints goes into these two streams, which the tests read back with
    // str().
    this->out = &outStream;
    this->err = &errStream;
  }
  void CollectKmdLog(bool continuous) override { Add("kmd", continuous); }
  void RunKmdScript(const std::string& script) override { recorder.Add("script " + script); }
  void CollectFirmwareLog(bool continuous, const QzDeviceInfoMap& devices,
                          const QzLogRegionTable& regions) override {
    // The region table is told apart by its address, not its content, so only the two shared
    // tables are named and any other table records "other".
    std::string which = &regions == &kQzcFirmwareLogRegions   ? "qzc"
                        : &regions == &kQznFirmwareLogRegions ? "qzn"
                                                              : "other";
    // For TwoDevices() this records "firmware 0 2 qzc" on a C-class collector: not continuous, two
    // devices, the C-class table.
    recorder.Add("firmware " + std::string(continuous ? "1" : "0") + " " +
                 std::to_string(devices.size()) + " " + which);
  }
  void MonitorProcessMemory(bool continuous, const std::string& pid, int device) override {
    // An empty pid leaves two spaces, as in "memory 0  -1".
    recorder.Add("memory " + std::string(continuous ? "1" : "0") + " " + pid + " " +
                 std::to_string(device));
  }
  const std::string& LogLevelPath() const { return this->logLevelPath; }

  Recorder recorder;
  std::ostringstream outStream;
  std::ostringstream errStream;

 protected:
  // Each simple body records its name and the flag, e.g. "kmd 0" or "umd 1".
  void Add(const std::string& what, bool continuous) {
    recorder.Add(what + " " + (continuous ? "1" : "0"));
  }
};

class RecordingQzc : public RecordingCollector<QzLogForQzc> {
 public:
  using RecordingCollector::RecordingCollector;
  void CollectUmdLog(bool continuous) override { Add("umd", continuous); }
};

class RecordingQzn : public RecordingCollector<QzLogForQzn> {
 public:
  using RecordingCollector::RecordingCollector;
  void CollectUmdJournal(bool continuous) override { Add("journal", continuous); }
};

// Indices 0 and 100 are not contiguous; only the count of 2 reaches the recorded firmware string.
QzDeviceInfoMap TwoDevices() {
  QzDeviceInfoMap devices;
  devices[0] = QzSmlDeviceInfo{};
  devices[100] = QzSmlDeviceInfo{};
  return devices;
}

TEST(LogCollect, ThreadsPerLogModule) {
  // Asking for kmd also runs the diagnostic script, so its call is expected beside "kmd 0".
  const std::string script = "script " + kKmdDiagnosticScript;
  struct Case {
    std::string module;
    std::multiset<std::string> calls;
  } cases[] = {
      {"kmd", {"kmd 0", script}},
      {"umd", {"umd 0", "memory 0 42 3"}},
      {"firmware", {"firmware 0 2 qzc"}},
      {"all", {"kmd 0", script, "umd 0", "memory 0 42 3", "firmware 0 2 qzc"}},
      {"", {}},
      {"KMD", {}},
      {"all ", {}},
  };
  // Module names match exactly: "KMD" and "all " start no body, and the empty name starts none
  // either, yet each pass still prints its done line.
  for (const Case& c : cases) {
    RecordingQzc collector("out");
    // Pid "42" and device 3 reach only the memory monitor, which runs with umd, giving "memory 0
    // 42 3".
    collector.Collect(false, TwoDevices(), "42", 3, c.module);
    EXPECT_EQ(collector.recorder.calls, c.calls) << "module '" << c.module << "'";
    EXPECT_EQ(collector.outStream.str(), "collect Done, dir: out\n") << c.module;
  }
}

TEST(LogCollect, NClassUsesJournalAndItsOwnRegions) {
  RecordingQzn collector;
  // The N-class collector runs the journal body instead of the umd log and passes its own region
  // table; no path was given, so the output isn't checked.
  collector.Collect(false, TwoDevices(), "", -1, "all");
  const std::multiset<std::string> expected = {
      "kmd 0", "script " + kKmdDiagnosticScript, "journal 0", "memory 0  -1", "firmware 0 2 qzn"};
  EXPECT_EQ(collector.recorder.calls, expected);
}

TEST(LogCollect, ContinuousPassAnnouncesItselfFirst) {
  RecordingQzc collector("dir");
  collector.Collect(true, TwoDevices(), "", -1, "umd");
  // The continuous notice is printed before the done line, and every body receives the flag as 1.
  EXPECT_EQ(collector.outStream.str(),
            "collecting log continuously, Press Ctrl + c to exit\ncollect Done, dir: dir\n");
  const std::multiset<std::string> expected = {"umd 1", "memory 1  -1"};
  EXPECT_EQ(collector.recorder.calls, expected);
}

TEST(LogCollect, ConstructorKeepsPathAndLevelFile) {
  RecordingQzc collector("/some/where");
  EXPECT_EQ(collector.GetOutputDir(), "/some/where");
  EXPECT_EQ(collector.LogLevelPath(), "/sys/module/tavren/parameters/log_level");
}

TEST(LogConsole, IpResultGoesToOutOnSuccessAndErrOnFailure) {
  RecordingQzc collector;
  // Code 0 goes to out with the success text; the nonzero code 4 goes to err with the text of
  // QZ_SML_ERROR_SYSFS.
  collector.PrintIpResult(1, "smp0", 0);
  collector.PrintIpResult(2, "ccx1", 4);
  EXPECT_EQ(collector.outStream.str(), std::string("device: 1 ip: smp0 ") +
                                           qzSmlExGetErrorString(QZ_SML_SUCCESS) + "\n");
  EXPECT_EQ(collector.errStream.str(), std::string("device: 2 ip: ccx1 ") +
                                           qzSmlExGetErrorString(QZ_SML_ERROR_SYSFS) + "\n");
}

TEST(LogConsole, ErrnoLinesCarryTheSystemText) {
  RecordingQzc collector;
  // errno is set right before each print because both helpers read it at call time.
  errno = ENOENT;
  collector.PrintErrno("open failed");
  errno = EACCES;
  collector.PrintDeviceErrno(3, "smp1", "map failed");
  // PrintErrno joins with ", " while PrintDeviceErrno prefixes "GPU#" and the ip and joins with a
  // space.
  EXPECT_EQ(collector.errStream.str(), "open failed, " + std::string(std::strerror(ENOENT)) +
                                           "\nGPU#3 smp1 map failed " +
                                           std::strerror(EACCES) + "\n");
  EXPECT_EQ(collector.outStream.str(), "");
}

TEST(LogNClass, UserModeOperationsAnswerWithoutWork) {
  RecordingQzn collector;
  QzUmdProcessMap processes;
  std::vector<QzKeyValueList> levels;
  std::vector<std::string> status;
  // The N-class collector returns 0 from each user-mode level call, fills nothing and prints
  // nothing.
  EXPECT_EQ(collector.GetUmdProcesses(processes), 0);
  EXPECT_TRUE(processes.empty());
  EXPECT_EQ(collector.GetUmdLogLevels(levels, status, processes), 0);
  EXPECT_EQ(collector.SetUmdLogLevel("app", 3, "all", processes), 0);
  collector.LoadUmdPids();
  EXPECT_EQ(collector.outStream.str() + collector.errStream.str(), "");
}

TEST(LogOutputDir, CreatedRootIsPublishedForTheClosingWork) {
  qztest::TempDir root;
  qztest::TempDir out;
  qztest::WriteFile(root / "etc/hostname", "node1\n");
  qztest::SimRootGuard guard(root.path());
  RecordingQzc collector(out.path());
  // The run folder is named from the simulated root's etc/hostname, so it starts with out/node1_.
  ASSERT_EQ(collector.CreateOutputDir(TwoDevices(), "umd"), 0);
  const std::string published = GetLogRootDir();
  EXPECT_EQ(published, collector.GetOutputDir());
  EXPECT_EQ(published.rfind(out.path() + "/node1_", 0), 0u) << published;
  // The closing work finds the run's folder through what was published: it
  // clears the copies of processes the port file never listed there.
  qztest::WriteFile(published + "/umd/zkrt.5.log", "x");
  // With no live pids, ClearCollectedUmdLogs removes the collected zkrt.5.log but keeps the umd
  // folder itself.
  gUmdLivePids.Set({});
  ClearCollectedUmdLogs();
  EXPECT_TRUE(qztest::FileExists(published + "/umd"));
  EXPECT_FALSE(qztest::FileExists(published + "/umd/zkrt.5.log"));
}

TEST(StoiOrThrow, FailuresBecomeCodeFour) {
  EXPECT_EQ(StoiOrThrow("12", 10), 12);
  // Leading space and trailing text are accepted: " -7x" reads as -7, and base 16 reads "0x1f" as
  // 31.
  EXPECT_EQ(StoiOrThrow(" -7x", 10), -7);
  EXPECT_EQ(StoiOrThrow("0x1f", 16), 31);
  // Empty, non-numeric and beyond-int input all throw QZ_SML_ERROR_SYSFS, the code four of the
  // test's name.
  for (const char* bad : {"", "abc", "99999999999"}) {
    try {
      StoiOrThrow(bad, 10);
      ADD_FAILURE() << bad;
    } catch (QzSmlReturn code) {
      EXPECT_EQ(code, QZ_SML_ERROR_SYSFS) << bad;
    }
  }
}

}  // namespace
