// The runtime files of a metrics collection, with qzreport-sim run as a
// separate process on copies of the example machine: header rows, sampled
// cells, and whole rows when a signal ends the run or the disk is full.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/qz_metrics_config.h"
#include "metrics/qz_workbook_reader.h"
#include "support/qz_test_async.h"
#include "support/qz_test_support.h"

namespace {

using qztest::ReadFile;
using qztest::WriteFile;
using Lines = std::vector<std::string>;

const std::string kDone = "qz-report  version: 2.2.6\nCollect metrics data done\n";
const char* const kDies[] = {"0_0", "0_1", "1_0", "2_0", "100_0"};

Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Lines SplitFields(const std::string& line) {
  Lines fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

size_t FieldCount(const std::string& line) {
  return static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

// The lines of the machine's write log for one attribute, in order.
Lines WritesTo(const std::string& root, const std::string& attribute) {
  Lines lines;
  for (const std::string& line : SplitLines(ReadFile(root + "/sim-writes.log"))) {
    if (line.compare(0, attribute.size() + 1, attribute + "\t") == 0) lines.push_back(line);
  }
  return lines;
}

const std::string kDie0Features = "sys/bus/pci/devices/0000:1a:00.0/smi/dpmfeature";
const std::string kDie1Features = "sys/bus/pci/devices/0000:1a:00.0/smi1/dpmfeature";

// The default configuration with other numbers of the time window.
std::string ConfigWithWindow(const std::map<std::string, std::string>& numbers) {
  std::string text = BuildDefaultMetricsConfig();
  for (const auto& number : numbers) {
    const std::string key = "\"" + number.first + "\": ";
    const size_t at = text.find(key);
    text.replace(at + key.size(), text.find_first_of(",\n", at) - at - key.size(), number.second);
  }
  return text;
}

std::string ConfigEndingAt(const std::string& end) { return ConfigWithWindow({{"timewindow_end", end}}); }

// The worksheet holds the lines of its file, cell for cell, and no row more.
void ExpectSheetHoldsLines(const QzWorksheetReader& sheet, const Lines& lines) {
  for (uint32_t row = 1; row <= lines.size(); ++row) {
    const Lines fields = SplitFields(lines[row - 1]);
    for (uint32_t column = 1; column <= fields.size(); ++column) {
      ASSERT_EQ(sheet.CellText(row, column), fields[column - 1])
          << sheet.name() << " row " << row << " column " << column;
    }
    EXPECT_EQ(sheet.CellText(row, static_cast<uint32_t>(fields.size()) + 1), "") << sheet.name() << " row " << row;
  }
  const uint32_t after = static_cast<uint32_t>(lines.size()) + 1;
  EXPECT_EQ(sheet.CellText(after, 1) + sheet.CellText(after, 2), "") << sheet.name();
}

class MetricsRuntime : public ::testing::Test {
 public:
  void SetUp() override {
    qztest::CopyTree(qztest::ExampleMachine(), root.path());
    WriteFile(work / "cfg.json", BuildDefaultMetricsConfig());
  }
  std::string Temp(const std::string& name) const { return work / ("out/qzreport_temp/" + name); }

  qztest::TempDir root;
  qztest::TempDir work;
};

TEST_F(MetricsRuntime, HeaderRowsAndSampledCells) {
  qztest::RunOptions options;
  options.cwd = work.path();
  auto result = qztest::RunSim(root.path(), {"metrics", "-o", "out", "-c", "cfg.json"}, options);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kDone);
  EXPECT_EQ(result.err, "");

  // Per file: the two header rows and the first data row without its time.
  std::string seen;
  for (const char* die : kDies) {
    const Lines lines = SplitLines(ReadFile(Temp(std::string("runtimeinfo_") + die + ".csv")));
    ASSERT_GE(lines.size(), 3u) << die;
    const size_t columns = FieldCount(lines[1]);
    std::string first;
    for (size_t row = 2; row < lines.size(); ++row) {
      EXPECT_EQ(FieldCount(lines[row]), columns) << die << " row " << row;
      // The machine does not change: every row holds the same values.
      const std::string values = lines[row].substr(lines[row].find(','));
      if (row == 2) first = values;
      EXPECT_EQ(values, first) << die << " row " << row;
    }
    seen += std::string("== runtimeinfo_") + die + ".csv\n" + lines[0] + "\n" + lines[1] + "\n" +
            "<time>" + first + "\n";
  }
  // Cells of device 0, die 0 against the machine's attribute texts.
  {
    const Lines lines = SplitLines(ReadFile(Temp("runtimeinfo_0_0.csv")));
    std::map<std::string, std::string> cells;
    std::istringstream names(lines[1]), values(lines[2]);
    for (std::string name, value; std::getline(names, name, ',') && std::getline(values, value, ',');) {
      cells[name] = value;
    }
    EXPECT_EQ(cells["deviceId"], "0");
    EXPECT_EQ(cells["DRAM Real BandWidth(MB/s)"], "1024");  // "write bandwidth: 1024"
    EXPECT_EQ(cells["PCIe_Rx_BandWidth(MB/s)"], "5200");    // "upstream rx: 5200"
    EXPECT_EQ(cells["PCIe_Tx_BandWidth(MB/s)"], "4800");    // "upstream tx: 4800"
    EXPECT_EQ(cells["pcie_speed(GT/s)"], "16.00");           // "16.0 GT/s PCIe"
    EXPECT_EQ(cells["pcie_width"], "x16");
    EXPECT_EQ(cells["qzlk{1}_speed(GT/s)"], "32.00");        // "port1: 32.0"
    EXPECT_EQ(cells["qzlk{PM}_speed(GT/s)"], "NA");          // die 0 has no PM port
    EXPECT_EQ(cells["VDD_CORE Volt(V)"], "0.800");           // "core: 800"
    EXPECT_EQ(cells["VDD_CORE Curr(A)"], "48.000");          // "core: 48000"
    EXPECT_EQ(cells["VDD_SOC Pwr(W)"], "10.625");            // "soc: 10625"
    EXPECT_EQ(cells["VDD_PCIE_VP_0V9 Volt(V)"], "NA");       // a two-die board
    EXPECT_EQ(cells["way1_power(W)"], "122.795");            // "12V connector 1: … 122795"
    EXPECT_EQ(cells["total_power(W)"], "305.990");           // 64854 + 122795 + 118341
    EXPECT_EQ(cells["ddc value"], "118");                    // "ddc value: 118"
  }
  // Each die's drm feature ("feature: 248", bit 4 on) is off while it is
  // sampled and on again after its last row.
  for (const std::string& attribute : {kDie0Features, kDie1Features}) {
    EXPECT_EQ(WritesTo(root.path(), attribute),
              (Lines{attribute + "\t3 drm 0", attribute + "\t3 drm 1"}));
  }
  const std::string golden = qztest::SourceDir() + "/tests/e2e/golden/metrics/runtimeinfo.txt";
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) WriteFile(golden, seen);
  EXPECT_EQ(seen, ReadFile(golden));

  QzWorkbookReader reader;
  reader.Open(work / "out/result.xlsx");
  const QzWorksheetReader& sheet = reader.Worksheet("runtimeinfo_0_0");
  EXPECT_EQ(sheet.CellText("A1"), "baseInfo");
  EXPECT_EQ(sheet.CellText("B3"), "0");
}

TEST_F(MetricsRuntime, FuseCoefficientsAreReadOncePerDieInARun) {
  // A window that does not end by itself: the run ends by a signal once
  // every die has rows after the one that read its coefficients, however
  // slowly the machine runs.
  WriteFile(work / "cfg.json", ConfigEndingAt("600000"));  // rows every 10 ms
  qztest::RunOptions options;
  options.env["QZ_SIM_ROOT"] = root.path();
  options.cwd = work.path();
  qztest::AsyncProcess run(qztest::SimBinary(), {"metrics", "-o", "out", "-c", "cfg.json"}, options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const char* die : {"0_0", "0_1", "1_0", "100_0"}) {
    while (SplitLines(ReadFile(Temp(std::string("runtimeinfo_") + die + ".csv"))).size() < 2u + 3u &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  run.Signal(SIGINT);
  auto result = run.Wait();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kDone);

  // One read of a die's coefficients writes 56 requests to its "fusedump"
  // (two halves of 27 rows, two scale-factor bits), each once.
  std::map<std::string, Lines> requests;
  for (const std::string& line : SplitLines(ReadFile(root / "sim-writes.log"))) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos && tab >= 9 && line.compare(tab - 9, 9, "/fusedump") == 0) {
      requests[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
  }
  EXPECT_EQ(requests.size(), 4u);  // dies 0_0, 0_1, 1_0, 100_0 (2_0 is N-class)
  for (auto& entry : requests) {
    Lines& lines = entry.second;
    EXPECT_EQ(lines.size(), 56u) << entry.first;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << entry.first;
  }
  // ... while every row of those dies has its ring-oscillator cells.
  for (const char* die : {"0_0", "0_1", "1_0", "100_0"}) {
    const Lines lines = SplitLines(ReadFile(Temp(std::string("runtimeinfo_") + die + ".csv")));
    ASSERT_GE(lines.size(), 2u + 2u) << die;  // a row after the one that read them
    const Lines names = SplitFields(lines[1]);
    const size_t column = std::find(names.begin(), names.end(), "RO_0.75V{1}") - names.begin();
    ASSERT_LT(column, names.size());
    for (size_t row = 2; row < lines.size(); ++row) {
      EXPECT_EQ(SplitFields(lines[row]).at(column), SplitFields(lines[2]).at(column)) << die;
    }
    EXPECT_NE(SplitFields(lines[2]).at(column), "NA") << die;
  }
}

TEST_F(MetricsRuntime, SignalDuringSamplingLeavesWholeRows) {
  // Rows every millisecond: rows written while the workbook is built would
  // be missing from it.
  WriteFile(work / "cfg.json", ConfigWithWindow({{"timewindow_end", "600000"}, {"timewindow_interval", "1"}}));
  qztest::RunOptions options;
  options.env["QZ_SIM_ROOT"] = root.path();
  options.cwd = work.path();
  qztest::AsyncProcess run(qztest::SimBinary(),
                           {"metrics", "-o", "out", "-c", "cfg.json", "-i", "0", "-d", "0"},
                           options);
  // A separate process has no clock to inject: wait until a few rows are in.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (SplitLines(ReadFile(Temp("runtimeinfo_0_0.csv"))).size() < 50 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.Signal(SIGINT);
  auto result = run.Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kDone);

  // Switched off for the sampling and on again by the closing work, once.
  EXPECT_EQ(WritesTo(root.path(), kDie0Features),
            (Lines{kDie0Features + "\t3 drm 0", kDie0Features + "\t3 drm 1"}));
  EXPECT_EQ(WritesTo(root.path(), kDie1Features), Lines{});

  const std::string text = ReadFile(Temp("runtimeinfo_0_0.csv"));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const Lines lines = SplitLines(text);
  ASSERT_GE(lines.size(), 5u);  // two header rows, three data rows or more
  EXPECT_EQ(FieldCount(lines[0]), FieldCount(lines[1]) + 1);  // the group row ends with ","
  for (size_t row = 2; row < lines.size(); ++row) {
    EXPECT_EQ(FieldCount(lines[row]), FieldCount(lines[1])) << row;
  }
  EXPECT_NE(lines.back().find(",1024,"), std::string::npos);

  QzWorkbookReader reader;
  reader.Open(work / "out/result.xlsx");
  const QzWorksheetReader& sheet = reader.Worksheet("runtimeinfo_0_0");
  // The worksheet was built after the sampling stopped: it holds the file,
  // row for row and cell for cell.
  ExpectSheetHoldsLines(sheet, lines);
}

// SIGTERM while the fixed information has not yet read die 0's feature
// states (its file is a FIFO): every die's drm feature that sampling switched
// off is on again at the end, and none is switched off after the signal.
TEST_F(MetricsRuntime, EarlySigtermLeavesNoDrmFeatureSwitchedOff) {
  WriteFile(work / "cfg.json", ConfigEndingAt("600000"));
  const std::string fifo = root / kDie0Features;
  const std::string features = ReadFile(fifo);
  ASSERT_EQ(::unlink(fifo.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  qztest::RunOptions options;
  options.env["QZ_SIM_ROOT"] = root.path();
  options.cwd = work.path();
  qztest::AsyncProcess run(qztest::SimBinary(), {"metrics", "-o", "out", "-c", "cfg.json"}, options);
  const int fd = qztest::OpenFifoWhenRead(fifo);
  ASSERT_GE(fd, 0);
  // Die 1 is sampled already: its feature is off.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (WritesTo(root.path(), kDie1Features).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.Signal(SIGTERM);
  // The waiting read gets the states; later reads find the file again.
  WriteFile(fifo + ".new", features);
  ASSERT_EQ(::rename((fifo + ".new").c_str(), fifo.c_str()), 0);
  signal(SIGPIPE, SIG_IGN);  // the run may have ended already
  ssize_t written = ::write(fd, features.data(), features.size());
  (void)written;
  ::close(fd);
  auto result = run.Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kDone);
  // Per die: switched off and on again, or never touched.
  std::map<std::string, std::string> writes;
  for (const std::string& line : SplitLines(ReadFile(root / "sim-writes.log"))) {
    const size_t tab = line.find('\t');
    if (line.find("/dpmfeature\t") != std::string::npos) {
      writes[line.substr(0, tab)] += line.substr(tab + 1) + ";";
    }
  }
  EXPECT_EQ(writes.count(kDie1Features), 1u);
  for (const auto& die : writes) EXPECT_EQ(die.second, "3 drm 0;3 drm 1;") << die.first;
}

// ---- a full disk -------------------------------------------------------------------

// The run's files cannot grow beyond a size, as on a disk that is full: a
// write beyond it fails with EFBIG.
class MetricsFullDisk : public MetricsRuntime {
 public:
  // Starts a collection with cfg.json whose files cannot grow beyond
  // `bytes` until MakeRoom.
  void Start(unsigned long long bytes) {
    qztest::RunOptions options;
    options.env["QZ_SIM_ROOT"] = root.path();
    options.cwd = work.path();
    qztest::FileSizeLimit full(bytes);  // the run keeps it
    run = std::make_unique<qztest::AsyncProcess>(
        qztest::SimBinary(), std::vector<std::string>{"metrics", "-o", "out", "-c", "cfg.json"}, options);
  }
  // The run's files may grow again: its limit is the test's own.
  void MakeRoom() const {
    struct rlimit own;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &own), 0);
    ASSERT_EQ(::prlimit(run->pid(), RLIMIT_FSIZE, &own, nullptr), 0) << std::strerror(errno);
  }
  static std::string FullLine(const std::string& file) {
    return "write file out/qzreport_temp/" + file + " failed, " + std::strerror(EFBIG);
  }
  // Every file of the workbook ends with its last whole row (or is empty),
  // every row holds the fields of its kind, and each worksheet holds its
  // file; the workbook has the sheets of every die.
  void ExpectWholeRowsInEveryFileAndSheet() {
    QzWorkbookReader reader;
    reader.Open(work / "out/result.xlsx");
    ASSERT_EQ(reader.WorksheetNames().size(), 1u + 2u * (sizeof kDies / sizeof kDies[0]));
    for (const std::string& name : reader.WorksheetNames()) {
      const std::string text = ReadFile(Temp(name + ".csv"));
      if (!text.empty()) {
        EXPECT_EQ(text.back(), '\n') << name;
      }
      const Lines lines = SplitLines(text);
      const bool runtime = name.compare(0, 12, "runtimeinfo_") == 0;
      if (runtime) {
        ASSERT_NE(lines.size(), 1u) << name;  // the two header rows go together
      }
      for (size_t row = 0; row < lines.size(); ++row) {
        if (runtime) {
          // The group row ends with ",": one field more than the column row.
          const size_t expected = FieldCount(lines[1]) + (row == 0 ? 1 : 0);
          EXPECT_EQ(FieldCount(lines[row]), expected) << name << " row " << row + 1;
        } else {
          EXPECT_EQ(FieldCount(lines[row]), 3u) << name << " row " << row + 1;  // group, key, value
        }
      }
      ExpectSheetHoldsLines(reader.Worksheet(name), lines);
    }
  }

