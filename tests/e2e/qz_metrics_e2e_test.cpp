// The metrics subcommand of qzreport-sim run as a separate process on copies
// of the example machine: the default configuration, the refusals, a
// collection with its CSV files and workbook, and the end by a signal.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/qz_metrics_config.h"
#include "metrics/qz_csv_workbook.h"
#include "metrics/qz_workbook_reader.h"
#include "support/qz_platform_standins.h"
#include "support/qz_test_async.h"
#include "support/qz_test_support.h"

namespace {

using qztest::FileExists;
using qztest::ReadFile;
using qztest::WriteFile;
using Names = std::vector<std::string>;

const std::string kBanner = "qz-report  version: 2.2.6\n";
const std::string kDone = kBanner + "Collect metrics data done\n";
// Worksheets of a collection on the example machine, in workbook order.
const Names kAllSheets = {"fixedinfo_common", "fixedinfo_0_0",    "runtimeinfo_0_0",
                          "fixedinfo_0_1",    "runtimeinfo_0_1",  "fixedinfo_1_0",
                          "runtimeinfo_1_0",  "fixedinfo_2_0",    "runtimeinfo_2_0",
                          "fixedinfo_100_0",  "runtimeinfo_100_0"};

Names ListFolder(const std::string& path) {
  Names names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class MetricsRun : public ::testing::Test {
 public:
  void SetUp() override {
    qztest::CopyTree(qztest::ExampleMachine(), root.path());
    qztest::InstallPlatformLibraries(root.path());
    WriteFile(work / "cfg.json", BuildDefaultMetricsConfig());
  }

  // The working folder holds the default configuration "cfg.json" only.
  void ResetWork() {
    for (const std::string& name : ListFolder(work.path())) {
      std::filesystem::remove_all(work / name);
    }
    WriteFile(work / "cfg.json", BuildDefaultMetricsConfig());
  }

  qztest::ProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> all{"metrics"};
    all.insert(all.end(), args.begin(), args.end());
    qztest::RunOptions options;
    options.cwd = work.path();
    return qztest::RunSim(root.path(), all, options);
  }

  std::string Temp(const std::string& name = "") const {
    return work / ("out/qzreport_temp" + (name.empty() ? "" : "/" + name));
  }

  qztest::TempDir root;
  qztest::TempDir work;
};

// ---- without a collection -------------------------------------------------------

TEST_F(MetricsRun, WithoutOptionsOnlyTheVersionLine) {
  for (const Names& args : {Names{}, Names{"-i", "all"}, Names{"-d", "0"}, Names{"-i", "1,0"}}) {
    auto result = Run(args);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(ListFolder(work.path()), Names{"cfg.json"});
}

TEST_F(MetricsRun, DefaultConfigurationFile) {
  ::unlink((work / "cfg.json").c_str());
  auto result = Run({"-j"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "generate config file: metrics-config.json successfully\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(work / "metrics-config.json"), BuildDefaultMetricsConfig());
  EXPECT_EQ(ListFolder(work.path()), Names{"metrics-config.json"});
}

// Only a regular file or a new one takes the default configuration: a link
// is not followed, and a FIFO is refused at once instead of waiting for a
// reader.
TEST_F(MetricsRun, DefaultConfigurationGoesIntoARegularFileOnly) {
  const struct {
    const char* what;
    std::function<void(MetricsRun&)> setUp;
    mode_t type;  // what stands there afterwards
    std::string err;
  } cases[] = {
      {"a link",
       [](MetricsRun& t) {
         WriteFile(t.work / "victim", "keep");
         qztest::MakeSymlink(t.work / "victim", t.work / "metrics-config.json");
       },
       S_IFLNK, "open metrics-config.json failed, Too many levels of symbolic links\n"},
      {"a FIFO without a reader",
       [](MetricsRun& t) { ASSERT_EQ(::mkfifo((t.work / "metrics-config.json").c_str(), 0600), 0); },
       S_IFIFO, "open metrics-config.json failed, No such device or address\n"},
  };
  for (const auto& c : cases) {
    ResetWork();
    c.setUp(*this);
    auto result = Run({"-j"});
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.out, kBanner) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    struct stat st;
    ASSERT_EQ(::lstat((work / "metrics-config.json").c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.what;
    EXPECT_EQ(ReadFile(work / "victim"), c.type == S_IFLNK ? "keep" : "") << c.what;
  }
}

TEST(MetricsStartUp, EmptyMachineEndsWithTheStartUpCodeAndWritesNothing) {
  qztest::TempDir root;
  qztest::TempDir work;
  qztest::RunOptions options;
  options.cwd = work.path();
  for (const Names& args : {Names{"metrics"}, Names{"metrics", "-j"}}) {
    auto result = qztest::RunSim(root.path(), args, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, kBanner);
    EXPECT_EQ(result.err, "No available devices were discovered\n");
  }
  EXPECT_TRUE(ListFolder(work.path()).empty());
}

// ---- refusals --------------------------------------------------------------------

TEST_F(MetricsRun, Refusals) {
  const struct {
    const char* what;
    Names args;
    std::function<void(MetricsRun&)> setUp;
    std::string err;
    Names tempAfter;  // what qzreport_temp holds afterwards (all set up with "old.csv")
  } cases[] = {
      {"unknown device", {"-i", "0,5"}, nullptr, "error: Invalid deviceId 5\n", {"old.csv"}},
      {"device list of 30,000 digits", {"-i", std::string(30000, '7')}, nullptr,
       "error: Invalid deviceId " + std::string(40, '7') + "...\n", {"old.csv"}},
      {"malformed device list", {"-i", "0,x", "-o", "out", "-c", "cfg.json"}, nullptr,
       "error: Invalid deviceId x\n", {"old.csv"}},
      {"die not below a one-die device's count", {"-d", "1", "-o", "out", "-c", "cfg.json"},
       nullptr, "error: Invalid die id\n", {"old.csv"}},
      {"-o alone", {"-o", "out"}, nullptr, "-o and -c need to be used simultaneously\n",
       {"old.csv"}},
      {"-o with -j: no default file either", {"-o", "out", "-j"}, nullptr,
       "-o and -c need to be used simultaneously\n", {"old.csv"}},
      {"-c alone", {"-c", "cfg.json"}, nullptr, "-o and -c need to be used simultaneously\n",
       {"old.csv"}},
      {"configuration missing", {"-o", "out", "-c", "missing.json"}, nullptr,
       "error: Open missing.json failed, No such file or directory\n", {"old.csv"}},
      {"configuration is a folder", {"-o", "out", "-c", "out"}, nullptr,
       "error: Open out failed, Is a directory\n", {"old.csv"}},
      {"configuration is a FIFO without a writer", {"-o", "out", "-c", "cfg.fifo"},
       [](MetricsRun& t) { ASSERT_EQ(::mkfifo((t.work / "cfg.fifo").c_str(), 0600), 0); },
       "error: Open cfg.fifo failed, not a regular file\n", {"old.csv"}},
      {"configuration is a link to a device without end", {"-o", "out", "-c", "zero.json"},
       [](MetricsRun& t) { qztest::MakeSymlink("/dev/zero", t.work / "zero.json"); },
       "error: Open zero.json failed, not a regular file\n", {"old.csv"}},
      {"configuration over 1 MiB", {"-o", "out", "-c", "cfg.json"},
       [](MetricsRun& t) {
         WriteFile(t.work / "cfg.json", BuildDefaultMetricsConfig() + std::string(1 << 20, ' '));
       },
       "error: Open cfg.json failed, File too large\n", {"old.csv"}},
      {"configuration of 1 MiB is read whole", {"-o", "out", "-c", "cfg.json"},
       [](MetricsRun& t) { WriteFile(t.work / "cfg.json", "[]" + std::string((1 << 20) - 2, ' ')); },
       "error: Parse configfile failed\n", {"old.csv"}},
      {"configuration is an array", {"-o", "out", "-c", "cfg.json"},
       [](MetricsRun& t) { WriteFile(t.work / "cfg.json", "[]"); },
       "error: Parse configfile failed\n", {"old.csv"}},
      {"configuration member of the wrong type", {"-o", "out", "-c", "cfg.json"},
       [](MetricsRun& t) {
         WriteFile(t.work / "cfg.json", R"({"manual_info": {"test_info": {"tester": 5}}})");
       },
       "error: Parse configfile failed\n", {"old.csv"}},
      {"temp folder holds a folder", {"-o", "out", "-c", "cfg.json"},
       [](MetricsRun& t) { qztest::MakeDirs(t.Temp("sub")); },
       "clean qzreport_temp/ failed, Is a directory\n", {}},  // entries in name order
      {"output folder is a file", {"-o", "cfg.json", "-c", "cfg.json"}, nullptr,
       "mkdir dir qzreport_temp failed, Not a directory\n", {"old.csv"}},
      {"lock file is a link", {"-o", "out", "-c", "cfg.json"},
       [](MetricsRun& t) { qztest::MakeSymlink(t.work / "cfg.json", t.work / "out/qzreport.lock"); },
       "error: open out/qzreport.lock failed, Too many levels of symbolic links\n", {"old.csv"}},
      {"empty output folder", {"-o", "", "-c", "cfg.json"}, nullptr,
       "error: output dir can not be empty for Argument: -o <path>,  --output <path>\n",
       {"old.csv"}},
  };
  for (const auto& c : cases) {
    ResetWork();
    WriteFile(Temp("old.csv"), "old\n");
    if (c.setUp) c.setUp(*this);
    auto result = Run(c.args);
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.out, kBanner) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    Names temp = ListFolder(Temp());
    temp.erase(std::remove(temp.begin(), temp.end(), "sub"), temp.end());
    EXPECT_EQ(temp, c.tempAfter) << c.what;
    EXPECT_FALSE(FileExists(work / "out/result.xlsx")) << c.what;
    EXPECT_FALSE(FileExists(work / "metrics-config.json")) << c.what;
  }
  EXPECT_FALSE(FileExists("/qzreport_temp"));
}

TEST_F(MetricsRun, TempFolderLinkIsNotFollowed) {
  WriteFile(work / "elsewhere/keep.csv", "keep\n");
  qztest::MakeDirs(work / "out");
  qztest::MakeSymlink(work / "elsewhere", Temp());
  auto result = Run({"-o", "out", "-c", "cfg.json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner);
  // Refused as the run's temp folder before anything in it is touched.
  EXPECT_EQ(result.err, "mkdir dir qzreport_temp failed, Not a directory\n");
  EXPECT_EQ(ListFolder(work / "elsewhere"), Names{"keep.csv"});
  EXPECT_FALSE(FileExists(work / "out/result.xlsx"));
}

// ---- selection --------------------------------------------------------------------

TEST_F(MetricsRun, SelectionDecidesTheFilesAndWorksheets) {
  const struct {
    Names args;
    Names files;
    Names sheets;
  } cases[] = {
      {{"-i", "100"},
       {"fixedinfo_100_0.csv", "fixedinfo_common.csv", "runtimeinfo_100_0.csv"},
       {"fixedinfo_common", "fixedinfo_100_0", "runtimeinfo_100_0"}},
      {{"-d", "1", "-i", "0"},
       {"fixedinfo_0_1.csv", "fixedinfo_common.csv", "runtimeinfo_0_1.csv"},
       {"fixedinfo_common", "fixedinfo_0_1", "runtimeinfo_0_1"}},
      {{"-i", "2-1"},
       {"fixedinfo_1_0.csv", "fixedinfo_2_0.csv", "fixedinfo_common.csv", "runtimeinfo_1_0.csv",
        "runtimeinfo_2_0.csv"},
       {"fixedinfo_common", "fixedinfo_1_0", "runtimeinfo_1_0", "fixedinfo_2_0",
        "runtimeinfo_2_0"}},
  };
  for (const auto& c : cases) {
    Names args = c.args;
    for (const char* more : {"-o", "out", "-c", "cfg.json"}) args.push_back(more);
    auto result = Run(args);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, kDone);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ListFolder(Temp()), c.files);
    QzWorkbookReader reader;
    reader.Open(work / "out/result.xlsx");
    EXPECT_EQ(reader.WorksheetNames(), c.sheets);
  }
}

// ---- a whole collection -------------------------------------------------------------

// Rows whose value changes from host to host or run to run.
std::string MaskVolatile(const std::string& csv) {
  static const std::set<std::string> kVolatile = {"test_time", "architecture", "OS_version"};
  std::string out;
  QzCsvRows rows;
  size_t start = 0;
  while (start < csv.size()) {
    size_t end = csv.find('\n', start);
    if (end == std::string::npos) end = csv.size();
    std::string line = csv.substr(start, end - start);
    QzCsvRow fields;
    SplitCsvLine(line, fields);
    if (fields.size() == 3 && kVolatile.count(fields[1]) != 0) {
      line = fields[0] + "," + fields[1] + ",<masked>";
    }
    out += line + "\n";
    start = end + 1;
  }
  return out;
}

// The write log's lines grouped by attribute path (paths in sorted order, the
// lines of one path in their order).
std::string GroupByAttribute(const std::string& log) {
  std::map<std::string, std::string> byPath;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    byPath[line.substr(0, line.find('\t'))] += line + "\n";
    start = end + 1;
  }
  std::string out;
  for (const auto& entry : byPath) out += entry.second;
  return out;
}

// Every worksheet as python3-openpyxl reads it: {"names": [...], "sheets": {name: rows}}.
const char kOpenpyxlDump[] = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"names": wb.sheetnames, "sheets": {}}
for ws in wb.worksheets:
    out["sheets"][ws.title] = [["" if v is None else v for v in row]
                               for row in ws.iter_rows(values_only=True)]
print(json.dumps(out))
)PY";

// The default configuration without the runtime columns whose reads write a
// selector (the DIDT counter, the ring oscillators): the write log then holds
// the fixed information's writes only, whatever number of rows the run takes.
std::string ConfigWithoutRuntimeSelectors() {
  std::string text = BuildDefaultMetricsConfig();
  for (const std::string key : {"\"ro_info\": ", "\"didt_info\": "}) {
    const size_t at = text.find(key + "true");
    if (at != std::string::npos) text.replace(at + key.size(), 4, "false");
  }
  return text;
}

TEST_F(MetricsRun, CollectionWritesTheFixedFilesAndTheWorkbook) {
  WriteFile(work / "cfg.json", ConfigWithoutRuntimeSelectors());
  ASSERT_EQ(ReadFile(work / "cfg.json").find("\"ro_info\": true"), std::string::npos);
  auto result = Run({"-o", "out", "-c", "cfg.json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kDone);
  EXPECT_EQ(result.err, "");

  const Names fixedFiles = {"fixedinfo_0_0.csv", "fixedinfo_0_1.csv", "fixedinfo_100_0.csv",
                            "fixedinfo_1_0.csv", "fixedinfo_2_0.csv", "fixedinfo_common.csv"};
  Names allFiles = fixedFiles;
  for (const char* die : {"0_0", "0_1", "100_0", "1_0", "2_0"}) {
    allFiles.push_back(std::string("runtimeinfo_") + die + ".csv");
  }
  std::sort(allFiles.begin(), allFiles.end());
  ASSERT_EQ(ListFolder(Temp()), allFiles);
  // The folder's lock file is the run's alone: no other user can open it to
  // hold the folder.
  struct stat lock;
  ASSERT_EQ(::lstat((work / "out/qzreport.lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
  const std::string golden = qztest::SourceDir() + "/tests/e2e/golden/metrics/";
  const bool update = std::getenv("QZ_UPDATE_GOLDEN") != nullptr;
  for (const std::string& file : fixedFiles) {
    const std::string masked = MaskVolatile(ReadFile(Temp(file)));
    if (update) WriteFile(golden + file, masked);
    EXPECT_EQ(masked, ReadFile(golden + file)) << file;
  }

  // Only query selectors are written: the fuse rows of the coefficients, once
  // per die for its four keys; besides, each die whose drm feature is on gets
  // it switched off before its first row and back on after its last
  // ("3 drm 0", "3 drm 1" in "dpmfeature"). Threads of different dies
  // interleave, so the lines are compared per attribute, in the order each
  // attribute got them.
  const std::string writes = GroupByAttribute(ReadFile(root / "sim-writes.log"));
  if (update) WriteFile(golden + "sim-writes.log", writes);
  EXPECT_EQ(writes, ReadFile(golden + "sim-writes.log"));

  // The project's own reader: every cell equal to its CSV field.
  QzWorkbookReader reader;
  reader.Open(work / "out/result.xlsx");
  ASSERT_EQ(reader.WorksheetNames(), kAllSheets);
  for (const std::string& sheet : kAllSheets) {
    QzCsvRows rows;
    ReadCsvRows(Temp(sheet + ".csv"), rows);
    const QzWorksheetReader& ws = reader.Worksheet(sheet);
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < rows[r].size(); ++c) {
        EXPECT_EQ(ws.CellText(r + 1, c + 1), rows[r][c]) << sheet << " " << r + 1 << ":" << c + 1;
      }
      EXPECT_EQ(ws.CellText(r + 1, rows[r].size() + 1), "") << sheet;
    }
    EXPECT_EQ(ws.CellText(rows.size() + 1, 1), "") << sheet;
  }

  // python3-openpyxl (Debian) reads the same texts.
  auto dump = qztest::RunProgram("/usr/bin/python3", {"-c", kOpenpyxlDump, work / "out/result.xlsx"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(dump.out.c_str()).HasParseError()) << dump.out;
  Names names;
  for (const auto& name : doc["names"].GetArray()) names.push_back(name.GetString());
  EXPECT_EQ(names, kAllSheets);
  for (const std::string& sheet : kAllSheets) {
    QzCsvRows rows;
    ReadCsvRows(Temp(sheet + ".csv"), rows);
    const rapidjson::Value& cells = doc["sheets"][sheet.c_str()];
    for (rapidjson::SizeType r = 0; r < cells.Size(); ++r) {
      for (rapidjson::SizeType c = 0; c < cells[r].Size(); ++c) {
        ASSERT_TRUE(cells[r][c].IsString()) << sheet << " " << r + 1 << ":" << c + 1;
        const std::string expected =
            r < rows.size() && c < rows[r].size() ? rows[r][c] : std::string();
        EXPECT_EQ(cells[r][c].GetString(), expected) << sheet << " " << r + 1 << ":" << c + 1;
      }
    }
    if (!rows.empty()) {
      EXPECT_EQ(cells.Size(), rows.size()) << sheet;
    }
  }
}

// Files that cannot grow beyond a size, as on a full disk. The workbook is
// not saved and the run fails: with its runtime worksheets cut short (the
// writer sees nothing wrong), and with the archive itself cut short (the
// writer's own lines name the workbook's private folder as the user knows
// the output folder, not by a descriptor path).
TEST_F(MetricsRun, AWorkbookCutShortIsNotSavedAndTheRunFails) {
  const struct {
    const char* what;
    unsigned long long limit;
    Names args;
    std::string pattern;  // of standard error
  } cases[] = {
      {"worksheets cut short", 32768, {"-i", "0"},
       "error: save result\\.xlsx failed: part xl/worksheets/sheet3\\.xml of the written file is cut "
       "short\n"},
      {"the archive cut short", 24576, {},
       "(\\[ERROR\\][^\n]*\n)*"
       "\\[ERROR\\] workbook_close\\(\\): [^\n]* 'out/\\.result\\.xlsx\\.[A-Za-z0-9]{6}/result\\.xlsx'\\. "
       "System error = File too large\n"
       "error: save result\\.xlsx failed: [^\n]*\n"},
  };
  for (const auto& c : cases) {
    ResetWork();
    qztest::ProcessResult result;
    {
      qztest::FileSizeLimit full(c.limit);  // the run keeps it
      Names args{"-o", "out", "-c", "cfg.json"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      result = Run(args);
    }
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.out, kBanner) << c.what;
    EXPECT_TRUE(std::regex_match(result.err, std::regex(c.pattern))) << c.what << ": " << result.err;
    EXPECT_EQ(ListFolder(work / "out"), (Names{"qzreport.lock", "qzreport_temp"})) << c.what;
  }
}

TEST_F(MetricsRun, ASecondRunEmptiesTheTempFolderAndReplacesTheWorkbook) {
  WriteFile(Temp("stale.csv"), "x\n");
  WriteFile(Temp("runtimeinfo_0_0.csv"), "old,row\n");
  qztest::MakeSymlink(work / "cfg.json", Temp("link.csv"));
  ASSERT_EQ(Run({"-o", "out", "-c", "cfg.json", "-i", "1"}).status, 0);
  EXPECT_EQ(ListFolder(Temp()),
            (Names{"fixedinfo_1_0.csv", "fixedinfo_common.csv", "runtimeinfo_1_0.csv"}));
  EXPECT_EQ(ReadFile(work / "cfg.json"), BuildDefaultMetricsConfig());  // the link went, not its target
  ASSERT_EQ(Run({"-o", "out", "-c", "cfg.json", "-i", "2", "-j"}).status, 0);
  EXPECT_EQ(ListFolder(Temp()),
            (Names{"fixedinfo_2_0.csv", "fixedinfo_common.csv", "runtimeinfo_2_0.csv"}));
  QzWorkbookReader reader;
  reader.Open(work / "out/result.xlsx");
  EXPECT_EQ(reader.WorksheetNames(),
            (Names{"fixedinfo_common", "fixedinfo_2_0", "runtimeinfo_2_0"}));
  // With -o, -c and -j the default file comes after the collection.
  EXPECT_EQ(ReadFile(work / "metrics-config.json"), BuildDefaultMetricsConfig());
}

// ---- signals ----------------------------------------------------------------------------

class MetricsSignal : public MetricsRun {
 protected:
  // Replaces a file of the machine by a FIFO: the run waits at its first read.
  std::string MakeFifo(const std::string& path) {
    const std::string fifo = root / path;
    EXPECT_EQ(::unlink(fifo.c_str()), 0) << fifo;
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
    return fifo;
  }
  // Runs a collection, sends `signal` once the run reads `path` (made a
  // FIFO) and waits for the end.
  qztest::ProcessResult SignalAtRead(const std::string& path, int signal) {
    const std::string fifo = MakeFifo(path);
    qztest::RunOptions options;
    options.env["QZ_SIM_ROOT"] = root.path();
    options.cwd = work.path();
    qztest::AsyncProcess run(qztest::SimBinary(), {"metrics", "-o", "out", "-c", "cfg.json"},
                             options);
    const int fd = qztest::OpenFifoWhenRead(fifo);
    EXPECT_GE(fd, 0) << "the run never read " << path;
    run.Signal(signal);
    auto result = run.Wait();
    if (fd >= 0) ::close(fd);
    return result;
  }
};

TEST_F(MetricsSignal, DuringTheCollectionTheWorkbookHoldsWhatWasWritten) {
  auto result = SignalAtRead("proc/cpuinfo", SIGINT);  // the common writer waits there
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "Collect metrics data done\n");
  EXPECT_EQ(result.err.find("closing work failed"), std::string::npos) << result.err;
  QzWorkbookReader reader;
  reader.Open(work / "out/result.xlsx");
  EXPECT_EQ(reader.WorksheetNames(), kAllSheets);
  // The common file stops before the CPU model: 10 voltages, 2 application
  // rows, 4 temperatures, then product, board and architecture.
  const QzWorksheetReader& common = reader.Worksheet("fixedinfo_common");
  EXPECT_EQ(common.CellText("A17"), "server_info");
  EXPECT_EQ(common.CellText("B19"), "architecture");
  EXPECT_EQ(common.CellText("B20"), "");
}

TEST_F(MetricsSignal, DuringStartUpNoWorkbookIsBuilt) {
  // The PCI scan of the library start reads each function's vendor id.
  auto result = SignalAtRead("sys/bus/pci/devices/0000:1a:00.0/vendor", SIGTERM);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "Collect metrics data done\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ListFolder(work.path()), Names{"cfg.json"});
}

// One run at a time in an output folder: while a run waits (its common
// writer at a FIFO), a second run into the same folder is refused and leaves
// the first one's files alone; the first run's end by a signal frees the
// folder at once.
TEST_F(MetricsSignal, ASecondRunIntoTheSameFolderIsRefusedWhileTheFirstRuns) {
  const std::string cpuinfo = ReadFile(root / "proc/cpuinfo");
  const std::string fifo = MakeFifo("proc/cpuinfo");
  qztest::RunOptions options;
  options.env["QZ_SIM_ROOT"] = root.path();
  options.cwd = work.path();
  qztest::AsyncProcess first(qztest::SimBinary(),
                             {"metrics", "-o", "out", "-c", "cfg.json", "-i", "1"}, options);
  const int fd = qztest::OpenFifoWhenRead(fifo);
  ASSERT_GE(fd, 0) << "the first run never read proc/cpuinfo";
  const Names firstFiles = {"fixedinfo_1_0.csv", "fixedinfo_common.csv", "runtimeinfo_1_0.csv"};
  std::map<std::string, std::string> before;
  for (const std::string& name : ListFolder(Temp())) before[name] = ReadFile(Temp(name));

  options.timeoutSeconds = 20;  // a run that is let in waits at the FIFO too
  auto second = qztest::RunSim(root.path(), {"metrics", "-o", "out/", "-c", "cfg.json", "-i", "2"}, options);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, kBanner);
  EXPECT_EQ(second.err, "error: output dir out/ is in use by another metrics run\n");
  // Nothing of the first run went: its files only grow (rows are still being sampled).
  for (const auto& file : before) {
    EXPECT_EQ(ReadFile(Temp(file.first)).compare(0, file.second.size(), file.second), 0) << file.first;
  }
  for (const std::string& name : ListFolder(Temp())) {
    EXPECT_EQ(std::count(firstFiles.begin(), firstFiles.end(), name), 1) << name;
  }
  EXPECT_FALSE(FileExists(work / "out/result.xlsx"));

  first.Signal(SIGINT);
  auto result = first.Wait();
  ::close(fd);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kDone);
  QzWorkbookReader reader;
  reader.Open(work / "out/result.xlsx");
  EXPECT_EQ(reader.WorksheetNames(), (Names{"fixedinfo_common", "fixedinfo_1_0", "runtimeinfo_1_0"}));

  ASSERT_EQ(::unlink(fifo.c_str()), 0);
  WriteFile(fifo, cpuinfo);
  auto third = Run({"-o", "out", "-c", "cfg.json", "-i", "2"});
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(ListFolder(Temp()),
            (Names{"fixedinfo_2_0.csv", "fixedinfo_common.csv", "runtimeinfo_2_0.csv"}));
}

}  // namespace
