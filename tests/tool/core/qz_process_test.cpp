#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/qz_file_io.h"
#include "core/qz_process.h"
#include "support/qz_test_support.h"

namespace {

// A shell that prints each of its arguments in brackets, one per line; the
// arguments are positional parameters and never parsed by the shell.
std::vector<std::string> EchoArgs(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "for a; do printf '[%s]\\n' \"$a\"; done", "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
  qztest::TempDir dir;
  const std::string marker = dir / "pwned";
  const std::vector<std::string> args = {
      "a b", "$(touch " + marker + ")", "`touch " + marker + "`", "'q'\"", "; rm -rf x", "*",
      "-n", "", "line\nbreak", "|&>"};
  std::string output;
  ASSERT_EQ(QzRunProcessCapture(EchoArgs(args), output), 0);
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(output, expected);
  EXPECT_FALSE(qztest::FileExists(marker));
}

TEST(Process, RedirectionsTruncateAppendAndNull) {
  qztest::TempDir dir;
  const std::string file = dir / "out file.txt";
  qztest::WriteFile(file, "old content\n");
  QzProcessOptions options;
  options.stdoutTarget = {QzRedirect::kTruncate, file};
  ASSERT_EQ(QzRunProcess(EchoArgs({"one"}), options), 0);
  EXPECT_EQ(qztest::ReadFile(file), "[one]\n");
  options.stdoutTarget.mode = QzRedirect::kAppend;
  ASSERT_EQ(QzRunProcess(EchoArgs({"two"}), options), 0);
  EXPECT_EQ(qztest::ReadFile(file), "[one]\n[two]\n");

  // Standard error to its own file, or joined to standard output.
  QzProcessOptions errOptions;
  errOptions.stdoutTarget = {QzRedirect::kNull, ""};
  errOptions.stderrTarget = {QzRedirect::kTruncate, dir / "err"};
  ASSERT_EQ(QzRunProcess({"/bin/sh", "-c", "echo out; echo err >&2"}, errOptions), 0);
  EXPECT_EQ(qztest::ReadFile(dir / "err"), "err\n");
  QzProcessOptions joined;
  joined.stdoutTarget = {QzRedirect::kTruncate, dir / "both"};
  joined.stderrToStdout = true;
  ASSERT_EQ(QzRunProcess({"/bin/sh", "-c", "echo out; echo err >&2"}, joined), 0);
  EXPECT_EQ(qztest::ReadFile(dir / "both"), "out\nerr\n");

  std::string captured;
  QzProcessOptions quiet;
  quiet.stderrTarget = {QzRedirect::kNull, ""};
  ASSERT_EQ(QzRunProcessCapture({"/bin/sh", "-c", "echo visible; echo hidden >&2"}, captured, quiet), 0);
  EXPECT_EQ(captured, "visible\n");
}

TEST(Process, WorkingFolderAndStandardInput) {
  qztest::TempDir dir;
  const std::string work = dir / "work dir $x";
  qztest::MakeDirs(work);
  char real[PATH_MAX];
  ASSERT_NE(realpath(work.c_str(), real), nullptr);
  QzFolder folder;
  ASSERT_EQ(OpenGivenFolder(work, &folder), 0);
  QzProcessOptions options;
  ASSERT_TRUE(StartInFolder(folder, options));
  std::string output;
  ASSERT_EQ(QzRunProcessCapture({"pwd", "-P"}, output, options), 0);
  EXPECT_EQ(output, std::string(real) + "\n");
  // Standard input is empty: a reader ends at once.
  output.clear();
  ASSERT_EQ(QzRunProcessCapture({"cat"}, output), 0);
  EXPECT_EQ(output, "");
}

TEST(Process, DescriptorsReachTheProgramAtTheNumbersGiven) {
  qztest::TempDir dir;
  qztest::WriteFile(dir / "a", "A\n");
  qztest::WriteFile(dir / "b", "B\n");
  const int a = ::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC);
  const int b = ::open((dir / "b").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 3);
  ASSERT_GE(b, 3);
  // Each one goes to the other's number, and one to a number of its own.
  QzProcessOptions options;
  options.passFds = {{a, b}, {b, a}, {a, 9}};
  std::string output;
  EXPECT_EQ(QzRunProcessCapture({"/bin/sh", "-c", "cat /proc/self/fd/$1 /proc/self/fd/$2 /proc/self/fd/9", "sh",
                                 std::to_string(a), std::to_string(b)},
                                output, options),
            0);
  EXPECT_EQ(output, "B\nA\nA\n");
  // Without the option neither reaches the program.
  output.clear();
  EXPECT_NE(QzRunProcessCapture({"/bin/sh", "-c", "cat /proc/self/fd/$1 2>/dev/null", "sh", std::to_string(a)},
                                output),
            0);
  EXPECT_EQ(output, "");
  ::close(a);
  ::close(b);
}

