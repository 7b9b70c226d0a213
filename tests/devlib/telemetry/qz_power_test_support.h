// Machines and helpers of the power and internal power-management tests.
//
// Two machines: a copy of the example machine (ExampleMachineTest) and the
// variant machine below, which has one board of every kind whose line
// layout or guard differs.
#ifndef QZ_TESTS_DEVLIB_TELEMETRY_QZ_POWER_TEST_SUPPORT_H
#define QZ_TESTS_DEVLIB_TELEMETRY_QZ_POWER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace powertest {

// Result codes by number, as the tables of cases use them.
constexpr QzSmlReturn k0 = QZ_SML_SUCCESS;
constexpr QzSmlReturn k3 = QZ_SML_ERROR_NOT_SUPPORTED;
constexpr QzSmlReturn k4 = QZ_SML_ERROR_SYSFS;
constexpr QzSmlReturn k5 = QZ_SML_ERROR_SYSFS_WRITE;
constexpr QzSmlReturn k6 = QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
constexpr QzSmlReturn k7 = QZ_SML_ERROR_INVALID_DIE;
constexpr QzSmlReturn k9 = QZ_SML_ERROR_INVALID_ARGUMENT;
constexpr QzSmlReturn k10 = QZ_SML_ERROR_INSUFFICIENT_SIZE;

using Lines = std::vector<std::string>;
using Values = std::vector<int>;

// Device indexes of the example machine.
constexpr int kTwoDie = 0;   // 0000:1a:00.0, C-class, two dies
constexpr int kOneDie = 1;   // 0000:3b:00.0, C-class
constexpr int kNClass = 2;   // 0000:5c:00.0, N-class (0x0a01)
constexpr int kBound = 100;  // 0000:af:00.0, bound to the virtualisation driver

const std::string kTwoDieBus = "0000:1a:00.0";
const std::string kOneDieBus = "0000:3b:00.0";
const std::string kNClassBus = "0000:5c:00.0";

// Device indexes of the variant machine.
constexpr int kIsa15 = 0;         // 0000:10:00.0, C-class ISA 15.0
constexpr int kIsa16 = 1;         // 0000:11:00.0, C-class ISA 16.0
constexpr int kEVariant = 2;      // 0000:12:00.0, vendor 0x2020, 0x0a07 (N-class E variant)
constexpr int kVVariant = 3;      // 0000:13:00.0, 0x0a03 (N-class V variant)
constexpr int kType23 = 4;        // 0000:14:00.0, single-way C-class board
constexpr int kType18 = 5;        // 0000:15:00.0, single-way C-class board
constexpr int kFamily3 = 6;       // 0000:16:00.0, chip family 3
constexpr int kVfWithParent = 7;  // 0000:80:00.1, VF listed by the bound 0000:80:00.0
constexpr int kVfAlone = 8;       // 0000:90:00.0, VF without a bound parent
constexpr int kVfParent = 100;    // 0000:80:00.0, bound, parent of kVfWithParent
const std::string kIsa15Bus = "0000:10:00.0";
const std::string kIsa16Bus = "0000:11:00.0";
const std::string kVVariantBus = "0000:13:00.0";
const std::string kFamily3Bus = "0000:16:00.0";

void BuildVariantMachine(const std::string& root);

// A copy of the example machine, the library started on it.
class PowerExampleTest : public qztest::ExampleMachineTest {
 protected:
  // The root of the machine.
  const std::string& root() const { return dir_.path(); }
  // Path of a die's attribute (with the root in front).
  std::string Attr(const std::string& busId, int die, const std::string& name) const;
  // The write-log lines since the start (or the last ClearWrites).
  std::vector<std::string> Writes() const;
  void ClearWrites() const;
  // Clears the write log, runs `call` and expects its code and exactly the
  // writes `writes`.
  void ExpectCall(const std::string& name, const std::function<QzSmlReturn()>& call, QzSmlReturn rc,
                  const Lines& writes) const;
};

// The variant machine, the library started on it.
class PowerVariantTest : public PowerExampleTest {
 protected:
  void SetUp() override;
};

// "sys/bus/pci/devices/<bus>/smi[1]/<name>\t<text>", as the write log has it.
std::string WriteLine(const std::string& busId, int die, const std::string& name, const std::string& text);

// Bus id of a device index.
std::string BusId(int device);

}  // namespace powertest

#endif
