// A program started as a separate process that the test can signal while it
// runs, then wait for and read its output.
#ifndef QZ_TESTS_SUPPORT_QZ_TEST_ASYNC_H
#define QZ_TESTS_SUPPORT_QZ_TEST_ASYNC_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/qz_test_support.h"

namespace qztest {

class AsyncProcess {
 public:
  // Starts `program` with `args` (no shell); options as for RunProgram
  // (standard input is closed after `input` is written, unless holdInput).
  AsyncProcess(const std::string& program, const std::vector<std::string>& args,
               const RunOptions& options = {});
  ~AsyncProcess();  // kills and reaps a process that was not waited for
  AsyncProcess(const AsyncProcess&) = delete;
  AsyncProcess& operator=(const AsyncProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal) const;
  // Reads standard output until it holds `text` (what was read stays part of
  // Wait's result); false when the output ends or the timeout passes first.
  bool WaitForOutput(const std::string& text);
  // The same for standard error.
  bool WaitForErrorOutput(const std::string& text);
  // Reads the output until the process closes it, then reaps the process.
  // Kills it when it has not ended within the options' timeout.
  ProcessResult Wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;  // held open with RunOptions::holdInput
  int out_ = -1;
  int err_ = -1;
  // Reads `fd` into `soFar` until it holds `text`.
  bool WaitForText(int fd, std::string& soFar, const std::string& text);

  std::string outSoFar_;
  std::string errSoFar_;
  int timeoutSeconds_ = 60;
  bool waited_ = false;
};

// The environment of a started program: the test's own, less `unset` and
// SUDO_UID, with `env` set ("NAME=value" entries).
std::vector<std::string> ChildEnvironment(const RunOptions& options);

// Processes still running whose parent is this test program. A test program
// made a subreaper (prctl PR_SET_CHILD_SUBREAPER) finds here whatever a run
// left behind (a process that has ended and waits to be reaped does not
// count): "<pid> (<name>) <state>" each.
std::vector<std::string> OwnChildren();
// The same for the children of another process.
std::vector<std::string> ChildrenOf(pid_t parentPid);
// Ends (SIGKILL) and reaps whatever OwnChildren would list.
void ReapAll();

// Opens a FIFO for writing once a reader has it open; -1 when no reader came
// within `timeoutSeconds`.
int OpenFifoWhenRead(const std::string& path, int timeoutSeconds = 30);

}  // namespace qztest

#endif
