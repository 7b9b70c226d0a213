// Helpers shared by the clock and DPM services: lists of numbers on one
// attribute line ("ycore: 300 400 500 ...") and id lookups. Die folders and
// the all-dies loop are those of qz_sensor_read.h.
#ifndef QZSML_TELEMETRY_QZ_TELEMETRY_HELPERS_H
#define QZSML_TELEMETRY_QZ_TELEMETRY_HELPERS_H

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

#include "core/qz_service_tables.h"
#include "telemetry/qz_sensor_read.h"

namespace qzsml {

// Calls onValue(T) for each blank-separated decimal number of `text`, in
// order, until the first token that is not a number of type T (as a stream
// extraction stops: "800MHz" gives 800, then stops at "MHz"; a number out of
// T's range, or a negative one for an unsigned T, stops too) or until
// onValue returns false. Returns how many values were handed out.
template <class T, class OnValue>
size_t ForEachNumber(const std::string& text, OnValue&& onValue) {
  static_assert(std::is_integral_v<T>, "integral values only");
  size_t handed = 0;
  const char* p = text.c_str();
  for (;;) {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') break;
    char* end = nullptr;
    const int saved = errno;
    errno = 0;
    T value{};
    bool ok = false;
    if constexpr (std::is_signed_v<T>) {
      const long long v = std::strtoll(p, &end, 10);
      ok = end != p && errno != ERANGE && v >= static_cast<long long>(std::numeric_limits<T>::min()) &&
           v <= static_cast<long long>(std::numeric_limits<T>::max());
      value = static_cast<T>(v);
    } else {
      const unsigned long long v = *p == '-' ? 0 : std::strtoull(p, &end, 10);
      ok = *p != '-' && end != p && errno != ERANGE && v <= std::numeric_limits<T>::max();
      value = static_cast<T>(v);
    }
    errno = saved;
    if (!ok) break;
    ++handed;
    if (!onValue(value)) break;
    p = end;
  }
  return handed;
}

// Reads at most `max` numbers of `text` into out[0..]; returns how many.
template <class T, class Out>
size_t ReadNumbers(const std::string& text, Out* out, size_t max) {
  size_t n = 0;
  if (max == 0) return 0;
  ForEachNumber<T>(text, [&](T value) {
    out[n++] = static_cast<Out>(value);
    return n < max;
  });
  return n;
}

// Table row of an id given as unsigned (ids above INT_MAX have none).
template <class Table>
auto FindRow(const Table& table, unsigned id) -> decltype(table.find(0)) {
  if (id > static_cast<unsigned>(std::numeric_limits<int>::max())) return table.end();
  return table.find(static_cast<int>(id));
}

// The name of `id`; false when the table has no row or its name is empty.
inline bool FindName(const QzIdNameTable& table, unsigned id, std::string* name) {
  auto it = FindRow(table, id);
  if (it == table.end() || it->second.empty()) return false;
  *name = it->second;
  return true;
}

}  // namespace qzsml

#endif
