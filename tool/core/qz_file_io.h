// Files the tool opens itself: the files it writes, which never follow a
// symbolic link standing in their place, and text files read line by line
// within fixed bounds, so a file that never ends cannot hold a run.
#ifndef QZTOOL_CORE_QZ_FILE_IO_H
#define QZTOOL_CORE_QZ_FILE_IO_H

#include <cstddef>
#include <string>

// Opens a file the tool writes: made when missing (mode 0644 before the
// umask), never through a symbolic link in its place (that fails with
// ELOOP), and not handed on to started programs. `flags`: the access mode and
// any of O_TRUNC, O_APPEND, O_SYNC. The descriptor, or -1 with errno set.
int OpenOutputFile(const std::string& path, int flags);
// Writes all `size` bytes, going on after short writes and interruptions;
// false with errno set when a write fails.
bool WriteWhole(int fd, const char* data, size_t size);

// Longest line a line reader takes: bytes before its line end.
constexpr size_t kMaxLineBytes = 4096;
// Most bytes a line reader reads from one file in all.
constexpr size_t kMaxLineFileBytes = size_t{1} << 20;

// Reads a text file line by line. A line longer than kMaxLineBytes, or a file
// longer than `maxBytes`, ends the reading as a failure as soon as the reader
// comes to it: a file that never ends (/dev/zero) ends the reading at once.
class QzLineReader {
 public:
  // `regularOnly`: the open never waits, and anything but a regular file (a
  // FIFO, a device) counts as a file that does not open (errno EINVAL:
  // qzsml::platform::OpenRegularFile).
  QzLineReader(const std::string& path, bool regularOnly, size_t maxBytes = kMaxLineFileBytes);
  ~QzLineReader();
  QzLineReader(const QzLineReader&) = delete;
  QzLineReader& operator=(const QzLineReader&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The next line without its '\n' (a last line without one counts too).
  // False at the end of the file, and when the reading failed.
  bool Next(std::string& line);
  // A line or the file was beyond the bounds, or a read failed.
  bool Failed() const { return failed_; }

 private:
  int fd_ = -1;
  size_t maxBytes_;
  size_t total_ = 0;
  std::string buffer_;
  size_t start_ = 0;  // first byte of buffer_ not yet handed out
  bool atEnd_ = false;
  bool failed_ = false;
};

#endif
