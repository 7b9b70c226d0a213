// Shared fixtures of the clock and DPM tests.
#ifndef QZ_TESTS_DEVLIB_TELEMETRY_QZ_CLOCK_TEST_SUPPORT_H
#define QZ_TESTS_DEVLIB_TELEMETRY_QZ_CLOCK_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "devlib/telemetry/qz_sensors_fixture.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace clocktest {

// Devices of the example machine (qz_sensors_fixture.h).
using qztest::kNClass;
using qztest::kOneDie;
using qztest::kTwoDie;
constexpr int kBound = qztest::kGvm;

// Helpers over the machine folder `root`.
class MachineFiles {
 public:
  explicit MachineFiles(std::string root) : root_(std::move(root)) {}
  // A die folder as the library names it, with the root in front.
  std::string DieDir(const std::string& bus, int die) const {
    return root_ + "/sys/bus/pci/devices/" + bus + (die == 0 ? "/smi/" : "/smi1/");
  }
  std::string Attr(const std::string& bus, int die, const std::string& name) const { return DieDir(bus, die) + name; }
  void Write(const std::string& bus, int die, const std::string& name, const std::string& text) const {
    qztest::WriteFile(Attr(bus, die, name), text);
  }
  void Remove(const std::string& bus, int die, const std::string& name) const {
    std::remove(Attr(bus, die, name).c_str());
  }
  // Writes `text` into the attribute; null removes it.
  void WriteOrRemove(const std::string& bus, int die, const std::string& name, const char* text) const {
    if (text == nullptr) {
      Remove(bus, die, name);
    } else {
      Write(bus, die, name, text);
    }
  }
  // Makes the attribute an empty one whose driver answers only the blocks of
  // `replies`; null removes the attribute.
  void Script(const std::string& bus, int die, const std::string& name, const char* replies) const {
    WriteOrRemove(bus, die, name, replies == nullptr ? nullptr : "");
    if (replies != nullptr) Write(bus, die, name + ".replies", replies);
  }
  std::string Log() const { return qztest::ReadFile(root_ + "/sim-writes.log"); }
  void ClearLog() const { std::remove((root_ + "/sim-writes.log").c_str()); }
  // One line of the write log.
  static std::string Logged(const std::string& bus, int die, const std::string& name, const std::string& text) {
    return "sys/bus/pci/devices/" + bus + (die == 0 ? "/smi/" : "/smi1/") + name + "\t" + text + "\n";
  }

 private:
  std::string root_;
};

// A copy of the example machine with the library started on it; BusOf()
// names the bus id of an example device.
class ExampleClockTest : public qztest::SensorsMachineTest {
 protected:
  void SetUp() override {
    qztest::SensorsMachineTest::SetUp();
    files_ = std::make_unique<MachineFiles>(dir_.path());
  }
  const MachineFiles& files() const { return *files_; }
  std::unique_ptr<MachineFiles> files_;
};

// A machine of builder boards; Start() runs the library on it.
class BuiltClockTest : public ::testing::Test {
 protected:
  BuiltClockTest() : sim_(dir_.path()), files_(dir_.path()) {}
  int Start() {
    library_ = std::make_unique<qztest::SimLibraryGuard>(dir_.path());
    return library_->startCode();
  }
  const MachineFiles& files() const { return files_; }
  qztest::TempDir dir_;
  qztest::SimMachineBuilder sim_;
  MachineFiles files_;
  std::unique_ptr<qztest::SimLibraryGuard> library_;
};

// A byte pattern for records: fields the library must not touch keep it.
template <class T>
void Poison(T* record) {
  std::memset(record, 0x5a, sizeof *record);
}
constexpr int kPoison = 0x5a5a5a5a;

}  // namespace clocktest

#endif
