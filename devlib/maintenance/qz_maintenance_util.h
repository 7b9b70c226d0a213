// Small helpers shared by the maintenance services.
#ifndef QZSML_MAINTENANCE_QZ_MAINTENANCE_UTIL_H
#define QZSML_MAINTENANCE_QZ_MAINTENANCE_UTIL_H

#include <cstddef>
#include <string>

#include "core/qz_device_iface.h"
#include "qzsml_return.h"

namespace qzsml {

// Runs perDie(die) for dies 0 up to the device's die count minus one and
// returns the last non-zero result (0 when every die succeeds).
template <class PerDie>
QzSmlReturn ForEachDie(IQzDevice* device, PerDie&& perDie) {
  QzSmlReturn last = QZ_SML_SUCCESS;
  const int count = device->GetDieCount();
  for (int die = 0; die < count; ++die) {
    const QzSmlReturn rc = perDie(static_cast<unsigned>(die));
    if (rc != QZ_SML_SUCCESS) last = rc;
  }
  return last;
}

// A caller's text that goes into a driver command line, read from a field
// of `size` bytes (0: a NUL-terminated text of any length). False when the
// field holds no NUL, or the text holds a line end (or, with noBlank, a
// blank or tab): such a text would add fields or a second command.
bool TakeCommandText(const char* field, size_t size, bool noBlank, std::string* out);

// At most the first `limit` bytes of a caller's regular file, its path used
// as given (never mapped: the caller names it), opened without waiting
// (platform::OpenRegularFile); false when it cannot be opened or read, or is
// no regular file.
bool ReadCallerFilePrefix(const std::string& path, size_t limit, std::string* out);

// The first line of a file as text, without its line end; false when the
// file cannot be read or is empty.
bool ReadFirstLine(const std::string& path, std::string* line);

}  // namespace qzsml

#endif
