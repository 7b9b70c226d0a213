/*
 * Builds the simulated sysfs, debugfs, procfs and firmware files that the maintenance tools read.
 * MaintenanceMachineFiles writes the host-wide files. MaintenanceBoardFiles writes each board's
 * PCI and per-die attribute files from its SimBoard description. MaintenanceExampleFiles adds the
 * memory map and the SR-IOV state of the example machine. Command attributes get reply text made
 * of "> request" lines, each followed by the reply for that request; attributes that other
 * services also fill get their blocks through AppendReplies.
 */
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/qz_sim_files.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

namespace {

// An existing file is left untouched, so content another writer put at this path first is kept;
// only a missing path gets the given content.
void WriteIfMissing(const std::string& path, const std::string& content) {
  if (!FileExists(path)) WriteFile(path, content);
}

// PCI configuration space of a board: vendor and device id, the command
// register with memory decoding off (bit 1), the status register.
std::string ConfigSpace(const SimBoard& board) {
  std::string bytes(64, '\0');
  // Stores a 16-bit value little-endian at offset at, as PCI configuration space is laid out; for
  // example, 0x1234 becomes bytes 0x34 then 0x12.
  auto put16 = [&](size_t at, unsigned v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>((v >> 8) & 0xff);
  };
  put16(0, static_cast<unsigned>(board.vendor));
  put16(2, static_cast<unsigned>(board.device));
  put16(4, 0x0404);  // bus master, INTx disabled; memory decoding off
  put16(6, 0x0010);  // capability list
  return bytes;
}

// The board's BAR 5 lies at 0xe0000000 + bus number * 1 MiB, 1 MiB long;
// BAR 0 is its 64-bit memory window.
std::string ResourceFile(const SimBoard& board, std::uint64_t* bar5) {
  // Characters 5-6 of the bus id are read as the hex bus number, so 0000:1a:00.0 gives bus 0x1a; a
  // shorter id makes substr throw, and non-hex digits make stoul throw.
  const unsigned bus = static_cast<unsigned>(std::stoul(board.busId.substr(5, 2), nullptr, 16));
  *bar5 = 0xe0000000ull + (static_cast<std::uint64_t>(bus) << 20);
  char text[512];
  std::snprintf(text, sizeof text,
                "0x%016llx 0x%016llx 0x000000000014220c\n"
                "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
                "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
                "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
                "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
                "0x%016llx 0x%016llx 0x0000000000040200\n"
                "0x0000000000000000 0x0000000000000000 0x0000000000000000\n",
                0x380000000000ull + (static_cast<unsigned long long>(bus) << 36),
                0x380000000000ull + (static_cast<unsigned long long>(bus) << 36) + 0xfffffffffull,
                static_cast<unsigned long long>(*bar5), static_cast<unsigned long long>(*bar5 + 0xfffff));
  return text;
}

}  // namespace

void MaintenanceMachineFiles(SimMachineBuilder& sim) {
  const std::string& root = sim.root();
  // Device nodes are regular files on a simulated machine.
  WriteIfMissing(root + "/dev/qzcd", "");
  WriteIfMissing(root + "/dev/qzgvm", "");
  WriteIfMissing(root + "/dev/mem", "");
  // Two NUMA nodes of 16 CPUs each, written unconditionally.
  WriteFile(root + "/sys/devices/system/node/node0/cpulist", "0-15\n");
  WriteFile(root + "/sys/devices/system/node/node1/cpulist", "16-31\n");
  WriteFile(root + "/sys/devices/system/node/possible", "0-1\n");
  WriteFile(root + "/lib/firmware/pptable.bin", "PPTABLE-FACTORY\n");
  // The update pre-check reads two registers through the debugfs window.
  WriteIfMissing(root + "/sys/kernel/debug/qzcd/select_gpu_id", "0\n");
  AppendReplies(root + "/sys/kernel/debug/qzcd/reg_dump",
                "> 0x010c04c4\nreg 0x010c04c4 val 0x00001400\n"
                "> 0x010c0504\nreg 0x010c0504 val 0x00001500\n");
}

