// Starting outside programs with an argument list, never through a shell,
// and the registry of long-running followers (dmesg -w, tail -f) that the
// closing work ends.
#ifndef QZTOOL_CORE_QZ_PROCESS_H
#define QZTOOL_CORE_QZ_PROCESS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class QzRedirect {
  kInherit,   // keep the tool's stream
  kNull,      // /dev/null
  kTruncate,  // the file at path, created or truncated (mode 0644)
  kAppend,    // the file at path, created or appended to (mode 0644)
              // (a symbolic link at path is not followed: the start fails)
};

struct QzStreamTarget {
  QzRedirect mode = QzRedirect::kInherit;
  std::string path;
};

struct QzProcessOptions {
  QzStreamTarget stdoutTarget;
  QzStreamTarget stderrTarget;
  bool stderrToStdout = false;  // stderr joins stdout (after stdout's redirection)
  bool stdinNull = true;        // standard input from /dev/null
  int workDirFd = -1;           // a held folder as the working folder (-1 keeps
                                // the tool's); relative redirection paths and
                                // arguments are taken from there
  bool ownProcessGroup = false; // the child leads a process group of its own
  // Descriptors of the tool the program gets, each as {descriptor, number in
  // the program} (numbers above 2; one descriptor may go to several). The
  // program can reach a held folder or file through /proc/self/fd/<number>.
  std::vector<std::pair<int, int>> passFds;
};

// How a started program ended, for its caller's failure line.
struct QzProcessEnd {
  int error = 0;   // errno when it could not be started or waited for
  int status = 0;  // its wait status otherwise
  // "exit status N", "killed by signal N", or the errno text of the start or
  // wait that failed.
  std::string Describe() const;
};

class QzFolder;

// Has `options` start a program inside the held `folder`, where its relative
// names (arguments, redirections) resolve. False, with errno EBADF (and in
// `end`, when given, the same error), when the folder is not open: the
// program must then not start at all, since it would work in the tool's own
// working folder.
bool StartInFolder(const QzFolder& folder, QzProcessOptions& options, QzProcessEnd* end = nullptr);

// Starts argv[0] (searched on PATH when it holds no '/', as execvp searches)
// with argv as its arguments. The pid, or -1 with errno set when it cannot be
// started (no such program, a redirection file or working folder that cannot
// be opened). Such a program is the user's own work (the upload script, the
// metrics workload command): it goes on when the tool ends.
pid_t QzStartProcess(const std::vector<std::string>& argv, const QzProcessOptions& options = {});
// Waits for a started process: its exit status, 128 + signal when killed,
// -1 when waiting fails.
int QzWaitProcess(pid_t pid);
// Start and wait: exit status as above, -1 when it cannot be started. `end`,
// when given, tells how the program ended.
int QzRunProcess(const std::vector<std::string>& argv, const QzProcessOptions& options = {},
                 QzProcessEnd* end = nullptr);
// Start and wait, collecting standard output; stdoutTarget is ignored. At
// most `maxOutput` bytes are read: then the pipe is closed, and a child that
// writes more gets SIGPIPE (or EPIPE) before it is waited for.
int QzRunProcessCapture(const std::vector<std::string>& argv, std::string& output,
                        const QzProcessOptions& options = {}, size_t maxOutput = SIZE_MAX);

// Followers: processes that run until the tool ends them.
void QzRegisterFollower(pid_t pid);
void QzUnregisterFollower(pid_t pid);
// Sends SIGTERM to every registered follower, reaps them (SIGKILL for those
// still running after a short grace) and empties the registry.
void QzStopFollowers();

// Children of the collection threads (dmesg, tail, top, journalctl, the
// diagnostic script, the information scripts, the environment commands) and
// of a pack (zip). Each is started and registered in one step under the
// registry's lock, as the leader of a process group of its own (so a Ctrl+C
// at the terminal reaches the tool alone). Once the closing work has begun
// nothing more starts: a thread that tries to start a child, or whose child
// the closing work ended, stays where it is until the process ends.
// Each also gets SIGKILL as its parent-death signal, so it ends with the tool
// however the tool ends (also SIGKILL or a crash, where no closing work
// runs); what the child itself started is not reached. The kernel sends it
// when the thread that started the child ends: wait for a tracked child
// (QzWaitTracked) in the thread that started it.
pid_t QzStartTracked(const std::vector<std::string>& argv, const QzProcessOptions& options = {});
// Waits for a tracked child and drops it from the registry; status as
// QzWaitProcess.
int QzWaitTracked(pid_t pid);
// Start and wait; -1 when it cannot be started. `end`, when given, tells how
// the program ended.
int QzRunTracked(const std::vector<std::string>& argv, const QzProcessOptions& options = {},
                 QzProcessEnd* end = nullptr);
// Start and wait, collecting standard output (as QzRunProcessCapture).
int QzRunTrackedCapture(const std::vector<std::string>& argv, std::string& output,
                        const QzProcessOptions& options = {}, size_t maxOutput = SIZE_MAX,
                        QzProcessEnd* end = nullptr);
// The closing work: from now on nothing more starts and no collection step
// runs (a step under way ends first); every tracked child and follower is
// ended (its whole process group) and reaped.
void QzEndTrackedProcesses();
// One short write step that a collection thread does itself instead of a
// child (a target made or opened, one chunk of at most about 1 MiB written,
// times set): it runs whole under the registry's lock, so the closing work
// begins only before or after it, never during it. Once the closing work has
// begun, the step does not run and the calling thread stays where it is until
// the process ends, as one whose tracked child was ended. The step must not
// start or wait for a tracked child, and must not read anything that can
// keep it waiting (another user's files are read outside the step).
void QzRunStepBeforeClosing(const std::function<void()>& step);
// Test-only: lets tracked children start again after QzEndTrackedProcesses.
void QzAllowTrackedStartsForTesting();

#endif
