// Firmware log ring reader: one pass copying 2 MiB and one copying 512 KiB
// that wrap past the ring end, each beside a plain O_SYNC write of the same
// bytes; and the CPU that 80 idle ring threads of a continuous collection
// take over 10 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/qz_log_for_qzc.h"
#include "log/qz_output_dir.h"

namespace {

constexpr uint32_t kRing = 0x200000;
constexpr uint32_t kHeader = 4;
constexpr uint32_t kData = kRing - kHeader;

// Thrown out of a collector's wait once the benchmark ends its threads.
struct StopThreads {};

// A collector whose waits are real only when asked for, and end the thread
// that waits once `stop` is set.
class BenchCollector : public QzLogForQzc {
 public:
  BenchCollector() : QzLogForQzc("/sys/module/tavren/parameters/", "") {
    out = &sink;
    err = &sink;
  }
  bool realSleep = false;
  std::atomic<bool> stop{false};
  std::ostringstream sink;

 protected:
  void SleepFor(std::chrono::milliseconds duration) override {
    if (stop.load()) throw StopThreads{};
    if (realSleep) std::this_thread::sleep_for(duration);
  }
};

struct Ring {
  Ring() : words(kRing / 4, 0) {
    uint8_t* data = reinterpret_cast<uint8_t*>(words.data()) + kHeader;
    for (uint32_t i = 0; i < kData; ++i) data[i] = static_cast<uint8_t>('a' + i % 26);
  }
  QzLogRingState State(uint32_t last) {
    QzLogRingState state;
    state.ringBase = words.data();
    state.headerSize = kHeader;
    state.dataStart = reinterpret_cast<uint8_t*>(words.data()) + kHeader;
    state.readPos = state.dataStart + last;
    state.lastWritePtr = last;
    return state;
  }
  std::vector<uint32_t> words;
};

std::string MakeRoot(int devices) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qzbench.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const std::string root = ::mkdtemp(name.data());
  // The run's folders as a collection holds them: the root, and one folder
  // per device below firmware/.
  QzLogFolders folders;
  folders.shown = root;
  QzFolder firmware;
  bool made = OpenGivenFolder(root, &folders.root) == 0 &&
              MakeHeldFolder(folders.root, "firmware", false, &firmware) == 0;
  for (int d = 0; made && d < devices; ++d) {
    made = MakeHeldFolder(firmware, "GPU#" + std::to_string(d), false, &folders.firmware[d]) == 0;
  }
  if (made) SetLogFolders(folders);
  return made ? root : std::string();
}

// One pass of the reader: the copy of `last`..`wp` into a new file.
void ReaderPass(benchmark::State& state, uint32_t last, uint32_t wp) {
  const std::string root = MakeRoot(1);
  if (root.empty()) {
    state.SkipWithError("cannot make the output folders");
    return;
  }
  Ring ring;
  ring.words[0] = wp;
  BenchCollector collector;
  const QzLogDeviceEntry device(0, QzSmlDeviceInfo{});
  for (auto _ : state) {
    QzLogRingState ringState = ring.State(last);
    QzLogRingFile file;
    if (collector.DumpFirmwareLogRing(ringState, file, "smp0", device, false, 0) != 0) {
      state.SkipWithError("dump failed");
      break;
    }
    state.PauseTiming();
    ::close(file.logFd);
    const QzFolder folder = GetLogFolders().firmware[0];
    for (const auto& name : file.files) ::unlinkat(folder.fd(), name.c_str(), 0);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wp >= last ? wp - last : wp + kData - last));
  std::filesystem::remove_all(root);
}

// The same bytes written by one plain O_SYNC write.
void PlainSyncWrite(benchmark::State& state, uint32_t bytes) {
  const std::string root = MakeRoot(1);
  if (root.empty()) {
    state.SkipWithError("cannot make the output folders");
    return;
  }
  const std::string path = root + "/plain";
  const std::vector<char> data(bytes, 'x');
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_SYNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      state.SkipWithError("write failed");
      break;
    }
    state.PauseTiming();
    ::close(fd);
    ::unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  std::filesystem::remove_all(root);
}

void BM_ReaderPass2MiB(benchmark::State& state) { ReaderPass(state, 0, kData); }
void BM_PlainSyncWrite2MiB(benchmark::State& state) { PlainSyncWrite(state, kData); }
void BM_ReaderWrap512KiB(benchmark::State& state) { ReaderPass(state, kData - 0x40000, 0x40000); }
void BM_PlainSyncWrite512KiB(benchmark::State& state) { PlainSyncWrite(state, 0x80000); }

double CpuSeconds() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// 80 rings (8 devices, 2 dies, 5 regions) with nothing new, polled once a
// second as a continuous collection does, for 10 s.
void BM_IdleRingThreads(benchmark::State& state) {
  constexpr int kDevices = 8;
  const std::string root = MakeRoot(kDevices);
  if (root.empty()) {
    state.SkipWithError("cannot make the output folders");
    return;
  }
  std::vector<Ring> rings(kDevices * 2 * 5);
  for (auto& ring : rings) ring.words[0] = 0x100;
  BenchCollector collector;
  collector.realSleep = true;
  QzDieCountMap counts;
  for (int d = 0; d < kDevices; ++d) counts[d] = 2;
  collector.SetDeviceDies({}, counts);
  for (auto _ : state) {
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < rings.size(); ++i) {
      threads.emplace_back([&, i] {
        QzLogRingState ringState = rings[i].State(0);
        QzLogRingFile file;
        const QzLogDeviceEntry device(static_cast<int>(i / 10), QzSmlDeviceInfo{});
        try {
          collector.DumpFirmwareLogRing(ringState, file, "ccx" + std::to_string(i % 5), device, true,
                                        static_cast<unsigned char>(i / 5 % 2));
        } catch (const StopThreads&) {
        }
        if (file.logFd >= 0) ::close(file.logFd);
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The threads end at their next wait.
    collector.stop = true;
    for (auto& thread : threads) thread.join();
    collector.stop = false;
    state.SetIterationTime(wall);
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_per_wall_percent"] = 100.0 * cpu / wall;
  }
  std::filesystem::remove_all(root);
}

// The same 80 threads doing nothing but the once-a-second wait.
void BM_IdleSleepingThreads(benchmark::State& state) {
  for (auto _ : state) {
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 80; ++i) {
      threads.emplace_back([&] {
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::seconds(1));
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop.store(true);
    for (auto& thread : threads) thread.join();
    state.SetIterationTime(wall);
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_per_wall_percent"] = 100.0 * cpu / wall;
  }
}

}  // namespace

BENCHMARK(BM_ReaderPass2MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSyncWrite2MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderWrap512KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSyncWrite512KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleRingThreads)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleSleepingThreads)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
