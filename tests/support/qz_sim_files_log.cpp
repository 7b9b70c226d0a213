// Files of the log collection: the firmware log ring tables and texts beside
// the driver nodes, the system logs, the kernel driver's diagnostic script and
// log level, procfs memory files, and a user's home folder with user-mode logs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/qz_sim_files.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

namespace {

constexpr unsigned long long kRingSize = 0x200000;
constexpr unsigned long long kQzcRingBase = 0x1eae00000ull;  // C-class regions smp0 .. ccx2
constexpr unsigned long long kQznRingBase = 0x1f4200000ull;  // N-class regions smp0 .. ccx3
const char* const kRegions[] = {"smp0", "smp1", "ccx0", "ccx1", "ccx2", "ccx3"};

std::string Hex(unsigned long long value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// The next free offset of a node: past the last ring or answer of its table.
unsigned long long NextOffset(const std::string& table) {
  std::istringstream lines(ReadFile(table));
  std::string line;
  unsigned long long end = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    unsigned long long offset = 0, length = kRingSize;
    bool any = false;
    while (words >> word) {
      if (word.rfind("offset=", 0) == 0) {
        offset = std::stoull(word.substr(7), nullptr, 0);
        any = true;
      } else if (word.rfind("length=", 0) == 0) {
        length = std::stoull(word.substr(7), nullptr, 0);
      }
    }
    if (any && offset + length > end) end = offset + length;
  }
  return end;
}

void AppendLine(const std::string& path, const std::string& line) {
  WriteFile(path, ReadFile(path) + line + "\n");
}

// One ring: its text file beside the node's table and the table's ring row.
// smp rings carry the version header, ccx rings do not.
void AddRing(const std::string& root, const std::string& node, unsigned long long offset,
             const std::string& name, const std::string& region, const std::string& who) {
  const std::string folder = node + "-rings/";
  std::string text = "end\n";
  if (region.rfind("smp", 0) == 0) text += "v01\n";
  text += "[fw " + region + "] " + who + ": firmware log started\n";
  text += "[fw " + region + "] " + who + ": heartbeat 1\n";
  WriteFile(root + folder + name, text);
  const std::string nodeName = node.substr(node.rfind('/') + 1);
  AppendLine(root + node + ".rings",
             "ring offset=" + Hex(offset) + " text=" + nodeName + "-rings/" + name);
}

unsigned ReadGpuId(const std::string& nodeDir) {
  std::istringstream in(ReadFile(nodeDir + "/gpu_id"));
  unsigned id = 0;
  in >> id;
  return id;
}

}  // namespace

void LogMachineFiles(SimMachineBuilder& sim) {
  for (const char* node : {"/dev/qzcd", "/dev/qzgvm"}) {
    if (!FileExists(sim.root() + node)) WriteFile(sim.root() + node, "");
  }
  // The driver takes "<every module>=<level>" and reads back as "0x<level>".
  const std::string level = sim.root() + "/sys/module/tavren/parameters/log_level";
  WriteFile(level, "0x4\n");
  std::string modules;
  for (int module = 0; module <= 35; ++module) modules += (module == 0 ? "" : ",") + std::to_string(module);
  std::string replies;
  for (int value = 0; value <= 8; ++value) {
    replies += "> " + modules + "=" + std::to_string(value) + "\n0x" + std::to_string(value) + "\n";
  }
  WriteFile(level + ".replies", replies);
  // The platform's tools service, root's, listens on 127.0.0.1:50051
  // (0xC383); a client of uid 1000 is connected to it.
  WriteFile(sim.root() + "/proc/net/tcp",
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 0100007F:C383 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4300051 1 "
            "0000000000000000 100 0 0 10 0\n"
            "   1: 0100007F:9C40 0100007F:C383 01 00000000:00000000 00:00000000 00000000  1000        0 4300052 1 "
            "0000000000000000 20 4 30 10 -1\n");
}

