// Builds simulated machines (sysfs/procfs trees) in a folder for tests.
//
// The tree looks like a real machine: each PCI function is a folder under
// /sys/devices/pci<domain>:00/<root port>/<bus id>, and
// /sys/bus/pci/devices/<bus id> is a relative symlink to it; a board's
// "driver" link points into /sys/bus/pci/drivers/qzcd (or QZGVM when bound
// to the virtualisation driver). The driver's class folder
// /sys/class/tavren/qzcd/ holds layout/nodes/<n>/ and layout/properties; the
// manager folder is /sys/devices/virtual/qzcd/qzcd/manager; /proc/modules
// lists the "tavren" module; /etc/hostname is set.
//
// Every Add... call writes its files at once, so a test may change or
// remove files afterwards. Typical use:
//
//   qztest::TempDir dir;
//   qztest::SimMachineBuilder sim(dir.path());
//   sim.AddBoard(qztest::SimBoard{});                 // C-class at 0000:03:00.0
//   qztest::SimBoard n;                               // N-class board
//   n.busId = "0000:0a:00.0"; n.device = 0x0a01; n.family = 1;
//   sim.AddBoard(n);
//   qztest::SimRootGuard guard(dir.path());
//   qzSmlExInit();
#ifndef QZ_TESTS_SUPPORT_QZ_SIM_MACHINE_H
#define QZ_TESTS_SUPPORT_QZ_SIM_MACHINE_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/qz_test_support.h"

namespace qztest {

// One virtual function listed in a bound board's "gpuvf" file.
struct SimVf {
  int number = 0;
  std::string busId;
  bool active = true;
};

struct SimBoard {
  static constexpr int kAutoNode = -2;  // next free layout node number
  static constexpr int kNoNode = -1;    // no layout node

  std::string busId = "0000:03:00.0";
  int vendor = 0x7a31;
  int device = 0x4001;  // QZC810
  // Chip family through "showisaversion": 1 (ISA 0.0), 2 (ISA 10.0),
  // 3 (ISA 20.0); 0 writes no "showisaversion" (family from the device id).
  int family = 2;
  int isaMajor = -1;            // >= 0: this ISA major instead of the family's
  int isaMinor = 0;
  int dies = 1;                 // 2 adds the "smi1" folder
  int layoutNode = kAutoNode;   // layout node folder number, or kNoNode
  unsigned gpuId = 0;           // 0: 1000 + node number
  bool isVf = false;            // layout property is_vf 1
  bool bound = false;           // driver link to the QZGVM driver
  // State of the "smi" attribute folder: ready, missing, or present with
  // an empty (unreadable) "pcipowerstate".
  enum Smi { kReady, kNoSmi, kUnreadable } smi = kReady;
  std::string cardName;         // "showcardname" text; empty: no file
  int boardType = 1;            // "showboardtype"
  int dieId = 0;                // die_id line of "showtopology"
  int topologyKind = 1;         // first line of "showtopology"
  int switchGroup = 0;          // second line of "showtopology"
  int numaNode = 0;
  std::string localCpuList = "0-7";
  std::string rootPort;         // parent bridge bus id; empty: one per board;
                                // "-": on the root complex itself
  std::string uniqueId;         // layout unique_id; empty: derived from node
  std::string inactiveReason;   // layout "inactive_reason" text; empty: none
  std::string pcieState = "D0"; // "pcipowerstate" value
  std::vector<std::string> extraProperties;  // more layout properties lines
  std::vector<SimVf> vfs;       // "gpuvf" entries (bound boards)

  // ---- files of power, internal power management (qz_sim_files_power.cpp) ----

  // ---- files of clocks, PLL search, DPM (qz_sim_files_clock.cpp) ----

  // ---- files of Ethernet, fan, voltage monitor, harvest, temperature, usage, PCIe, link, optics (qz_sim_files_sensors.cpp) ----
  std::string vmType;           // first line of "showvmtype" ("guest"); empty: no file
  int dpcCount = 8;             // "deviceinfo" and the rows of "showycuse"
  int apPerDpc = 4;
  int slotId = -1;              // SMBIOS system-slot id; -1: the bus number

  // ---- files of EEPROM, ECC, HBM, memory controller, RAS, fuse, registers, CXL (qz_sim_files_memory.cpp) ----

  // ---- files of device operations, update, MMIO window check, force flash, reset (qz_sim_files_maintenance.cpp) ----
  // >= 0: "sriov_totalvfs" (this number) and "sriov_numvfs" (half of it).
  int sriovTotalVfs = -1;

  // ---- files of GPU slices, firmware log, versions, events (qz_sim_files_firmware.cpp) ----
  std::string sgpuMode = "native";  // first line of "model"; empty: no file
  int sgpuSlices = 0;               // > 0: sGPU mode with slices sgpu0 ... (up to 16)

  // ---- files of log collection (qz_sim_files_log.cpp) ----

