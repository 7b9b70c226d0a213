// Files the tool writes (never through a link) and the bounded line reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/qz_file_io.h"
#include "core/qz_process.h"
#include "support/qz_test_support.h"

namespace {

TEST(OutputFile, IsMadeWithItsModeAndNeverThroughALink) {
  qztest::TempDir dir;
  // umask is process-wide, so it is set only around the open and put back at once.
  const mode_t old = ::umask(022);
  const int fd = OpenOutputFile(dir / "new.csv", O_WRONLY | O_APPEND);
  ::umask(old);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteWhole(fd, "a,b\n", 4));
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat((dir / "new.csv").c_str(), &st), 0);
  // Under umask 022, the created file must come out 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(qztest::ReadFile(dir / "new.csv"), "a,b\n");

  qztest::WriteFile(dir / "outside", "keep");
  qztest::MakeSymlink(dir / "outside", dir / "link.csv");
  // For each flag mix, including read-write, truncating and synchronous opens, a link at the name
  // fails with ELOOP instead of opening the file it points to.
  for (int flags : {O_WRONLY | O_APPEND, O_WRONLY | O_TRUNC, O_RDWR | O_APPEND | O_SYNC}) {
    // errno is cleared so a value left from the round before cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(OpenOutputFile(dir / "link.csv", flags), -1) << flags;
    EXPECT_EQ(errno, ELOOP) << flags;
  }
  EXPECT_EQ(qztest::ReadFile(dir / "outside"), "keep");
}

TEST(OutputFile, AnythingButARegularFileFailsWithoutWaiting) {
  qztest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  qztest::MakeDirs(dir / "folder");
  errno = 0;
  EXPECT_EQ(OpenOutputFile(dir / "fifo", O_WRONLY | O_APPEND), -1);
  // A nonblocking write open of a FIFO with no reader fails with ENXIO, so the call returns at
  // once.
  EXPECT_EQ(errno, ENXIO);  // no reader: before, the open waited for one
  // With a reader the FIFO opens, and is refused as not a regular file.
  const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  errno = 0;
  EXPECT_EQ(OpenOutputFile(dir / "fifo", O_WRONLY | O_TRUNC), -1);
  // Once the open succeeds, anything that is not a regular file is refused with EINVAL.
  EXPECT_EQ(errno, EINVAL);
  ::close(reader);
  EXPECT_EQ(OpenOutputFile(dir / "folder", O_WRONLY | O_APPEND), -1);
  // A regular file is written without O_NONBLOCK left behind.
  const int fd = OpenOutputFile(dir / "file", O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);
}

TEST(HeldFolder, WhatTheRunWritesFollowsTheFolderItMadeWhereverItIsMoved) {
  qztest::TempDir dir;
  qztest::MakeDirs(dir / "user");
  qztest::MakeDirs(dir / "canary");
  QzFolder place;
  ASSERT_EQ(OpenGivenFolder(dir / "user", &place), 0);
  QzFolder run;
  // MakeHeldFolder creates the name inside place and holds it; shown() is the path used in
  // messages, built from place's path.
  ASSERT_EQ(MakeHeldFolder(place, "run", false, &run), 0);
  EXPECT_EQ(run.shown(), dir / "user/run");
  QzFolder sub;
  ASSERT_EQ(MakeHeldFolder(run, "umd", false, &sub), 0);
  // Shown joins a name onto the folder's shown path.
  EXPECT_EQ(sub.Shown("memInfo.csv"), dir / "user/run/umd/memInfo.csv");

  // The folder and its subfolder are renamed away; a link and a folder of
  // someone else's stand in their places.
  ASSERT_EQ(::rename((dir / "user/run").c_str(), (dir / "user/moved").c_str()), 0);
  // Links to canary stand where run and umd were, so anything written by path name would land in
  // canary.
  qztest::MakeSymlink(dir / "canary", dir / "user/run");
  ASSERT_EQ(::rename((dir / "user/moved/umd").c_str(), (dir / "user/moved/umd.old").c_str()), 0);
  qztest::MakeSymlink(dir / "canary", dir / "user/moved/umd");

  // Opened relative to sub's descriptor, the file lands in umd.old, where umd was moved.
  const int fd = OpenOutputFileAt(sub, "memInfo.csv", O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteWhole(fd, "row\n", 4));
  ::close(fd);
  // OpenOutputFileAt accepts a relative path of several parts below the held folder, while
  // MakeHeldFolder refuses a name with a slash.
  const int nested = OpenOutputFileAt(run, "umd.old/second", O_WRONLY | O_TRUNC);
  ASSERT_GE(nested, 0);
  ::close(nested);
  EXPECT_EQ(qztest::ReadFile(dir / "user/moved/umd.old/memInfo.csv"), "row\n");
  EXPECT_TRUE(qztest::FileExists(dir / "user/moved/umd.old/second"));
  // canary stays empty, so no write passed through either link.
  EXPECT_TRUE(qztest::FolderEntries(dir / "canary").empty());
  // A library reaches the same folder through the descriptor.
  EXPECT_EQ(qztest::ReadFile(sub.ProcPath("memInfo.csv")), "row\n");

  // A process started with the held folder as its working folder writes there too.
  QzProcessOptions options;
  // The child starts in the folder the descriptor holds, and follower.log is opened relative to
  // it.
  options.workDirFd = sub.fd();
  options.stdoutTarget = {QzRedirect::kAppend, "follower.log"};
  ASSERT_EQ(QzRunProcess({"/bin/sh", "-c", "echo followed; : > made-by-child"}, options), 0);
  // Both the redirected output and the file the shell makes land in umd.old.
  EXPECT_EQ(qztest::ReadFile(dir / "user/moved/umd.old/follower.log"), "followed\n");
  EXPECT_TRUE(qztest::FileExists(dir / "user/moved/umd.old/made-by-child"));
  EXPECT_TRUE(qztest::FolderEntries(dir / "canary").empty());
}

