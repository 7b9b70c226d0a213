// The kernel driver's log: links to the system's kernel log files, or the
// live kernel messages appended to a file, and the driver's diagnostic script
// run inside the output folder's kmd/ subfolder (all through the held folder).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "core/qz_platform.h"
#include "core/qz_process.h"
#include "core/qz_tool_constants.h"
#include "log/qz_log_common.h"
#include "log/qz_log_files.h"

namespace platform = qzsml::platform;

const char kSystemLogDir[] = "/var/log/";

void WriteLine(std::ostream& stream, const std::string& line) {
  stream << (line + "\n") << std::flush;
}

std::string WithErrno(const std::string& line, int savedErrno) {
  return line + std::strerror(savedErrno);
}

std::vector<std::string> SystemLogFileNames(const std::string& prefix, const std::string& what, std::ostream& err) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(platform::MapPath(kSystemLogDir).c_str());
  if (dir == nullptr) {
    WriteLine(err, WithErrno(what + " failed: opendir failed ", errno));
    return names;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void LinkSystemLogFiles(const std::vector<std::string>& names, const QzFolder& folder, const std::string& what,
                        std::ostream& err) {
  for (const std::string& name : names) {
    // The link holds where the file lives now (the path itself on a real machine).
    const std::string target = platform::MapPath(kSystemLogDir + name);
    if (::symlinkat(target.c_str(), folder.fd(), name.c_str()) != 0) {
      WriteLine(err, WithErrno(what + " failed: symlink failed ", errno));
      break;
    }
  }
}

bool QzLogCommon::IsNonEmptyFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size != 0;
}

void QzLogCommon::CollectKmdLog(bool continuous) {
  if (continuous) {
    FollowKmdLog();
  } else {
    LinkKmdLogFiles();
  }
}

void QzLogCommon::LinkKmdLogFiles() {
  std::string name;
  if (IsNonEmptyFile(platform::MapPath(kSystemLogDir + kKernLogName))) {
    name = kKernLogName;
  } else if (IsNonEmptyFile(platform::MapPath(kSystemLogDir + kMessagesLogName))) {
    name = kMessagesLogName;
  } else {
    WriteLine(*err, "get kmd log failed: log file does not exist");
    return;
  }
  const std::string what = "get kmd log";
  LinkSystemLogFiles(SystemLogFileNames(name, what, *err), GetLogFolders().kmd, what, *err);
}

void QzLogCommon::FollowKmdLog() {
  RunFollower(GetLogFolders().kmd, kKernLogName, {"dmesg", "-w", "-T"}, "get kmd log");
}

void QzLogCommon::RunFollower(const QzFolder& folder, const std::string& file,
                              const std::vector<std::string>& argv, const std::string& what) {
  QzProcessOptions options;
  options.stdoutTarget = {QzRedirect::kAppend, file};
  QzProcessEnd end;
  const pid_t pid = StartInFolder(folder, options, &end) ? QzStartTracked(argv, options) : -1;
  if (pid < 0) {
    if (end.error == 0) end.error = errno;
    WriteLine(*err, what + " continuously failed: cannot start " + argv.front() + ", " + end.Describe());
    return;
  }
  QzWaitTracked(pid);
}

void QzLogCommon::RunKmdScript(const std::string& script) {
  if (!platform::Access(script, F_OK)) {
    WriteLine(*err, script + " not exist, please check.");
    return;
  }
  // The shell runs the script (it needs no "#!" line) with the held kmd/ as
  // its working folder; when that folder cannot be its working folder, the
  // script is not run at all.
  const QzFolder kmd = GetLogFolders().kmd;
  QzProcessOptions options;
  QzProcessEnd end;
  if (!StartInFolder(kmd, options, &end) ||
      QzRunTracked({"sh", platform::MapPath(script)}, options, &end) != 0) {
    WriteLine(*err, "execute " + script + " failed, " + end.Describe());
  }
}
