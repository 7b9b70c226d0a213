#include "core/qz_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>

#include "core/qz_file_io.h"
#include "core/qz_run_state.h"

extern char** environ;

namespace {

std::mutex gFollowerMutex;
// Registered children: pid -> true when it leads a process group of its own.
std::map<pid_t, bool> gFollowers;  // guarded by gFollowerMutex
bool gClosing = false;             // guarded by gFollowerMutex

void SignalChild(pid_t pid, bool group, int signal) { ::kill(group ? -pid : pid, signal); }

// Ends the children taken out of the registry: SIGTERM, a short grace, then
// SIGKILL for those still running; every one is reaped.
void EndChildren(const std::map<pid_t, bool>& children) {
  for (const auto& child : children) SignalChild(child.first, child.second, SIGTERM);
  const struct timespec step = {0, 10 * 1000 * 1000};
  for (const auto& child : children) {
    const pid_t pid = child.first;
    // Wait for the end without reaping: while the child is not reaped its
    // pid (and its group's id) cannot be given to another process.
    bool ended = false;
    bool gone = false;
    for (int i = 0; i < 50 && !ended && !gone; ++i) {
      siginfo_t info;
      info.si_pid = 0;
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        gone = errno != EINTR;
      } else if (info.si_pid == pid) {
        ended = true;
      } else {
        nanosleep(&step, nullptr);
      }
    }
    if (gone) continue;  // not (or no longer) our child
    // What else runs in the child's own group goes too; the child itself
    // when it did not end in time.
    if (child.second) ::kill(-pid, SIGKILL);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// One step of the child between fork and exec, prepared before the fork.
struct ChildStep {
  enum Kind { kEnterFolder, kOpen, kCopy } kind;
  int fd;               // the folder (kEnterFolder), the source (kCopy)
  int target;           // the descriptor number in the program
  const char* path;     // kOpen
  int flags;            // kOpen
  mode_t mode;          // kOpen
};

// Everything the child needs, made before the fork: between fork and exec
// the child only makes system calls (it may be the copy of a process with
// other threads, whose locks it must not touch).
struct ChildPlan {
  std::vector<char*> args;
  std::vector<std::string> programs;  // the places to try, in order
  std::vector<ChildStep> steps;
  sigset_t defaults;                  // signals the program gets at their default
  bool ownProcessGroup = false;
  bool endWithTool = false;           // the parent-death signal
  pid_t tool = 0;
  int errorFd = -1;                   // close-on-exec; the errno of a failed start
};

// Adds the step that points descriptor `fd` at `target`. A symbolic link in
// place of an output file is not followed: the start fails instead.
int AddRedirect(std::vector<ChildStep>& steps, int fd, const QzStreamTarget& target) {
  switch (target.mode) {
    case QzRedirect::kInherit:
      return 0;
    case QzRedirect::kNull:
      steps.push_back({ChildStep::kOpen, -1, fd, "/dev/null", O_WRONLY, 0});
      return 0;
    case QzRedirect::kTruncate:
      steps.push_back({ChildStep::kOpen, -1, fd, target.path.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644});
      return 0;
    case QzRedirect::kAppend:
      steps.push_back({ChildStep::kOpen, -1, fd, target.path.c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0644});
      return 0;
  }
  return EINVAL;
}

// The places argv[0] is looked for, as execvp looks: the name itself when it
// holds a '/', else each folder of PATH in turn (an empty one is the working
// folder; no PATH is "/bin:/usr/bin").
std::vector<std::string> ProgramPlaces(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> places;
  size_t begin = 0;
  for (;;) {
    const size_t end = std::min(folders.find(':', begin), folders.size());
    const std::string folder = folders.substr(begin, end - begin);
    places.push_back(folder.empty() ? name : folder + "/" + name);
    if (end == folders.size()) break;
    begin = end + 1;
  }
  return places;
}

// Sets one step of the child in place; false with errno when it fails.
bool RunChildStep(const ChildStep& step) {
  switch (step.kind) {
    case ChildStep::kEnterFolder:
      return ::fchdir(step.fd) == 0;
    case ChildStep::kOpen: {
      // As posix_spawn's open action: the number is closed first, so the
      // file normally lands on it.
      ::close(step.target);
      const int fd = ::open(step.path, step.flags, step.mode);
      if (fd < 0) return false;
      if (fd == step.target) return true;
      if (::dup2(fd, step.target) != step.target) return false;
      return ::close(fd) == 0;
    }
    case ChildStep::kCopy: {
      if (step.fd != step.target) return ::dup2(step.fd, step.target) == step.target;
      // Already at its number: it only stays open across the exec.
      const int flags = ::fcntl(step.fd, F_GETFD);
      return flags >= 0 && ::fcntl(step.fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
  }
  errno = EINVAL;
  return false;
}

// An exec failure after which execvp tries the next place on PATH (besides
// EACCES, which it remembers).
bool NotThere(int error) {
  return error == ENOENT || error == ESTALE || error == ENOTDIR || error == ENODEV || error == ETIMEDOUT;
}

// The child after the fork: only async-signal-safe calls up to the exec. A
// failure sends its errno to the parent and ends the child.
[[noreturn]] void RunChild(const ChildPlan& plan) {
  int error = 0;
  if (plan.endWithTool) {
    // SIGKILL when the thread that started the child ends (with the tool,
    // however it ends); a tool that ended before this line is seen here.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      error = errno;
    } else if (::getppid() != plan.tool) {
      ::_exit(127);
    }
  }
  // Handlers of the tool never run here: each handled signal, and each one
  // the program must get at its default, is set to the default before the
  // signals blocked around the fork are let in.
  for (int signal = 1; error == 0 && signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction action;
    if (!sigismember(&plan.defaults, signal)) {
      if (::sigaction(signal, nullptr, &action) != 0) continue;  // one the C library keeps
      if (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL) continue;
    }
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
  }
  if (error == 0 && plan.ownProcessGroup && ::setpgid(0, 0) != 0) error = errno;
  for (const ChildStep& step : plan.steps) {
    if (error != 0) break;
    if (!RunChildStep(step)) error = errno;
  }
  sigset_t none;
  sigemptyset(&none);
  if (error == 0 && ::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) error = errno;
  if (error == 0) {
    // As execvp: a place that is not there (or not allowed) sends the search
    // on; EACCES is told when no place served and one was not allowed.
    bool denied = false;
    for (const std::string& program : plan.programs) {
      ::execve(program.c_str(), plan.args.data(), environ);
      error = errno;
      if (error == EACCES) {
        denied = true;
      } else if (!NotThere(error)) {
        break;
      }
    }
    if (denied && (error == EACCES || NotThere(error))) error = EACCES;
  }
  while (::write(plan.errorFd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Starts the program with an optional pipe end as its standard output; with
// `endWithTool` it gets SIGKILL when the starting thread (or the tool) ends.
pid_t Spawn(const std::vector<std::string>& argv, const QzProcessOptions& options, int pipeWriteFd,
            bool endWithTool) {
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return -1;
  }
  ChildPlan plan;
  plan.args.reserve(argv.size() + 1);
  for (const auto& arg : argv) plan.args.push_back(const_cast<char*>(arg.c_str()));
  plan.args.push_back(nullptr);
  plan.programs = ProgramPlaces(argv[0]);
  plan.ownProcessGroup = options.ownProcessGroup;
  plan.endWithTool = endWithTool;
  plan.tool = ::getpid();

  // The child starts with no blocked signals and the default handling of the
  // signals the tool itself catches or ignores.
  sigemptyset(&plan.defaults);
  sigaddset(&plan.defaults, SIGINT);
  sigaddset(&plan.defaults, SIGTERM);
  sigaddset(&plan.defaults, SIGPIPE);
  sigaddset(&plan.defaults, SIGHUP);
  sigaddset(&plan.defaults, SIGQUIT);

  int rc = 0;
  if (options.workDirFd >= 0) {
    plan.steps.push_back({ChildStep::kEnterFolder, options.workDirFd, -1, nullptr, 0, 0});
  }
  if (options.stdinNull) {
    plan.steps.push_back({ChildStep::kOpen, -1, STDIN_FILENO, "/dev/null", O_RDONLY, 0});
  }
  if (pipeWriteFd >= 0) {
    plan.steps.push_back({ChildStep::kCopy, pipeWriteFd, STDOUT_FILENO, nullptr, 0, 0});
  } else {
    rc = AddRedirect(plan.steps, STDOUT_FILENO, options.stdoutTarget);
  }
  if (rc == 0) {
    if (options.stderrToStdout) {
      plan.steps.push_back({ChildStep::kCopy, STDOUT_FILENO, STDERR_FILENO, nullptr, 0, 0});
    } else {
      rc = AddRedirect(plan.steps, STDERR_FILENO, options.stderrTarget);
    }
  }

  // Passed descriptors go through copies above every number given, so one
  // that already sits on another's number is not overwritten before it is
  // passed; the copies close when the program starts. So does the pipe that
  // tells a failed start, which lies above them all too.
  int above = STDERR_FILENO;
  for (const auto& pass : options.passFds) above = std::max(above, pass.second);
  std::vector<int> copies;
  for (const auto& pass : options.passFds) {
    if (rc != 0) break;
    if (pass.second <= STDERR_FILENO) {
      rc = EINVAL;
      break;
    }
    const int copy = ::fcntl(pass.first, F_DUPFD_CLOEXEC, above + 1);
    if (copy < 0) {
      rc = errno;
      break;
    }
    copies.push_back(copy);
    plan.steps.push_back({ChildStep::kCopy, copy, pass.second, nullptr, 0, 0});
  }
  int report[2] = {-1, -1};
  if (rc == 0 && ::pipe2(report, O_CLOEXEC) != 0) rc = errno;
  if (rc == 0 && report[1] <= above) {
    const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, above + 1);
    if (moved < 0) rc = errno;
    ::close(report[1]);
    report[1] = moved;
  }
  plan.errorFd = report[1];

  pid_t pid = -1;
  if (rc == 0) {
    // No handler of the tool may run in the child before it has set them
    // to the default.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = ::fork();
    if (pid == 0) RunChild(plan);
    if (pid < 0) rc = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  for (int copy : copies) ::close(copy);
  if (report[1] >= 0) ::close(report[1]);
  if (pid > 0) {
    // The pipe closes when the program starts; before that, a failed start
    // sends its errno, and the child is reaped.
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid = -1;
      rc = error;
    }
  }
  if (report[0] >= 0) ::close(report[0]);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for a started process (status as QzWaitProcess) and tells in `end`,
// when given, how it ended.
int WaitChild(pid_t pid, QzProcessEnd* end) {
  if (pid <= 0) {
    if (end != nullptr) end->error = ECHILD;
    return -1;
  }
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid) {
    if (end != nullptr) end->error = done < 0 ? errno : ECHILD;
    return -1;
  }
  if (end != nullptr) end->status = status;
  return StatusOf(status);
}

}  // namespace

std::string QzProcessEnd::Describe() const {
  if (error != 0) return std::strerror(error);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

bool StartInFolder(const QzFolder& folder, QzProcessOptions& options, QzProcessEnd* end) {
  if (!folder.IsOpen()) {
    if (end != nullptr) end->error = EBADF;
    errno = EBADF;
    return false;
  }
  options.workDirFd = folder.fd();
  return true;
}

pid_t QzStartProcess(const std::vector<std::string>& argv, const QzProcessOptions& options) {
  return Spawn(argv, options, -1, false);
}

int QzWaitProcess(pid_t pid) { return WaitChild(pid, nullptr); }

int QzRunProcess(const std::vector<std::string>& argv, const QzProcessOptions& options, QzProcessEnd* end) {
  if (end != nullptr) *end = QzProcessEnd{};
  const pid_t pid = QzStartProcess(argv, options);
  if (pid < 0) {
    if (end != nullptr) end->error = errno;
    return -1;
  }
  return WaitChild(pid, end);
}

namespace {

// Reads a child's output pipe to its end or until `maxOutput` bytes are in.
void ReadPipe(int fd, std::string& output, size_t maxOutput) {
  char buffer[4096];
  while (output.size() < maxOutput) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, std::min(static_cast<size_t>(n), maxOutput - output.size()));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

// Starts a child whose standard output is a pipe (`start` takes the pipe's
// write end), reads that to its end and waits for the child with `wait`.
template <typename Starter>
int Capture(Starter start, int (*wait)(pid_t, QzProcessEnd*), std::string& output, size_t maxOutput,
            QzProcessEnd* end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (end != nullptr) end->error = errno;
    return -1;
  }
  const pid_t pid = start(fds[1]);
  const int spawnErrno = errno;
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    if (end != nullptr) end->error = spawnErrno;
    errno = spawnErrno;
    return -1;
  }
  ReadPipe(fds[0], output, maxOutput);
  ::close(fds[0]);
  return wait(pid, end);
}

pid_t SpawnTracked(const std::vector<std::string>& argv, QzProcessOptions options, int pipeWriteFd) {
  options.ownProcessGroup = true;
  std::unique_lock<std::mutex> lock(gFollowerMutex);
  if (gClosing) {
    lock.unlock();
    StayUntilTheEnd();
  }
  const pid_t pid = Spawn(argv, options, pipeWriteFd, true);
  if (pid > 0) gFollowers[pid] = true;
  return pid;
}

// QzWaitTracked, telling in `end`, when given, how the child ended.
int WaitTrackedChild(pid_t pid, QzProcessEnd* end) {
  if (pid <= 0) return WaitChild(pid, end);
  // Wait without reaping, so the pid cannot be taken by another process
  // before it leaves the registry.
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::unique_lock<std::mutex> lock(gFollowerMutex);
  if (gFollowers.erase(pid) == 0) {
    // The closing work has taken (and ends) this child.
    lock.unlock();
    StayUntilTheEnd();
  }
  return WaitChild(pid, end);
}

}  // namespace

int QzRunProcessCapture(const std::vector<std::string>& argv, std::string& output,
                        const QzProcessOptions& options, size_t maxOutput) {
  return Capture([&](int writeFd) { return Spawn(argv, options, writeFd, false); }, WaitChild, output,
                 maxOutput, nullptr);
}

pid_t QzStartTracked(const std::vector<std::string>& argv, const QzProcessOptions& options) {
  return SpawnTracked(argv, options, -1);
}

int QzWaitTracked(pid_t pid) { return WaitTrackedChild(pid, nullptr); }

int QzRunTracked(const std::vector<std::string>& argv, const QzProcessOptions& options,
                 QzProcessEnd* end) {
  if (end != nullptr) *end = QzProcessEnd{};
  const pid_t pid = QzStartTracked(argv, options);
  if (pid < 0) {
    if (end != nullptr) end->error = errno;
    return -1;
  }
  return WaitTrackedChild(pid, end);
}

int QzRunTrackedCapture(const std::vector<std::string>& argv, std::string& output,
                        const QzProcessOptions& options, size_t maxOutput, QzProcessEnd* end) {
  if (end != nullptr) *end = QzProcessEnd{};
  return Capture([&](int writeFd) { return SpawnTracked(argv, options, writeFd); }, WaitTrackedChild,
                 output, maxOutput, end);
}

void QzRegisterFollower(pid_t pid) {
  if (pid <= 0) return;
  std::lock_guard<std::mutex> lock(gFollowerMutex);
  gFollowers.emplace(pid, false);
}

void QzUnregisterFollower(pid_t pid) {
  std::lock_guard<std::mutex> lock(gFollowerMutex);
  gFollowers.erase(pid);
}

void QzStopFollowers() {
  std::map<pid_t, bool> followers;
  {
    std::lock_guard<std::mutex> lock(gFollowerMutex);
    followers.swap(gFollowers);
  }
  EndChildren(followers);
}

void QzEndTrackedProcesses() {
  std::map<pid_t, bool> children;
  {
    std::lock_guard<std::mutex> lock(gFollowerMutex);
    gClosing = true;
    children.swap(gFollowers);
  }
  EndChildren(children);
}

void QzRunStepBeforeClosing(const std::function<void()>& step) {
  std::unique_lock<std::mutex> lock(gFollowerMutex);
  if (gClosing) {
    lock.unlock();
    StayUntilTheEnd();
  }
  step();
}

void QzAllowTrackedStartsForTesting() {
  std::lock_guard<std::mutex> lock(gFollowerMutex);
  gClosing = false;
}
