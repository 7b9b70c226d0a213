// The baseline of the attribute benchmarks: a plain open, read(2) and close
// of one file, with nothing parsed.
#ifndef QZ_BENCH_SUPPORT_QZ_BENCH_PLAIN_READ_H
#define QZ_BENCH_SUPPORT_QZ_BENCH_PLAIN_READ_H

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace qzbench {

// Reads the whole file at `path` (a path as the system sees it) once per
// iteration.
inline void PlainReadLoop(benchmark::State& state, const std::string& path) {
  char buf[4096];
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    ssize_t total = 0;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) total += n;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
}

}  // namespace qzbench

#endif
