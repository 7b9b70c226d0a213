/*
 * Starts a program as a child process connected by three pipes, then reads its output either until
 * a given text shows up or until both output pipes close, each call with its own deadline taken
 * from the options' timeout. ChildEnvironment builds the child's environment from the test's own.
 * The constructor forks and execs. WaitForOutput and WaitForErrorOutput collect what they read
 * into outSoFar_ and errSoFar_, and Wait starts its result from those buffers, so nothing read
 * earlier is lost. The process helpers find children by parsing /proc/<pid>/stat, and
 * OpenFifoWhenRead retries a FIFO open until a reader appears.
 */
#include "support/qz_test_async.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

// The test's own environment, which ChildEnvironment copies before applying the options.
extern char** environ;

namespace qztest {

std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  // A map keyed by name, so a later entry replaces an earlier one and the result comes out sorted
  // by name.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // Entries with no '=' are dropped.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : options.unset) env.erase(name);
  // A test runner started through sudo has SUDO_UID: it would let the root
  // runs follow that user's links. A run has it only when the test sets it.
  env.erase("SUDO_UID");
  // Applied after the removals, so a name in both `unset` and `env` ends up set, e.g. unset {"X"}
  // with env {"X": "1"} gives X=1, and a test can set SUDO_UID again.
  for (const auto& kv : options.env) env[kv.first] = kv.second;
  std::vector<std::string> out;
  for (const auto& kv : env) out.push_back(kv.first + "=" + kv.second);
  return out;
}

namespace {

// The pointers point into `strings`, which must outlive the result and must not be resized; the
// trailing null ends the array as execve requires.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

AsyncProcess::AsyncProcess(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options)
    : timeoutSeconds_(options.timeoutSeconds) {
  // O_CLOEXEC makes the original pipe descriptors close at execve, so the child keeps only the
  // copies on 0, 1 and 2.
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  // Everything is built before fork, so the child only calls dup2, chdir, execve and _exit.
  std::vector<std::string> envStrings = ChildEnvironment(options);
  std::vector<char*> argv = CStrings(argStrings);
  std::vector<char*> envp = CStrings(envStrings);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // Exit 126 means the working folder could not be entered and 127 means execve failed; Wait
    // reports both as the status.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The input goes out in one write call, before any output is read, and the result of that write
  // is not checked.
  if (!options.input.empty()) {
    ssize_t ignored = ::write(inPipe[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  // Without holdInput the write end is closed here, so the child reads end of input right after
  // `input`.
  if (options.holdInput) {
    in_ = inPipe[1];
  } else {
    ::close(inPipe[1]);
  }
  out_ = outPipe[0];
  err_ = errPipe[0];
}

// A child that was never waited for is killed and reaped, so none outlives the object.
AsyncProcess::~AsyncProcess() {
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void AsyncProcess::Signal(int signal) const { ::kill(pid_, signal); }

bool AsyncProcess::WaitForOutput(const std::string& text) { return WaitForText(out_, outSoFar_, text); }

bool AsyncProcess::WaitForErrorOutput(const std::string& text) { return WaitForText(err_, errSoFar_, text); }

// The search covers the whole of `soFar`, so a text split across two reads is still found, and
// text that was already read returns true at once. It returns false at end of file, on a read
// error, or when the deadline passes.
bool AsyncProcess::WaitForText(int fd, std::string& soFar, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
  while (soFar.find(text) == std::string::npos) {
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count());
    if (left <= 0) return false;
    pollfd ready = {fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, left);
    if (n < 0 && errno == EINTR) continue;
    // A poll timeout or an interrupted poll loops back, and the deadline check at the top ends the
    // loop.
    if (n <= 0) continue;
    char buf[4096];
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    soFar.append(buf, static_cast<size_t>(r));
  }
  return true;
}

ProcessResult AsyncProcess::Wait() {
  ProcessResult result;
  result.out = outSoFar_;
  result.err = errSoFar_;
  // A slot set to fd -1 is skipped by poll and by the loop below; `open` counts the pipes still
  // being read.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int open = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
  bool killed = false;
  while (open > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    // On timeout the child is killed and reading stops, so output still left in the pipes is not
    // collected.
    if (left <= 0) {
      ::kill(pid_, SIGKILL);
      killed = true;
      break;
    }
    int n = ::poll(fds, 2, left);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also trigger a read, which then returns 0 or -1 and retires that slot.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(r));
      }
    }
  }
  int wstatus = 0;
  ::waitpid(pid_, &wstatus, 0);
  waited_ = true;
  // For example, exit(3) gives 3, and death by SIGKILL (9) gives 137.
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  if (killed) result.err += "\n[test: killed after timeout]\n";
  return result;
}

std::vector<std::string> OwnChildren() { return ChildrenOf(::getpid()); }

std::vector<std::string> ChildrenOf(pid_t parentPid) {
  std::vector<std::string> found;
  const std::string parentText = std::to_string(parentPid);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    // The name in parentheses may contain spaces or ')', so the last ')' is used. After it come a
    // space, the state and the parent pid: "12 (my prog) S 45 ..." gives state S and parent 45.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    // Zombies are left out. Each entry looks like "12 (my prog) S".
    if (parent == parentText && state != "Z") found.push_back(pid + " " + stat.substr(0, close + 1) + " " + state);
  }
  return found;
}

void ReapAll() {
  // std::stoi reads the leading pid of each entry. The loop then reaps every child that can be
  // waited for, without blocking.
  for (const std::string& child : OwnChildren()) ::kill(std::stoi(child), SIGKILL);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

int OpenFifoWhenRead(const std::string& path, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    // A non-blocking write-only open of a FIFO fails with ENXIO while no reader has it open. Any
    // other error, or a passed deadline, returns -1; otherwise it retries every 5 ms.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qztest