void LogBoardFiles(const SimBoard& board, const SimBoardDirs& dirs) {
  if (dirs.dieDirs.empty() || board.isVf) return;
  const std::string& root = dirs.root;
  const std::string who = board.busId;
  std::string bus = board.busId;
  for (char& c : bus) {
    if (c == ':' || c == '.') c = '-';
  }
  if (board.bound) {
    // "smp" rings through the virtualisation driver, keyed by PCI address.
    unsigned domain = 0, b = 0, dev = 0, fn = 0;
    std::sscanf(board.busId.c_str(), "%x:%x:%x.%x", &domain, &b, &dev, &fn);
    const unsigned key = domain << 16 | b << 8 | dev << 3 | fn;
    const std::string table = root + "/dev/qzgvm.rings";
    for (size_t die = 0; die < dirs.dieDirs.size(); ++die) {
      for (int smp = 0; smp < 2; ++smp) {
        const unsigned long long offset = NextOffset(table);
        AppendLine(table, "gvm key=" + Hex(key) + " die=" + std::to_string(die) + " smp=" +
                              std::to_string(smp) + " offset=" + Hex(offset) + " length=" + Hex(kRingSize));
        AddRing(root, "/dev/qzgvm", offset, bus + "-die" + std::to_string(die) + "-" + kRegions[smp],
                kRegions[smp], who);
      }
    }
    return;
  }
  if (dirs.nodeDir.empty()) return;
  const unsigned gpuId = ReadGpuId(dirs.nodeDir);
  const std::string table = root + "/dev/qzcd.rings";
  for (size_t die = 0; die < dirs.dieDirs.size(); ++die) {
    const unsigned long long key = die << 16 | gpuId;
    const std::string prefix = bus + "-die" + std::to_string(die) + "-";
    if (board.family == 1) {
      // N-class: one window of device memory holds the six rings; the "smp"
      // rings are also answered one by one inside it.
      const unsigned long long window = NextOffset(table);
      AppendLine(table, "gpuid key=" + Hex(key) + " offset=" + Hex(window) + " length=" +
                            Hex(6 * kRingSize) + " window=" + Hex(kQznRingBase));
      for (int k = 0; k < 2; ++k) {
        AppendLine(table, "region key=" + Hex(key) + " ring=" + std::to_string(k + 1) + " offset=" +
                              Hex(window + k * kRingSize) + " length=" + Hex(kRingSize) +
                              " window=" + Hex(kQznRingBase + k * kRingSize));
      }
      for (int k = 0; k < 6; ++k) {
        AddRing(root, "/dev/qzcd", window + k * kRingSize, prefix + kRegions[k], kRegions[k], who);
      }
    } else {
      // C-class (and others): five rings, each answered by its ring id.
      for (int k = 0; k < 5; ++k) {
        const unsigned long long offset = NextOffset(table);
        AppendLine(table, "region key=" + Hex(key) + " ring=" + std::to_string(k + 1) + " offset=" +
                              Hex(offset) + " length=" + Hex(kRingSize) +
                              " window=" + Hex(kQzcRingBase + k * kRingSize));
        AddRing(root, "/dev/qzcd", offset, prefix + kRegions[k], kRegions[k], who);
      }
    }
  }
}

void LogExampleFiles(SimMachineBuilder& sim) {
  const std::string root = sim.root();
  // System logs: the kernel log with its rotations, messages, the system log.
  WriteFile(root + "/var/log/kern.log",
            "Mar  7 09:05:01 qzsim-node kernel: tavren 0000:1a:00.0: firmware loaded\n"
            "Mar  7 09:05:02 qzsim-node kernel: tavren 0000:3b:00.0: firmware loaded\n");
  WriteFile(root + "/var/log/kern.log.1", "Mar  6 23:59:59 qzsim-node kernel: tavren: module loaded\n");
  WriteFile(root + "/var/log/kern.log.2.gz", "(compressed kernel log of Mar  5)\n");
  WriteFile(root + "/var/log/messages", "Mar  7 09:05:01 qzsim-node systemd[1]: Started qzcd.\n");
  WriteFile(root + "/var/log/syslog",
            "Mar  7 09:05:03 qzsim-node python3[4300001]: QZSDK: context created\n");
  WriteFile(root + "/var/log/syslog.1", "Mar  6 22:00:00 qzsim-node cron[812]: job done\n");
  WriteFile(root + "/var/log/journal/QZSDK", "Mar 07 09:05:03 qzsim-node QZSDK[4300002]: device 2 opened\n");
  WriteFile(root + "/var/log/journal/QZCOMPUTE",
            "Mar 07 09:05:04 qzsim-node QZCOMPUTE[4300002]: queue created\n");
  WriteFile(root + "/dev/kmsg", "[    0.000000] Linux version 6.1.0 (sim)\n"
                                "[   12.345678] tavren 0000:1a:00.0: firmware loaded\n");

  // The kernel driver's diagnostic script writes its report into its working folder.
  const std::string script = root + "/usr/bin/kmd_diagnostic.sh";
  WriteFile(script,
            "#!/bin/sh\n"
            "# Diagnostic script of the simulated kernel driver: writes its report\n"
            "# into the working folder.\n"
            "{\n"
            "  echo \"kmd diagnostic report\"\n"
            "  echo \"module: tavren\"\n"
            "  echo \"devices: 0000:1a:00.0 0000:3b:00.0 0000:5c:00.0 0000:af:00.0\"\n"
            "} > kmd_diagnostic_report.txt\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);

  // Memory figures of process 4300001 (the host's are the metrics area's /proc/meminfo).
  WriteFile(root + "/proc/4300001/status",
            "Name:\tpython3\n"
            "State:\tS (sleeping)\n"
            "Pid:\t4300001\n"
            "VmPeak:\t 8388608 kB\n"
            "VmSize:\t 8192000 kB\n"
            "VmRSS:\t 1310720 kB\n"
            "Threads:\t12\n");

  // A user's home folder: user-mode logs of the listed process 4300001 and
  // of a process the port file does not list, and the port file.
  const std::string home = root + "/home/qz/";
  WriteFile(home + "qzlog/umd/zkrt.4300001.log", "[umd] 4300001 python3: context created\n");
  WriteFile(home + "qzlog/umd/zkrt.4300009.log", "[umd] 4300009 train: ended long ago\n");
  WriteFile(home + "qzlog/umd/.zkrt.lock", "");
  WriteFile(home + "zkRpcPort.ini", "4300001,50052,python3\n");
  // The platform tools services (replies of the stand-in library, per port).
  WriteFile(root + "/zktx/50051/logdir", "true,$HOME/qzlog/umd/\n");
  WriteFile(root + "/zktx/50052/loglevel", "true;APP=info;ZKC=warning;PRF=debug\n");
  WriteFile(root + "/zktx/50052/loglevelset", "true\n");
}

}  // namespace simfiles
}  // namespace qztest
