// Shared pieces of the maintenance service tests.
#ifndef QZ_TESTS_DEVLIB_MAINTENANCE_QZ_MAINT_TEST_UTIL_H
#define QZ_TESTS_DEVLIB_MAINTENANCE_QZ_MAINT_TEST_UTIL_H

#include <cstdio>
#include <memory>
#include <string>

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {

// Example machine indexes.
constexpr int kTwoDieDevice = 0;     // 0000:1a:00.0, C-class, two dies
constexpr int kOneDieDevice = 1;     // 0000:3b:00.0, C-class
constexpr int kNClassDevice = 2;     // 0000:5c:00.0, chip family 1
constexpr int kInactiveDevice = 3;   // 0000:86:00.0, no device object
constexpr int kGvmDevice = 100;      // 0000:af:00.0, bound to the virtualisation driver
constexpr int kUnknownDevice = 77;

inline std::string DieDir(const std::string& busId, int die) {
  return "sys/bus/pci/devices/" + busId + (die == 0 ? "/smi/" : "/smi1/");
}

// The attribute writes the library made so far, and a fresh start.
inline std::string TakeWriteLog(const std::string& root) {
  const std::string text = ReadFile(root + "/sim-writes.log");
  std::remove((root + "/sim-writes.log").c_str());
  return text;
}

// A machine made by the builder, with the library started on it.
class MaintMachineTest : public ::testing::Test {
 protected:
  void SetUp() override { sim_ = std::make_unique<SimMachineBuilder>(dir_.path()); }
  void Start() {
    library_ = std::make_unique<SimLibraryGuard>(dir_.path());
    ASSERT_EQ(library_->startCode(), 0);
  }
  TempDir dir_;
  std::unique_ptr<SimMachineBuilder> sim_;
  std::unique_ptr<SimLibraryGuard> library_;
};

}  // namespace qztest

#endif
