#include "log/qz_output_dir.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "core/qz_platform.h"
#include "core/qz_process.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "log/qz_log_tree_copy.h"

namespace {

// The run's folders, read by the collecting threads and the signal watcher.
// Never destroyed: the watcher may read them while the process ends.
std::mutex& LogRootMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
QzLogFolders& LogRoot() {
  static QzLogFolders* root = new QzLogFolders;
  return *root;
}

// True when an absolute link target names a file below /var/log/ (as it
// reads on a real machine), without any ".." step.
bool TargetUnderVarLog(const std::string& target) {
  if (target.empty() || target[0] != '/') return false;
  std::vector<std::string> parts;
  std::istringstream stream(target);
  std::string part;
  while (std::getline(stream, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    parts.push_back(part);
  }
  std::string normal;
  for (const auto& p : parts) normal += "/" + p;
  const std::string real = qzsml::platform::UnmapPath(normal);
  static const std::string kVarLog = "/var/log/";
  return real.size() > kVarLog.size() && real.compare(0, kVarLog.size(), kVarLog) == 0;
}

}  // namespace

std::string GetLogRootDir() {
  std::lock_guard<std::mutex> lock(LogRootMutex());
  return LogRoot().shown;
}

QzLogFolders GetLogFolders() {
  std::lock_guard<std::mutex> lock(LogRootMutex());
  return LogRoot();
}

QzFolder GetLogRootFolder() {
  std::lock_guard<std::mutex> lock(LogRootMutex());
  return LogRoot().root;
}

void SetLogFolders(const QzLogFolders& folders) {
  QzLogFolders copy = folders;
  std::lock_guard<std::mutex> lock(LogRootMutex());
  std::swap(LogRoot(), copy);
  // The folders replaced are closed here, after the lock, when no copy holds them.
}

namespace {

struct CollectDoneLines {
  std::mutex mutex;
  std::set<std::string> folders;  // folders whose collection printed its line
  bool closing = false;           // the closing work printed its line
};

CollectDoneLines& DoneLines() {
  static CollectDoneLines* lines = new CollectDoneLines;  // outlives every thread
  return *lines;
}

}  // namespace

void PrintCollectDone(const std::string& shown,
                      const std::function<void(const std::string&)>& print) {
  CollectDoneLines& lines = DoneLines();
  std::lock_guard<std::mutex> lock(lines.mutex);
  if (lines.closing) return;
  lines.folders.insert(GetLogRootDir());
  print("collect Done, dir: " + shown);
}

void PrintClosingCollectDone(const std::string& shown,
                             const std::function<void(const std::string&)>& print) {
  CollectDoneLines& lines = DoneLines();
  std::lock_guard<std::mutex> lock(lines.mutex);
  if (lines.closing || lines.folders.count(GetLogRootDir()) != 0) return;
  lines.closing = true;
  print("collect Done, dir: " + shown);
}

namespace {

// Makes and holds `name` in `parent`; on failure the system's error text is
// written as MakeDirs writes it, and false is returned.
bool MakeOwnFolder(const QzFolder& parent, const std::string& name, QzFolder* made) {
  const int error = MakeHeldFolder(parent, name, false, made);
  if (error == 0) return true;
  std::cerr << std::strerror(error) << std::endl;
  return false;
}

}  // namespace

int CreateLogOutputDir(std::string& outputDir, QzFolder& outputFolder, const QzDeviceInfoMap& devices,
                       const std::string& logModule) {
  std::string host;
  if (ReadFirstLine(qzsml::platform::MapPath(kHostnameFile), host) != 0) return 1;
  // The host name becomes one folder name: it must not be empty or lead
  // anywhere else.
  if (host.empty() || host.find('/') != std::string::npos ||
      host.find('\0') != std::string::npos) {
    return 1;
  }

  const std::string name = host + "_" + FormatFileTimestamp();
  std::string root = outputDir.empty() ? std::string() : outputDir + "/";
  root += name;
  QzLogFolders folders;
  folders.shown = root;
  SetLogFolders(folders);

  const bool all = logModule == "all";
  const bool kmd = all || logModule == kLogTypeKmd;
  const bool umd = all || logModule == kLogTypeUmd;
  const bool firmware = all || logModule == kLogTypeFirmware;
  if (kmd || umd || firmware || logModule.empty()) {
    // The folder the user named is theirs: walked, made when missing and
    // opened once. A second call makes the new folder inside the first, held
    // one.
    QzFolder parent = outputFolder;
    if (!parent.IsOpen()) {
      const int error = OpenGivenFolder(outputDir, &parent, true);
      if (error != 0) {
        std::cerr << qzsml::platform::OutsidePathErrorText(error) << std::endl;
        return -1;
      }
    }
    folders.place = parent;
    if (!MakeOwnFolder(parent, name, &folders.root)) return -1;
    if (kmd && !MakeOwnFolder(folders.root, kLogTypeKmd, &folders.kmd)) return -1;
    if (umd && !MakeOwnFolder(folders.root, kLogTypeUmd, &folders.umd)) return -1;
    if (firmware) {
      QzFolder firmwareFolder;
      if (!MakeOwnFolder(folders.root, kLogTypeFirmware, &firmwareFolder)) return -1;
      for (const auto& device : devices) {
        if (!MakeOwnFolder(firmwareFolder, kGpuLabel + std::to_string(device.first),
                           &folders.firmware[device.first])) {
          return -1;
        }
      }
    }
    SetLogFolders(folders);
  }
  if (logModule.empty()) root += "/";
  outputDir = root;
  outputFolder = folders.root;
  return 0;
}

namespace {

// The numbers the held descriptors have in zip, which reaches them through
// DescriptorPath(<number>).
constexpr int kZipFolderFd = 3;      // the folder packed
constexpr int kZipArchiveDirFd = 4;  // the folder the archive is made in
constexpr int kZipFirstLogFd = 5;    // the system logs, one number each

// Most bytes of member names given to one zip; a folder with more entries
// is archived in several steps.
constexpr size_t kZipNamesPerStep = 128 * 1024;

// The name zip stores for a path given on its command line: it drops a
// leading "//host/share/", then every leading '/', then leading "./" parts.
std::string ZipStoredName(const std::string& path) {
  size_t at = 0;
  if (path.size() > 2 && path.compare(0, 2, "//") == 0 && path[2] != '/') {
    at = path.find('/', 2);                                  // after the host
    if (at != std::string::npos) at = path.find('/', at + 1);  // after the share
    at = at == std::string::npos ? path.size() : at + 1;
  }
  while (at < path.size() && path[at] == '/') ++at;
  while (path.compare(at, 2, "./") == 0) at += 2;
  return path.substr(at);
}

// Where the prefix of the member names is laid out in a private tree, as
// places (lists of names) below the tree's top: the folders to make (each
// after its parent), the place zip starts in, and the place that stands for
// the packed folder. From the start, "./<prefix>" leads through the tree to
// that place step by step, ".." steps too, and zip stores it as <prefix>.
struct PrefixLayout {
  std::vector<std::vector<std::string>> folders;
  std::vector<std::string> start;
  std::vector<std::string> folder;
};

// False when the prefix cannot be laid out so: empty, ending in "." or "..",
// or naming a place that is a step on its own way.
bool PlanPrefixLayout(const std::string& prefix, PrefixLayout* layout) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t slash = prefix.find('/', from);
    parts.push_back(prefix.substr(from, slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  const std::string last = parts.back();
  parts.pop_back();
  if (last.empty() || last == "." || last == "..") return false;
  // The start lies as many folders deep as the ".." steps climb above it;
  // those folders have a name no part of the prefix has.
  int depth = 0;
  int lowest = 0;
  std::set<std::string> names = {last};
  for (const auto& part : parts) {
    if (part == "..") {
      lowest = std::min(lowest, --depth);
    } else if (!part.empty() && part != ".") {
      ++depth;
      names.insert(part);
    }
  }
  std::string climb = "0";
  while (names.count(climb) != 0) climb += "0";
  std::vector<std::string> place;
  std::set<std::vector<std::string>> passed = {place};
  for (int i = 0; i < -lowest; ++i) {
    place.push_back(climb);
    passed.insert(place);
    layout->folders.push_back(place);
  }
  layout->start = place;
  for (const auto& part : parts) {
    if (part == "..") {
      place.pop_back();
    } else if (!part.empty() && part != ".") {
      place.push_back(part);
      if (passed.insert(place).second) layout->folders.push_back(place);
    }
  }
  place.push_back(last);
  if (passed.count(place) != 0) return false;
  layout->folder = place;
  return true;
}

// The private folders packs are built in, from the moment each is made until
// it is removed. Each step of a pack in them (and on this registry) runs
// through QzRunStepBeforeClosing: once the closing work of a signal has
// begun, none runs any more, and the closing work, after zip has ended,
// clears them (ClearPendingPacks).
struct PendingPack {
  QzFolder place;       // the folder it was made in
  std::string name;     // its name there
  QzFolder folder;      // the private folder
  std::string archive;  // a finished archive in it, to go to `place` ("" when none)
};

// By the tree that made it.
std::map<const void*, PendingPack>& Pending() {
  static auto* pending = new std::map<const void*, PendingPack>;  // the watcher may read it while the process ends
  return *pending;
}


// Empties a private folder and removes it from its place, when the name there
// still leads to it (another user may have renamed it and put a folder of
// their own under its name).
void RemovePendingPack(const PendingPack& pack) {
  EmptyHeldFolder(pack.folder);
  struct stat held;
  struct stat there;
  if (::fstat(pack.folder.fd(), &held) == 0 &&
      ::fstatat(pack.place.fd(), pack.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
    ::unlinkat(pack.place.fd(), pack.name.c_str(), AT_REMOVEDIR);
  }
}

// Names tried for a private folder before the making fails: each is new and
// unforeseeable, so only a place that refuses the folder (or another user
// who keeps replacing each one made) ends them all.
constexpr int kPrivateNameTries = 100;
// Letters and digits a private folder's name ends with.
constexpr size_t kUnforeseeableLetters = 12;

// Adds kUnforeseeableLetters letters and digits taken from the system's
// random source to `name`. 0, or the errno of the failure.
int AddUnforeseeableLetters(std::string* name) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kLetters = sizeof kAlphabet - 1;
  unsigned char bytes[kUnforeseeableLetters];
  for (size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno != EINTR) return errno;
    if (n > 0) got += static_cast<size_t>(n);
  }
  for (unsigned char byte : bytes) *name += kAlphabet[byte % kLetters];
  return 0;
}

// Whether `name` in `place` is a folder (not a link) of the run's user.
bool OwnFolderStandsThere(const QzFolder& place, const std::string& name) {
  struct stat st;
  return ::fstatat(place.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid();
}

// A private tree made for zip: a private folder (mode 0700) made in the place
// of the archive, the folders and links below it, all removed again when the
// object goes. The private folder is registered for the closing work of a
// signal while it exists.
class ScratchTree {
 public:
  ScratchTree() = default;
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;
  ~ScratchTree() {
    QzRunStepBeforeClosing([this] {
      auto found = Pending().find(this);
      if (found == Pending().end()) return;
      RemovePendingPack(found->second);
      Pending().erase(found);
    });
  }
  // Makes the private folder "<prefix><random letters>" in `place`, under a
  // name no other user can foresee. A name taken is passed over for a new
  // one, and so is a name under which, right after the folder was made,
  // something else stands: another user renamed the folder away and put
  // something of theirs there, and neither is the run's. 0, or the errno of
  // the failure.
  int MakePrivateFolder(const QzFolder& place, const std::string& prefix, QzFolder* made) {
    int rc = EEXIST;
    for (int tries = 0; rc == EEXIST && tries < kPrivateNameTries; ++tries) {
      std::string name = prefix;
      rc = AddUnforeseeableLetters(&name);
      if (rc != 0) break;
      QzRunStepBeforeClosing([&] {
        if (::mkdirat(place.fd(), name.c_str(), 0700) != 0) {
          rc = errno;
          return;
        }
        // What stands under the name now must be the folder just made.
        rc = MakeHeldFolder(place, name, true, made, 0700);
        if (rc == 0) {
          Pending()[this] = {place, name, *made, ""};
        } else if (OwnFolderStandsThere(place, name)) {
          ::unlinkat(place.fd(), name.c_str(), AT_REMOVEDIR);  // made, but it cannot be held
        } else {
          rc = EEXIST;
        }
      });
    }
    return rc;
  }
  // Makes a folder below the private one: 0, or the errno of the failure.
  int MakeFolder(const QzFolder& parent, const std::string& name, QzFolder* made) {
    int rc = 0;
    QzRunStepBeforeClosing([&] { rc = MakeHeldFolder(parent, name, false, made, 0700); });
    return rc;
  }
  int MakeLink(const QzFolder& parent, const std::string& name, const std::string& target) {
    int rc = 0;
    QzRunStepBeforeClosing([&] {
      if (::symlinkat(target.c_str(), parent.fd(), name.c_str()) != 0) rc = errno;
    });
    return rc;
  }
  // Makes the layout's folders below `top`: the held folders by place.
  int MakeLayout(const QzFolder& top, const PrefixLayout& layout,
                 std::map<std::vector<std::string>, QzFolder>* held) {
    (*held)[{}] = top;
    for (const auto& place : layout.folders) {
      QzFolder made;
      const int rc = MakeFolder(held->at({place.begin(), place.end() - 1}), place.back(), &made);
      if (rc != 0) return rc;
      (*held)[place] = made;
    }
    return 0;
  }
  // Makes the tree `name` below `top` with the layout's folders, the place
  // of the packed folder in it being a link to `target`: the held folders by
  // place.
  int MakeLinkedLayout(const QzFolder& top, const std::string& name, const PrefixLayout& layout,
                       const std::string& target, std::map<std::vector<std::string>, QzFolder>* held) {
    QzFolder treeTop;
    int rc = MakeFolder(top, name, &treeTop);
    if (rc == 0) rc = MakeLayout(treeTop, layout, held);
    if (rc == 0) rc = MakeLink(held->at({layout.folder.begin(), layout.folder.end() - 1}), layout.folder.back(), target);
    return rc;
  }
  // `name`, a finished archive in the private folder: from now on the
  // closing work of a signal moves it into place.
  void KeepArchive(const std::string& name) {
    QzRunStepBeforeClosing([&] { Pending().at(this).archive = name; });
  }
  // Moves `name` from the private folder into its place, under the same
  // name. 0, or the errno of the failure. An archive that was `handedOn`
  // and is no longer in the private folder was taken by the work it was
  // handed to (an upload script that removes or moves what it sent):
  // nothing to move, no failure.
  int PlaceArchive(const std::string& name, bool handedOn) {
    int rc = 0;
    QzRunStepBeforeClosing([&] {
      PendingPack& pack = Pending().at(this);
      pack.archive.clear();
      if (::renameat(pack.folder.fd(), name.c_str(), pack.place.fd(), name.c_str()) == 0) return;
      rc = errno;
      struct stat st;
      if (handedOn && rc == ENOENT && ::fstatat(pack.folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
          errno == ENOENT) {
        rc = 0;
      }
    });
    return rc;
  }
};

// A system log archived as its content: its place below the packed folder
// and the file, opened once.
struct HeldLog {
  std::string group;
  std::string name;
  int fd;
};

class HeldLogs {
 public:
  HeldLogs() = default;
  HeldLogs(const HeldLogs&) = delete;
  HeldLogs& operator=(const HeldLogs&) = delete;
  ~HeldLogs() {
    for (const auto& log : logs) ::close(log.fd);
  }
  std::vector<HeldLog> logs;
};

// The links kmd/kern.log, kmd/messages and umd/syslog of the folder whose
// target lies below /var/log/: each target is opened once, through the text
// its link held when it was read, and kept when what was opened is a regular
// file whose real path lies below /var/log/ as well. Every other link stays
// a link in the archive.
void OpenSystemLogs(const QzFolder& folder, HeldLogs* held) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
      {kLogTypeKmd, {kKernLogName, kMessagesLogName}},
      {kLogTypeUmd, {kSyslogName}},
  };
  for (const auto& group : groups) {
    const int sub = ::openat(folder.fd(), group.first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    for (const auto& name : group.second) {
      char text[PATH_MAX];
      const ssize_t length = ::readlinkat(sub, name.c_str(), text, sizeof text);
      if (length <= 0 || static_cast<size_t>(length) >= sizeof text) continue;
      const std::string target(text, static_cast<size_t>(length));
      if (!TargetUnderVarLog(target)) continue;
      const int fd = qzsml::platform::OpenRegularFile(target);
      if (fd < 0) continue;
      std::string real;
      if (ReadLink(DescriptorPath(fd), real) != 0 || !TargetUnderVarLog(real)) {
        ::close(fd);
        continue;
      }
      held->logs.push_back({group.first, name, fd});
    }
    ::close(sub);
  }
}

// Whether `name` in `folder` is the new file of an unfinished log copy: no
// folder, named as such files are.
bool IsUnfinishedCopy(const QzFolder& folder, const std::string& name) {
  struct stat st;
  return name.rfind(kUnfinishedCopyPrefix, 0) == 0 &&
         !(::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode));
}

// Runs zip with standard output to /dev/null: "" when it succeeded, else
// what went wrong.
std::string RunZip(const std::vector<std::string>& args, int workDirFd,
                   const std::vector<std::pair<int, int>>& passFds) {
  QzProcessOptions options;
  options.stdoutTarget.mode = QzRedirect::kNull;
  options.workDirFd = workDirFd;
  options.passFds = passFds;
  // Tracked: the closing work of a signal ends it before it clears the
  // private folder zip writes in.
  const int status = QzRunTracked(args, options);
  if (status == 0) return "";
  if (status < 0) return "zip could not be run";
  return "zip exited with status " + std::to_string(status);
}

// The steps that build the archive: they make what they need in `scratch`,
// below its private folder `top`, and give zip the archive as `partial` (a
// path through the private folder's descriptor at kZipArchiveDirFd); they
// say what went wrong, if anything.
using ArchiveSteps =
    std::function<std::string(ScratchTree& scratch, const QzFolder& top, const std::string& partial)>;

// The work done with a finished archive before it goes into place.
using ArchiveUse = std::function<void(const std::string& archive)>;

// Where a file given to the upload is handed over from: a private folder
// made there holds a link under the file's name to the tool's descriptor.
constexpr char kPrivateHandOverPlace[] = "/tmp";

// Makes "<dir>.zip" in the folder beside `dir` (`place`, when the caller
// holds it): the archive is built in a private folder made there, so no one
// else can put anything in its way while zip writes it, handed to `use`
// (when given) there, and then renamed into place, unless `use` took it
// away. Prints the closing line or the failure.
int MakeArchive(const std::string& dir, QzFolder place, const ArchiveSteps& steps, std::ostream& out,
                std::ostream& err, const ArchiveUse& use = nullptr) {
  const std::string archive = dir + ".zip";
  const size_t slash = dir.rfind('/');
  const std::string placePath = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  const std::string archiveName = dir.substr(slash == std::string::npos ? 0 : slash + 1) + ".zip";
  int rc = place.IsOpen() ? 0 : OpenGivenFolder(placePath, &place);
  std::string failure;
  bool done = false;
  {
    ScratchTree scratch;
    QzFolder top;
    if (rc == 0) rc = scratch.MakePrivateFolder(place, ".qzreport-pack-", &top);
    if (rc != 0) {
      failure = qzsml::platform::OutsidePathErrorText(rc);
    } else {
      failure = steps(scratch, top, DescriptorPath(kZipArchiveDirFd) + "/" + archiveName);
      if (failure.empty() && use) {
        scratch.KeepArchive(archiveName);
        out << "pack " << archive << " Done" << std::endl;
        done = true;
        use(OwnDescriptorPath(top.fd()) + "/" + archiveName);
      }
      if (failure.empty() && (rc = scratch.PlaceArchive(archiveName, done)) != 0) failure = std::strerror(rc);
    }
  }
  if (!failure.empty()) {
    err << "pack " << archive << " failed: " << failure << std::endl;
    return 1;
  }
  if (!done) out << "pack " << archive << " Done" << std::endl;
  return 0;
}

void PrintRefusal(const std::string& folder, std::ostream& err, const std::string& why = "") {
  err << "pack failed: refusing to pack the folder \"" << folder << "\"" << why << std::endl;
}

// The tag of an ACL's mask entry and the write bit of an entry's
// permissions, in the "system.posix_acl_access" attribute: a 4-byte version,
// then entries of a 16-bit tag, 16-bit permissions and a 32-bit id, each
// little-endian.
constexpr unsigned kAclMaskTag = 0x10;
constexpr unsigned kAclWrite = 0x02;
constexpr size_t kAclHeaderBytes = 4;
constexpr size_t kAclEntryBytes = 8;

// Whether a user other than root may add, remove or rename entries in the
// folder `fd` holds (readable, described by `st`): its owner is not root,
// others may write it, a group other than root's may write it, or an
// access ACL grants some user or group write (its mask has the write bit).
// 0, or the errno of a failed read of the ACL.
int OthersCanChange(int fd, const struct stat& st, bool* can) {
  *can = st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
  if (*can) return 0;
  std::vector<unsigned char> acl(kAclHeaderBytes + 32 * kAclEntryBytes);
  ssize_t size;
  while ((size = ::fgetxattr(fd, "system.posix_acl_access", acl.data(), acl.size())) < 0 && errno == ERANGE) {
    const ssize_t needed = ::fgetxattr(fd, "system.posix_acl_access", nullptr, 0);
    if (needed < 0) break;
    acl.resize(static_cast<size_t>(needed) + kAclEntryBytes);
  }
  if (size < 0) return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
  for (size_t at = kAclHeaderBytes; at + kAclEntryBytes <= static_cast<size_t>(size); at += kAclEntryBytes) {
    const unsigned tag = acl[at] | (acl[at + 1] << 8);
    const unsigned perm = acl[at + 2] | (acl[at + 3] << 8);
    if (tag == kAclMaskTag && (perm & kAclWrite) != 0) *can = true;
  }
  return 0;
}

// Walks the tree below `folder` (readable; `rel` names it below the packed
// folder, "" for that one) through descriptors, never following a link, and
// sets `found` to the first folder in it that a user other than root could
// change (see OthersCanChange). 0, or the errno of a failed step.
int FindFolderOthersCanChange(const QzFolder& folder, const std::string& rel, std::string* found) {
  struct stat st;
  if (::fstat(folder.fd(), &st) != 0) return errno;
  bool can = false;
  int rc = OthersCanChange(folder.fd(), st, &can);
  if (rc != 0 || can) {
    if (can) *found = rel.empty() ? "." : rel;
    return rc;
  }
  std::vector<std::string> names;
  rc = ListFolder(folder, &names);
  for (size_t i = 0; rc == 0 && found->empty() && i < names.size(); ++i) {
    const std::string& name = names[i];
    struct stat entry;
    if (::fstatat(folder.fd(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(entry.st_mode)) continue;
    const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    rc = FindFolderOthersCanChange(QzFolder(fd, name), rel.empty() ? name : rel + "/" + name, found);
  }
  return rc;
}

// As root, refuses a tree that another user could change while zip walks
// it by name. True when the tree may be packed; else the line is out.
bool TreeIsRootsAlone(const QzFolder& folder, std::ostream& err) {
  if (::geteuid() != 0) return true;
  std::string found;
  // The held descriptor may serve as a place only: the walk reads through
  // one of its own.
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int rc = fd < 0 ? errno : FindFolderOthersCanChange(QzFolder(fd, folder.shown()), "", &found);
  if (rc != 0) {
    err << "pack " << WithoutTrailingSlashes(folder.shown()) << ".zip failed: " << std::strerror(rc) << std::endl;
    return false;
  }
  if (found.empty()) return true;
  PrintRefusal(folder.shown(), err,
               found == "." ? ": it can be changed by another user"
                            : ": its folder " + found + " can be changed by another user");
  return false;
}

}  // namespace

int PackLogFolder(const QzFolder& folder, std::ostream& out, std::ostream& err, const QzFolder& place,
                  const std::function<void(const std::string& archive)>& use) {
  const std::string dir = WithoutTrailingSlashes(folder.shown());
  const std::string prefix = ZipStoredName(dir);
  // Never the whole file system, however it was named; never a folder whose
  // archive cannot lie beside it under its name (".", "a/..").
  struct stat held;
  struct stat root;
  PrefixLayout layout;
  if (dir.empty() ||
      (::fstat(folder.fd(), &held) == 0 && ::stat("/", &root) == 0 && held.st_dev == root.st_dev &&
       held.st_ino == root.st_ino) ||
      !PlanPrefixLayout(prefix, &layout)) {
    PrintRefusal(folder.shown(), err);
    return 1;
  }
  if (!TreeIsRootsAlone(folder, err)) return 1;
  std::vector<std::string> entries;
  // In the order the folder gives them, as zip's own walk takes them.
  const int listed = ListFolder(folder, &entries);
  if (listed != 0) {
    err << "pack " << dir << ".zip failed: " << std::strerror(listed) << std::endl;
    return 1;
  }
  // The new file of an unfinished log copy is no part of the collection (zip
  // leaves it out below; here, where zip would end with nothing to do when it
  // is all a step names).
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const std::string& name) { return IsUnfinishedCopy(folder, name); }),
                entries.end());
  // The system logs are opened before zip starts: what is archived as their
  // content is what was checked, whatever their links name later.
  HeldLogs logs;
  OpenSystemLogs(folder, &logs);

