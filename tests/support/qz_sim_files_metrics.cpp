#include "support/qz_sim_files.h"

#include <string>

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

namespace {

// Two sockets of 2 CPUs each are enough for the readers (they take the first
// "model name" line).
std::string CpuInfo() {
  std::string text;
  for (int cpu = 0; cpu < 4; ++cpu) {
    const int socket = cpu / 2;
    text += "processor\t: " + std::to_string(cpu) +
            "\n"
            "vendor_id\t: GenuineIntel\n"
            "cpu family\t: 6\n"
            "model\t\t: 106\n"
            "model name\t: Intel(R) Xeon(R) Gold 6330 CPU @ 2.00GHz\n"
            "stepping\t: 6\n"
            "microcode\t: 0xd0003a5\n"
            "cpu MHz\t\t: 2000.000\n"
            "cache size\t: 43008 KB\n"
            "physical id\t: " +
            std::to_string(socket) +
            "\n"
            "siblings\t: 2\n"
            "core id\t\t: " +
            std::to_string(cpu % 2) +
            "\n"
            "cpu cores\t: 2\n"
            "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov\n"
            "bogomips\t: 4000.00\n"
            "address sizes\t: 46 bits physical, 57 bits virtual\n"
            "\n";
  }
  return text;
}

const char kMemInfo[] =
    "MemTotal:       527951228 kB\n"
    "MemFree:        498227740 kB\n"
    "MemAvailable:   511920384 kB\n"
    "Buffers:          1262548 kB\n"
    "Cached:          14811876 kB\n"
    "SwapCached:            0 kB\n"
    "Active:           6035912 kB\n"
    "Inactive:        12046368 kB\n"
    "SwapTotal:        8388604 kB\n"
    "SwapFree:         8388604 kB\n"
    "HugePages_Total:       0\n"
    "Hugepagesize:       2048 kB\n";

}  // namespace

// Host identity that the fixed information of a metrics run reads: the DMI
// product and board names, the CPU model and the memory amounts.
void MetricsMachineFiles(SimMachineBuilder& sim) {
  WriteFile(sim.root() + "/sys/devices/virtual/dmi/id/product_name", "QS-8G2U GPU Server\n");
  WriteFile(sim.root() + "/sys/devices/virtual/dmi/id/board_name", "QB-S8G2 Mainboard\n");
  WriteFile(sim.root() + "/proc/cpuinfo", CpuInfo());
  WriteFile(sim.root() + "/proc/meminfo", kMemInfo);
}

void MetricsBoardFiles(const SimBoard& /*board*/, const SimBoardDirs& /*dirs*/) {}

void MetricsExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