  std::unique_ptr<qztest::AsyncProcess> run;
};

Lines SortedLines(const std::string& text) {
  Lines lines = SplitLines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The disk fills while every die is sampled: each runtime file says so once
// and keeps its whole rows; rows go in again once there is room; the end by
// a signal builds the workbook from the files and ends the run with 1.
TEST_F(MetricsFullDisk, RowsGoOnWhenRoomComesBackAndTheSignalEndsTheRunWith1) {
  constexpr unsigned long long kFullAt = 32 * 1024;  // the header rows and some 25 rows
  WriteFile(work / "cfg.json", ConfigEndingAt("600000"));
  Start(kFullAt);
  Lines failures;
  for (const char* die : kDies) {
    failures.push_back(FullLine(std::string("runtimeinfo_") + die + ".csv"));
    ASSERT_TRUE(run->WaitForErrorOutput(failures.back() + "\n")) << die;
  }
  MakeRoom();
  for (const char* die : kDies) {
    const std::string file = Temp(std::string("runtimeinfo_") + die + ".csv");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadFile(file).size() <= kFullAt && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(ReadFile(file).size(), kFullAt) << die;
  }
  run->Signal(SIGINT);
  auto result = run->Wait();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, kDone);
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(SortedLines(result.err), failures);  // one line per file
  ExpectWholeRowsInEveryFileAndSheet();
}

