// Process-wide run state of qzreport. The command line writes it once per
// item; the signal watcher reads it while the main thread may still be
// running, so every item is atomic.
#ifndef QZTOOL_CORE_QZ_RUN_STATE_H
#define QZTOOL_CORE_QZ_RUN_STATE_H

#include <atomic>
#include <functional>
#include <string>

// The run is a `metrics` subcommand (set as its first step).
extern std::atomic<bool> gMetricsMode;
// A continuous collection that covers the user-mode driver is running.
extern std::atomic<bool> gUmdContinuous;
// Chip family of the first device of the device map (1 N-class, 2 C-class).
extern std::atomic<int> gDeviceFamily;

// The closing work of a run stopped by SIGINT or SIGTERM: ends the run's
// children, finishes what the run leaves half done, prints the closing line
// and ends the process with status 0 (1 when the metrics workbook cannot be
// written or rows of the metrics files could not be written). Never returns.
[[noreturn]] void HandleSignal();

// A thread that may not go on because the closing work of a signal ends the
// process: it waits here until the process ends.
[[noreturn]] void StayUntilTheEnd();

// Joins the metrics CSV files written so far into the run's workbook
// (metrics subcommand). Does nothing before the run's selection is complete,
// and builds at most once per run: a second call waits for the first and
// throws what the first threw.
void BuildMetricsWorkbook();
// The metrics part of the closing work that comes before the workbook: stops
// the sampling (each thread ends the row it is at), puts back what the
// sampling switched off and stops every write to the run's files.
void RunMetricsClosingHook();
// Prints "Collect metrics data done" through `print` once per run, whoever
// comes first (the run's normal end or the closing work of a signal); a
// second caller waits until the line is out and prints nothing.
void PrintMetricsClosingLine(const std::function<void(const std::string&)>& print);

#endif
