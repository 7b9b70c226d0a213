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
  // (standard input is closed after `input` is written).
  AsyncProcess(const std::string& program, const std::vector<std::string>& args,
               const RunOptions& options = {});
  ~AsyncProcess();  // kills and reaps a process that was not waited for
  AsyncProcess(const AsyncProcess&) = delete;
  AsyncProcess& operator=(const AsyncProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal) const;
  // Reads the output until the process closes it, then reaps the process.
  // Kills it when it has not ended within the options' timeout.
  ProcessResult Wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int timeoutSeconds_ = 60;
  bool waited_ = false;
};

// The environment of a started program: the test's own, less `unset`, with
// `env` set ("NAME=value" entries).
std::vector<std::string> ChildEnvironment(const RunOptions& options);

// Opens a FIFO for writing once a reader has it open; -1 when no reader came
// within `timeoutSeconds`.
int OpenFifoWhenRead(const std::string& path, int timeoutSeconds = 30);

}  // namespace qztest

#endif
