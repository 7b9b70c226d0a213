#include "support/qz_sim_files.h"

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

void LogMachineFiles(SimMachineBuilder& /*sim*/) {}

void LogBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

void LogExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
