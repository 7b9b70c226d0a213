// Shared helpers of the tests: temporary folders, the simulated root, files,
// and running the built programs as separate processes.
#ifndef QZ_TESTS_SUPPORT_QZ_TEST_SUPPORT_H
#define QZ_TESTS_SUPPORT_QZ_TEST_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qztest {

// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Limits the size of files this process (and what it starts) writes, for the
// life of the guard, with SIGXFSZ ignored: a write beyond `bytes` fails with
// EFBIG, as a full disk fails a write with ENOSPC.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long oldSoft_;
  void (*oldHandler_)(int);
};

// Sets the library's simulated root for the life of the guard.
class SimRootGuard {
 public:
  explicit SimRootGuard(const std::string& root);
  ~SimRootGuard();
};

// Writes `content` to `path`, creating parent folders.
void WriteFile(const std::string& path, const std::string& content);
// Whole content of a file ("" when missing).
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Names in a folder without "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& path);
void MakeDirs(const std::string& path);
// Creates a symlink `link` -> `target`, creating the link's parent folders.
void MakeSymlink(const std::string& target, const std::string& link);
// Copies a folder tree (links kept as links).
void CopyTree(const std::string& from, const std::string& to);
// Runs `work` in a child process with the given user and group ids (0: as
// the test runs); true when it ended with 0.
bool RunAs(uid_t uid, const std::function<bool()>& work);
// The regular files below `folder` (links not followed), relative to it,
// whose text holds `text`; a workbook or an archive is searched in what it
// unpacks to.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text);
// Source tree root and the committed example machine.
std::string SourceDir();
std::string ExampleMachine();

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // set (added to the test's environment)
  std::vector<std::string> unset;          // removed from the environment
  std::string cwd;                         // working folder ("" keeps the test's)
  std::string input;                       // standard input
  bool holdInput = false;                  // AsyncProcess: keep standard input open (no end of input)
  int timeoutSeconds = 60;
};

// Runs a program with an argument list (no shell) and captures its output.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = {});
// Runs qzreport-sim with QZ_SIM_ROOT set to `root`; HOME is the machine's
// home/qz and the fake system commands of sim/bin come first on PATH, unless
// the options set HOME or PATH themselves.
ProcessResult RunSim(const std::string& root, const std::vector<std::string>& args,
                     RunOptions options = {});
std::string SimBinary();
std::string ProductBinary();

// For tests that need a process in which the library was never started:
// in the test program it runs the tests matching `gtestFilter` again in a
// fresh process of the same program, checks that exactly one passed and
// returns true (the caller returns). In that fresh process it returns false
// and the caller goes on with the test body.
bool RanInFreshProcess(const std::string& gtestFilter);

}  // namespace qztest

#endif
