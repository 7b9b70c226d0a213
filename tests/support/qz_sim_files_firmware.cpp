#include "support/qz_sim_files.h"

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

void FirmwareMachineFiles(SimMachineBuilder& /*sim*/) {}

void FirmwareBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

void FirmwareExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