TEST(Process, ACaptureStopsAtItsLimitAndAWriterThatGoesOnEnds) {
  std::string output;
  EXPECT_EQ(QzRunProcessCapture({"cat", "/dev/zero"}, output, {}, 10), 128 + SIGPIPE);
  EXPECT_EQ(output, std::string(10, '\0'));
  // Output within the limit is read to its end.
  output.clear();
  EXPECT_EQ(QzRunProcessCapture({"/bin/sh", "-c", "echo 123456789"}, output, {}, 10), 0);
  EXPECT_EQ(output, "123456789\n");
}

TEST(Process, StatusesAndFailuresToStart) {
  EXPECT_EQ(QzRunProcess({"/bin/sh", "-c", "exit 7"}), 7);
  EXPECT_EQ(QzRunProcess({"/bin/sh", "-c", "kill -9 $$"}), 128 + SIGKILL);
  EXPECT_EQ(QzRunProcess({"qz-no-such-program-here"}), -1);
  EXPECT_EQ(QzRunProcess({}), -1);
  qztest::TempDir dir;
  QzProcessOptions missingFolder;
  missingFolder.stdoutTarget = {QzRedirect::kTruncate, dir / "missing/out"};
  EXPECT_EQ(QzRunProcess({"true"}, missingFolder), -1);
  // A working folder that cannot be entered (a file's descriptor).
  qztest::WriteFile(dir / "file", "");
  const int file = ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  QzProcessOptions notAFolder;
  notAFolder.workDirFd = file;
  EXPECT_EQ(QzRunProcess({"true"}, notAFolder), -1);
  ::close(file);
  EXPECT_EQ(QzWaitProcess(-1), -1);
}

