// Serialises command-and-reply exchanges on the driver's attribute files.
//
// A query writes its selector into an attribute and reads the reply from the
// same file; the driver keeps one reply per attribute, so two threads that
// interleave their writes and reads would swap replies. Every such exchange
// (and every multi-step sequence on one attribute) holds the lock of that
// attribute's path for its whole length:
//
//   auto hold = AttributeLock(device.GetDieDir(die) + "showvc");
//   ... write the selector, read the reply ...
//
// One lock per path (the die folder names device and die). The lock is
// recursive, so a sequence may call a query helper that takes the same lock.
#ifndef QZSML_CORE_QZ_ATTR_LOCK_H
#define QZSML_CORE_QZ_ATTR_LOCK_H

#include <mutex>
#include <string>

namespace qzsml {

// The mutex of the attribute `path` (the same object for the same text for
// the life of the process).
std::recursive_mutex& AttributeMutex(const std::string& path);

// Holds the attribute's mutex until the returned lock is destroyed.
inline std::unique_lock<std::recursive_mutex> AttributeLock(const std::string& path) {
  return std::unique_lock<std::recursive_mutex>(AttributeMutex(path));
}

}  // namespace qzsml

#endif
