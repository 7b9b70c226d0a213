// The closing work of a signal, run in a child process (it ends the process).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/qz_run_state.h"
#include "log/qz_output_dir.h"
#include "support/qz_test_support.h"

namespace {

// Runs the closing work in a death-test child whose standard output goes to
// `outFile`.
void CloseWithOutputIn(const std::string& outFile) {
  if (std::freopen(outFile.c_str(), "w", stdout) == nullptr) std::_Exit(3);
  HandleSignal();
}

TEST(ClosingWorkDeathTest, CollectionRunEndsWithTheFolderLineAndZero) {
  qztest::TempDir dir;
  const std::string outFile = dir / "out.txt";
  EXPECT_EXIT(
      {
        SetLogRootDir("/data/node1_2025_3_7-9_5_3.41");
        CloseWithOutputIn(outFile);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(qztest::ReadFile(outFile), "collect Done, dir: /data/node1_2025_3_7-9_5_3.41\n");
}

TEST(ClosingWorkDeathTest, BeforeAnyOutputFolderTheFolderIsEmpty) {
  qztest::TempDir dir;
  const std::string outFile = dir / "out.txt";
  EXPECT_EXIT(CloseWithOutputIn(outFile), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(qztest::ReadFile(outFile), "collect Done, dir: \n");
}

TEST(ClosingWorkDeathTest, FailingCloserStillPrintsTheClosingLineAndEndsWithZero) {
  qztest::TempDir dir;
  const std::string outFile = dir / "out.txt";
  // The workbook builder of this build fails; the run still closes.
  EXPECT_EXIT(
      {
        gMetricsMode.store(true);
        CloseWithOutputIn(outFile);
      },
      ::testing::ExitedWithCode(0), "closing work failed");
  EXPECT_EQ(qztest::ReadFile(outFile), "Collect metrics data done\n");
}

TEST(ClosingWorkDeathTest, UserModeClosingWorkFollowsTheDeviceFamily) {
  qztest::TempDir dir;
  const std::string outFile = dir / "out.txt";
  const std::string root = dir / "root";
  const std::string stale = root + "/umd/zkrt.4300777.log";
  struct Case {
    int family;
    const char* stderrPattern;
    bool staleRemoved;
  } cases[] = {
      // C-class: logs of processes the port file never listed leave umd/.
      {2, "^$", true},
      // N-class: the journal window (no start time recorded: the tool fails).
      {1, "get umd log failed: execute journalctl cmd failed", false},
      {3, "^$", false},
  };
  for (const Case& c : cases) {
    qztest::WriteFile(stale, "old\n");
    EXPECT_EXIT(
        {
          gUmdContinuous.store(true);
          gDeviceFamily.store(c.family);
          SetLogRootDir(root);
          CloseWithOutputIn(outFile);
        },
        ::testing::ExitedWithCode(0), c.stderrPattern)
        << c.family;
    EXPECT_EQ(qztest::ReadFile(outFile), "collect Done, dir: " + root + "\n") << c.family;
    EXPECT_EQ(qztest::FileExists(stale), !c.staleRemoved) << c.family;
  }
}

}  // namespace
