// The C-class collector's user-mode work: the user-mode driver's log folder
// copied into umd/, the system log linked or followed beside it, the port
// file of the platform tools service, and the clearing of logs of processes
// the port file does not list.
#include "log/qz_log_for_qzc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core/qz_file_io.h"
#include "core/qz_platform.h"
#include "core/qz_process.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "log/qz_log_files.h"
#include "log/qz_log_state.h"
#include "log/qz_log_tree_copy.h"
#include "log/qz_zktx.h"

namespace platform = qzsml::platform;

namespace {

constexpr int kLogDirServicePort = 50051;
// No owner rule of the service: a run that is not root's copies with its
// user's own rights.
constexpr uid_t kAnyOwner = static_cast<uid_t>(-1);

std::string PortFilePath(const std::string& home) { return home + "/" + kRpcPortFileName; }

// Outside text shown on the console: control characters as '?'.
std::string Printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return shown;
}

std::string TakenBelowHome(const std::string& folder, const std::string& home, const std::string& rel,
                           bool lastMayBeLink, uid_t serviceOwner, std::string* why, QzFolder* held);

const char kNotTheUsersFolder[] = "is not a folder of the run's user or of the home's owner";
const char kNotTheServiceOwnersFolder[] = "is not a folder of the platform tools service's owner";

// Whether a folder owned by `uid` may have been named by a service of
// `serviceOwner` (kAnyOwner when the run is not root's): root's service may
// name any folder, another user's service only one of theirs.
bool OfTheServiceOwner(uid_t uid, uid_t serviceOwner) {
  return serviceOwner == kAnyOwner || serviceOwner == 0 || uid == serviceOwner;
}

// Whether the relative path `rel` has a ".." part: below the home it could
// climb out of the home, or out of the folder a link on the way leads to.
bool HasParentPart(const std::string& rel) {
  std::vector<std::string> parts;
  SplitString(rel, parts, '/');
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

// What a refusal of another user's link says of a folder behind it.
const char kLiesBehind[] = "lies behind ";

// A log folder named by the platform tools service is taken only when it is
// an absolute path to a folder (not a link) owned by the run's real user or
// by the owner of the home folder, and, when the run is root's, by the owner
// of the service that named it unless that is root (`serviceOwner`). Below
// the home, where its owner may put links on the way, it is reached from the
// home one part at a time; any other path (one that climbs with "..", too) is
// walked from "/" (a link of another user on the way leads only to a folder
// of theirs). It is opened once and checked on that descriptor, which `held`
// then holds: every copy reads that folder. Else `why` says why not.
bool MayCopyFrom(const std::string& folder, const std::string& home, uid_t serviceOwner, QzFolder* held,
                 std::string* why) {
  if (folder.empty() || folder[0] != '/') {
    *why = "is not an absolute path";
    return false;
  }
  const std::string homeFolder = WithoutTrailingSlashes(home) + "/";
  if (home[0] == '/' && folder.compare(0, homeFolder.size(), homeFolder) == 0 &&
      !HasParentPart(folder.substr(homeFolder.size()))) {
    return !TakenBelowHome(folder, home, folder.substr(homeFolder.size()), false, serviceOwner, why, held).empty();
  }
  const int fd = platform::WalkOutsidePath(WithoutTrailingSlashes(folder),
                                           platform::kWalkFolder | platform::kWalkLastNoLink);
  if (fd < 0) {
    const int error = errno;
    if (error == platform::kForeignLinkError) {
      *why = kLiesBehind + platform::OutsidePathErrorText(error);
    } else {
      *why = error == ELOOP ? "is a link" : error == ENOTDIR ? "is not a folder"
                                                             : std::string("cannot be examined, ") + std::strerror(error);
    }
    return false;
  }
  const QzFolder opened(fd, folder);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "is not a folder";
    return false;
  }
  if (st.st_uid != ::getuid()) {
    QzFolder homeHeld;
    struct stat homeStat;
    if (OpenGivenFolder(home, &homeHeld) != 0 || ::fstat(homeHeld.fd(), &homeStat) != 0 ||
        st.st_uid != homeStat.st_uid) {
      *why = kNotTheUsersFolder;
      return false;
    }
  }
  if (!OfTheServiceOwner(st.st_uid, serviceOwner)) {
    *why = kNotTheServiceOwnersFolder;
    return false;
  }
  *held = opened;
  return true;
}

