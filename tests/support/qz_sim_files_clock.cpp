#include "support/qz_sim_files.h"

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

void ClockMachineFiles(SimMachineBuilder& /*sim*/) {}

void ClockBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

void ClockExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
