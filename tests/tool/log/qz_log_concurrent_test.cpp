// The collection's threads side by side (run under ThreadSanitizer in CI):
// every ring of the example machine mapped and copied at once through the
// simulated driver, the user-mode copy beside the system log links, and the
// port-file set filled while the closing work clears a folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/qz_platform.h"
#include "core/qz_process.h"
#include "core/qz_tool_constants.h"
#include "log/qz_log_state.h"
#include "log/qz_log_tree_copy.h"
#include "qz_log_test_support.h"
#include "qz_sim_device_ops.h"
#include "support/qz_test_support.h"

namespace {

QzSmlDeviceInfo Device(uint32_t kind, uint32_t family, uint32_t gpuId, const char* busId) {
  QzSmlDeviceInfo info{};
  info.kind = kind;
  info.chipFamily = family;
  info.gpuId = gpuId;
  std::strncpy(info.busId, busId, sizeof info.busId - 1);
  return info;
}

size_t FileCount(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.is_regular_file();
  return count;
}

TEST(LogConcurrent, EveryRingOfTheExampleMachineAtOnce) {
  qztest::TempDir machine;
  qztest::CopyTree(qztest::ExampleMachine(), machine.path());
  qztest::SimRootGuard guard(machine.path());
  qzsim::InstallSimDeviceOps();
  qzlogtest::OutputRoot root({0, 1, 2, 100});
  const QzDeviceInfoMap devices = {{0, Device(0, 2, 1001, "0000:1a:00.0")},
                                   {1, Device(0, 2, 1002, "0000:3b:00.0")},
                                   {2, Device(0, 1, 1003, "0000:5c:00.0")},
                                   {100, Device(1, 2, 0, "0000:af:00.0")}};
  qzlogtest::TestQzc collector;
  collector.SetDeviceDies({{0, {0, 1}}, {1, {0}}, {2, {0}}, {100, {0}}}, {{0, 2}, {1, 1}, {2, 1}, {100, 1}});
  collector.CollectFirmwareLog(false, devices, kQzcFirmwareLogRegions);
  qzsml::platform::SetDeviceOpsForTesting(nullptr);
  EXPECT_EQ(FileCount(root.path + "/firmware/GPU#0"), 10u);
  EXPECT_EQ(FileCount(root.path + "/firmware/GPU#1"), 5u);
  EXPECT_EQ(FileCount(root.path + "/firmware/GPU#2"), 2u);
  EXPECT_EQ(FileCount(root.path + "/firmware/GPU#100"), 2u);
  // The N-class device's three ccx rings lie outside its window.
  const std::string err = collector.Err();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

// The copy of the user's log folder and the links to the system logs run on
// two threads at once; the names the links take were decided before both
// started, so the copy leaves exactly those out (the user's own
// "syslog"-named logs are copied) and every link is made.
TEST(LogConcurrent, TheUserModeCopyAndTheSystemLogLinksShareNoName) {
  qztest::TempDir machine;
  qztest::CopyTree(qztest::ExampleMachine() + "/var/log", machine / "var/log");
  qztest::WriteFile(machine / "var/log/syslog-20261214", "rotated\n");
  qztest::SimRootGuard guard(machine.path());
  qztest::TempDir home;
  const std::string oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  const std::vector<std::string> links = {"syslog", "syslog-20261214", "syslog.1"};
  for (const std::string& name : links) qztest::WriteFile(home / ("qzlog/umd/" + name), "user's\n");
  qztest::WriteFile(home / "qzlog/umd/syslogger.1.log", "user's\n");
  qzlogtest::OutputRoot root;
  qzlogtest::FakeZktx zktx;
  qzlogtest::TestQzc collector;
  collector.Collect(false, {}, "", 0, "umd");
  ::setenv("HOME", oldHome.c_str(), 1);
  for (const std::string& name : links) {
    EXPECT_EQ(std::filesystem::read_symlink(root.path + "/umd/" + name), machine / ("var/log/" + name)) << name;
  }
  EXPECT_EQ(qztest::ReadFile(root.path + "/umd/syslogger.1.log"), "user's\n");
  EXPECT_EQ(collector.Err(), "");
}

TEST(LogConcurrent, PortFilePidsGrowWhileAFolderIsCleared) {
  qztest::TempDir dir;
  for (int i = 0; i < 200; ++i) qztest::WriteFile(dir / ("umd/zkrt." + std::to_string(i) + ".log"), "x");
  gUmdLivePids.Set({});
  std::thread writer([] {
    for (int i = 0; i < 200; i += 2) {
      gUmdLivePids.Update([i](std::set<std::string>& pids) { pids.insert(std::to_string(i)); });
    }
  });
  const int first = ClearUmdLogDir(dir / "umd", QzUmdFolderRemoval::kWhole);
  writer.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(ClearUmdLogDir(dir / "umd", QzUmdFolderRemoval::kWhole), 0);
  // Odd ids were never listed: gone; even ones stay unless cleared before their id came.
  for (int i = 1; i < 200; i += 2) {
    EXPECT_FALSE(qztest::FileExists(dir / ("umd/zkrt." + std::to_string(i) + ".log"))) << i;
  }
  gUmdLivePids.Set({});
}

// The closing work of a signal begins while a log file's copy is being
// written: the copy stays where it is, and nothing of what it had written
// takes the earlier copy's place or stays beside it. The copying thread is
// left there, so the test runs in a process of its own.
TEST(LogConcurrent, ACopyUnderWayWhenTheClosingWorkBeginsLeavesTheEarlierCopy) {
  if (qztest::RanInFreshProcess("LogConcurrent.ACopyUnderWayWhenTheClosingWorkBeginsLeavesTheEarlierCopy")) return;
  qztest::TempDir dir;
  qztest::WriteFile(dir / "from/zkrt.1.log", std::string(size_t{64} << 20, 'n'));
  qztest::WriteFile(dir / "into/zkrt.1.log", "the earlier copy\n");
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "into/zkrt.1.log").c_str(), old, 0), 0);
  // What the copying thread uses lives as long as the process.
  auto* from = new QzFolder(::open((dir / "from").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), "from");
  auto* into = new QzFolder(::open((dir / "into").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), "into");
  std::atomic<bool>* done = new std::atomic<bool>(false);
  std::thread([=] {
    CopyLogEntries(*from, {"zkrt.1.log"}, *into);
    *done = true;
  }).detach();
  // The copying thread holds the new copy's file while its text is written.
  auto writing = [&] { return qzlogtest::FilesHeldIn(::getpid(), dir / "into").size() == 1; };
  while (!writing() && !*done) std::this_thread::yield();
  ASSERT_FALSE(*done) << "the copy ended before it was seen under way";
  QzEndTrackedProcesses();
  RemoveUnfinishedLogCopies();
  EXPECT_EQ(FileCount(dir / "into"), 1u);
  EXPECT_EQ(qztest::ReadFile(dir / "into/zkrt.1.log"), "the earlier copy\n");
  EXPECT_FALSE(*done);
  QzAllowTrackedStartsForTesting();
}

}  // namespace
