// The walk of a path taken from outside: every link on the way is examined
// itself; root's and the run's own links (under sudo the invoking user's too)
// lead anywhere, another user's only to a folder or file of theirs. What the
// walk reaches is the object the links examined lead to, with the system's
// permission checks on the way; a failed walk leaves no folder it made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/qz_platform.h"
#include "support/qz_test_support.h"

namespace {

using qzsml::platform::kForeignLinkError;
using qzsml::platform::kWalkFolder;
using qzsml::platform::kWalkLastNoLink;
using qzsml::platform::kWalkMakeFolders;
using qzsml::platform::OutsidePathErrorText;
using qzsml::platform::WalkOutsidePath;

constexpr uid_t kOther = 65534;
constexpr uid_t kThird = 65533;
// The operator who starts root runs through sudo, and another user.
constexpr uid_t kOperator = 1000;
constexpr uid_t kColleague = 1001;

// The inode a walk reached, or the errno (negative) of its failure.
long long Reached(const std::string& path, unsigned flags = 0) {
  errno = 0;
  const int fd = WalkOutsidePath(path, flags);
  if (fd < 0) return -errno;
  struct stat st;
  const long long inode = ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_ino) : 0;
  ::close(fd);
  return inode;
}

long long Inode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_ino) : 0;
}

void Link(const std::string& target, const std::string& link, uid_t owner) {
  qztest::MakeSymlink(target, link);
  ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0) << link;
}

// SUDO_UID as `value` (nullptr: unset).
void SetSudoUid(const char* value) {
  if (value == nullptr) {
    ::unsetenv("SUDO_UID");
  } else {
    ::setenv("SUDO_UID", value, 1);
  }
}

// Runs `work` in a child whose real user is `real` and whose effective user
// stays root; true when it returns true.
bool RunAsRealUser(uid_t real, const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setresuid(real, 0, 0) != 0) ::_exit(2);
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class OutsidePath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
    // The other user's place, root's folder (with a file) and theirs.
    qztest::MakeDirs(dir / "place");
    qztest::WriteFile(dir / "roots/sec.txt", "root only\n");
    qztest::MakeDirs(dir / "theirs/inner");
    for (const char* owned : {"place", "theirs", "theirs/inner"}) {
      ASSERT_EQ(::chown((dir / owned).c_str(), kOther, kOther), 0);
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // The test runner's own SUDO_UID (a run under sudo) plays no part.
    const char* sudo = std::getenv("SUDO_UID");
    hadSudo = sudo != nullptr;
    if (hadSudo) runnersSudo = sudo;
    SetSudoUid(nullptr);
  }
  void TearDown() override { SetSudoUid(hadSudo ? runnersSudo.c_str() : nullptr); }

  qztest::TempDir dir;
  bool hadSudo = false;
  std::string runnersSudo;
};

TEST_F(OutsidePath, AnotherUsersLinkLeadsOnlyToWhatIsTheirs) {
  const std::string place = dir / "place";
  Link(dir / "roots", place + "/to-roots", kOther);
  Link(dir / "roots/sec.txt", place + "/to-file", kOther);
  Link(dir / "theirs", place + "/to-theirs", kOther);
  Link("../roots", place + "/relative", kOther);
  Link(dir / "roots", place + "/roots-link", 0);
  Link(dir / "theirs", place + "/third", kThird);
  // Root's link whose text leads through another user's link.
  Link(place + "/to-roots/sec.txt", dir / "via", 0);
  Link(dir / "place/to-roots", place + "/chain", kOther);
  const long long refused = -kForeignLinkError;
  struct Case {
    const char* what;
    std::string path;
    unsigned flags;
    long long reached;
    std::string named;  // the link the refusal names
  } cases[] = {
      {"their link to root's folder, as the last part", place + "/to-roots", kWalkFolder, refused, place + "/to-roots"},
      {"their link to root's folder, on the way", place + "/to-roots/sec.txt", 0, refused, place + "/to-roots"},
      {"their link to root's file", place + "/to-file", 0, refused, place + "/to-file"},
      {"their relative link to root's folder", place + "/relative/sec.txt", 0, refused, place + "/relative"},
      {"their link to a link of theirs to root's folder", place + "/chain/sec.txt", 0, refused, place + "/to-roots"},
      {"root's link through their link to root's file", dir / "via", 0, refused, place + "/to-roots"},
      {"a third user's link to a folder not theirs", place + "/third", kWalkFolder, refused, place + "/third"},
      {"their link to their own folder", place + "/to-theirs/inner", kWalkFolder, Inode(dir / "theirs/inner"), ""},
      {"root's link to root's folder", place + "/roots-link/sec.txt", 0, Inode(dir / "roots/sec.txt"), ""},
      {"the same path without links", dir / "roots/./sec.txt", 0, Inode(dir / "roots/sec.txt"), ""},
      {"'..' after their link to their folder", place + "/to-theirs/../roots/sec.txt", 0,
       Inode(dir / "roots/sec.txt"), ""},
      {"a file named with a trailing slash", dir / "roots/sec.txt/", 0, -ENOTDIR, ""},
      {"a file where a folder must be", dir / "roots/sec.txt", kWalkFolder, -ENOTDIR, ""},
      {"a link as the last part, where none may be", place + "/roots-link", kWalkLastNoLink, -ELOOP, ""},
      {"a missing part", dir / "roots/none/x", 0, -ENOENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Reached(c.path, c.flags), c.reached);
    if (c.reached == refused) {
      EXPECT_EQ(OutsidePathErrorText(kForeignLinkError).rfind("a link of another user to a ", 0), 0u);
      EXPECT_NE(OutsidePathErrorText(kForeignLinkError).find("not theirs: \"" + c.named + "\""), std::string::npos)
          << OutsidePathErrorText(kForeignLinkError);
    }
  }
  EXPECT_EQ(OutsidePathErrorText(ENOENT), std::strerror(ENOENT));
}