// A folder `rel` below the home folder, opened one part at a time from the
// home, so that a link the home's owner puts on the way leads only to a
// folder of theirs; the folder itself must be of the run's user or of the
// home's owner, or (with `lastMayBeLink`) a link to a folder of the home's
// owner, and a folder `serviceOwner` may name (see MayCopyFrom). A link is
// resolved once, here: the copy reads the folder checked, and a link changed
// afterwards redirects nothing. The folder as shown (the link's target when
// the folder is a link), held in `held`; "" and the reason otherwise.
std::string TakenBelowHome(const std::string& folder, const std::string& home, const std::string& rel,
                           bool lastMayBeLink, uid_t serviceOwner, std::string* why, QzFolder* held) {
  auto failed = [why](const std::string& reason) {
    *why = reason;
    return std::string();
  };
  // The home itself is walked from "/" as any path from outside.
  QzFolder parent;
  const int homeError = OpenGivenFolder(home, &parent);
  if (homeError != 0) return failed("cannot be examined, " + platform::OutsidePathErrorText(homeError));
  struct stat homeStat;
  if (::fstat(parent.fd(), &homeStat) != 0) return failed(std::string("cannot be examined, ") + std::strerror(errno));
  std::vector<std::string> parts;
  for (size_t from = 0; from < rel.size();) {
    const size_t slash = std::min(rel.find('/', from), rel.size());
    if (slash > from) parts.push_back(rel.substr(from, slash - from));
    from = slash + 1;
  }
  if (parts.empty()) return failed(kNotTheUsersFolder);
  std::string shown = folder;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    QzFolder part;
    uid_t linkOwner = static_cast<uid_t>(-1);
    const int error = OpenFolderPart(parent.fd(), parts[i], shown, &part, &linkOwner);
    struct stat st;
    if (error == ENOTDIR && linkOwner == static_cast<uid_t>(-1)) return failed(kNotTheUsersFolder);
    if (error != 0) {
      return failed(std::string(linkOwner == static_cast<uid_t>(-1) ? "cannot be examined, " : "is a link to no folder, ") +
                    std::strerror(error));
    }
    if (::fstat(part.fd(), &st) != 0) return failed(std::string("cannot be examined, ") + std::strerror(errno));
    if (linkOwner != static_cast<uid_t>(-1) && last && !lastMayBeLink) return failed("is a link");
    if (linkOwner != static_cast<uid_t>(-1)) {
      // A link, followed from where it stands: the home's owner must own the
      // folder it leads to.
      std::string real;
      if (ReadLink(part.ProcPath(), real) != 0 || real.empty() || real[0] != '/') {
        return failed("is a link that cannot be resolved");
      }
      if (st.st_uid != homeStat.st_uid) {
        return failed(std::string(last ? "is" : "lies behind") + " a link to \"" + Printable(real) +
                      "\", a folder the home's owner does not own");
      }
      if (last && !OfTheServiceOwner(st.st_uid, serviceOwner)) return failed(kNotTheServiceOwnersFolder);
      if (last) shown = real.back() == '/' ? real : real + "/";
      // Held under the name of the folder it leads to.
      const int kept = ::fcntl(part.fd(), F_DUPFD_CLOEXEC, 0);
      if (kept < 0) return failed(std::string("cannot be held, ") + std::strerror(errno));
      parent = QzFolder(kept, shown);
      continue;
    }
    if (last && st.st_uid != ::getuid() && st.st_uid != homeStat.st_uid) return failed(kNotTheUsersFolder);
    if (last && !OfTheServiceOwner(st.st_uid, serviceOwner)) return failed(kNotTheServiceOwnersFolder);
    parent = part;
  }
  *held = parent;
  return shown;
}

// The home's own log folder when it may be copied: a folder of the run's user
// or of the home's owner (the rule of a folder the service names), or a link
// to a folder of the home's owner, who can read that folder anyway.
std::string TakenHomeLogFolder(const std::string& folder, const std::string& home, std::string* why,
                               QzFolder* held) {
  return TakenBelowHome(folder, home, kUmdLogSubdir, true, kAnyOwner, why, held);
}

