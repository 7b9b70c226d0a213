// Cost of comparing two environment workbooks (32 device sheets, 10^4
// Python packages) against the floor: the reader alone reading every cell of
// both workbooks once.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/qz_output.h"
#include "metrics/qz_compare.h"
#include "metrics/qz_csv_workbook.h"
#include "metrics/qz_workbook_reader.h"

namespace {

// Rows of pip_info.csv in each workbook, so each workbook's package sheet holds 10^4 rows.
constexpr int kPackages = 10000;
// Boards, each written with two dies, so each workbook has 32 device sheets beside the four fixed
// ones.
constexpr int kDevices = 16;

struct Fixture {
  // Runs at static destruction; the error_code overload keeps a failed removal from throwing at
  // exit.
  ~Fixture() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
  std::string first;
  std::string second;
  std::vector<std::string> sheets;
};

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Both workbooks are written from the same CSV names in `folder`, so the second call overwrites
// the first call's CSVs before building its own workbook; the two differ only in the vbios_version
// cell of the device sheets.
std::string MakeWorkbook(const std::string& folder, const std::string& name, const std::string& vbios,
                         std::vector<std::string>& sheets) {
  std::vector<std::string> files = {"commoninfo.csv", "server_info.csv", "env_variable_info.csv", "pip_info.csv"};
  WriteText(folder + "/commoninfo.csv", "ZUNA_info,qzreport_version,2.2.6\nOS_info,kernel_version,6.1.0\n");
  WriteText(folder + "/server_info.csv", "server_model,QS-8G2U\nmem_free,486550 MB\n");
  WriteText(folder + "/env_variable_info.csv", "PATH,/usr/bin\nHOME,/root\n");
  std::string pip;
  // Versions cycle through i % 97, e.g. package100 gets "1.3".
  for (int i = 0; i < kPackages; ++i) pip += "package" + std::to_string(i) + ",1." + std::to_string(i % 97) + "\n";
  WriteText(folder + "/pip_info.csv", pip);
  for (int device = 0; device < kDevices; ++device) {
    for (int die = 0; die < 2; ++die) {
      const std::string file = "deviceinfo_" + std::to_string(device) + "_" + std::to_string(die) + ".csv";
      WriteText(folder + "/" + file,
                "device_id,0x4001\nvendor_id,0x7a31\nboard_type,PN-810-A02\nboard_sn,SN" +
                    std::to_string(device) + "\nvbios_version," + vbios +
                    "\nvr0_fw_version,1.2\nvr1_fw_version,1.2\nhigh_power_mode,High\n"
                    "ycore_config_id,0x31\nycore_max_dpm_level_clock,15 1600MHz\n");
      files.push_back(file);
    }
  }
  QzWorkbookOptions options;
  options.sharedStrings = true;
  WriteCsvWorkbook(folder, name, files, options);
  // Cleared first, so the second call leaves the same 36 sheet names rather than appending them
  // again.
  sheets.clear();
  for (const std::string& file : files) sheets.push_back(WorksheetNameOf(file));
  return folder + "/" + name;
}

// Built on first use and reused by both benchmarks; the call sits outside each timed loop, so
// writing the workbooks is never timed. mkdtemp failing aborts the run.
Fixture& TheFixture() {
  static Fixture fixture;
  if (fixture.folder.empty()) {
    char pattern[] = "/tmp/qz_bench_compare_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    fixture.folder = pattern;
    fixture.first = MakeWorkbook(fixture.folder, "first.xlsx", "V1", fixture.sheets);
    fixture.second = MakeWorkbook(fixture.folder, "second.xlsx", "V2", fixture.sheets);
  }
  return fixture;
}

void BM_Compare(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  for (auto _ : state) {
    // A fresh stream per iteration keeps the compare's report from growing across iterations; all
    // three output streams share it.
    std::ostringstream out;
    auto output = std::make_shared<QzOutput>(&out, &out, &out);
    QzCompare compare(output);
    compare.Compare(fixture.first, fixture.second);
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_Compare)->Unit(benchmark::kMillisecond);

// Every key and value cell of both workbooks, read once.
void BM_ReaderAlone(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& path : {fixture.first, fixture.second}) {
      QzWorkbookReader reader;
      reader.Open(path);
      for (const std::string& name : fixture.sheets) {
        const QzWorksheetReader& sheet = reader.Worksheet(name);
        // The commoninfo rows carry a key and two values; every other sheet has a key and one
        // value.
        const uint32_t columns = name == "commoninfo" ? 3 : 2;
        // Rows start at 1 and end at the first row whose key cell reads empty.
        for (uint32_t row = 1;; ++row) {
          const std::string key = sheet.CellText(row, 1);
          if (key.empty()) break;
          bytes += key.size();
          for (uint32_t column = 2; column <= columns; ++column) bytes += sheet.CellText(row, column).size();
        }
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReaderAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
