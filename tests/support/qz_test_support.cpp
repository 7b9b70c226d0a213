/*
 * Carries out the shared test helpers: a temporary folder that is removed with the object, guards
 * that change process-wide state and restore it (the file-size limit with SIGXFSZ, and the
 * library's simulated root), file and folder helpers built on std::filesystem, running work as
 * another user in a forked child, and running programs through AsyncProcess. RunSim and
 * RanInFreshProcess are built on RunProgram and add environment entries first.
 */
#include "support/qz_test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/qz_platform.h"
#include "support/qz_test_async.h"

namespace fs = std::filesystem;

namespace qztest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one. mkdtemp overwrites the XXXXXX in place, so it
  // needs the writable copy made below.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qztest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the process.
  // Only the soft limit changes; the hard limit stays as it was.
  oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  oldSoft_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

// Restores the saved soft limit and signal handler, and leaves the hard limit as it is.
FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit;
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = oldSoft_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, oldHandler_);
}

SimRootGuard::SimRootGuard(const std::string& root) { qzsml::platform::SetSimRootForTesting(root); }
SimRootGuard::~SimRootGuard() { qzsml::platform::SetSimRootForTesting(""); }

void MakeDirs(const std::string& path) { fs::create_directories(path); }

void WriteFile(const std::string& path, const std::string& content) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  // trunc replaces any existing content. The check after the write also catches a file that could
  // not be opened.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  // A missing file leaves the stream failed, and the result is then "".
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form stops quietly on a folder that cannot be read and returns what was
  // gathered up to that point.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

void MakeSymlink(const std::string& target, const std::string& link) {
  fs::path p(link);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  fs::create_symlink(target, link);
}

bool RunAs(uid_t uid, const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Supplementary groups and the gid are dropped before the uid, because once the uid is no
    // longer root the others cannot change. The uid is also used as the gid. Exit 2 means a failed
    // switch and 1 means work returned false; either way the call returns false.
    if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                     ::setresuid(uid, uid, uid) != 0)) {
      ::_exit(2);
    }
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    const std::string path = it->path().string();
    // lstat keeps links from being followed, so only regular files are read.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string content = ReadFile(path);
    const std::string extension = it->path().extension().string();
    // unzip -p writes the archive's members to standard output, and that text is added to the raw
    // bytes before the search.
    if (extension == ".xlsx" || extension == ".zip") content += RunProgram("/usr/bin/unzip", {"-p", path}).out;
    // The path is made relative by cutting off `folder` and the '/' that follows it.
    if (content.find(text) != std::string::npos) found.push_back(path.substr(folder.size() + 1));
  }
  std::sort(found.begin(), found.end());
  return found;
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  // copy_symlinks copies links as links instead of copying their targets.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// These values come from compile-time macros.
std::string SourceDir() { return QZ_SOURCE_DIR; }
std::string ExampleMachine() { return SourceDir() + "/sim/machines/example"; }
std::string SimBinary() { return QZ_SIM_BINARY; }
std::string ProductBinary() { return QZ_PRODUCT_BINARY; }

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
  AsyncProcess process(program, args, options);
  return process.Wait();
}

// The variable marks the child run, so in that run the function returns false and the test body
// goes on instead of starting the program again. The program restarts itself through
// /proc/self/exe.
bool RanInFreshProcess(const std::string& gtestFilter) {
  const char* kFreshVariable = "QZ_TEST_FRESH_PROCESS";
  if (std::getenv(kFreshVariable) != nullptr) return false;
  std::error_code ec;
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  RunOptions options;
  options.env[kFreshVariable] = "1";
  ProcessResult result = RunProgram(self, {"--gtest_filter=" + gtestFilter}, options);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
  // Returns true even when the checks fail; the failures are recorded through EXPECT.
  return true;
}

ProcessResult RunSim(const std::string& root, const std::vector<std::string>& args, RunOptions options) {
  // `options` is a copy, so the caller's options stay as they were.
  options.env["QZ_SIM_ROOT"] = root;
  // The machine's own user and system commands, unless the test names its own.
  if (options.env.count("HOME") == 0) options.env["HOME"] = root + "/home/qz";
  if (options.env.count("PATH") == 0) {
    const char* path = std::getenv("PATH");
    // sim/bin comes first, so its commands hide the system ones of the same name; without PATH,
    // /usr/bin:/bin is used.
    options.env["PATH"] = SourceDir() + "/sim/bin:" + (path != nullptr ? path : "/usr/bin:/bin");
  }
  return RunProgram(SimBinary(), args, options);
}

}  // namespace qztest
