// Process-wide run state of qzreport. The command line writes it once per
// item; the signal watcher reads it while the main thread may still be
// running, so every item is atomic.
#ifndef QZTOOL_CORE_QZ_RUN_STATE_H
#define QZTOOL_CORE_QZ_RUN_STATE_H

#include <atomic>
#include <string>

// The run is a `metrics` subcommand (set as its first step).
extern std::atomic<bool> gMetricsMode;
// A continuous collection that covers the user-mode driver is running.
extern std::atomic<bool> gUmdContinuous;
// Chip family of the first device of the device map (1 N-class, 2 C-class).
extern std::atomic<int> gDeviceFamily;

// The closing work of a run stopped by SIGINT or SIGTERM: finishes what the
// run leaves half done, prints the closing line and ends the process with
// status 0. Never returns.
[[noreturn]] void HandleSignal();

// Joins the metrics CSV files written so far into the run's workbook
// (metrics subcommand). Does nothing before the run's selection is complete,
// and builds at most once per run: a second call waits for the first.
void BuildMetricsWorkbook();
// The metrics part of the closing work that comes before the workbook (the
// runtime sampling puts back what it switched off).
void RunMetricsClosingHook();

#endif