void MaintenanceBoardFiles(const SimBoard& board, const SimBoardDirs& dirs) {
  std::uint64_t bar5 = 0;
  WriteFile(dirs.pciDir + "/config", ConfigSpace(board));
  WriteFile(dirs.pciDir + "/resource", ResourceFile(board, &bar5));
  // A negative sriovTotalVfs means the board gets no SR-IOV files. Otherwise numvfs is half the
  // total, rounded down, so 7 gives 3.
  if (board.sriovTotalVfs >= 0) {
    WriteFile(dirs.pciDir + "/sriov_totalvfs", std::to_string(board.sriovTotalVfs) + "\n");
    WriteFile(dirs.pciDir + "/sriov_numvfs", std::to_string(board.sriovTotalVfs / 2) + "\n");
  }
  if (board.bound) {
    AppendReplies(dirs.pciDir + "/regdump",
                  "> 0x010c04c4\nreg 0x010c04c4 val 0x00001400\n"
                  "> 0x010c0504\nreg 0x010c0504 val 0x00001500\n");
  }
  // Boards without die folders get no reset or bus attributes. File names are appended directly to
  // each die path, so those paths must carry their own trailing separator.
  if (dirs.dieDirs.empty()) return;
  WriteFile(dirs.dieDirs[0] + "forcewarmreset", "");
  WriteFile(dirs.dieDirs[0] + "flr", "0\n");
  if (board.bound) {
    WriteFile(dirs.dieDirs[0] + "pfflr", "0\n");
    std::string vfflr;
    // One line per virtual function, so VFs 1 and 2 give the lines vf1: 0 and vf2: 0. No vfflr
    // file is written when the board has no VFs.
    for (const SimVf& vf : board.vfs) vfflr += "vf" + std::to_string(vf.number) + ": 0\n";
    if (!vfflr.empty()) WriteFile(dirs.dieDirs[0] + "vfflr", vfflr);
  }
  for (const std::string& die : dirs.dieDirs) {
    WriteFile(die + "readsmbus", "");
    // The third request gets the reply not support, which covers a bus read the device rejects.
    WriteFile(die + "readsmbus.replies",
              "> i2c0 0x50 0\ndata: 0x7a\n"
              "> i2c0 0x58 139\ndata: 0x2f\n"
              "> i2c1 0x40 1\nnot support\n");
    WriteFile(die + "readpmbus", "");
    WriteFile(die + "readpmbus.replies",
              "> i2c0 0x58 139 0x2\ndata: abcdefghij\n"
              "> i2c0 0x58 136 0x0\ndata: 0x0c80\n");
    WriteFile(die + "writesmbus", "");
    WriteFile(die + "writepmbus", "");
    WriteFile(die + "testmode", "0\n");
    WriteFile(die + "dumppptable", "version: 0x0207\npower limit: 300 W\nsoc clock max: 1500 MHz\n");
    WriteFile(die + "resetprofile", "0\n");
    WriteFile(die + "updatepptable", "0\n");
    // Security, firmware update, CTF, counter and DIDT attributes are written only for family 2
    // boards; other families stop here for this die.
    if (board.family != 2) continue;
    WriteFile(die + "securityctl", "0\n");
    WriteFile(die + "updatefw", "0\n");
    WriteFile(die + "ctfctrl", "0\n");
    WriteFile(die + "ctfctrl.replies",
              "> 0\n0\n"
              "> 1\n3\n"
              "> 2 0\n12345 7\n"
              "> 2 1\n0 0\n");
    std::string counters;
    // Kinds 1 to 4 get two blocks each. Sub-command 0 reports kind × 10, except kind 2, which
    // reports 1234; sub-command 1 reports 0. Kind 3 thus gives the request 3 0 with the reply
    // counter3: 30.
    for (int kind = 1; kind <= 4; ++kind) {
      const std::string k = std::to_string(kind);
      counters += "> " + k + " 0\ncounter" + k + ": " + (kind == 2 ? "1234" : std::to_string(kind * 10)) + "\n";
      counters += "> " + k + " 1\ncounter" + k + ": 0\n";
    }
    AppendReplies(die + "counterctl", counters);
    AppendReplies(die + "lp2counter", "> 1\n42\n> 0\n0\n");
    // The power service's DIDT blocks are also appended to didtctl, so both sets of requests end
    // up in one reply file.
    AppendReplies(die + "didtctl", "> 6 40 0 0\ndidt ext param: 40\n> 6 0 0 0\ndidt ext param: 0\n");
  }
}

void MaintenanceExampleFiles(SimMachineBuilder& sim) {
  const std::string& root = sim.root();
  // The kernel's memory map: the GPUs of the example machine sit in the
  // 64-bit window of the root complex, which has room for their VFs.
  WriteFile(root + "/proc/iomem",
            "00000000-00000fff : Reserved\n"
            "00001000-0009ffff : System RAM\n"
            "00100000-7fffffff : System RAM\n"
            "e0000000-efffffff : PCI Bus 0000:00\n"
            "  e1a00000-e1afffff : PCI Bus 0000:1a\n"
            "    e1a00000-e1afffff : 0000:1a:00.0\n"
            "  e3b00000-e3bfffff : PCI Bus 0000:3b\n"
            "    e3b00000-e3bfffff : 0000:3b:00.0\n"
            "  fec00000-fec003ff : IOAPIC 0\n"
            "100000000-47fffffff : System RAM\n"
            "380000000000-3bffffffffff : PCI Bus 0000:00\n"
            "  381a00000000-381affffffff : PCI Bus 0000:1a\n"
            "    381a00000000-381affffffff : 0000:1a:00.0\n"
            "  383b00000000-383bffffffff : PCI Bus 0000:3b\n"
            "    383b00000000-383bffffffff : 0000:3b:00.0\n"
            "  385c00000000-385cffffffff : PCI Bus 0000:5c\n"
            "    385c00000000-385cffffffff : 0000:5c:00.0\n"
            "  3a0000000000-3a00000fffff : 0000:00:1f.0\n");
  // The board bound to the virtualisation driver offers SR-IOV.
  WriteFile(sim.PciDir("0000:af:00.0") + "/sriov_totalvfs", "4\n");
  WriteFile(sim.PciDir("0000:af:00.0") + "/sriov_numvfs", "2\n");
  // The virtualisation driver has one board of another machine slot in use.
  WriteFile(root + "/sys/module/qzgvm/parameters/process_mgr", "gpu\tpid\tbus\n0\t4300003\td800\n");
}

}  // namespace simfiles
}  // namespace qztest
