// One row of the memory monitor (device query, top, /proc/<pid>/status,
// /proc/meminfo) beside one plain read of the two /proc files it takes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "log/qz_log_for_qzc.h"
#include "log/qz_output_dir.h"

namespace {

class BenchCollector : public QzLogForQzc {
 public:
  BenchCollector() : QzLogForQzc("/sys/module/tavren/parameters/", "") { err = &sink; }
  std::ostringstream sink;
};

std::string ReadAll(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

void BM_MemoryRow(benchmark::State& state) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qzbench.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const std::string root = ::mkdtemp(name.data());
  std::filesystem::create_directories(root + "/umd");
  SetLogRootDir(root);
  const std::string file = root + "/umd/memInfo.csv";
  BenchCollector collector;
  const int pid = static_cast<int>(::getpid());
  for (auto _ : state) {
    const bool ok = collector.AppendGpuMemoryInfo(file, 0) && collector.AppendProcessResMem(pid, file) &&
                    collector.AppendProcessVmSize(pid, file) && collector.AppendHostMemInfo(file);
    if (!ok) {
      state.SkipWithError(collector.sink.str().c_str());
      break;
    }
  }
  std::filesystem::remove_all(root);
}

void BM_PlainProcReads(benchmark::State& state) {
  const std::string status = "/proc/" + std::to_string(::getpid()) + "/status";
  for (auto _ : state) {
    std::string text = ReadAll(status) + ReadAll("/proc/meminfo");
    benchmark::DoNotOptimize(text);
  }
}

}  // namespace

BENCHMARK(BM_MemoryRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainProcReads)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
