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
        QzLogFolders shown;
        shown.shown = "/data/node1_2025_3_7-9_5_3.41";
        SetLogFolders(shown);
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

TEST(ClosingWorkDeathTest, AWorkbookThatCannotBeWrittenPrintsTheClosingLineAndEndsWithOne) {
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
      ::testing::ExitedWithCode(1), "closing work failed");
  EXPECT_EQ(qztest::ReadFile(outFile), "Collect metrics data done\n");
  // The same when the run's own build failed first: the closing work reports
  // that failure, not success.
  EXPECT_EXIT(
      {
        gMetricsMode.store(true);
        gMetricsOutputDir = dir / "missing";
        PublishMetricsSelection();
        try {
          BuildMetricsWorkbook();
        } catch (const std::exception&) {
        }
        CloseWithOutputIn(outFile);
      },
      ::testing::ExitedWithCode(1), "closing work failed");
  EXPECT_EQ(qztest::ReadFile(outFile), "Collect metrics data done\n");
}

TEST(ClosingWorkDeathTest, AMetricsRunPrintsOneClosingLineWhoeverComesFirst) {
  qztest::TempDir dir;
  const std::string outFile = dir / "out.txt";
  // The run's normal end printed the line just before the signal came.
  EXPECT_EXIT(
      {
        if (std::freopen(outFile.c_str(), "w", stdout) == nullptr) std::_Exit(3);
        gMetricsMode.store(true);
        PrintMetricsClosingLine([](const std::string& line) { std::printf("%s (run)\n", line.c_str()); });
        HandleSignal();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(qztest::ReadFile(outFile), "Collect metrics data done (run)\n");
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
  // Published: the hook, then the workbook of what the selection names,
  // written through the run's held folders.
  EXPECT_EXIT(
      {
        gMetricsMode.store(true);
        gMetricsOutputDir = dir.path();
        if (OpenGivenFolder(dir.path(), &gMetricsOutputFolder) != 0 ||
            MakeHeldFolder(gMetricsOutputFolder, "qzreport_temp", true, &gMetricsTempFolder) != 0) {
          std::_Exit(3);
        }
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
          QzLogFolders folders;
          folders.shown = root;
          if (OpenGivenFolder(root, &folders.root) != 0 || OpenGivenFolder(root + "/umd", &folders.umd) != 0) {
            std::_Exit(3);
          }
          SetLogFolders(folders);
          CloseWithOutputIn(outFile);
        },
        ::testing::ExitedWithCode(0), c.stderrPattern)
        << c.family;
    EXPECT_EQ(qztest::ReadFile(outFile), "collect Done, dir: " + root + "\n") << c.family;
    EXPECT_EQ(qztest::FileExists(stale), !c.staleRemoved) << c.family;
  }
}

}  // namespace
