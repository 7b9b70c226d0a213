// --pack with qzreport-sim on a copy of the example machine: a tree another
// user can change is refused as root, a signal during the pack ends zip and
// leaves nothing of the pack behind, and unfinished log copies are left out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/qz_test_async.h"
#include "support/qz_test_support.h"

namespace {

const std::string kBanner = "qz-report  version: 2.2.6\n";
constexpr uid_t kNobody = 65534;

class PackRun : public ::testing::Test {
 protected:
  void SetUp() override {
    qztest::CopyTree(qztest::ExampleMachine(), root.path());
    qztest::WriteFile(work / "logs/kmd/dmesg.txt", "KMD\n");
    qztest::WriteFile(work / "logs/umd/big.log", std::string(1 << 20, 'u'));
    options.env["QZ_SIM_ROOT"] = root.path();
    options.env["PATH"] = tools.path() + ":" + std::string(std::getenv("PATH"));
    options.cwd = work.path();
  }

  qztest::TempDir root;
  qztest::TempDir work;
  qztest::TempDir tools;
  qztest::RunOptions options;
};

TEST_F(PackRun, AsRootATreeWithAFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "the check is made as root";
  ASSERT_EQ(::chown((work / "logs/umd").c_str(), kNobody, kNobody), 0);
  auto result = qztest::RunSim(root.path(), {"--pack", "logs"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner);
  EXPECT_EQ(result.err, "pack failed: refusing to pack the folder \"logs\": its folder umd can be changed by "
                        "another user\n");
  EXPECT_EQ(qztest::FolderEntries(work.path()), std::vector<std::string>{"logs"});

  ASSERT_EQ(::chown((work / "logs/umd").c_str(), 0, 0), 0);
  result = qztest::RunSim(root.path(), {"--pack", "logs"}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "pack logs.zip Done\n");
  EXPECT_EQ(qztest::FolderEntries(work.path()), (std::vector<std::string>{"logs", "logs.zip"}));
}

// zip is held (it writes part of the archive and waits) when the signal
// comes: the closing work ends it, removes the private folder with the
// partial archive and prints what it prints for any run without a folder.
TEST_F(PackRun, ASignalEndsZipAndLeavesNoPrivateFolder) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  qztest::ReapAll();
  const std::string pidFile = tools / "zip.pid";
  qztest::WriteFile(tools / "zip", "#!/bin/sh\nfor a; do case \"$a\" in *.zip) head -c 65536 /dev/zero > \"$a\";; "
                                   "esac; done\necho $$ > '" + pidFile + ".new'\nmv '" + pidFile + ".new' '" +
                                   pidFile + "'\nexec sleep 600\n");
  ASSERT_EQ(::chmod((tools / "zip").c_str(), 0755), 0);
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    std::remove(pidFile.c_str());
    qztest::RunOptions started = options;
    started.timeoutSeconds = 20;
    qztest::AsyncProcess run(qztest::SimBinary(), {"--pack", "logs"}, started);
    for (int i = 0; i < 6000 && !qztest::FileExists(pidFile); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(qztest::FileExists(pidFile));
    const pid_t zip = std::atoi(qztest::ReadFile(pidFile).c_str());
    ASSERT_GT(zip, 0);
    // The partial archive lies in the private folder.
    const std::vector<std::string> during = qztest::FolderEntries(work.path());
    ASSERT_EQ(during.size(), 2u) << ::testing::PrintToString(during);
    EXPECT_EQ(during[0].rfind(".qzreport-pack-", 0), 0u) << during[0];
    run.Signal(signal);
    const auto result = run.Wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kBanner + "collect Done, dir: \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(qztest::FolderEntries(work.path()), std::vector<std::string>{"logs"});
    // Ended and reaped by the tool: not left running, not handed to this
    // program (a subreaper) to reap.
    EXPECT_NE(::kill(zip, 0), 0);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(qztest::OwnChildren(), std::vector<std::string>{});
    qztest::ReapAll();
  }
}

// The new file of an unfinished log copy (a run killed while it copied the
// user-mode logs, on a file system that cannot leave it unnamed) is no part of
// the collection: --pack stores none, at any level, and everything else. A
// folder that holds nothing else is packed as an empty folder.
TEST_F(PackRun, TheNewFilesOfUnfinishedLogCopiesAreNotStored) {
  qztest::WriteFile(work / "logs/umd/.qzcopy-123-0", "partial\n");
  qztest::WriteFile(work / "logs/umd/sub/.qzcopy-1-1", "partial\n");
  qztest::WriteFile(work / "logs/umd/sub/zkrt.1.log", "kept\n");
  qztest::WriteFile(work / "logs/umd/sub/zkrt.1.log.qzcopy-2-0", "kept\n");
  qztest::WriteFile(work / "logs/.qzcopy-folder/zkrt.2.log", "kept\n");
  qztest::WriteFile(work / "only/.qzcopy-7-0", "partial\n");
  const struct {
    const char* folder;
    std::vector<std::string> stored;
  } cases[] = {
      {"logs",
       {"logs/", "logs/.qzcopy-folder/", "logs/.qzcopy-folder/zkrt.2.log", "logs/kmd/", "logs/kmd/dmesg.txt",
        "logs/umd/", "logs/umd/big.log", "logs/umd/sub/", "logs/umd/sub/zkrt.1.log",
        "logs/umd/sub/zkrt.1.log.qzcopy-2-0"}},
      {"only", {"only/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto result = qztest::RunSim(root.path(), {"--pack", c.folder}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kBanner + "pack " + c.folder + ".zip Done\n");
    const auto listing = qztest::RunProgram("/usr/bin/unzip", {"-Z1", work / (std::string(c.folder) + ".zip")});
    std::vector<std::string> stored;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) stored.push_back(line);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, c.stored);
  }
}

}  // namespace
