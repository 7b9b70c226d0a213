// The version record of a die against the plain work it stands for: reading
// the three version attributes once and one load, call and unload of the
// platform runtime library (the stand-in of sim/platform), on a copy of the
// example machine.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/qz_platform.h"
#include "qzsml.h"

namespace fs = std::filesystem;

namespace {

const char kDieDir[] = "/sys/bus/pci/devices/0000:1a:00.0/smi/";

// The example machine with the runtime stand-in, as the simulated root.
struct Machine {
  Machine() {
    char tmpl[] = "/tmp/qz_bench_versions_XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::copy(std::string(QZ_SOURCE_DIR) + "/sim/machines/example", root,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(root + "/opt/zuna/lib");
    fs::copy_file(QZ_STANDIN_ZKRUNTIME, root + "/opt/zuna/lib/libzkruntime.so");
    qzsml::platform::SetSimRootForTesting(root);
    started = qzSmlExInitWithFlags(1) == QZ_SML_SUCCESS;
  }
  ~Machine() {
    qzsml::platform::SetSimRootForTesting("");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root;
  bool started = false;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_VersionInfoByDie(benchmark::State& state) {
  if (!TheMachine().started) {
    state.SkipWithError("no simulated machine");
    return;
  }
  QzSmlVersionInfo info{};
  for (auto _ : state) {
    if (qzSmlExGetVersionInfoByDie(0, 0, &info) != QZ_SML_SUCCESS) state.SkipWithError("version record failed");
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_VersionInfoByDie);

void BM_RawReadsAndOneLibraryCall(benchmark::State& state) {
  if (!TheMachine().started) {
    state.SkipWithError("no simulated machine");
    return;
  }
  const std::string dir = kDieDir;
  const std::string library = qzsml::platform::MapPath("/opt/zuna/lib/libzkruntime.so");
  std::string text;
  for (auto _ : state) {
    for (const char* file : {"showfwinfo", "showvbios", "showdriverversion"}) {
      qzsml::platform::ReadWholeFile(dir + file, &text);
      benchmark::DoNotOptimize(text);
    }
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    auto call = reinterpret_cast<int (*)(int*, int*, int*)>(::dlsym(handle, "zkRuntimeGetFullVersion"));
    int a = 0;
    int b = 0;
    int c = 0;
    benchmark::DoNotOptimize(call(&a, &b, &c));
    ::dlclose(handle);
  }
}
BENCHMARK(BM_RawReadsAndOneLibraryCall);

}  // namespace

BENCHMARK_MAIN();
