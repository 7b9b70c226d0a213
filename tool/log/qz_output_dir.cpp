#include "log/qz_output_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "core/qz_platform.h"
#include "core/qz_process.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"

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

// A path as one argument that no program can take for an option.
std::string SafeArgument(const std::string& path) {
  if (!path.empty() && path[0] == '-') return "./" + path;
  return path;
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

// A name for the archive while it is being built, next to its final place.
std::string PartialArchiveName(const std::string& dir) {
  for (unsigned n = 0;; ++n) {
    const std::string name =
        dir + ".zip.partial-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".zip";
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return name;
  }
}

// Names in a folder without "." and "..", sorted.
std::vector<std::string> ListEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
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
    // The folder the user named is theirs: made when missing and opened once.
    // A second call makes the new folder inside the first, held one.
    QzFolder parent = outputFolder;
    if (!parent.IsOpen()) {
      if (!outputDir.empty() && MakeDirs(outputDir + "/") != 0) return -1;
      const int error = OpenGivenFolder(outputDir, &parent);
      if (error != 0) {
        std::cerr << std::strerror(error) << std::endl;
        return -1;
      }
    }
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

int PackLogFolder(const std::string& folder, std::ostream& out, std::ostream& err) {
  // The folder without trailing slashes, once for the whole packing: every
  // member is named below it alike.
  std::string dir = folder;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  // Never the whole file system, however it is spelled ("/", "///", "/.",
  // "/tmp/..", a link to "/").
  char real[PATH_MAX];
  const bool isRoot = dir.empty() || (::realpath(dir.c_str(), real) != nullptr && std::strcmp(real, "/") == 0);
  if (isRoot) {
    err << "pack failed: refusing to pack the folder \"" << folder << "\"" << std::endl;
    return 1;
  }
  const std::string archive = dir + ".zip";
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    err << "pack " << archive << " failed: " << std::strerror(errno) << std::endl;
    return 1;
  }

  // Links to the system logs are archived as the logs themselves, under the
  // link's name; every other link stays a link. The folder is not touched.
  const std::vector<std::pair<std::string, std::vector<std::string>>> replaced = {
      {kLogTypeKmd, {kKernLogName, kMessagesLogName}},
      {kLogTypeUmd, {kSyslogName}},
  };
  const std::string base = SafeArgument(dir);
  std::vector<std::string> contentMembers;
  for (const auto& group : replaced) {
    for (const auto& name : group.second) {
      const std::string path = dir + "/" + group.first + "/" + name;
      std::string target;
      if (!IsSymlink(path) || ReadLink(path, target) != 0) continue;
      if (!TargetUnderVarLog(target)) continue;
      struct stat targetStat;
      if (::stat(path.c_str(), &targetStat) != 0 || !S_ISREG(targetStat.st_mode)) continue;
      contentMembers.push_back(base + "/" + group.first + "/" + name);
    }
  }

  const std::string partial = PartialArchiveName(dir);
  QzProcessOptions options;
  options.stdoutTarget.mode = QzRedirect::kNull;

  // zip stores a folder named through a link as that link alone, so such a
  // folder is archived by its entries (an empty one needs no link handling).
  std::vector<std::string> args = {"zip", "-r", "-y", SafeArgument(partial)};
  if (!S_ISDIR(st.st_mode)) {
    args = {"zip", SafeArgument(partial), base};  // a single file: its content
  } else if (IsSymlink(dir)) {
    const std::vector<std::string> entries = ListEntries(dir);
    if (entries.empty()) {
      args = {"zip", "-r", SafeArgument(partial), base + "/"};
    } else {
      for (const auto& entry : entries) args.push_back(base + "/" + entry);
    }
  } else {
    args.push_back(base);
  }
  int status = QzRunProcess(args, options);
  if (status == 0 && !contentMembers.empty()) {
    std::vector<std::string> contentArgs = {"zip", SafeArgument(partial)};
    contentArgs.insert(contentArgs.end(), contentMembers.begin(), contentMembers.end());
    status = QzRunProcess(contentArgs, options);
  }
  if (status == 0 && ::rename(partial.c_str(), archive.c_str()) != 0) {
    const int saved = errno;
    ::unlink(partial.c_str());
    err << "pack " << archive << " failed: " << std::strerror(saved) << std::endl;
    return 1;
  }
  if (status != 0) {
    ::unlink(partial.c_str());
    if (status < 0) {
      err << "pack " << archive << " failed: zip could not be run" << std::endl;
    } else {
      err << "pack " << archive << " failed: zip exited with status " << status << std::endl;
    }
    return 1;
  }
  out << "pack " << archive << " Done" << std::endl;
  return 0;
}
