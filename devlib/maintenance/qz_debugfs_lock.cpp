#include "maintenance/qz_debugfs_lock.h"

namespace qzsml {

std::recursive_mutex& DebugfsSelectionMutex() {
  static auto* mutex = new std::recursive_mutex();  // never destroyed: threads may hold it at exit
  return *mutex;
}

}  // namespace qzsml
