// TEMPORARY: stand-ins for the attribute helpers and constant tables until
// they land; removed when the real headers are merged.
#ifndef QZSML_CORE_QZ_DEVCORE_SHIM_H
#define QZSML_CORE_QZ_DEVCORE_SHIM_H

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>

#include "core/qz_constants.h"
#include "core/qz_device_iface.h"
#include "core/qz_platform.h"
#include "qzsml_return.h"

namespace qzsml {
namespace shim {

inline bool PathExists(const std::string& p) { return platform::Access(p, F_OK); }
inline bool PathWritable(const std::string& p) { return platform::Access(p, W_OK); }
// True only for non-empty text made wholly of the digits 0 to 9, so a sign, a space or a trailing
// newline each make it false.
inline bool IsDecimalText(const std::string& t) {
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}
// std::stoi skips leading whitespace and stops at the first character outside the number, so
// "12abc" gives 12, and base 0 also takes 0x hex and leading-0 octal. Text with no digits, or an
// out-of-range value, throws; that becomes false and leaves *out untouched.
inline bool TryParseSysfsInt(const std::string& text, int* out, int base) {
  try {
    size_t pos = 0;
    int v = std::stoi(text, &pos, base);
    *out = v;
    return true;
  } catch (...) {
    return false;
  }
}
// Throws a QzSmlReturn code, not a std exception: NOT_SUPPORTED when the text mentions "not
// support", SYSFS for any other unparsable text.
inline int ParseSysfsInt(const std::string& text, int base) {
  int v = 0;
  if (!TryParseSysfsInt(text, &v, base)) {
    throw text.find("not support") != std::string::npos ? QZ_SML_ERROR_NOT_SUPPORTED : QZ_SML_ERROR_SYSFS;
  }
  return v;
}
inline std::string KeepLine(const std::string& l) { return l; }
// Gives the text after the first colon, or the whole line when there is none: "major: 15" gives "
// 15", and stoi skips the leading space.
inline std::string TextAfterColon(const std::string& l) {
  auto p = l.find(':');
  return p == std::string::npos ? l : l.substr(p + 1);
}
// The key keeps its colon: "die_id: 3" gives key "die_id:" and value " 3". A line without a colon
// gives false and leaves both outputs untouched.
inline bool SplitSysfsKeyValue(const std::string& line, std::string* key, std::string* value) {
  auto p = line.find(':');
  if (p == std::string::npos) return false;
  *key = line.substr(0, p + 1);
  *value = line.substr(p + 1);
  return true;
}
// A stream that failed to open or has reached its end gives SYSFS, so a missing file surfaces the
// same way as an empty one.
inline std::string ReadLineOrThrow(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) throw QZ_SML_ERROR_SYSFS;
  return line;
}
inline int ReadIntLine(std::istream& in) { return ParseSysfsInt(ReadLineOrThrow(in), 0); }
inline std::string ReadTextAfterColon(std::istream& in) { return TextAfterColon(ReadLineOrThrow(in)); }
// Only the first line counts. After the transform, operator>> takes the leading value, so "15 x"
// read as an int gives 15. On failure *out is left as it was.
template <class T>
QzSmlReturn ReadFileValue(const std::string& path, const std::function<std::string(const std::string&)>& tr, T* out) {
  if (!tr) return QZ_SML_ERROR_UNEXPECTED;
  auto in = platform::OpenInput(path);
  if (!*in) return QZ_SML_ERROR_SYSFS;
  std::string line;
  if (!std::getline(*in, line)) return QZ_SML_ERROR_SYSFS;
  std::istringstream s(tr(line));
  T v{};
  if (!(s >> v)) {
    return tr(line).find("not support") != std::string::npos ? QZ_SML_ERROR_NOT_SUPPORTED : QZ_SML_ERROR_SYSFS;
  }
  *out = v;
  return QZ_SML_SUCCESS;
}
// The value is written with a trailing newline. WriteAttribute result 0 is success, 4 maps to
// SYSFS and any other nonzero result to SYSFS_WRITE.
template <class T>
QzSmlReturn WriteFileValue(const std::string& path, const T& value) {
  std::ostringstream s;
  s << value << "\n";
  int rc = platform::WriteAttribute(path, s.str());
  return rc == 0 ? QZ_SML_SUCCESS : rc == 4 ? QZ_SML_ERROR_SYSFS : QZ_SML_ERROR_SYSFS_WRITE;
}
// Negative, missing or unparsable values all give node 0.
inline int ReadNumaNode(const std::string& folder) {
  auto in = platform::OpenInput(folder + "/numa_node");
  try {
    int v = ReadIntLine(*in);
    return v < 0 ? 0 : v;
  } catch (QzSmlReturn) {
    return 0;
  }
}
// Lowercase hex with a 0x prefix and no padding: 2563 gives "0xa03".
inline std::string FormatHexId(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", static_cast<unsigned>(v));
  return b;
}
// out[0] gets the key count and the keys follow in the map's iteration order, so out needs
// size()+1 slots: keys {3, 7} give {2, 3, 7}.
template <class M>
QzSmlReturn ListMapKeys(const M& m, int* out) {
  out[0] = static_cast<int>(m.size());
  int i = 1;
  for (const auto& kv : m) out[i++] = static_cast<int>(kv.first);
  return QZ_SML_SUCCESS;
}

}  // namespace shim
using namespace shim;  // NOLINT
class IQzDriverDataHandler {
 public:
  virtual ~IQzDriverDataHandler() = default;
  virtual QzSmlReturn Read(int die, unsigned id, std::string* out) = 0;
  virtual QzSmlReturn Write(int die, unsigned id, const std::string& value) = 0;
  virtual void Init(IQzDevice* device) = 0;
};
// Every read and write answers NOT_SUPPORTED, and Init does nothing.
class QzShimHandler : public IQzDriverDataHandler {
 public:
  QzSmlReturn Read(int, unsigned, std::string*) override { return QZ_SML_ERROR_NOT_SUPPORTED; }
  QzSmlReturn Write(int, unsigned, const std::string&) override { return QZ_SML_ERROR_NOT_SUPPORTED; }
  void Init(IQzDevice*) override {}
};
class QzDriverDataHandlerFactory {
 public:
  virtual ~QzDriverDataHandlerFactory() = default;
  virtual std::shared_ptr<IQzDriverDataHandler> Create() { return std::make_shared<QzShimHandler>(); }
};

}  // namespace qzsml

#endif
