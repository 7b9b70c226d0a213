// One metrics sample of one die: the per-die reads a runtime sampler makes
// (memory, usage, AP usage, temperatures, thermal sensors, voltage
// monitors, PCIe link and bandwidth, link ports and bandwidth, optical
// status) through the flat API, against a plain open + read(2) + close of
// the same attribute files. Device 0, die 0 of a copy of the example machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/qz_bench_plain_read.h"
#include "core/qz_context.h"
#include "core/qz_platform.h"
#include "qzsml.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDevice = 0;
constexpr unsigned kDie = 0;
// The plain-read paths are built from this bus id, so it has to be device 0's bus for both
// benchmarks to touch the same files.
const char kBusId[] = "0000:1a:00.0";

// The files one sample reads, in the order the members read them.
const char* const kSampleFiles[] = {
    "showmeminfo",
    "showmemuse",  // memory
    "showuse",
    "showycuse",  // device usage
    "deviceinfo",
    "showycuse",  // AP usage
    "showtemp",
    "showtstemp",
    "showvmread",  // temperatures, voltage monitors
    "pcicurrentlinkspeed",
    "pcicurrentlinkwidth",
    "showupstreambandwidth",  // PCIe
    "showvurolkspeed",
    "showvurolkwidth",  // link ports
    "showvurolkibandwidth",
    "showvurolkibandwidth",  // the exists test, then the read
    "showvurolktbandwidth",
    "showvurolktbandwidth",
    "qsfpstatus",  // optical modules
};

// Set once in main; removed after the benchmarks finish.
std::string gRoot;
// Host paths, already resolved by main, in kSampleFiles order; they are not passed through
// MapPath.
std::vector<std::string> gFiles;

// Calls each member once and returns true only if every call succeeds.
bool Sample() {
  QzSmlMemoryUsageInfo memory{};
  QzSmlDeviceUsageInfo usage{};
  // values and rows start at the capacities of ap and are passed by pointer to the AP usage
  // member.
  int ap[64];
  unsigned values = 64;
  unsigned rows = 16;
  QzSmlTemperatureInfo temperature{};
  QzSmlTsTemperatureInfo ts{};
  // The count variables start at the array sizes and are passed by pointer with each array.
  QzSmlVoltageMonitorInfo vm[6];
  unsigned vmCount = 6;
  QzSmlPcieLinkInfo link{};
  QzSmlPcieUpstreamBandwidthInfo upstream{};
  QzSmlVuroLinkInfo ports[8];
  unsigned portCount = 8;
  QzSmlVuroLinkBandwidthInfo bw[8];
  unsigned bwCount = 8;
  QzSmlOpticalModuleStatusInfo optics[3];
  unsigned opticCount = 3;
  int failures = 0;
  failures += qzSmlExGetMemoryUsageByDie(kDevice, kDie, &memory) != QZ_SML_SUCCESS;
  failures += qzSmlExGetDeviceUsageByDie(kDevice, kDie, &usage) != QZ_SML_SUCCESS;
  failures += qzSmlExGetApUsageByDie(kDevice, kDie, ap, &values, &rows) != QZ_SML_SUCCESS;
  failures += qzSmlExGetTemperatureInfoByDie(kDevice, kDie, &temperature) != QZ_SML_SUCCESS;
  failures += qzSmlExGetTsTemperatureByDie(kDevice, kDie, &ts) != QZ_SML_SUCCESS;
  failures += qzSmlExGetVoltageMonitorInfoByDie(kDevice, kDie, &vmCount, vm) != QZ_SML_SUCCESS;
  failures += qzSmlExGetPcieLinkInfo(kDevice, &link) != QZ_SML_SUCCESS;
  failures += qzSmlExGetPcieUpstreamBandwidth(kDevice, &upstream) != QZ_SML_SUCCESS;
  failures += qzSmlExGetVuroLinkInfoByDie(kDevice, kDie, ports, &portCount) != QZ_SML_SUCCESS;
  failures += qzSmlExGetVuroLinkBandwidthByDie(kDevice, kDie, 0, &bwCount, bw) != QZ_SML_SUCCESS;
  // The first bandwidth call can rewrite bwCount, so it is reset to the capacity of bw before the
  // call for port group 1.
  bwCount = 8;
  failures += qzSmlExGetVuroLinkBandwidthByDie(kDevice, kDie, 1, &bwCount, bw) != QZ_SML_SUCCESS;
  failures += qzSmlExGetOpticalModuleStatus(kDevice, optics, &opticCount) != QZ_SML_SUCCESS;
  // Only two of the results are kept alive; the members are still called for all of them.
  benchmark::DoNotOptimize(memory);
  benchmark::DoNotOptimize(temperature);
  return failures == 0;
}

void BM_SamplePlainReads(benchmark::State& state) {
  for (auto _ : state) {
    ssize_t total = 0;
    for (const std::string& path : gFiles) {
      // A negative result means the file could not be opened or read; otherwise it is the byte
      // count.
      const ssize_t n = qzbench::PlainReadFile(path);
      if (n < 0) {
        state.SkipWithError("open failed");
        return;
      }
      total += n;
    }
    benchmark::DoNotOptimize(total);
  }
  // One item is one whole sample, so items per second compare directly with BM_SampleMembers.
  state.SetItemsProcessed(state.iterations());
}

void BM_SampleMembers(benchmark::State& state) {
  for (auto _ : state) {
    if (!Sample()) {
      state.SkipWithError("a member failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Both run with 1 and 8 threads on the same die and are reported in real time.
BENCHMARK(BM_SamplePlainReads)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleMembers)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qzbench.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  gRoot = tmpl;
  fs::copy(std::string(QZ_SOURCE_DIR) + "/sim/machines/example", gRoot,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // fs::canonical resolves the bus symlink once here, so the timed plain reads open real device
  // paths.
  const std::string smi = fs::canonical(gRoot + "/sys/bus/pci/devices/" + kBusId).string() + "/smi/";
  for (const char* name : kSampleFiles) gFiles.push_back(smi + name);

  qzsml::platform::SetSimRootForTesting(gRoot);
  qzsml::QzSmlContext::Instance().SetSysfsRoot("");
  qzsml::QzSmlContext::Instance().SetManagerPath("");
  int rc = qzSmlExInitWithFlags(1);
  // One untimed sample runs before benchmarking; if any member fails, the program skips the
  // benchmarks and returns 1.
  if (rc == QZ_SML_SUCCESS && !Sample()) rc = 1;
  if (rc == QZ_SML_SUCCESS) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  // The simulated root is cleared before its tree is deleted.
  qzsml::platform::SetSimRootForTesting("");
  fs::remove_all(gRoot);
  return rc;
}
