// Process-wide state of the log collection that the collecting threads write
// and the closing work of a signal reads while they still run.
#ifndef QZTOOL_LOG_QZ_LOG_STATE_H
#define QZTOOL_LOG_QZ_LOG_STATE_H

#include <mutex>
#include <set>
#include <string>
#include <utility>

// A value that several threads read and write; every access holds its mutex.
template <typename T>
class QzGuardedValue {
 public:
  T Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void Set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `change` on the value while holding the mutex.
  template <typename F>
  void Update(F change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Process ids listed by the user-mode driver's port file during the run.
extern QzGuardedValue<std::set<std::string>> gUmdLivePids;
// Why the port file that was there could not be read whole at a load of this
// run ("" while every load read it whole). The live processes are then not
// known, and no clearing removes a log.
extern QzGuardedValue<std::string> gUmdPortFileFailure;
// Local start time ("Y-M-D h:m:s") of a continuous N-class user-mode collection.
extern QzGuardedValue<std::string> gUmdJournalStartTime;

#endif
