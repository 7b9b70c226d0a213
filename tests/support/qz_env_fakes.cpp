#include "support/qz_env_fakes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "metrics/qz_compare.h"

namespace qztest {

namespace {

void WriteProgram(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  ::chmod(path.c_str(), 0755);
}

// `text` as one Python string literal.
std::string PythonQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

std::string RealPython3() {
  static const std::string found = [] {
    const std::string program = FindOnPath("python3");
    if (program.empty()) return std::string();
    // A launcher (such as a version manager's shim) names the interpreter
    // it runs; the wrapper starts that one directly.
    ProcessResult result = RunProgram(program, {"-c", "import sys; print(sys.executable)"});
    std::string executable = result.status == 0 ? result.out : std::string();
    while (!executable.empty() && (executable.back() == '\n' || executable.back() == '\r')) executable.pop_back();
    return executable.empty() ? program : executable;
  }();
  return found;
}

void WriteEnvInfoFakes(const std::string& binDir) {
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
  // The interpreter reads the wrapper itself: a shell in between would set
  // PWD from its working folder, a variable the tool never hands on.
  const std::string real = PythonQuoted(RealPython3());
  WriteProgram(binDir + "/python3",
               "#!" + RealPython3() + "\n"
               "import os, sys\n"
               "if sys.argv[1:] == ['--version']:\n"
               "    print('Python " + std::string(kFakePythonVersion) + "')\n"
               "    sys.exit(0)\n"
               "os.execv(" + real + ", [" + real + "] + sys.argv[1:])\n");
}

void UseEnvInfoEnvironment(RunOptions& options, const std::string& binDir, const std::string& home) {
  for (const std::string& name : kCompareEnvVariableNames) options.unset.push_back(name);
  options.unset.push_back("ZUNA_PATH");
  options.env["PATH"] = binDir + ":/usr/bin:/bin";
  options.env["HOME"] = home;
  options.env["LANG"] = "C.UTF-8";
}

void EnvRunTest::SetUp() {
  CopyTree(ExampleMachine(), root.path());
  WriteEnvInfoFakes(tools / "bin");
  UseEnvInfoEnvironment(options, tools / "bin", "/home/tester");
  options.cwd = work.path();
}

ProcessResult EnvRunTest::Run(const std::vector<std::string>& args) { return RunSim(root.path(), args, options); }

}  // namespace qztest