// A start that fails tells its errno; the program is looked for on PATH as
// execvp looks (on past a place that is not there or not allowed, EACCES
// when none served and one was not allowed), and a file that is no program
// is not run through a shell.
TEST(Process, AFailedStartTellsItsErrno) {
  qztest::TempDir dir;
  qztest::MakeDirs(dir / "plain");
  qztest::MakeDirs(dir / "runs");
  qztest::WriteFile(dir / "plain/qz-prog", "#!/bin/sh\necho plain\n");
  qztest::WriteFile(dir / "runs/qz-prog", "#!/bin/sh\necho runs\n");
  qztest::WriteFile(dir / "runs/qz-no-interpreter", "echo no\n");
  ASSERT_EQ(::chmod((dir / "runs/qz-prog").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "runs/qz-no-interpreter").c_str(), 0755), 0);
  qztest::WriteFile(dir / "file", "");
  const int file = ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  qztest::MakeSymlink(dir / "file", dir / "link");
  struct Case {
    const char* name;
    std::string path;  // PATH for the start
    std::vector<std::string> argv;
    QzProcessOptions options;
    int error;         // 0: it starts and prints `output`
    std::string output;
  };
  QzProcessOptions missingFolder;
  missingFolder.stderrTarget = {QzRedirect::kTruncate, dir / "missing/err"};
  QzProcessOptions notAFolder;
  notAFolder.workDirFd = file;
  QzProcessOptions toALink;
  toALink.stderrTarget = {QzRedirect::kAppend, dir / "link"};
  // Passed descriptors on the numbers the start's own pipes would take.
  QzProcessOptions onFreeNumbers;
  const int next = ::dup(STDIN_FILENO);
  ASSERT_GE(next, 0);
  ::close(next);
  for (int number = next; number < next + 4; ++number) onFreeNumbers.passFds.push_back({file, number});
  const std::string both = dir / "plain:" + dir / "missing:" + dir / "runs";
  const Case cases[] = {
      {"not on PATH", both, {"qz-no-such-program-here"}, {}, ENOENT, ""},
      {"past one not allowed", both, {"qz-prog"}, {}, 0, "runs\n"},
      {"only one not allowed", dir / "plain:" + dir / "missing", {"qz-prog"}, {}, EACCES, ""},
      {"named with a folder", both, {dir / "plain/qz-prog"}, {}, EACCES, ""},
      {"no interpreter line", both, {"qz-no-interpreter"}, {}, ENOEXEC, ""},
      {"redirection folder missing", both, {"qz-prog"}, missingFolder, ENOENT, ""},
      {"working folder not a folder", both, {"qz-prog"}, notAFolder, ENOTDIR, ""},
      {"redirection to a link", both, {"qz-prog"}, toALink, ELOOP, ""},
      {"descriptors passed on free numbers", both, {"qz-no-such-program-here"}, onFreeNumbers, ENOENT, ""},
  };
  const std::string savedPath = std::getenv("PATH");
  for (const Case& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    std::string output;
    QzProcessEnd end;
    const int status = QzRunTrackedCapture(c.argv, output, c.options, SIZE_MAX, &end);
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(status, c.error == 0 ? 0 : -1) << c.name;
    EXPECT_EQ(end.error, c.error) << c.name << ": " << end.Describe();
    EXPECT_EQ(output, c.output) << c.name;
  }
  ::close(file);
}

TEST(Process, OutputFileThatIsALinkIsNotFollowed) {
  struct Case {
    const char* name;
    QzRedirect mode;
    bool toStderr;
  };
  const Case cases[] = {
      {"truncate stdout", QzRedirect::kTruncate, false},
      {"append stdout", QzRedirect::kAppend, false},
      {"truncate stderr", QzRedirect::kTruncate, true},
      {"append stderr", QzRedirect::kAppend, true},
  };
  for (const auto& c : cases) {
    qztest::TempDir dir;
    qztest::WriteFile(dir / "target", "keep\n");
    qztest::MakeSymlink(dir / "target", dir / "out");
    QzProcessOptions options;
    QzStreamTarget& target = c.toStderr ? options.stderrTarget : options.stdoutTarget;
    target = {c.mode, dir / "out"};
    EXPECT_EQ(QzRunProcess({"/bin/sh", "-c", "echo x; echo y >&2"}, options), -1) << c.name;
    EXPECT_EQ(qztest::ReadFile(dir / "target"), "keep\n") << c.name;
  }
}

TEST(Process, ChildStartsWithDefaultSignals) {
  // Blocking SIGTERM in the tool must not leak into the children.
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  const pid_t pid = QzStartProcess({"sleep", "30"});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(QzWaitProcess(pid), 128 + SIGTERM);
}

