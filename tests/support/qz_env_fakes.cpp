/*
 * Writes fake pip, kubelet and python3 programs into a bin folder and prepares a run environment
 * that puts that folder ahead of /usr/bin and /bin. HOME and LANG are fixed, and the comparison
 * variables and ZUNA_PATH are unset. RealPython3 finds the interpreter once per process. The
 * python3 fake, either a shell wrapper or a link, hands every call except "--version" to that
 * interpreter. EnvRunTest combines a copy of the example machine, these fakes and this environment
 * for runs of the simulator.
 */
#include "support/qz_env_fakes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "metrics/qz_compare.h"

namespace qztest {

namespace {

// The mode 0755 lets the fake run when it is found through PATH.
void WriteProgram(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  ::chmod(path.c_str(), 0755);
}

// `text` as one single-quoted shell word.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // Each single quote ends the quoted word, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  std::string dir;
  // Empty PATH entries are skipped, and the first executable candidate wins, in PATH order.
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

std::string RealPython3() {
  // As a function-local static, the search and the python3 run happen once; later calls return the
  // cached path.
  static const std::string found = [] {
    const std::string program = FindOnPath("python3");
    if (program.empty()) return std::string();
    // A launcher (such as a version manager's shim) names the interpreter
    // it runs; the wrapper starts that one directly.
    ProcessResult result = RunProgram(program, {"-c", "import sys; print(sys.executable)"});
    // A failed run or empty output falls back to the program found on PATH.
    std::string executable = result.status == 0 ? result.out : std::string();
    while (!executable.empty() && (executable.back() == '\n' || executable.back() == '\r')) executable.pop_back();
    return executable.empty() ? program : executable;
  }();
  return found;
}

void WriteEnvInfoFakes(const std::string& binDir, FakePython3 python3) {
  MakeDirs(binDir);
  WriteProgram(binDir + "/pip",
               "#!/bin/sh\n"
               "[ \"$1\" = list ] || exit 1\n"
               "cat <<'EOF'\n"
               "Package            Version\n"
               "------------------ -----------\n"
               "numpy              1.26.4\n"
               "torch              " + std::string(kFakeTorchVersion) + "\n"
               "torchvision        0.16.0+zuna\n"
               "EOF\n");
  WriteProgram(binDir + "/kubelet",
               "#!/bin/sh\n"
               "[ \"$1\" = --version ] || exit 1\n"
               "echo \"Kubernetes " + std::string(kFakeKubernetesVersion) + "\"\n");
  // Any earlier python3 fake, including a link from a kLink call, is removed before the new one is
  // made.
  const std::string fake = binDir + "/python3";
  ::unlink(fake.c_str());
  if (python3 == FakePython3::kLink) {
    MakeSymlink(RealPython3(), fake);
    return;
  }
  WriteProgram(fake,
               "#!/bin/sh\n"
               "if [ \"$#\" -eq 1 ] && [ \"$1\" = --version ]; then\n"
               "  echo \"Python " + std::string(kFakePythonVersion) + "\"\n"
               "  exit 0\n"
               "fi\n"
               "exec " + ShellQuoted(RealPython3()) + " \"$@\"\n");
}

void UseEnvInfoEnvironment(RunOptions& options, const std::string& binDir, const std::string& home) {
  for (const std::string& name : kCompareEnvVariableNames) options.unset.push_back(name);
  options.unset.push_back("ZUNA_PATH");
  // The test machine's own PATH is dropped, so only the fakes or system programs can answer.
  options.env["PATH"] = binDir + ":/usr/bin:/bin";
  options.env["HOME"] = home;
  options.env["LANG"] = "C.UTF-8";
}

void EnvRunTest::SetUp() {
  // Each test works on a fresh copy, so runs may change the machine without touching the committed
  // tree.
  CopyTree(ExampleMachine(), root.path());
  WriteEnvInfoFakes(tools / "bin");
  UseEnvInfoEnvironment(options, tools / "bin", "/home/tester");
  options.cwd = work.path();
}

// Every run uses the options prepared in SetUp, so each run in a test gets the same environment
// and working folder.
ProcessResult EnvRunTest::Run(const std::vector<std::string>& args) { return RunSim(root.path(), args, options); }

}  // namespace qztest
