// The power members that the metrics samplers call every interval (rail
// power of a die, board power, the DDC value of a die) on a copy of the
// example machine, against a plain open + read(2) + close of the same
// attribute files.
//
// The DDC value is a query: the member writes the sub-command and reads the
// reply. On the simulated machine a write truncates the attribute and writes
// the reply text into it, so the plain twin truncates and writes a scratch
// file with the same reply and reads it back; the member's write also goes
// through the simulated driver's reply lookup and write log, which a real
// machine does not have.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/qz_bench_plain_read.h"
#include "core/qz_context.h"
#include "core/qz_platform.h"
#include "qzsml.h"

namespace fs = std::filesystem;

namespace {

const std::string kDie1 = "/sys/bus/pci/devices/0000:1a:00.0/smi1/";
const std::string kDie0 = "/sys/bus/pci/devices/0000:1a:00.0/smi/";
const std::string kDdcReply =
    "ddc enable: 1\nddc threshold: 900\nddc window: 32\nddc value: 121\nddc step: 2\nddc status: 0\n";

struct Machine {
  Machine() {
    char tmpl[] = "/tmp/qz_bench_power_XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::copy(std::string(QZ_SOURCE_DIR) + "/sim/machines/example", root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    qzsml::platform::SetSimRootForTesting(root);
    qzsml::QzSmlContext::Instance().SetSysfsRoot("");
    qzsml::QzSmlContext::Instance().SetManagerPath("");
    ok = qzSmlExInitWithFlags(1) == QZ_SML_SUCCESS;
    scratch = root + "/scratch";
    std::ofstream(scratch) << kDdcReply;
  }
  ~Machine() {
    qzsml::platform::SetSimRootForTesting("");
    fs::remove_all(root);
  }
  std::string root;
  std::string scratch;
  bool ok = false;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

bool PlainWrite(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

void BM_RailPowerInfoByDie(benchmark::State& state) {
  if (!TheMachine().ok) return state.SkipWithError("start-up failed");
  for (auto _ : state) {
    QzSmlRailPowerInfo info{};
    if (qzSmlExGetRailPowerInfoByDie(0, 1, &info) != QZ_SML_SUCCESS) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(info.total);
  }
}
BENCHMARK(BM_RailPowerInfoByDie)->Unit(benchmark::kMicrosecond);

void BM_RailPowerPlainReads(benchmark::State& state) {
  const Machine& m = TheMachine();
  const std::string dir = m.root + kDie1;
  for (auto _ : state) {
    ssize_t total = 0;
    for (const char* name : {"showpmbusvol", "showpmbuscur", "showpmbuspower"}) total += qzbench::PlainReadFile(dir + name);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_RailPowerPlainReads)->Unit(benchmark::kMicrosecond);

void BM_BoardPowerInfo(benchmark::State& state) {
  if (!TheMachine().ok) return state.SkipWithError("start-up failed");
  for (auto _ : state) {
    QzSmlBoardWayElectricInfo ways[3];
    unsigned count = 3;
    if (qzSmlExGetBoardPowerInfo(0, &count, ways) != QZ_SML_SUCCESS) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(ways[2].power);
  }
}
BENCHMARK(BM_BoardPowerInfo)->Unit(benchmark::kMicrosecond);

void BM_BoardPowerPlainRead(benchmark::State& state) {
  const std::string path = TheMachine().root + kDie0 + "showboardpowerinfo";
  for (auto _ : state) benchmark::DoNotOptimize(qzbench::PlainReadFile(path));
}
BENCHMARK(BM_BoardPowerPlainRead)->Unit(benchmark::kMicrosecond);

void BM_DidtDdcValueByDie(benchmark::State& state) {
  if (!TheMachine().ok) return state.SkipWithError("start-up failed");
  for (auto _ : state) {
    unsigned value = 0;
    if (qzSmlExGetDidtDdcValueByDie(0, 1, &value) != QZ_SML_SUCCESS) return state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  // Each query appended a line to the simulated driver's write log.
  fs::remove(TheMachine().root + "/sim-writes.log");
}
BENCHMARK(BM_DidtDdcValueByDie)->Unit(benchmark::kMicrosecond);

void BM_DidtDdcPlainWriteRead(benchmark::State& state) {
  const std::string& path = TheMachine().scratch;
  for (auto _ : state) {
    if (!PlainWrite(path, kDdcReply)) return state.SkipWithError("write failed");
    benchmark::DoNotOptimize(qzbench::PlainReadFile(path));
  }
}
BENCHMARK(BM_DidtDdcPlainWriteRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
