/*
 * Tests the platform layer. It maps fixed absolute paths into a simulated root, reads and writes
 * attribute files, and answers writes from .replies scripts. It also logs each write to
 * sim-writes.log and routes device access through a replaceable IQzDeviceOps. PlatformTest gives
 * each test a fresh temporary root through SimRootGuard; tests that set an empty root run against
 * real files instead. Later tests check that links out of the root are refused, that reads are
 * capped, and that the write log keeps whole lines under threads. The last tests check that
 * OpenRegularFile opens nothing but regular files.
 */
#include "core/qz_platform.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/qz_test_support.h"

namespace {

using qzsml::platform::MapPath;
using qzsml::platform::UnmapPath;
using qztest::ReadFile;
using qztest::WriteFile;

class PlatformTest : public ::testing::Test {
 protected:
  qztest::TempDir root_;
  qztest::SimRootGuard guard_{root_.path()};
  // Expectations are built from the platform's own view of the root.
  std::string Root() const { return qzsml::platform::SimRoot(); }
};

TEST(PathMapping, WithoutRootPathsAreUnchanged) {
  // An empty root switches simulation off, and both mappings become the identity.
  qzsml::platform::SetSimRootForTesting("");
  EXPECT_FALSE(qzsml::platform::SimActive());
  EXPECT_EQ(MapPath("/sys/bus/pci/devices"), "/sys/bus/pci/devices");
  EXPECT_EQ(UnmapPath("/sys/devices/pci0000:00"), "/sys/devices/pci0000:00");
}

TEST_F(PlatformTest, FixedPathsAreMappedAndRelativeOnesAreNot) {
  EXPECT_EQ(MapPath("/sys/bus/pci/devices"), Root() + "/sys/bus/pci/devices");
  EXPECT_EQ(MapPath("/etc/hostname"), Root() + "/etc/hostname");
  // Only absolute paths are put under the root; relative and empty ones pass through as given.
  EXPECT_EQ(MapPath("out/kmd"), "out/kmd");
  EXPECT_EQ(MapPath(""), "");
}

TEST_F(PlatformTest, UnmapRemovesOnlyALeadingRoot) {
  EXPECT_EQ(UnmapPath(Root() + "/sys/devices/pci0000:00/0000:3b:00.0"), "/sys/devices/pci0000:00/0000:3b:00.0");
  // The root itself unmaps to "/", not to an empty string.
  EXPECT_EQ(UnmapPath(Root()), "/");
  EXPECT_EQ(UnmapPath("/other/place"), "/other/place");
  // A sibling folder whose name merely starts with the root's name is not inside it.
  EXPECT_EQ(UnmapPath(Root() + "x/sys"), Root() + "x/sys");
}

TEST_F(PlatformTest, RealPathOfALinkIsMappedBack) {
  qztest::MakeDirs(root_ / "sys/devices/pci0000:00/0000:3b:00.0");
  // A relative link of the kind sysfs uses; RealPath resolves it on disk and returns the unmapped
  // path.
  qztest::MakeSymlink("../../../devices/pci0000:00/0000:3b:00.0", root_ / "sys/bus/pci/devices/0000:3b:00.0");
  EXPECT_EQ(qzsml::platform::RealPath("/sys/bus/pci/devices/0000:3b:00.0"),
            "/sys/devices/pci0000:00/0000:3b:00.0");
  EXPECT_TRUE(qzsml::platform::IsSymlink("/sys/bus/pci/devices/0000:3b:00.0"));
  EXPECT_TRUE(qzsml::platform::IsDirectory("/sys/bus/pci/devices/0000:3b:00.0"));
  // An unresolvable path gives an empty string.
  EXPECT_EQ(qzsml::platform::RealPath("/sys/bus/pci/devices/missing"), "");
}

TEST_F(PlatformTest, AbsoluteLinkTargetsAreMappedBack) {
  qztest::MakeDirs(root_ / "var/log");
  // An absolute target inside the root is unmapped, while a relative target is returned as
  // written.
  qztest::MakeSymlink(Root() + "/var/log/real.log", root_ / "var/log/kern.log");
  EXPECT_EQ(qzsml::platform::ReadLink("/var/log/kern.log"), "/var/log/real.log");
  qztest::MakeSymlink("relative.log", root_ / "var/log/messages");
  EXPECT_EQ(qzsml::platform::ReadLink("/var/log/messages"), "relative.log");
}

TEST_F(PlatformTest, ListDirIsSortedWithoutDotEntries) {
  WriteFile(root_ / "sys/class/x/b", "");
  WriteFile(root_ / "sys/class/x/a", "");
  qztest::MakeDirs(root_ / "sys/class/x/c");
  // Files and folders are mixed in name order, and a missing folder gives an empty list rather
  // than an error.
  EXPECT_EQ(qzsml::platform::ListDir("/sys/class/x"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(qzsml::platform::ListDir("/sys/class/none").empty());
}

// ---- attribute writes and the simulated driver's replies --------------------

TEST_F(PlatformTest, PlainAttributeWriteReplacesContentAndIsLogged) {
  // The old content is longer than the new value, so any leftover tail would show that the write
  // did not truncate.
  WriteFile(root_ / "sys/a/smi/setperflevel", "old content that is longer\n");
  EXPECT_EQ(qzsml::platform::WriteAttribute("/sys/a/smi/setperflevel", "2\n"), 0);
  EXPECT_EQ(ReadFile(root_ / "sys/a/smi/setperflevel"), "2\n");
  // Each log line is the path relative to the root, a tab, and the written text.
  EXPECT_EQ(ReadFile(root_ / "sim-writes.log"), "sys/a/smi/setperflevel\t2\n");
}

TEST_F(PlatformTest, WritesNeverCreateAMissingAttribute) {
  // Code 4 means the attribute is missing; neither write form creates it.
  EXPECT_EQ(qzsml::platform::WriteAttribute("/sys/a/smi/missing", "1\n"), 4);
  EXPECT_FALSE(qztest::FileExists(root_ / "sys/a/smi/missing"));
  std::string reply = "x";
  EXPECT_EQ(qzsml::platform::WriteReadAttribute("/sys/a/smi/missing", "1\n", &reply), 4);
  EXPECT_FALSE(qztest::FileExists(root_ / "sys/a/smi/missing"));
  // The attempt is still in the write log.
  EXPECT_EQ(ReadFile(root_ / "sim-writes.log"), "sys/a/smi/missing\t1\nsys/a/smi/missing\t1\n");
}

// One scripted exchange: the .replies text, the command written, the expected return code and the
// text read back afterwards.
struct ReplyCase {
  const char* name;
  const char* replies;
  const char* command;
  int code;
  const char* readBack;  // nullptr: unchanged
};

class ReplyBlocks : public PlatformTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyBlocks, WriteThenRead) {
  const ReplyCase& c = GetParam();
  WriteFile(root_ / "sys/d/smi/showclocks", "initial\n");
  WriteFile(root_ / "sys/d/smi/showclocks.replies", c.replies);
  errno = 0;
  // The command gets a trailing newline as a real attribute write would, and still matches a "> 0
  // 1" header.
  int rc = qzsml::platform::WriteAttribute("/sys/d/smi/showclocks", std::string(c.command) + "\n");
  EXPECT_EQ(rc, c.code);
  // Code 5 is an unmatched command, reported with errno EINVAL in the way the driver refuses a
  // write.
  if (c.code == 5) {
    EXPECT_EQ(errno, EINVAL);
  }
  std::string text;
  ASSERT_TRUE(qzsml::platform::ReadAttribute("/sys/d/smi/showclocks", &text));
  // On a refusal the file keeps its initial content.
  EXPECT_EQ(text, c.readBack ? c.readBack : "initial\n");
  // Exactly one log line is written, even when the command is refused.
  EXPECT_EQ(ReadFile(root_ / "sim-writes.log"), std::string("sys/d/smi/showclocks\t") + c.command + "\n");
}

// A block starts at "> command", and its reply is every line up to the next ">". "*" matches any
// command, but an exact block wins even when the wildcard comes first, and a bare header gives an
// empty reply.
INSTANTIATE_TEST_SUITE_P(
    Sim, ReplyBlocks,
    ::testing::Values(
        ReplyCase{"exact", "> 0 1\nclk: 100\nmax: 200\n> 0 2\nclk: 300\n", "0 1", 0, "clk: 100\nmax: 200\n"},
        ReplyCase{"second", "> 0 1\nclk: 100\n> 0 2\nclk: 300\n", "0 2", 0, "clk: 300\n"},
        ReplyCase{"wildcard", "> 0 1\nclk: 100\n> *\nany: 1\n", "7 7", 0, "any: 1\n"},
        ReplyCase{"exactBeatsEarlierWildcard", "> *\nany: 1\n> 0 1\nclk: 100\n", "0 1", 0, "clk: 100\n"},
        ReplyCase{"noMatch", "> 0 1\nclk: 100\n", "9 9", 5, nullptr},
        ReplyCase{"emptyReply", "> reset\n", "reset", 0, ""}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// The reply of a write stays readable on later reads until another write replaces it.
TEST_F(PlatformTest, ReplyHoldsUntilTheNextWrite) {
  WriteFile(root_ / "sys/d/smi/cmd", "");
  WriteFile(root_ / "sys/d/smi/cmd.replies", "> a\nreply a\n> b\nreply b\n");
  std::string text;
  ASSERT_EQ(qzsml::platform::WriteReadAttribute("/sys/d/smi/cmd", "a\n", &text), 0);
  EXPECT_EQ(text, "reply a\n");
  ASSERT_TRUE(qzsml::platform::ReadAttribute("/sys/d/smi/cmd", &text));
  EXPECT_EQ(text, "reply a\n");
  ASSERT_EQ(qzsml::platform::WriteAttribute("/sys/d/smi/cmd", "b\n"), 0);
  ASSERT_TRUE(qzsml::platform::ReadAttribute("/sys/d/smi/cmd", &text));
  EXPECT_EQ(text, "reply b\n");
}

TEST(AttributeWrites, RealFileWithoutRootReadsBackOnOneFile) {
  qzsml::platform::SetSimRootForTesting("");
  qztest::TempDir dir;
  WriteFile(dir / "attr", "previous text\n");
  std::string reply;
  ASSERT_EQ(qzsml::platform::WriteReadAttribute(dir / "attr", "ab\n", &reply), 0);
  // On a plain file the written line is read back together with what followed it.
  EXPECT_EQ(reply.substr(0, 3), "ab\n");
  // A plain write truncates, so only "x\n" remains; a missing file is again refused with 4 and not
  // created.
  EXPECT_EQ(qzsml::platform::WriteAttribute(dir / "attr", "x\n"), 0);
  EXPECT_EQ(ReadFile(dir / "attr"), "x\n");
  EXPECT_EQ(qzsml::platform::WriteAttribute(dir / "none", "x\n"), 4);
  EXPECT_FALSE(qztest::FileExists(dir / "none"));
}

// ---- device operations -------------------------------------------------------

class CountingOps : public qzsml::platform::IQzDeviceOps {
 public:
  // Open always returns 42 and counts its calls, while every other operation does nothing.
  int opens = 0;
  std::string lastPath;
  int Open(const std::string& path, int) override {
    ++opens;
    lastPath = path;
    return 42;
  }
  int Ioctl(int, unsigned long, void*) override { return -1; }
  void* Mmap(void*, size_t, int, int, int, off_t) override { return nullptr; }
  int Munmap(void*, size_t) override { return 0; }
  ssize_t Pread(int, void*, size_t, off_t) override { return 0; }
  int Close(int) override { return 0; }
};

TEST_F(PlatformTest, DeviceOpsCanBeScriptedAndRestored) {
  CountingOps ops;
  // The replacement is global; nullptr restores the system operations, which DeviceOps then
  // returns.
  qzsml::platform::SetDeviceOpsForTesting(&ops);
  EXPECT_EQ(qzsml::platform::DeviceOps().Open("/dev/qzcd", O_RDWR), 42);
  EXPECT_EQ(ops.lastPath, "/dev/qzcd");
  qzsml::platform::SetDeviceOpsForTesting(nullptr);
  // The system calls open the mapped node: a regular file in the sim tree.
  WriteFile(root_ / "dev/qzcd", "");
  int fd = qzsml::platform::DeviceOps().Open("/dev/qzcd", O_RDWR);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(qzsml::platform::DeviceOps().Close(fd), 0);
  // The second open went to the system operations, so the counter stays at 1.
  EXPECT_EQ(ops.opens, 1);
}

TEST_F(PlatformTest, LinksLeadingOutOfTheRootAreNeitherWrittenNorOpened) {
  qztest::TempDir outside;
  WriteFile(outside / "victim", "untouched\n");
  qztest::MakeSymlink(outside / "victim", root_ / "sys/a/smi/setperflevel");
  qztest::MakeSymlink(outside / "victim", root_ / "dev/mem");
  // A relative link that climbs out of the root through ".." is refused as well.
  qztest::MakeSymlink("../../../" + std::string(outside.path()).substr(1) + "/victim", root_ / "sys/a/smi/rel");
  EXPECT_EQ(qzsml::platform::WriteAttribute("/sys/a/smi/setperflevel", "2\n"), 4);
  EXPECT_EQ(qzsml::platform::WriteAttribute("/sys/a/smi/rel", "2\n"), 4);
  std::string reply;
  EXPECT_EQ(qzsml::platform::WriteReadAttribute("/sys/a/smi/setperflevel", "2\n", &reply), 4);
  // Opening a link that leads outside the root fails as if nothing were there.
  EXPECT_EQ(qzsml::platform::DeviceOps().Open("/dev/mem", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ReadFile(outside / "victim"), "untouched\n");
  // A link that stays inside the tree is followed as before.
  WriteFile(root_ / "sys/b/smi/real", "old\n");
  // A link whose target stays inside the tree is followed, and the write lands on its target.
  qztest::MakeSymlink("real", root_ / "sys/b/smi/setperflevel");
  EXPECT_EQ(qzsml::platform::WriteAttribute("/sys/b/smi/setperflevel", "3\n"), 0);
  EXPECT_EQ(ReadFile(root_ / "sys/b/smi/real"), "3\n");
}

TEST_F(PlatformTest, RegularFileIsMappedOnlyWithinItsSize) {
  // A 4096-byte file: a full-length map works, while twice the length (ENXIO) or a map starting at
  // its end both fail.
  WriteFile(root_ / "dev/mem", std::string(4096, 'x'));
  auto& ops = qzsml::platform::DeviceOps();
  const int fd = ops.Open("/dev/mem", O_RDWR);
  ASSERT_GE(fd, 0);
  void* inside = ops.Mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(inside, MAP_FAILED);
  EXPECT_EQ(ops.Munmap(inside, 4096), 0);
  EXPECT_EQ(ops.Mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_EQ(ops.Mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 4096), MAP_FAILED);
  ops.Close(fd);
}

TEST_F(PlatformTest, AReadStopsAtOneMebibyte) {
  // /dev/zero never ends, so only the cap stops the read, and the read still reports success.
  qztest::MakeSymlink("/dev/zero", root_ / "sys/a/smi/showtemp");
  std::string text;
  ASSERT_TRUE(qzsml::platform::ReadAttribute("/sys/a/smi/showtemp", &text));
  EXPECT_EQ(text.size(), qzsml::platform::kMaxReadBytes);
  // A file ten bytes over the cap is cut at the cap.
  WriteFile(root_ / "sys/a/smi/big", std::string(qzsml::platform::kMaxReadBytes + 10, 'a'));
  ASSERT_TRUE(qzsml::platform::ReadAttribute("/sys/a/smi/big", &text));
  EXPECT_EQ(text.size(), qzsml::platform::kMaxReadBytes);
}

TEST_F(PlatformTest, LibraryLoadMapsFixedPaths) {
  // The absolute path is looked up under the empty root, and the bare name is absent, so both
  // loads give nullptr.
  EXPECT_EQ(qzsml::platform::LoadLibrary("/opt/qzn410/lib/libqzsdk.so"), nullptr);
  EXPECT_EQ(qzsml::platform::LoadLibrary("libzkToolsExt_lite_absent.so"), nullptr);
}

}  // namespace

namespace {

// Eight threads each write 50 values to their own attribute. Every log line must begin with an
// attribute path and hold a tab, and there must be exactly 400 lines, so no line was split, merged
// or lost.
TEST(ConcurrentPlatform, WriteLogLinesStayWholeUnderParallelWrites) {
  qztest::TempDir root;
  qztest::SimRootGuard guard(root.path());
  constexpr int kThreads = 8;
  constexpr int kWrites = 50;
  for (int t = 0; t < kThreads; ++t) WriteFile(root / ("sys/d/smi/attr" + std::to_string(t)), "");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string path = "/sys/d/smi/attr" + std::to_string(t);
      for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(qzsml::platform::WriteAttribute(path, std::to_string(i) + "\n"), 0);
        std::string text;
        EXPECT_TRUE(qzsml::platform::ReadAttribute(path, &text));
        // Mapping must give the same answer while other threads write.
        EXPECT_EQ(qzsml::platform::MapPath(path), qzsml::platform::SimRoot() + path);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream log(ReadFile(root / "sim-writes.log"));
  std::string line;
  int count = 0;
  while (std::getline(log, line)) {
    ++count;
    EXPECT_EQ(line.rfind("sys/d/smi/attr", 0), 0u) << line;
    EXPECT_NE(line.find('\t'), std::string::npos) << line;
  }
  EXPECT_EQ(count, kThreads * kWrites);
}

// The things a path may name in place of a regular file, made in `dir`: a
// FIFO, a folder, /dev/null through a link and, where this process may make
// one, a character device of its own.
std::vector<std::string> NotRegularFiles(const qztest::TempDir& dir) {
  // The FIFO, the folder and a link to /dev/null are always made; paths[0..2] are indexed in this
  // order later.
  std::vector<std::string> paths = {dir / "fifo", dir / "folder", dir / "null"};
  EXPECT_EQ(::mkfifo(paths[0].c_str(), 0600), 0);
  qztest::MakeDirs(paths[1]);
  qztest::MakeSymlink("/dev/null", paths[2]);
  // The same device as /dev/null; made only by root, where node creation is allowed.
  if (::mknod((dir / "node").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) paths.push_back(dir / "node");
  return paths;
}

// The opener of outside files takes regular files only (links followed):
// anything else gives EINVAL and *notRegular, a missing file the open's error.
TEST(RegularFiles, OnlyARegularFileIsOpened) {
  qztest::TempDir dir;
  WriteFile(dir / "file", "text\n");
  qztest::MakeSymlink(dir / "file", dir / "link");
  struct Case {
    std::string path;
    int error;  // 0: opened
    bool notRegular;
  };
  std::vector<Case> cases = {{dir / "file", 0, false}, {dir / "link", 0, false}, {dir / "missing", ENOENT, false}};
  // Each of these must fail with EINVAL and set notRegular.
  for (const std::string& path : NotRegularFiles(dir)) cases.push_back({path, EINVAL, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The flag starts at the opposite of the expected value, so the call must set it either way.
    bool notRegular = !c.notRegular;
    errno = 0;
    const int fd = qzsml::platform::OpenRegularFile(c.path, &notRegular);
    EXPECT_EQ(notRegular, c.notRegular);
    if (c.error != 0) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      continue;
    }
    ASSERT_GE(fd, 0);
    char text[16] = {};
    EXPECT_EQ(::read(fd, text, sizeof text), 5);
    EXPECT_STREQ(text, "text\n");
    ::close(fd);
    std::string read;
    // The same path also reads whole through ReadRegularFile with a 64-byte limit.
    EXPECT_TRUE(qzsml::platform::ReadRegularFile(c.path, 64, &read));
    EXPECT_EQ(read, "text\n");
  }
}

// What is refused is never opened (the open of a device can act on it): a
// watch on each file sees an open of the regular file only.
TEST(RegularFiles, WhatIsRefusedIsNeverOpened) {
  qztest::TempDir dir;
  WriteFile(dir / "file", "text\n");
  std::vector<std::string> paths = NotRegularFiles(dir);
  paths.erase(paths.begin() + 2);  // /dev/null: others open it too
  // The watch is set up before any open, so each open queues an IN_OPEN event under its file's
  // watch descriptor.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  std::set<int> refused;
  for (const std::string& path : paths) {
    const int wd = ::inotify_add_watch(watch, path.c_str(), IN_OPEN);
    ASSERT_GE(wd, 0) << path;
    refused.insert(wd);
    // The open is attempted right after the watch is added, so an open of a refused path would
    // have queued an event.
    EXPECT_EQ(qzsml::platform::OpenRegularFile(path), -1) << path;
  }
  const int fileWatch = ::inotify_add_watch(watch, (dir / "file").c_str(), IN_OPEN);
  ASSERT_GE(fileWatch, 0);
  const int fd = qzsml::platform::OpenRegularFile(dir / "file");
  ASSERT_GE(fd, 0);
  ::close(fd);

  // The events are queued by the opens themselves: all are there now.
  alignas(inotify_event) char buffer[4096];
  const ssize_t n = ::read(watch, buffer, sizeof buffer);
  ::close(watch);
  ASSERT_GT(n, 0);
  std::set<int> opened;
  for (ssize_t at = 0; at < n;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    if ((event->mask & IN_OPEN) != 0) opened.insert(event->wd);
    // Events vary in length: a fixed header plus len bytes of name.
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  // Only the regular file's watch may have seen an open.
  EXPECT_EQ(opened, std::set<int>{fileWatch});
}

}  // namespace
