// The closing work of a signal, run in a child process (it ends the process).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/qz_run_state.h"
#include "log/qz_output_dir.h"
#include "metrics/qz_metrics_command_line.h"
#include "metrics/qz_workbook_reader.h"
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
  // The workbook cannot be written into a folder that does not exist.
  EXPECT_EXIT(
      {
        gMetricsMode.store(true);
        gMetricsOutputDir = dir / "missing";
        PublishMetricsSelection();
        CloseWithOutputIn(outFile);
      },
      ::testing::ExitedWithCode(0), "closing work failed");
  EXPECT_EQ(qztest::ReadFile(outFile), "Collect metrics data done\n");
}

void MarkHookRan() { std::fputs("closing hook\n", stderr); }

TEST(ClosingWorkDeathTest, MetricsRunBuildsTheWorkbookOnlyOnceItsSelectionIsComplete) {
  qztest::TempDir dir;
  const std::string outFile = dir / "out.txt";
  // Before the selection is published: the closing line, no workbook.
  EXPECT_EXIT(
      {
        gMetricsMode.store(true);
        gMetricsOutputDir = dir.path();
        SetMetricsClosingHook(&MarkHookRan);
        CloseWithOutputIn(outFile);
      },
      ::testing::ExitedWithCode(0), "^closing hook\n$");
  EXPECT_EQ(qztest::ReadFile(outFile), "Collect metrics data done\n");
  EXPECT_FALSE(qztest::FileExists(dir / "result.xlsx"));
  // Published: the hook, then the workbook of what the selection names.
  EXPECT_EXIT(
      {
        gMetricsMode.store(true);
        gMetricsOutputDir = dir.path();
        gMetricsDevices.insert(0);
        gMetricsDeviceDies[0].insert(0);
        SetMetricsClosingHook(&MarkHookRan);
        PublishMetricsSelection();
        CloseWithOutputIn(outFile);
      },
      ::testing::ExitedWithCode(0), "^closing hook\n$");
  EXPECT_EQ(qztest::ReadFile(outFile), "Collect metrics data done\n");
  QzWorkbookReader reader;
  reader.Open(dir / "result.xlsx");
  EXPECT_EQ(reader.WorksheetNames(),
            (std::vector<std::string>{"fixedinfo_common", "fixedinfo_0_0", "runtimeinfo_0_0"}));
}

TEST(ClosingWorkDeathTest, UserModeClosingWorkFollowsTheDeviceFamily) {
  qztest::TempDir dir;
  const std::string outFile = dir / "out.txt";
  struct Case {
    int family;
    const char* stderrPattern;
  } cases[] = {{2, "collected umd logs"}, {1, "umd journal window"}, {3, "^$"}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          gUmdContinuous.store(true);
          gDeviceFamily.store(c.family);
          SetLogRootDir("root");
          CloseWithOutputIn(outFile);
        },
        ::testing::ExitedWithCode(0), c.stderrPattern)
        << c.family;
    EXPECT_EQ(qztest::ReadFile(outFile), "collect Done, dir: root\n") << c.family;
  }
}

}  // namespace
