#include "metrics/qz_csv_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/qz_file_io.h"

QzCsvFile::~QzCsvFile() { Close(); }

bool QzCsvFile::Open(const std::string& path) {
  Close();
  fd_ = OpenOutputFile(path, O_WRONLY | O_TRUNC);
  return fd_ >= 0;
}

bool QzCsvFile::Write(const std::string& text) {
  return fd_ >= 0 && WriteWhole(fd_, text.data(), text.size());
}

bool QzCsvFile::Close() {
  if (fd_ < 0) return true;
  const bool ok = ::close(fd_) == 0;
  fd_ = -1;
  return ok;
}

std::string OpenFileFailedText(const std::string& path) {
  return "open file " + path + " failed, " + std::strerror(errno);
}
