// The user-mode log copy of a continuous C-class collection, run as root over
// a home of another user: that user swaps the log folder for a link to a
// folder only root may read while the run goes on. The copy keeps reading the
// folder it examined; nothing behind the link reaches the output.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "qz_log_e2e_support.h"

namespace {

using qzlog_e2e::LogMachine;

constexpr uid_t kNobody = 65534;
const std::string kSecret = "root-only text 2c94b1";

class UmdCopyRun : public LogMachine {
 protected:
  void SetUp() override {
    LogMachine::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The home and its logs are the other user's.
    GiveHomeTo(kNobody);
    home = root / "home/qz";
    secret = rootOnly / "sec.txt";
    qztest::WriteFile(secret, kSecret + "\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(rootOnly.path().c_str(), 0700), 0);
  }

  std::string home;
  std::string secret;
  qztest::TempDir rootOnly;
};

TEST_F(UmdCopyRun, ALogFolderSwappedForALinkDuringTheRunRedirectsNothing) {
  auto run = Start({"-c", "--pid", "4300001"});
  std::string umd;
  ASSERT_TRUE(WaitFor([&] {
    const std::string folder = OutputFolder();
    umd = folder.empty() ? "" : folder + "/umd";
    return !umd.empty() && qztest::FileExists(umd + "/zkrt.4300001.log");
  })) << "the first copy never came";
  const std::string logs = home + "/qzlog/umd";
  ASSERT_TRUE(qztest::RunAs(kNobody, [&] {
    if (::rename(logs.c_str(), (logs + ".old").c_str()) != 0 || ::symlink(rootOnly.path().c_str(), logs.c_str()) != 0) {
      return false;
    }
    std::ofstream(logs + ".old/zkrt.4300001.2.log") << "written after the swap\n";
    return true;
  }));
  // The folder examined is still copied: the log written after the swap too,
  // and nothing of the folder behind the link (the closing work would clear
  // a copy of it: it is looked for before the signal and after).
  EXPECT_TRUE(WaitFor([&] {
    return qztest::FileExists(umd + "/zkrt.4300001.2.log") || !qztest::FilesHolding(work.path(), kSecret).empty();
  }, 10));
  EXPECT_EQ(Names(umd), (std::vector<std::string>{"memInfo.csv", "syslog", "zkrt.4300001.2.log", "zkrt.4300001.log",
                                                  "zkrt.4300009.log"}));
  EXPECT_EQ(qztest::FilesHolding(work.path(), kSecret), std::vector<std::string>{});
  run->Signal(SIGINT);
  const qztest::ProcessResult result = run->Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(qztest::ReadFile(umd + "/zkrt.4300001.2.log"), "written after the swap\n");
  EXPECT_EQ(qztest::ReadFile(umd + "/zkrt.4300001.log"), qztest::ReadFile(logs + ".old/zkrt.4300001.log"));
  EXPECT_FALSE(qztest::FileExists(umd + "/sec.txt"));
  EXPECT_EQ(qztest::FilesHolding(work.path(), kSecret), std::vector<std::string>{});
  EXPECT_EQ(result.out.find(kSecret), std::string::npos);
  EXPECT_EQ(result.err.find(kSecret), std::string::npos);
  EXPECT_EQ(result.err.find("get umd log failed"), std::string::npos) << result.err;
  EXPECT_EQ(qztest::ReadFile(secret), kSecret + "\n");
}

}  // namespace
