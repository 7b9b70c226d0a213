#include "core/qz_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

extern char** environ;

namespace {

std::mutex gFollowerMutex;
std::set<pid_t> gFollowers;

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
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  if (rc == 0 && !options.workDir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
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

  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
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

}  // namespace

pid_t QzStartProcess(const std::vector<std::string>& argv, const QzProcessOptions& options) {
  return Spawn(argv, options, -1);
}

int QzWaitProcess(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid) return -1;
  return StatusOf(status);
}

int QzRunProcess(const std::vector<std::string>& argv, const QzProcessOptions& options) {
  const pid_t pid = QzStartProcess(argv, options);
  if (pid < 0) return -1;
  return QzWaitProcess(pid);
}

int QzRunProcessCapture(const std::vector<std::string>& argv, std::string& output,
                        const QzProcessOptions& options, size_t maxOutput) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = Spawn(argv, options, fds[1]);
  const int spawnErrno = errno;
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    errno = spawnErrno;
    return -1;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      if (output.size() < maxOutput) {
        output.append(buffer, std::min(static_cast<size_t>(n), maxOutput - output.size()));
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  return QzWaitProcess(pid);
}

void QzRegisterFollower(pid_t pid) {
  if (pid <= 0) return;
  std::lock_guard<std::mutex> lock(gFollowerMutex);
  gFollowers.insert(pid);
}

void QzUnregisterFollower(pid_t pid) {
  std::lock_guard<std::mutex> lock(gFollowerMutex);
  gFollowers.erase(pid);
}

void QzStopFollowers() {
  std::set<pid_t> followers;
  {
    std::lock_guard<std::mutex> lock(gFollowerMutex);
    followers.swap(gFollowers);
  }
  for (pid_t pid : followers) ::kill(pid, SIGTERM);
  // A short grace for each to end, then the hard way.
  const struct timespec step = {0, 10 * 1000 * 1000};
  for (pid_t pid : followers) {
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 50 && !reaped; ++i) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) {
        reaped = true;
      } else {
        nanosleep(&step, nullptr);
      }
    }
    if (!reaped) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
}