  // zip is given names below "./<prefix>" in a private tree where the
  // prefix's last part is a link to the held folder, so it walks the folder
  // through the descriptor, never by its path, and stores the names as they
  // were before: a first step stores the folder itself, the next ones its
  // entries (links kept as links); a last step, in a second tree where the
  // folder is a real one, stores the system logs through their descriptors
  // under their links' names.
  const ArchiveSteps steps = [&](ScratchTree& scratch, const QzFolder& top,
                                 const std::string& partial) -> std::string {
    std::map<std::vector<std::string>, QzFolder> walk;
    int rc = scratch.MakeLinkedLayout(top, "walk", layout, DescriptorPath(kZipFolderFd), &walk);
    if (rc != 0) return std::strerror(rc);
    const std::vector<std::string> folderParent(layout.folder.begin(), layout.folder.end() - 1);

    std::vector<std::pair<int, int>> pass = {{folder.fd(), kZipFolderFd}, {top.fd(), kZipArchiveDirFd}};
    const std::string member = "./" + prefix;
    std::string failure = RunZip({"zip", partial, member}, walk.at(layout.start).fd(), pass);
    for (size_t next = 0; failure.empty() && next < entries.size();) {
      // The new file of an unfinished log copy is left out at every level
      // below (with -ws a '*' stays within one part of a name, a '**' does
      // not).
      std::vector<std::string> args = {"zip", "-r", "-y", "-ws", partial};
      for (size_t bytes = 0; next < entries.size() && bytes < kZipNamesPerStep; ++next) {
        args.push_back(member + "/" + entries[next]);
        bytes += args.back().size();
      }
      args.insert(args.end(), {"-x", std::string("**/") + kUnfinishedCopyPrefix + "*"});
      failure = RunZip(args, walk.at(layout.start).fd(), pass);
    }
    if (!failure.empty() || logs.logs.empty()) return failure;

    std::map<std::vector<std::string>, QzFolder> content;
    QzFolder contentTop;
    QzFolder contentFolder;
    rc = scratch.MakeFolder(top, "content", &contentTop);
    if (rc == 0) rc = scratch.MakeLayout(contentTop, layout, &content);
    if (rc == 0) rc = scratch.MakeFolder(content.at(folderParent), layout.folder.back(), &contentFolder);
    std::map<std::string, QzFolder> groups;
    std::vector<std::string> args = {"zip", partial};
    for (size_t i = 0; rc == 0 && i < logs.logs.size(); ++i) {
      const HeldLog& log = logs.logs[i];
      if (groups.count(log.group) == 0) rc = scratch.MakeFolder(contentFolder, log.group, &groups[log.group]);
      if (rc == 0) rc = scratch.MakeLink(groups[log.group], log.name, DescriptorPath(kZipFirstLogFd + static_cast<int>(i)));
      pass.emplace_back(log.fd, kZipFirstLogFd + static_cast<int>(i));
      args.push_back(member + "/" + log.group + "/" + log.name);
    }
    if (rc != 0) return std::strerror(rc);
    return RunZip(args, content.at(layout.start).fd(), pass);
  };
  return MakeArchive(dir, place, steps, out, err, use);
}

