// Fake commands that the environment information runs, for tests that put
// them first on PATH: pip (a fixed package list), kubelet (a fixed version)
// and a python3 wrapper that answers "--version" itself and hands every
// other call (the information and upload scripts) to the real python3.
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

// Writes pip, kubelet and python3 into `binDir` (made when missing).
void WriteEnvInfoFakes(const std::string& binDir);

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