// The run's own links lead anywhere: here the other user runs, and follows
// their own link to root's folder, and no third user's link to theirs.
TEST_F(OutsidePath, TheRunsOwnLinksLeadAnywhere) {
  Link(dir / "roots", dir / "place/mine", kOther);
  Link(dir / "place", dir / "place/third", kThird);
  ASSERT_EQ(::chmod((dir / "roots").c_str(), 0755), 0);
  const long long roots = Inode(dir / "roots");
  EXPECT_TRUE(qztest::RunAs(kOther, [&] {
    return Reached(dir / "place/mine", kWalkFolder) == roots &&
           Reached(dir / "place/third", kWalkFolder) == -kForeignLinkError;
  }));
}

// A root run started through sudo follows the invoking user's links as its
// own, anywhere; every other user's link keeps the rule.
TEST_F(OutsidePath, UnderSudoTheInvokingUsersLinksLeadAnywhere) {
  const std::string place = dir / "place";
  Link(dir / "roots", place + "/op", kOperator);
  Link("../roots", place + "/op-relative", kOperator);
  Link(dir / "roots", place + "/colleague", kColleague);
  // Root's link whose text leads through the operator's link.
  Link(place + "/op/sec.txt", dir / "via-op", 0);
  const long long roots = Inode(dir / "roots");
  const long long sec = Inode(dir / "roots/sec.txt");
  const long long refused = -kForeignLinkError;
  struct Case {
    const char* sudoUid;  // nullptr: unset
    std::string path;
    unsigned flags;
    long long reached;
  } cases[] = {
      {"1000", place + "/op", kWalkFolder, roots},
      {"1000", place + "/op/sec.txt", 0, sec},
      {"1000", place + "/op-relative/sec.txt", 0, sec},
      {"1000", dir / "via-op", 0, sec},
      {"1000", place + "/colleague/sec.txt", 0, refused},
      {"1001", place + "/colleague", kWalkFolder, roots},
      {"1001", place + "/op/sec.txt", 0, refused},
      {nullptr, place + "/op/sec.txt", 0, refused},
      {"", place + "/op/sec.txt", 0, refused},
      {"1000x", place + "/op/sec.txt", 0, refused},
      {" 1000", place + "/op/sec.txt", 0, refused},
      {"-1000", place + "/op/sec.txt", 0, refused},
      {"0x3e8", place + "/op/sec.txt", 0, refused},
      {"4294967295", place + "/op/sec.txt", 0, refused},
      {"4294968296", place + "/op/sec.txt", 0, refused},  // 1000 beyond 2^32
      {"99999999999999999999999", place + "/op/sec.txt", 0, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("SUDO_UID ") + (c.sudoUid != nullptr ? "\"" + std::string(c.sudoUid) + "\"" : "unset") +
                 ": " + c.path);
    SetSudoUid(c.sudoUid);
    EXPECT_EQ(Reached(c.path, c.flags), c.reached);
    if (c.reached == refused) {
      EXPECT_NE(OutsidePathErrorText(kForeignLinkError).find("not theirs: \""), std::string::npos);
    }
  }
  // Folders are made behind the operator's link.
  SetSudoUid("1000");
  const long long made = Reached(place + "/op/new/run1", kWalkFolder | kWalkMakeFolders);
  EXPECT_GT(made, 0);
  EXPECT_EQ(made, Inode(dir / "roots/new/run1"));
}

// SUDO_UID counts only when the real user is root: a user may set it to
// anyone, and a program of root's started by a user keeps that real user.
TEST_F(OutsidePath, SudoUidCountsOnlyWhenTheRealUserIsRoot) {
  Link(dir / "roots", dir / "place/op", kOperator);
  ASSERT_EQ(::chmod((dir / "roots").c_str(), 0755), 0);
  SetSudoUid("1000");
  const auto refusedToOperatorsLink = [&] {
    return Reached(dir / "place/op", kWalkFolder) == -kForeignLinkError &&
           Reached(dir / "place/op/sec.txt") == -kForeignLinkError;
  };
  EXPECT_TRUE(qztest::RunAs(kOther, refusedToOperatorsLink));
  EXPECT_TRUE(RunAsRealUser(kOther, refusedToOperatorsLink));
  EXPECT_EQ(Reached(dir / "place/op", kWalkFolder), Inode(dir / "roots"));
}

