/*
 * Text and attribute helpers used by the memory services. They split attribute text into lines,
 * flatten "key:value" lines into ';' lists, copy results into caller buffers with a size check,
 * and run a command-then-reply exchange on one attribute under its lock.
 */
#include "maintenance/qz_memory_common.h"

#include <algorithm>
#include <cstring>

#include "core/qz_attr_lock.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"

namespace qzsml {
namespace memory {

std::string TrimBlanksAndTabs(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  // For "\t ab c " first is 2 and last is 5, which gives "ab c".
  return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void CopyCapped(const std::string& text, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

QzSmlReturn CopySized(const std::string& text, char* buf, unsigned* len, size_t cap) {
  // *len is updated before the check, so a caller whose buffer was too small still learns the size
  // it needs: "abc" needs 4.
  const unsigned needed = static_cast<unsigned>(text.size() + 1);
  const unsigned room = *len;
  *len = needed;
  if (room < needed) return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  // A text longer than cap - 1 is cut even on success, since cap, not the caller's *len, limits
  // the copy.
  CopyCapped(text, buf, cap);
  return QZ_SML_SUCCESS;
}

std::string KeyValueListSkipping(const std::string& text) {
  std::string list;
  std::string key;
  std::string value;
  for (const std::string& line : SplitLines(text)) {
    if (!SplitSysfsKeyValue(line, &key, &value)) continue;
    list.append(key).append(TrimBlanksAndTabs(value)).append(1, ';');
  }
  return list;
}

QzSmlReturn QueryAttribute(const std::string& path, const std::string& command, std::string* reply) {
  // Held across both the write and the read, so another query on the same file cannot slip its
  // command in before this reply is read.
  auto hold = AttributeLock(path);
  switch (platform::WriteReadAttribute(path, command, reply)) {
    // A return of 0 means success and 5 means the write failed; any other code counts as a read
    // failure.
    case 0:
      return QZ_SML_SUCCESS;
    case 5:
      return QZ_SML_ERROR_SYSFS_WRITE;
    default:
      return QZ_SML_ERROR_SYSFS;
  }
}

}  // namespace memory
}  // namespace qzsml
