// Reading and writing the kernel driver's attribute files.
//
// An attribute reads as text lines. A value line holds a label, a colon and the
// value ("temperature: 45 C"); some attributes hold a bare value. An attribute a
// board does not support answers with a text that holds "not support".
//
// Two styles of failure report live here:
//  - the parsers and line readers throw the QzSmlReturn value itself (3 when a
//    value that does not parse sits in a text holding "not support", else 4);
//    the service operation that calls them catches QzSmlReturn and returns it;
//  - the stream/file templates, the writers and FormatKeyValueList return the
//    code and never throw.
//
// Every file is reached through qz_platform.h; the helpers keep no state.
#ifndef QZSML_CORE_QZ_SYSFS_VALUE_H
#define QZSML_CORE_QZ_SYSFS_VALUE_H

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>

#include "core/qz_platform.h"
#include "qzsml_return.h"

namespace qzsml {

// The text by which the driver says that a board lacks an attribute
// (lower case, matched anywhere, case-sensitive).
constexpr char kNotSupportText[] = "not support";

// True when `text` holds kNotSupportText.
bool HoldsNotSupport(const std::string& text);

// ---- path probes (fixed paths, mapped by the platform layer) ---------------
bool PathExists(const std::string& path);    // access F_OK
bool PathReadable(const std::string& path);  // access R_OK
bool PathWritable(const std::string& path);  // access W_OK
// True for the folder entry names "." and "..".
bool IsDotEntry(const std::string& name);

// ---- splitting and line transforms -----------------------------------------
// False when `line` holds no ':' (outputs untouched). Otherwise *key is the line
// up to and including the first ':' and *value the rest; neither is trimmed.
bool SplitSysfsKeyValue(const std::string& line, std::string* key, std::string* value);
// The text without blanks and tabs at both ends.
std::string TrimBlanks(const std::string& text);
// Text after the first ':'; the whole line when there is none.
std::string TextAfterColon(const std::string& line);
// Text after the first blank; the whole line when there is none.
std::string TextAfterSpace(const std::string& line);
// The line unchanged.
std::string KeepLine(const std::string& line);

// A transform handed to the stream and file readers (KeepLine, TextAfterColon,
// TextAfterSpace).
using QzLineTransform = std::function<std::string(const std::string&)>;

// ---- parsers ---------------------------------------------------------------
// Leading number of `text` as int (std::stoi rules: white space skipped,
// optional sign, digits of `base`; base 0 picks hex for "0x", octal for a
// leading 0, else decimal; trailing text ignored). Nothing parses or the value
// is out of int range: throws 3 when the text holds "not support", else 4.
int ParseSysfsInt(const std::string& text, int base = 10);
// As ParseSysfsInt without throwing: false (out untouched) on failure.
bool TryParseSysfsInt(const std::string& text, int* out, int base = 10);
// Leading decimal number as int64_t; throws 4.
int64_t ParseSysfsLong(const std::string& text);
// Leading number as uint64_t; throws 4 when nothing parses, the value is out of
// range, or it is negative.
uint64_t ParseSysfsUlong(const std::string& text, int base = 10);
// Leading number as float (std::stof rules); throws 4.
float ParseSysfsFloat(const std::string& text);
// As ParseSysfsFloat without throwing: false (out untouched) on failure.
bool TryParseSysfsFloat(const std::string& text, float* out);
// Not empty and every character a decimal digit.
bool IsDecimalText(const std::string& text);

// ---- line readers on an open stream (each reads exactly one line) -----------
// No line left (end of data or a read error) throws 4.
std::string ReadTextAfterColon(std::istream& in);
int ReadIntAfterColon(std::istream& in);   // TextAfterColon, base 10
int ReadIntAfterSpace(std::istream& in);   // TextAfterSpace, base 10
// The line must hold a ':' (else throws 4); the text after it is parsed as an
// unsigned 32-bit number in `base` (0 to 4294967295; "not support" 3, else 4).
unsigned ReadUintAfterColon(std::istream& in, int base = 10);
// TextAfterColon, base 10, 0 to 65535 (a value outside throws 4).
uint16_t ReadShortAfterColon(std::istream& in);
int ReadIntLine(std::istream& in);          // whole line, base 0
int ReadIntLineForNuma(std::istream& in);   // the same, for NUMA and topology
int64_t ReadLongAfterColon(std::istream& in);
uint64_t ReadUlongAfterColon(std::istream& in);  // base 10
uint64_t ReadUlongLine(std::istream& in);        // whole line, base 10

// ---- file readers ----------------------------------------------------------
// The number in "<pciDir>/numa_node"; 0 when it cannot be read, does not parse
// or is negative.
int ReadNumaNode(const std::string& pciDir);

namespace sysfs_detail {
// One value of type T extracted with operator>> from `text` (white space
// skipped; the first word for std::string). An unsigned type refuses a
// negative number instead of wrapping it.
// A per-thread input stream reset to `text` (building a stream for every line
// costs more than the parse).
std::istringstream& ScratchStream(const std::string& text);

template <typename T>
bool ExtractValue(const std::string& text, T* out) {
  std::istringstream& in = ScratchStream(text);
  if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    in >> std::ws;
    if (in.peek() == '-') return false;
  }
  T value{};
  if (!(in >> value)) return false;
  *out = value;
  return true;
}
}  // namespace sysfs_detail

