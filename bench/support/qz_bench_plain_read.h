// The baseline of the attribute benchmarks: a plain open, read(2) and close
// of one file, with nothing parsed.
#ifndef QZ_BENCH_SUPPORT_QZ_BENCH_PLAIN_READ_H
#define QZ_BENCH_SUPPORT_QZ_BENCH_PLAIN_READ_H

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace qzbench {

// Reads the whole file at `path` (a path as the system sees it) with a plain
// open, read(2) and close; the bytes read, or -1 when it does not open.
inline ssize_t PlainReadFile(const std::string& path) {
  char buf[4096];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t total = 0;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) total += n;
  ::close(fd);
  return total;
}

// Reads the file at `path` once per iteration.
inline void PlainReadLoop(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    const ssize_t total = PlainReadFile(path);
    if (total < 0) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(total);
  }
}

}  // namespace qzbench

#endif
