// Files the simulated machines carry for each area of the system, one source
// file per area (tests/support/qz_sim_files_<area>.cpp), so the areas grow
// their attribute sets without touching each other.
//
// Every area has three writers, all called by SimMachineBuilder:
//  - <Area>MachineFiles: machine-wide files of every builder machine (called
//    at the end of the builder's constructor);
//  - <Area>BoardFiles: the files of one board (called at the end of AddBoard,
//    for every board; `dirs.dieDirs` is empty when the board's attribute
//    folder is missing or unreadable);
//  - <Area>ExampleFiles: what only the committed example machine holds
//    (called at the end of BuildExampleMachine).
//
// The committed tree sim/machines/example is exactly what BuildExampleMachine
// makes (a test compares them); after changing a writer, regenerate it with
//   build/tests/qz_sim_example sim/machines/example
#ifndef QZ_TESTS_SUPPORT_QZ_SIM_FILES_H
#define QZ_TESTS_SUPPORT_QZ_SIM_FILES_H

#include <string>
#include <vector>

namespace qztest {

struct SimBoard;
class SimMachineBuilder;

// Where one board's files lie (every path with the machine root in front).
struct SimBoardDirs {
  std::string root;                  // the machine root
  std::string pciDir;                // the board's real PCI folder
  std::vector<std::string> dieDirs;  // "<pci>/smi/", then "<pci>/smi1/"; ends in '/'
  std::string nodeDir;               // layout node folder; "" when none
};

namespace simfiles {

#define QZ_SIM_FILE_AREA(Area)                                     \
  void Area##MachineFiles(SimMachineBuilder& sim);                 \
  void Area##BoardFiles(const SimBoard& board, const SimBoardDirs& dirs); \
  void Area##ExampleFiles(SimMachineBuilder& sim);

QZ_SIM_FILE_AREA(Power)        // power, internal power management
QZ_SIM_FILE_AREA(Clock)        // clocks, PLL search, DPM
QZ_SIM_FILE_AREA(Sensors)      // Ethernet, fan, voltage monitor, harvest, temperature, usage, PCIe, link, optics
QZ_SIM_FILE_AREA(Memory)       // EEPROM, ECC, HBM, memory controller, RAS, fuse, registers, CXL
QZ_SIM_FILE_AREA(Maintenance)  // device operations, update, MMIO window check, force flash, reset
QZ_SIM_FILE_AREA(Firmware)     // GPU slices, firmware log, versions, events
QZ_SIM_FILE_AREA(Log)          // log collection: system logs, scripts, rings, home folder
QZ_SIM_FILE_AREA(Metrics)      // metrics runs: host identity files, counters
QZ_SIM_FILE_AREA(Environment)  // environment information, information and upload scripts

#undef QZ_SIM_FILE_AREA

}  // namespace simfiles

// Attributes that two services share ("counterctl", "didtctl", ...) get
// their reply blocks from both areas: each area appends its own exact blocks
// ("> <command>") with AppendReplies, never a "> *" block, and never
// replaces the file. The attribute file itself is made (empty) when missing.
void AppendReplies(const std::string& attributePath, const std::string& blocks);

namespace simfiles {

}  // namespace simfiles
}  // namespace qztest

#endif