int PackLogFolder(const std::string& folder, std::ostream& out, std::ostream& err) {
  const std::string dir = WithoutTrailingSlashes(folder);
  if (dir.empty()) {
    PrintRefusal(folder, err);
    return 1;
  }
  auto failed = [&](const std::string& why) {
    err << "pack " << dir << ".zip failed: " << why << std::endl;
    return 1;
  };
  // The folder is walked and opened once, as it was named; all the rest goes
  // through that descriptor.
  QzFolder held;
  int rc = OpenGivenFolder(folder, &held);
  if (rc == 0) return PackLogFolder(held, out, err);
  if (rc != ENOTDIR || folder.back() == '/') return failed(qzsml::platform::OutsidePathErrorText(rc));
  // A single file: the folder it lies in is walked and held (the archive goes
  // there), the file is walked from it and opened once, and zip stores what
  // was opened under the file's name.
  const size_t slash = dir.rfind('/');
  QzFolder place;
  rc = OpenGivenFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash), &place);
  if (rc != 0) return failed(qzsml::platform::OutsidePathErrorText(rc));
  PrefixLayout layout;
  if (!PlanPrefixLayout(ZipStoredName(dir), &layout)) {
    PrintRefusal(folder, err);
    return 1;
  }
  const int file = qzsml::platform::OpenRegularFileAt(place.fd(), slash == std::string::npos ? "" : dir.substr(0, slash),
                                                      dir.substr(slash + 1));
  if (file < 0) return failed(qzsml::platform::OpenRegularFileErrorText(errno));
  const ArchiveSteps steps = [&](ScratchTree& scratch, const QzFolder& top, const std::string& partial) -> std::string {
    std::map<std::vector<std::string>, QzFolder> content;
    const int made = scratch.MakeLinkedLayout(top, "content", layout, DescriptorPath(kZipFirstLogFd), &content);
    if (made != 0) return std::strerror(made);
    return RunZip({"zip", partial, "./" + ZipStoredName(dir)}, content.at(layout.start).fd(),
                  {{top.fd(), kZipArchiveDirFd}, {file, kZipFirstLogFd}});
  };
  rc = MakeArchive(dir, place, steps, out, err);
  ::close(file);
  return rc;
}

