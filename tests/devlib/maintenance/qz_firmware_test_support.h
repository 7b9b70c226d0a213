// Fixtures of the GPU-slice, firmware-log, version and event tests.
#ifndef QZ_TESTS_DEVLIB_MAINTENANCE_QZ_FIRMWARE_TEST_SUPPORT_H
#define QZ_TESTS_DEVLIB_MAINTENANCE_QZ_FIRMWARE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/qz_context.h"
#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qzfirmwaretest {

// Example machine: 0 the two-die C-class board 0000:1a:00.0, 1 the one-die
// C-class board 0000:3b:00.0 (sGPU mode, slices sgpu0 and sgpu1), 2 the
// N-class board 0000:5c:00.0, 3 the unusable board 0000:86:00.0, 100 the
// board bound to the virtualisation driver.
constexpr char kTwoDieBus[] = "0000:1a:00.0";
constexpr char kSlicedBus[] = "0000:3b:00.0";
constexpr char kNClassBus[] = "0000:5c:00.0";
constexpr char kInactiveBus[] = "0000:86:00.0";

// Paths and the write log of the simulated machine of a fixture.
template <class Fixture>
class WithSimPaths : public Fixture {
 protected:
  const std::string& root() const { return this->dir_.path(); }
  // Die folder of a board as the library names it, below the root.
  std::string DieDir(const std::string& busId, unsigned die = 0) const {
    return root() + "/sys/bus/pci/devices/" + busId + (die == 0 ? "/smi/" : "/smi1/");
  }
  std::string PciDir(const std::string& busId) const { return root() + "/sys/bus/pci/devices/" + busId; }
  // The attribute writes so far, one "<path>\t<text>" line each.
  std::string Writes() const { return qztest::ReadFile(root() + "/sim-writes.log"); }
  void ClearWrites() const { std::remove((root() + "/sim-writes.log").c_str()); }
};

// A copy of the example machine with the library started on it.
class ExampleMachine : public WithSimPaths<qztest::ExampleMachineTest> {};

// A machine built by the test. Boards are added to sim_, then Start().
class BuiltMachine : public WithSimPaths<qztest::BuiltMachineTest> {};

inline qztest::SimBoard Board(const std::string& busId, int family = 2) {
  qztest::SimBoard b;
  b.busId = busId;
  b.family = family;
  return b;
}

inline qztest::SimBoard Isa15Board(const std::string& busId) {
  qztest::SimBoard b = Board(busId, 2);
  b.isaMajor = 15;
  b.isaMinor = 0;
  return b;
}

inline qztest::SimBoard VfBoard(const std::string& busId) {
  qztest::SimBoard b = Board(busId, 2);
  b.isVf = true;
  return b;
}

// "<path below the root>\t<text>\n" as the simulated driver logs a write.
inline std::string WriteLine(const std::string& path, const std::string& text) {
  return path + "\t" + text + "\n";
}

}  // namespace qzfirmwaretest

#endif
