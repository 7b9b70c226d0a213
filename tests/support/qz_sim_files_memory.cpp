#include "support/qz_sim_files.h"

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

void MemoryMachineFiles(SimMachineBuilder& /*sim*/) {}

void MemoryBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

void MemoryExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
