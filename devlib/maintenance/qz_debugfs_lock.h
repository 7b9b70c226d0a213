// The driver's debugfs register window is one per machine: a write to
// "select_gpu_id" picks the GPU whose registers the following "reg_dump"
// writes and reads reach. Everything from the selection to the last reply
// runs under this one process-wide lock (recursive, so a whole sequence may
// call helpers that take it again).
#ifndef QZSML_MAINTENANCE_QZ_DEBUGFS_LOCK_H
#define QZSML_MAINTENANCE_QZ_DEBUGFS_LOCK_H

#include <mutex>

namespace qzsml {

std::recursive_mutex& DebugfsSelectionMutex();

inline std::unique_lock<std::recursive_mutex> DebugfsSelectionLock() {
  return std::unique_lock<std::recursive_mutex>(DebugfsSelectionMutex());
}

}  // namespace qzsml

#endif
