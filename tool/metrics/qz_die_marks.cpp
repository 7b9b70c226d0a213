/*
 * Records marks for (device, die) pairs, or for every pair at once, under one mutex; Set and
 * SetAll wake all waiters, and Wait blocks until its pair is marked or every pair is.
 */
#include "metrics/qz_die_marks.h"

void QzDieMarks::Set(int device, unsigned die) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    marks_.emplace(device, die);
  }
  // Notified after the lock is released, so woken waiters need not block on the mutex straight
  // away.
  changed_.notify_all();
}

void QzDieMarks::SetAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all_ = true;
  }
  changed_.notify_all();
}

bool QzDieMarks::IsSet(int device, unsigned die) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return all_ || marks_.count({device, die}) != 0;
}

void QzDieMarks::Wait(int device, unsigned die) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate returns at once for a mark already set and guards against spurious wakeups.
  changed_.wait(lock, [&] { return all_ || marks_.count({device, die}) != 0; });
}
