#include "core/qz_platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>

namespace qzsml {
namespace platform {

namespace {

// The root is set once at start-up (or by a test) and read on every path
// lookup, so readers take no lock: every root ever set stays alive in
// gRootStore and gSimRoot points at the current one.
std::mutex gRootMutex;
std::deque<std::string> gRootStore;  // guarded by gRootMutex
const std::string kNoRoot;
std::atomic<const std::string*> gSimRoot{&kNoRoot};

const std::string& CurrentRoot() { return *gSimRoot.load(std::memory_order_acquire); }

// Reads to the end of the file, or until kMaxReadBytes (a sysfs attribute
// is at most a page; a file that never ends must not grow memory).
bool ReadFd(int fd, std::string* out) {
  std::string data;
  char buf[4096];
  while (data.size() < kMaxReadBytes) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    data.append(buf, std::min(static_cast<size_t>(n), kMaxReadBytes - data.size()));
  }
  *out = std::move(data);
  return true;
}

bool WriteAllFd(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens an existing file for writing (never creating it) with `flags` added
// and runs fill(fd): 0, 4 when it cannot be opened, 5 when fill or the close
// fails. errno is kept from the failing call.
template <class Fill>
int WriteExisting(const std::string& realPath, int flags, Fill&& fill) {
  int fd = ::open(realPath.c_str(), O_WRONLY | O_CLOEXEC | flags);
  if (fd < 0) return 4;
  bool ok = fill(fd);
  int saved = errno;
  if (::close(fd) != 0) ok = false;
  errno = saved;
  return ok ? 0 : 5;
}

// Writes to an existing file with truncation. `extraFlags` adds open flags
// (O_NOFOLLOW).
int TruncateAndWrite(const std::string& realPath, const std::string& text, int extraFlags) {
  return WriteExisting(realPath, O_TRUNC | extraFlags, [&](int fd) { return WriteAllFd(fd, text); });
}

// Simulated driver: replaces the whole content of an open file. The content
// is written first and the file cut to its length afterwards: a file cut to
// length 0 and written again makes the file system (ext4) flush it to disk
// on close, which costs milliseconds per write.
bool ReplaceContent(int fd, const std::string& text) {
  return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAllFd(fd, text) &&
         ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

// Simulated driver: TruncateAndWrite's result with ReplaceContent.
int SimReplaceFile(const std::string& realPath, const std::string& text, int extraFlags) {
  return WriteExisting(realPath, extraFlags, [&](int fd) { return ReplaceContent(fd, text); });
}

std::string StripOneLineEnd(const std::string& text) {
  if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
  return text;
}

// The real path of an existing file: the kernel's name of the file a
// path-only descriptor reaches (three calls on every write of a simulated
// machine instead of realpath's one per component); realpath where /proc is
// not mounted. Empty when the file does not exist.
std::string RealPathOf(const std::string& path) {
  char buf[PATH_MAX];
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return "";
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  ::close(fd);
  if (n > 0 && buf[0] == '/') return std::string(buf, static_cast<size_t>(n));
  return ::realpath(path.c_str(), buf) == nullptr ? "" : std::string(buf);
}

// True when the real path `real` lies below the simulated root.
bool BelowRoot(const std::string& root, const std::string& real) {
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

// True when `mapped` (a path below the simulated root) resolves to a file
// that lies below the root: a link inside a sim tree must not lead a write
// or a device open out onto the real machine. A missing file is not inside.
bool InsideRoot(const std::string& root, const std::string& mapped) {
  return BelowRoot(root, RealPathOf(mapped));
}

// Simulated driver: appends the write to the root's write log.
void LogSimWrite(const std::string& root, const std::string& path, const std::string& text) {
  std::string rel = path;
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  std::string line = rel + "\t" + StripOneLineEnd(text) + "\n";
  // A link in the log's place is not followed, a FIFO not waited for.
  int fd = ::open((root + "/sim-writes.log").c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAllFd(fd, line);
  ::close(fd);
}

// Simulated driver: finds the reply to `command` in a ".replies" text.
// Blocks start with "> " and the command; "> *" matches any command; an
// exact match is preferred over the catch-all.
bool FindReply(const std::string& repliesText, const std::string& command, std::string* reply) {
  std::istringstream in(repliesText);
  std::string line;
  bool inBlock = false;
  bool exact = false;
  std::string current;
  std::string wildcard;
  bool haveWildcard = false;
  bool currentIsWildcard = false;
  auto finish = [&]() -> bool {
    if (!inBlock) return false;
    if (exact) {
      *reply = current;
      return true;
    }
    if (currentIsWildcard && !haveWildcard) {
      wildcard = current;
      haveWildcard = true;
    }
    return false;
  };
  while (std::getline(in, line)) {
    if (line.rfind("> ", 0) == 0) {
      if (finish()) return true;
      std::string cmd = line.substr(2);
      inBlock = true;
      exact = (cmd == command);
      currentIsWildcard = (cmd == "*");
      current.clear();
      continue;
    }
    if (inBlock) current += line + "\n";
  }
  if (finish()) return true;
  if (haveWildcard) {
    *reply = wildcard;
    return true;
  }
  return false;
}

// Simulated attribute write with the reply layer on the file `realPath`,
// logged as `logPath`; returns 0, 4 or 5.
int SimWriteAttributeAt(const std::string& root, const std::string& logPath, const std::string& realPath,
                        const std::string& text, int extraFlags) {
  LogSimWrite(root, logPath, text);
  const std::string& mapped = realPath;
  if (!InsideRoot(root, mapped)) {
    errno = ENOENT;
    return 4;
  }
  std::string replies;
  bool haveReplies = false;
  {
    int rfd = ::open((mapped + ".replies").c_str(), O_RDONLY | O_CLOEXEC);
    if (rfd >= 0) {
      haveReplies = ReadFd(rfd, &replies);
      ::close(rfd);
    }
  }
  if (!haveReplies) return SimReplaceFile(mapped, text, extraFlags);
  int fd = ::open(mapped.c_str(), O_WRONLY | O_CLOEXEC | extraFlags);
  if (fd < 0) return 4;
  std::string reply;
  if (!FindReply(replies, StripOneLineEnd(text), &reply)) {
    ::close(fd);
    errno = EINVAL;
    return 5;
  }
  bool ok = ReplaceContent(fd, reply);
  int saved = errno;
  if (::close(fd) != 0) ok = false;
  errno = saved;
  return ok ? 0 : 5;
}

// Simulated attribute write on a fixed (mapped) path.
int SimWriteAttribute(const std::string& root, const std::string& path, const std::string& text) {
  return SimWriteAttributeAt(root, path, root + path, text, 0);
}

class SystemDeviceOps : public IQzDeviceOps {
 public:
  int Open(const std::string& path, int flags) override {
    const std::string mapped = MapPath(path);
    const std::string& root = CurrentRoot();
    if (!root.empty() && !path.empty() && path[0] == '/' && !InsideRoot(root, mapped)) {
      errno = ENOENT;
      return -1;
    }
    return ::open(mapped.c_str(), flags | O_CLOEXEC);
  }
  int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
    // A regular file (a device node of a simulated machine) is mapped only
    // where it has bytes: touching a page past its end would raise SIGBUS.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(length);
      if (offset < 0 || end < static_cast<uint64_t>(offset) || end > static_cast<uint64_t>(st.st_size)) {
        errno = ENXIO;
        return MAP_FAILED;
      }
    }
    return ::mmap(addr, length, prot, flags, fd, offset);
  }
  int Munmap(void* addr, size_t length) override { return ::munmap(addr, length); }
  ssize_t Pread(int fd, void* buf, size_t count, off_t offset) override {
    return ::pread(fd, buf, count, offset);
  }
  int Close(int fd) override { return ::close(fd); }
  ssize_t Pwrite(int fd, const void* buf, size_t count, off_t offset) override {
    return ::pwrite(fd, buf, count, offset);
  }
};

SystemDeviceOps gSystemOps;
std::mutex gOpsMutex;
IQzDeviceOps* gOps = &gSystemOps;

}  // namespace

std::string MapPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  const std::string& root = CurrentRoot();
  if (root.empty()) return path;
  return root + path;
}

std::string UnmapPath(const std::string& path) {
  const std::string& root = CurrentRoot();
  if (root.empty()) return path;
  if (path == root) return "/";
  if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/') {
    return path.substr(root.size());
  }
  return path;
}

bool SimActive() { return !CurrentRoot().empty(); }

std::string SimRoot() { return CurrentRoot(); }

void SetSimRootForTesting(const std::string& root) {
  std::string canonical = root;
  if (!root.empty()) {
    char buf[PATH_MAX];
    if (::realpath(root.c_str(), buf) != nullptr) canonical = buf;
    while (canonical.size() > 1 && canonical.back() == '/') canonical.pop_back();
  }
  std::lock_guard<std::mutex> lock(gRootMutex);
  if (canonical.empty()) {
    gSimRoot.store(&kNoRoot, std::memory_order_release);
    return;
  }
  gRootStore.push_back(canonical);
  gSimRoot.store(&gRootStore.back(), std::memory_order_release);
}

bool Access(const std::string& path, int mode) { return ::access(MapPath(path).c_str(), mode) == 0; }

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(MapPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return ::lstat(MapPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(MapPath(path).c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(MapPath(path).c_str(), buf) == nullptr) return "";
  return UnmapPath(buf);
}

std::string ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(MapPath(path).c_str(), buf, sizeof buf - 1);
  if (n < 0) return "";
  buf[n] = '\0';
  std::string target(buf);
  if (!target.empty() && target[0] == '/') return UnmapPath(target);
  return target;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  int fd = ::open(MapPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ReadFd(fd, out);
  ::close(fd);
  return ok;
}

std::unique_ptr<std::istream> OpenInput(const std::string& path) {
  std::string text;
  auto stream = std::make_unique<std::istringstream>();
  if (ReadWholeFile(path, &text)) {
    stream->str(text);
  } else {
    stream->setstate(std::ios::failbit);
  }
  return stream;
}

namespace {

// Opens the file `place` (an O_PATH descriptor, closed here) names for
// reading when it is a regular file: OpenRegularFile's second half.
int OpenRegularPlace(int place, bool* notRegular) {
  if (notRegular != nullptr) *notRegular = false;
  if (place < 0) return -1;
  struct stat st;
  int fd = -1;
  int error = 0;
  if (::fstat(place, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    if (notRegular != nullptr) *notRegular = true;
    error = EINVAL;
  } else {
    // O_NONBLOCK: a lease another process holds on the file is not waited for.
    const std::string self = "/proc/self/fd/" + std::to_string(place);
    fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) error = errno;
  }
  ::close(place);
  if (fd < 0) errno = error;
  return fd;
}

}  // namespace

int OpenRegularFile(const std::string& path, bool* notRegular) {
  // The type is told through an O_PATH descriptor, which opens nothing (the
  // open of a device can act on the device); only a regular file is then
  // opened, the very file of that descriptor, through its /proc/self/fd entry.
  return OpenRegularPlace(WalkOutsidePath(path), notRegular);
}

int OpenRegularFileAt(int dirFd, const std::string& shownDir, const std::string& path, bool* notRegular) {
  return OpenRegularPlace(WalkOutsidePathAt(dirFd, shownDir, path), notRegular);
}

bool ReadRegularFile(const std::string& path, size_t limit, std::string* out) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  std::string data;
  if (ok) data.reserve(std::min(static_cast<size_t>(st.st_size), limit));
  char buffer[65536];
  while (ok && data.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (ok) *out = std::move(data);
  return ok;
}

bool ReadAttribute(const std::string& path, std::string* out) { return ReadWholeFile(path, out); }

int WriteAttribute(const std::string& path, const std::string& text) {
  const std::string root = SimRoot();
  if (!root.empty() && !path.empty() && path[0] == '/') return SimWriteAttribute(root, path, text);
  return TruncateAndWrite(MapPath(path), text, 0);
}

int WriteReadAttribute(const std::string& path, const std::string& request, std::string* reply) {
  reply->clear();
  const std::string root = SimRoot();
  if (!root.empty() && !path.empty() && path[0] == '/') {
    int rc = SimWriteAttribute(root, path, request);
    if (rc != 0) return rc;
    return ReadAttribute(path, reply) ? 0 : 4;
  }
  int fd = ::open(MapPath(path).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 4;
  if (!WriteAllFd(fd, request)) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return 5;
  }
  bool ok = ::lseek(fd, 0, SEEK_SET) == 0 && ReadFd(fd, reply);
  ::close(fd);
  return ok ? 0 : 4;
}

ssize_t IQzDeviceOps::Pwrite(int /*fd*/, const void* /*buf*/, size_t /*count*/, off_t /*offset*/) {
  errno = ENOSYS;
  return -1;
}

namespace {

// A file at a path from outside: its folder walked (WalkOutsidePath) and
// held, the file reached below it through the held descriptor.
class OutsideFile {
 public:
  explicit OutsideFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    folder_ = WalkOutsidePath(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash), kWalkFolder);
    if (folder_ >= 0) at_ = "/proc/self/fd/" + std::to_string(folder_) + "/" + path.substr(slash + 1);
  }
  ~OutsideFile() {
    const int saved = errno;
    if (folder_ >= 0) ::close(folder_);
    errno = saved;
  }
  OutsideFile(const OutsideFile&) = delete;
  OutsideFile& operator=(const OutsideFile&) = delete;
  // The file's path through the held folder; "" when the folder was not reached.
  const std::string& at() const { return at_; }

 private:
  int folder_ = -1;
  std::string at_;
};

}  // namespace

