/*
 * Turns the text lines of driver attribute files into numbers and lists, and writes values back.
 * The low-level parsers wrap strtol, strtoull and strtof. They check that something was consumed
 * and that errno stayed clear of ERANGE, then either throw the QzSmlReturn code or report false.
 * The line readers take one line with getline, cut it at the first colon or blank, and hand the
 * rest to those parsers. The formatting helpers rebuild key/value lines into a flat list copied
 * into a caller buffer, and the writer maps the platform layer's result onto return codes.
 */
#include "core/qz_sysfs_value.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "core/qz_platform.h"

namespace qzsml {

namespace {

// Keeps the caller's errno across the strto* calls.
class ErrnoKeeper {
 public:
  // errno is zeroed so that an ERANGE seen after the strto* call comes from that call and not from
  // earlier code; the destructor puts the caller's value back on every exit path.
  ErrnoKeeper() : saved_(errno) { errno = 0; }
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

// Only 0 and 2 to 36 are bases the strto* functions accept, so any other base is refused before
// parsing.
bool ValidBase(int base) { return base == 0 || (base >= 2 && base <= 36); }

// Skips blanks the way strto* would before reading a sign, so "  -5" gives true.
bool LeadsWithMinus(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  return *text == '-';
}

// Example: "  42 C" parses to 42 with the trailing text ignored; "abc" leaves end at begin and
// fails.
bool ParseIntText(const std::string& text, int base, int* out) {
  if (!ValidBase(base)) return false;
  ErrnoKeeper keep;
  const char* begin = text.c_str();
  char* end = nullptr;
  const long value = std::strtol(begin, &end, base);
  // The int bounds are checked because long can be wider than int: with a 64-bit long,
  // "3000000000" parses without ERANGE but exceeds INT_MAX and fails.
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

// Unsigned parse with an upper bound; a negative number does not parse.
bool ParseUnsignedText(const std::string& text, int base, uint64_t max, uint64_t* out) {
  if (!ValidBase(base)) return false;
  const char* begin = text.c_str();
  // strtoull accepts a minus sign and negates the result, so "-1" would come back as the largest
  // value; the sign is refused before the call.
  if (LeadsWithMinus(begin)) return false;
  ErrnoKeeper keep;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(begin, &end, base);
  // max lets callers narrow the range, e.g. with UINT32_MAX the text "4294967296" fails here.
  if (end == begin || errno == ERANGE || value > max) return false;
  *out = static_cast<uint64_t>(value);
  return true;
}

bool ParseFloatText(const std::string& text, float* out) {
  ErrnoKeeper keep;
  const char* begin = text.c_str();
  char* end = nullptr;
  const float value = std::strtof(begin, &end);
  // A value beyond float range such as "1e40" sets ERANGE and fails instead of returning infinity.
  if (end == begin || errno == ERANGE) return false;
  *out = value;
  return true;
}

[[noreturn]] void ThrowParseFailure(const std::string& text) {
  // Throws the enum value itself, so callers catch QzSmlReturn; which code is thrown depends on
  // the same text that failed to parse, so a line transform decides which part is searched.
  throw HoldsNotSupport(text) ? QZ_SML_ERROR_NOT_SUPPORTED : QZ_SML_ERROR_SYSFS;
}

std::string ReadLineOrThrow(std::istream& in) {
  std::string line;
  // getline fails only at end of data or on a stream error; an empty line is still returned and
  // left to the parser to reject.
  if (!std::getline(in, line)) throw QZ_SML_ERROR_SYSFS;
  return line;
}

// Builds "key:value;" items from the stream's lines; false at a line without ':'.
bool BuildKeyValueList(std::istream& in, std::string* list) {
  std::string line;
  std::string key;
  std::string value;
  while (std::getline(in, line)) {
    // The first line without a colon ends the build with false, and both callers then discard the
    // partial list.
    if (!SplitSysfsKeyValue(line, &key, &value)) return false;
    // The key keeps its colon and any blanks, and only the value is trimmed, so "temp: 45 C"
    // becomes "temp:45 C;".
    list->append(key).append(TrimBlanks(value)).append(1, ';');
  }
  return true;
}

void CopyList(const std::string& list, char* buf, int len) {
  // snprintf writes at most size - 1 characters plus the terminator, so with len 5 the list
  // "a:1;b:2;" arrives as "a:1;"; both callers refuse a len below 1 beforehand.
  const size_t size = std::min(static_cast<size_t>(len), list.size() + 1);
  std::snprintf(buf, size, "%s", list.c_str());
}

// Hex field of a bus id; empty or unparsable counts as 0.
uint32_t BusIdField(const std::string& text) {
  int value = 0;
  // Parses in base 16, so "3b" gives 59; an empty field, left by a missing separator, gives 0.
  if (!TryParseSysfsInt(text, &value, 16)) return 0;
  return static_cast<uint32_t>(value);
}

}  // namespace

namespace sysfs_detail {
std::istringstream& ScratchStream(const std::string& text) {
  // One stream per thread is reused, so the returned reference is valid only until the next call
  // on the same thread.
  thread_local std::istringstream stream;
  // clear() drops the fail and end flags left by the previous extraction; without it every later
  // read on this thread would fail at once.
  stream.clear();
  stream.str(text);
  return stream;
}
}  // namespace sysfs_detail

bool HoldsNotSupport(const std::string& text) { return text.find(kNotSupportText) != std::string::npos; }

// ---- path probes -------------------------------------------------------------

bool PathExists(const std::string& path) { return platform::Access(path, F_OK); }
bool PathReadable(const std::string& path) { return platform::Access(path, R_OK); }
bool PathWritable(const std::string& path) { return platform::Access(path, W_OK); }
bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// ---- splitting and transforms ---------------------------------------------------

bool SplitSysfsKeyValue(const std::string& line, std::string* key, std::string* value) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  // Example: "a: b" gives key "a:" and value " b".
  key->assign(line, 0, colon + 1);
  value->assign(line, colon + 1, std::string::npos);
  return true;
}

std::string TrimBlanks(const std::string& text) {
  // Only blanks and tabs count, so a trailing carriage return stays; text made only of blanks
  // gives an empty string.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string TextAfterColon(const std::string& line) {
  const size_t colon = line.find(':');
  // The result keeps its leading blank, e.g. "temperature: 45 C" gives " 45 C"; the strto* parsers
  // skip it.
  return colon == std::string::npos ? line : line.substr(colon + 1);
}

std::string TextAfterSpace(const std::string& line) {
  const size_t blank = line.find(' ');
  return blank == std::string::npos ? line : line.substr(blank + 1);
}

std::string KeepLine(const std::string& line) { return line; }

// ---- parsers ------------------------------------------------------------------

int ParseSysfsInt(const std::string& text, int base) {
  int value = 0;
  if (!ParseIntText(text, base, &value)) ThrowParseFailure(text);
  return value;
}

bool TryParseSysfsInt(const std::string& text, int* out, int base) {
  int value = 0;
  // A null out is treated like a parse failure, and *out is written only on success.
  if (out == nullptr || !ParseIntText(text, base, &value)) return false;
  *out = value;
  return true;
}

int64_t ParseSysfsLong(const std::string& text) {
  ErrnoKeeper keep;
  const char* begin = text.c_str();
  char* end = nullptr;
  // Always base 10, unlike the other parsers; a value outside long long range fails through
  // ERANGE.
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) throw QZ_SML_ERROR_SYSFS;
  return static_cast<int64_t>(value);
}

uint64_t ParseSysfsUlong(const std::string& text, int base) {
  uint64_t value = 0;
  // With UINT64_MAX as the bound, only ERANGE, a minus sign or an empty parse can fail.
  if (!ParseUnsignedText(text, base, UINT64_MAX, &value)) throw QZ_SML_ERROR_SYSFS;
  return value;
}

float ParseSysfsFloat(const std::string& text) {
  float value = 0.0f;
  if (!ParseFloatText(text, &value)) throw QZ_SML_ERROR_SYSFS;
  return value;
}

bool TryParseSysfsFloat(const std::string& text, float* out) {
  float value = 0.0f;
  if (out == nullptr || !ParseFloatText(text, &value)) return false;
  *out = value;
  return true;
}

bool IsDecimalText(const std::string& text) {
  // No sign, blank or prefix is allowed, so "12 " and "+1" are both false.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ---- line readers ---------------------------------------------------------------

std::string ReadTextAfterColon(std::istream& in) { return TextAfterColon(ReadLineOrThrow(in)); }

int ReadIntAfterColon(std::istream& in) { return ParseSysfsInt(TextAfterColon(ReadLineOrThrow(in)), 10); }

int ReadIntAfterSpace(std::istream& in) { return ParseSysfsInt(TextAfterSpace(ReadLineOrThrow(in)), 10); }

unsigned ReadUintAfterColon(std::istream& in, int base) {
  const std::string line = ReadLineOrThrow(in);
  const size_t colon = line.find(':');
  // A line without a colon throws the sysfs code even when it reads "not support"; only a failed
  // parse of the text after the colon looks for that text.
  if (colon == std::string::npos) throw QZ_SML_ERROR_SYSFS;
  const std::string text = line.substr(colon + 1);
  uint64_t value = 0;
  // Example: "kind: 3" yields 3; "kind: 5000000000" exceeds UINT32_MAX and throws.
  if (!ParseUnsignedText(text, base, UINT32_MAX, &value)) ThrowParseFailure(text);
  return static_cast<unsigned>(value);
}

uint16_t ReadShortAfterColon(std::istream& in) {
  const int value = ParseSysfsInt(TextAfterColon(ReadLineOrThrow(in)), 10);
  // "-1" and "70000" both parse as int and are refused only by this range check.
  if (value < 0 || value > 65535) throw QZ_SML_ERROR_SYSFS;
  return static_cast<uint16_t>(value);
}

// Base 0 reads "0x10" as 16 and "010" as 8.
int ReadIntLine(std::istream& in) { return ParseSysfsInt(ReadLineOrThrow(in), 0); }

int ReadIntLineForNuma(std::istream& in) { return ParseSysfsInt(ReadLineOrThrow(in), 0); }

int64_t ReadLongAfterColon(std::istream& in) { return ParseSysfsLong(TextAfterColon(ReadLineOrThrow(in))); }

uint64_t ReadUlongAfterColon(std::istream& in) {
  return ParseSysfsUlong(TextAfterColon(ReadLineOrThrow(in)), 10);
}

uint64_t ReadUlongLine(std::istream& in) { return ParseSysfsUlong(ReadLineOrThrow(in), 10); }

// ---- file readers ----------------------------------------------------------------

int ReadNumaNode(const std::string& pciDir) {
  std::unique_ptr<std::istream> in = platform::OpenInput(pciDir + "/numa_node");
  // A file that cannot be opened counts as node 0, like an unparsable value; a stored -1 also
  // becomes 0 through the final check.
  if (!in || in->fail()) return 0;
  int node = 0;
  try {
    node = ReadIntLineForNuma(*in);
  } catch (QzSmlReturn) {
    return 0;
  }
  return node < 0 ? 0 : node;
}

// ---- writers ------------------------------------------------------------------------

QzSmlReturn WriteAttributeLine(const std::string& path, const std::string& line) {
  // A platform result of 4 passes on as the sysfs code, and any other non-zero result counts as a
  // write failure.
  switch (platform::WriteAttribute(path, line)) {
    case 0:
      return QZ_SML_SUCCESS;
    case 4:
      return QZ_SML_ERROR_SYSFS;
    default:
      return QZ_SML_ERROR_SYSFS_WRITE;
  }
}

// ---- formatters and helpers -------------------------------------------------------

QzSmlReturn FormatKeyValueList(const std::string& text, char* buf, int len) {
  // Arguments are checked before any work, and the copy into buf is the last step, so buf is
  // written only on success.
  if (buf == nullptr || len <= 0) return QZ_SML_ERROR_INVALID_ARGUMENT;
  std::istringstream in(text);
  std::string list;
  if (!BuildKeyValueList(in, &list)) return QZ_SML_ERROR_SYSFS;
  CopyList(list, buf, len);
  return QZ_SML_SUCCESS;
}

void FormatKeyValueStream(std::istream& in, char* buf, int len) {
  if (buf == nullptr || len <= 0) throw QZ_SML_ERROR_INVALID_ARGUMENT;
  std::string list;
  try {
    if (!BuildKeyValueList(in, &list)) throw QZ_SML_ERROR_SYSFS;
  } catch (const std::bad_alloc&) {
    throw QZ_SML_ERROR_SYSFS;
  } catch (const std::length_error&) {
    throw QZ_SML_ERROR_SYSFS;
  }
  CopyList(list, buf, len);
}

std::string FormatHexId(int value) {
  char text[16];
  // The cast keeps negative values as two's complement, so -1 gives "0xffffffff", which fits the
  // 16-character buffer.
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

void AddToEach(int* values, unsigned count, int delta) {
  // Wraps on overflow instead of leaving it undefined.
  for (unsigned i = 0; i < count; ++i) {
    // Example: INT_MAX plus 1 becomes INT_MIN.
    values[i] = static_cast<int>(static_cast<unsigned>(values[i]) + static_cast<unsigned>(delta));
  }
}

void ParseBitFlags(const std::string& text, int* values, int count) {
  // Example: "5" with count 4 gives 1, 0, 1, 0; "-1" never reaches 0, so every slot gets 1.
  int number = ParseSysfsInt(text, 10);
  for (int i = 0; i < count; ++i) {
    if (number == 0) {
      values[i] = 0;
      continue;
    }
    values[i] = number & 1;
    number >>= 1;  // arithmetic: a negative number keeps its sign bits
  }
}

uint32_t ParseBusIdNumber(const std::string& busId) {
  const size_t first = busId.find(':');
  const size_t last = busId.rfind(':');
  const size_t dot = busId.find('.');
  std::string domain;
  std::string bus;
  std::string device;
  std::string function;
  if (first != std::string::npos) {
    domain = busId.substr(0, first);
    // The bus is read only when a second colon exists; with one colon, as in "3b:02.1", the first
    // field becomes the domain and the bus stays 0.
    if (last > first) bus = busId.substr(first + 1, last - first - 1);
    // The device needs a dot after the last colon; otherwise its field stays empty and counts as
    // 0.
    if (dot != std::string::npos && dot > last) device = busId.substr(last + 1, dot - last - 1);
  }
  if (dot != std::string::npos) function = busId.substr(dot + 1);
  // Example: "0000:3b:02.1" gives 0 << 16 | 0x3b << 8 | 2 << 3 | 1 = 15121.
  return BusIdField(domain) << 16 | BusIdField(bus) << 8 | BusIdField(device) << 3 | BusIdField(function);
}

}  // namespace qzsml
