#include "core/qz_attr_lock.h"

#include <memory>
#include <unordered_map>

namespace qzsml {

std::recursive_mutex& AttributeMutex(const std::string& path) {
  // Entries are never removed: a machine has a bounded set of attribute
  // paths, and a mutex handed out must outlive every holder.
  static std::mutex tableMutex;
  static auto* table = new std::unordered_map<std::string, std::unique_ptr<std::recursive_mutex>>();
  std::lock_guard<std::mutex> hold(tableMutex);
  std::unique_ptr<std::recursive_mutex>& slot = (*table)[path];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

}  // namespace qzsml
