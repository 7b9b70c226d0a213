// Workbook writing cost, driven by scripts/bench-workbook.sh (not a timed
// test). Modes:
//   bench_csv_workbook gen <csv> <rows>      runtime-shaped CSV: "time" and 100
//                                            numeric-text columns
//   bench_csv_workbook tool <folder> <csv>...  WriteCsvWorkbook (streamed) of
//                                            <folder>/<csv>... into <folder>/result.xlsx
//   bench_csv_workbook raw <csv> <xlsx>      the floor: a minimal libxlsxwriter
//                                            constant-memory writer of the same cells
// The last two print "wall_s=<seconds> maxrss_kb=<peak resident set>".
#include <sys/resource.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "metrics/qz_csv_workbook.h"

namespace {

int Generate(const char* path, long rows) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return 1;
  std::fputs("time", file);
  for (int c = 0; c < 100; ++c) std::fprintf(file, ",col_%d", c);
  std::fputs("\n", file);
  unsigned seed = 12345;
  for (long r = 0; r < rows; ++r) {
    std::fprintf(file, "2025-3-7 9:5:%ld.%03ld", r / 1000 % 60, r % 1000);
    for (int c = 0; c < 100; ++c) {
      seed = seed * 1103515245u + 12345u;
      std::fprintf(file, ",%u.%02u", (seed >> 8) % 1000, (seed >> 20) % 100);
    }
    std::fputs("\n", file);
  }
  return std::fclose(file) == 0 ? 0 : 1;
}

int Raw(const char* csv, const char* xlsx) {
  lxw_workbook_options options = {};
  options.constant_memory = 1;
  options.use_zip64 = 1;  // a sheet of 10^6 rows passes 4 GB of XML
  lxw_workbook* workbook = workbook_new_opt(xlsx, &options);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "runtimeinfo_0_0");
  FILE* file = std::fopen(csv, "r");
  if (file == nullptr) return 1;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length = 0;
  lxw_row_t row = 0;
  while ((length = getline(&line, &capacity, file)) > 0) {
    if (line[length - 1] == '\n') line[length - 1] = '\0';
    lxw_col_t column = 0;
    char* start = line;
    for (char* p = line;; ++p) {
      if (*p == ',' || *p == '\0') {
        const bool end = *p == '\0';
        *p = '\0';
        if (p != start) worksheet_write_string(sheet, row, column, start, nullptr);
        ++column;
        start = p + 1;
        if (end) break;
      }
    }
    ++row;
  }
  std::free(line);
  std::fclose(file);
  return workbook_close(workbook) == LXW_NO_ERROR ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (argc > 4 && std::string(argv[1]) != "tool")) {
    std::fprintf(stderr, "usage: %s gen|tool|raw ARG ARG [CSV ...]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "gen") return Generate(argv[2], std::atol(argv[3]));
  const auto start = std::chrono::steady_clock::now();
  int result = 0;
  if (mode == "tool") {
    WriteCsvWorkbook(argv[2], "result.xlsx", std::vector<std::string>(argv + 3, argv + argc));
  } else if (mode == "raw") {
    result = Raw(argv[2], argv[3]);
  } else {
    return 2;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("wall_s=%.3f maxrss_kb=%ld\n", seconds, usage.ru_maxrss);
  return result;
}
