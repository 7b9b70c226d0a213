#include "metrics/qz_csv_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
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

// A write of a file failed since the last reset.
std::atomic<bool> gWritesFailed{false};

// "<action> file <path> failed, <system error text>".
std::string FileFailedText(const char* action, const std::string& path, int error) {
  return std::string(action) + " file " + path + " failed, " + std::strerror(error);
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
  path_ = folder.Shown(name);
  const auto pass = PassGate();
  fd_ = OpenOutputFileAt(folder, name, O_WRONLY | O_TRUNC);
  size_ = 0;
  return fd_ >= 0;
}

bool QzCsvFile::Write(const std::string& rows) {
  if (fd_ < 0 || stuck_) return false;
  const auto pass = PassGate();
  const off_t start = size_;
  if (WriteWhole(fd_, rows.data(), rows.size())) {
    size_ += static_cast<off_t>(rows.size());
    return true;
  }
  const int error = errno;
  // Whatever part reached the file goes again, so no cut row stays there.
  if (::ftruncate(fd_, start) != 0 || ::lseek(fd_, start, SEEK_SET) != start) stuck_ = true;
  errno = error;
  Failed();
  return false;
}

void QzCsvFile::Failed() {
  // Counted before the gate is left: once the writes are stopped, the count
  // is final.
  gWritesFailed.store(true);
  if (failed_) return;
  failed_ = true;
  std::cerr << FileFailedText("write", path_, errno) + "\n";
}

bool QzCsvFile::Close() {
  if (fd_ < 0) return true;
  const bool ok = ::close(fd_) == 0;
  fd_ = -1;
  if (!ok) Failed();
  failed_ = false;  // a file opened next has failed in nothing yet
  stuck_ = false;
  return ok;
}

bool CsvFileWritesFailed() { return gWritesFailed.load(); }

void ResetCsvFileWriteFailures() { gWritesFailed.store(false); }

std::string OpenFileFailedText(const std::string& path) { return FileFailedText("open", path, errno); }
