// The walk of a path taken from outside (qz_platform.h): one part at a time,
// each link examined itself and followed by its text under the owner rule;
// the folders a failed walk made are removed again.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/qz_platform.h"

namespace qzsml {
namespace platform {

namespace {

// Links followed in one walk at most, as the system allows.
constexpr int kMaxLinks = 40;
constexpr long kProcSuperMagic = 0x9fa0;

// Why the last walk of this thread was refused.
thread_local std::string tRefusal;

// An owned descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(-1); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd) {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

// Outside text in a message: control characters as '?'.
std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

std::string Joined(const std::string& folder, const std::string& part) {
  if (folder.empty()) return part;
  return folder.back() == '/' ? folder + part : folder + "/" + part;
}

bool OnProcFs(int dirFd) {
  struct statfs fs;
  const int rc = dirFd == AT_FDCWD ? ::statfs(".", &fs) : ::fstatfs(dirFd, &fs);
  return rc == 0 && static_cast<long>(fs.f_type) == kProcSuperMagic;
}

// A new O_PATH descriptor of the folder `dirFd` holds (AT_FDCWD: the working folder).
int Reopen(int dirFd) {
  if (dirFd == AT_FDCWD) return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
}

// The user who started this root run through sudo: SUDO_UID (sudo sets it to
// the uid of the user who typed the command), when the real user is root and
// it holds a uid in decimal. Nothing in the tool sets the environment while
// it runs, so it is read anew by each walk.
bool SudoUser(uid_t* uid) {
  if (::getuid() != 0) return false;
  const char* text = std::getenv("SUDO_UID");
  if (text == nullptr || *text == '\0') return false;
  unsigned long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<unsigned>(*c - '0');
    // (uid_t)-1 is no user.
    if (value >= static_cast<uid_t>(-1)) return false;
  }
  *uid = static_cast<uid_t>(value);
  return true;
}

class Walk {
 public:
  explicit Walk(unsigned flags) : flags_(flags), euid_(::geteuid()) { sudo_ = SudoUser(&sudoUid_); }

  // The walk of the path given from the folder `start`: on a failure the
  // folders it made are removed again.
  int Run(int start, const std::string& shown, const std::string& path, bool folder) {
    const int fd = Resolve(start, shown, path, true, folder);
    if (fd < 0) Unmake();
    return fd;
  }

 private:
  // Walks `path` from the folder `start` (not taken over), shown as `shown`.
  // `given`: the path is the one given (folders may be made on it, its last
  // part may be held to kWalkLastNoLink); else it is a link's text. `folder`:
  // its end must be a folder. A new O_PATH descriptor, or -1 with errno.
  int Resolve(int start, std::string shown, const std::string& path, bool given, bool folder) {
    if (path.empty()) {
      errno = ENOENT;
      return -1;
    }
    Fd held;
    int at = start;
    if (path[0] == '/') {
      held.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (held.get() < 0) return -1;
      at = held.get();
      shown = "/";
    }
    std::vector<std::string> parts;
    for (size_t from = 0; from < path.size();) {
      const size_t slash = std::min(path.find('/', from), path.size());
      if (slash > from) parts.push_back(path.substr(from, slash - from));
      from = slash + 1;
    }
    // A trailing '/' names a folder.
    if (path.back() == '/') folder = true;
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string& part = parts[i];
      const bool last = i + 1 == parts.size();
      const bool wantFolder = !last || folder;
      const std::string partShown = Joined(shown, part);
      bool made = false;
      int fd;
      if (part == "." || part == "..") {
        // Opened from the folder reached, so that the system checks the
        // search permission its own lookup of "." and ".." checks.
        fd = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      } else {
        fd = OpenPathPart(at, part);
        if (fd < 0 && errno == ENOENT && given && wantFolder && (flags_ & kWalkMakeFolders) != 0) {
          if (::mkdirat(at, part.c_str(), 0755) == 0) {
            made = true;
          } else if (errno != EEXIST) {
            return -1;
          }
          fd = OpenPathPart(at, part);
        }
      }
      if (fd < 0) return -1;
      Fd next(fd);
      struct stat st;
      if (::fstat(fd, &st) != 0) return -1;
      if (made) {
        Fd parent(Reopen(at));
        if (parent.get() < 0) return -1;
        made_.push_back(Made{std::move(parent), part, st.st_dev, st.st_ino});
      }
      if (S_ISLNK(st.st_mode)) {
        if (last && given && (flags_ & kWalkLastNoLink) != 0) {
          errno = ELOOP;
          return -1;
        }
        const int target = Follow(at, shown, part, next.get(), wantFolder);
        if (target < 0) return -1;
        next.Reset(target);
        const uid_t linkOwner = st.st_uid;
        if (::fstat(target, &st) != 0) return -1;
        if (!Trusted(linkOwner) && st.st_uid != linkOwner) {
          tRefusal = std::string("a link of another user to a ") + (S_ISDIR(st.st_mode) ? "folder" : "file") +
                     " not theirs: \"" + Printable(partShown) + "\"";
          errno = kForeignLinkError;
          return -1;
        }
      }
      if (wantFolder && !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
      held.Reset(next.Release());
      at = held.get();
      // A "." adds nothing to the name a refusal shows.
      if (part != ".") shown = partShown;
    }
    return held.get() >= 0 ? held.Release() : Reopen(at);
  }

