// Small text and die helpers shared by the memory and reliability services
// (EEPROM, ECC, HBM, memory controller, RAS, fuse, registers, CXL).
#ifndef QZSML_MAINTENANCE_QZ_MEMORY_COMMON_H
#define QZSML_MAINTENANCE_QZ_MEMORY_COMMON_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/qz_device_iface.h"
#include "qzsml_return.h"

namespace qzsml {
namespace memory {

// Blanks and tabs removed from both ends.
std::string TrimBlanksAndTabs(const std::string& text);

// The lines of a text without their line ends; a last line without "\n"
// counts, an empty text has none.
std::vector<std::string> SplitLines(const std::string& text);

// Copies `text` and its NUL into buf, at most `size` bytes in all (a longer
// text is cut to size - 1 characters). Nothing happens for size 0.
void CopyCapped(const std::string& text, char* buf, size_t size);

// A text for a caller's buffer with an in/out size: *len becomes the text's
// length + 1; 10 when the caller's *len was smaller (nothing copied), else
// the text is copied with its NUL, at most `cap` bytes in all.
QzSmlReturn CopySized(const std::string& text, char* buf, unsigned* len, size_t cap);

// Whole-line key-value list of the lines that hold ':' ("key:" as it stands,
// the value trimmed of blanks and tabs, ";"); lines without ':' are skipped.
std::string KeyValueListSkipping(const std::string& text);

// The whole-line text of a read-back attribute: writes `command` (with its
// "\n") and reads the reply from the same file, all under the attribute's
// query lock. 4 or 5 from the write, 4 when the reply cannot be read.
QzSmlReturn QueryAttribute(const std::string& path, const std::string& command, std::string* reply);

// Runs worker(die) for die 0 .. die count - 1 and returns the last non-zero
// result (0 when every die succeeds).
template <class Worker>
QzSmlReturn OnEveryDie(const IQzDevice& device, Worker&& worker) {
  QzSmlReturn result = QZ_SML_SUCCESS;
  const int count = device.GetDieCount();
  for (int die = 0; die < count; ++die) {
    const QzSmlReturn rc = worker(static_cast<unsigned>(die));
    if (rc != QZ_SML_SUCCESS) result = rc;
  }
  return result;
}

// Little-endian values of a byte buffer (the caller keeps the offsets inside).
inline uint16_t LoadU16(const uint8_t* bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
inline uint32_t LoadU32(const uint8_t* bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace memory
}  // namespace qzsml

#endif
