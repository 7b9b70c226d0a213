// The user-mode log copy of a continuous C-class collection. Run as root over
// a home of another user: that user swaps the log folder for a link to a
// folder only root may read while the run goes on. The copy keeps reading the
// folder it examined; nothing behind the link reaches the output. A pass with
// an entry that cannot be copied ends no copying, and a log folder removed and
// made again is copied from then on; the copies of the processes the port
// file lists stay when a signal ends the run.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "qz_log_e2e_support.h"

namespace {

using qzlog_e2e::LogMachine;

constexpr uid_t kNobody = 65534;
const std::string kSecret = "root-only text 2c94b1";

// The example machine's home and log folder, and the copy of a running run.
class UmdCopyMachine : public LogMachine {
 protected:
  void SetUp() override {
    LogMachine::SetUp();
    home = root / "home/qz";
    logs = home + "/qzlog/umd";
  }
  // The run's umd/ once the first copy of zkrt.4300001.log is there ("" when
  // it never comes).
  std::string FirstCopy() const {
    std::string umd;
    const bool came = WaitFor([&] {
      const std::string folder = OutputFolder();
      umd = folder.empty() ? "" : folder + "/umd";
      return !umd.empty() && qztest::FileExists(umd + "/zkrt.4300001.log");
    });
    return came ? umd : "";
  }
  // How often `line` stands in `text`.
  static size_t Count(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++count;
    return count;
  }

