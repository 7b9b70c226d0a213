#include "support/qz_sim_files.h"

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

void MetricsMachineFiles(SimMachineBuilder& /*sim*/) {}

void MetricsBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

void MetricsExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
