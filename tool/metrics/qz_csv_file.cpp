#include "metrics/qz_csv_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "core/qz_file_io.h"
#include "core/qz_run_state.h"

namespace {

// Opens and writes hold the gate shared; the closing work closes it.
struct WriteGate {
  std::shared_mutex mutex;
  bool closed = false;  // guarded by mutex
};

WriteGate& Gate() {
  static WriteGate* gate = new WriteGate;  // outlives every thread
  return *gate;
}

// The gate held for one open or write; a closed gate keeps the thread here.
std::shared_lock<std::shared_mutex> PassGate() {
  std::shared_lock<std::shared_mutex> lock(Gate().mutex);
  if (Gate().closed) {
    lock.unlock();
    StayUntilTheEnd();
  }
  return lock;
}

}  // namespace

void StopCsvFileWrites() {
  std::lock_guard<std::shared_mutex> lock(Gate().mutex);
  Gate().closed = true;
}

void AllowCsvFileWritesForTesting() {
  std::lock_guard<std::shared_mutex> lock(Gate().mutex);
  Gate().closed = false;
}

QzCsvFile::~QzCsvFile() { Close(); }

bool QzCsvFile::Open(const QzFolder& folder, const std::string& name) {
  Close();
  const auto pass = PassGate();
  fd_ = OpenOutputFileAt(folder, name, O_WRONLY | O_TRUNC);
  return fd_ >= 0;
}

bool QzCsvFile::Write(const std::string& text) {
  if (fd_ < 0) return false;
  const auto pass = PassGate();
  return WriteWhole(fd_, text.data(), text.size());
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
