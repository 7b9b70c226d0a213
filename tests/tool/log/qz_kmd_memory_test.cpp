// The kernel driver's log and script, the N-class journal and the memory
// monitor, on a copy of the example machine with the fake system commands;
// and every writer of the collection in an output folder renamed away.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/qz_platform.h"
#include "log/qz_log_state.h"
#include "log/qz_output_dir.h"
#include "qz_log_test_support.h"
#include "support/qz_test_support.h"

namespace {

using qzlogtest::FakeDeviceApi;
using qzlogtest::FakeZktx;
using qzlogtest::OutputRoot;
using qzlogtest::TestQzc;
using qzlogtest::TestQzn;

// The example machine as the simulated root, with the fake commands first on
// PATH (they find the machine through QZ_SIM_ROOT).
class ExampleRoot : public ::testing::Test {
 protected:
  // The example machine is copied so tests can rewrite its files, and the fake command folder goes
  // first on PATH so those fakes win over the system's programs.
  void SetUp() override {
    qztest::CopyTree(qztest::ExampleMachine(), machine.path());
    qzsml::platform::SetSimRootForTesting(machine.path());
    oldPath = std::getenv("PATH");
    ::setenv("PATH", (qztest::SourceDir() + "/sim/bin:" + oldPath).c_str(), 1);
    ::setenv("QZ_SIM_ROOT", machine.path().c_str(), 1);
  }
  // Undoes SetUp: PATH gets its old value and the simulated root is cleared, so later suites see
  // the real system.
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv("QZ_SIM_ROOT");
    qzsml::platform::SetSimRootForTesting("");
  }
  // Lists only the symbolic links in a folder, each as "name -> stored target"; the set makes the
  // order irrelevant for comparison.
  std::set<std::string> Links(const std::string& folder) {
    std::set<std::string> links;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_symlink()) {
        links.insert(entry.path().filename().string() + " -> " +
                     std::filesystem::read_symlink(entry.path()).string());
      }
    }
    return links;
  }
  // Splits a file into lines with getline, so a final newline does not add an empty row; two rows
  // mean one header and one sample.
  std::vector<std::string> CsvRows(const std::string& file) {
    std::vector<std::string> rows;
    std::istringstream lines(qztest::ReadFile(file));
    std::string line;
    while (std::getline(lines, line)) rows.push_back(line);
    return rows;
  }

  qztest::TempDir machine;
  std::string oldPath;
};

using KmdLog = ExampleRoot;
using ExportPrograms = ExampleRoot;
using MemoryMonitor = ExampleRoot;
using UmdJournal = ExampleRoot;
using HeldFolders = ExampleRoot;

// Each kernel log file, rotated and compressed ones included, is linked by its absolute path
// inside the simulated root, not copied.
TEST_F(KmdLog, LinksTheKernelLogFilesWhereTheyLive) {
  OutputRoot root;
  TestQzc collector;
  collector.CollectKmdLog(false);
  const std::string log = machine.path() + "/var/log/";
  EXPECT_EQ(Links(root.path + "/kmd"),
            (std::set<std::string>{"kern.log -> " + log + "kern.log", "kern.log.1 -> " + log + "kern.log.1",
                                   "kern.log.2.gz -> " + log + "kern.log.2.gz"}));
  EXPECT_EQ(collector.Err(), "");
}

// An empty kern.log counts as missing, so the messages files are linked instead.
TEST_F(KmdLog, AnEmptyKernLogFallsBackToMessages) {
  qztest::WriteFile(machine / "var/log/kern.log", "");
  qztest::WriteFile(machine / "var/log/messages.1", "older\n");
  OutputRoot root;
  TestQzc collector;
  collector.LinkKmdLogFiles();
  const std::string log = machine.path() + "/var/log/";
  EXPECT_EQ(Links(root.path + "/kmd"), (std::set<std::string>{"messages -> " + log + "messages",
                                                              "messages.1 -> " + log + "messages.1"}));
  // Neither file: one line, no link.
  qztest::WriteFile(machine / "var/log/messages", "");
  // With both kern.log and messages empty, a single line is reported and kmd/ gets no links.
  OutputRoot again;
  TestQzc second;
  second.LinkKmdLogFiles();
  EXPECT_TRUE(Links(again.path + "/kmd").empty());
  EXPECT_EQ(second.Err(), "get kmd log failed: log file does not exist\n");
}

