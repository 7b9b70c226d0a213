// Machines and write-log helpers of the memory and reliability tests.
#ifndef QZ_TESTS_DEVLIB_MAINTENANCE_QZ_MEMORY_TEST_SUPPORT_H
#define QZ_TESTS_DEVLIB_MAINTENANCE_QZ_MEMORY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/qz_sim_machine.h"
#include "support/qz_sim_memory.h"
#include "support/qz_test_support.h"

namespace memtest {

// Devices of the example machine.
constexpr int kTwoDieDevice = 0;   // 0000:1a:00.0, C-class, ISA 10, two dies
constexpr int kOneDieDevice = 1;   // 0000:3b:00.0, C-class, ISA 10
constexpr int kNClassDevice = 2;   // 0000:5c:00.0, chip family 1
constexpr int kUnusableBoard = 3;  // 0000:86:00.0, no device object
constexpr int kBoundDevice = 100;  // 0000:af:00.0, bound to the virtualisation driver

// Devices of the variant machine (MemoryVariantsTest).
constexpr int kVfDevice = 0;      // 0000:10:00.0, a virtual function
constexpr int kIsa150Device = 1;  // 0000:20:00.0
constexpr int kIsa155Device = 2;  // 0000:30:00.0
constexpr int kIsa16Device = 3;   // 0000:40:00.0
constexpr int kIsa14Device = 4;   // 0000:50:00.0
constexpr int kFamily1Device = 5; // 0000:60:00.0

// The lines of the machine's write log, and a way to start it afresh.
class WriteLog {
 public:
  explicit WriteLog(std::string root) : root_(std::move(root)) {}
  std::vector<std::string> Lines() const;
  void Clear() const;

 private:
  std::string root_;
};

// A die folder as the library names it, relative to the root (the form of
// the write log): "sys/bus/pci/devices/<bus>/smi/" or ".../smi1/".
std::string DieRel(const std::string& busId, int die = 0);

// The example machine, with the library started on a copy.
class MemoryExampleTest : public qztest::ExampleMachineTest {
 protected:
  void SetUp() override;
  std::string Root() const { return dir_.path(); }
  // A file of the copy by its path on a real machine ("/sys/...").
  std::string At(const std::string& path) const { return dir_.path() + path; }
  std::unique_ptr<WriteLog> log_;
};

// Boards of every guard: a VF, ISA 15.0, 15.5, 16 and 14, chip family 1.
class MemoryVariantsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::string Root() const { return dir_.path(); }
  std::string At(const std::string& path) const { return dir_.path() + path; }
  qztest::TempDir dir_;
  std::unique_ptr<qztest::SimLibraryGuard> library_;
  std::unique_ptr<WriteLog> log_;
};

}  // namespace memtest

#endif