// Whether something stands at the outside path `path` (a link to nothing
// does not count; another user's refused link does, so that examining it
// says why it is not taken).
bool IsThere(const std::string& path) {
  struct stat st;
  const int error = platform::StatOutsidePath(WithoutTrailingSlashes(path), 0, &st);
  return error == 0 || error == platform::kForeignLinkError;
}

// An absolute path whose last part is not there (yet).
bool IsAwaitedFolder(const std::string& folder) {
  struct stat st;
  return !folder.empty() && folder[0] == '/' && platform::StatOutsidePath(WithoutTrailingSlashes(folder), platform::kWalkLastNoLink, &st) == ENOENT;
}

std::string DefaultUmdLogFolder(const std::string& home) { return home + "/" + kUmdLogSubdir; }

// Entries of a held folder that do not begin with '.' and do not bear a name
// the collection puts into umd/ itself in this pass (`own`), sorted (none
// when it cannot be listed).
std::vector<std::string> EntriesToCopy(const QzFolder& folder, const QzUmdOwnNames& own) {
  std::vector<std::string> listed;
  std::vector<std::string> names;
  if (ListFolder(folder, &listed) != 0) return names;
  for (const std::string& name : listed) {
    if (name[0] != '.' && !own.Has(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether two folder names are one, trailing '/'s aside.
bool SameFolderName(const std::string& a, const std::string& b) {
  return WithoutTrailingSlashes(a) == WithoutTrailingSlashes(b);
}

// Whether two examined files are one.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What the name a log folder was taken under leads to now. The held folder
// when the name leads to it; else the name examined quietly by the rule the
// folder was taken under: the folder the platform tools service names by
// MayCopyFrom (and, as at the start, the home's own folder when that refuses
// it), the home's own folder by TakenHomeLogFolder.
struct UmdLogFolderNow {
  enum State {
    kHeld,     // the held folder
    kOther,    // another folder that may be copied, held in `held`
    kMissing,  // nothing
    kRefused,  // something that may not be copied, for the reason `why`
  } state = kMissing;
  std::string why;
  QzFolder held;
  // The service's folder was refused for `why`, and the home's own folder
  // taken in its place.
  bool homeFolder = false;
};

UmdLogFolderNow ExaminedAgain(const std::string& name, bool serviceFolder, uid_t serviceOwner,
                              const std::string& home, const QzFolder& held) {
  UmdLogFolderNow now;
  struct stat was;
  struct stat is;
  const bool heldExamined = ::fstat(held.fd(), &was) == 0;
  // Only compared: nothing behind the name is read unless the rule takes it.
  if (heldExamined && platform::StatOutsidePath(WithoutTrailingSlashes(name), 0, &is) == 0 && SameFile(was, is)) {
    now.state = UmdLogFolderNow::kHeld;
    return now;
  }
  if (serviceFolder) {
    if (IsAwaitedFolder(name)) return now;
    if (!MayCopyFrom(name, home, serviceOwner, &now.held, &now.why)) {
      // As at the start, the home's own log folder is copied in its place
      // when it may be; when that is the very folder refused, the home's
      // rule tells why it is not copied.
      const std::string homeFolder = DefaultUmdLogFolder(home);
      std::string why;
      if (!IsThere(homeFolder) || TakenHomeLogFolder(homeFolder, home, &why, &now.held).empty()) {
        if (!why.empty() && SameFolderName(homeFolder, name)) now.why = why;
        now.state = UmdLogFolderNow::kRefused;
        return now;
      }
      now.homeFolder = true;
    }
  } else {
    if (!IsThere(name)) return now;
    if (TakenHomeLogFolder(name, home, &now.why, &now.held).empty()) {
      now.state = UmdLogFolderNow::kRefused;
      return now;
    }
  }
  const bool same = heldExamined && ::fstat(now.held.fd(), &is) == 0 && SameFile(was, is);
  now.state = same ? UmdLogFolderNow::kHeld : UmdLogFolderNow::kOther;
  return now;
}

// The process id part of a user-mode log file name: between its first and
// second '.' (what follows a single '.', or the whole name without one).
std::string ProcessKey(const std::string& name) {
  const size_t first = name.find('.');
  if (first == std::string::npos) return name;
  const size_t second = name.find('.', first + 1);
  if (second == std::string::npos) return name.substr(first + 1);
  return name.substr(first + 1, second - first - 1);
}

}  // namespace

bool IsOwnUmdFileName(const std::string& name) { return name == kMemInfoFileName || name == kSyslogName; }

bool QzUmdOwnNames::Has(const std::string& name) const {
  return (memInfo && name == kMemInfoFileName) || std::find(syslog.begin(), syslog.end(), name) != syslog.end();
}

void QzLogForQzc::Collect(bool continuous, const QzDeviceInfoMap& devices, const std::string& pid,
                          int device, const std::string& logModule) {
  CollectWith(continuous, devices, pid, device, logModule,
              [this, pid](bool follow) {
                DecideUmdOwnNames(follow, pid);
                CollectUmdLog(follow);
              },
              kQzcFirmwareLogRegions);
}

void QzLogForQzc::DecideUmdOwnNames(bool continuous, const std::string& pid) {
  umdOwnNames = QzUmdOwnNames();
  umdOwnNames.memInfo = MonitorsProcessMemory(pid);
  if (!IsNonEmptyFile(platform::MapPath(kSystemLogDir + kSyslogName))) return;
  if (continuous) {
    umdOwnNames.syslog = {kSyslogName};
  } else {
    umdOwnNames.syslog = SystemLogFileNames(kSyslogName, "get umd syslog", *err);
  }
}

void QzLogForQzc::CollectUmdLog(bool continuous) {
  std::vector<std::thread> threads;
  try {
    threads.emplace_back([this, continuous] { CopyUmdLog(continuous); });
    threads.emplace_back([this, continuous] { CollectSyslog(continuous); });
  } catch (const std::system_error& e) {
    WriteLine(*err, std::string("start umd log thread failed, ") + e.what());
  }
  for (std::thread& thread : threads) thread.join();
}

std::string QzLogForQzc::UmdLogFolder(const std::string& home, QzFolder* held, bool* serviceFolder) {
  if (serviceFolder != nullptr) *serviceFolder = false;
  logDirServiceOwner = kAnyOwner;
  // As root, the reply is trusted only as far as whoever answered it: the
  // owner of the socket listening on the service's port, the same one before
  // the connection and after the reply (any local user may listen on that
  // port while the platform's service does not run).
  const bool root = ::geteuid() == 0;
  std::vector<QzListener> before;
  const int beforeError = root ? FindLocalListeners(kLogDirServicePort, &before) : 0;
  std::string reply;
  {
    QzZktxSession session(kLogDirServicePort);
    if (!session.LogDir(&reply) || !IsZktxSuccess(reply)) return DefaultUmdLogFolder(home);
  }
  std::string named = reply.size() > 5 ? reply.substr(5) : std::string();
  const size_t variable = named.find("$HOME");
  if (variable != std::string::npos) named = home + named.substr(variable + 5);
  if (root) {
    std::vector<QzListener> after;
    const int afterError = FindLocalListeners(kLogDirServicePort, &after);
    std::string why;
    if (!ServiceOwner(before, beforeError, after, afterError, kLogDirServicePort, &logDirServiceOwner, &why)) {
      return HomeLogFolderInstead(named, " (" + why + ")", home, held);
    }
  }
  // A folder that is not there yet is waited for, and examined once it is.
  if (IsAwaitedFolder(named)) {
    if (serviceFolder != nullptr) *serviceFolder = true;
    return named;
  }
  return ExaminedUmdLogFolder(named, home, held, serviceFolder);
}

std::string QzLogForQzc::ExaminedUmdLogFolder(const std::string& named, const std::string& home,
                                              QzFolder* held, bool* serviceFolder) {
  if (serviceFolder != nullptr) *serviceFolder = false;
  std::string why;
  if (MayCopyFrom(named, home, logDirServiceOwner, held, &why)) {
    if (serviceFolder != nullptr) *serviceFolder = true;
    return named;
  }
  // The line says why when another user's link or the service's owner
  // refused the folder.
  const bool said = why.rfind(kLiesBehind, 0) == 0 || why == kNotTheServiceOwnersFolder;
  return HomeLogFolderInstead(named, said ? " (it " + why + ")" : "", home, held);
}

std::string QzLogForQzc::HomeLogFolderInstead(const std::string& named, const std::string& reason,
                                              const std::string& home, QzFolder* held) {
  const std::string folder = DefaultUmdLogFolder(home);
  const std::string notUsed =
      "the log folder \"" + Printable(named) + "\" named by the platform tools service is not used" + reason;
  // The home's folder, when it is there, is examined now: one line tells what
  // is copied, or why nothing is.
  std::string taken = folder;
  if (IsThere(folder)) {
    std::string why;
    taken = TakenHomeLogFolder(folder, home, &why, held);
    if (taken.empty()) {
      WriteLine(*err, "get umd log failed: " + notUsed + ", and the home's log folder \"" + Printable(folder) +
                          "\" " + why);
      return "";
    }
  }
  WriteLine(*err, "get umd log: " + notUsed + ", copying " + folder);
  return taken;
}

bool QzLogForQzc::ExamineUmdLogFolderAgain(std::string* name, bool* serviceFolder, const std::string& home,
                                           QzFolder* source, std::string* refused) {
  struct stat st;
  const bool removed = ::fstat(source->fd(), &st) == 0 && st.st_nlink == 0;
  UmdLogFolderNow now = ExaminedAgain(*name, *serviceFolder, logDirServiceOwner, home, *source);
  const std::string homeFolder = DefaultUmdLogFolder(home);
  if (now.state == UmdLogFolderNow::kOther) {
    // The home's own folder taken in place of another the service named
    // says why.
    const bool instead = now.homeFolder && !SameFolderName(homeFolder, *name);
    WriteLine(*err, "get umd log: the log folder \"" + Printable(*name) +
                        (instead ? "\" named by the platform tools service was made again but " + now.why +
                                       "; copying " + Printable(homeFolder) + " from now on"
                                 : "\" was made again, copying it from now on"));
  }
  if (now.homeFolder) {
    // From now on the home's own folder, under its own rule.
    *name = homeFolder;
    *serviceFolder = false;
  }
  if (now.state == UmdLogFolderNow::kOther) {
    *source = now.held;
    refused->clear();
    return true;
  }
  if (now.state == UmdLogFolderNow::kRefused) {
    // Said once, until something else is to be said; nothing behind the name
    // is read.
    const std::string line = "get umd log: the log folder \"" + Printable(*name) + "\" was made again but " +
                             now.why + "; it is not copied" + (removed ? "" : ", the folder taken before still is");
    if (line != *refused) WriteLine(*err, line);
    *refused = line;
  }
  // A folder renamed away is still copied; a removed one has nothing more.
  return now.state == UmdLogFolderNow::kHeld || !removed;
}

void QzLogForQzc::CopyUmdLog(bool continuous) {
  const std::string home = HomeFolder();
  if (home.empty()) {
    WriteLine(*err, "get umd log failed: HOME is not set and the user has no home folder");
    return;
  }
  const std::string defaultFolder = DefaultUmdLogFolder(home);
  // The folder examined is held from then on: every copy reads it through
  // that descriptor, never by its path again.
  QzFolder source;
  bool serviceFolder = false;
  std::string folder = UmdLogFolder(home, &source, &serviceFolder);
  if (folder.empty()) return;  // neither folder may be copied (its line said why)
  // A folder the service names has been examined, or is examined when it
  // comes; the home's own folder is examined once it is there.
  bool awaited = !source.IsOpen() && folder != defaultFolder && IsAwaitedFolder(folder);
  // The name the held folder was taken under: in continuous mode every later
  // pass examines it again (the folder may be removed and made again).
  std::string name = serviceFolder ? folder : defaultFolder;
  bool examined = source.IsOpen();
  std::string refused;  // the last line about a name that may not be copied
  // The copies go into the held umd/.
  const QzFolder target = GetLogFolders().umd;
  // A continuous collection reads the port file before its first pass and
  // after every pass, whatever came of it, so the closing work keeps the
  // copies of every process listed until then.
  if (continuous) RefreshUmdPids();
  auto wait = [this, continuous](int seconds) {
    if (continuous) RefreshUmdPids();
    SleepFor(std::chrono::seconds(seconds));
  };
  std::set<std::string> failed;  // entries named in a failure line
  do {
    if (awaited && !IsAwaitedFolder(folder)) {
      awaited = false;
      folder = ExaminedUmdLogFolder(folder, home, &source, &serviceFolder);
      if (folder.empty()) return;
      name = serviceFolder ? folder : defaultFolder;
      examined = source.IsOpen();
    }
    if (folder.back() != '/') folder += '/';
    if (!source.IsOpen()) {
      if (!IsThere(folder)) {
        wait(3);
        continue;
      }
      // The home's own log folder, or the folder its link names, is examined
      // once.
      std::string why;
      const std::string taken = TakenHomeLogFolder(folder, home, &why, &source);
      if (taken.empty()) {
        WriteLine(*err, "get umd log failed: the log folder \"" + Printable(folder) + "\" " + why);
        return;
      }
      folder = taken;
      name = defaultFolder;
      examined = true;
    }
    if (continuous && !examined && !ExamineUmdLogFolderAgain(&name, &serviceFolder, home, &source, &refused)) {
      // The held folder is gone and its name leads to no folder to copy yet.
      wait(3);
      continue;
    }
    examined = false;
    // A folder holding only dot entries (or only names the collection gives
    // its own files in this pass) has nothing to copy.
    const std::vector<std::string> names = EntriesToCopy(source, umdOwnNames);
    if (names.empty()) {
      if (continuous) wait(1);
      continue;
    }
    // Every entry is tried. Each failing entry is named once; a continuous
    // collection tries it again in its next passes, quietly, and goes on
    // copying the rest.
    const std::vector<QzCopyFailure> failures = CopyLogEntries(source, names, target);
    for (const QzCopyFailure& failure : failures) {
      if (!failed.insert(failure.entry).second) continue;
      WriteLine(*err, "get umd log failed: copy " + Printable(failure.entry) + " failed, " + failure.reason);
    }
    if (!continuous && !failures.empty()) return;
    wait(1);
  } while (continuous);
}

void QzLogForQzc::CollectSyslog(bool continuous) {
  if (umdOwnNames.syslog.empty()) return;
  if (continuous) {
    FollowSyslog();
  } else {
    LinkSyslogFiles();
  }
}

void QzLogForQzc::FollowSyslog() {
  RunFollower(GetLogFolders().umd, kSyslogName, {"tail", "-f", platform::MapPath(kSystemLogDir + kSyslogName)},
              "get umd syslog");
}

void QzLogForQzc::LinkSyslogFiles() {
  LinkSystemLogFiles(umdOwnNames.syslog, GetLogFolders().umd, "get umd syslog", *err);
}

void QzLogForQzc::RefreshUmdPids() {
  const std::string home = HomeFolder();
  if (home.empty()) return;
  struct stat st;
  const int error = platform::StatOutsidePath(PortFilePath(home), 0, &st);
  if (error != 0) {
    // Not there: no process is listed, and the file is loaded once it comes
    // (its change time then differs). There but not to be examined: loading
    // it records why it cannot be read, and nothing is cleared.
    if (error != ENOENT) LoadUmdPids();
    return;
  }
  // Nanoseconds: a rewrite within the second of the last load is seen too.
  const int64_t changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  if (changed == portFileChangeTime) return;
  portFileChangeTime = changed;
  LoadUmdPids();
}

void QzLogForQzc::LoadUmdPids() {
  const std::string home = HomeFolder();
  if (home.empty()) return;
  const std::string path = PortFilePath(home);
  QzLineReader file(path, true);
  // No port file: no process is listed.
  if (!file.IsOpen() && file.Error() == ENOENT) return;
  std::set<std::string> pids;
  std::string line;
  while (file.Next(line)) pids.insert(line.substr(0, line.find(',')));
  if (!file.IsOpen() || file.Failed()) {
    gUmdPortFileFailure.Set("cannot read the port file " + Printable(path) + " whole, " + file.ErrorText());
  }
  // The failure is known before the lines read until then count as live.
  gUmdLivePids.Update([&pids](std::set<std::string>& live) { live.insert(pids.begin(), pids.end()); });
}

int QzLogForQzc::GetUmdProcesses(QzUmdProcessMap& processes) {
  const std::string home = HomeFolder();
  if (home.empty()) return 0;
  const std::string path = PortFilePath(home);
  if (!IsThere(path)) return 0;
  QzLineReader file(path, true);
  if (!file.IsOpen()) return QZ_SML_ERROR_SYSFS;
  std::string line;
  try {
    while (file.Next(line)) {
      const size_t firstComma = line.find(',');
      const int pid = StoiOrThrow(line.substr(0, firstComma), 10);
      const std::string rest = firstComma == std::string::npos ? "" : line.substr(firstComma + 1);
      const int port = StoiOrThrow(rest, 10);
      const size_t lastComma = line.rfind(',');
      processes.emplace(pid, QzUmdProcess{port, line.substr(lastComma + 1)});
    }
  } catch (QzSmlReturn code) {
    return code;
  }
  return file.Failed() ? QZ_SML_ERROR_SYSFS : 0;
}

int ClearHomeUmdLogDir(const std::string& home, std::vector<std::string>* failures) {
  const std::string folder = DefaultUmdLogFolder(home);
  struct stat st;
  // No folder (nothing on the way to it): nothing to clear.
  if (platform::StatOutsidePath(WithoutTrailingSlashes(folder), platform::kWalkLastNoLink, &st) == ENOENT) return 0;
  // The folder the collection would copy, examined the same way and held:
  // every removal is made inside it. The tool did not make the folders in
  // it: only an empty one goes.
  QzFolder held;
  std::string reason;
  if (TakenHomeLogFolder(folder, home, &reason, &held).empty()) {
    failures->push_back("the log folder \"" + Printable(folder) + "\" " + reason);
    return 1;
  }
  return ClearUmdLogDir(held, QzUmdFolderRemoval::kOnlyEmpty, failures);
}

int ClearUmdLogDir(const std::string& folder, QzUmdFolderRemoval folders, std::vector<std::string>* failures) {
  // The path is walked as every path from outside; the folder itself is
  // opened without following a link in its place.
  const int dirFd = platform::WalkOutsidePath(WithoutTrailingSlashes(folder),
                                              platform::kWalkFolder | platform::kWalkLastNoLink);
  if (dirFd < 0) {
    if (errno == ENOENT) return 0;  // no folder: nothing to clear
    if (failures != nullptr) {
      failures->push_back("cannot open \"" + Printable(folder) + "\", " + platform::OutsidePathErrorText(errno));
    }
    return 1;
  }
  return ClearUmdLogDir(QzFolder(dirFd, folder), folders, failures);
}

int ClearUmdLogDir(const QzFolder& folder, QzUmdFolderRemoval folders, std::vector<std::string>* failures) {
  if (!folder.IsOpen()) return 0;
  auto failed = [&](const std::string& reason) {
    if (failures != nullptr) failures->push_back(reason);
    return 1;
  };
  const std::set<std::string> live = gUmdLivePids.Get();
  std::vector<std::string> names;
  const int listed = ListFolder(folder, &names);
  if (listed != 0) return failed("cannot list \"" + Printable(folder.shown()) + "\", " + std::strerror(listed));
  std::sort(names.begin(), names.end());
  // Every removal is made inside the held folder; an entry that cannot be
  // removed is named and passed over.
  int result = 0;
  for (const std::string& name : names) {
    if (IsOwnUmdFileName(name) || live.count(ProcessKey(name)) != 0) continue;
    std::string at;
    const int error = RemoveEntryAt(folder, name, folders == QzUmdFolderRemoval::kWhole, &at);
    if (error != 0) result = failed("cannot remove \"" + Printable(folder.Shown(at)) + "\", " + std::strerror(error));
  }
  return result;
}

std::string UmdClearingFailure(const std::string& reason) { return "remove old umd log file failed: " + reason; }

std::string UmdClearingRefusal() {
  const std::string failure = gUmdPortFileFailure.Get();
  if (failure.empty()) return "";
  return UmdClearingFailure(failure + "; nothing removed");
}

void ClearCollectedUmdLogs() {
  const std::string refusal = UmdClearingRefusal();
  if (!refusal.empty()) {
    WriteLine(std::cerr, refusal);
    return;
  }
  // The run's own umd/: its copy made the folders there, which go whole.
  std::vector<std::string> failures;
  ClearUmdLogDir(GetLogFolders().umd, QzUmdFolderRemoval::kWhole, &failures);
  for (const std::string& failure : failures) WriteLine(std::cerr, UmdClearingFailure(failure));
}
