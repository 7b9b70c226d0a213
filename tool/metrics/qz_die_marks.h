// One mark per device and die that one thread sets and another waits for.
// The fixed-information writers set a die's mark once they have read its DPM
// feature states, before the runtime sampling may switch a feature off.
#ifndef QZTOOL_METRICS_QZ_DIE_MARKS_H
#define QZTOOL_METRICS_QZ_DIE_MARKS_H

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

class QzDieMarks {
 public:
  void Set(int device, unsigned die);
  // Sets every mark, also of dies that no writer will reach (the writer ended).
  void SetAll();
  bool IsSet(int device, unsigned die) const;
  // Returns once the mark of (device, die) is set.
  void Wait(int device, unsigned die) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::set<std::pair<int, unsigned>> marks_;
  bool all_ = false;
};

#endif
