#include "core/qz_file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/qz_platform.h"

int OpenOutputFile(const std::string& path, int flags) {
  return ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool WriteWhole(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

QzLineReader::QzLineReader(const std::string& path, bool regularOnly, size_t maxBytes)
    : fd_(regularOnly ? qzsml::platform::OpenRegularFile(path) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
      maxBytes_(maxBytes) {}

QzLineReader::~QzLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool QzLineReader::Next(std::string& line) {
  if (fd_ < 0 || failed_) return false;
  for (;;) {
    const size_t end = buffer_.find('\n', start_);
    const size_t length = (end == std::string::npos ? buffer_.size() : end) - start_;
    if (length > kMaxLineBytes) {
      failed_ = true;
      return false;
    }
    if (end != std::string::npos) {
      line.assign(buffer_, start_, length);
      start_ = end + 1;
      return true;
    }
    if (atEnd_) {
      if (length == 0) return false;
      line.assign(buffer_, start_, length);
      start_ = buffer_.size();
      return true;
    }
    buffer_.erase(0, start_);
    start_ = 0;
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    if (n == 0) {
      atEnd_ = true;
      continue;
    }
    total_ += static_cast<size_t>(n);
    if (total_ > maxBytes_) {
      failed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}
