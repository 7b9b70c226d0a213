#include "support/qz_sim_files.h"

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

void EnvironmentMachineFiles(SimMachineBuilder& /*sim*/) {}

void EnvironmentBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

void EnvironmentExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
