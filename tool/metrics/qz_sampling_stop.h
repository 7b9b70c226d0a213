// The stop of a metrics run's sampling by the closing work of a signal. The
// sampling and counter threads wait between rows through
// WaitUnlessSamplingStopped, so the stop ends every wait at once; a sampling
// thread holds a QzSamplingTurn while it samples, so the closing work can let
// each thread finish the row it is at before it builds the workbook.
#ifndef QZTOOL_METRICS_QZ_SAMPLING_STOP_H
#define QZTOOL_METRICS_QZ_SAMPLING_STOP_H

#include <chrono>

bool SamplingStopped();
// Waits for `duration`; returns false at once when the sampling has stopped
// or stops meanwhile, true when the whole time has passed.
bool WaitUnlessSamplingStopped(std::chrono::milliseconds duration);

// A sampling thread's turn: taken unless the sampling has stopped, given back
// when the thread ends its sampling.
class QzSamplingTurn {
 public:
  QzSamplingTurn();
  ~QzSamplingTurn();
  QzSamplingTurn(const QzSamplingTurn&) = delete;
  QzSamplingTurn& operator=(const QzSamplingTurn&) = delete;
  // False: the sampling has stopped and the thread must not begin.
  bool Taken() const { return taken_; }

 private:
  bool taken_ = false;
};

// The closing work: from now on no turn is taken and every wait ends at once.
// Returns when every turn has been given back, or after `grace` when a thread
// is still busy (its row then never reaches its file: see StopCsvFileWrites).
void StopSampling(std::chrono::milliseconds grace);
// Test-only: lets sampling start again after StopSampling.
void AllowSamplingForTesting();

#endif