int HandOverFile(const std::string& file, std::ostream& err,
                 const std::function<void(const std::string& path)>& use) {
  const std::string named = WithoutTrailingSlashes(file);
  const std::string name = named.substr(named.rfind('/') + 1);
  const int fd = qzsml::platform::OpenRegularFile(file);
  if (fd < 0) {
    err << "upload " << file << " failed: " << qzsml::platform::OpenRegularFileErrorText(errno) << std::endl;
    return 1;
  }
  int rc;
  {
    ScratchTree scratch;
    QzFolder top;
    const int tmp = ::open(kPrivateHandOverPlace, O_PATH | O_DIRECTORY | O_CLOEXEC);
    rc = tmp < 0 ? errno : scratch.MakePrivateFolder(QzFolder(tmp, kPrivateHandOverPlace), ".qzreport-upload-", &top);
    if (rc == 0) rc = scratch.MakeLink(top, name, OwnDescriptorPath(fd));
    if (rc == 0) use(OwnDescriptorPath(top.fd()) + "/" + name);
  }
  ::close(fd);
  if (rc == 0) return 0;
  err << "upload " << file << " failed: " << std::strerror(rc) << std::endl;
  return 1;
}

void ClearPendingPacks() {
  // No pack step runs any more (the closing work has begun), so the registry
  // is the closing work's alone.
  for (const auto& entry : Pending()) {
    const PendingPack& pack = entry.second;
    // An archive the running script has already taken away is not there to
    // move, which is no failure.
    if (!pack.archive.empty()) {
      ::renameat(pack.folder.fd(), pack.archive.c_str(), pack.place.fd(), pack.archive.c_str());
    }
    RemovePendingPack(pack);
  }
  Pending().clear();
}
