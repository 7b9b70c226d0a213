#include "support/qz_sim_files.h"

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

void PowerMachineFiles(SimMachineBuilder& /*sim*/) {}

void PowerBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

void PowerExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
