// Thin wrapper over the system calls that the topology needs, so that tests
// can replace them.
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
  // geteuid()
  virtual uid_t GetEffectiveUserId();
  // system(command); the command is a fixed text of the library, never
  // built from outside input.
  virtual int RunCommand(const char* command);
  // pthread_setaffinity_np(thread, size, set)
  virtual int SetThreadAffinity(pthread_t thread, size_t size, const cpu_set_t* set);
  // get_nprocs()
  virtual int GetProcessorCount();
};

}  // namespace qzsml

#endif
