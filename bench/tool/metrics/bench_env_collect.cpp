// Environment information of a generated machine of 16 two-die boards (32
// dies): the whole QzEnvInfo::Collect (host values, the information scripts,
// 32 device files, envinfo.json and envinfo.xlsx), against the floor of one
// thread reading each attribute file that a collection reads once (open,
// read(2), close; nothing parsed). The files of the floor are those whose
// access time a first collection moved. pip, kubelet and python3 --version
// are the test fakes, so the numbers do not depend on the host's packages.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/qz_bench_plain_read.h"
#include "core/qz_file_io.h"
#include "metrics/qz_env_info.h"
#include "qzsml.h"
#include "support/qz_env_fakes.h"
#include "support/qz_sim_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBoards = 16;
constexpr time_t kOldAccess = 1000;  // access time before the first collection

QzDeviceInfoMap gDevices;
QzDeviceDieMap gDies;
std::vector<std::string> gFiles;
std::string gOut;

// Sets every regular file's access time far in the past (modification time kept).
void AgeAccessTimes(const std::string& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const struct timespec times[2] = {{kOldAccess, 0}, {0, UTIME_OMIT}};
    ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

// The attribute and fixed files (under sys/, proc/ and etc/) read since AgeAccessTimes.
std::vector<std::string> FilesRead(const std::string& root) {
  std::vector<std::string> files;
  for (const char* top : {"sys", "proc", "etc"}) {
    if (!fs::exists(root + "/" + top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root + "/" + top)) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      struct stat st;
      if (::stat(entry.path().c_str(), &st) == 0 && st.st_atim.tv_sec != kOldAccess) {
        files.push_back(entry.path().string());
      }
    }
  }
  return files;
}

std::string CollectOnce(int run, bool keep = false) {
  const std::string folder = gOut + "/run" + std::to_string(run);
  fs::create_directories(folder);
  QzFolder held;
  if (OpenGivenFolder(folder, &held) != 0) return folder;
  QzEnvInfo info(gDevices, gDies);
  info.Collect(held);
  if (!keep) fs::remove_all(folder);
  return folder;
}

void BM_EnvCollect(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) CollectOnce(++run);
  state.counters["dies"] = static_cast<double>(2 * kBoards);
}

void BM_EnvPlainReads(benchmark::State& state) {
  for (auto _ : state) {
    ssize_t total = 0;
    for (const std::string& path : gFiles) {
      const ssize_t n = qzbench::PlainReadFile(path);
      if (n > 0) total += n;  // write-only selector files do not open
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["files"] = static_cast<double>(gFiles.size());
}

BENCHMARK(BM_EnvCollect)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvPlainReads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qztest::TempDir machine;
  qztest::TempDir work;
  {
    qztest::SimMachineBuilder sim(machine.path());
    qztest::AddTwoDieBoards(sim, kBoards);
  }
  qztest::WriteEnvInfoFakes(work / "bin");
  ::setenv("PATH", (work / "bin:/usr/bin:/bin").c_str(), 1);
  ::unsetenv("ZUNA_PATH");
  gOut = work / "out";

  qztest::SimLibraryGuard library(machine.path());
  if (library.startCode() != QZ_SML_SUCCESS) {
    std::cerr << "start-up on the generated machine failed: " << library.startCode() << "\n";
    return 1;
  }
  for (int index = 0; index < kBoards; ++index) {
    QzSmlDeviceInfo info{};
    if (qzSmlExGetDeviceInfo(index, &info) != QZ_SML_SUCCESS) {
      std::cerr << "device " << index << " not found\n";
      return 1;
    }
    gDevices[index] = info;
    gDies[index] = {0, 1};
  }
  AgeAccessTimes(machine.path());
  const std::string first = CollectOnce(0, true);
  gFiles = FilesRead(machine.path());
  std::cerr << "attribute and fixed files read by a collection: " << gFiles.size() << "\n";
  // What the first collection wrote, so that a broken collection shows.
  for (const auto& entry : fs::directory_iterator(first)) {
    std::cerr << "  " << entry.path().filename().string() << " " << fs::file_size(entry.path())
              << " bytes\n";
  }
  std::ifstream json(first + "/envinfo.json");
  const std::string text((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
  size_t devices = 0;
  for (size_t at = 0; (at = text.find("\"die_index\"", at)) != std::string::npos; ++at) ++devices;
  std::cerr << "  die entries in envinfo.json: " << devices << "\n";
  fs::remove_all(first);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