// The report appears in the output folder's kmd/, where the script runs.
TEST_F(KmdLog, TheScriptRunsInsideKmdOnly) {
  OutputRoot root;
  TestQzc collector;
  collector.RunKmdScript("/usr/bin/kmd_diagnostic.sh");
  EXPECT_EQ(collector.Err(), "");
  EXPECT_EQ(qztest::ReadFile(root.path + "/kmd/kmd_diagnostic_report.txt").rfind("kmd diagnostic report\n", 0),
            0u);
  // No kmd/ was made: the script is not run anywhere.
  {
    // This root has no kmd/ folder, so the run fails with EBADF and no report is left in the
    // current folder or in the root.
    OutputRoot withoutKmd({0}, false);
    TestQzc second;
    second.RunKmdScript("/usr/bin/kmd_diagnostic.sh");
    EXPECT_EQ(second.Err(), "execute /usr/bin/kmd_diagnostic.sh failed, " + std::string(std::strerror(EBADF)) + "\n");
    EXPECT_FALSE(qztest::FileExists("kmd_diagnostic_report.txt"));
    EXPECT_FALSE(qztest::FileExists(withoutKmd.path + "/kmd_diagnostic_report.txt"));
  }
  // A script without a "#!" line runs in the shell, also without the right to run.
  OutputRoot plainRoot;
  // Running the script through the shell lets both modes work, even without execute permission;
  // the report is removed after each pass so the second pass must write it again.
  for (mode_t mode : {0755, 0644}) {
    qztest::WriteFile(machine / "usr/bin/kmd_diagnostic.sh", "echo plain > plain_report.txt\n");
    ASSERT_EQ(::chmod((machine / "usr/bin/kmd_diagnostic.sh").c_str(), mode), 0);
    TestQzc plain;
    plain.RunKmdScript("/usr/bin/kmd_diagnostic.sh");
    EXPECT_EQ(plain.Err(), "") << mode;
    EXPECT_EQ(qztest::ReadFile(plainRoot.path + "/kmd/plain_report.txt"), "plain\n") << mode;
    ::unlink((plainRoot.path + "/kmd/plain_report.txt").c_str());
  }
  // A failing script and a missing one.
  qztest::WriteFile(machine / "usr/bin/kmd_diagnostic.sh", "#!/bin/sh\nexit 3\n");
  // A non-zero exit must still give a failure line with the fixed prefix.
  TestQzc third;
  third.RunKmdScript("/usr/bin/kmd_diagnostic.sh");
  EXPECT_EQ(third.Err().rfind("execute /usr/bin/kmd_diagnostic.sh failed, ", 0), 0u) << third.Err();
  TestQzc fourth;
  fourth.RunKmdScript("/usr/bin/other_diagnostic.sh");
  EXPECT_EQ(fourth.Err(), "/usr/bin/other_diagnostic.sh not exist, please check.\n");
}

// The fake journalctl records its arguments tab-separated in sim-commands.log, one line per run;
// umd.log must be the QZSDK output followed by the QZCOMPUTE output.
TEST_F(UmdJournal, DefaultExportWritesBothIdentifiersInOrder) {
  OutputRoot root;
  TestQzn collector;
  collector.Collect(false, {}, "", -1, "umd");
  EXPECT_EQ(qztest::ReadFile(root.path + "/umd/umd.log"),
            qztest::ReadFile(machine / "var/log/journal/QZSDK") +
                qztest::ReadFile(machine / "var/log/journal/QZCOMPUTE"));
  EXPECT_EQ(qztest::ReadFile(machine / "sim-commands.log"),
            "journalctl\t--identifier=QZSDK\njournalctl\t--identifier=QZCOMPUTE\n");
}

// Both runs get the same --since text taken from gUmdJournalStartTime, plus an --until value.
TEST_F(UmdJournal, TheWindowRunsFromTheStartToNow) {
  OutputRoot root;
  gUmdJournalStartTime.Set("2025-3-7 9:5:3");
  CollectUmdJournalWindow();
  const std::string log = qztest::ReadFile(machine / "sim-commands.log");
  EXPECT_EQ(log.rfind("journalctl\t--identifier=QZSDK\t--since=2025-3-7 9:5:3\t--until=", 0), 0u) << log;
  EXPECT_NE(log.find("\njournalctl\t--identifier=QZCOMPUTE\t--since=2025-3-7 9:5:3\t--until="), std::string::npos)
      << log;
  // Without a start time the tool fails, and the second command is not run.
  gUmdJournalStartTime.Set("");
  ::unlink((machine / "sim-commands.log").c_str());
  ::testing::internal::CaptureStderr();
  // The command log was removed first, so a missing QZCOMPUTE line proves the second run never
  // started once the first failed.
  CollectUmdJournalWindow();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "\nget umd log failed: execute journalctl cmd failed "),
            std::string::npos);
  EXPECT_EQ(qztest::ReadFile(machine / "sim-commands.log").find("QZCOMPUTE"), std::string::npos);
}

