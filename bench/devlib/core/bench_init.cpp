// Library start-up on a simulated 16-board machine, against a plain loop
// that reads the same driver and PCI files once.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/qz_context.h"
#include "core/qz_platform.h"
#include "qzsml.h"

namespace fs = std::filesystem;
using qzsml::platform::MapPath;

namespace {

// Parent directories are created first so any nested attribute path can be written in one call.
void Put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// 16 C-class boards with layout nodes, one root port each.
std::string MakeMachine() {
  // mkdtemp rewrites the trailing XXXXXX of this array in place.
  char tmpl[] = "/tmp/qz_bench_init_XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  const fs::path classDir = fs::path(root) / "sys/class/tavren/qzcd/layout/nodes";
  for (int i = 0; i < 16; ++i) {
    char bus[16];
    char port[16];
    // For i = 0 the bus is "0000:10:00.0" and the port "0000:00:01.0"; for i = 15 they are
    // "0000:88:00.0" and "0000:00:10.0". Each fits the 16-byte buffers with room for the
    // terminator.
    std::snprintf(bus, sizeof bus, "0000:%02x:00.0", 0x10 + i * 8);
    std::snprintf(port, sizeof port, "0000:00:%02x.0", i + 1);
    const fs::path dev = fs::path(root) / "sys/devices/pci0000:00" / port / bus;
    Put(dev / "vendor", "0x7a31\n");
    Put(dev / "device", "0x4001\n");
    Put(dev / "subsystem_vendor", "0x7a31\n");
    Put(dev / "subsystem_device", "0x0100\n");
    // i / 8 puts boards 0 to 7 on node 0 and boards 8 to 15 on node 1.
    Put(dev / "numa_node", std::to_string(i / 8) + "\n");
    Put(dev / "smi/pcipowerstate", "D0\n");
    Put(dev / "smi/showvendorid", "vendor id: 0x7a31\n");
    Put(dev / "smi/showcardname", "QZC810\n");
    Put(dev / "smi/showisaversion", "major: 10\nminor: 0\n");
    Put(dev / "smi/showboardtype", "1\n");
    Put(dev / "smi/showtopology", "topology kind: 1\nswitch group: 0\ndie_id: 0\n");
    fs::create_directories(fs::path(root) / "sys/bus/pci/drivers/qzcd");
    fs::create_directories(fs::path(root) / "sys/bus/pci/devices");
    // Four ".." steps climb from the device directory to sys, so the link resolves inside the
    // temporary root rather than the host's /sys.
    fs::create_symlink("../../../../bus/pci/drivers/qzcd", dev / "driver");
    // Three ".." steps climb from sys/bus/pci/devices to sys, making each bus entry point back at
    // its device directory.
    fs::create_symlink(std::string("../../../devices/pci0000:00/") + port + "/" + bus,
                       fs::path(root) / "sys/bus/pci/devices" / bus);
    // Nodes are named 1 to 16, and each node's location file names the bus of the board created in
    // the same iteration.
    const fs::path node = classDir / std::to_string(i + 1);
    Put(node / "gpu_id", std::to_string(1000 + i) + "\n");
    Put(node / "type", "gpu\n");
    Put(node / "location", std::string(bus) + "\n");
    Put(node / "unique_id", "uuid-" + std::to_string(i) + "\n");
    Put(node / "active", "1\n");
    Put(node / "properties", "drm_render_minor 128\nis_vf 0\ntopology_id 1\n");
  }
  Put(fs::path(root) / "proc/modules", "tavren 5304320 0 - Live 0x0\n");
  return root;
}

std::string ReadFirstLine(const std::string& path) {
  // MapPath turns the absolute path into a path under the simulated root. Only the first line is
  // read, so a multi-line file such as showtopology counts once.
  std::ifstream in(MapPath(path));
  std::string line;
  std::getline(in, line);
  return line;
}

// The same files as discovery, read once each without any modelling.
int PlainScan() {
  // On the tree from MakeMachine, each node adds 6 and each device adds 11 (10 files plus the
  // driver link), 272 in all.
  int found = 0;
  const std::string nodes = "/sys/class/tavren/qzcd/layout/nodes/";
  for (const auto& e : fs::directory_iterator(MapPath(nodes))) {
    const std::string n = nodes + e.path().filename().string();
    for (const char* f : {"/gpu_id", "/type", "/properties", "/location", "/active", "/unique_id"}) {
      found += !ReadFirstLine(n + f).empty();
    }
  }
  const std::string pci = "/sys/bus/pci/devices";
  for (const auto& e : fs::directory_iterator(MapPath(pci))) {
    const std::string d = pci + "/" + e.path().filename().string();
    for (const char* f : {"/vendor", "/device", "/smi/pcipowerstate", "/smi/showvendorid", "/subsystem_device",
                          "/subsystem_vendor", "/smi/showboardtype", "/smi/showcardname", "/smi/showisaversion",
                          "/smi/showtopology"}) {
      found += !ReadFirstLine(d + f).empty();
    }
    char real[PATH_MAX];
    found += ::realpath(MapPath(d + "/driver").c_str(), real) != nullptr;
  }
  return found;
}

struct Machine {
  // Library paths are redirected to the tree for the object's lifetime; the destructor clears the
  // redirection before deleting the files.
  Machine() : root(MakeMachine()) { qzsml::platform::SetSimRootForTesting(root); }
  ~Machine() {
    qzsml::platform::SetSimRootForTesting("");
    fs::remove_all(root);
  }
  std::string root;
};

Machine& TheMachine() {
  // A function-local static builds the tree on the first call only, so all three benchmarks share
  // it, and it is removed at program exit.
  static Machine machine;
  return machine;
}

void BM_ForcedInit16Boards(benchmark::State& state) {
  TheMachine();
  for (auto _ : state) {
    // An iteration counts as good only if start-up succeeds and finds all 16 boards that
    // MakeMachine created.
    if (qzSmlExInitWithFlags(1) != QZ_SML_SUCCESS || qzSmlExGetDeviceCount() != 16) {
      state.SkipWithError("discovery failed");
      break;
    }
  }
}
BENCHMARK(BM_ForcedInit16Boards)->Unit(benchmark::kMicrosecond);

void BM_RepeatedInit(benchmark::State& state) {
  TheMachine();
  // One flagged start-up before the timed loop, so the loop measures qzSmlExInit on a library that
  // has already started.
  qzSmlExInitWithFlags(1);
  for (auto _ : state) benchmark::DoNotOptimize(qzSmlExInit());
}
BENCHMARK(BM_RepeatedInit)->Unit(benchmark::kMicrosecond);

void BM_PlainRead16Boards(benchmark::State& state) {
  TheMachine();
  for (auto _ : state) benchmark::DoNotOptimize(PlainScan());
}
BENCHMARK(BM_PlainRead16Boards)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
