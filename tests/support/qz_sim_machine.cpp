/*
 * Builds a simulated sysfs and proc tree under a root folder for tests. The SimMachineBuilder
 * constructor lays out the PCI bus and driver folders, the class folder's layout nodes, the
 * manager and module files, then runs every simfiles MachineFiles hook. AddBoard makes the board's
 * PCI folder through MakePciFolder, its per-die smi folders and an optional layout node, then
 * passes a SimBoardDirs to every BoardFiles hook, so machine-level files such as the DMI table
 * exist before any board is added. Node ids come from NextNode, which skips ids already in
 * usedNodes_. SimLibraryGuard points the library at a root and initialises it.
 */
#include "support/qz_sim_machine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/qz_context.h"
#include "core/qz_platform.h"
#include "qzsml.h"
#include "support/qz_sim_files.h"
#include "support/qz_test_support.h"

namespace qztest {

namespace {

// Masks to 16 bits and adds "0x" and four digits: 0x4001 gives "0x4001", -1 gives "0xffff".
std::string Hex4(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04x", v & 0xffff);
  return b;
}

// Relative link target from the folder `fromDir` (both relative to the root).
std::string RelativeTo(const std::string& fromDir, const std::string& target) {
  // Purely lexical: from "sys/bus/pci/devices" to "sys/devices/pci0000:00/0000:1a:00.0" gives
  // "../../../devices/pci0000:00/0000:1a:00.0", so links resolve inside the root wherever the root
  // lies.
  return std::filesystem::path(target).lexically_relative(fromDir).string();
}

}  // namespace

SimMachineBuilder::SimMachineBuilder(const std::string& root) : root_(root) {
  MakeDirs(root_);
  MakeDirs(root_ + "/sys/bus/pci/devices");
  // AddBoard links each board's driver entry to one of these two folders.
  for (const char* driver : {"qzcd", "QZGVM"}) {
    WriteFile(root_ + "/sys/bus/pci/drivers/" + driver + "/bind", "");
    WriteFile(root_ + "/sys/bus/pci/drivers/" + driver + "/unbind", "");
  }
  MakeDirs(root_ + "/sys/devices/pci0000:00");
  // classRel_ is joined without a separator, so it has to end in a slash.
  MakeDirs(ClassDir() + "layout/nodes");
  WriteFile(ManagerDir() + "/system_maintenance", "0\n");
  WriteFile(root_ + "/etc/hostname", "qzsim-node\n");
  SetDriverLoaded(true);
  // Hooks run after the base folders exist and in this order; the sensor hook writes the DMI table
  // that board hooks later extend.
  simfiles::PowerMachineFiles(*this);
  simfiles::ClockMachineFiles(*this);
  simfiles::SensorsMachineFiles(*this);
  simfiles::MemoryMachineFiles(*this);
  simfiles::MaintenanceMachineFiles(*this);
  simfiles::FirmwareMachineFiles(*this);
  simfiles::LogMachineFiles(*this);
  simfiles::MetricsMachineFiles(*this);
  simfiles::EnvironmentMachineFiles(*this);
}

std::string SimMachineBuilder::ClassDir() const { return root_ + "/" + classRel_; }

std::string SimMachineBuilder::NodeDir(int nodeId) const {
  return ClassDir() + "layout/nodes/" + std::to_string(nodeId);
}

std::string SimMachineBuilder::ManagerDir() const { return root_ + "/sys/devices/virtual/qzcd/qzcd/manager"; }

// Resolves the bus symlink to the real folder; if that fails, for example before the board exists,
// the unresolved path is returned.
std::string SimMachineBuilder::PciDir(const std::string& busId) const {
  std::error_code ec;
  auto real = std::filesystem::canonical(root_ + "/sys/bus/pci/devices/" + busId, ec);
  return ec ? root_ + "/sys/bus/pci/devices/" + busId : real.string();
}

// Returns the smallest id at or above nextNode_ that no caller has recorded, then moves past it.
// NextNode itself records nothing; callers push the id onto usedNodes_.
int SimMachineBuilder::NextNode() {
  while (std::find(usedNodes_.begin(), usedNodes_.end(), nextNode_) != usedNodes_.end()) ++nextNode_;
  return nextNode_++;
}

std::string SimMachineBuilder::MakePciFolder(const std::string& busId, const std::string& rootPort) {
  // The domain is the text before the first colon, e.g. "0000".
  const std::string domain = busId.substr(0, busId.find(':'));
  std::string port = rootPort;
  if (port == "-") {  // on the root complex itself
    const std::string rel = "sys/devices/pci" + domain + ":00/" + busId;
    MakeDirs(root_ + "/" + rel);
    MakeSymlink(RelativeTo("sys/bus/pci/devices", rel), root_ + "/sys/bus/pci/devices/" + busId);
    return root_ + "/" + rel;
  }
  if (port.empty()) {
    // Root ports of a domain: devices 0x01 ... 0x1f of its bus 0, then
    // their functions 1 ... 7 (room for 248 ports).
    const int n = nextPort_.emplace(domain, 0).first->second++;
    char b[32];
    std::snprintf(b, sizeof b, "%s:00:%02x.%x", domain.c_str(), 1 + n % 31, n / 31);
    port = b;
  }
  const std::string rel = "sys/devices/pci" + domain + ":00/" + port + "/" + busId;
  MakeDirs(root_ + "/" + rel);
  // The port's vendor and device files are written once, so later boards on the same port leave
  // them unchanged.
  if (!FileExists(root_ + "/sys/devices/pci" + domain + ":00/" + port + "/vendor")) {
    WriteFile(root_ + "/sys/devices/pci" + domain + ":00/" + port + "/vendor", "0x8086\n");
    WriteFile(root_ + "/sys/devices/pci" + domain + ":00/" + port + "/device", "0x2030\n");
  }
  MakeSymlink(RelativeTo("sys/bus/pci/devices", rel), root_ + "/sys/bus/pci/devices/" + busId);
  return root_ + "/" + rel;
}

int SimMachineBuilder::AddBoard(const SimBoard& b) {
  const std::string dir = MakePciFolder(b.busId, b.rootPort);
  // Root-relative path, needed to make the driver link relative.
  const std::string relDir = dir.substr(root_.size() + 1);
  WriteFile(dir + "/vendor", Hex4(b.vendor) + "\n");
  WriteFile(dir + "/device", Hex4(b.device) + "\n");
  WriteFile(dir + "/subsystem_vendor", Hex4(b.vendor) + "\n");
  WriteFile(dir + "/subsystem_device", "0x0100\n");
  WriteFile(dir + "/class", "0x120000\n");
  WriteFile(dir + "/numa_node", std::to_string(b.numaNode) + "\n");
  WriteFile(dir + "/local_cpulist", b.localCpuList + "\n");
  WriteFile(dir + "/max_link_speed", "32.0 GT/s PCIe\n");
  WriteFile(dir + "/max_link_width", "16\n");
  const std::string driver = b.bound ? "sys/bus/pci/drivers/QZGVM" : "sys/bus/pci/drivers/qzcd";
  MakeSymlink(RelativeTo(relDir, driver), dir + "/driver");

  // kNoSmi boards get no smi folders; die 0 uses "smi/" and die 1 "smi1/".
  for (int die = 0; die < (b.smi == SimBoard::kNoSmi ? 0 : b.dies); ++die) {
    const std::string smi = dir + (die == 0 ? "/smi/" : "/smi1/");
    // Unreadable boards get only an empty power state file per die, and dieDirs below stays empty
    // for them.
    if (b.smi == SimBoard::kUnreadable) {
      WriteFile(smi + "pcipowerstate", "");
      continue;
    }
    WriteFile(smi + "pcipowerstate", b.pcieState + "\n");
    WriteFile(smi + "showvendorid", "vendor id: " + Hex4(b.vendor) + "\n");
    if (!b.cardName.empty()) WriteFile(smi + "showcardname", b.cardName + "\n");
    WriteFile(smi + "showboardtype", std::to_string(b.boardType) + "\n");
    if (b.family != 0) {
      // Without an explicit major, family 1 reports 0, family 2 reports 10 and other non-zero
      // families 20; such boards never count as ISA 15 in the sensor files, which read isaMajor
      // directly.
      const int major = b.isaMajor >= 0 ? b.isaMajor : b.family == 1 ? 0 : b.family == 2 ? 10 : 20;
      WriteFile(smi + "showisaversion",
                "major: " + std::to_string(major) + "\nminor: " + std::to_string(b.isaMinor) + "\n");
    }
    WriteFile(smi + "showtopology", "topology kind: " + std::to_string(b.topologyKind) +
                                        "\nswitch group: " + std::to_string(b.switchGroup) +
                                        "\ndie_id: " + std::to_string(die == 0 ? b.dieId : b.dieId + 1) + "\n");
  }
  if (b.bound && !b.vfs.empty()) {
    std::ostringstream vf;
    for (const SimVf& v : b.vfs) {
      vf << "VF #" << v.number << "\n  BusId:" << v.busId << "\n  VF State:" << (v.active ? "Active" : "Idle")
         << "\n";
    }
    WriteFile(dir + "/gpuvf", vf.str());
  }

  SimBoardDirs dirs;
  dirs.root = root_;
  dirs.pciDir = dir;
  if (b.smi == SimBoard::kReady) {
    for (int die = 0; die < b.dies; ++die) dirs.dieDirs.push_back(dir + (die == 0 ? "/smi/" : "/smi1/"));
  }
  // The node is added before the hooks run, so they see nodeDir.
  const int node = AddLayoutNode(b);
  if (node != SimBoard::kNoNode) dirs.nodeDir = NodeDir(node);
  simfiles::PowerBoardFiles(b, dirs);
  simfiles::ClockBoardFiles(b, dirs);
  simfiles::SensorsBoardFiles(b, dirs);
  simfiles::MemoryBoardFiles(b, dirs);
  simfiles::MaintenanceBoardFiles(b, dirs);
  simfiles::FirmwareBoardFiles(b, dirs);
  simfiles::LogBoardFiles(b, dirs);
  simfiles::MetricsBoardFiles(b, dirs);
  simfiles::EnvironmentBoardFiles(b, dirs);
  return node;
}

int SimMachineBuilder::AddLayoutNode(const SimBoard& b) {
  if (b.layoutNode == SimBoard::kNoNode) return SimBoard::kNoNode;
  // Explicit ids are recorded as given, without a duplicate check.
  const int node = b.layoutNode == SimBoard::kAutoNode ? NextNode() : b.layoutNode;
  usedNodes_.push_back(node);
  const std::string n = NodeDir(node);
  // gpu_id 0 is replaced by 1000 + node, so node 2 reports 1002; the example's process vram ids
  // 1001 to 1003 are such values.
  const unsigned gpuId = b.gpuId != 0 ? b.gpuId : 1000u + static_cast<unsigned>(node);
  WriteFile(n + "/gpu_id", std::to_string(gpuId) + "\n");
  WriteFile(n + "/type", "gpu\n");
  WriteFile(n + "/location", b.busId + "\n");
  // The fallback ends in the node's four hex digits, e.g. node 3 gives "…000000000003".
  WriteFile(n + "/unique_id", (b.uniqueId.empty() ? "5a7e0000-0000-4000-8000-00000000" + Hex4(node).substr(2)
                                                  : b.uniqueId) + "\n");
  WriteFile(n + "/active", "1\n");
  std::ostringstream props;
  // Render minor is 127 + node, so node 1 gets 128.
  props << "drm_render_minor " << (127 + node) << "\n";
  props << "is_vf " << (b.isVf ? 1 : 0) << "\n";
  props << "topology_id " << node << "\n";
  for (const std::string& line : b.extraProperties) props << line << "\n";
  WriteFile(n + "/properties", props.str());
  // Written without a trailing newline.
  if (!b.inactiveReason.empty()) WriteFile(n + "/inactive_reason", b.inactiveReason);
  return node;
}

void SimMachineBuilder::AddNic(const SimNic& nic) {
  const std::string dir = MakePciFolder(nic.busId, nic.rootPort);
  WriteFile(dir + "/vendor", Hex4(nic.vendor) + "\n");
  WriteFile(dir + "/device", "0x1021\n");
  WriteFile(dir + "/class", "0x020700\n");
  WriteFile(dir + "/numa_node", std::to_string(nic.numaNode) + "\n");
  if (!nic.ibName.empty()) WriteFile(dir + "/infiniband/" + nic.ibName + "/node_type", "1: CA\n");
  if (nic.roce) WriteFile(dir + "/roce_enable", "1\n");
}

void SimMachineBuilder::AddProcess(const SimProcess& p) {
  const std::string dir = ClassDir() + "proc/" + p.folder;
  MakeDirs(dir);
  if (!p.nspid.empty()) WriteFile(dir + "/nspid", p.nspid + "\n");
  if (!p.name.empty()) WriteFile(dir + "/name", p.name + "\n");
  // One vram_<gpu id> file per entry, holding the byte count.
  for (const auto& v : p.vram) WriteFile(dir + "/vram_" + std::to_string(v.first), std::to_string(v.second) + "\n");
  // Ring folders are numbered by position; each pair is (type, gpu id).
  for (size_t i = 0; i < p.rings.size(); ++i) {
    const std::string ring = dir + "/ringbuf/" + std::to_string(i);
    WriteFile(ring + "/type", std::to_string(p.rings[i].first) + "\n");
    WriteFile(ring + "/gpuid", std::to_string(p.rings[i].second) + "\n");
  }
}

void SimMachineBuilder::AddPciFunction(const std::string& busId, int vendor, int device) {
  const std::string dir = MakePciFolder(busId, "-");
  WriteFile(dir + "/vendor", Hex4(vendor) + "\n");
  WriteFile(dir + "/device", Hex4(device) + "\n");
}

int SimMachineBuilder::AddCpuNode(int nodeId) {
  // Same id rules as AddLayoutNode: automatic ids come from NextNode and every id is recorded.
  const int node = nodeId == SimBoard::kAutoNode ? NextNode() : nodeId;
  usedNodes_.push_back(node);
  const std::string n = NodeDir(node);
  WriteFile(n + "/gpu_id", "0\n");
  WriteFile(n + "/type", "cpu\n");
  WriteFile(n + "/properties", "cpu_cores_count 64\n");
  return node;
}

void SimMachineBuilder::AddLink(int fromNode, int toNode, int type, int distance, bool direct) {
  const std::string folder = NodeDir(fromNode) + (direct ? "/direct_links/" : "/indirect_links/");
  int next = 0;
  while (FileExists(folder + std::to_string(next))) ++next;
  WriteFile(folder + std::to_string(next) + "/properties", "type " + std::to_string(type) + "\nto " +
                                                               std::to_string(toNode) + "\ndistance " +
                                                               std::to_string(distance) + "\n");
}

void SimMachineBuilder::SetDriverLoaded(bool loaded) {
  // The nvme line is always present; loading only prepends the driver's line.
  std::string text = "nvme 61440 3 - Live 0x0000000000000000\n";
  if (loaded) text = "tavren 5304320 0 - Live 0x0000000000000000\n" + text;
  WriteFile(root_ + "/proc/modules", text);
}

// Removes the file itself, unlike SetDriverLoaded(false), which keeps it without the driver line.
void SimMachineBuilder::RemoveProcModules() { std::filesystem::remove(root_ + "/proc/modules"); }

// Switches ClassDir and NodeDir to the fallback folder, built under devices/virtual and reached
// through a relative symlink; nothing written under the old class folder is carried over.
void SimMachineBuilder::UseFallbackClassFolder() {
  std::filesystem::remove_all(root_ + "/sys/class/tavren");
  classRel_ = "sys/class/qzcd/qzcd/";
  MakeDirs(root_ + "/sys/devices/virtual/qzcd/qzcd/layout/nodes");
  MakeSymlink("../../devices/virtual/qzcd/qzcd", root_ + "/sys/class/qzcd/qzcd");
}

void SimMachineBuilder::RemoveLayout() { std::filesystem::remove_all(ClassDir() + "layout"); }

// One local line, then one remote line per entry, in order.
void SimMachineBuilder::SetLayoutUuids(const std::string& local, const std::vector<std::string>& remote) {
  std::string text = "local_uuid " + local + "\n";
  for (const std::string& r : remote) text += "remote_uuid " + r + "\n";
  WriteFile(ClassDir() + "layout/properties", text);
}

void AddTwoDieBoards(SimMachineBuilder& sim, int boards) {
  for (int i = 0; i < boards; ++i) {
    SimBoard board;
    // Buses 0x20 ... 0xff of each domain.
    char busId[32];
    // 224 buses per domain: i 0 gives "0000:20:00.0", i 223 "0000:ff:00.0", i 224 "0001:20:00.0".
    // NUMA nodes alternate 0 and 1.
    std::snprintf(busId, sizeof busId, "%04x:%02x:00.0", i / 224, 0x20 + i % 224);
    board.busId = busId;
    board.dies = 2;
    board.numaNode = i % 2;
    sim.AddBoard(board);
  }
}

void BuildExampleMachine(const std::string& root) {
  SimMachineBuilder sim(root);
  // CPU node 0 is recorded first, so NextNode never hands it to a board with an automatic node.
  sim.AddCpuNode(0);
  SimBoard c0;  // C-class, two dies
  c0.busId = "0000:1a:00.0";
  c0.device = 0x4001;
  c0.cardName = "QZC810";
  c0.dies = 2;
  c0.numaNode = 0;
  c0.localCpuList = "0-15";
  c0.extraProperties = {"dpc_count 2", "dpc0_ap_mask 15", "dpc1_ap_mask 240", "ap_per_dpc 3"};
  const int n0 = sim.AddBoard(c0);
  SimBoard c1;  // C-class, one die
  c1.busId = "0000:3b:00.0";
  c1.device = 0x4000;
  c1.cardName = "QZC850";
  c1.numaNode = 0;
  c1.localCpuList = "0-15";
  const int n1 = sim.AddBoard(c1);
  SimBoard nb;  // N-class
  nb.busId = "0000:5c:00.0";
  nb.device = 0x0a01;
  nb.family = 1;
  nb.cardName = "QZN410";
  nb.numaNode = 1;
  nb.localCpuList = "16-31";
  sim.AddBoard(nb);
  SimBoard bad;  // present but unusable: the driver's files cannot be read
  bad.busId = "0000:86:00.0";
  bad.device = 0x4001;
  bad.smi = SimBoard::kUnreadable;
  bad.layoutNode = SimBoard::kNoNode;
  bad.numaNode = 1;
  bad.localCpuList = "16-31";
  sim.AddBoard(bad);
  SimBoard gvm;  // bound to the virtualisation driver
  gvm.busId = "0000:af:00.0";
  gvm.device = 0x4001;
  gvm.cardName = "QZC810";
  gvm.bound = true;
  gvm.layoutNode = SimBoard::kNoNode;
  gvm.numaNode = 1;
  gvm.localCpuList = "16-31";
  gvm.vfs = {{0, "0000:af:00.1", true}, {1, "0000:af:00.2", false}};
  sim.AddBoard(gvm);
  SimNic nic;  // InfiniBand card
  nic.busId = "0000:d8:00.0";
  nic.ibName = "mlx5_0";
  nic.numaNode = 1;
  sim.AddNic(nic);
  sim.AddPciFunction("0000:00:1f.0", 0x8086, 0x1bc1);
  // Board-to-board links run both ways with type 102 and distance 20; each board also links to CPU
  // node 0 with type 3 and distance 10.
  sim.AddLink(n0, n1, 102, 20);
  sim.AddLink(n1, n0, 102, 20);
  sim.AddLink(n0, 0, 3, 10);  // both C-class boards sit on NUMA node 0 (CPU node 0)
  sim.AddLink(n1, 0, 3, 10);
  // The driver's process tree. The process ids lie above the kernel's
  // largest pid, so no real process can ever be meant by them.
  SimProcess train;  // 2 GiB on the two-die board, a ring on the other C-class board
  train.folder = "4300001";
  train.nspid = "4300001";
  train.name = "python3";
  // Keyed by gpu id: 2147483648 bytes is 2 GiB and 4194304 bytes is 4 MiB.
  train.vram = {{1001, 2147483648ull}, {1002, 4194304ull}};
  train.rings = {{2, 1002}};
  sim.AddProcess(train);
  SimProcess idle;  // 4 MiB on the N-class board, no ring: below the threshold
  idle.folder = "4300002";
  idle.nspid = "4300002";
  idle.name = "qzrun";
  idle.vram = {{1003, 4194304ull}};
  sim.AddProcess(idle);
  sim.SetLayoutUuids("7c1f3a52-0d64-4b1e-9a0e-2f1c6b8d4e01", {"9e2b7d10-5a3c-4f8e-b1d2-6c0a9f3e7b12"});
  simfiles::PowerExampleFiles(sim);
  simfiles::ClockExampleFiles(sim);
  simfiles::SensorsExampleFiles(sim);
  simfiles::MemoryExampleFiles(sim);
  simfiles::MaintenanceExampleFiles(sim);
  simfiles::FirmwareExampleFiles(sim);
  simfiles::LogExampleFiles(sim);
  simfiles::MetricsExampleFiles(sim);
  simfiles::EnvironmentExampleFiles(sim);
}

void AppendReplies(const std::string& attributePath, const std::string& blocks) {
  // Makes sure the attribute exists, then appends the blocks after any replies already in its
  // ".replies" file.
  if (!FileExists(attributePath)) WriteFile(attributePath, "");
  WriteFile(attributePath + ".replies", ReadFile(attributePath + ".replies") + blocks);
}

SimLibraryGuard::SimLibraryGuard(const std::string& root) {
  // The root is set before Restart so the first initialisation sees the simulated tree; startCode_
  // keeps that first result.
  qzsml::platform::SetSimRootForTesting(root);
  startCode_ = Restart();
}

SimLibraryGuard::~SimLibraryGuard() { qzsml::platform::SetSimRootForTesting(""); }

int SimLibraryGuard::Restart() {
  // The sysfs root and manager path are cleared before each re-initialisation with flag 1.
  qzsml::QzSmlContext::Instance().SetSysfsRoot("");
  qzsml::QzSmlContext::Instance().SetManagerPath("");
  return qzSmlExInitWithFlags(1);
}

int BuiltMachineTest::Start() {
  // The first call creates the guard and returns its initial code; later calls re-initialise
  // through Restart.
  if (!library_) {
    library_ = std::make_unique<SimLibraryGuard>(dir_.path());
    return library_->startCode();
  }
  return library_->Restart();
}

void ExampleMachineTest::SetUp() {
  // Each test works on its own copy of the ExampleMachine() tree and stops at once if
  // initialisation does not succeed.
  CopyTree(ExampleMachine(), dir_.path());
  library_ = std::make_unique<SimLibraryGuard>(dir_.path());
  ASSERT_EQ(library_->startCode(), QZ_SML_SUCCESS);
}

}  // namespace qztest
