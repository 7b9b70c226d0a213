// The log folder copy of qz_log_tree_copy.h: sources are read outside the
// registry's lock (another user's file system may keep a read waiting), and
// each write step runs under it through QzRunStepBeforeClosing.
#include "log/qz_log_tree_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "core/qz_process.h"
#include "core/qz_utils.h"

namespace {

// Bytes read and written in one step.
constexpr size_t kChunkBytes = size_t{1} << 20;
// Mode bits a copy keeps: a root-owned setuid or setgid copy of a user's file
// must never appear.
constexpr mode_t kKeptModeBits = 07777 & ~(S_ISUID | S_ISGID);

// The mode of the copy of an entry of mode `mode`. Root's copies grant no
// write to group or others: another user could change them, and root's own
// pack of the collection refuses a tree that others can change.
mode_t CopiedMode(mode_t mode) {
  const mode_t kept = ::geteuid() == 0 ? kKeptModeBits & ~(S_IWGRP | S_IWOTH) : kKeptModeBits;
  return mode & kept;
}

// A copy's text being written, by the copy writing it: the folder it is in
// and its name there. Changed only in steps before the closing work, which
// then has it alone (RemoveUnfinishedLogCopies).
struct UnfinishedCopy {
  QzFolder folder;
  std::string name;
};
std::map<const void*, UnfinishedCopy>& Unfinished() {
  static auto* unfinished = new std::map<const void*, UnfinishedCopy>;  // read while the process ends
  return *unfinished;
}

bool IsNewer(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Gives the new file of a copy a free name of its own beside the copy,
// kUnfinishedCopyPrefix<pid>-<n> (the folder is the run's: no other user
// makes names in it), through `make`, which makes the name it is given: 0,
// or the errno of the failure. 0 with `name` set, or the errno of the last
// failure.
int NameNewFile(std::string* name, const std::function<int(const std::string& candidate)>& make) {
  int error = EEXIST;
  for (unsigned n = 0; error == EEXIST && n < 100; ++n) {
    const std::string candidate = kUnfinishedCopyPrefix + std::to_string(::getpid()) + "-" + std::to_string(n);
    error = make(candidate);
    if (error == 0) *name = candidate;
  }
  return error;
}

class TreeCopy {
 public:
  std::vector<QzCopyFailure> failures;

  void Entry(const QzFolder& from, const QzFolder& into, const std::string& name, int depth);

 private:
  void Fail(const QzFolder& from, const std::string& name, const std::string& reason) {
    failures.push_back({from.Shown(name), reason});
  }
  void FailErrno(const QzFolder& from, const std::string& name, int error) {
    Fail(from, name, std::strerror(error));
  }
  // A source entry that cannot be examined, opened or read: one gone since
  // its folder was listed (a log removed or rotated meanwhile) is no failure.
  void SourceFailed(const QzFolder& from, const std::string& name, int error) {
    if (error != ENOENT) FailErrno(from, name, error);
  }
  void File(const QzFolder& from, const QzFolder& into, const std::string& name);
  void Link(const QzFolder& from, const QzFolder& into, const std::string& name, const struct stat& source,
            const struct stat* copy);
  void Folder(const QzFolder& from, const QzFolder& into, const std::string& name, const struct stat* copy,
              int depth);
  // The text of `in` (`size` bytes, holes kept as holes) into `out`; 0 or
  // the errno of the failure. `size` becomes what was read when the file
  // ended sooner.
  int Text(int in, int out, off_t& size);

  std::vector<char> buffer_;
};

void TreeCopy::Entry(const QzFolder& from, const QzFolder& into, const std::string& name, int depth) {
  struct stat source;
  if (::fstatat(from.fd(), name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
    SourceFailed(from, name, errno);
    return;
  }
  struct stat copy;
  const bool hasCopy = ::fstatat(into.fd(), name.c_str(), &copy, AT_SYMLINK_NOFOLLOW) == 0;
  if (!hasCopy && errno != ENOENT) {
    FailErrno(from, name, errno);
    return;
  }
  if (S_ISDIR(source.st_mode)) {
    Folder(from, into, name, hasCopy ? &copy : nullptr, depth);
    return;
  }
  if (!S_ISREG(source.st_mode) && !S_ISLNK(source.st_mode)) return;  // not a log
  if (hasCopy && S_ISDIR(copy.st_mode)) {
    FailErrno(from, name, EISDIR);
    return;
  }
  if (hasCopy && !IsNewer(source.st_mtim, copy.st_mtim)) return;
  if (S_ISREG(source.st_mode)) {
    File(from, into, name);
  } else {
    Link(from, into, name, source, hasCopy ? &copy : nullptr);
  }
}

void TreeCopy::File(const QzFolder& from, const QzFolder& into, const std::string& name) {
  const int in = ::openat(from.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    SourceFailed(from, name, errno);
    return;
  }
  struct stat source;
  if (::fstat(in, &source) != 0) {
    FailErrno(from, name, errno);
    ::close(in);
    return;
  }
  if (!S_ISREG(source.st_mode)) {  // no longer a regular file: not read
    ::close(in);
    return;
  }
  // The text goes into a new owner-only file, which takes the copy's place (a
  // link or anything but a folder there too) only once it is whole: a copy
  // cut short by a failure or a signal leaves the earlier copy as it was.
  // Where the file system allows, the new file has no name until then, so
  // not even a run killed outright (SIGKILL, no closing work) leaves a part
  // of it; elsewhere it has one beside the copy, which the closing work of a
  // signal removes, as it removes any name the new file has.
  int out = -1;
  int error = 0;
  bool unnamed = true;
  std::string partial;  // the new file's name while it has one
  QzRunStepBeforeClosing([&] {
    out = ::openat(into.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    error = out < 0 ? errno : 0;
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return;
    // No unnamed files in this folder's file system (EISDIR, EINVAL: a
    // kernel without them).
    unnamed = false;
    error = NameNewFile(&partial, [&](const std::string& candidate) {
      out = ::openat(into.fd(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     S_IRUSR | S_IWUSR);
      return out < 0 ? errno : 0;
    });
    if (error == 0) Unfinished()[this] = {into, partial};
  });
  off_t size = source.st_size;
  if (error == 0) error = Text(in, out, size);
  if (error == 0) {
    QzRunStepBeforeClosing([&] {
      const struct timespec times[2] = {source.st_atim, source.st_mtim};
      if (::ftruncate(out, size) != 0 || ::futimens(out, times) != 0 ||
          ::fchmod(out, CopiedMode(source.st_mode)) != 0) {
        error = errno;
        return;
      }
      // A whole unnamed file is linked under a name of its own first: a link
      // cannot replace the copy, a rename can.
      if (unnamed) {
        const std::string held = DescriptorPath(out);
        error = NameNewFile(&partial, [&](const std::string& candidate) {
          return ::linkat(AT_FDCWD, held.c_str(), into.fd(), candidate.c_str(), AT_SYMLINK_FOLLOW) != 0 ? errno : 0;
        });
        if (error != 0) return;
        Unfinished()[this] = {into, partial};
      }
      if (::renameat(into.fd(), partial.c_str(), into.fd(), name.c_str()) != 0) {
        error = errno;
      } else {
        Unfinished().erase(this);
        partial.clear();
      }
    });
  }
  ::close(in);
  if (out >= 0) ::close(out);
  // Nothing half-written stays: an unnamed file goes with its descriptor, a
  // named one is removed.
  if (!partial.empty()) {
    QzRunStepBeforeClosing([&] {
      ::unlinkat(into.fd(), partial.c_str(), 0);
      Unfinished().erase(this);
    });
  }
  if (error != 0) FailErrno(from, name, error);
}

int TreeCopy::Text(int in, int out, off_t& size) {
  if (buffer_.empty()) buffer_.resize(kChunkBytes);
  off_t position = 0;
  while (position < size) {
    // The next stretch of data; a hole before it stays a hole in the copy.
    off_t data = ::lseek(in, position, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole up to the end
      if (errno != EINVAL) return errno;
      data = position;  // no holes known on this file system
    }
    if (data >= size) break;
    off_t end = ::lseek(in, data, SEEK_HOLE);
    if (end < 0 || end > size) end = size;
    for (off_t at = data; at < end;) {
      const size_t want = static_cast<size_t>(std::min<off_t>(end - at, static_cast<off_t>(kChunkBytes)));
      const ssize_t got = ::pread(in, buffer_.data(), want, at);
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (got == 0) {  // the file got shorter while it was copied
        size = at;
        return 0;
      }
      int error = 0;
      QzRunStepBeforeClosing([&] {
        if (::lseek(out, at, SEEK_SET) < 0 || !WriteWhole(out, buffer_.data(), static_cast<size_t>(got))) {
          error = errno;
        }
      });
      if (error != 0) return error;
      at += got;
    }
    position = end;
  }
  return 0;
}

void TreeCopy::Link(const QzFolder& from, const QzFolder& into, const std::string& name,
                    const struct stat& source, const struct stat* copy) {
  std::string target;
  if (ReadLink(from.ProcPath(name), target) != 0) {
    SourceFailed(from, name, errno);
    return;
  }
  int error = 0;
  QzRunStepBeforeClosing([&] {
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if ((copy != nullptr && ::unlinkat(into.fd(), name.c_str(), 0) != 0 && errno != ENOENT) ||
        ::symlinkat(target.c_str(), into.fd(), name.c_str()) != 0 ||
        ::utimensat(into.fd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
    }
  });
  if (error != 0) FailErrno(from, name, error);
}

void TreeCopy::Folder(const QzFolder& from, const QzFolder& into, const std::string& name,
                      const struct stat* copy, int depth) {
  if (depth >= kMaxCopyDepth) {
    Fail(from, name, "nested more than " + std::to_string(kMaxCopyDepth) + " folders deep");
    return;
  }
  if (copy != nullptr && !S_ISDIR(copy->st_mode) && !S_ISLNK(copy->st_mode)) {
    FailErrno(from, name, ENOTDIR);
    return;
  }
  const int fd = ::openat(from.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SourceFailed(from, name, errno);
    return;
  }
  const QzFolder source(fd, from.Shown(name));
  struct stat st;
  std::vector<std::string> names;
  int error = ::fstat(fd, &st) != 0 ? errno : ListFolder(source, &names);
  if (error != 0) {
    SourceFailed(from, name, error);
    return;
  }
  QzFolder made;
  QzRunStepBeforeClosing([&] {
    // A link the copy made earlier goes; the folder is owner-only while it
    // is filled.
    if (copy != nullptr && S_ISLNK(copy->st_mode) && ::unlinkat(into.fd(), name.c_str(), 0) != 0 &&
        errno != ENOENT) {
      error = errno;
      return;
    }
    error = MakeHeldFolder(into, name, true, &made, S_IRWXU);
    if (error == 0 && ::fchmod(made.fd(), S_IRWXU) != 0) error = errno;
  });
  if (error != 0) {
    FailErrno(from, name, error);
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) Entry(source, made, entry, depth + 1);
  // Its times and mode once its entries are in (they change its times).
  QzRunStepBeforeClosing([&] {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(made.fd(), times) != 0 || ::fchmod(made.fd(), CopiedMode(st.st_mode)) != 0) {
      error = errno;
    }
  });
  if (error != 0) FailErrno(from, name, error);
}

}  // namespace

void RemoveUnfinishedLogCopies() {
  for (const auto& entry : Unfinished()) ::unlinkat(entry.second.folder.fd(), entry.second.name.c_str(), 0);
  Unfinished().clear();
}

std::vector<QzCopyFailure> CopyLogEntries(const QzFolder& from, const std::vector<std::string>& names,
                                          const QzFolder& into) {
  TreeCopy copy;
  for (const std::string& name : names) copy.Entry(from, into, name, 0);
  return copy.failures;
}
