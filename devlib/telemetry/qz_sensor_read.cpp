/*
 * Implements the shared sensor readers: opening attributes and reading lines, parsing decimal ints
 * into preset places, group means, range-checked unsigned parsing, clamping and trimming. A reader
 * that cannot open or read throws QZ_SML_ERROR_SYSFS, which a service body run through CatchCode()
 * turns into its result. The parsers leave every place they do not reach as the caller preset it,
 * so callers fill in their own markers first.
 */
#include "telemetry/qz_sensor_read.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/qz_platform.h"

namespace qzsml {

std::string DieFile(const IQzDevice& device, unsigned die, const char* name) {
  return device.GetDieDir(static_cast<int>(die)) + name;
}

std::unique_ptr<std::istream> OpenAttributeOrThrow(const std::string& path) {
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  // Both a null stream and one whose open failed count as unreadable.
  if (!in || in->fail()) throw QZ_SML_ERROR_SYSFS;
  return in;
}

std::string NextLineOrThrow(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) throw QZ_SML_ERROR_SYSFS;
  return line;
}

int ExtractInts(const std::string& text, int32_t* places, int max, QzBadItem bad) {
  const char* p = text.c_str();
  int read = 0;
  while (read < max) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') break;
    // errno is saved and restored around strtol so callers never see it change; ERANGE marks an
    // item that overflows long.
    const int saved = errno;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    // long may be wider than int32, so the range is checked again: "3000000000" fails here even
    // where strtol accepts it.
    const bool ok = end != p && errno != ERANGE && value >= INT32_MIN && value <= INT32_MAX;
    errno = saved;
    if (!ok) {
      // With kZero the bad item's place gets 0 but is not counted: "5 x" with max 3 stores {5, 0}
      // and returns 1.
      if (bad == QzBadItem::kZero) places[read] = 0;
      break;
    }
    places[read++] = static_cast<int32_t>(value);
    p = end;
  }
  return read;
}

void ReadGroupLine(const std::string& line, int32_t* places, int size, int count) {
  for (int i = 0; i < size; ++i) places[i] = -1;
  // At most min(count, size) values are read, so size bounds the writes: size 4 with count 6 reads
  // four.
  ExtractInts(TextAfterColon(line), places, count < size ? count : size, QzBadItem::kZero);
}

int32_t GroupMean(const int32_t* values, int count) {
  if (count <= 0 || values[0] == -1) return -1;
  int64_t sum = 0;
  int taken = 0;
  while (taken < count && values[taken] >= 0) sum += values[taken++];
  // A negative first value other than -1 stops the loop at once and gives 0.
  return taken == 0 ? 0 : static_cast<int32_t>(sum / taken);
}

unsigned ParseUnsigned32(const std::string& text) {
  const uint64_t value = ParseSysfsUlong(text, 10);
  // Values above the 32-bit range throw instead of wrapping.
  if (value > UINT32_MAX) throw QZ_SML_ERROR_SYSFS;
  return static_cast<unsigned>(value);
}

int32_t ClampToInt32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::string TrimBlanksTabs(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  // An empty text, or one of blanks and tabs only, gives an empty string.
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace qzsml
