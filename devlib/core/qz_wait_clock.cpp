/*
 * Routes the library's waits through a swappable clock: WaitClock returns the installed one, by
 * default a steady clock with real sleeps, and the test setter replaces it atomically.
 */
#include "core/qz_wait_clock.h"

#include <atomic>
#include <thread>

namespace qzsml {

namespace {

class SteadyWaitClock : public IQzWaitClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void SleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

SteadyWaitClock gSteady;
// The release store in the setter pairs with the acquire load in WaitClock, so a reader sees a
// fully built clock.
std::atomic<IQzWaitClock*> gClock{&gSteady};

}  // namespace

IQzWaitClock& WaitClock() { return *gClock.load(std::memory_order_acquire); }

void SetWaitClockForTesting(IQzWaitClock* clock) {
  gClock.store(clock != nullptr ? clock : &gSteady, std::memory_order_release);
}

}  // namespace qzsml
