// What the clock and DPM members cost on top of their file access, on a copy
// of the example machine:
//  - the two members the metrics samplers call every interval (clock info,
//    performance levels) against a plain open, read and close of their file;
//  - qzSmlExSetClock per PLL model against its attribute writes alone, and
//    the PLL search alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/qz_platform.h"
#include "qzsml.h"
#include "support/qz_bench_plain_read.h"
#include "telemetry/qz_pll.h"

namespace fs = std::filesystem;
using qzsml::platform::MapPath;

namespace {

const std::string kFixedDie = "/sys/bus/pci/devices/0000:1a:00.0/smi/";  // device 0: ISA 10
const std::string kFineDie = "/sys/bus/pci/devices/0000:3b:00.0/smi/";   // device 1, made ISA 16 below
std::string gRoot;

void PlainRead(benchmark::State& state, const std::string& path) { qzbench::PlainReadLoop(state, MapPath(path)); }

void BM_ClockInfo(benchmark::State& state) {
  QzSmlClockInfo info{};
  for (auto _ : state) {
    if (qzSmlExGetClockInfo(0, &info) != QZ_SML_SUCCESS) state.SkipWithError("member failed");
    benchmark::DoNotOptimize(info);
  }
}
void BM_ClockInfoPlainRead(benchmark::State& state) { PlainRead(state, kFixedDie + "showclocks"); }

void BM_PerfLevels(benchmark::State& state) {
  QzSmlPerfLevelInfo info{};
  for (auto _ : state) {
    if (qzSmlExGetPerfLevels(0, &info) != QZ_SML_SUCCESS) state.SkipWithError("member failed");
    benchmark::DoNotOptimize(info);
  }
}
void BM_PerfLevelsPlainRead(benchmark::State& state) { PlainRead(state, kFixedDie + "showperflevel"); }

void SetClock(benchmark::State& state, int device, unsigned frequency, int expected) {
  for (auto _ : state) {
    int achieved = 0;
    if (qzSmlExSetClock(device, 0, frequency, &achieved) != QZ_SML_SUCCESS || achieved != expected) {
      state.SkipWithError("set failed");
      break;
    }
  }
}

void Writes(benchmark::State& state, const std::string& die, std::initializer_list<const char*> lines) {
  const std::string path = die + "showclocks";
  for (auto _ : state) {
    for (const char* line : lines) {
      if (qzsml::platform::WriteAttribute(path, line) != 0) state.SkipWithError("write failed");
    }
  }
}

// Fixed-divider model: 777 MHz at a VCO of 7000 MHz (nearest search).
void BM_SetClockFixed(benchmark::State& state) { SetClock(state, 0, 777, 778); }
void BM_SetClockFixedWritesAlone(benchmark::State& state) {
  Writes(state, kFixedDie, {"csc 3 0\n", "csc 2 15 7000000 9 1\n"});
}
// Fine-divider model: 777 MHz (nearest search over 33 x 503 outputs).
void BM_SetClockFine(benchmark::State& state) { SetClock(state, 1, 777, 778); }
void BM_SetClockFineWritesAlone(benchmark::State& state) {
  Writes(state, kFineDie, {"csc 3 0\n", "5\n", "csc 2 15 3500000 1 45\n"});
}

// The search alone, without any file access.
void Search(benchmark::State& state, qzsml::QzPllModel model, uint32_t currentVco) {
  const qzsml::QzPllTable& table = qzsml::PllTable(model);
  for (auto _ : state) {
    qzsml::QzPllSearchState s;
    s.target = 777;
    s.currentVco = currentVco;
    qzsml::SearchPll(table, model, &s);
    benchmark::DoNotOptimize(s);
  }
}
void BM_SearchPllFixed(benchmark::State& state) { Search(state, qzsml::QzPllModel::kFixedDivider, 7000); }
void BM_SearchPllFine(benchmark::State& state) { Search(state, qzsml::QzPllModel::kFineDivider, 7000); }

BENCHMARK(BM_ClockInfo);
BENCHMARK(BM_ClockInfoPlainRead);
BENCHMARK(BM_PerfLevels);
BENCHMARK(BM_PerfLevelsPlainRead);
BENCHMARK(BM_SetClockFixed);
BENCHMARK(BM_SetClockFixedWritesAlone);
BENCHMARK(BM_SetClockFine);
BENCHMARK(BM_SetClockFineWritesAlone);
BENCHMARK(BM_SearchPllFixed);
BENCHMARK(BM_SearchPllFine);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/qz_bench_clock_XXXXXX";
  gRoot = ::mkdtemp(tmpl);
  fs::copy(std::string(QZ_SOURCE_DIR) + "/sim/machines/example", gRoot,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // Device 1 runs the fine-divider PLL.
  std::ofstream(gRoot + "/sys/devices/pci0000:00/0000:00:02.0/0000:3b:00.0/smi/showisaversion")
      << "major: 16\nminor: 0\n";
  qzsml::platform::SetSimRootForTesting(gRoot);
  int rc = 1;
  if (qzSmlExInit() == QZ_SML_SUCCESS) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rc = 0;
  }
  qzsml::platform::SetSimRootForTesting("");
  fs::remove_all(gRoot);
  return rc;
}
