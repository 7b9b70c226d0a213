/*
 * Helpers for caller input to maintenance commands: vetting text before it enters a driver command
 * line, reading a bounded prefix of a caller's file, and reading a file's first line.
 */
#include "maintenance/qz_maintenance_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <memory>

#include "core/qz_platform.h"

namespace qzsml {

bool TakeCommandText(const char* field, size_t size, bool noBlank, std::string* out) {
  if (field == nullptr) return false;
  const size_t length = size == 0 ? std::strlen(field) : strnlen(field, size);
  // strnlen stops at size, so length == size means the field has no NUL inside it and is refused.
  if (size != 0 && length == size) return false;
  std::string text(field, length);
  if (text.find_first_of(noBlank ? "\r\n \t" : "\r\n") != std::string::npos) return false;
  *out = std::move(text);
  return true;
}

bool ReadCallerFilePrefix(const std::string& path, size_t limit, std::string* out) {
  const int fd = platform::OpenRegularFile(path);
  if (fd < 0) return false;
  out->assign(limit, '\0');
  size_t done = 0;
  bool ok = true;
  while (done < limit) {
    const ssize_t n = ::read(fd, &(*out)[done], limit - done);
    // An interrupted read is retried; end of file or an error ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // Shrunk to the bytes actually read; after a read error the bytes that did arrive stay in out,
  // but false is returned.
  out->resize(done);
  return ok;
}

bool ReadFirstLine(const std::string& path, std::string* line) {
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  if (!in || in->fail()) return false;
  return static_cast<bool>(std::getline(*in, *line));
}

}  // namespace qzsml
