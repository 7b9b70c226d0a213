/*
 * Implements the write-log reader and the two memory fixtures. WriteLog reads or empties
 * sim-writes.log under the machine root. The example fixture adds a log to the base setup; the
 * variant fixture builds six boards, then starts the library on them and checks that it started.
 */
#include "qz_memory_test_support.h"

#include <fstream>

#include "qzsml.h"

namespace memtest {

std::vector<std::string> WriteLog::Lines() const {
  std::vector<std::string> lines;
  std::ifstream in(root_ + "/sim-writes.log");
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The temporary stream creates or empties the file and closes at the end of the statement.
void WriteLog::Clear() const { std::ofstream(root_ + "/sim-writes.log", std::ios::trunc); }

std::string DieRel(const std::string& busId, int die) {
  return "sys/bus/pci/devices/" + busId + (die == 0 ? "/smi/" : "/smi1/");
}

void MemoryExampleTest::SetUp() {
  qztest::ExampleMachineTest::SetUp();
  log_ = std::make_unique<WriteLog>(dir_.path());
}

void MemoryVariantsTest::SetUp() {
  qztest::SimMachineBuilder sim(dir_.path());
  auto board = [&](const char* bus, int isaMajor, int isaMinor) {
    qztest::SimBoard b;
    b.busId = bus;
    b.isaMajor = isaMajor;
    b.isaMinor = isaMinor;
    return b;
  };
  // Boards take indexes in the order they are added, so the VF is index 0, as the header's
  // constants expect.
  qztest::SimBoard vf = board("0000:10:00.0", 15, 0);
  vf.isVf = true;
  sim.AddBoard(vf);
  sim.AddBoard(board("0000:20:00.0", 15, 0));
  sim.AddBoard(board("0000:30:00.0", 15, 5));
  sim.AddBoard(board("0000:40:00.0", 16, 0));
  sim.AddBoard(board("0000:50:00.0", 14, 0));
  qztest::SimBoard n = board("0000:60:00.0", -1, 0);
  n.family = 1;
  n.device = 0x0a01;
  sim.AddBoard(n);
  // Started only after every board is added, so the library finds all six.
  library_ = std::make_unique<qztest::SimLibraryGuard>(dir_.path());
  ASSERT_EQ(library_->startCode(), QZ_SML_SUCCESS);
  log_ = std::make_unique<WriteLog>(dir_.path());
}

}  // namespace memtest
