#include "maintenance/qz_maintenance_util.h"

#include <cstring>
#include <istream>
#include <memory>

#include "core/qz_platform.h"

namespace qzsml {

bool TakeCommandText(const char* field, size_t size, bool noBlank, std::string* out) {
  if (field == nullptr) return false;
  const size_t length = size == 0 ? std::strlen(field) : strnlen(field, size);
  if (size != 0 && length == size) return false;
  std::string text(field, length);
  if (text.find_first_of(noBlank ? "\r\n \t" : "\r\n") != std::string::npos) return false;
  *out = std::move(text);
  return true;
}

bool ReadFirstLine(const std::string& path, std::string* line) {
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  if (!in || in->fail()) return false;
  return static_cast<bool>(std::getline(*in, *line));
}

}  // namespace qzsml