// Each sample is one row: the time, four device columns, four process columns and eleven host
// columns, which matches the header's 19 commas.
TEST_F(MemoryMonitor, OneRowOfTwentyColumnsPerSample) {
  const std::string host = "65536000,53248000,58368000,204800,5120000,409600,614400,409600,204800,20480,40960";
  // In the first case 2097152 of 16777216 used gives 12.5, and 250 of 1000 gives 25; a total of
  // zero prints N/A in place of the percentage.
  struct Case {
    const char* what;
    int code;
    QzSmlMemoryUsageInfo usage;
    std::string device;  // the four device columns
  } cases[] = {
      {"VRAM of 16 GiB, 2 GiB used", 0, {16777216, 2097152, 0, 0, 1000, 250}, "2097152,12.5,250,25"},
      {"no memory usage query", 3, {}, "N/A,N/A,N/A,N/A"},
      {"totals of zero", 0, {0, 5, 0, 0, 0, 7}, "5,N/A,7,N/A"},
      {"figures beyond int64 / 1000", 0, {10000000000000000, 9300000000000000, 0, 0, INT64_MAX, INT64_MAX},
       "9300000000000000,93," + std::to_string(INT64_MAX) + ",100"},
  };
  for (const Case& c : cases) {
    OutputRoot root;
    FakeDeviceApi api;
    api.memoryCode[0] = c.code;
    api.memory[0] = c.usage;
    TestQzc collector;
    // One sample queries the device API only once, for device 0, and records a single pause of
    // 1000.
    collector.MonitorProcessMemory(false, "4300001", -1);
    const auto rows = CsvRows(root.path + "/umd/memInfo.csv");
    ASSERT_EQ(rows.size(), 2u) << c.what;
    EXPECT_EQ(rows[0].rfind("Time,hbm_vram_used(kb),", 0), 0u);
    EXPECT_EQ(std::count(rows[0].begin(), rows[0].end(), ','), 19);
    const std::string afterTime = rows[1].substr(rows[1].find(',') + 1);
    EXPECT_EQ(afterTime, c.device + ",1310720,2.0,1310720,8192000," + host) << c.what;
    EXPECT_EQ(api.calls, std::vector<std::string>{"GetMemoryUsage 0"}) << c.what;
    EXPECT_EQ(collector.Err(), "") << c.what;
    EXPECT_EQ(collector.Sleeps(), std::vector<long>{1000}) << c.what;
  }
}

// A failed step writes what it already has, reports one line and stops before any pause.
TEST_F(MemoryMonitor, AFailingStepEndsTheMonitor) {
  struct Case {
    const char* what;
    std::string pid;
    int code;
    std::string line;       // start of the failure line
    std::string rowAfterTime;  // what the row holds after the time ("-": no row)
  } cases[] = {
      {"the memory query fails", "4300001", 4, "get memory info failed, " +
                                                   std::string(qzSmlExGetErrorString(QZ_SML_ERROR_SYSFS)),
       "-"},
      {"the process has vanished", "4300005", 0, "execute cmd top to get sys res used failed, ",
       "0,N/A,0,N/A,"},
  };
  for (const Case& c : cases) {
    OutputRoot root;
    FakeDeviceApi api;
    api.memoryCode[0] = c.code;
    TestQzc collector;
    collector.MonitorProcessMemory(true, c.pid, 0);
    const auto rows = CsvRows(root.path + "/umd/memInfo.csv");
    EXPECT_EQ(collector.Err().rfind(c.line, 0), 0u) << c.what << ": " << collector.Err();
    // "-" means the memory query failed before any row was written, leaving only the header.
    if (c.rowAfterTime == "-") {
      EXPECT_EQ(rows.size(), 1u) << c.what;
    } else {
      ASSERT_EQ(rows.size(), 2u) << c.what;
      EXPECT_EQ(rows[1].substr(rows[1].find(',') + 1), c.rowAfterTime) << c.what;
    }
    EXPECT_TRUE(collector.Sleeps().empty()) << c.what;
  }
}

