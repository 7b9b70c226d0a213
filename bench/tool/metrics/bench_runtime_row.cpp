// One runtime row of a metrics run with every column group on: device 0,
// die 0 of a copy of the example machine, every sampler through the flat API,
// against the floor of a plain open + read(2) + close of the attribute files
// that the row reads (nothing parsed, no selector written), and the share of
// the row's two selector readings.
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
#include "metrics/qz_runtime_info.h"
#include "qzsml.h"

namespace {

namespace fs = std::filesystem;

const char kBusId[] = "0000:1a:00.0";
// The files of one row, one entry per read (the fuse coefficients are read
// once per run, not per row).
const char* const kRowFiles[] = {
    "showtstemp",           "showtemp",             "showvmread",           "showpmbusvol",
    "showpmbuscur",         "showpmbuspower",       "showboardpowerinfo",   "showuse",
    "showycuse",            "deviceinfo",           "showycuse",            "showmeminfo",
    "showmemuse",           "showclocks",           "showperflevel",        "counterctl",
    "didtctl",              "showmcbandwidth",      "showupstreambandwidth", "showvurolkibandwidth",
    "showvurolktbandwidth", "showvurolkspeed",      "showvurolkwidth",      "pcicurrentlinkspeed",
    "pcicurrentlinkwidth"};

std::string gRoot;
std::vector<std::string> gFiles;
QzRuntimeInfo* gRuntime = nullptr;

QzRuntimeInfoConfig AllOn() {
  QzRuntimeInfoConfig config;
  for (bool* flag = &config.ts_data; flag <= &config.vram_usage; ++flag) *flag = true;
  // The counters are not part of a row's reads.
  for (bool* flag = &config.CE_busy_Duty; flag <= &config.req_from_vls_to_vl1; ++flag) *flag = false;
  return config;
}

void BM_RowPlainReads(benchmark::State& state) {
  for (auto _ : state) {
    ssize_t total = 0;
    for (const std::string& path : gFiles) {
      const ssize_t n = qzbench::PlainReadFile(path);
      if (n < 0) {
        state.SkipWithError("open failed");
        return;
      }
      total += n;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RowSampled(benchmark::State& state) {
  QzRuntimeDieState die;
  for (auto _ : state) {
    std::string row = gRuntime->DataRow(die, 0, 0);
    die.readMarks.clear();
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}

// The row's two readings that write a selector and read the reply (the DIDT
// counter, the DDC value): on qzreport-sim each write also checks the real
// path, logs the write and looks the reply up.
void BM_RowSelectorReads(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t counter = 0;
    unsigned ddc = 0;
    if (qzSmlExGetCounterByDie(0, 0, 2, &counter) != QZ_SML_SUCCESS ||
        qzSmlExGetDidtDdcValueByDie(0, 0, &ddc) != QZ_SML_SUCCESS) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(counter + ddc);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RowPlainReads)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RowSampled)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RowSelectorReads)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qzbench.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  gRoot = tmpl;
  fs::copy(std::string(QZ_SOURCE_DIR) + "/sim/machines/example", gRoot,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string smi = fs::canonical(gRoot + "/sys/bus/pci/devices/" + kBusId).string() + "/smi/";
  for (const char* name : kRowFiles) gFiles.push_back(smi + name);
  qzsml::platform::SetSimRootForTesting(gRoot);
  qzsml::QzSmlContext::Instance().SetSysfsRoot("");
  qzsml::QzSmlContext::Instance().SetManagerPath("");
  int rc = qzSmlExInitWithFlags(1);
  if (rc == QZ_SML_SUCCESS) {
    QzSmlDeviceInfo info{};
    rc = qzSmlExGetDeviceInfo(0, &info);
    QzDeviceInfoMap devices{{0, info}};
    // Rows only: no file is written, so no folder is held.
    QzRuntimeInfo runtime(QzFolder(), AllOn(), devices, {{0, {0}}}, {{0, 2}}, false);
    runtime.BuildColumnGroups();
    gRuntime = &runtime;
    if (rc == QZ_SML_SUCCESS) {
      benchmark::Initialize(&argc, argv);
      if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
    gRuntime = nullptr;
  }
  qzsml::platform::SetSimRootForTesting("");
  fs::remove_all(gRoot);
  return rc == QZ_SML_SUCCESS ? 0 : 1;
}
