#include "core/qz_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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


// Adds the file actions that point descriptor `fd` at `target`. A symbolic
// link in place of an output file is not followed: the start fails instead.
int AddRedirect(posix_spawn_file_actions_t* actions, int fd, const QzStreamTarget& target) {
  switch (target.mode) {
    case QzRedirect::kInherit:
      return 0;
    case QzRedirect::kNull:
      return posix_spawn_file_actions_addopen(actions, fd, "/dev/null", O_WRONLY, 0);
    case QzRedirect::kTruncate:
      return posix_spawn_file_actions_addopen(actions, fd, target.path.c_str(),
                                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    case QzRedirect::kAppend:
      return posix_spawn_file_actions_addopen(actions, fd, target.path.c_str(),
                                              O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0644);
  }
  return EINVAL;
}

// Starts the program with an optional pipe end as its standard output.
pid_t Spawn(const std::vector<std::string>& argv, const QzProcessOptions& options, int pipeWriteFd) {
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  rc = posix_spawnattr_init(&attributes);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    errno = rc;
    return -1;
  }

  // The child starts with no blocked signals and the default handling of the
  // signals the tool itself catches or ignores.
  sigset_t mask;
  sigemptyset(&mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGQUIT);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.ownProcessGroup) flags |= POSIX_SPAWN_SETPGROUP;
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, flags);
  if (rc == 0 && options.ownProcessGroup) rc = posix_spawnattr_setpgroup(&attributes, 0);

  if (rc == 0 && options.workDirFd >= 0) {
    rc = posix_spawn_file_actions_addfchdir_np(&actions, options.workDirFd);
  }
  if (rc == 0 && options.stdinNull) {
    rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) {
    if (pipeWriteFd >= 0) {
      rc = posix_spawn_file_actions_adddup2(&actions, pipeWriteFd, STDOUT_FILENO);
    } else {
      rc = AddRedirect(&actions, STDOUT_FILENO, options.stdoutTarget);
    }
  }
  if (rc == 0) {
    if (options.stderrToStdout) {
      rc = posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
      rc = AddRedirect(&actions, STDERR_FILENO, options.stderrTarget);
    }
  }

  // Passed descriptors go through copies above every number given, so one
  // that already sits on another's number is not overwritten before it is
  // passed; the copies close when the program starts.
  std::vector<int> copies;
  if (rc == 0 && !options.passFds.empty()) {
    int above = STDERR_FILENO;
    for (const auto& pass : options.passFds) above = std::max(above, pass.second);
    for (const auto& pass : options.passFds) {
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
      rc = posix_spawn_file_actions_adddup2(&actions, copy, pass.second);
      if (rc != 0) break;
    }
  }

  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  for (int copy : copies) ::close(copy);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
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
  return Spawn(argv, options, -1);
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
  const pid_t pid = Spawn(argv, options, pipeWriteFd);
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
  return Capture([&](int writeFd) { return Spawn(argv, options, writeFd); }, WaitChild, output,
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
