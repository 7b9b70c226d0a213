/*
 * Checks that QzCsvFile writes the rows of each call whole or not at all when a file-size limit
 * cuts the write short. It also checks that each file prints one line on standard error for its
 * first failure, and that the flag read by CsvFileWritesFailed stays set until
 * ResetCsvFileWriteFailures. Files share that flag, so each test clears it before it starts and
 * again before it ends. ErrorLines stands in for std::cerr so the error text can be compared
 * exactly.
 */
#include "metrics/qz_csv_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/qz_test_support.h"

namespace {

// Standard error of the test, as a text (no file: the file-size limit would
// hold for a capture file too).
class ErrorLines {
 public:
  // captured_ is declared before old_, so it is built before this initializer takes its buffer.
  // The destructor puts std::cerr's own buffer back.
  ErrorLines() : old_(std::cerr.rdbuf(captured_.rdbuf())) {}
  ~ErrorLines() { std::cerr.rdbuf(old_); }
  std::string Text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* old_;
};

// The expected error lines end with the text that strerror gives for EFBIG.
const std::string kTooLarge = std::strerror(EFBIG);

// A write under a file-size limit (0: none), as on a disk that is full
// beyond that size.
struct Step {
  unsigned long long limit;
  const char* rows;
  bool written;
};

// Worked value: with a limit of 10 and "a,b\n" (4 bytes) already written, "c,d,e,f\n" would end at
// byte 12. That write fails and the file stays at 4 bytes, with no part of the row kept. In the
// same way, "g,h\ni,j\n" (8 bytes) under 7 loses both rows together.
TEST(CsvFile, ARowIsWrittenWholeOrNotAtAll) {
  const struct {
    const char* what;
    std::vector<Step> steps;
    const char* file;
  } cases[] = {
      {"a row cut by the limit goes again", {{10, "a,b\n", true}, {10, "c,d,e,f\n", false}}, "a,b\n"},
      {"a row that begins at the limit", {{4, "a,b\n", true}, {4, "c,d\n", false}}, "a,b\n"},
      {"no room for the first row", {{2, "a,b\n", false}}, ""},
      {"two rows in one write go together", {{7, "g,h\ni,j\n", false}, {7, "k\n", true}}, "k\n"},
      {"later rows go in once there is room again",
       {{6, "a,b\n", true}, {6, "c,d,e\n", false}, {6, "f,g\n", false}, {0, "h,i\n", true}},
       "a,b\nh,i\n"},
      {"rows after the first failure of a file that began empty",
       {{3, "a,b\n", false}, {0, "c\n", true}, {0, "d\n", true}},
       "c\nd\n"},
  };
  for (const auto& c : cases) {
    qztest::TempDir dir;
    const std::string path = dir / "rows.csv";
    QzFolder folder;
    ASSERT_EQ(OpenGivenFolder(dir.path(), &folder), 0);
    ResetCsvFileWriteFailures();
    ErrorLines err;
    bool failed = false;
    {
      QzCsvFile file;
      ASSERT_TRUE(file.Open(folder, "rows.csv")) << c.what;
      for (const Step& step : c.steps) {
        std::unique_ptr<qztest::FileSizeLimit> full;
        // The limit lasts only for this step and is lifted at the end of the iteration, so a step
        // with limit 0 writes freely.
        if (step.limit != 0) full = std::make_unique<qztest::FileSizeLimit>(step.limit);
        EXPECT_EQ(file.Write(step.rows), step.written) << c.what << ": " << step.rows;
        failed = failed || !step.written;
      }
      EXPECT_TRUE(file.Close()) << c.what;
    }
    EXPECT_EQ(qztest::ReadFile(path), c.file) << c.what;
    // One line however often the file failed.
    EXPECT_EQ(err.Text(), failed ? "write file " + path + " failed, " + kTooLarge + "\n" : "") << c.what;
    EXPECT_EQ(CsvFileWritesFailed(), failed) << c.what;
  }
  // Clears the shared flag that the last case may have left set.
  ResetCsvFileWriteFailures();
}

TEST(CsvFile, EachFileSaysItsFirstFailure) {
  qztest::TempDir dir;
  QzFolder folder;
  ASSERT_EQ(OpenGivenFolder(dir.path(), &folder), 0);
  ResetCsvFileWriteFailures();
  ErrorLines err;
  {
    QzCsvFile first, second;
    ASSERT_TRUE(first.Open(folder, "first.csv"));
    ASSERT_TRUE(second.Open(folder, "second.csv"));
    // A limit of one byte makes every write fail. Across three rounds, each file still prints only
    // its first failure.
    qztest::FileSizeLimit full(1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(first.Write("a,b\n"));
      EXPECT_FALSE(second.Write("c,d\n"));
    }
  }
  EXPECT_EQ(err.Text(), "write file " + (dir / "first.csv") + " failed, " + kTooLarge + "\n" +
                            "write file " + (dir / "second.csv") + " failed, " + kTooLarge + "\n");
  EXPECT_TRUE(CsvFileWritesFailed());
  ResetCsvFileWriteFailures();
  EXPECT_FALSE(CsvFileWritesFailed());
}

}  // namespace
