/*
 * Opens, writes, lists and removes files and folders relative to held descriptors, and reads text
 * files line by line within fixed bounds. A QzFolder shares one Held record through a shared_ptr,
 * so copies share one descriptor, which the record's destructor closes when the last copy goes.
 * OpenGivenFolder, OpenFolderPart and MakeHeldFolder produce folders; ListFolder, RemoveEntryAt,
 * EmptyHeldFolder and OpenOutputFileAt then work relative to their descriptor, with the last two
 * calling each other to remove a tree. QzLineReader keeps a buffer and an offset into it across
 * repeated Next calls.
 */
#include "core/qz_file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/qz_platform.h"
#include "core/qz_utils.h"

namespace {

// Opens a file the tool writes, relative to `dirFd` (AT_FDCWD: as named):
// never through a link, never waiting for a FIFO's reader, and only a
// regular file (anything else fails with EINVAL).
int OpenOwnFile(int dirFd, const char* name, int flags) {
  // O_NONBLOCK is always added so that opening a FIFO with no reader fails at once instead of
  // waiting, and O_NOFOLLOW makes a link in the last place fail.
  const int fd = ::openat(dirFd, name, flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  // The checks use fstat on the descriptor, so they judge the very file that was opened, not
  // whatever the name points to afterwards.
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  // close may change errno, so the saved error is put back after it.
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenOutputFile(const std::string& path, int flags) { return OpenOwnFile(AT_FDCWD, path.c_str(), flags); }

QzFolder::Held::~Held() {
  if (fd >= 0) ::close(fd);
}

// The folder takes over `fd`; copies of the object share the Held record, and its destructor
// closes the descriptor once.
QzFolder::QzFolder(int fd, std::string shown) : held_(std::make_shared<const Held>(fd, std::move(shown))) {}

const std::string& QzFolder::shown() const {
  // A static empty string lets a default-constructed folder return a reference as well.
  static const std::string kNone;
  return held_ ? held_->shown : kNone;
}

std::string QzFolder::Shown(const std::string& name) const {
  const std::string& folder = shown();
  // "out" and "a.json" give "out/a.json", as does "out/"; an empty folder name gives "a.json".
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string OwnDescriptorPath(int fd) {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

std::string QzFolder::ProcPath(const std::string& name) const {
  // The path goes through /proc/self, so it names this descriptor only inside this process.
  const std::string folder = DescriptorPath(fd());
  return name.empty() ? folder : folder + "/" + name;
}


int OpenFolderPart(int parent, const std::string& name, const std::string& shown, QzFolder* opened,
                   uid_t* linkOwner) {
  *linkOwner = static_cast<uid_t>(-1);
  int fd = qzsml::platform::OpenPathPart(parent, name);
  if (fd < 0) return errno;
  struct stat st;
  int error = ::fstat(fd, &st) != 0 ? errno : 0;
  // For a link, its owner is recorded and its text read through the descriptor of the link itself;
  // the target is then resolved once from `parent`.
  if (error == 0 && S_ISLNK(st.st_mode)) {
    *linkOwner = st.st_uid;
    std::string target;
    error = qzsml::platform::ReadOpenedLink(fd, &target);
    ::close(fd);
    if (error != 0) return error;
    fd = ::openat(parent, target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    error = ::fstat(fd, &st) != 0 ? errno : 0;
  }
  if (error == 0 && !S_ISDIR(st.st_mode)) error = ENOTDIR;
  if (error != 0) {
    ::close(fd);
    return error;
  }
  *opened = QzFolder(fd, shown);
  return 0;
}

int OpenGivenFolder(const std::string& path, QzFolder* folder, bool make) {
  const int fd = qzsml::platform::WalkOutsidePath(
      path.empty() ? std::string(".") : path,
      qzsml::platform::kWalkFolder | (make ? qzsml::platform::kWalkMakeFolders : 0u));
  if (fd < 0) return errno;
  *folder = QzFolder(fd, path);
  return 0;
}

int MakeHeldFolder(const QzFolder& parent, const std::string& name, bool existingOk,
                   QzFolder* made, mode_t mode) {
  if (!parent.IsOpen() || name.empty() || name.find('/') != std::string::npos) return EINVAL;
  // EEXIST passes only with `existingOk`; what stands there is then checked below like a new
  // folder.
  if (::mkdirat(parent.fd(), name.c_str(), mode) != 0 && (errno != EEXIST || !existingOk)) {
    return errno;
  }
  // Whatever stands there now: a link or anything but a folder fails here.
  const int fd = ::openat(parent.fd(), name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // A folder owned by another user fails with EPERM, even when it was already there.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return EPERM;
  }
  *made = QzFolder(fd, parent.Shown(name));
  return 0;
}

int ListFolder(const QzFolder& folder, std::vector<std::string>* names) {
  // A fresh descriptor for "." is opened because the held one may be O_PATH, which cannot be
  // listed; fdopendir takes it over and closedir closes it.
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // errno is cleared so the end of the listing, where readdir leaves errno alone, is told apart
  // from a failed read.
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  return error;
}

int RemoveEntryAt(const QzFolder& parent, const std::string& name, bool whole, std::string* failedAt) {
  auto failed = [&](int error, const std::string& at) {
    if (error == ENOENT) return 0;  // gone already
    if (failedAt != nullptr) *failedAt = at;
    return error;
  };
  // Anything but a folder is unlinked first; EISDIR means the name is a folder.
  if (::unlinkat(parent.fd(), name.c_str(), 0) == 0) return 0;
  if (errno != EISDIR) return failed(errno, name);
  if (::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) == 0) return 0;
  // ENOTEMPTY and EEXIST both mean a folder that still holds entries.
  if (!whole || (errno != ENOTEMPTY && errno != EEXIST)) return failed(errno, name);
  // Emptied through a descriptor of its own: a link put in its place
  // meanwhile is not opened.
  const int fd = ::openat(parent.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(errno, name);
  std::string inner;
  // The two functions recurse into each other; the inner path gets this name in front, giving
  // "app.1/sub/x".
  const int emptied = EmptyHeldFolder(QzFolder(fd, parent.Shown(name)), &inner);
  if (emptied != 0) return failed(emptied, inner.empty() ? name : name + "/" + inner);
  if (::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) == 0) return 0;
  return failed(errno, name);
}

int EmptyHeldFolder(const QzFolder& folder, std::string* failedAt) {
  std::vector<std::string> names;
  int first = ListFolder(folder, &names);
  if (first != 0 && failedAt != nullptr) failedAt->clear();
  for (const std::string& name : names) {
    std::string at;
    const int error = RemoveEntryAt(folder, name, true, &at);
    // Removal goes on after an error; only the first error and its path are kept, and a failed
    // listing counts as that first error.
    if (error == 0 || first != 0) continue;
    first = error;
    if (failedAt != nullptr) *failedAt = at;
  }
  return first;
}

int OpenOutputFileAt(const QzFolder& folder, const std::string& name, int flags) {
  if (!folder.IsOpen()) {
    errno = EBADF;
    return -1;
  }
  return OpenOwnFile(folder.fd(), name.c_str(), flags);
}

bool WriteWhole(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // EINTR is retried; a write of zero bytes becomes EIO so the loop cannot spin.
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
      maxBytes_(maxBytes) {
  if (fd_ >= 0) return;
  // The text is fixed at open time, since it depends on which opener failed.
  error_ = errno;
  openErrorText_ = regularOnly ? qzsml::platform::OpenRegularFileErrorText(error_)
                               : qzsml::platform::OutsidePathErrorText(error_);
}

std::string QzLineReader::ErrorText() const {
  if (fd_ < 0) return openErrorText_;
  return std::strerror(error_);
}

QzLineReader::~QzLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Each pass looks for '\n' from start_; the pending line's length is checked before anything else,
// so the buffer never holds more than one line plus a chunk. With "ab\ncd" and start_ 0, "ab" is
// returned and start_ becomes 3; the next call finds no '\n', erases "ab\n" and reads on.
bool QzLineReader::Next(std::string& line) {
  if (fd_ < 0 || failed_) return false;
  for (;;) {
    const size_t end = buffer_.find('\n', start_);
    const size_t length = (end == std::string::npos ? buffer_.size() : end) - start_;
    // A line of exactly 4096 bytes passes; 4097 fails, even when its '\n' is already in the
    // buffer.
    if (length > kMaxLineBytes) {
      failed_ = true;
      error_ = EFBIG;
      return false;
    }
    if (end != std::string::npos) {
      line.assign(buffer_, start_, length);
      start_ = end + 1;
      return true;
    }
    // A last line without '\n' is returned once; start_ then equals the buffer size, so the next
    // call sees length 0 and returns false.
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
      error_ = errno;
      return false;
    }
    if (n == 0) {
      atEnd_ = true;
      continue;
    }
    total_ += static_cast<size_t>(n);
    // total_ counts every byte read, also those already handed out, so a long file fails even when
    // all its lines are short.
    if (total_ > maxBytes_) {
      failed_ = true;
      error_ = EFBIG;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}
