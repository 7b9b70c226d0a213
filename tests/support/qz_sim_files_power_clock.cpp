#include "support/qz_sim_files.h"

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

void PowerClockMachineFiles(SimMachineBuilder& /*sim*/) {}

void PowerClockBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

void PowerClockExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
