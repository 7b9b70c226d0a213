// Fake commands that the environment information runs, for tests that put
// them first on PATH: pip (a fixed package list), kubelet (a fixed version)
// and a python3: a shell wrapper (as a version manager's shim is) that
// answers "--version" itself and hands every other call (the information and
// upload scripts) to the real python3, or a link to the real python3.
#ifndef QZ_TESTS_SUPPORT_QZ_ENV_FAKES_H
#define QZ_TESTS_SUPPORT_QZ_ENV_FAKES_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/qz_test_support.h"

namespace qztest {

// What the fakes answer.
constexpr const char* kFakeTorchVersion = "2.1.0+zuna";
constexpr const char* kFakeKubernetesVersion = "v1.28.2";
constexpr const char* kFakePythonVersion = "3.11.2";

// The python3 the fakes put first on PATH.
enum class FakePython3 {
  kShellWrapper,  // "#!/bin/sh": the shell sets PWD from its working folder
  kLink,          // a link to the real program: PWD as the caller hands it on
};

// Writes pip, kubelet and python3 into `binDir` (made when missing).
void WriteEnvInfoFakes(const std::string& binDir, FakePython3 python3 = FakePython3::kShellWrapper);

// The real python3 program (found on the test's PATH); "" when none.
std::string RealPython3();

// Makes the environment of a run independent of the test machine: every
// variable the comparison looks at is unset except PATH (`binDir`, then
// /usr/bin and /bin), HOME and LANG; ZUNA_PATH is unset.
void UseEnvInfoEnvironment(RunOptions& options, const std::string& binDir, const std::string& home);

// A copy of the example machine, the fakes first on PATH, an environment
// independent of the test machine, and an empty working folder for the runs
// of qzreport-sim.
class EnvRunTest : public ::testing::Test {
 protected:
  void SetUp() override;
  ProcessResult Run(const std::vector<std::string>& args);

  TempDir root;
  TempDir work;
  TempDir tools;
  RunOptions options;
};

}  // namespace qztest

#endif
