/*
 * Runs a program with standard input on the slave side of a new pseudo-terminal and standard
 * output and error on two pipes, then polls all three from the parent until both pipes close or
 * the timeout passes. Pipe bytes go to result.process and terminal bytes to result.terminal. After
 * each poll round, if standard output so far ends with the next prompt, that prompt's answer is
 * written to the master side and the answered count moves on, so prompts are answered strictly in
 * order and at most one per round. After the child is reaped, bytes still pending on the master
 * are drained before every descriptor is closed.
 */
#include "support/qz_test_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/qz_test_async.h"

namespace qztest {

TerminalResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options,
                             const std::vector<std::pair<std::string, std::string>>& prompts) {
  // O_NOCTTY keeps the master from becoming the parent's controlling terminal, and O_CLOEXEC keeps
  // it out of the executed program; ptsname is checked for null here before its text is copied
  // below.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname(master) == nullptr) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const std::string slaveName = ::ptsname(master);
  int outPipe[2], errPipe[2];
  // Both pipes are close-on-exec; the dup2 calls in the child make copies without that flag, so
  // only descriptors 1 and 2 carry the write ends across execve.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // argv[0] is the program path itself; argv and envp are built before fork, so the child needs no
  // allocation between fork and execve.
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = ChildEnvironment(options);
  std::vector<char*> argv;
  // These pointers stay valid only while argStrings and envStrings are not changed, and nothing is
  // added to them afterwards.
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // setsid leaves the child with no controlling terminal, which is what lets the following open of
  // the slave, made without O_NOCTTY, take it as one.
  if (pid == 0) {
    ::setsid();
    const int slave = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
    // Exit statuses 125, 126 and 127 tell apart a slave that cannot be opened, a working folder
    // that cannot be entered and an execve that returned; each reaches the caller as
    // process.status.
    if (slave < 0) ::_exit(125);
    ::dup2(slave, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // An empty cwd keeps the working folder the test process already has.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  TerminalResult result;
  // Index 0 is standard output, 1 is standard error and 2 is the master, which is polled so the
  // echo of typed answers is read off and kept.
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {master, POLLIN, 0}};
  int open = 2;  // the terminal stays open until the program's streams close
  // The deadline is fixed once and each poll waits only the milliseconds still left, e.g. a 5
  // second timeout with 1.2 seconds gone gives left = 3800.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool killed = false;
  while (open > 0) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // On expiry the child is killed and the loop ends even with pipes still open; the waitpid
    // below then reaps it, giving status 128 + 9 = 137.
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    const int n = ::poll(fds, 3, left);
    // A signal that interrupts poll restarts the round with the time left computed anew.
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 3; ++i) {
      // Finished descriptors are set to -1, which poll ignores; POLLHUP and POLLERR are taken too,
      // so an end of stream shows up as a read of 0 or an error.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        // Only the two pipes count towards open; the master at its end or on an error is merely
        // dropped from polling.
        if (i < 2) --open;
        fds[i].fd = -1;
        continue;
      }
      std::string& target = i == 0 ? result.process.out : i == 1 ? result.process.err : result.terminal;
      target.append(buf, static_cast<size_t>(r));
    }
    const std::string& out = result.process.out;
    // Only the tail of all standard output gathered so far is compared, so a prompt that arrives
    // split over two reads still matches once it is complete.
    if (result.answered < prompts.size()) {
      const std::string& prompt = prompts[result.answered].first;
      if (out.size() >= prompt.size() && out.compare(out.size() - prompt.size(), prompt.size(), prompt) == 0) {
        const std::string& answer = prompts[result.answered].second;
        // The answer goes in through the master, so the program reads it as typed input and the
        // terminal's echo of it comes back into result.terminal.
        ssize_t written = ::write(master, answer.data(), answer.size());
        (void)written;
        ++result.answered;
      }
    }
  }
  // With zero-timeout polls, the drain loop reads only what is already waiting and stops at the
  // first empty poll, end of stream or error.
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // What the terminal still holds (the echo of the last line).
  fds[2].events = POLLIN;
  while (fds[2].fd >= 0 && ::poll(&fds[2], 1, 0) > 0 && (fds[2].revents & POLLIN)) {
    char buf[4096];
    const ssize_t r = ::read(master, buf, sizeof buf);
    if (r <= 0) break;
    result.terminal.append(buf, static_cast<size_t>(r));
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  ::close(master);
  // A normal exit gives its exit code and a signal gives 128 plus the signal number.
  if (WIFEXITED(wstatus)) result.process.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.process.status = 128 + WTERMSIG(wstatus);
  // The marker goes after whatever the program itself wrote to standard error.
  if (killed) result.process.err += "\n[test: killed after timeout]\n";
  return result;
}

}  // namespace qztest