  std::string home;
  std::string logs;
};

class UmdCopyRun : public UmdCopyMachine {
 protected:
  void SetUp() override {
    UmdCopyMachine::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The home and its logs are the other user's.
    GiveHomeTo(kNobody);
    secret = rootOnly / "sec.txt";
    qztest::WriteFile(secret, kSecret + "\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(rootOnly.path().c_str(), 0700), 0);
  }

  std::string secret;
  qztest::TempDir rootOnly;
};

TEST_F(UmdCopyRun, ALogFolderSwappedForALinkDuringTheRunRedirectsNothing) {
  auto run = Start({"-c", "--pid", "4300001"});
  const std::string umd = FirstCopy();
  ASSERT_FALSE(umd.empty()) << "the first copy never came";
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
  // The name is said to lead to a folder that is not copied, once, by the
  // rule of the home's own folder that the start applies to it.
  const std::string refused = "get umd log: the log folder \"" + logs + "/\" was made again but is a link to \"" +
                              rootOnly.path() +
                              "\", a folder the home's owner does not own; it is not copied, the folder taken before "
                              "still is\n";
  EXPECT_EQ(Count(result.err, refused), 1u) << result.err;
  EXPECT_EQ(qztest::ReadFile(secret), kSecret + "\n");
}

// Runs of the home's own user (root here) whose log folder changes under the
// run. The port file lists process 4300001.
using UmdCopyPasses = UmdCopyMachine;

// A folder nested deeper than the copy goes fails in every pass. It is named
// once; the later passes copy what is written meanwhile, and the closing work
// keeps the copies of the listed process.
TEST_F(UmdCopyPasses, AFailingEntryEndsNoCopyingAndTheListedProcessKeepsItsCopies) {
  std::string deep = logs + "/zkrt.4300001.state";
  for (int level = 0; level <= 64; ++level) deep += "/d";
  qztest::WriteFile(deep + "/x.log", "deep\n");
  auto run = Start({"-c", "--pid", "4300001"});
  const std::string umd = FirstCopy();
  ASSERT_FALSE(umd.empty()) << "the first copy never came";
  {
    std::ofstream(logs + "/zkrt.4300001.log", std::ios::app) << "appended during the run\n";
    std::ofstream(logs + "/zkrt.4300001.2.log") << "written during the run\n";
  }
  EXPECT_TRUE(WaitFor([&] {
    return qztest::ReadFile(umd + "/zkrt.4300001.log") == qztest::ReadFile(logs + "/zkrt.4300001.log") &&
           qztest::ReadFile(umd + "/zkrt.4300001.2.log") == "written during the run\n";
  }, 10));
  run->Signal(SIGINT);
  const qztest::ProcessResult result = run->Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Names(umd), (std::vector<std::string>{"memInfo.csv", "syslog", "zkrt.4300001.2.log", "zkrt.4300001.log",
                                                  "zkrt.4300001.state"}));
  EXPECT_EQ(qztest::ReadFile(umd + "/zkrt.4300001.log"), qztest::ReadFile(logs + "/zkrt.4300001.log"));
  EXPECT_EQ(Count(result.err, "get umd log failed: copy " + logs + "/zkrt.4300001.state/d"), 1u) << result.err;
  EXPECT_NE(result.err.find("failed, nested more than 64 folders deep\n"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("remove old umd log file failed"), std::string::npos) << result.err;
}

// A log of the user's whose name begins with "syslog" is copied like any
// other; the closing work keeps it (its process is listed) and removes the
// copied folder of a process the port file does not list, whole, without a
// line.
TEST_F(UmdCopyPasses, AUsersSyslogNamedLogIsKeptAndAnUnlistedProcesssFolderGoesWhole) {
  qztest::WriteFile(logs + "/syslogger.4300001.log", "the user's\n");
  qztest::WriteFile(logs + "/app.4300002/trace.log", "not listed\n");
  auto run = Start({"-c", "--pid", "4300001"});
  const std::string umd = FirstCopy();
  ASSERT_FALSE(umd.empty()) << "the first copy never came";
  EXPECT_TRUE(WaitFor([&] {
    return qztest::FileExists(umd + "/syslogger.4300001.log") && qztest::FileExists(umd + "/app.4300002/trace.log");
  }, 10));
  run->Signal(SIGINT);
  const qztest::ProcessResult result = run->Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Names(umd), (std::vector<std::string>{"memInfo.csv", "syslog", "syslogger.4300001.log",
                                                  "zkrt.4300001.log"}));
  EXPECT_EQ(qztest::ReadFile(umd + "/syslogger.4300001.log"), "the user's\n");
  EXPECT_EQ(result.err.find("remove old umd log file failed"), std::string::npos) << result.err;
}

// `rm -rf ~/qzlog/umd; mkdir ~/qzlog/umd` and a new log after the first copy:
// the new folder is copied, after one line.
TEST_F(UmdCopyPasses, ALogFolderRemovedAndMadeAgainIsCopied) {
  auto run = Start({"-c", "--pid", "4300001"});
  const std::string umd = FirstCopy();
  ASSERT_FALSE(umd.empty()) << "the first copy never came";
  std::filesystem::remove_all(logs);
  ASSERT_TRUE(std::filesystem::create_directory(logs));
  std::ofstream(logs + "/zkrt.4300001.3.log") << "in the folder made again\n";
  EXPECT_TRUE(WaitFor([&] { return qztest::ReadFile(umd + "/zkrt.4300001.3.log") == "in the folder made again\n"; }, 10));
  run->Signal(SIGINT);
  const qztest::ProcessResult result = run->Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(qztest::ReadFile(umd + "/zkrt.4300001.3.log"), "in the folder made again\n");
  // The copies made before stay; the unlisted process's go.
  EXPECT_EQ(Names(umd), (std::vector<std::string>{"memInfo.csv", "syslog", "zkrt.4300001.3.log",
                                                  "zkrt.4300001.log"}));
  EXPECT_EQ(Count(result.err, "get umd log: the log folder \"" + logs + "/\" was made again, copying it from now on\n"),
            1u)
      << result.err;
  EXPECT_EQ(result.err.find("get umd log failed"), std::string::npos) << result.err;
}

// As root, the folder the platform tools service names is trusted only as far
// as the owner of the socket listening on its port (the machine's
// /proc/net/tcp): another user who listens there while the platform's service
// does not run can name no folder of root's, however the path climbs.
using UmdServiceOwner = UmdCopyMachine;

TEST_F(UmdServiceOwner, AnotherUsersServiceNamesNoFolderOfRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const struct {
    const char* what;
    uid_t listener;
    const char* reply;  // "<V>": root's 0700 folder
    bool secretCopied;
  } cases[] = {
      {"another user's service names root's folder", kNobody, "true,<V>/umd/", false},
      {"another user's service climbs out of the home to it", kNobody, "true,$HOME/../../v/umd/", false},
      {"root's service names root's folder", 0, "true,<V>/umd/", true},
  };
  for (const auto& c : cases) {
    const std::string v = root / "v";
    qztest::WriteFile(v + "/umd/zkrt.4300001.secret.log", kSecret + "\n");
    ASSERT_EQ(::chmod((v + "/umd/zkrt.4300001.secret.log").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(v.c_str(), 0700), 0);
    std::string reply = c.reply;
    if (reply.find("<V>") != std::string::npos) reply.replace(reply.find("<V>"), 3, v);
    qztest::WriteFile(root / "zktx/50051/logdir", reply + "\n");
    qztest::WriteFile(root / "proc/net/tcp",
                      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                      "   0: 00000000:C383 00000000:0000 0A 00000000:00000000 00:00000000 00000000 " +
                          std::to_string(c.listener) + " 0 4300071 1 0000000000000000 100 0 0 10 0\n");
    const std::string out = work / c.what;
    const qztest::ProcessResult result = Run({"--path", out, "--logmodule", "umd"});
    EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
    EXPECT_EQ(qztest::FilesHolding(out, kSecret).empty(), !c.secretCopied) << c.what << ": " << result.err;
    // The home's own folder is copied instead.
    EXPECT_EQ(qztest::FilesHolding(out, "[umd] 4300001 python3: context created").size(), c.secretCopied ? 0u : 1u)
        << c.what;
    if (!c.secretCopied) {
      EXPECT_NE(result.err.find("\" named by the platform tools service is not used (it is not a folder of the "
                                "platform tools service's owner), copying " + logs + "/\n"),
                std::string::npos)
          << c.what << ": " << result.err;
    }
  }
}

}  // namespace
