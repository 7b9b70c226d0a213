/*
 * Keeps one stop flag and a count of busy sampling threads behind a single mutex, with one
 * condition variable serving both. Waits between rows end as soon as the flag is set. StopSampling
 * sets the flag, wakes every waiter, then waits up to its grace for the count to reach zero; each
 * returned turn wakes it again.
 */
#include "metrics/qz_sampling_stop.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> stopped{false};  // written under mutex
  int turns = 0;                     // guarded by mutex
};

StopState& State() {
  static StopState* state = new StopState;  // outlives every thread
  return *state;
}

}  // namespace

bool SamplingStopped() { return State().stopped.load(std::memory_order_acquire); }

bool WaitUnlessSamplingStopped(std::chrono::milliseconds duration) {
  StopState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  return !state.changed.wait_for(lock, duration, [&] { return state.stopped.load(); });
}

QzSamplingTurn::QzSamplingTurn() {
  StopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Checked under the mutex that StopSampling holds while it sets the flag, so no turn is counted
  // once a stop has begun.
  if (state.stopped.load()) return;
  ++state.turns;
  taken_ = true;
}

QzSamplingTurn::~QzSamplingTurn() {
  if (!taken_) return;
  StopState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    --state.turns;
  }
  state.changed.notify_all();
}

void StopSampling(std::chrono::milliseconds grace) {
  StopState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  state.stopped.store(true, std::memory_order_release);
  state.changed.notify_all();
  state.changed.wait_for(lock, grace, [&] { return state.turns == 0; });
}

void AllowSamplingForTesting() {
  StopState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.stopped.store(false);
}
