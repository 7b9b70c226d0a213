// SIGINT and SIGTERM end a running qzreport-sim with the closing line and
// status 0. The run is held at a known point by making the machine's host
// name file a FIFO: reading it waits until the test writes to it (or by a
// prompt that waits for input).
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qz_log_e2e_support.h"
#include "support/qz_test_async.h"
#include "support/qz_test_support.h"

namespace {

const std::string kBanner = "qz-report  version: 2.2.6\n";

class SignalRun : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    qztest::CopyTree(qztest::ExampleMachine(), root.path());
    hostname = root / "etc/hostname";
    ASSERT_EQ(::unlink(hostname.c_str()), 0);
    ASSERT_EQ(::mkfifo(hostname.c_str(), 0600), 0);
  }

  std::unique_ptr<qztest::AsyncProcess> Start(const std::vector<std::string>& args) {
    qztest::RunOptions options;
    options.env["QZ_SIM_ROOT"] = root.path();
    options.env["PATH"] = qztest::SourceDir() + "/sim/bin:" + std::string(std::getenv("PATH"));
    options.cwd = work.path();
    return std::make_unique<qztest::AsyncProcess>(qztest::SimBinary(), args, options);
  }

  // The first folder the run made in the working folder ("" when none yet).
  std::string OutputFolder() const {
    std::string found;
    if (DIR* dir = ::opendir(work.path().c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("node1_", 0) == 0) found = name;
      }
      ::closedir(dir);
    }
    return found;
  }

  qztest::TempDir root;
  qztest::TempDir work;
  std::string hostname;
};

TEST_P(SignalRun, BeforeAnyOutputFolderTheClosingLineNamesNoFolder) {
  auto run = Start({"-i", "0"});  // a default export: it reads the host name first
  const int fifo = qztest::OpenFifoWhenRead(hostname);
  ASSERT_GE(fifo, 0) << "the run never read the host name";
  run->Signal(GetParam());
  auto result = run->Wait();
  ::close(fifo);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "collect Done, dir: \n");
  EXPECT_EQ(OutputFolder(), "");
}

TEST_P(SignalRun, ClosingLineNamesTheOutputFolderOfTheRun) {
  // A continuous collection of the kernel log never ends by itself; the
  // signal ends it once its follower writes into the run's folder.
  auto run = Start({"--continue", "--logmodule", "kmd"});
  int fifo = qztest::OpenFifoWhenRead(hostname);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(::write(fifo, "node1\n", 6), 6);
  ::close(fifo);
  std::string folder;
  for (int i = 0; i < 6000; ++i) {
    folder = OutputFolder();
    if (!folder.empty() && !qztest::ReadFile(work / (folder + "/kmd/kern.log")).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(folder.empty());
  run->Signal(GetParam());
  auto result = run->Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "collecting log continuously, Press Ctrl + c to exit\n" +
                            "collect Done, dir: " + folder + "\n");
  EXPECT_EQ(qztest::ReadFile(work / (folder + "/kmd/kern.log")), qztest::ReadFile(root / "dev/kmsg"));
}

TEST_P(SignalRun, APromptWaitingForInputEndsWithTheClosingLine) {
  qztest::RunOptions options;
  options.env["QZ_SIM_ROOT"] = root.path();
  options.cwd = work.path();
  options.holdInput = true;  // the prompt's read waits for ever
  options.timeoutSeconds = 20;
  qztest::AsyncProcess run(qztest::SimBinary(), {"--upload"}, options);
  ASSERT_TRUE(run.WaitForOutput("Enter username: "));
  run.Signal(GetParam());
  auto result = run.Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "Enter username: collect Done, dir: \n");
  EXPECT_EQ(OutputFolder(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalRun, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

// SIGKILL leaves the tool no closing work; the programs it follows a log
// with end all the same. The test takes in what the killed run leaves (it is
// their subreaper) and ends it, whatever the test's outcome.
class KilledRun : public qzlog_e2e::LogMachine {};

TEST_F(KilledRun, TheFollowersOfAContinuousCollectionEndWithTheTool) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  qztest::ReapAll();
  struct Leftovers {
    ~Leftovers() { qztest::ReapAll(); }
  } leftovers;
  auto run = Start({"-c", "--pid", "4300001"});
  // The kernel log's follower (the fake dmesg becomes tail -f) and the
  // system log's tail -f.
  std::vector<std::string> followers;
  ASSERT_TRUE(WaitFor([&] {
    followers.clear();
    for (const std::string& child : qztest::ChildrenOf(run->pid())) {
      if (child.find(" (tail) ") != std::string::npos) followers.push_back(child);
    }
    return followers.size() == 2;
  }, 60)) << ::testing::PrintToString(followers);
  run->Signal(SIGKILL);
  // Once the tool has ended (not yet reaped), what it left is the test's.
  siginfo_t info;
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(run->pid()), &info, WEXITED | WNOWAIT), 0);
  std::vector<std::string> left;
  EXPECT_TRUE(WaitFor([&] {
    left = qztest::OwnChildren();
    return left.empty();
  })) << ::testing::PrintToString(left);
  // What is left would hold the run's output open.
  for (const std::string& child : left) ::kill(std::stoi(child), SIGKILL);
  EXPECT_EQ(run->Wait().status, 128 + SIGKILL);
}

}  // namespace
