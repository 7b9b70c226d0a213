// Files of the GPU slices, the firmware log, the versions and the driver
// events (see sim/machines/README.md, "GPU slices, firmware log, versions,
// events").
#include <string>
#include <vector>

#include "support/qz_sim_files.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {

namespace {

// Core lines of "loglevel" and module lines of "logmodule" by board kind.
std::vector<std::string> FirmwareCores(const SimBoard& board) {
  if (board.family == 1) return {"SMP0", "SMP1", "CCX0", "CCX1", "CCX2", "CCX3"};
  if (board.isaMajor == 15 && board.isaMinor == 0) return {"SMP0", "SMP1", "YCORE", "ETH", "DISP"};
  return {"SMP0", "SMP1", "CCX0", "CCX1", "CCX2", "YCORE"};
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// "showfwinfo": one line per firmware component of the board.
std::string FirmwareInfo(const SimBoard& board) {
  std::vector<std::string> parts;
  if (board.family == 1) {
    parts = {"smp0", "smp1", "ccx0", "ccx1", "ccx2", "ccx3"};
  } else if (board.isaMajor == 15 && board.isaMinor == 0) {
    parts = {"smp0", "smp1", "mcu", "vr0", "vr1"};
  } else {
    parts = {"smp0", "smp1", "ccx0", "ccx1", "ccx2", "mcu", "vr0", "vr1"};
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    text += parts[i] + " firmware version: 1." + std::to_string(i) + ".7\n";
  }
  return text;
}

void WriteFirmwareLogFiles(const SimBoard& board, const std::string& dieDir) {
  std::string levels;
  std::string modules;
  for (const std::string& core : FirmwareCores(board)) {
    levels += core + ": " + (core == "SMP0" ? "INFO" : "WARN") + "\n";
    modules += Lower(core) + ": 0x1f\n";
  }
  WriteFile(dieDir + "loglevel", levels);
  WriteFile(dieDir + "logmodule", modules);
}

void WriteVersionFiles(const SimBoard& board, const std::string& dieDir) {
  WriteFile(dieDir + "showvbios", "vbios version: 017.004.000.027\n");
  WriteFile(dieDir + "showdriverversion", "driver version: 2.6.1\n");
  WriteFile(dieDir + "showpptableversion", "pptable version: 0x0000002b\n");
  WriteFile(dieDir + "showfwinfo", FirmwareInfo(board));
}

void WriteEventFiles(const SimBoard& board, const std::string& dieDir) {
  const std::string header = "domain bus type detail\n";
  WriteFile(dieDir + "pci_aer_ue", header);
  WriteFile(dieDir + "pci_aer_ce", header + "0 3 BadTLP receiver error at 2024-05-01 10:00:00\n" +
                                       "0 3 Timeout completion timeout at 2024-05-01 10:02:11\n");
  if (board.family == 2) WriteFile(dieDir + "pci_synfld", header);
  WriteFile(dieDir + "pci_dbe", header);
  WriteFile(dieDir + "pci_mmio_inv", "count flag time\n0 0 -\n");
}

// The slice files of a board in sGPU mode with `slices` slices (folders
// sgpu0 ...), their statistics in the die-0 folder and their layout nodes
// (number 100 * parent node + 1 + slice, type "sgpu-sub-dev"); the parent's
// layout node becomes "sgpu-parent-dev".
void WriteSgpuFiles(const SimBoardDirs& dirs, const std::string& busId, int slices) {
  const std::string pool = dirs.pciDir + "/sgpu/";
  const int parentNode =
      dirs.nodeDir.empty() ? 0 : std::stoi(dirs.nodeDir.substr(dirs.nodeDir.find_last_of('/') + 1));
  WriteFile(dirs.pciDir + "/model", "sgpu\n");
  WriteFile(pool + "create", "");
  WriteFile(pool + "remove", "");
  WriteFile(pool + "available_devcnt", std::to_string(16 - slices) + "\n");
  WriteFile(pool + "total_vram_quota", "32768\n");
  WriteFile(pool + "available_vram_quota", std::to_string(32768 - 4096 * slices) + "\n");
  WriteFile(pool + "available_sched_quota", std::to_string(100 - 25 * slices) + "\n");
  WriteFile(pool + "sched_timeslice", "5\n");
  WriteFile(pool + "sched_class", "0\n");
  if (!dirs.nodeDir.empty()) WriteFile(dirs.nodeDir + "/type", "sgpu-parent-dev\n");
  for (int i = 0; i < slices; ++i) {
    const std::string n = std::to_string(i);
    const int node = parentNode * 100 + 1 + i;
    const unsigned gpuId = 1000u + static_cast<unsigned>(node);
    const std::string slice = pool + "sgpu" + n + "/";
    WriteFile(slice + "vram_quota", "4096\n");
    WriteFile(slice + "sched_quota", "25\n");
    WriteFile(slice + "sched_priority", "1\n");
    WriteFile(slice + "minor", std::to_string(200 + i) + "\n");
    WriteFile(slice + "online", "1\n");
    WriteFile(slice + "node_id", std::to_string(node) + "\n");
    WriteFile(slice + "gpu_id", std::to_string(gpuId) + "\n");
    WriteFile(slice + "alias", "slice" + n + "\n");
    WriteFile(slice + "annotations", "name=train" + n + ";id=job-" + n + ";owner=ops\n");
    if (!dirs.dieDirs.empty()) {
      const std::string stats = dirs.dieDirs[0] + "sgpu" + n + "/";
      WriteFile(stats + "utilization", std::to_string(30 + i) + "\n");
      WriteFile(stats + "meminfo", "total 4294967296\nused 1073741824\nfree 3221225472\n");
      WriteFile(stats + "overrun", "ycore: 0\nvpue: " + n + "\nvpud: 0\n");
    }
    if (!dirs.nodeDir.empty()) {
      const std::string layout = dirs.nodeDir.substr(0, dirs.nodeDir.find_last_of('/') + 1) + std::to_string(node);
      WriteFile(layout + "/gpu_id", std::to_string(gpuId) + "\n");
      WriteFile(layout + "/type", "sgpu-sub-dev\n");
      WriteFile(layout + "/location", busId + "\n");
      WriteFile(layout + "/local_id", n + "\n");
      WriteFile(layout + "/unique_id", "5a7e5100-0000-4000-8000-0000000" + std::to_string(node) + "\n");
      WriteFile(layout + "/active", "1\n");
    }
  }
}

}  // namespace

namespace simfiles {

void FirmwareMachineFiles(SimMachineBuilder& sim) {
  // The driver's character devices: empty regular files (the tests' device
  // operations never reach them); another area may have made them already.
  for (const char* node : {"/dev/qzcd", "/dev/qzgvm"}) {
    if (!FileExists(sim.root() + node)) WriteFile(sim.root() + node, "");
  }
  // What the platform library stand-ins answer once a test puts them beside
  // these files (InstallPlatformLibraries).
  WriteFile(sim.root() + "/opt/zuna/lib/libzkruntime.answer", "0 12030 4 7\n");
  WriteFile(sim.root() + "/opt/qzn410/lib/libqzsdk.answer", "0 1.8.2.5\n");
}

void FirmwareBoardFiles(const SimBoard& board, const SimBoardDirs& dirs) {
  if (!board.sgpuMode.empty()) WriteFile(dirs.pciDir + "/model", board.sgpuMode + "\n");
  if (board.sgpuSlices > 0) WriteSgpuFiles(dirs, board.busId, board.sgpuSlices);
  if (board.smi == SimBoard::kUnreadable) {
    // A present but unusable board: only its VBIOS version still reads.
    for (int die = 0; die < board.dies; ++die) {
      WriteFile(dirs.pciDir + (die == 0 ? "/smi/" : "/smi1/") + "showvbios", "vbios version: 017.003.000.011\n");
    }
  }
  for (size_t die = 0; die < dirs.dieDirs.size(); ++die) {
    WriteFirmwareLogFiles(board, dirs.dieDirs[die]);
    WriteVersionFiles(board, dirs.dieDirs[die]);
    if (die == 0) WriteEventFiles(board, dirs.dieDirs[die]);
  }
}

void FirmwareExampleFiles(SimMachineBuilder& sim) {
  // The one-die C-class board (layout node 2) is in sGPU mode with two slices.
  SimBoardDirs dirs;
  dirs.root = sim.root();
  dirs.pciDir = sim.PciDir("0000:3b:00.0");
  dirs.dieDirs = {dirs.pciDir + "/smi/"};
  dirs.nodeDir = sim.NodeDir(2);
  WriteSgpuFiles(dirs, "0000:3b:00.0", 2);
}

}  // namespace simfiles
}  // namespace qztest