TEST(HeldFolder, OnlyAFolderOfItsOwnIsHeld) {
  qztest::TempDir dir;
  QzFolder place;
  ASSERT_EQ(OpenGivenFolder(dir.path(), &place), 0);
  qztest::MakeDirs(dir / "canary");
  qztest::MakeSymlink(dir / "canary", dir / "link");
  qztest::WriteFile(dir / "file", "x");
  qztest::MakeDirs(dir / "existing");
  struct Case {
    const char* name;
    bool existingOk;
    int error;
  };
  // For the link, existingOk gives ENOTDIR because the name exists but is not a folder; without
  // it, any existing name gives EEXIST. A name with a slash, or an empty name, gives EINVAL.
  const Case cases[] = {
      {"link", true, ENOTDIR},    {"link", false, EEXIST}, {"file", true, ENOTDIR},
      {"existing", false, EEXIST}, {"a/b", true, EINVAL},  {"", true, EINVAL},
  };
  for (const Case& c : cases) {
    QzFolder made;
    EXPECT_EQ(MakeHeldFolder(place, c.name, c.existingOk, &made), c.error) << c.name;
    // A failed call leaves the output folder closed.
    EXPECT_FALSE(made.IsOpen()) << c.name;
  }
  QzFolder existing;
  // With existingOk, an existing folder owned by the caller is held.
  EXPECT_EQ(MakeHeldFolder(place, "existing", true, &existing), 0);
  EXPECT_TRUE(existing.IsOpen());
  // A default-made QzFolder is not open, and opening a file below it gives -1.
  EXPECT_EQ(OpenOutputFileAt(QzFolder(), "x", O_WRONLY), -1);

  // Giving a folder to another owner needs root, so the rest is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  qztest::MakeDirs(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  QzFolder theirs;
  // A folder owned by another user is refused with EPERM, even though it exists and existingOk is
  // set.
  EXPECT_EQ(MakeHeldFolder(place, "theirs", true, &theirs), EPERM);
  EXPECT_FALSE(theirs.IsOpen());
}

// Every line the reader hands out, and whether it ended in a failure.
struct Reading {
  bool opened = false;
  std::vector<std::string> lines;
  bool failed = false;
};

// Reads every line, then asks Failed, which tells a reading stopped by an error or a bound from
// one that reached the end; maxBytes bounds the whole file.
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
  // The reader keeps CR and NUL bytes as text. A line of kMaxLineBytes is accepted; one byte more
  // stops the reading with failed set, keeping the lines before it.
  for (const Case& c : cases) {
    qztest::WriteFile(dir / "file", c.content);
    const Reading reading = ReadAll(dir / "file", true);
    EXPECT_TRUE(reading.opened) << c.what;
    EXPECT_EQ(reading.lines, c.lines) << c.what;
    EXPECT_EQ(reading.failed, c.failed) << c.what;
  }
  // A file longer than its bound fails once the reader comes beyond it.
  qztest::WriteFile(dir / "file", "1\n2\n3\n");
  // "1\n2\n3\n" is six bytes, so a bound of 6 reads all three lines and a bound of 5 fails.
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
  // The FIFO is opened without waiting for a writer and then refused as not regular, leaving
  // EINVAL.
  EXPECT_EQ(errno, EINVAL);
  // A missing file is simply not opened.
  EXPECT_FALSE(ReadAll(dir / "missing", true).opened);
}

}  // namespace
