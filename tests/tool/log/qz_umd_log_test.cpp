// The C-class collector's user-mode work: the port file, the log folder the
// platform tools service names, the copy, the system log and the clearing.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/qz_process.h"
#include "core/qz_utils.h"
#include "log/qz_log_state.h"
#include "log/qz_log_tree_copy.h"
#include "log/qz_output_dir.h"
#include "qz_log_test_support.h"
#include "support/qz_test_support.h"

namespace {

using qzlogtest::FakeZktx;
using qzlogtest::OutputRoot;
using qzlogtest::TestQzc;

// Sets HOME for the life of the guard.
class HomeGuard {
 public:
  explicit HomeGuard(const char* home) {
    const char* old = std::getenv("HOME");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (home == nullptr) {
      ::unsetenv("HOME");
    } else {
      ::setenv("HOME", home, 1);
    }
  }
  ~HomeGuard() {
    if (hadOld_) {
      ::setenv("HOME", old_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Sets the access and modification times of `path` (not through a link).
void SetTimes(const std::string& path, time_t atime, time_t mtime) {
  const struct timespec times[2] = {{atime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A continuous copy goes on until the process ends: a test ends it by
// throwing this from a wait.
struct EndOfRun {};

TEST(UmdPortFile, ListsProcessesAndTheirPorts) {
  qztest::TempDir home;
  HomeGuard guard(home.path().c_str());
  gUmdLivePids.Set({});
  qztest::WriteFile(home / "zkRpcPort.ini", "1234,50051,app\n5678,50052x,train,v2\n1234,1,again\n");
  TestQzc collector;
  QzUmdProcessMap processes;
  EXPECT_EQ(collector.GetUmdProcesses(processes), 0);
  ASSERT_EQ(processes.size(), 2u);
  EXPECT_EQ(processes[1234].port, 50051);
  EXPECT_EQ(processes[1234].name, "app");  // a pid keeps its first entry
  EXPECT_EQ(processes[5678].port, 50052);
  EXPECT_EQ(processes[5678].name, "v2");
  collector.LoadUmdPids();
  EXPECT_EQ(gUmdLivePids.Get(), (std::set<std::string>{"1234", "5678"}));

  // A pid or port that is no number ends the reading with 4.
  qztest::WriteFile(home / "zkRpcPort.ini", "1234,50051,app\nx,1,bad\n99,2,late\n");
  QzUmdProcessMap partial;
  EXPECT_EQ(collector.GetUmdProcesses(partial), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(partial.size(), 1u);
  qztest::WriteFile(home / "zkRpcPort.ini", "1234\n");
  EXPECT_EQ(collector.GetUmdProcesses(partial), QZ_SML_ERROR_SYSFS);

  // No port file: no process, no failure.
  ::unlink((home / "zkRpcPort.ini").c_str());
  QzUmdProcessMap none;
  EXPECT_EQ(collector.GetUmdProcesses(none), 0);
  EXPECT_TRUE(none.empty());
  gUmdLivePids.Set({});
}

TEST(UmdPortFile, AFileThatNeverEndsOrWaitsIsReadNoFurther) {
  qztest::TempDir home;
  HomeGuard guard(home.path().c_str());
  const std::string path = home / "zkRpcPort.ini";
  struct Case {
    const char* what;
    std::set<std::string> pids;  // loaded before the reading ended
  } cases[] = {
      {"linked to /dev/zero", {}},
      {"a FIFO", {}},
      {"a line longer than a line may be", {"1234"}},
  };
  for (const Case& c : cases) {
    ::unlink(path.c_str());
    const std::string what = c.what;
    if (what == "a FIFO") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (what == "linked to /dev/zero") {
      qztest::MakeSymlink("/dev/zero", path);
    } else {
      qztest::WriteFile(path, "1234,50051,app\n5678,50052," + std::string(5000, 'n') + "\n99,2,late\n");
    }
    gUmdLivePids.Set({});
    TestQzc collector;
    QzUmdProcessMap processes;
    EXPECT_EQ(collector.GetUmdProcesses(processes), QZ_SML_ERROR_SYSFS) << c.what;
    EXPECT_EQ(processes.size(), c.pids.size()) << c.what;
    collector.LoadUmdPids();
    EXPECT_EQ(gUmdLivePids.Get(), c.pids) << c.what;
  }
  gUmdLivePids.Set({});
  gUmdPortFileFailure.Set("");
}

TEST(UmdPortFile, ARewrittenPortFileIsLoadedAgainAfterTheNextCopy) {
  qztest::TempDir home;
  HomeGuard guard(home.path().c_str());
  gUmdLivePids.Set({});
  OutputRoot root;
  qztest::WriteFile(home / "qzlog/umd/zkrt.1.log", "x\n");
  qztest::WriteFile(home / "zkRpcPort.ini", "1,50051,a\n");
  FakeZktx zktx;  // no service: the default folder
  TestQzc collector;
  int passes = 0;
  collector.onSleep = [&] {
    ++passes;
    if (passes == 1) {
      EXPECT_EQ(gUmdLivePids.Get(), (std::set<std::string>{"1"}));
      gUmdLivePids.Set({});  // what is loaded from now on shows
    } else if (passes == 2) {
      EXPECT_TRUE(gUmdLivePids.Get().empty());  // only read, not changed: not loaded
      qztest::WriteFile(home / "zkRpcPort.ini", "2,50052,b\n");
    } else if (passes == 3) {
      EXPECT_EQ(gUmdLivePids.Get(), (std::set<std::string>{"2"}));
      throw EndOfRun();
    }
  };
  EXPECT_THROW(collector.CopyUmdLog(true), EndOfRun);
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(collector.Err(), "");
  gUmdLivePids.Set({});
}

// The closing work of a continuous collection removes the copies of the
// processes the port file never listed: it is read before the first pass and
// after every pass, also one with a failing entry, and once it comes when it
// is not there at first. A port file there but not readable keeps every copy.
TEST(UmdPortFile, AContinuousCopyReadsThePortFileAfterEveryPassWhateverItsResult) {
  enum PortFile { kNone, kFromTheStart, kAfterTheFirstPass, kLinkToItself };
  struct Case {
    const char* what;
    PortFile portFile;
    bool failingEntry;
    std::set<std::string> left;  // in umd/ after the closing work's clearing
    bool refused;                // the clearing refuses with its line
  } cases[] = {
      {"listed from the start", kFromTheStart, false, {"zkrt.1.log"}, false},
      {"listed from the start, an entry failing", kFromTheStart, true, {"zkrt.1.log", "zkrt.1.state"}, false},
      {"written after the first pass, an entry failing", kAfterTheFirstPass, true, {"zkrt.1.log", "zkrt.1.state"},
       false},
      {"a link to itself, an entry failing", kLinkToItself, true, {"zkrt.1.log", "zkrt.2.log", "zkrt.1.state"},
       true},
      {"none", kNone, false, {}, false},
  };
  for (const Case& c : cases) {
    qztest::TempDir home;
    HomeGuard guard(home.path().c_str());
    gUmdLivePids.Set({});
    gUmdPortFileFailure.Set("");
    OutputRoot root;
    const std::string portFile = home / "zkRpcPort.ini";
    qztest::WriteFile(home / "qzlog/umd/zkrt.1.log", "listed\n");
    qztest::WriteFile(home / "qzlog/umd/zkrt.2.log", "not listed\n");
    if (c.failingEntry) {
      // A file of process 1 to copy where umd/ holds a folder: every pass
      // fails it.
      qztest::WriteFile(home / "qzlog/umd/zkrt.1.state", "user's\n");
      qztest::WriteFile(root.path + "/umd/zkrt.1.state/kept", "earlier\n");
    }
    if (c.portFile == kFromTheStart) qztest::WriteFile(portFile, "1,50051,app\n");
    if (c.portFile == kLinkToItself) qztest::MakeSymlink(portFile, portFile);
    FakeZktx zktx;
    TestQzc collector;
    collector.onSleep = [&] {
      if (collector.Sleeps().size() == 1 && c.portFile == kAfterTheFirstPass) {
        qztest::WriteFile(portFile, "1,50051,app\n");
      } else if (collector.Sleeps().size() == 2) {
        throw EndOfRun();
      }
    };
    EXPECT_THROW(collector.CopyUmdLog(true), EndOfRun) << c.what;
    ::testing::internal::CaptureStderr();
    ClearCollectedUmdLogs();
    const std::string clearing = ::testing::internal::GetCapturedStderr();
    std::set<std::string> left = Entries(root.path + "/umd");
    EXPECT_EQ(left, c.left) << c.what << ": " << clearing;
    EXPECT_EQ(clearing.rfind("remove old umd log file failed: cannot read the port file " + portFile + " whole, ", 0) == 0,
              c.refused)
        << c.what << ": " << clearing;
  }
  gUmdLivePids.Set({});
  gUmdPortFileFailure.Set("");
}

TEST(UmdLogFolder, TheServiceFolderIsTakenOnlyWhenItIsTheUsersFolder) {
  qztest::TempDir home;
  qztest::MakeDirs(home / "logs");
  qztest::MakeDirs(home / "elsewhere");
  qztest::MakeSymlink(home / "elsewhere", home / "link");
  qztest::WriteFile(home / "file", "");
  const std::string fallback = home.path() + "/qzlog/umd/";
  struct Case {
    const char* reply;  // nullptr: no reply
    std::string folder;
    bool line;
  } cases[] = {
      {"true,$HOME/logs/", home / "logs/", false},
      {"true;$HOME/logs", home / "logs", false},
      {"junk$HOME/logs/", fallback, false},
      {nullptr, fallback, false},
      {"false,$HOME/logs/", fallback, false},
      {"true", fallback, true},
      {"true,relative/logs/", fallback, true},
      {"true,$HOME/link/", fallback, true},
      {"true,$HOME/file", fallback, true},
      {"true,$HOME/missing/", home / "missing/", false},  // awaited
  };
  for (const Case& c : cases) {
    FakeZktx zktx;
    zktx.services[50051];  // connects
    if (c.reply != nullptr) zktx.services[50051].replies["logdir"] = c.reply;
    TestQzc collector;
    QzFolder held;
    EXPECT_EQ(collector.UmdLogFolder(home.path(), &held), c.folder) << (c.reply ? c.reply : "(null)");
    EXPECT_EQ(collector.Err().find("named by the platform tools service is not used") != std::string::npos,
              c.line)
        << (c.reply ? c.reply : "(null)") << collector.Err();
    EXPECT_EQ(zktx.openConnections, 0);
  }
  // The folder text from outside is shown without control characters.
  FakeZktx zktx;
  zktx.services[50051].replies["logdir"] = "true,x\x1b[2J";
  TestQzc collector;
  QzFolder held;
  collector.UmdLogFolder(home.path(), &held);
  EXPECT_NE(collector.Err().find("\"x?[2J\""), std::string::npos) << collector.Err();
}

TEST(UmdLogFolder, AnotherUsersFolderIsTakenOnlyWhenThatUserOwnsHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  qztest::TempDir home;
  qztest::MakeDirs(home / "logs");
  ASSERT_EQ(::chown((home / "logs").c_str(), 65534, 65534), 0);
  FakeZktx zktx;
  zktx.services[50051].replies["logdir"] = "true,$HOME/logs/";
  TestQzc collector;
  QzFolder held;
  EXPECT_EQ(collector.UmdLogFolder(home.path(), &held), home.path() + "/qzlog/umd/");
  EXPECT_FALSE(held.IsOpen());
  ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(collector.UmdLogFolder(home.path(), &held), home / "logs/");
  EXPECT_TRUE(held.IsOpen());
}

// The sockets a connection to 127.0.0.1:50051 may reach, read from the
// machine's socket tables: LISTEN entries on that port bound to 127.0.0.1 or
// any address, in IPv4 or IPv6 form.
TEST(UmdLogFolder, TheServicesListenersAreReadFromTheSocketTables) {
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  auto entry = [](const std::string& local, const std::string& state, const std::string& uid, int inode) {
    return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 " + uid + " 0 " +
           std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
  };
  struct Case {
    const char* what;
    std::string tcp;   // "" : no table
    std::string tcp6;  // "" : no table
    int error;
    std::vector<std::pair<uid_t, uint64_t>> found;
  } cases[] = {
      {"127.0.0.1 and any address", header + entry("0100007F:C383", "0A", "0", 11) + entry("00000000:C383", "0A", "7", 12),
       "", 0, {{0, 11}, {7, 12}}},
      {"another loopback address, another port, a connection",
       header + entry("0200007F:C383", "0A", "1", 21) + entry("0100007F:C384", "0A", "2", 22) +
           entry("0100007F:C383", "01", "3", 23),
       "", 0, {}},
      {"::1, ::, ::ffff:127.0.0.1; fe80::1 is none", header,
       header + entry("00000000000000000000000001000000:C383", "0A", "4", 31) +
           entry("00000000000000000000000000000000:C383", "0A", "5", 32) +
           entry("0000000000000000FFFF00000100007F:C383", "0A", "6", 33) +
           entry("000080FE000000000000000001000000:C383", "0A", "9", 34),
       0, {{4, 31}, {5, 32}, {6, 33}}},
      {"a line that cannot be read", header + "   0: 0100007F:C383 junk\n", "", EBADMSG, {}},
      {"an owner that is no number", header + entry("0100007F:C383", "0A", "0x", 11), "", EBADMSG, {}},
  };
  for (const Case& c : cases) {
    qztest::TempDir machine;
    qztest::MakeDirs(machine / "proc/net");
    if (!c.tcp.empty()) qztest::WriteFile(machine / "proc/net/tcp", c.tcp);
    if (!c.tcp6.empty()) qztest::WriteFile(machine / "proc/net/tcp6", c.tcp6);
    qztest::SimRootGuard guard(machine.path());
    std::vector<QzListener> listeners;
    EXPECT_EQ(FindLocalListeners(50051, &listeners), c.error) << c.what;
    if (c.error != 0) continue;
    std::vector<std::pair<uid_t, uint64_t>> found;
    for (const QzListener& listener : listeners) found.emplace_back(listener.uid, listener.inode);
    EXPECT_EQ(found, c.found) << c.what;
  }
}

// On this machine's own tables: a socket this test listens on is found with
// its owner and inode.
TEST(UmdLogFolder, ASocketListeningOnThisMachineIsFound) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(sock, 1), 0);
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<struct sockaddr*>(&address), &size), 0);
  struct stat st;
  ASSERT_EQ(::fstat(sock, &st), 0);
  std::vector<QzListener> listeners;
  EXPECT_EQ(FindLocalListeners(ntohs(address.sin_port), &listeners), 0);
  ::close(sock);
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(listeners[0].uid, ::geteuid());
  EXPECT_EQ(listeners[0].inode, static_cast<uint64_t>(st.st_ino));
}

// As root, the folder a reply names is trusted only as far as the owner of
// the socket that listens on the service's port, found before the connection
// and again after the reply: root's service may name any folder the rule of
// the run's user and the home's owner allows, another user's only a folder of
// theirs. Anything else leaves the reply unused, with a line saying why, and
// the home's own folder is copied.
TEST(UmdLogFolder, AsRootTheServicesFolderIsTrustedOnlyAsFarAsTheServicesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  constexpr uid_t kUser = 65534;
  const QzListener rootService{4300051, 0};
  const QzListener userService{4300061, kUser};
  const std::string notUsed = "\" named by the platform tools service is not used";
  struct Case {
    const char* what;
    const char* reply;  // "<V>": the root-only folder, "<U>": a folder of the user outside the home
    bool homeOfTheUser;
    std::vector<QzListener> before;
    std::vector<QzListener> after;  // the listeners once the service has answered
    int listenerError;
    const char* why;  // "" when the named folder is taken, else what the line says after "not used"
  } cases[] = {
      {"root's service, root's folder", "true,<V>/", false, {rootService}, {rootService}, 0, ""},
      {"root's service, the home's folder climbed out of", "true,$HOME/../v/umd/", false, {rootService}, {rootService},
       0, ""},
      {"the user's service, root's folder", "true,<V>/", false, {userService}, {userService}, 0,
       " (it is not a folder of the platform tools service's owner), copying "},
      {"the user's service, root's folder reached from the home with ..", "true,$HOME/../v/umd/", false, {userService},
       {userService}, 0, " (it is not a folder of the platform tools service's owner), copying "},
      {"the user's service in the user's home, root's folder there", "true,$HOME/roots/", true, {userService},
       {userService}, 0, " (it is not a folder of the platform tools service's owner), copying "},
      {"the user's service in the user's home, the user's folder", "true,$HOME/theirs/", true, {userService},
       {userService}, 0, ""},
      {"the user's service, the user's folder in root's home", "true,<U>/", false, {userService}, {userService}, 0,
       ", copying "},
      {"no listener", "true,<V>/", false, {}, {}, 0, " (no socket listens on port 50051), copying "},
      {"the listeners cannot be read", "true,<V>/", false, {rootService}, {rootService}, EACCES,
       " (the sockets listening on port 50051 cannot be read, Permission denied), copying "},
      {"the listener changed while the service answered", "true,<V>/", false, {userService}, {rootService}, 0,
       " (the socket listening on port 50051 changed while the service answered), copying "},
      {"listeners of two users", "true,<V>/", false, {rootService, userService}, {rootService, userService}, 0,
       " (sockets of several users listen on port 50051), copying "},
  };
  for (const Case& c : cases) {
    qztest::TempDir dir;
    const std::string home = dir / "home";
    const std::string roots = dir / "v/umd";
    const std::string users = dir / "u/umd";
    qztest::WriteFile(roots + "/app.1.log", "root-only");
    ASSERT_EQ(::chmod((dir / "v").c_str(), 0700), 0);
    qztest::WriteFile(users + "/app.1.log", "the user's");
    ASSERT_EQ(qztest::RunProgram("/bin/chown", {"-R", "65534:65534", dir / "u"}).status, 0);
    qztest::WriteFile(home + "/roots/app.1.log", "root's in the home");
    qztest::WriteFile(home + "/theirs/app.1.log", "the user's in the home");
    if (c.homeOfTheUser) {
      ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
      ASSERT_EQ(qztest::RunProgram("/bin/chown", {"-R", "65534:65534", home + "/theirs"}).status, 0);
    }
    std::string reply = c.reply;
    for (const auto& place : {std::make_pair(std::string("<V>"), roots), std::make_pair(std::string("<U>"), users)}) {
      const size_t at = reply.find(place.first);
      if (at != std::string::npos) reply.replace(at, place.first.size(), place.second);
    }
    FakeZktx zktx;
    zktx.services[50051].replies["logdir"] = reply;
    zktx.listeners[50051] = c.before;
    zktx.listenerError = c.listenerError;
    zktx.onLogDir = [&] { zktx.listeners[50051] = c.after; };
    TestQzc collector;
    QzFolder held;
    const std::string folder = collector.UmdLogFolder(home, &held);
    const std::string err = collector.Err();
    if (std::string(c.why).empty()) {
      EXPECT_EQ(err, "") << c.what;
      EXPECT_TRUE(held.IsOpen()) << c.what;
      EXPECT_NE(folder, home + "/qzlog/umd/") << c.what;
    } else {
      EXPECT_EQ(folder, home + "/qzlog/umd/") << c.what << ": " << err;
      EXPECT_FALSE(held.IsOpen()) << c.what;
      EXPECT_NE(err.find(notUsed + c.why + home + "/qzlog/umd/\n"), std::string::npos) << c.what << ": " << err;
    }
    EXPECT_EQ(zktx.openConnections, 0) << c.what;
  }
}

// A run that is not root's copies with its user's own rights: who listens on
// the service's port is not asked.
TEST(UmdLogFolder, NotAsRootTheServicesOwnerIsNotAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  qztest::TempDir dir;
  const std::string home = dir / "home";
  qztest::WriteFile(home + "/logs/app.1.log", "the user's");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(qztest::RunProgram("/bin/chown", {"-R", "65534:65534", home}).status, 0);
  FakeZktx zktx;
  zktx.services[50051].replies["logdir"] = "true,$HOME/logs/";
  zktx.listeners.clear();
  zktx.listenerError = EACCES;
  EXPECT_TRUE(qztest::RunAs(65534, [&] {
    TestQzc collector;
    QzFolder held;
    return collector.UmdLogFolder(home, &held) == home + "/logs/" && held.IsOpen() && collector.Err().empty();
  }));
}

// Below a home of another user, that user may put links on the way to the
// log folder: the folder is reached from the home one part at a time, and a
// link leads only to a folder of the home's owner (the home's own folder is
// examined the same way: UmdClear.TheHomesLogFolderIsClearedOnlyWhereTheHomesOwnerLeadsIt).
TEST(UmdLogFolder, ALinkOnTheWayBelowTheHomeLeadsOnlyToAFolderOfTheHomesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  qztest::TempDir dir;
  const std::string home = dir / "home";
  qztest::MakeDirs(home);
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  qztest::WriteFile(dir / "roots/umd/app.1.log", "root-only");
  qztest::WriteFile(dir / "theirs/umd/app.1.log", "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((dir / "theirs/umd").c_str(), 65534, 65534), 0);
  const struct {
    const char* reply;
    const char* target;  // where the link in place of "qzlog" leads
    bool taken;
  } cases[] = {
      {"true,$HOME/qzlog/umd/", "roots", false},
      {"true,$HOME/qzlog/umd/", "theirs", true},
  };
  for (const auto& c : cases) {
    ::unlink((home + "/qzlog").c_str());
    qztest::MakeSymlink(dir / c.target, home + "/qzlog");
    ASSERT_EQ(::lchown((home + "/qzlog").c_str(), 65534, 65534), 0);
    FakeZktx zktx;
    zktx.services[50051].replies["logdir"] = c.reply;
    TestQzc collector;
    QzFolder held;
    const std::string folder = collector.UmdLogFolder(home, &held);
    const std::string what = std::string(c.reply) + " -> " + c.target;
    EXPECT_EQ(held.IsOpen(), c.taken) << what << ": " << collector.Err();
    if (c.taken) {
      EXPECT_TRUE(qztest::FileExists(held.ProcPath("app.1.log"))) << what;
      EXPECT_EQ(qztest::ReadFile(held.ProcPath("app.1.log")), "theirs") << what;
    } else {
      EXPECT_EQ(folder, "") << what;
      EXPECT_NE(collector.Err().find("lies behind a link to"), std::string::npos) << what << ": " << collector.Err();
    }
  }
}

TEST(UmdLogCopy, CopiesTheEntriesThatDoNotBeginWithADot) {
  qztest::TempDir home;
  HomeGuard guard(home.path().c_str());
  OutputRoot root;
  qztest::WriteFile(home / "qzlog/umd/zkrt.1.log", "one\n");
  qztest::WriteFile(home / "qzlog/umd/-rf.2.log", "dash\n");
  qztest::WriteFile(home / "qzlog/umd/sub/zkrt.3.log", "three\n");
  qztest::WriteFile(home / "qzlog/umd/.lock", "");
  FakeZktx zktx;
  TestQzc collector;
  collector.CopyUmdLog(false);
  EXPECT_EQ(Entries(root.path + "/umd"), (std::set<std::string>{"zkrt.1.log", "-rf.2.log", "sub"}));
  EXPECT_EQ(qztest::ReadFile(root.path + "/umd/sub/zkrt.3.log"), "three\n");
  EXPECT_EQ(collector.Sleeps(), std::vector<long>{1000});
  EXPECT_EQ(collector.Err(), "");
}

// The copy leaves out only the names the collection itself puts into umd/ in
// that run: "syslog" when the system log is not empty (the link, or in a
// continuous collection the follower's file), in a one-shot collection the
// links to the rotated system logs there, and memInfo.csv when the memory
// monitor writes it. Every other name beginning with "syslog" is the user's
// and is copied; the system-log step makes exactly the names decided, beside
// the copy running at the same time. The machine is the example machine's
// /proc and /var/log (syslog and syslog.1), with the fake commands on PATH.
TEST(UmdLogCopy, OnlyTheNamesTheCollectionPutsIntoUmdItselfAreLeftOut) {
  enum SystemLogs { kSyslogAndRotated, kSyslogOnly, kRotatedOnly };
  // What stands in umd/ under a name: the user's copy, a link to the
  // machine's system log of that name, the follower's text, the monitor's table.
  const std::string users = "user's", link = "link", followed = "followed", table = "table";
  const std::string logger = "syslogger.4300001.log", appLog = "syslog-app.4300001.log";
  struct Case {
    const char* what;
    bool continuous;
    SystemLogs logs;
    const char* pid;  // the monitored process, "" none
    std::map<std::string, std::string> umd;
  } cases[] = {
      {"one-shot, the system log and a rotated one, monitored", false, kSyslogAndRotated, "4300001",
       {{"syslog", link}, {"syslog.1", link}, {logger, users}, {appLog, users}, {"memInfo.csv", table},
        {"zkrt.4300001.log", users}}},
      {"one-shot, the system log alone, not monitored", false, kSyslogOnly, "",
       {{"syslog", link}, {"syslog.1", users}, {logger, users}, {appLog, users}, {"memInfo.csv", users},
        {"zkrt.4300001.log", users}}},
      {"one-shot, a rotated system log alone, monitored", false, kRotatedOnly, "4300001",
       {{"syslog", users}, {"syslog.1", users}, {logger, users}, {appLog, users}, {"memInfo.csv", table},
        {"zkrt.4300001.log", users}}},
      {"continuous, the system log and a rotated one, monitored", true, kSyslogAndRotated, "4300001",
       {{"syslog", followed}, {"syslog.1", users}, {logger, users}, {appLog, users},
        {"zkrt.4300001.log", users}}},
      {"continuous, a rotated system log alone, not monitored", true, kRotatedOnly, "",
       {{"syslog", users}, {"syslog.1", users}, {logger, users}, {appLog, users}, {"memInfo.csv", users},
        {"zkrt.4300001.log", users}}},
  };
  const std::string path = std::getenv("PATH");
  for (const Case& c : cases) {
    qztest::TempDir machine;
    for (const char* part : {"/proc", "/var/log"}) qztest::CopyTree(qztest::ExampleMachine() + part, machine / part);
    if (c.logs == kSyslogOnly) ::unlink((machine / "var/log/syslog.1").c_str());
    if (c.logs == kRotatedOnly) ::unlink((machine / "var/log/syslog").c_str());
    qztest::SimRootGuard simRoot(machine.path());
    ::setenv("QZ_SIM_ROOT", machine.path().c_str(), 1);
    // A follower that writes one line and ends.
    qztest::TempDir bin;
    qztest::WriteFile(bin / "tail", "#!/bin/sh\necho followed\n");
    ASSERT_EQ(::chmod((bin / "tail").c_str(), 0755), 0);
    ::setenv("PATH", (bin.path() + ":" + qztest::SourceDir() + "/sim/bin:" + path).c_str(), 1);
    qztest::TempDir home;
    HomeGuard guard(home.path().c_str());
    for (const std::string& name : {std::string("syslog"), std::string("syslog.1"), logger, appLog,
                                    std::string("memInfo.csv"), std::string("zkrt.4300001.log")}) {
      qztest::WriteFile(home / "qzlog/umd/" + name, users + "\n");
    }
    OutputRoot root;
    FakeZktx zktx;
    qzlogtest::FakeDeviceApi api;
    TestQzc collector;
    if (c.continuous) {
      collector.DecideUmdOwnNames(true, c.pid);
      collector.CollectSyslog(true);
      collector.onSleep = [] { throw EndOfRun(); };
      EXPECT_THROW(collector.CopyUmdLog(true), EndOfRun) << c.what;
    } else {
      collector.Collect(false, {}, c.pid, 0, "umd");
    }
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("QZ_SIM_ROOT");
    std::map<std::string, std::string> umd;
    for (const std::string& name : Entries(root.path + "/umd")) {
      const std::string at = root.path + "/umd/" + name;
      const std::string text = qztest::ReadFile(at);
      struct stat st;
      ASSERT_EQ(::lstat(at.c_str(), &st), 0) << at;
      if (S_ISLNK(st.st_mode)) {
        umd[name] = std::filesystem::read_symlink(at) == machine / "var/log/" + name ? link : "a link elsewhere";
      } else if (text.rfind("Time,", 0) == 0) {
        umd[name] = table;
      } else {
        umd[name] = text.substr(0, text.find('\n'));
      }
    }
    EXPECT_EQ(umd, c.umd) << c.what;
    EXPECT_EQ(collector.Err(), "") << c.what;
  }
}

// The copies are the run's own: a folder copied with the user's ownership
// would let that user put a link in it, which the next copy of a continuous
// collection, run as root, writes through.
TEST(UmdLogCopy, CopiedFoldersBelongToTheRunsUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  qztest::TempDir home;
  HomeGuard guard(home.path().c_str());
  OutputRoot root;
  qztest::WriteFile(home / "qzlog/umd/sub/zkrt.3.log", "three\n");
  for (const char* path : {"qzlog", "qzlog/umd", "qzlog/umd/sub", "qzlog/umd/sub/zkrt.3.log"}) {
    ASSERT_EQ(::chown((home / path).c_str(), 65534, 65534), 0) << path;
  }
  ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
  FakeZktx zktx;
  TestQzc collector;
  collector.CopyUmdLog(false);
  EXPECT_EQ(collector.Err(), "");
  for (const char* copied : {"/umd/sub", "/umd/sub/zkrt.3.log"}) {
    struct stat st;
    ASSERT_EQ(::lstat((root.path + copied).c_str(), &st), 0) << copied;
    EXPECT_EQ(st.st_uid, 0u) << copied;
  }
  EXPECT_EQ(qztest::ReadFile(root.path + "/umd/sub/zkrt.3.log"), "three\n");
}

// A link in place of the home's own log folder is followed only to a folder
// of the home's owner, who can read it anyway; a folder of anyone else (the
// run's user too) is refused with one line. Changed after the first copy of a
// continuous collection, the link is examined again by the same rule: another
// folder of the home's owner is copied from then on, after a line; one of
// anyone else is not read, and the folder checked before is still copied.
TEST(UmdLogCopy, ALinkInPlaceOfTheHomesLogFolderIsFollowedOnlyToAFolderOfTheHomesOwner) {
  enum Swap { kNoSwap, kSwapToOwners, kSwapToOthers };  // where the link leads from the second pass on
  struct Case {
    const char* what;
    Swap swap;
    uid_t targetOwner;     // 0: as made
    uid_t homeOwner;       // 0: as made
    std::string copied;    // text of the copied zkrt.1.log, "" when none
  } cases[] = {
      {"a folder of the home's owner", kNoSwap, 0, 0, "checked\n"},
      {"changed to another folder of the home's owner once checked", kSwapToOwners, 0, 0, "the other folder\n"},
      {"changed to a folder of another user once checked", kSwapToOthers, 0, 0, "checked again\n"},
      {"a folder of another user", kNoSwap, 65534, 0, ""},
      {"a folder of the run's user, not of the home's owner", kNoSwap, 0, 65534, ""},
  };
  for (const Case& c : cases) {
    if ((c.targetOwner != 0 || c.homeOwner != 0 || c.swap == kSwapToOthers) && ::geteuid() != 0) {
      continue;  // needs root to give files away
    }
    qztest::TempDir home;
    qztest::TempDir target;
    qztest::TempDir outside;
    HomeGuard guard(home.path().c_str());
    OutputRoot root;
    qztest::WriteFile(target / "zkrt.1.log", "checked\n");
    SetTimes(target / "zkrt.1.log", 1000000000, 1000000000);  // older than any rewrite
    qztest::WriteFile(outside / "zkrt.1.log", "not copied yet\n");
    qztest::MakeDirs(home / "qzlog");
    qztest::MakeSymlink(target.path(), home / "qzlog/umd");
    if (c.targetOwner != 0) {
      ASSERT_EQ(::chown(target.path().c_str(), c.targetOwner, c.targetOwner), 0);
    }
    if (c.homeOwner != 0) {
      ASSERT_EQ(::chown(home.path().c_str(), c.homeOwner, c.homeOwner), 0);
    }
    if (c.swap == kSwapToOthers) {
      ASSERT_EQ(::chown(outside.path().c_str(), 65534, 65534), 0);
    }
    FakeZktx zktx;
    TestQzc collector;
    std::set<std::string> copied;
    std::string copiedText;
    collector.onSleep = [&] {
      if (collector.Sleeps().size() == 1) {
        // Both folders get a newer zkrt.1.log; the link now names the other.
        qztest::WriteFile(target / "zkrt.1.log", "checked again\n");
        qztest::WriteFile(outside / "zkrt.1.log", "the other folder\n");
        ::unlink((home / "qzlog/umd").c_str());
        qztest::MakeSymlink(outside.path(), home / "qzlog/umd");
      } else {
        copied = Entries(root.path + "/umd");
        copiedText = qztest::ReadFile(root.path + "/umd/zkrt.1.log");
        throw EndOfRun();
      }
    };
    const std::string folder = home.path() + "/qzlog/umd/";
    if (c.swap != kNoSwap) {
      EXPECT_THROW(collector.CopyUmdLog(true), EndOfRun) << c.what;
      EXPECT_EQ(copied, std::set<std::string>{"zkrt.1.log"}) << c.what;
      EXPECT_EQ(copiedText, c.copied) << c.what;
      EXPECT_EQ(collector.Err(),
                c.swap == kSwapToOwners
                    ? "get umd log: the log folder \"" + folder + "\" was made again, copying it from now on\n"
                    : "get umd log: the log folder \"" + folder + "\" was made again but is a link to \"" +
                          outside.path() +
                          "\", a folder the home's owner does not own; it is not copied, the folder taken before "
                          "still is\n")
          << c.what;
      EXPECT_EQ(std::filesystem::read_symlink(home / "qzlog/umd"), outside.path()) << c.what;
      continue;
    }
    collector.CopyUmdLog(false);
    if (c.copied.empty()) {
      EXPECT_TRUE(Entries(root.path + "/umd").empty()) << c.what;
      EXPECT_EQ(collector.Err(), "get umd log failed: the log folder \"" + folder + "\" is a link to \"" +
                                     target.path() + "\", a folder the home's owner does not own\n")
          << c.what;
    } else {
      EXPECT_EQ(Entries(root.path + "/umd"), std::set<std::string>{"zkrt.1.log"}) << c.what;
      EXPECT_EQ(qztest::ReadFile(root.path + "/umd/zkrt.1.log"), c.copied) << c.what;
      EXPECT_EQ(collector.Err(), "") << c.what;
    }
  }
}

TEST(UmdLogCopy, AFolderTheServiceNamesIsAwaitedAndExaminedWhenItComes) {
  enum Comes { kNever, kAsFolder, kAsLink };
  enum HomeFolder { kFolder, kLinkToOwners, kLinkToOthers };  // the home's own log folder
  struct Case {
    const char* what;
    bool continuous;
    Comes comes;                  // at the first wait
    std::vector<long> sleeps;
    std::set<std::string> copied;  // in umd/ after the first copy
    bool line;                     // the "not used, copying" line
    HomeFolder homeFolder = kFolder;
  } cases[] = {
      {"one pass: one wait, no copy", false, kNever, {3000}, {}, false},
      {"continuous: it comes as a folder", true, kAsFolder, {3000, 1000}, {"zkrt.7.log"}, false},
      {"continuous: it comes as a link", true, kAsLink, {3000, 1000}, {"zkrt.1.log"}, true},
      {"continuous: it comes as a link, and the home's folder is a link to a folder of the home's owner", true,
       kAsLink, {3000, 1000}, {"zkrt.1.log"}, true, kLinkToOwners},
      {"continuous: it comes as a link, and the home's folder is a link to another user's folder", true,
       kAsLink, {3000}, {}, false, kLinkToOthers},
  };
  for (const Case& c : cases) {
    if (c.homeFolder == kLinkToOthers && ::geteuid() != 0) continue;  // needs root to give files away
    qztest::TempDir home;
    qztest::TempDir outside;
    HomeGuard guard(home.path().c_str());
    OutputRoot root;
    if (c.homeFolder == kFolder) {
      qztest::WriteFile(home / "qzlog/umd/zkrt.1.log", "default\n");
    } else {
      qztest::WriteFile(outside / "zkrt.1.log", "linked\n");
      qztest::MakeDirs(home / "qzlog");
      qztest::MakeSymlink(outside.path(), home / "qzlog/umd");
      if (c.homeFolder == kLinkToOthers) {
        ASSERT_EQ(::chown(outside.path().c_str(), 65534, 65534), 0);
      }
    }
    qztest::WriteFile(home / "elsewhere/zkrt.7.log", "later\n");
    FakeZktx zktx;
    zktx.services[50051].replies["logdir"] = "true,$HOME/later/";
    TestQzc collector;
    std::set<std::string> copied;
    collector.onSleep = [&] {
      const size_t waits = collector.Sleeps().size();
      if (waits == 1 && c.comes == kAsFolder) {
        std::filesystem::rename(home / "elsewhere", home / "later");
      } else if (waits == 1 && c.comes == kAsLink) {
        qztest::MakeSymlink(home / "elsewhere", home / "later");
      } else if (waits == 2) {
        copied = Entries(root.path + "/umd");
        throw EndOfRun();
      }
    };
    if (c.continuous && c.sleeps.size() == 2) {
      EXPECT_THROW(collector.CopyUmdLog(true), EndOfRun) << c.what;
    } else {
      collector.CopyUmdLog(c.continuous);
    }
    EXPECT_EQ(collector.Sleeps(), c.sleeps) << c.what;
    EXPECT_EQ(copied, c.copied) << c.what;
    EXPECT_EQ(collector.Err().find("named by the platform tools service is not used, copying " + home.path() +
                                   "/qzlog/umd/\n") != std::string::npos,
              c.line)
        << c.what << ": " << collector.Err();
    // The home's folder taken in the named one's place is examined too: when
    // it may not be copied either, one line says so.
    if (c.homeFolder == kLinkToOthers) {
      EXPECT_EQ(collector.Err(), "get umd log failed: the log folder \"" + home.path() +
                                     "/later/\" named by the platform tools service is not used, and the home's "
                                     "log folder \"" + home.path() + "/qzlog/umd/\" is a link to \"" + outside.path() +
                                     "\", a folder the home's owner does not own\n")
          << c.what;
    }
  }
}

// A continuous collection examines the name of its log folder again before
// every later pass, by the rule the folder was taken under: a folder made
// again there (the old one removed, or renamed away) is copied from then on
// after one line; a folder renamed away with nothing in its place is still
// copied; a removed folder is waited for; a name that leads to something
// that may not be copied is said once, and nothing behind it is read.
TEST(UmdLogCopy, ALogFolderMadeAgainIsCopiedFromThen) {
  using Change = std::function<void(size_t wait, const std::string& logs, const std::string& outside)>;
  const auto makeAgain = [](const std::string& logs) {
    std::filesystem::remove_all(logs);
    qztest::WriteFile(logs + "/zkrt.2.log", "made again\n");
  };
  const std::string madeAgain = "\" was made again, copying it from now on\n";
  const Change madeAgainAtTheFirstWait = [&](size_t wait, const std::string& logs, const std::string&) {
    if (wait == 1) makeAgain(logs);
  };
  struct Case {
    const char* what;
    bool serviceNamed;  // the service names a folder outside the home
    Change change;      // at each wait
    std::vector<long> sleeps;
    std::set<std::string> copied;  // in umd/ at the last wait
    std::string err;               // after "get umd log: the log folder \"<folder>"
    bool asRoot = false;
    bool serviceNamesHome = false;  // the service names the home's own folder
  } cases[] = {
      {"removed and made again", false, madeAgainAtTheFirstWait, {1000, 1000}, {"zkrt.1.log", "zkrt.2.log"},
       madeAgain},
      {"removed, and made again later", false,
       [&](size_t wait, const std::string& logs, const std::string&) {
         if (wait == 1) std::filesystem::remove_all(logs);
         if (wait == 2) makeAgain(logs);
       },
       {1000, 3000, 1000}, {"zkrt.1.log", "zkrt.2.log"}, madeAgain},
      {"the folder the service names, removed and made again", true, madeAgainAtTheFirstWait, {1000, 1000},
       {"zkrt.1.log", "zkrt.2.log"}, madeAgain},
      {"renamed away and made again", false,
       [&](size_t wait, const std::string& logs, const std::string&) {
         if (wait != 1) return;
         std::filesystem::rename(logs, logs + ".old");
         qztest::WriteFile(logs + ".old/zkrt.9.log", "in the renamed folder\n");
         qztest::WriteFile(logs + "/zkrt.2.log", "made again\n");
       },
       {1000, 1000}, {"zkrt.1.log", "zkrt.2.log"}, madeAgain},
      {"renamed away, nothing in its place", false,
       [&](size_t wait, const std::string& logs, const std::string&) {
         if (wait != 1) return;
         std::filesystem::rename(logs, logs + ".old");
         qztest::WriteFile(logs + ".old/zkrt.2.log", "in the renamed folder\n");
       },
       {1000, 1000}, {"zkrt.1.log", "zkrt.2.log"}, ""},
      {"removed, and a link to another user's folder in its place", false,
       [&](size_t wait, const std::string& logs, const std::string& outside) {
         if (wait != 1) return;
         std::filesystem::remove_all(logs);
         qztest::MakeSymlink(outside, logs);
       },
       {1000, 3000, 3000}, {"zkrt.1.log"}, "\" was made again but is a link to \"", true},
      // The home's own folder named by the service is examined by the rules
      // the start applies to it: a link to a folder of the home's owner is
      // copied, one to another user's folder is refused for what it is.
      {"the home's folder the service names, replaced by a link to another folder of the home's owner", false,
       [&](size_t wait, const std::string& logs, const std::string&) {
         if (wait != 1) return;
         std::filesystem::remove_all(logs);
         qztest::WriteFile(logs + ".new/zkrt.2.log", "made again\n");
         qztest::MakeSymlink(logs + ".new", logs);
       },
       {1000, 1000}, {"zkrt.1.log", "zkrt.2.log"}, madeAgain, false, true},
      {"the home's folder the service names, replaced by a link to another user's folder", false,
       [&](size_t wait, const std::string& logs, const std::string& outside) {
         if (wait != 1) return;
         std::filesystem::remove_all(logs);
         qztest::MakeSymlink(outside, logs);
       },
       {1000, 3000, 3000}, {"zkrt.1.log"}, "\" was made again but is a link to \"", true, true},
  };
  for (const Case& c : cases) {
    if (c.asRoot && ::geteuid() != 0) continue;  // needs root to give files away
    qztest::TempDir home;
    qztest::TempDir elsewhere;
    qztest::TempDir outside;
    HomeGuard guard(home.path().c_str());
    OutputRoot root;
    const std::string logs = c.serviceNamed ? elsewhere / "logs" : home / "qzlog/umd";
    qztest::WriteFile(logs + "/zkrt.1.log", "first\n");
    qztest::WriteFile(outside / "zkrt.7.log", "not for the report\n");
    if (c.asRoot) {
      ASSERT_EQ(::chown(outside.path().c_str(), 65534, 65534), 0);
    }
    FakeZktx zktx;
    if (c.serviceNamed) zktx.services[50051].replies["logdir"] = "true," + logs + "/";
    if (c.serviceNamesHome) zktx.services[50051].replies["logdir"] = "true,$HOME/qzlog/umd/";
    TestQzc collector;
    std::set<std::string> copied;
    collector.onSleep = [&] {
      const size_t wait = collector.Sleeps().size();
      if (wait == c.sleeps.size()) {
        copied = Entries(root.path + "/umd");
        throw EndOfRun();
      }
      c.change(wait, logs, outside.path());
    };
    EXPECT_THROW(collector.CopyUmdLog(true), EndOfRun) << c.what;
    EXPECT_EQ(collector.Sleeps(), c.sleeps) << c.what;
    EXPECT_EQ(copied, c.copied) << c.what;
    const std::string err = collector.Err();
    if (c.err.empty()) {
      EXPECT_EQ(err, "") << c.what;
    } else {
      EXPECT_EQ(err.rfind("get umd log: the log folder \"" + logs + "/" + c.err, 0), 0u) << c.what << ": " << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    }
    EXPECT_EQ(qztest::FilesHolding(root.path, "not for the report"), std::vector<std::string>{}) << c.what;
  }
}

TEST(UmdLogCopy, NothingToCopy) {
  struct Case {
    const char* what;
    bool makeFolder;
    bool dotEntry;
    std::vector<long> sleeps;
  } cases[] = {
      {"no folder: one wait of 3 s", false, false, {3000}},
      {"an empty folder", true, false, {}},
      {"only dot entries count as empty", true, true, {}},
  };
  for (const Case& c : cases) {
    qztest::TempDir home;
    HomeGuard guard(home.path().c_str());
    OutputRoot root;
    if (c.makeFolder) qztest::MakeDirs(home / "qzlog/umd");
    if (c.dotEntry) qztest::WriteFile(home / "qzlog/umd/.hidden", "");
    FakeZktx zktx;
    TestQzc collector;
    collector.CopyUmdLog(false);
    EXPECT_TRUE(Entries(root.path + "/umd").empty()) << c.what;
    EXPECT_EQ(collector.Sleeps(), c.sleeps) << c.what;
    EXPECT_EQ(collector.Err(), "") << c.what;
  }
}

TEST(UmdLogCopy, WithoutHomeThePasswordDatabaseHomeIsUsed) {
  struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::string home = entry->pw_dir;
  qztest::TempDir logs;
  qztest::WriteFile(logs / "zkrt.3.log", "three\n");
  const std::string tooLong(300, 'n');  // longer than any file name may be
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    const std::string label = value == nullptr ? "HOME unset" : "HOME empty";
    HomeGuard guard(value);
    EXPECT_EQ(HomeFolder(), home) << label;
    {
      // The copy runs: from a folder the service names, into umd/.
      OutputRoot root;
      FakeZktx zktx;
      zktx.services[50051].replies["logdir"] = "true," + logs.path() + "/";
      TestQzc collector;
      collector.CopyUmdLog(false);
      EXPECT_EQ(collector.Err(), "") << label;
      EXPECT_EQ(Entries(root.path + "/umd"), std::set<std::string>{"zkrt.3.log"}) << label;
    }
    {
      // "$HOME" in the service's text and the default folder both stand for
      // the password database's home (a name no folder can have is refused,
      // so the line shows them; nothing below that home is touched).
      OutputRoot root;
      FakeZktx zktx;
      zktx.services[50051].replies["logdir"] = "true,$HOME/" + tooLong;
      TestQzc collector;
      collector.CopyUmdLog(false);
      const std::string err = collector.Err();
      EXPECT_EQ(err.substr(0, err.find('\n')),
                "get umd log: the log folder \"" + home + "/" + tooLong +
                    "\" named by the platform tools service is not used, copying " + home + "/qzlog/umd/")
          << label;
    }
  }
}

// Mode, times and kind of one copied entry: "0640 1000000100 1000000200",
// "link -> target 1000000100 1000000200" (atime, mtime); "" when missing.
std::string Copied(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "";
  const std::string times = " " + std::to_string(st.st_atim.tv_sec) + " " + std::to_string(st.st_mtim.tv_sec);
  if (S_ISLNK(st.st_mode)) return "link -> " + std::filesystem::read_symlink(path).string() + times;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string(S_ISDIR(st.st_mode) ? "folder " : "") + mode + times;
}

// The copy keeps what `cp -rpu --no-preserve=ownership` keeps: the times and
// the mode bits (never a setuid or setgid bit), links as links, nested
// folders; FIFOs are not logs and are left out.
TEST(UmdLogCopy, KeepsTimesModesAndLinksOfTheWholeTree) {
  qztest::TempDir home;
  HomeGuard guard(home.path().c_str());
  OutputRoot root;
  const std::string logs = home / "qzlog/umd";
  qztest::WriteFile(logs + "/zkrt.1.log", "one\n");
  qztest::WriteFile(logs + "/sub/deeper/zkrt.2.log", "two\n");
  qztest::WriteFile(logs + "/sub/.state", "dot entries below the top are copied\n");
  qztest::WriteFile(logs + "/run.sh", "#!/bin/sh\n");
  qztest::MakeSymlink("zkrt.1.log", logs + "/latest");
  qztest::MakeSymlink("/nowhere", logs + "/sub/dangling");
  ASSERT_EQ(::mkfifo((logs + "/sub/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((logs + "/zkrt.1.log").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((logs + "/run.sh").c_str(), 06755), 0);
  ASSERT_EQ(::chmod((logs + "/sub/deeper").c_str(), 01750), 0);
  ASSERT_EQ(::chmod((logs + "/sub").c_str(), 02750), 0);
  SetTimes(logs + "/zkrt.1.log", 1000000100, 1000000200);
  SetTimes(logs + "/run.sh", 1000000101, 1000000201);
  SetTimes(logs + "/latest", 1000000102, 1000000202);
  SetTimes(logs + "/sub/deeper/zkrt.2.log", 1000000103, 1000000203);
  SetTimes(logs + "/sub/deeper", 1000000104, 1000000204);
  SetTimes(logs + "/sub", 1000000105, 1000000205);
  FakeZktx zktx;
  TestQzc collector;
  collector.CopyUmdLog(false);
  EXPECT_EQ(collector.Err(), "");
  const std::string umd = root.path + "/umd/";
  const std::pair<const char*, std::string> expected[] = {
      {"zkrt.1.log", "0640 1000000100 1000000200"},
      {"run.sh", "0755 1000000101 1000000201"},
      {"latest", "link -> zkrt.1.log 1000000102 1000000202"},
      {"sub/deeper/zkrt.2.log", "0644 1000000103 1000000203"},
      {"sub/deeper", "folder 1750 1000000104 1000000204"},
      {"sub", "folder 0750 1000000105 1000000205"},
      {"sub/pipe", ""},
  };
  for (const auto& entry : expected) EXPECT_EQ(Copied(umd + entry.first), entry.second) << entry.first;
  EXPECT_EQ(Copied(umd + "sub/dangling").rfind("link -> /nowhere ", 0), 0u);
  EXPECT_EQ(qztest::ReadFile(umd + "sub/deeper/zkrt.2.log"), "two\n");
  EXPECT_EQ(qztest::ReadFile(umd + "sub/.state"), "dot entries below the top are copied\n");
}

// Root's copies never grant write to group or others: another user could
// change what root collected (and root's pack of the collection refuses a
// tree others can change). Any other user's copies keep the mode bits.
TEST(UmdLogCopy, RootsCopiesGrantNoWriteToGroupOrOthers) {
  qztest::TempDir home;
  HomeGuard guard(home.path().c_str());
  OutputRoot root;
  const std::string logs = home / "qzlog/umd/";
  const bool asRoot = ::geteuid() == 0;
  const struct {
    const char* name;
    mode_t mode;
    mode_t copied;  // as root; the mode itself otherwise
  } entries[] = {
      {"app", 0777, 0755},
      {"app/shared", 01777, 01755},
      {"group", 02775, 0755},
      {"app/zkrt.1.log", 0666, 0644},
      {"group/zkrt.2.log", 0664, 0644},
      {"zkrt.3.log", 0640, 0640},
  };
  qztest::MakeDirs(logs + "app/shared");
  qztest::MakeDirs(logs + "group");
  for (const auto& entry : entries) {
    if (std::string(entry.name).find(".log") != std::string::npos) qztest::WriteFile(logs + entry.name, "x\n");
  }
  // Deepest first: a folder's own mode last.
  for (auto it = std::rbegin(entries); it != std::rend(entries); ++it) {
    ASSERT_EQ(::chmod((logs + it->name).c_str(), it->mode), 0) << it->name;
  }
  FakeZktx zktx;
  TestQzc collector;
  collector.CopyUmdLog(false);
  EXPECT_EQ(collector.Err(), "");
  for (const auto& entry : entries) {
    struct stat st;
    ASSERT_EQ(::lstat((root.path + "/umd/" + entry.name).c_str(), &st), 0) << entry.name;
    // A setgid bit is never kept.
    const mode_t expected = asRoot ? entry.copied : entry.mode & ~S_ISGID;
    EXPECT_EQ(st.st_mode & 07777, expected) << entry.name << std::oct << " " << (st.st_mode & 07777);
  }
}

// A file (or link) is copied again only when it is newer than its copy.
TEST(UmdLogCopy, AFileIsCopiedOnlyWhenItIsNewerThanItsCopy) {
  struct Case {
    const char* what;
    time_t copyTime;  // modification time of the copy already there; 0: none
    bool copied;
  } cases[] = {
      {"no copy yet", 0, true},
      {"a copy older than the file", 1000000199, true},
      {"a copy of the file's time", 1000000200, false},
      {"a copy newer than the file", 1000000201, false},
  };
  for (const Case& c : cases) {
    qztest::TempDir home;
    HomeGuard guard(home.path().c_str());
    OutputRoot root;
    for (const char* name : {"zkrt.1.log", "sub/zkrt.2.log"}) {
      qztest::WriteFile(home / "qzlog/umd/" + name, "new\n");
      SetTimes(home / "qzlog/umd/" + name, 1000000200, 1000000200);
    }
    qztest::MakeSymlink("new-target", home / "qzlog/umd/latest");
    SetTimes(home / "qzlog/umd/latest", 1000000200, 1000000200);
    if (c.copyTime != 0) {
      for (const char* name : {"zkrt.1.log", "sub/zkrt.2.log"}) {
        qztest::WriteFile(root.path + "/umd/" + name, "old\n");
        SetTimes(root.path + "/umd/" + name, c.copyTime, c.copyTime);
      }
      qztest::MakeSymlink("old-target", root.path + "/umd/latest");
      SetTimes(root.path + "/umd/latest", c.copyTime, c.copyTime);
    }
    FakeZktx zktx;
    TestQzc collector;
    collector.CopyUmdLog(false);
    EXPECT_EQ(collector.Err(), "") << c.what;
    const std::string text = c.copied ? "new\n" : "old\n";
    EXPECT_EQ(qztest::ReadFile(root.path + "/umd/zkrt.1.log"), text) << c.what;
    EXPECT_EQ(qztest::ReadFile(root.path + "/umd/sub/zkrt.2.log"), text) << c.what;
    EXPECT_EQ(std::filesystem::read_symlink(root.path + "/umd/latest"), c.copied ? "new-target" : "old-target")
        << c.what;
  }
}

// An entry that cannot be copied is named with the reason; the entries after
// it are still copied in that pass. The default export ends with that pass; a
// continuous collection goes on: the next passes copy the rest (a log written
// later too) and try the entry again without naming it again.
TEST(UmdLogCopy, AFailingEntryIsNamedOnceAndTheOthersAreCopied) {
  struct Case {
    const char* what;
    const char* failing;  // the entry that fails
    bool folderInUmd;     // umd/ holds a folder in its place (else a file)
    int error;
    bool continuous;
  } cases[] = {
      {"a file where a folder is", "b.log", true, EISDIR, false},
      {"a folder where a file is", "b.log", false, ENOTDIR, false},
      {"a file where a folder is, continuous", "b.log", true, EISDIR, true},
      {"a folder where a file is, continuous", "b.log", false, ENOTDIR, true},
  };
  for (const Case& c : cases) {
    qztest::TempDir home;
    HomeGuard guard(home.path().c_str());
    OutputRoot root;
    const std::string logs = home / "qzlog/umd/";
    qztest::WriteFile(logs + "a.log", "a\n");
    qztest::WriteFile(logs + "c.log", "c\n");
    qztest::WriteFile(root.path + "/umd/" + c.failing + (c.folderInUmd ? "/kept" : ""), "earlier\n");
    qztest::WriteFile(logs + c.failing + (c.folderInUmd ? "" : "/inner.log"), "user's\n");
    SetTimes(logs + "a.log", 1000000000, 1000000000);  // older than any rewrite
    FakeZktx zktx;
    TestQzc collector;
    collector.onSleep = [&] {
      if (collector.Sleeps().size() == 1) {
        qztest::WriteFile(logs + "a.log", "a, later\n");
        qztest::WriteFile(logs + "d.log", "d\n");
      } else if (collector.Sleeps().size() == 3) {
        throw EndOfRun();
      }
    };
    if (c.continuous) {
      EXPECT_THROW(collector.CopyUmdLog(true), EndOfRun) << c.what;
    } else {
      collector.CopyUmdLog(false);
    }
    EXPECT_EQ(collector.Err(), "get umd log failed: copy " + logs + c.failing + " failed, " +
                                   std::strerror(c.error) + "\n")
        << c.what;
    const std::vector<long> sleeps = c.continuous ? std::vector<long>{1000, 1000, 1000} : std::vector<long>{};
    EXPECT_EQ(collector.Sleeps(), sleeps) << c.what;
    EXPECT_EQ(qztest::ReadFile(root.path + "/umd/a.log"), c.continuous ? "a, later\n" : "a\n") << c.what;
    EXPECT_EQ(qztest::ReadFile(root.path + "/umd/c.log"), "c\n") << c.what;
    EXPECT_EQ(qztest::FileExists(root.path + "/umd/d.log"), c.continuous) << c.what;
    EXPECT_EQ(qztest::ReadFile(root.path + "/umd/" + c.failing + (c.folderInUmd ? "/kept" : "")), "earlier\n")
        << c.what;
  }
}

// A log removed (or rotated away) between the listing of its folder and its
// copy is gone, not failed: whatever it was, nothing is named for it.
TEST(UmdLogCopy, AnEntryGoneSinceTheListingIsNoFailure) {
  qztest::TempDir logs;
  qztest::TempDir copies;
  qztest::WriteFile(logs / "a.log", "a\n");
  qztest::WriteFile(logs / "sub/b.log", "b\n");
  QzFolder from(::open(logs.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), logs.path());
  QzFolder into(::open(copies.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), copies.path());
  const std::vector<QzCopyFailure> failures =
      CopyLogEntries(from, {"a.log", "gone.1.log", "sub", "zkrt.2.tmp3"}, into);
  EXPECT_TRUE(failures.empty()) << failures.front().entry << ": " << failures.front().reason;
  EXPECT_EQ(Entries(copies.path()), (std::set<std::string>{"a.log", "sub"}));
  EXPECT_EQ(qztest::ReadFile(copies / "sub/b.log"), "b\n");
}

// The home of another user: after the first copy that user swaps their log
// folder (or a folder in it, or the folder above it) for a link to a folder
// only root may read. The next passes read the folder examined first, and
// nothing behind the link reaches umd/.
TEST(UmdLogCopy, AFolderSwappedForALinkAfterTheFirstCopyRedirectsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string secret = "root-only text 5d21e8";
  struct Case {
    const char* what;
    const char* swapped;  // below the home
    const char* newLog;   // written by the user before the second pass, below the home
    std::string err;      // after the home's log folder
    std::set<std::string> copied;
  } cases[] = {
      // The name leads to a link that may not be followed: said once.
      {"the log folder", "qzlog/umd", "qzlog/umd.old/zkrt.1.log", "/\" was made again but is a link to \"",
       {"zkrt.1.log", "sub", "sub/zkrt.2.log"}},
      {"the folder above it", "qzlog", "qzlog.old/umd/zkrt.1.log", "/\" was made again but is a link to \"",
       {"zkrt.1.log", "sub", "sub/zkrt.2.log"}},
      // The copy of the folder stays a folder: the link is not copied over it.
      {"a folder in it", "qzlog/umd/sub", "qzlog/umd/zkrt.1.log",
       "/sub failed, " + std::string(std::strerror(EISDIR)),
       {"zkrt.1.log", "sub", "sub/zkrt.2.log", "sub.old", "sub.old/zkrt.2.log"}},
  };
  for (const Case& c : cases) {
    qztest::TempDir home;
    qztest::TempDir rootOnly;  // 0700, root's
    qztest::WriteFile(rootOnly / "sec.txt", secret + "\n");
    ASSERT_EQ(::chmod((rootOnly / "sec.txt").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    qztest::WriteFile(home / "qzlog/umd/zkrt.1.log", "first\n");
    qztest::WriteFile(home / "qzlog/umd/sub/zkrt.2.log", "nested\n");
    SetTimes(home / "qzlog/umd/zkrt.1.log", 1000000000, 1000000000);
    for (const char* path : {"", "qzlog", "qzlog/umd", "qzlog/umd/sub", "qzlog/umd/zkrt.1.log",
                             "qzlog/umd/sub/zkrt.2.log"}) {
      ASSERT_EQ(::lchown((home / path).c_str(), 65534, 65534), 0) << path;
    }
    HomeGuard guard(home.path().c_str());
    OutputRoot root;
    FakeZktx zktx;
    TestQzc collector;
    std::set<std::string> copied;
    std::vector<std::string> holding;
    std::string newText;
    auto lookAtUmd = [&] {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path + "/umd")) {
        copied.insert(entry.path().string().substr(root.path.size() + 5));
      }
      holding = qztest::FilesHolding(root.path, "root-only text");
      newText = qztest::ReadFile(root.path + "/umd/zkrt.1.log");
    };
    collector.onSleep = [&] {
      if (collector.Sleeps().size() == 1) {
        const std::string swapped = home / c.swapped;
        ASSERT_TRUE(qztest::RunAs(65534, [&] {
          const std::string newLog = home / c.newLog;
          if (::rename(swapped.c_str(), (swapped + ".old").c_str()) != 0) return false;
          if (std::string(c.swapped) == "qzlog" && ::mkdir(swapped.c_str(), 0755) != 0) return false;
          const std::string link = std::string(c.swapped) == "qzlog" ? swapped + "/umd" : swapped;
          if (::symlink(rootOnly.path().c_str(), link.c_str()) != 0) return false;
          std::ofstream(newLog) << "second\n";
          return true;
        }));
      } else if (collector.Sleeps().size() == 3) {
        lookAtUmd();
        throw EndOfRun();
      }
    };
    EXPECT_THROW(collector.CopyUmdLog(true), EndOfRun) << c.what;
    const std::string err = collector.Err();
    const std::string lead = std::string(std::string(c.swapped) == "qzlog/umd/sub" ? "get umd log failed: copy "
                                                                                  : "get umd log: the log folder \"") +
                             home.path() + "/qzlog/umd" + c.err;
    EXPECT_EQ(err.rfind(lead, 0), 0u) << c.what << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    EXPECT_EQ(err.find("get umd log failed: the log folder"), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(copied, c.copied) << c.what;
    EXPECT_EQ(holding, std::vector<std::string>{}) << c.what;
    // The user's folder is still copied: the log written after the swap too.
    EXPECT_EQ(newText, "second\n") << c.what;
    EXPECT_EQ(collector.Err().find("root-only"), std::string::npos) << c.what;
  }
}

TEST(UmdClear, RemovesTheLogsOfProcessesThatAreNotListed) {
  qztest::TempDir dir;
  const std::string folder = dir / "umd";
  for (const char* name : {"memInfo.csv", "syslog", "app.1234.log", "app.999.log", "README", "x.1234",
                           "zkrt.1234.2.log"}) {
    qztest::WriteFile(folder + "/" + name, "x");
  }
  qztest::MakeDirs(folder + "/cache.999");
  qztest::WriteFile(dir / "outside.log", "keep");
  qztest::MakeSymlink(dir / "outside.log", folder + "/link.999.log");
  gUmdLivePids.Set({"1234"});
  EXPECT_EQ(ClearUmdLogDir(folder + "/", QzUmdFolderRemoval::kWhole), 0);
  EXPECT_EQ(Entries(folder), (std::set<std::string>{"memInfo.csv", "syslog", "app.1234.log", "x.1234",
                                                    "zkrt.1234.2.log"}));
  // A link in the folder goes, not what it points to.
  EXPECT_EQ(qztest::ReadFile(dir / "outside.log"), "keep");
  gUmdLivePids.Set({});
}

TEST(UmdClear, ALinkInPlaceOfTheFolderIsNotFollowed) {
  qztest::TempDir dir;
  qztest::WriteFile(dir / "victim/app.999.log", "x");
  qztest::MakeSymlink(dir / "victim", dir / "umd");
  gUmdLivePids.Set({});
  for (const QzUmdFolderRemoval folders : {QzUmdFolderRemoval::kWhole, QzUmdFolderRemoval::kOnlyEmpty}) {
    std::vector<std::string> failures;
    EXPECT_EQ(ClearUmdLogDir(dir / "umd", folders, &failures), 1);
    EXPECT_EQ(ClearUmdLogDir(dir / "umd/", folders, &failures), 1);
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_TRUE(qztest::FileExists(dir / "victim/app.999.log"));
    // No folder at all: nothing to clear.
    EXPECT_EQ(ClearUmdLogDir(dir / "missing/", folders), 0);
  }
}

// `--clear` of the home's log folder takes the folder as the collection does:
// reached from the home one part at a time, a link on the way (in place of
// "qzlog" or of "umd") only to a folder of the home's owner, the folder
// itself of the run's user or the home's owner. A home of another user
// cannot lead the clearing into a folder of root's.
TEST(UmdClear, TheHomesLogFolderIsClearedOnlyWhereTheHomesOwnerLeadsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the home to another user";
  constexpr uid_t kNobody = 65534;
  const struct {
    const char* what;
    std::function<void(const std::string& home, const std::string& outside)> plant;
    int result;
    const char* why;      // part of the reason, "" when cleared
    const char* cleared;  // the folder whose app.999.log goes ("" none)
  } cases[] = {
      {"qzlog links to root's folder",
       [](const std::string& home, const std::string& outside) {
         qztest::MakeSymlink(outside, home + "/qzlog");
         ::lchown((home + "/qzlog").c_str(), kNobody, kNobody);
       },
       1, "lies behind a link to", ""},
      {"umd links to root's folder",
       [](const std::string& home, const std::string& outside) {
         qztest::MakeDirs(home + "/qzlog");
         ::chown((home + "/qzlog").c_str(), kNobody, kNobody);
         qztest::MakeSymlink(outside + "/umd", home + "/qzlog/umd");
         ::lchown((home + "/qzlog/umd").c_str(), kNobody, kNobody);
       },
       1, "is a link to", ""},
      {"qzlog links to a folder of the home's owner",
       [](const std::string& home, const std::string& outside) {
         ::chown(outside.c_str(), kNobody, kNobody);
         qztest::MakeSymlink(outside, home + "/qzlog");
         ::lchown((home + "/qzlog").c_str(), kNobody, kNobody);
       },
       0, "", "outside"},
      {"the home's own folder",
       [](const std::string& home, const std::string&) {
         qztest::WriteFile(home + "/qzlog/umd/app.999.log", "x");
         qztest::WriteFile(home + "/qzlog/umd/app.1234.log", "x");
         ::chown((home + "/qzlog/umd").c_str(), kNobody, kNobody);
       },
       0, "", "home"},
      {"a folder of a third user",
       [](const std::string& home, const std::string&) {
         qztest::WriteFile(home + "/qzlog/umd/app.999.log", "x");
         ::chown((home + "/qzlog/umd").c_str(), kNobody - 1, kNobody - 1);
       },
       1, "is not a folder of the run's user or of the home's owner", ""},
      {"no log folder", [](const std::string&, const std::string&) {}, 0, "", ""},
  };
  for (const auto& c : cases) {
    qztest::TempDir dir;
    const std::string home = dir / "home";
    const std::string outside = dir / "outside";
    qztest::MakeDirs(home);
    ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    qztest::WriteFile(outside + "/umd/app.999.log", "root's");
    qztest::WriteFile(outside + "/umd/app.1234.log", "root's");
    ASSERT_EQ(::chmod(outside.c_str(), 0700), 0);
    c.plant(home, outside);
    gUmdLivePids.Set({"1234"});
    std::vector<std::string> failures;
    EXPECT_EQ(ClearHomeUmdLogDir(home, &failures), c.result) << c.what;
    EXPECT_LE(failures.size(), 1u) << c.what;
    const std::string why = failures.empty() ? "" : failures[0];
    EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    EXPECT_EQ(why.empty(), c.result == 0) << c.what;
    EXPECT_EQ(qztest::FileExists(outside + "/umd/app.999.log"), std::string(c.cleared) != "outside") << c.what;
    EXPECT_TRUE(qztest::FileExists(outside + "/umd/app.1234.log")) << c.what;
    if (std::string(c.cleared) == "home") {
      EXPECT_FALSE(qztest::FileExists(home + "/qzlog/umd/app.999.log")) << c.what;
      EXPECT_TRUE(qztest::FileExists(home + "/qzlog/umd/app.1234.log")) << c.what;
    }
    gUmdLivePids.Set({});
  }
}

// A port file that is there but cannot be read whole leaves the live
// processes unknown: the closing work removes nothing and says why. Only a
// missing port file lists no process.
TEST(UmdClear, APortFileThatCannotBeReadWholeKeepsEveryLog) {
  qztest::TempDir home;
  HomeGuard guard(home.path().c_str());
  const std::string path = home / "zkRpcPort.ini";
  std::string overLimit = "1234,50051,app\n";
  while (overLimit.size() <= (size_t{1} << 20)) overLimit += "5,50052,train\n";
  const std::string refused = "remove old umd log file failed: cannot read the port file " + path + " whole, ";
  const std::string tooLarge = refused + std::strerror(EFBIG) + "; nothing removed\n";
  struct Case {
    const char* what;
    std::string text;  // "" with no file: see `what`
    std::string err;
    std::set<std::string> left;
  } cases[] = {
      {"a line over 4096 bytes", "1234,50051,app\n" + std::string(5000, '7') + ",1,x\n", tooLarge,
       {"app.1234.log", "app.999.log"}},
      {"a file over 1 MiB", overLimit, tooLarge, {"app.1234.log", "app.999.log"}},
      {"a FIFO", "", refused + "not a regular file; nothing removed\n", {"app.1234.log", "app.999.log"}},
      {"linked to /dev/zero", "", refused + "not a regular file; nothing removed\n",
       {"app.1234.log", "app.999.log"}},
      {"read whole", "1234,50051,app\n", "", {"app.1234.log"}},
      {"missing", "", "", {}},
  };
  for (const Case& c : cases) {
    const std::string what = c.what;
    ::unlink(path.c_str());
    if (what == "a FIFO") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (what == "linked to /dev/zero") {
      qztest::MakeSymlink("/dev/zero", path);
    } else if (what != "missing") {
      qztest::WriteFile(path, c.text);
    }
    gUmdLivePids.Set({});
    gUmdPortFileFailure.Set("");
    OutputRoot root;
    qztest::WriteFile(root.path + "/umd/app.1234.log", "x");
    qztest::WriteFile(root.path + "/umd/app.999.log", "x");
    // A continuous collection loads the port file when it changed.
    TestQzc collector;
    collector.RefreshUmdPids();
    ::testing::internal::CaptureStderr();
    ClearCollectedUmdLogs();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.what;
    EXPECT_EQ(Entries(root.path + "/umd"), c.left) << c.what;
    EXPECT_EQ(collector.Err(), "") << c.what;
  }
  gUmdLivePids.Set({});
  gUmdPortFileFailure.Set("");
}

// The closing work clears the run's own umd/, held since it was made: renamed
// away with a link to another folder in its place, it is still the folder
// cleared, and nothing behind the link is touched.
TEST(UmdClear, TheClosingWorkClearsTheHeldFolderNotWhereALinkInItsPlaceLeads) {
  OutputRoot root;
  qztest::WriteFile(root.path + "/umd/zkrt.5.log", "x");
  ASSERT_EQ(::rename((root.path + "/umd").c_str(), (root.path + "/umd.away").c_str()), 0);
  qztest::WriteFile(root.path + "/elsewhere/zkrt.5.log", "x");
  qztest::MakeSymlink(root.path + "/elsewhere", root.path + "/umd");
  gUmdLivePids.Set({});
  ::testing::internal::CaptureStderr();
  ClearCollectedUmdLogs();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(qztest::FileExists(root.path + "/umd.away/zkrt.5.log"));
  EXPECT_TRUE(qztest::FileExists(root.path + "/elsewhere/zkrt.5.log"));
  // A copied folder goes whole, its namesake behind the link stays.
  qztest::WriteFile(root.path + "/umd.away/keep.999/inner", "x");
  qztest::WriteFile(root.path + "/elsewhere/keep.999/inner", "x");
  ::testing::internal::CaptureStderr();
  ClearCollectedUmdLogs();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(qztest::FileExists(root.path + "/umd.away/keep.999"));
  EXPECT_TRUE(qztest::FileExists(root.path + "/elsewhere/keep.999/inner"));
}

// What `work` returns when run in a child process as another user (65534).
std::string AsAnotherUser(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  const bool ran = qztest::RunAs(65534, [&] {
    const std::string text = work();
    return WriteWhole(fds[1], text.data(), text.size());
  });
  ::close(fds[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  ::close(fds[0]);
  return ran ? text : "(did not run) " + text;
}

// A clearing passes over what it cannot remove: one line names each such
// entry (what inside it could not be removed), and the entries after it are
// still cleared; the result is 1. The closing clearing of the run's umd/,
// whose folders its copy made, removes a folder whole; `--clear` of the
// user's own log folder removes only an empty folder and names the others. A
// link goes as itself, never followed. Run as another user, so that a folder
// of root's inside an entry cannot be emptied.
TEST(UmdClear, AnEntryThatCannotBeRemovedIsNamedAndTheRestStillCleared) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string denied = std::strerror(EACCES), notEmpty = std::strerror(ENOTEMPTY);
  struct Case {
    const char* what;
    bool closing;                   // else --clear of the home's log folder
    std::vector<std::string> said;  // "<entry>, <reason>" below the folder cleared
    std::set<std::string> left;
  } cases[] = {
      {"the closing clearing of umd/", true, {"c.999/locked/f\", " + denied},
       {"c.999", "e.1234.log", "memInfo.csv", "syslog"}},
      {"--clear", false, {"app.4300002\", " + notEmpty, "c.999\", " + notEmpty},
       {"app.4300002", "c.999", "e.1234.log", "memInfo.csv", "syslog"}},
  };
  for (const Case& c : cases) {
    qztest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    OutputRoot root;
    const std::string home = dir / "home";
    const std::string folder = c.closing ? root.path + "/umd" : home + "/qzlog/umd";
    qztest::WriteFile(folder + "/a.999.log", "x");
    qztest::WriteFile(folder + "/app.4300002/x.log", "x");
    qztest::WriteFile(folder + "/app.4300002/sub/y.log", "x");
    qztest::WriteFile(dir / "outside/z.999.log", "outside");
    qztest::MakeSymlink(dir / "outside", folder + "/b.999");
    qztest::WriteFile(folder + "/c.999/locked/f", "x");
    qztest::WriteFile(folder + "/d.999.log", "x");
    qztest::WriteFile(folder + "/e.1234.log", "x");
    qztest::MakeDirs(folder + "/empty.999");
    qztest::WriteFile(folder + "/memInfo.csv", "x");
    qztest::WriteFile(folder + "/syslog", "x");
    // Everything is the other user's but the folder holding f.
    ASSERT_EQ(qztest::RunProgram("/bin/chown", {"-R", "-h", "65534:65534", c.closing ? folder : home}).status, 0);
    ASSERT_EQ(::chown((folder + "/c.999/locked").c_str(), 0, 0), 0);
    gUmdLivePids.Set({"1234"});
    gUmdPortFileFailure.Set("");
    const std::string got = AsAnotherUser([&] {
      if (c.closing) {
        ::testing::internal::CaptureStderr();
        ClearCollectedUmdLogs();
        return ::testing::internal::GetCapturedStderr();
      }
      std::vector<std::string> failures;
      std::string text = std::to_string(ClearHomeUmdLogDir(home, &failures)) + "\n";
      for (const std::string& failure : failures) text += UmdClearingFailure(failure) + "\n";
      return text;
    });
    std::string said = c.closing ? "" : "1\n";
    for (const std::string& line : c.said) {
      said += "remove old umd log file failed: cannot remove \"" + folder + "/" + line + "\n";
    }
    EXPECT_EQ(got, said) << c.what;
    EXPECT_EQ(Entries(folder), c.left) << c.what;
    EXPECT_EQ(qztest::ReadFile(dir / "outside/z.999.log"), "outside") << c.what;
    EXPECT_TRUE(qztest::FileExists(folder + "/c.999/locked/f")) << c.what;
    gUmdLivePids.Set({});
  }
}

// A copy that fails part way (here the file-size limit of the process, as a
// full disk would) leaves the earlier copy as it was and no part of the new
// one; the failure is named.
TEST(UmdLogCopy, ACopyCutShortByAFailureLeavesTheEarlierCopyAsItWas) {
  qztest::TempDir dir;
  qztest::WriteFile(dir / "from/zkrt.1.log", std::string(3 << 20, 'n'));
  qztest::WriteFile(dir / "into/zkrt.1.log", "the earlier copy\n");
  SetTimes(dir / "into/zkrt.1.log", 1000000000, 1000000000);
  std::string report;
  EXPECT_TRUE(qztest::RunAs(0, [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    const QzFolder from(::open((dir / "from").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), dir / "from");
    const QzFolder into(::open((dir / "into").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), dir / "into");
    const std::vector<QzCopyFailure> failures = CopyLogEntries(from, {"zkrt.1.log"}, into);
    return failures.size() == 1 && failures[0].entry == dir / "from/zkrt.1.log" &&
           failures[0].reason == std::strerror(EFBIG);
  }));
  EXPECT_EQ(qztest::ReadFile(dir / "into/zkrt.1.log"), "the earlier copy\n");
  EXPECT_EQ(Entries(dir / "into"), std::set<std::string>{"zkrt.1.log"});
}

// A run killed outright (SIGKILL: no closing work runs) in the middle of an
// update leaves the earlier copy as it was and nothing of the new text beside
// it, where a later pack could store it. The child stops itself in the middle
// of the write (at its file-size limit), holding the new file, and is killed
// there.
TEST(UmdLogCopy, ACopyKilledInTheMiddleOfAnUpdateLeavesNoPartOfIt) {
  qztest::TempDir dir;
  qztest::WriteFile(dir / "from/zkrt.1.log", std::string(4 << 20, 'n'));
  qztest::WriteFile(dir / "into/zkrt.1.log", "the earlier copy\n");
  SetTimes(dir / "into/zkrt.1.log", 1000000000, 1000000000);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, [](int) { ::raise(SIGSTOP); });
    const struct rlimit limit = {2 << 20, 2 << 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) == 0) {
      const QzFolder from(::open((dir / "from").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), dir / "from");
      const QzFolder into(::open((dir / "into").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), dir / "into");
      CopyLogEntries(from, {"zkrt.1.log"}, into);
    }
    ::_exit(3);  // never stopped
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  const bool stopped = WIFSTOPPED(status);
  // What the child holds open in the copy's folder: the new file, named or not.
  const std::vector<std::string> held = qzlogtest::FilesHeldIn(child, dir / "into");
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(held.size(), 1u) << ::testing::PrintToString(held);
  EXPECT_EQ(qztest::ReadFile(dir / "into/zkrt.1.log"), "the earlier copy\n");
  EXPECT_EQ(Entries(dir / "into"), std::set<std::string>{"zkrt.1.log"});
}

#if defined(__x86_64__) || defined(__aarch64__)
// Makes this process's opens of an unnamed file (O_TMPFILE) fail with
// `error`, as they fail where the file system or the kernel has no such
// files. False when the filter could not be set.
bool RefuseUnnamedFiles(int error) {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#else
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#endif
  constexpr unsigned kFlagsLow =
      offsetof(struct seccomp_data, args[2]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsLow),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where the copy's folder cannot hold an unnamed file (here a filter of the
// system calls, in a child, makes the open of one fail as it fails there),
// the new text is written under a name beside the copy, which it replaces
// whole, keeping the times and mode, and nothing else stays. Any other
// failure of that open fails the entry and leaves the earlier copy.
TEST(UmdLogCopy, WhereNoFileCanBeUnnamedTheNewFileHasANameUntilItIsWhole) {
  const struct {
    int error;
    bool copied;
  } cases[] = {{EOPNOTSUPP, true}, {EISDIR, true}, {EINVAL, true}, {ENOSPC, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    qztest::TempDir dir;
    qztest::WriteFile(dir / "from/zkrt.1.log", "the new text\n");
    ASSERT_EQ(::chmod((dir / "from/zkrt.1.log").c_str(), 0640), 0);
    SetTimes(dir / "from/zkrt.1.log", 1000000100, 1000000200);
    qztest::WriteFile(dir / "into/zkrt.1.log", "the earlier copy\n");
    SetTimes(dir / "into/zkrt.1.log", 1000000000, 1000000000);
    EXPECT_TRUE(qztest::RunAs(0, [&] {
      if (!RefuseUnnamedFiles(c.error)) return false;
      const int probe = ::open((dir / "into").c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      if (probe >= 0 || errno != c.error) return false;  // the filter works
      const QzFolder from(::open((dir / "from").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), dir / "from");
      const QzFolder into(::open((dir / "into").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), dir / "into");
      const std::vector<QzCopyFailure> failures = CopyLogEntries(from, {"zkrt.1.log"}, into);
      if (c.copied) return failures.empty();
      return failures.size() == 1 && failures[0].reason == std::strerror(c.error);
    }));
    // The times before the reading changes them.
    EXPECT_EQ(Copied(dir / "into/zkrt.1.log"), c.copied ? "0640 1000000100 1000000200" : "0644 1000000000 1000000000");
    EXPECT_EQ(qztest::ReadFile(dir / "into/zkrt.1.log"), c.copied ? "the new text\n" : "the earlier copy\n");
    EXPECT_EQ(Entries(dir / "into"), std::set<std::string>{"zkrt.1.log"});
  }
}
#endif

}  // namespace