// The fake top streams /dev/zero forever; capturing must stop at its limit, report EFBIG and still
// keep the device columns written before top ran.
TEST_F(MemoryMonitor, TheOutputOfTopIsReadUpToItsLimit) {
  // A top that never ends: its output is cut, top ends, the step fails.
  qztest::TempDir bin;
  qztest::WriteFile(bin / "top", "#!/bin/sh\nexec cat /dev/zero\n");
  ASSERT_EQ(::chmod((bin / "top").c_str(), 0755), 0);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
  OutputRoot root;
  FakeDeviceApi api;
  TestQzc collector;
  collector.MonitorProcessMemory(false, "4300001", 0);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(collector.Err(), std::string("execute cmd top to get sys res used failed, ") + std::strerror(EFBIG) + "\n");
  const auto rows = CsvRows(root.path + "/umd/memInfo.csv");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].substr(rows[1].find(',') + 1), "0,N/A,0,N/A,");
}

// A status without VmSize fails the step; with it, 100 kB resident out of a MemTotal of 1000 kB
// gives 10.0, and the ten host columns after MemTotal stay empty even though meminfo has two more
// lines.
TEST_F(MemoryMonitor, StatusAndHostValues) {
  // A status without VmSize, a meminfo that lacks most names.
  qztest::WriteFile(machine / "proc/4300001/status", "Name:\tpython3\nVmRSS:\t 100 kB\n");
  OutputRoot root;
  FakeDeviceApi api;
  TestQzc collector;
  collector.MonitorProcessMemory(false, "4300001", 0);
  EXPECT_EQ(collector.Err().rfind("execute cmd to get vmsize failed,", 0), 0u) << collector.Err();

  qztest::WriteFile(machine / "proc/4300001/status", "Name:\tpython3\nVmSize:\t 200 kB\nVmRSS:\t 100 kB\n");
  qztest::WriteFile(machine / "proc/meminfo", "MemTotal: 1000 kB\nSwapCached: 5 kB\nSecPageTables: 9 kB\n");
  OutputRoot second;
  TestQzc again;
  again.MonitorProcessMemory(false, "4300001", 0);
  const auto rows = CsvRows(second.path + "/umd/memInfo.csv");
  ASSERT_EQ(rows.size(), 2u) << again.Err();
  EXPECT_EQ(rows[1].substr(rows[1].find(',') + 1), "0,N/A,0,N/A,100,10.0,100,200,1000,,,,,,,,,,");
}

// The table's path is a link to a file outside; the open must fail with ELOOP and the outside file
// must keep its content.
TEST_F(MemoryMonitor, ALinkInPlaceOfTheTableIsNotFollowed) {
  OutputRoot root;
  qztest::TempDir outside;
  qztest::WriteFile(outside / "canary", "canary\n");
  qztest::MakeSymlink(outside / "canary", root.path + "/umd/memInfo.csv");
  FakeDeviceApi api;
  TestQzc collector;
  collector.MonitorProcessMemory(false, "4300001", 0);
  EXPECT_EQ(collector.Err(),
            "open file: " + root.path + "/umd/memInfo.csv failed, " + std::strerror(ELOOP) + "\n");
  EXPECT_EQ(qztest::ReadFile(outside / "canary"), "canary\n");
}