// No room even for the header rows of the runtime files while die 0's
// fixed information waits at its DPM feature states (a FIFO), which holds
// the run's end; then room comes back and the window's end ends the run,
// with the workbook of what was written, and 1.
TEST_F(MetricsFullDisk, NoRoomForTheHeaderRowsAndTheWindowsEndEndsTheRunWith1) {
  constexpr unsigned long long kFullAt = 2048;  // a fixed file, but not the runtime header rows
  const std::string fifo = root / kDie0Features;
  const std::string features = ReadFile(fifo);
  ASSERT_EQ(::unlink(fifo.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Start(kFullAt);
  const int fd = qztest::OpenFifoWhenRead(fifo);
  ASSERT_GE(fd, 0);
  Lines failures;
  for (const char* die : {"0_1", "1_0", "2_0", "100_0"}) {
    failures.push_back(FullLine(std::string("runtimeinfo_") + die + ".csv"));
    ASSERT_TRUE(run->WaitForErrorOutput(failures.back() + "\n")) << die;
  }
  MakeRoom();
  // The waiting read gets the states; later reads find the file again.
  WriteFile(fifo + ".new", features);
  ASSERT_EQ(::rename((fifo + ".new").c_str(), fifo.c_str()), 0);
  ASSERT_EQ(::write(fd, features.data(), features.size()), static_cast<ssize_t>(features.size()));
  ::close(fd);
  auto result = run->Wait();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, kDone);
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(SortedLines(result.err), failures);
  // Die 0, sampled once there was room, has its header rows and a row.
  EXPECT_GE(SplitLines(ReadFile(Temp("runtimeinfo_0_0.csv"))).size(), 3u);
  ExpectWholeRowsInEveryFileAndSheet();
}

}  // namespace