// "." is looked up as the system looks it up: in a folder the user may not
// search it is refused, in the path given and in a link's text.
TEST_F(OutsidePath, DotPartsNeedSearchPermissionAsTheSystemsLookup) {
  ASSERT_EQ(::chmod((dir / "roots").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir / "place").c_str(), 0755), 0);
  Link("roots/.", dir / "to-dot", 0);
  Link(dir / "roots/./", dir / "to-dot-slash", 0);
  struct Case {
    std::string path;
    unsigned flags;
    long long asUser;  // what user 65534 reaches
  } cases[] = {
      {dir / "roots/.", 0, -EACCES},
      {dir / "roots/./", kWalkFolder, -EACCES},
      {dir / "roots/./.", 0, -EACCES},
      {dir / "to-dot", 0, -EACCES},
      {dir / "to-dot-slash", kWalkFolder, -EACCES},
      {dir / "roots/..", 0, -EACCES},
      {dir / "roots", kWalkFolder, Inode(dir / "roots")},
      {dir / "place/.", 0, Inode(dir / "place")},
      {dir / "place/./../place/.", kWalkFolder, Inode(dir / "place")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(qztest::RunAs(kOther, [&] { return Reached(c.path, c.flags) == c.asUser; }));
    // Root searches every folder.
    EXPECT_GT(Reached(c.path, c.flags), 0);
  }
}

// A walk that fails removes the folders it made, the last first; a folder
// that was there before stays.
TEST_F(OutsidePath, AFailedWalkLeavesNoFolderItMade) {
  Link(dir / "roots", dir / "place/u", kOther);
  ASSERT_EQ(::symlink((dir / "roots").c_str(), (dir / "u").c_str()), 0);
  ASSERT_EQ(::lchown((dir / "u").c_str(), kOther, kOther), 0);
  struct Case {
    std::string path;
    long long reached;
  } cases[] = {
      {dir / "new/../u/out", -kForeignLinkError},
      {dir / "new/a/b/../../../u/out", -kForeignLinkError},
      {dir / "place/new/../u/out", -kForeignLinkError},
      {dir / "new/../roots/sec.txt/out", -ENOTDIR},
      {dir / "new/a/../../roots/sec.txt/out", -ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Reached(c.path, kWalkFolder | kWalkMakeFolders), c.reached);
    EXPECT_FALSE(qztest::FileExists(dir / "new"));
    EXPECT_FALSE(qztest::FileExists(dir / "place/new"));
    EXPECT_TRUE(qztest::FileExists(dir / "place"));
    EXPECT_FALSE(qztest::FileExists(dir / "roots/out"));
  }
}

TEST_F(OutsidePath, LinksOfProcAreFollowedBySystemAndLoopsEnd) {
  const int held = ::open((dir / "roots").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  EXPECT_EQ(Reached("/proc/self/fd/" + std::to_string(held) + "/sec.txt"), Inode(dir / "roots/sec.txt"));
  ::close(held);
  Link("loop-b", dir / "loop-a", 0);
  Link("loop-a", dir / "loop-b", 0);
  EXPECT_EQ(Reached(dir / "loop-a"), -ELOOP);
}

TEST_F(OutsidePath, MissingFoldersAreMadeOnlyOnThePathGiven) {
  Link(dir / "roots", dir / "place/to-roots", kOther);
  Link(dir / "roots/new", dir / "dangling", 0);
  EXPECT_GT(Reached(dir / "made/a/b", kWalkFolder | kWalkMakeFolders), 0);
  struct stat st;
  ASSERT_EQ(::stat((dir / "made/a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Nothing is made behind a refused link, nor where a link's text leads.
  EXPECT_EQ(Reached(dir / "place/to-roots/new", kWalkFolder | kWalkMakeFolders), -kForeignLinkError);
  EXPECT_EQ(Reached(dir / "dangling", kWalkFolder | kWalkMakeFolders), -ENOENT);
  EXPECT_FALSE(qztest::FileExists(dir / "roots/new"));
}

TEST_F(OutsidePath, ARegularFileIsOpenedOnlyThroughTheWalk) {
  Link(dir / "roots/sec.txt", dir / "place/to-file", kOther);
  bool notRegular = false;
  EXPECT_LT(qzsml::platform::OpenRegularFile(dir / "place/to-file", &notRegular), 0);
  EXPECT_EQ(errno, kForeignLinkError);
  EXPECT_FALSE(notRegular);
  const int fd = qzsml::platform::OpenRegularFile(dir / "roots/sec.txt", &notRegular);
  ASSERT_GE(fd, 0);
  char text[16] = {};
  EXPECT_EQ(::read(fd, text, sizeof text - 1), 10);
  EXPECT_STREQ(text, "root only\n");
  ::close(fd);
}

}  // namespace
