// Files the tool writes (never through a link) and the bounded line reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/qz_file_io.h"
#include "support/qz_test_support.h"

namespace {

TEST(OutputFile, IsMadeWithItsModeAndNeverThroughALink) {
  qztest::TempDir dir;
  const mode_t old = ::umask(022);
  const int fd = OpenOutputFile(dir / "new.csv", O_WRONLY | O_APPEND);
  ::umask(old);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteWhole(fd, "a,b\n", 4));
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat((dir / "new.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(qztest::ReadFile(dir / "new.csv"), "a,b\n");

  qztest::WriteFile(dir / "outside", "keep");
  qztest::MakeSymlink(dir / "outside", dir / "link.csv");
  for (int flags : {O_WRONLY | O_APPEND, O_WRONLY | O_TRUNC, O_RDWR | O_APPEND | O_SYNC}) {
    errno = 0;
    EXPECT_EQ(OpenOutputFile(dir / "link.csv", flags), -1) << flags;
    EXPECT_EQ(errno, ELOOP) << flags;
  }
  EXPECT_EQ(qztest::ReadFile(dir / "outside"), "keep");
}

// Every line the reader hands out, and whether it ended in a failure.
struct Reading {
  bool opened = false;
  std::vector<std::string> lines;
  bool failed = false;
};

Reading ReadAll(const std::string& path, bool regularOnly, size_t maxBytes = kMaxLineFileBytes) {
  Reading reading;
  QzLineReader reader(path, regularOnly, maxBytes);
  reading.opened = reader.IsOpen();
  std::string line;
  while (reader.Next(line)) reading.lines.push_back(line);
  reading.failed = reader.Failed();
  return reading;
}

TEST(LineReader, LinesWithinTheirBounds) {
  qztest::TempDir dir;
  const std::string longest(kMaxLineBytes, 'x');
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
    bool failed;
  } cases[] = {
      {"lines, the last without a line end", "1,2,a\n\n3,4,b", {"1,2,a", "", "3,4,b"}, false},
      {"a CR stays", "1,2,a\r\n", {"1,2,a\r"}, false},
      {"empty", "", {}, false},
      {"the longest line", longest + "\nnext\n", {longest, "next"}, false},
      {"a longer line ends the reading", "first\n" + longest + "y\nnext\n", {"first"}, true},
      {"a longer last line without a line end", longest + "y", {}, true},
      {"NUL bytes are text", std::string("a\0b\n", 4), {std::string("a\0b", 3)}, false},
  };
  for (const Case& c : cases) {
    qztest::WriteFile(dir / "file", c.content);
    const Reading reading = ReadAll(dir / "file", true);
    EXPECT_TRUE(reading.opened) << c.what;
    EXPECT_EQ(reading.lines, c.lines) << c.what;
    EXPECT_EQ(reading.failed, c.failed) << c.what;
  }
  // A file longer than its bound fails once the reader comes beyond it.
  qztest::WriteFile(dir / "file", "1\n2\n3\n");
  const Reading within = ReadAll(dir / "file", true, 6);
  EXPECT_EQ(within.lines, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(within.failed);
  EXPECT_TRUE(ReadAll(dir / "file", true, 5).failed);
}

TEST(LineReader, AFileThatNeverEndsOrWaitsEndsTheReadingAtOnce) {
  qztest::TempDir dir;
  qztest::MakeSymlink("/dev/zero", dir / "zero");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // An endless line fails after one line's bound, for any reader.
  for (bool regularOnly : {false, true}) {
    const Reading reading = ReadAll(dir / "zero", regularOnly);
    EXPECT_EQ(reading.opened, !regularOnly) << regularOnly;
    EXPECT_TRUE(reading.lines.empty()) << regularOnly;
    EXPECT_EQ(reading.failed, !regularOnly) << regularOnly;
  }
  // A FIFO without a writer neither blocks the open nor counts as a file.
  errno = 0;
  const Reading fifo = ReadAll(dir / "fifo", true);
  EXPECT_FALSE(fifo.opened);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(ReadAll(dir / "missing", true).opened);
}

}  // namespace