// Reads the next line (none: 4), passes it through `transform` (empty: 1) and
// extracts one T from the result: 0; on failure 3 when the transformed text
// holds "not support", else 4. *out is unchanged on failure.
template <typename T>
QzSmlReturn ReadStreamValue(std::istream& in, const QzLineTransform& transform, T* out) {
  if (!transform) return QZ_SML_ERROR_UNEXPECTED;
  if (out == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  std::string line;
  if (!std::getline(in, line)) return QZ_SML_ERROR_SYSFS;
  const std::string text = transform(line);
  if (!sysfs_detail::ExtractValue(text, out)) {
    return HoldsNotSupport(text) ? QZ_SML_ERROR_NOT_SUPPORTED : QZ_SML_ERROR_SYSFS;
  }
  return QZ_SML_SUCCESS;
}

// One value per line, in order, each as ReadStreamValue; stops at and returns
// the first non-zero code.
template <typename T>
QzSmlReturn ReadStreamValues(std::istream& in, const QzLineTransform& transform, T* out) {
  return ReadStreamValue(in, transform, out);
}
template <typename T, typename Next, typename... Rest>
QzSmlReturn ReadStreamValues(std::istream& in, const QzLineTransform& transform, T* out, Next* next,
                             Rest*... rest) {
  QzSmlReturn rc = ReadStreamValue(in, transform, out);
  if (rc != QZ_SML_SUCCESS) return rc;
  return ReadStreamValues(in, transform, next, rest...);
}

// Opens `path` for reading (the platform layer), then ReadStreamValue on its
// first line. 1 for an empty transform, 4 when the file cannot be opened (a
// missing file included).
template <typename T>
QzSmlReturn ReadFileValue(const std::string& path, const QzLineTransform& transform, T* out) {
  if (!transform) return QZ_SML_ERROR_UNEXPECTED;
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  if (!in || in->fail()) return QZ_SML_ERROR_SYSFS;
  return ReadStreamValue(*in, transform, out);
}

// ---- writers (command lines) -----------------------------------------------
// Writes `line` (which already ends in "\n") to the attribute `path` with
// truncation; the attribute is never created. 0, 4 when it cannot be opened
// for writing, 5 when the write or the close fails.
QzSmlReturn WriteAttributeLine(const std::string& path, const std::string& line);

// The value with operator<< (integers in decimal, bool as 0 or 1, text
// unchanged) and "\n".
template <typename T>
QzSmlReturn WriteFileValue(const std::string& path, const T& value) {
  std::ostringstream line;
  line << value << '\n';
  if (!line) return QZ_SML_ERROR_SYSFS_WRITE;
  return WriteAttributeLine(path, line.str());
}

// The line `a`, one blank, `b` and "\n".
template <typename A, typename B>
QzSmlReturn WriteFileValues(const std::string& path, const A& a, const B& b) {
  std::ostringstream line;
  line << a << ' ' << b << '\n';
  if (!line) return QZ_SML_ERROR_SYSFS_WRITE;
  return WriteAttributeLine(path, line.str());
}

// ---- formatters and small helpers ------------------------------------------
// Turns "key: value" lines into "key:value;" items (the key with its ':', the
// value trimmed of blanks and tabs) and copies the list into buf, cut to
// len - 1 characters and always terminated. 0; 4 when a line holds no ':'
// (buf untouched); 9 for a null buf or a len below 1 (buf untouched).
QzSmlReturn FormatKeyValueList(const std::string& text, char* buf, int len);
// The same over the lines of a stream; throws 4 for a line without ':' and 9
// for a null buf or a len below 1 (buf untouched in both cases).
void FormatKeyValueStream(std::istream& in, char* buf, int len);
// "0x" and the lower-case hex digits of the value as a 32-bit unsigned.
std::string FormatHexId(int value);
// out[0] = the number of keys, out[1..] the keys in ascending order; 0.
template <typename V>
QzSmlReturn ListMapKeys(const std::map<int, V>& map, int* out) {
  out[0] = static_cast<int>(map.size());
  int i = 1;
  for (const auto& entry : map) out[i++] = entry.first;
  return QZ_SML_SUCCESS;
}
// Adds `delta` to each of the first `count` values.
void AddToEach(int* values, unsigned count, int delta);
// ParseSysfsInt base 10 (its failures pass through), then values[i] = bit i of
// the number, lowest first, while bits remain; the rest up to count are 0.
void ParseBitFlags(const std::string& text, int* values, int count);
// "dddd:bb:dd.f" as domain << 16 | bus << 8 | device << 3 | function, each
// field hexadecimal; a field that does not parse counts as 0.
uint32_t ParseBusIdNumber(const std::string& busId);

}  // namespace qzsml

#endif
