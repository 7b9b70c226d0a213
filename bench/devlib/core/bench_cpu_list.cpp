// Parsing a device's local CPU list: a plain list, and a corrupt 4 KiB line
// of wide ranges (each range is cut at the CPU number limit).
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "core/qz_topology.h"

namespace {

void BM_ParseCpuListPlain(benchmark::State& state) {
  const std::string line = "0-15,32-47,64-79,96-111";
  for (auto _ : state) {
    std::set<uint32_t> cpus;
    qzsml::QzTopology::ParseCpuList(line, &cpus);
    benchmark::DoNotOptimize(cpus);
  }
}
BENCHMARK(BM_ParseCpuListPlain);

void BM_ParseCpuListWideRanges4KiB(benchmark::State& state) {
  std::string line;
  while (line.size() < 4096) line += "0-99999,";
  for (auto _ : state) {
    std::set<uint32_t> cpus;
    qzsml::QzTopology::ParseCpuList(line, &cpus);
    benchmark::DoNotOptimize(cpus);
  }
}
BENCHMARK(BM_ParseCpuListWideRanges4KiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
