// UTF-8 rules shared by the workbook writer, its reader, the comparison of
// workbooks (which prints texts that come from a file of unknown origin) and
// envinfo.json.
#ifndef QZTOOL_METRICS_QZ_UTF8_H
#define QZTOOL_METRICS_QZ_UTF8_H

#include <cstddef>
#include <string>

// Length of the UTF-8 character at text[i] (1-4), or 0 when the bytes there
// do not start a valid one (overlong forms and surrogates included). When
// `allowed` is given it is set false for U+FFFE and U+FFFF, which XML cannot
// carry.
inline size_t Utf8CharLength(const char* text, size_t length, size_t i, bool* allowed = nullptr) {
  if (allowed != nullptr) *allowed = true;
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  auto at = [&](size_t k) -> unsigned char {
    return i + k < length ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return continuation(at(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char c1 = at(1);
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;
    if (c1 < low || c1 > high || !continuation(at(2))) return 0;
    if (allowed != nullptr) *allowed = !(c == 0xEF && c1 == 0xBF && (at(2) == 0xBE || at(2) == 0xBF));
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char c1 = at(1);
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < low || c1 > high || !continuation(at(2)) || !continuation(at(3))) return 0;
    return 4;
  }
  return 0;
}

// U+FFFD, the replacement character, which stands in for each byte that is
// not part of a valid UTF-8 character.
inline constexpr char kUtf8Replacement[] = "\xEF\xBF\xBD";

// `text` with every byte that is not part of a valid UTF-8 character
// replaced by U+FFFD (one for each such byte); valid characters stay as they
// are.
inline std::string ValidUtf8Text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8CharLength(text.data(), text.size(), i);
    if (n == 0) {
      out += kUtf8Replacement;
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

// `text` as it may go to a terminal: every control character (C0, DEL, C1)
// and every byte that is not part of a valid UTF-8 character becomes '?';
// other characters stay. Cut after `limit` characters with "...".
inline std::string PrintableCellText(const std::string& text, size_t limit = std::string::npos) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size();) {
    if (chars == limit) return out + "...";
    const size_t n = Utf8CharLength(text.data(), text.size(), i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool control = c < 0x20 || c == 0x7F ||
                         (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (n == 0 || control) {
      out += '?';
      i += n == 0 ? 1 : n;
    } else {
      out.append(text, i, n);
      i += n;
    }
    ++chars;
  }
  return out;
}

#endif
