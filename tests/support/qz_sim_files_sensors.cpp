#include "support/qz_sim_files.h"

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

void SensorsMachineFiles(SimMachineBuilder& /*sim*/) {}

void SensorsBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

void SensorsExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