  // Root's links, the run's user's and, in a root run started through sudo,
  // those of the user who started it lead anywhere.
  bool Trusted(uid_t linkOwner) const {
    return linkOwner == 0 || linkOwner == euid_ || (sudo_ && linkOwner == sudoUid_);
  }

  // Removes the folders this walk made, the last made first, each only while
  // its name still leads to that very folder (not through a link) and it is
  // empty: what another user put there or in it stays.
  void Unmake() {
    const int saved = errno;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      struct stat st;
      if (::fstatat(it->parent.get(), it->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
          st.st_dev == it->dev && st.st_ino == it->ino) {
        ::unlinkat(it->parent.get(), it->name.c_str(), AT_REMOVEDIR);
      }
    }
    made_.clear();
    errno = saved;
  }

  // Follows the link `name` in the folder `at`, open at `link`.
  int Follow(int at, const std::string& shown, const std::string& name, int link, bool folder) {
    if (++links_ > kMaxLinks) {
      errno = ELOOP;
      return -1;
    }
    // A link of /proc stands for what a process holds open: only the
    // system can follow it, and no user can change it.
    if (OnProcFs(at)) return ::openat(at, name.c_str(), O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    std::string text;
    const int error = ReadOpenedLink(link, &text);
    if (error != 0) {
      errno = error;
      return -1;
    }
    return Resolve(at, shown, text, false, folder);
  }

  // A folder the walk made: its name in the folder held as `parent`.
  struct Made {
    Fd parent;
    std::string name;
    dev_t dev;
    ino_t ino;
  };

  const unsigned flags_;
  const uid_t euid_;
  bool sudo_ = false;
  uid_t sudoUid_ = 0;
  int links_ = 0;
  std::vector<Made> made_;
};

}  // namespace

int OpenPathPart(int dirFd, const std::string& name) {
  const int fd = ::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  return ::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

int ReadOpenedLink(int fd, std::string* text) {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlinkat(fd, "", buffer, sizeof buffer);
  if (n < 0) return errno;
  if (static_cast<size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
  text->assign(buffer, static_cast<size_t>(n));
  return 0;
}

int WalkOutsidePathAt(int dirFd, const std::string& shownDir, const std::string& path, unsigned flags) {
  tRefusal.clear();
  return Walk(flags).Run(dirFd, shownDir, path, (flags & kWalkFolder) != 0);
}

int WalkOutsidePath(const std::string& path, unsigned flags) { return WalkOutsidePathAt(AT_FDCWD, "", path, flags); }

int StatOutsidePath(const std::string& path, unsigned flags, struct stat* st) {
  const int fd = WalkOutsidePath(path, flags);
  if (fd < 0) return errno;
  const int error = ::fstat(fd, st) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

std::string OpenRegularFileErrorText(int error) {
  return error == EINVAL ? std::string("not a regular file") : OutsidePathErrorText(error);
}

std::string OutsidePathErrorText(int error) {
  if (error == kForeignLinkError) {
    return tRefusal.empty() ? std::string("a link of another user to a place not theirs") : tRefusal;
  }
  return std::strerror(error);
}

}  // namespace platform
}  // namespace qzsml
