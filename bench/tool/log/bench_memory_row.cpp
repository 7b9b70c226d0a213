// One row of the memory monitor (top, /proc/<pid>/status, /proc/meminfo; the
// device's figures answered at once) beside one plain read of the two /proc
// files it takes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "log/qz_log_device_api.h"
#include "log/qz_log_for_qzc.h"
#include "log/qz_output_dir.h"

namespace {

// The device's memory use answered at once (the library is not started
// here), so the row's cost is the process's and the host's figures.
class FixedMemory : public QzLogDeviceApi {
 public:
  int GetMemoryUsage(int, QzSmlMemoryUsageInfo* usage) override {
    *usage = QzSmlMemoryUsageInfo{16777216, 2097152, 16777216, 2621440, 33554432, 131072};
    return 0;
  }
};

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
  QzFolder umd;
  if (OpenGivenFolder(root + "/umd", &umd) != 0) {
    state.SkipWithError("cannot open the umd folder");
    return;
  }
  FixedMemory memory;
  SetLogDeviceApiForTesting(&memory);
  BenchCollector collector;
  const int pid = static_cast<int>(::getpid());
  for (auto _ : state) {
    const bool ok = collector.AppendGpuMemoryInfo(umd, 0) && collector.AppendProcessResMem(pid, umd) &&
                    collector.AppendProcessVmSize(pid, umd) && collector.AppendHostMemInfo(umd);
    if (!ok) {
      state.SkipWithError(collector.sink.str().c_str());
      break;
    }
  }
  SetLogDeviceApiForTesting(nullptr);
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