int WriteOutsideAttribute(const std::string& path, const std::string& text) {
  const OutsideFile file(path);
  const std::string root = SimRoot();
  // On the simulated platform every write is logged, and the folder must lie
  // below the root as well.
  if (!root.empty() && file.at().empty()) LogSimWrite(root, UnmapPath(path), text);
  if (file.at().empty()) return 4;
  if (!root.empty()) return SimWriteAttributeAt(root, UnmapPath(path), file.at(), text, O_NOFOLLOW);
  return TruncateAndWrite(file.at(), text, O_NOFOLLOW);
}

bool ReadOutsideAttribute(const std::string& path, std::string* out) {
  const OutsideFile file(path);
  if (file.at().empty()) return false;
  int fd = ::open(file.at().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = ReadFd(fd, out);
  ::close(fd);
  return ok;
}

IQzDeviceOps& DeviceOps() {
  std::lock_guard<std::mutex> lock(gOpsMutex);
  return *gOps;
}

void SetDeviceOpsForTesting(IQzDeviceOps* ops) {
  std::lock_guard<std::mutex> lock(gOpsMutex);
  gOps = ops != nullptr ? ops : &gSystemOps;
}

std::string ReplaceablePath(const std::string& path) {
  const std::string& root = CurrentRoot();
  const std::string mapped = MapPath(path);
  if (root.empty() || path.empty() || path[0] != '/') return mapped;
  const size_t slash = mapped.rfind('/');
  const std::string real = RealPathOf(mapped.substr(0, slash));
  if (!BelowRoot(root, real)) {
    errno = ENOENT;
    return "";
  }
  return real + mapped.substr(slash);
}

void* LoadLibrary(const std::string& pathOrName, Binding binding) {
  const std::string target = pathOrName.find('/') != std::string::npos ? MapPath(pathOrName) : pathOrName;
  return ::dlopen(target.c_str(), (binding == Binding::kLazy ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL);
}

}  // namespace platform
}  // namespace qzsml
