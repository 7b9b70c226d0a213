// Program entry of qzreport and the handling of SIGINT and SIGTERM.
//
// The signal hook only writes one byte into a pipe. A watcher thread waits on
// the pipe's read end and runs the closing work once. Whether the run ends by
// returning from main or by the closing work is decided by one atomic state,
// so the closing work never meets objects that main is destroying, and main
// never returns while the closing work runs.
#include "core/qz_entry.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/qz_command_line.h"
#include "core/qz_process.h"
#include "core/qz_run_state.h"
#include "core/qz_utils.h"
#include "log/qz_log_common.h"
#include "log/qz_log_tree_copy.h"
#include "log/qz_output_dir.h"
#include "metrics/qz_csv_file.h"
#include "metrics/qz_env_info.h"

std::atomic<bool> gMetricsMode{false};
std::atomic<bool> gUmdContinuous{false};
std::atomic<int> gDeviceFamily{0};

namespace {

enum EndState : int {
  kRunning = 0,     // nobody has started to end the run
  kMainReturning,   // main has its result and returns it
  kClosing,         // the watcher runs the closing work
};

std::atomic<int> gEndState{kRunning};
// [0] read end (watcher, blocking), [1] write end (hook, non-blocking).
int gSignalPipe[2] = {-1, -1};

extern "C" void SignalHook(int) {
  const int savedErrno = errno;
  const char record = 1;
  // A full pipe already holds a record; nothing else is needed.
  ssize_t written = ::write(gSignalPipe[1], &record, 1);
  (void)written;
  errno = savedErrno;
}

void WatchSignals() {
  char record = 0;
  for (;;) {
    ssize_t got = ::read(gSignalPipe[0], &record, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;  // the pipe is gone: nothing left to watch
  }
  int expected = kRunning;
  if (!gEndState.compare_exchange_strong(expected, kClosing)) {
    return;  // main is already returning its own result
  }
  HandleSignal();
}

bool SetUpSignalHandling() {
  if (::pipe2(gSignalPipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "qzreport: cannot set up signal handling: %s\n", std::strerror(errno));
    return false;
  }
  const int flags = ::fcntl(gSignalPipe[1], F_GETFL);
  if (flags < 0 || ::fcntl(gSignalPipe[1], F_SETFL, flags | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "qzreport: cannot set up signal handling: %s\n", std::strerror(errno));
    return false;
  }
  try {
    std::thread(WatchSignals).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qzreport: cannot set up signal handling: %s\n", e.what());
    return false;
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SignalHook;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  return true;
}

// Flushes only the tool's own output streams: the lock of any other stream
// may be held for ever by a thread that waits in it (a prompt reading
// standard input, a command's output being read).
[[noreturn]] void EndProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

void StayUntilTheEnd() {
  for (;;) ::pause();
}

void HandleSignal() {
  const bool metrics = gMetricsMode.load();
  int status = 0;
  try {
    RestoreTerminalEcho();
    // Nothing more starts, and every child of the run (dmesg, tail, top,
    // journalctl, the scripts, the environment commands, zip) ends before
    // the folders are cleared and before the closing line.
    QzEndTrackedProcesses();
    // With zip ended, no pack leaves its private folder behind; an archive
    // that was finished goes into its place.
    ClearPendingPacks();
    if (metrics) {
      RunMetricsClosingHook();
      BuildMetricsWorkbook();
      // Rows that did not fit are missing from the files (each file said so).
      if (CsvFileWritesFailed()) status = 1;
    } else {
      // A user-mode log copy cut short leaves its earlier copy, not a part.
      RemoveUnfinishedLogCopies();
      // The environment files are left before their joining or after it.
      HoldEnvInfoJoining();
      if (gUmdContinuous.load()) {
        const int family = gDeviceFamily.load();
        if (IsCSeries(family)) {
          ClearCollectedUmdLogs();
        } else if (IsNSeries(family)) {
          CollectUmdJournalWindow();
        }
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "closing work failed: " << e.what() << std::endl;
    // A metrics run whose workbook could not be written did not succeed.
    if (metrics) status = 1;
  } catch (...) {
    std::cerr << "closing work failed" << std::endl;
    if (metrics) status = 1;
  }
  if (metrics) {
    PrintMetricsClosingLine([](const std::string& line) { std::cout << line << std::endl; });
  } else {
    PrintClosingCollectDone(GetLogRootDir(),
                            [](const std::string& line) { std::cout << line << std::endl; });
  }
  EndProcess(status);
}

int QzReportMain(int argc, char** argv) {
  SetUpSignalHandling();
  int result = 0;
  {
    QzCommandLine commandLine;
    result = commandLine.Run(argc, argv);
    int expected = kRunning;
    if (!gEndState.compare_exchange_strong(expected, kMainReturning)) {
      StayUntilTheEnd();
    }
  }
  return result;
}