// A tracked child ends with the process that started it, however that ends
// (SIGKILL runs no closing work), also when a thread of its own started and
// waits for it, as a follower's; an untracked one (the user's own work) goes
// on. The test takes in the orphans (it is their subreaper) to see how they
// end, and ends whatever is left, whatever the outcome.
TEST(Process, ATrackedChildEndsWhenTheToolIsKilledAndAnUntrackedOneGoesOn) {
  struct Orphans {
    pid_t pids[2] = {-1, -1};  // tracked, untracked
    ~Orphans() {
      for (pid_t pid : pids) {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
      }
      ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
  } orphans;
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t tool = ::fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    // Each start is told as {tracked, pid}.
    std::thread([&] {
      const pid_t told[2] = {1, QzStartTracked({"sleep", "30"})};
      (void)!::write(report[1], told, sizeof told);
      QzWaitTracked(told[1]);
    }).detach();
    const pid_t told[2] = {0, QzStartProcess({"sleep", "30"})};
    (void)!::write(report[1], told, sizeof told);
    for (;;) ::pause();
  }
  ::close(report[1]);
  for (int i = 0; i < 2; ++i) {
    pid_t told[2] = {-1, -1};
    EXPECT_EQ(::read(report[0], told, sizeof told), static_cast<ssize_t>(sizeof told));
    if (told[0] == 0 || told[0] == 1) orphans.pids[told[0] == 1 ? 0 : 1] = told[1];
  }
  ::close(report[0]);
  ::kill(tool, SIGKILL);
  ASSERT_EQ(::waitpid(tool, nullptr, 0), tool);
  ASSERT_GT(orphans.pids[0], 0);
  ASSERT_GT(orphans.pids[1], 0);

  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 2000 && done == 0; ++i) {
    done = ::waitpid(orphans.pids[0], &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(done, orphans.pids[0]) << "the tracked child still runs";
  orphans.pids[0] = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(::waitpid(orphans.pids[1], &status, WNOHANG), 0) << "the untracked child ended";
}

// Collection threads doing their own write steps while the closing work
// begins: a step under way ends before QzEndTrackedProcesses returns, and no
// step runs after it; each thread stays at its next step (the threads are
// left there, so the test runs in a process of its own, and what they share
// lives as long as that process).
TEST(ConcurrentCollectionSteps, NoStepRunsOnceTheClosingWorkHasBegun) {
  if (qztest::RanInFreshProcess("ConcurrentCollectionSteps.NoStepRunsOnceTheClosingWorkHasBegun")) return;
  constexpr int kThreads = 4;
  struct Shared {
    std::atomic<long> tries[kThreads] = {};  // steps asked for, per thread
    std::atomic<long> steps[kThreads] = {};  // steps run, per thread
    std::atomic<bool> closed{false};
    std::atomic<long> late{0};  // steps run after the closing work returned
    std::atomic<bool> inStep{false};
  };
  Shared* shared = new Shared;
  for (int i = 0; i < kThreads; ++i) {
    std::thread([shared, i] {
      for (;;) {
        ++shared->tries[i];
        QzRunStepBeforeClosing([shared, i] {
          shared->inStep = true;
          if (shared->closed) ++shared->late;
          ++shared->steps[i];
          shared->inStep = false;
        });
      }
    }).detach();
  }
  for (int i = 0; i < kThreads; ++i) {
    while (shared->steps[i] < 100) std::this_thread::yield();
  }
  QzEndTrackedProcesses();
  EXPECT_FALSE(shared->inStep);  // the step under way ended first
  shared->closed = true;
  // Every thread comes to a step it is never given.
  for (int i = 0; i < kThreads; ++i) {
    while (shared->late == 0 && shared->tries[i] != shared->steps[i] + 1) std::this_thread::yield();
  }
  EXPECT_EQ(shared->late, 0);
  // Tracked children start again for the tests after this one.
  QzAllowTrackedStartsForTesting();
  const pid_t pid = QzStartTracked({"true"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(QzWaitTracked(pid), 0);
}

TEST(Process, StopFollowersEndsEveryRegisteredFollower) {
  const pid_t polite = QzStartProcess({"sleep", "30"});
  // This one ignores SIGTERM and needs the hard way.
  const pid_t stubborn = QzStartProcess({"/bin/sh", "-c", "trap '' TERM; exec sleep 30"});
  const pid_t other = QzStartProcess({"sleep", "30"});
  ASSERT_GT(polite, 0);
  ASSERT_GT(stubborn, 0);
  ASSERT_GT(other, 0);
  QzRegisterFollower(polite);
  QzRegisterFollower(stubborn);
  QzRegisterFollower(other);
  QzUnregisterFollower(other);
  QzStopFollowers();
  // Both followers were reaped: they are no longer our children.
  int status = 0;
  EXPECT_EQ(waitpid(polite, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(waitpid(stubborn, &status, WNOHANG), -1);
  // The unregistered one still runs.
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);
  kill(other, SIGKILL);
  EXPECT_EQ(QzWaitProcess(other), 128 + SIGKILL);
  QzStopFollowers();  // empty registry: nothing to do
}

}  // namespace