// Two calls with an empty and a non-numeric ID must produce no table and exactly one error line
// between them.
TEST_F(MemoryMonitor, NoFileWithoutAValidPid) {
  OutputRoot root;
  TestQzc collector;
  collector.MonitorProcessMemory(false, "", 0);
  collector.MonitorProcessMemory(false, "abc", 0);
  EXPECT_FALSE(qztest::FileExists(root.path + "/umd/memInfo.csv"));
  const std::string err = collector.Err();
  EXPECT_EQ(err.rfind("pidStr is invalid, ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

// A program of the export that fails: its line names what happened to it
// (the start's error, its exit status or the signal that ended it, or for
// top a run that printed no sample), never an errno of another call.
TEST_F(ExportPrograms, FailureLinesNameWhatHappenedToTheProgram) {
  // Each step is run with PATH holding only a temporary folder, so either the one fake program is
  // found or nothing is.
  enum Step { kFollowKmd, kFollowSyslog, kScript, kTop, kJournal };
  const std::string notStarted = std::strerror(ENOENT);
  struct Case {
    Step step;
    const char* program;  // the fake on PATH, alone there
    const char* body;     // nullptr: no such program
    std::string line;
  } cases[] = {
      {kFollowKmd, "dmesg", nullptr, "get kmd log continuously failed: cannot start dmesg, " + notStarted},
      {kFollowSyslog, "tail", nullptr, "get umd syslog continuously failed: cannot start tail, " + notStarted},
      {kScript, "sh", "exit 1", "execute /usr/bin/kmd_diagnostic.sh failed, exit status 1"},
      {kScript, "sh", nullptr, "execute /usr/bin/kmd_diagnostic.sh failed, " + notStarted},
      {kTop, "top", "exit 1", "execute cmd top to get sys res used failed, exit status 1"},
      {kTop, "top", "kill -KILL $$", "execute cmd top to get sys res used failed, killed by signal 9"},
      {kTop, "top", nullptr, "execute cmd top to get sys res used failed, " + notStarted},
      {kTop, "top", "echo '  PID USER'",
       "execute cmd top to get sys res used failed, no sample of the process in top's output"},
      {kJournal, "journalctl", "exit 1", "get umd log failed: execute journalctl cmd failed exit status 1"},
      {kJournal, "journalctl", nullptr, "get umd log failed: execute journalctl cmd failed " + notStarted},
      // A sample of top, then a process status without the figure.
      {kTop, "top", "echo ' 4300001 qz 20 0 2.0g 1.1g 30000 S 0.0 1.2 0:01.00 app'",
       "execute cmd to get vmrss failed,no VmRSS in /proc/4300001/status"},
  };
  const std::string path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  const std::string oldHome = home != nullptr ? home : "";
  ::setenv("HOME", (machine / "home/qz").c_str(), 1);
  for (const Case& c : cases) {
    const std::string label = std::string(c.program) + ": " + (c.body != nullptr ? c.body : "(none)");
    qztest::TempDir bin;
    if (c.body != nullptr) {
      qztest::WriteFile(bin / c.program, std::string("#!/bin/sh\n") + c.body + "\n");
      ASSERT_EQ(::chmod((bin / c.program).c_str(), 0755), 0);
    }
    OutputRoot root;
    FakeDeviceApi api;
    FakeZktx zktx;  // no service: the home's log folder
    TestQzc collector;
    TestQzn journal;
    const std::string status = machine / "proc/4300001/status";
    const std::string statusText = qztest::ReadFile(status);
    // Only the VmRSS case replaces the process status with a Name line; the original text is
    // written back after each case.
    if (c.line.find("vmrss") != std::string::npos) qztest::WriteFile(status, "Name:\tapp\n");
    ::setenv("PATH", bin.path().c_str(), 1);
    if (c.step == kFollowKmd) {
      collector.FollowKmdLog();
    } else if (c.step == kFollowSyslog) {
      collector.DecideUmdOwnNames(true, "");
      collector.CollectSyslog(true);
    } else if (c.step == kScript) {
      collector.RunKmdScript("/usr/bin/kmd_diagnostic.sh");
    } else if (c.step == kJournal) {
      journal.Collect(false, {}, "", -1, "umd");
    } else {
      collector.MonitorProcessMemory(false, "4300001", 0);
    }
    ::setenv("PATH", path.c_str(), 1);
    qztest::WriteFile(status, statusText);
    // Both collectors' error text together must be exactly the one expected line.
    EXPECT_EQ(collector.Err() + journal.Err(), c.line + "\n") << label;
  }
  if (home != nullptr) {
    ::setenv("HOME", oldHome.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

// Every writer of the collection reaches its files through the held folders:
// with the output folder renamed away and a link to another folder of the
// same layout in its place, what it writes lands whole in the renamed folder,
// nothing behind the link.
TEST_F(HeldFolders, EveryWriterFollowsTheRenamedFolder) {
  // Each writer runs with its output folder renamed away and a link in its place that leads to a
  // canary folder of the same layout.
  const char* oldHome = std::getenv("HOME");
  const std::string home = oldHome != nullptr ? oldHome : "";
  ::setenv("HOME", (machine / "home/qz").c_str(), 1);
  struct Case {
    const char* what;
    // Runs the writer; the path below the output folder of what it made.
    std::function<std::string(TestQzc&, TestQzn&)> write;
    // The number of rows expected in the file the writer made; the diagnostic report has three and
    // the memory table a header plus one sample.
    long lines;  // in that file; -1 for a link or a file of any length
  } cases[] = {
      {"kernel log links", [](TestQzc& c, TestQzn&) { c.LinkKmdLogFiles(); return "kmd/kern.log"; }, -1},
      {"diagnostic script",
       [](TestQzc& c, TestQzn&) {
         c.RunKmdScript("/usr/bin/kmd_diagnostic.sh");
         return "kmd/kmd_diagnostic_report.txt";
       },
       3},
      {"user-mode copy", [](TestQzc& c, TestQzn&) { c.CopyUmdLog(false); return "umd/zkrt.4300001.log"; }, -1},
      {"system log links",
       [](TestQzc& c, TestQzn&) {
         c.DecideUmdOwnNames(false, "");
         c.CollectSyslog(false);
         return "umd/syslog";
       },
       -1},
      {"memory monitor",
       [](TestQzc& c, TestQzn&) {
         c.MonitorProcessMemory(false, "4300001", 0);
         return "umd/memInfo.csv";
       },
       2},
      {"N-class journal", [](TestQzc&, TestQzn& n) { n.Collect(false, {}, "", -1, "umd"); return "umd/umd.log"; },
       -1},
      {"journal window of the closing work",
       [](TestQzc&, TestQzn&) {
         gUmdJournalStartTime.Set("2025-3-7 9:5:3");
         CollectUmdJournalWindow();
         return "umd/umd.log";
       },
       -1},
      {"firmware ring",
       [](TestQzc& c, TestQzn&) {
         // A buffer of 0x200000 bytes held as 32-bit words; the state points into it, with the
         // read position at the start of the data, four bytes past the base.
         std::vector<uint32_t> ring(0x200000 / 4, 0x41414141);
         ring[0] = 0x100;
         QzLogRingState state;
         state.ringBase = ring.data();
         state.headerSize = 4;
         state.dataStart = state.readPos = reinterpret_cast<uint8_t*>(ring.data()) + 4;
         QzLogRingFile file;
         c.DumpFirmwareLogRing(state, file, "smp0", QzLogDeviceEntry(0, QzSmlDeviceInfo{}), false, 0);
         // If no file was made, "(none)" is returned so the lstat check below fails.
         return "firmware/GPU#0/" + (file.files.empty() ? std::string("(none)") : file.files[0]);
       },
       -1},
  };
  const std::vector<std::string> layout = {"kmd", "umd", "firmware", "firmware/GPU#0"};
  for (const Case& c : cases) {
    qztest::TempDir canary;
    for (const std::string& folder : layout) qztest::MakeDirs(canary / folder);
    OutputRoot root;
    const std::string away = root.path + ".away";
    // The rename must succeed before the link is put at the old name, or the link would not
    // replace the output folder.
    ASSERT_EQ(::rename(root.path.c_str(), away.c_str()), 0);
    qztest::MakeSymlink(canary.path(), root.path);
    FakeZktx zktx;  // no service: the home's log folder
    FakeDeviceApi api;
    TestQzc qzc;
    TestQzn qzn;
    ::testing::internal::CaptureStderr();
    const std::string made = c.write(qzc, qzn);
    EXPECT_EQ(::testing::internal::GetCapturedStderr() + qzc.Err() + qzn.Err(), "") << c.what;
    struct stat st;
    // lstat checks the entry itself, so a link the writer made counts even when its target is not
    // there.
    EXPECT_EQ(::lstat((away + "/" + made).c_str(), &st), 0) << c.what << ": " << made;
    if (c.lines >= 0) {
      EXPECT_EQ(CsvRows(away + "/" + made).size(), static_cast<size_t>(c.lines)) << c.what;
    }
    for (const std::string& folder : layout) {
      // canary/firmware holds the GPU#0 folder made for the layout, so it is never empty and is
      // left out of the check.
      if (folder == "firmware") continue;
      EXPECT_TRUE(std::filesystem::is_empty(canary / folder)) << c.what << ": " << folder;
    }
    // The renamed folder is removed at the end of each case, since it no longer sits at the root's
    // own path.
    std::filesystem::remove_all(away);
  }
  ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
