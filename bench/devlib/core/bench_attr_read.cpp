// Attribute read throughput: the label/value readers against a plain
// open + read(2) + close of the same attribute file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"
#include "support/qz_bench_plain_read.h"

namespace {

// Each whole-file benchmark reads exactly kLines values per pass and reports kLines items per
// iteration, so this must match the number of lines WriteAttributeFile writes.
constexpr int kLines = 20;
// Written only in main, before RunSpecifiedBenchmarks starts any thread; after that the benchmarks
// only read it.
std::string gAttr;  // absolute path of the attribute file (no simulated root)

void WriteAttributeFile(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < kLines; ++i) {
    // The zero pad keeps every label two digits wide, e.g. i = 3 gives "label_03: 1111 MHz" and i
    // = 12 gives "label_12: 1444 MHz"; values run from 1000 to 1703.
    out << "label_" << (i < 10 ? "0" : "") << i << ": " << (1000 + i * 37) << " MHz\n";
  }
}

void BM_PlainRead(benchmark::State& state) {
  qzbench::PlainReadLoop(state, gAttr);
  // Items are counted per line, so the rate compares directly with the per-value readers below.
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_ReadIntAfterColon(benchmark::State& state) {
  for (auto _ : state) {
    // A new stream each iteration restarts reading at the first line and puts the open cost inside
    // the timing, as the plain read does.
    std::unique_ptr<std::istream> in = qzsml::platform::OpenInput(gAttr);
    long sum = 0;
    try {
      // ReadIntAfterColon signals failure by throwing QzSmlReturn rather than by a return code, so
      // one catch around the whole pass ends the benchmark.
      for (int i = 0; i < kLines; ++i) sum += qzsml::ReadIntAfterColon(*in);
    } catch (QzSmlReturn) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_ReadStreamValue(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<std::istream> in = qzsml::platform::OpenInput(gAttr);
    long sum = 0;
    for (int i = 0; i < kLines; ++i) {
      int value = 0;
      // Any non-success code stops both the pass and the benchmark; sum only collects values that
      // were read successfully.
      if (qzsml::ReadStreamValue(*in, qzsml::TextAfterColon, &value) != QZ_SML_SUCCESS) {
        state.SkipWithError("read failed");
        break;
      }
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

// One value per open, as a service reading a single-value attribute does.
void BM_ReadFileValue(benchmark::State& state) {
  for (auto _ : state) {
    int value = 0;
    // ReadFileValue opens, reads one value and closes per call, so each iteration counts as one
    // item rather than kLines.
    if (qzsml::ReadFileValue(gAttr, qzsml::TextAfterColon, &value) != QZ_SML_SUCCESS) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

// Each runs once with 1 thread and once with 8; real time is reported because the 8 threads share
// the same file.
BENCHMARK(BM_PlainRead)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReadIntAfterColon)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReadStreamValue)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReadFileValue)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qzbench.XXXXXX";
  // mkdtemp fills in the XXXXXX in place, which is why the non-const data() of the string is
  // passed.
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  gAttr = tmpl + "/showclocks";
  WriteAttributeFile(gAttr);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The file goes first because rmdir only removes an empty directory.
  std::remove(gAttr.c_str());
  ::rmdir(tmpl.c_str());
  return 0;
}
