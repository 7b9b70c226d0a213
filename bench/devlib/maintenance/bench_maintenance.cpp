// Maintenance services: a counter read through the flat API against the raw
// write and read of the same attribute (1 and 8 threads), and a whole force
// flash on the register-file fake of the flash controller.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/qz_context.h"
#include "core/qz_platform.h"
#include "maintenance/qz_device_force_flash.h"
#include "qzsml.h"
#include "support/qz_flash_fake.h"

namespace fs = std::filesystem;

namespace {

std::string gRoot;  // a copy of the example machine

void Put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void StartOnExample() {
  if (!gRoot.empty()) return;
  char tmpl[] = "/tmp/qz_bench_maint_XXXXXX";
  gRoot = ::mkdtemp(tmpl);
  fs::copy(std::string(QZ_SOURCE_DIR) + "/sim/machines/example", gRoot,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  qzsml::platform::SetSimRootForTesting(gRoot);
  qzsml::QzSmlContext::Instance().SetSysfsRoot("");
  qzsml::QzSmlContext::Instance().SetManagerPath("");
  qzSmlExInitWithFlags(1);
}

void BM_GetCounterByDie(benchmark::State& state) {
  if (state.thread_index() == 0) StartOnExample();
  for (auto _ : state) {
    uint64_t value = 0;
    if (qzSmlExGetCounterByDie(0, 0, 2, &value) != QZ_SML_SUCCESS) state.SkipWithError("counter read failed");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_GetCounterByDie)->Threads(1)->Threads(8)->UseRealTime();

// The same exchange with no service, frame or lock: write "2 0" through the
// attribute layer, open the attribute again and read it.
void BM_RawWriteRead(benchmark::State& state) {
  if (state.thread_index() == 0) StartOnExample();
  const std::string path = "/sys/bus/pci/devices/0000:1a:00.0/smi/counterctl";
  for (auto _ : state) {
    std::string reply;
    if (qzsml::platform::WriteAttribute(path, "2 0\n") != 0 || !qzsml::platform::ReadAttribute(path, &reply)) {
      state.SkipWithError("raw exchange failed");
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_RawWriteRead)->Threads(1)->Threads(8)->UseRealTime();

void BM_WholeFlash(benchmark::State& state) {
  StartOnExample();
  const std::string bin = gRoot + "/bench-bin";
  Put(bin + "/lspci", "#!/bin/sh\necho '\tRegion 5: Memory at e8600000 (32-bit, non-prefetchable) [size=1M]'\n");
  fs::permissions(bin + "/lspci", fs::perms::owner_all);
  const char* path = ::getenv("PATH");
  const std::string oldPath = path != nullptr ? path : "";
  ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  std::string image(0x200000, '\x3c');
  const uint32_t id = 0x00020102;  // for device 0x4001
  std::memcpy(&image[124], &id, 4);
  Put(gRoot + "/bench-image.bin", image);
  QzSmlDeviceInfo info{};
  std::snprintf(info.busId, sizeof info.busId, "0000:86:00.0");
  for (auto _ : state) {
    auto fake = std::make_unique<qztest::FlashControllerFake>(0xe8600000, 0x4001);
    qzsml::platform::SetDeviceOpsForTesting(fake.get());
    qzsml::QzDeviceForceFlash flash;
    int stage = -1;
    if (flash.ForceFlash(info, (gRoot + "/bench-image.bin").c_str(), &stage) != QZ_SML_SUCCESS ||
        fake->programs != 8192) {
      state.SkipWithError("flash failed");
    }
    qzsml::platform::SetDeviceOpsForTesting(nullptr);
  }
  ::setenv("PATH", oldPath.c_str(), 1);
}
BENCHMARK(BM_WholeFlash)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
