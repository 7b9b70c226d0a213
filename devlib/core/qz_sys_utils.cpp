/*
 * Forwards each call unchanged to the matching system or C library function and returns its result
 * as is; std::system hands the text to the shell.
 */
#include "core/qz_sys_utils.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdlib>

namespace qzsml {

uid_t QzSysUtils::GetEffectiveUserId() { return ::geteuid(); }

int QzSysUtils::RunCommand(const char* command) { return std::system(command); }

int QzSysUtils::SetThreadAffinity(pthread_t thread, size_t size, const cpu_set_t* set) {
  return ::pthread_setaffinity_np(thread, size, set);
}

int QzSysUtils::GetProcessorCount() { return ::get_nprocs(); }

}  // namespace qzsml
