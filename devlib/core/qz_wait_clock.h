// The clock of the library's long waits (the warm-reset poll, the flash
// controller's status polls). The default is the steady clock and a real
// sleep; tests install one that moves only when asked, so no test waits.
#ifndef QZSML_CORE_QZ_WAIT_CLOCK_H
#define QZSML_CORE_QZ_WAIT_CLOCK_H

#include <chrono>

namespace qzsml {

class IQzWaitClock {
 public:
  virtual ~IQzWaitClock() = default;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

IQzWaitClock& WaitClock();
// Test-only: installs `clock` (not owned); nullptr restores the steady clock.
void SetWaitClockForTesting(IQzWaitClock* clock);

}  // namespace qzsml

#endif
