// Memory and reliability services on a simulated ISA 15.0 board, each beside
// the floor of the same number of raw attribute round trips (or a plain read
// of the same file): fuse coefficients (56 requests), HBM bandwidth, a
// 254-block EEPROM log (7636 reads), a banked register read (1027 accesses),
// and the CPU time of a CXL mailbox that never answers (1 s time-out, 10 µs
// sleeps between polls).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/qz_platform.h"
#include "qzsml.h"

namespace fs = std::filesystem;
using qzsml::platform::ReadAttribute;
using qzsml::platform::WriteAttribute;
using qzsml::platform::WriteReadAttribute;

namespace {

// Bus 0000:20:00.0 is the single board MakeMachine creates.
const std::string kDie = "/sys/bus/pci/devices/0000:20:00.0/smi/";
// The path is given as on a host; the library maps it into the simulated root.
const std::string kRegDump = "/sys/kernel/debug/qzcd/reg_dump";

void Put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

std::string FuseReplies() {
  // Each "> request" line is followed by the reply for that request. There are 2 requests here and
  // 9 x 3 rows x 2 halves = 54 in the loop, 56 in all, which is the count the fuse floor repeats.
  std::string blocks = "> 764 14 764 15\n0x1\n> 764 16 764 17\n0x1\n";
  // Each first row covers three rows (774-776 up to 792-794, then 798-800 and 801-803); rows 795
  // to 797 are not listed.
  for (int first : {774, 777, 780, 783, 786, 789, 792, 798, 801}) {
    for (int row = first; row < first + 3; ++row) {
      // For row 774 this adds "> 774 0 774 15" answered by 0x4d2 and "> 774 16 774 31" answered by
      // 0x8003.
      blocks += "> " + std::to_string(row) + " 0 " + std::to_string(row) + " 15\n0x4d2\n";
      blocks += "> " + std::to_string(row) + " 16 " + std::to_string(row) + " 31\n0x8003\n";
    }
  }
  return blocks;
}

// One board with layout node 1, gpu id 1001, ISA 15.0.
std::string MakeMachine() {
  char tmpl[] = "/tmp/qz_bench_memory_XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  const fs::path dev = fs::path(root) / "sys/devices/pci0000:00/0000:00:01.0/0000:20:00.0";
  Put(dev / "vendor", "0x7a31\n");
  Put(dev / "device", "0x4001\n");
  Put(dev / "subsystem_vendor", "0x7a31\n");
  Put(dev / "subsystem_device", "0x0100\n");
  const fs::path smi = dev / "smi";
  Put(smi / "pcipowerstate", "D0\n");
  Put(smi / "showvendorid", "vendor id: 0x7a31\n");
  // ISA major 15 is the version this board is built to simulate.
  Put(smi / "showisaversion", "major: 15\nminor: 0\n");
  Put(smi / "showtopology", "topology kind: 1\nswitch group: 0\ndie_id: 0\n");
  Put(smi / "showmcbandwidth", "read bandwidth: 2048\nwrite bandwidth: 1024\n");
  // The request file starts empty; the paired .replies file supplies what a read returns after a
  // write.
  Put(smi / "fusedump", "");
  Put(smi / "fusedump.replies", FuseReplies());
  // Every EEPROM read answers 0xfe: 254 full blocks and 254 words more.
  Put(smi / "reade2prom", "");
  Put(smi / "reade2prom.replies", "> *\n0x0: 0xfe\n");
  Put(smi / "writeqzmesmbus", "");
  Put(smi / "readqzmesmbus", "");
  // Every read of the mailbox status gives 0x00000001, so the CXL benchmark runs until its
  // time-out.
  Put(smi / "readqzmesmbus.replies", "> *\n0x00000001\n");  // never ready
  fs::create_directories(fs::path(root) / "sys/bus/pci/drivers/qzcd");
  fs::create_directories(fs::path(root) / "sys/bus/pci/devices");
  fs::create_symlink("../../../../bus/pci/drivers/qzcd", dev / "driver");
  // This bus entry is how the device is found under sys/bus/pci/devices, as on the 16-board
  // machine in bench_init.
  fs::create_symlink("../../../devices/pci0000:00/0000:00:01.0/0000:20:00.0",
                     fs::path(root) / "sys/bus/pci/devices/0000:20:00.0");
  const fs::path node = fs::path(root) / "sys/class/tavren/qzcd/layout/nodes/1";
  Put(node / "gpu_id", "1001\n");
  Put(node / "type", "gpu\n");
  Put(node / "location", "0000:20:00.0\n");
  Put(node / "unique_id", "uuid-1\n");
  Put(node / "active", "1\n");
  Put(node / "properties", "drm_render_minor 128\nis_vf 0\ntopology_id 1\n");
  Put(fs::path(root) / "proc/modules", "tavren 5304320 0 - Live 0x0\n");
  const fs::path debugfs = fs::path(root) / "sys/kernel/debug/qzcd";
  Put(debugfs / "select_gpu_id", "");
  Put(debugfs / "reg_dump", "");
  // The three register addresses get fixed values; 0x00060010 is the register
  // BM_BankedRegisterRead reads. "> *" answers every other access with "ok".
  Put(debugfs / "reg_dump.replies",
      "> 0x00072008\n0x00072008: val 0x00000000\n> 0x0007200c\n0x0007200c: val 0x00000000\n"
      "> 0x00060010\n0x00060010: val 0x600d0010\n> *\nok\n");
  return root;
}

struct Machine {
  Machine() : root(MakeMachine()) {
    qzsml::platform::SetSimRootForTesting(root);
    // The start-up result is kept so that each benchmark can skip, instead of timing calls on a
    // library that never started.
    ok = qzSmlExInitWithFlags(1) == QZ_SML_SUCCESS;
  }
  ~Machine() {
    qzsml::platform::SetSimRootForTesting("");
    fs::remove_all(root);
  }
  std::string root;
  bool ok = false;
};

Machine& TheMachine(benchmark::State& state) {
  static Machine machine;
  // Calling SkipWithError before the timed loop means the benchmark's loop body never runs.
  if (!machine.ok) state.SkipWithError("library start-up failed");
  // The write log grows with every write; start each benchmark afresh.
  std::ofstream(machine.root + "/sim-writes.log", std::ios::trunc);
  return machine;
}

// Repeats the same command trips times per iteration; the reply is read into the same string each
// time. The first failure skips the benchmark and returns at once.
void RawRoundTrips(benchmark::State& state, const std::string& path, const std::string& command, int trips) {
  TheMachine(state);
  std::string reply;
  for (auto _ : state) {
    for (int i = 0; i < trips; ++i) {
      if (WriteReadAttribute(path, command, &reply) != 0) {
        state.SkipWithError("round trip failed");
        return;
      }
    }
  }
}

void BM_FuseCoefficients(benchmark::State& state) {
  TheMachine(state);
  for (auto _ : state) {
    QzSmlFuseCoefficientInfo c{};
    // This is compared with BM_FuseFloor56RoundTrips, the same number of bare round trips.
    if (qzSmlExGetFuseCoefficients(0, &c) != QZ_SML_SUCCESS) state.SkipWithError("coefficients failed");
  }
}
BENCHMARK(BM_FuseCoefficients)->Unit(benchmark::kMicrosecond);

// Only the request count matches the member's; all 56 trips send the same request.
void BM_FuseFloor56RoundTrips(benchmark::State& state) { RawRoundTrips(state, kDie + "fusedump", "774 0 774 15\n", 56); }
BENCHMARK(BM_FuseFloor56RoundTrips)->Unit(benchmark::kMicrosecond);

void BM_HbmBandwidth(benchmark::State& state) {
  TheMachine(state);
  for (auto _ : state) {
    QzSmlHbmBandwidthInfo bw{};
    if (qzSmlExGetHbmBandwidth(0, &bw) != QZ_SML_SUCCESS) state.SkipWithError("bandwidth failed");
  }
}
BENCHMARK(BM_HbmBandwidth)->Unit(benchmark::kMicrosecond);

void BM_HbmBandwidthPlainRead(benchmark::State& state) {
  TheMachine(state);
  std::string text;
  for (auto _ : state) {
    // Plain read of the same file the bandwidth member parses.
    if (!ReadAttribute(kDie + "showmcbandwidth", &text)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_HbmBandwidthPlainRead)->Unit(benchmark::kMicrosecond);

void BM_EepromLog254Blocks(benchmark::State& state) {
  TheMachine(state);
  // 254 x 30 + 254 = 7874 words, which fits the 254 full blocks and 254 further words that the
  // EEPROM replies produce.
  std::vector<unsigned> words(254 * 30 + 254);
  for (auto _ : state) {
    // count is passed by pointer and can be rewritten by the call, so it is reset to the full
    // capacity each iteration.
    unsigned count = static_cast<unsigned>(words.size());
    if (qzSmlExGetEepromLog(0, &count, words.data()) != QZ_SML_SUCCESS) state.SkipWithError("log failed");
  }
}
BENCHMARK(BM_EepromLog254Blocks)->Unit(benchmark::kMillisecond);

// 2 byte reads and 254 * 30 + 254 % 30 dword reads.
void BM_EepromFloor7636RoundTrips(benchmark::State& state) {
  // 2 + 7620 + 14 = 7636 trips, since 254 x 30 = 7620 and 254 % 30 = 14.
  RawRoundTrips(state, kDie + "reade2prom", "404 4\n", 2 + 254 * 30 + 14);
}
BENCHMARK(BM_EepromFloor7636RoundTrips)->Unit(benchmark::kMillisecond);

void BM_BankedRegisterRead(benchmark::State& state) {
  TheMachine(state);
  // count starts at the capacity below and is passed by pointer.
  std::vector<uint32_t> values(QZ_SML_BANKED_REGISTER_VALUES);
  for (auto _ : state) {
    unsigned count = QZ_SML_BANKED_REGISTER_VALUES;
    // 0x60010 is the register whose reply (val 0x600d0010) is set up in reg_dump.replies.
    if (qzSmlExReadRegister(0, 0x60010, values.data(), &count) != QZ_SML_SUCCESS) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_BankedRegisterRead)->Unit(benchmark::kMillisecond);

// The selection, the lock read, 256 x (index read, index write, value read,
// index write back) and the release: 1027 accesses of the register files.
void BM_BankedFloor1027RoundTrips(benchmark::State& state) {
  // 1 selection + 1 lock read + 256 x 4 + 1 release = 1027.
  RawRoundTrips(state, kRegDump, "0x00060010\n", 1027);
}
BENCHMARK(BM_BankedFloor1027RoundTrips)->Unit(benchmark::kMillisecond);

void BM_CxlTimeOutOneSecond(benchmark::State& state) {
  TheMachine(state);
  for (auto _ : state) {
    char status[QZ_SML_CXL_STATUS_SIZE];
    int out[2];
    // The mailbox never gets ready, so the expected result is QZ_SML_ERROR_UNEXPECTED; success or
    // any other code skips the benchmark.
    if (qzSmlExGetCxlConfig(0, status, out) != QZ_SML_ERROR_UNEXPECTED) state.SkipWithError("no time-out");
  }
}
// The iteration count is fixed at two because each call waits for the whole time-out.
BENCHMARK(BM_CxlTimeOutOneSecond)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
