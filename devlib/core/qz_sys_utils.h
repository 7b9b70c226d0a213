// Thin wrapper of the system calls that the library context hands to the
// topology (user id, shell command, thread affinity, processor count). Tests
// replace it with their own subclass.
#ifndef QZSML_CORE_QZ_SYS_UTILS_H
#define QZSML_CORE_QZ_SYS_UTILS_H

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <cstddef>

namespace qzsml {

class QzSysUtils {
 public:
  virtual ~QzSysUtils() = default;
  virtual uid_t GetEffectiveUserId();
  virtual int RunCommand(const char* command);
  virtual int SetThreadAffinity(pthread_t thread, size_t size, const cpu_set_t* set);
  virtual int GetProcessorCount();
};

}  // namespace qzsml

#endif