  // ---- files of metrics runs (qz_sim_files_metrics.cpp) ----

  // ---- files of environment information (qz_sim_files_environment.cpp) ----
};

struct SimNic {
  std::string busId = "0000:5e:00.0";
  int vendor = 0x15b3;
  std::string ibName = "mlx5_0";  // empty: no infiniband folder
  bool roce = false;              // "roce_enable" 1
  int numaNode = 0;
  std::string rootPort;           // parent bridge; empty: its own
};

// One process folder of the driver's process tree (class folder + "proc/").
struct SimProcess {
  std::string folder = "1";  // folder name
  std::string nspid;         // first line of "nspid"; empty: no file
  std::string name;          // first line of "name"; empty: no file
  std::vector<std::pair<unsigned, unsigned long long>> vram;  // vram_<gpu id> -> bytes
  std::vector<std::pair<int, unsigned>> rings;                // ring type, gpu id
};

class SimMachineBuilder {
 public:
  // Lays out the base tree in `root` (an existing or new folder).
  explicit SimMachineBuilder(const std::string& root);

  // Adds a GPU PCI function and, unless layoutNode is kNoNode, its layout
  // node. Returns the layout node number (kNoNode when none).
  int AddBoard(const SimBoard& board);
  // Adds a network card.
  void AddNic(const SimNic& nic);
  // Adds a CPU layout node (gpu id 0, type "cpu"); -2: next free number.
  int AddCpuNode(int nodeId = SimBoard::kAutoNode);
  // Adds a link folder to a layout node.
  void AddLink(int fromNode, int toNode, int type, int distance, bool direct = true);
  // Adds a process folder to the driver's process tree.
  void AddProcess(const SimProcess& process);
  // Adds any PCI function (vendor, device) that is neither GPU nor NIC.
  void AddPciFunction(const std::string& busId, int vendor, int device);

  // Writes /proc/modules with or without the "tavren" line.
  void SetDriverLoaded(bool loaded);
  // Removes /proc/modules.
  void RemoveProcModules();
  // Moves the class folder to the fallback /sys/class/qzcd/qzcd/ (a link
  // to /sys/devices/virtual/qzcd/qzcd); call before adding boards.
  void UseFallbackClassFolder();
  // Removes the layout folder (the driver publishes no layout).
  void RemoveLayout();
  // Writes layout/properties.
  void SetLayoutUuids(const std::string& local, const std::vector<std::string>& remote);

  const std::string& root() const { return root_; }
  // Folders as they lie in the tree (with the root in front).
  std::string ClassDir() const;         // ends in '/'
  std::string NodeDir(int nodeId) const;
  std::string PciDir(const std::string& busId) const;  // the real folder
  std::string ManagerDir() const;

 private:
  std::string MakePciFolder(const std::string& busId, const std::string& rootPort);
  int AddLayoutNode(const SimBoard& board);
  int NextNode();

  std::string root_;
  std::string classRel_ = "sys/class/tavren/qzcd/";
  int nextNode_ = 1;
  std::map<std::string, int> nextPort_;  // per PCI domain: root ports made so far
  std::vector<int> usedNodes_;
};

// Builds the boards, card and nodes of the committed example machine
// (sim/machines/example was first made by this function; files added to
// the committed tree by hand are not made here).
void BuildExampleMachine(const std::string& root);

// Adds `boards` identical two-die C-class boards at 0000:20:00.0,
// 0000:21:00.0, ... 0000:ff:00.0, then 0001:20:00.0, ... (NUMA nodes 0 and
// 1 in turn): the generated machines of the benchmarks.
void AddTwoDieBoards(SimMachineBuilder& sim, int boards);
// The most boards a generated machine has: the bus ids and root ports of
// that many stay valid PCI addresses.
constexpr int kMaxGeneratedBoards = 256;

// Points the library at the machine in `root` for the life of the guard and
// runs a forced start-up there. The driver folders, which the first
// start-up of a process decides, are decided anew for this machine.
class SimLibraryGuard {
 public:
  explicit SimLibraryGuard(const std::string& root);
  ~SimLibraryGuard();
  SimLibraryGuard(const SimLibraryGuard&) = delete;
  SimLibraryGuard& operator=(const SimLibraryGuard&) = delete;
  // Forced start-up again (after the test changed the machine).
  int Restart();
  int startCode() const { return startCode_; }

 private:
  int startCode_ = -1;
};

// A test on a machine it builds: boards go to sim_, then Start() runs a
// forced start-up there (again on every later call) and returns its code.
class BuiltMachineTest : public ::testing::Test {
 protected:
  int Start();
  TempDir dir_;
  SimMachineBuilder sim_{dir_.path()};
  std::unique_ptr<SimLibraryGuard> library_;
};

// A test on a copy of the example machine with the library started on it.
class ExampleMachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  TempDir dir_;
  std::unique_ptr<SimLibraryGuard> library_;
};

}  // namespace qztest

#endif
