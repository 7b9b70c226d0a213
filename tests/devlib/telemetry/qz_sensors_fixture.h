// Fixtures of the sensor and usage service tests: the example machine (or a
// machine built for the test) with the library started on it, paths of its
// attribute folders and its write log.
#ifndef QZ_TESTS_DEVLIB_TELEMETRY_QZ_SENSORS_FIXTURE_H
#define QZ_TESTS_DEVLIB_TELEMETRY_QZ_SENSORS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {

// Devices of the example machine.
constexpr int kTwoDie = 0;  // C-class QZC810, two dies, 0000:1a:00.0
constexpr int kOneDie = 1;  // C-class QZC850, 0000:3b:00.0
constexpr int kNClass = 2;  // N-class QZN410, 0000:5c:00.0
constexpr int kGvm = 100;   // bound to the virtualisation driver, 0000:af:00.0
constexpr int kNoDevice = 57;

// Fills a record with a byte pattern so that a test sees whether it was touched.
template <class T>
T Untouched() {
  T value;
  std::memset(&value, 0xa5, sizeof value);
  return value;
}
template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

class SensorsMachineTest : public ExampleMachineTest {
 protected:
  // Attribute folder of a die in the copy ("<root>/sys/bus/pci/devices/<bus>/smi[1]/").
  std::string Smi(const std::string& busId, int die = 0) const {
    return dir_.path() + "/sys/bus/pci/devices/" + busId + (die == 0 ? "/smi/" : "/smi1/");
  }
  std::string Smi(int device, int die = 0) const { return Smi(BusOf(device), die); }
  static std::string BusOf(int device) {
    switch (device) {
      case kTwoDie:
        return "0000:1a:00.0";
      case kOneDie:
        return "0000:3b:00.0";
      case kNClass:
        return "0000:5c:00.0";
      default:
        return "0000:af:00.0";
    }
  }
  // Lines of the write log, without their line ends.
  std::vector<std::string> Writes() const {
    std::vector<std::string> lines;
    std::string text = ReadFile(dir_.path() + "/sim-writes.log");
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }
  void ClearWrites() const { WriteFile(dir_.path() + "/sim-writes.log", ""); }
  // Starts the library again after the test changed the machine.
  void Restart() { ASSERT_EQ(library_->Restart(), QZ_SML_SUCCESS); }
};

// A machine built by the test, with the library started on it.
class BuiltMachine {
 public:
  explicit BuiltMachine(const std::function<void(SimMachineBuilder&)>& build) {
    SimMachineBuilder sim(dir_.path());
    build(sim);
    library_ = std::make_unique<SimLibraryGuard>(dir_.path());
  }
  int startCode() const { return library_->startCode(); }
  std::string Smi(const std::string& busId, int die = 0) const {
    return dir_.path() + "/sys/bus/pci/devices/" + busId + (die == 0 ? "/smi/" : "/smi1/");
  }
  std::string Path(const std::string& rel) const { return dir_.path() + "/" + rel; }
  int Restart() { return library_->Restart(); }

 private:
  TempDir dir_;
  std::unique_ptr<SimLibraryGuard> library_;
};

// One C-class board of the given ISA version (and any other changes) as
// device 0 of a machine of its own.
inline SimBoard CBoard(int isaMajor = -1, int isaMinor = 0) {
  SimBoard b;
  b.busId = "0000:3b:00.0";
  b.isaMajor = isaMajor;
  b.isaMinor = isaMinor;
  return b;
}

}  // namespace qztest

#endif
