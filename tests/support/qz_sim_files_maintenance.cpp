#include "support/qz_sim_files.h"

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

void MaintenanceMachineFiles(SimMachineBuilder& /*sim*/) {}

void MaintenanceBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

void MaintenanceExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
