// Performance counters of a metrics collection over the platform library
// stand-ins: qzreport-sim on copies of the example machine with every counter
// switch on, HOME holding the port file, the runtime and platform tools
// stand-ins installed and the tools stand-in's count-data model in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/qz_metrics_config.h"
#include "metrics/qz_perf_counter.h"
#include "metrics/qz_runtime_tables.h"
#include "support/qz_platform_standins.h"
#include "support/qz_test_support.h"

namespace {

using qztest::ReadFile;
using qztest::WriteFile;
using Lines = std::vector<std::string>;
using Row = std::map<std::string, std::string>;

const char* const kNativeDies[] = {"0_0", "0_1", "1_0", "2_0"};

// Counter steps per read of the model: every ratio metric has one value.
const char kModelSteps[] =
    "CE 1 400\nCE 2 250\nCE 4 7\nVLS 23 50\nVL1 78 20\nVL1 79 80\nL2C 1 120\nL2C 74 30\n"
    "ISU 52 10\nISU 53 30\nISU 54 20\nISU 55 60\nISU 89 200\n";

// The value of each ratio metric with these steps.
const std::map<std::string, std::string> kRatios = {
    {"CE_busy_Duty", "62.5"},                  // 250 / 400
    {"AP_VALU_Throughput", "5"},               // (10 + 30) / 200 * 0.25
    {"AP_MMA_Throughput", "10"},               // (20 + 60) / 200 * 0.25
    {"VLS_Throughput", "25"},                  // 50 / 200
    {"L2C_Throughput", "25"},                  // 30 / 120
    {"VL1_Hit_Rate", "75"},                    // (80 - 20) / 80
    {"AP_busy_Duty", "20"},                    // average 200 over the sum of 4 x 250
    {"Compute_Instructions_busy_Duty", "15"},  // 120 / 200 * 0.25
};
// The growth per read of each count metric (4 values of a counter per read;
// averages over those 4 values grow by the step itself).
const std::map<std::string, long> kCountGrowth = {
    {"WAVES", 4 * 7},
    {"Compute_Instructions_Cycles_Rate_Valu4", 4 * 10},
    {"Compute_Instructions_Cycles_Rate_Valu16", 4 * 30 * 4},
    {"Compute_Instructions_Cycles_Rate_Mma16", 4 * 20 * 4},
    {"Compute_Instructions_Cycles_Rate_Mma32", 4 * 60 * 8},
    {"miss_req_frmo_vl1_to_l2c", 20},
    {"req_from_vls_to_vl1", 80},
};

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

// The data rows of a runtime file, by column name.
std::vector<Row> DataRows(const std::string& path) {
  const Lines lines = SplitLines(ReadFile(path));
  std::vector<Row> rows;
  if (lines.size() < 2) return rows;
  const Lines names = SplitFields(lines[1]);
  for (size_t i = 2; i < lines.size(); ++i) {
    const Lines values = SplitFields(lines[i]);
    Row row;
    for (size_t c = 0; c < names.size() && c < values.size(); ++c) row[names[c]] = values[c];
    rows.push_back(row);
  }
  return rows;
}

Lines PerfColumns() {
  Lines columns;
  for (const QzPerfMetricSwitch& metric : PerfMetricSwitches()) {
    columns.insert(columns.end(), metric.columns.begin(), metric.columns.end());
  }
  return columns;
}

// A request text as the stand-in logs it: one line.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// True when `cell` is a whole positive multiple of `step`.
bool IsMultipleOf(const std::string& cell, long step) {
  char* end = nullptr;
  const long value = std::strtol(cell.c_str(), &end, 10);
  return !cell.empty() && *end == '\0' && value > 0 && value % step == 0;
}

class MetricsPerfCounters : public ::testing::Test {
 public:
  void SetUp() override {
    qztest::CopyTree(qztest::ExampleMachine(), root.path());
    qztest::InstallPlatformLibraries(root.path(), true, false);
    WriteFile(root / "opt/zuna/lib/libzkToolsExt_lite.so", ReadFile(QZ_ZKTX_STAND_IN));
    WriteFile(root / "zktx/50052/countsteps", kModelSteps);
    std::string config = BuildDefaultMetricsConfig();
    for (const QzPerfMetricSwitch& metric : PerfMetricSwitches()) {
      const std::string name = metric.columns.size() == 1 ? metric.columns[0]
                                                          : "Compute_Instructions_Cycles_Rate";
      const std::string off = "\"" + name + "\": false";
      const size_t at = config.find(off);
      ASSERT_NE(at, std::string::npos) << name;
      config.replace(at, off.size(), "\"" + name + "\": true");
    }
    // A 1 s window at 100 ms.
    const std::string end = "\"timewindow_end\": 100", interval = "\"timewindow_interval\": 10";
    config.replace(config.find(end), end.size(), "\"timewindow_end\": 1000");
    config.replace(config.find(interval), interval.size(), "\"timewindow_interval\": 100");
    WriteFile(work / "cfg.json", config);
  }

  qztest::ProcessResult Run() const {
    qztest::RunOptions options;
    options.cwd = work.path();
    options.env["HOME"] = root / "home/qz";
    return qztest::RunSim(root.path(), {"metrics", "-o", "out", "-c", "cfg.json"}, options);
  }
  std::vector<Row> Rows(const std::string& die) const {
    return DataRows(work / ("out/qzreport_temp/runtimeinfo_" + die + ".csv"));
  }
  Lines ZktxCalls(const std::string& function) const {
    Lines calls;
    for (const std::string& line : SplitLines(ReadFile(root / "sim-zktx.log"))) {
      if (line.rfind(function + "\t", 0) == 0) calls.push_back(line);
    }
    return calls;
  }
  std::multiset<std::string> SetDeviceCalls() const {
    std::multiset<std::string> calls;
    for (const std::string& line : SplitLines(qztest::RuntimeLibraryCalls(root.path()))) {
      if (line.rfind("zkSetDevice ", 0) == 0) calls.insert(line);
    }
    return calls;
  }

  qztest::TempDir root;
  qztest::TempDir work;
};

TEST_F(MetricsPerfCounters, NativeDiesHoldTheModelsExactValues) {
  const auto result = Run();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "qz-report  version: 2.2.6\nCollect metrics data done\n");
  EXPECT_EQ(result.err, "");

  const Lines columns = PerfColumns();
  ASSERT_EQ(columns.size(), 15u);
  for (const char* die : kNativeDies) {
    const std::vector<Row> rows = Rows(die);
    ASSERT_FALSE(rows.empty()) << die;
    size_t valued = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
      const Row& row = rows[r];
      // A cell is "NA" when the counters have no fresh value for it, else
      // the model's value.
      bool any = false;
      for (const auto& ratio : kRatios) {
        if (row.at(ratio.first) == "NA") continue;
        any = true;
        EXPECT_EQ(row.at(ratio.first), ratio.second) << die << " row " << r;
      }
      for (const auto& count : kCountGrowth) {
        if (row.at(count.first) == "NA") continue;
        any = true;
        EXPECT_TRUE(IsMultipleOf(row.at(count.first), count.second))
            << die << " row " << r << " " << count.first << "=" << row.at(count.first);
      }
      if (any) ++valued;
    }
    EXPECT_GT(valued, 0u) << die << ": no row holds counter values";
  }
  for (const Row& row : Rows("100_0")) {
    for (const std::string& column : columns) EXPECT_EQ(row.at(column), "NA") << column;
  }

  // Device number = device x die count + die, one selection per counter thread.
  EXPECT_EQ(SetDeviceCalls(), (std::multiset<std::string>{"zkSetDevice 0 0", "zkSetDevice 1 0",
                                                          "zkSetDevice 1 0", "zkSetDevice 2 0"}));
  // One init per counter thread, one free after the last of them.
  const Lines inits = ZktxCalls("zktxRpcInit");
  EXPECT_EQ(inits, Lines(4, "zktxRpcInit\t127.0.0.1\t50052\t100\t3\t0"));
  EXPECT_EQ(ZktxCalls("zktxRpcFree"), Lines{"zktxRpcFree\t50052"});
  EXPECT_EQ(SplitLines(ReadFile(root / "sim-zktx.log")).back(), "zktxRpcFree\t50052");

  QzRuntimeInfoConfig switches;
  for (const QzPerfMetricSwitch& metric : PerfMetricSwitches()) switches.*metric.enabled = true;
  const QzPerfCounter counters(switches, nullptr, nullptr);
  EXPECT_EQ(ZktxCalls("zktxProfilerParamsSet"),
            Lines(4, "zktxProfilerParamsSet\t" + Escaped(counters.ConfigRequest())));
  const Lines reads = ZktxCalls("zktxProfilerCountDataGet");
  EXPECT_GE(reads.size(), 4u * 3);
  for (const std::string& read : reads) {
    EXPECT_EQ(read, "zktxProfilerCountDataGet\t" + Escaped(counters.ReadRequest()));
  }
}

// Scripted replies and failures: what the run prints, and the cells of the
// counters afterwards ("NA" throughout, or still the exact values).
TEST_F(MetricsPerfCounters, ScriptedFailuresEndOrSkipReadings) {
  struct Case {
    const char* label;
    const char* countScript;    // zktx/50052/countscript
    const char* setDevice;      // libzkruntime.setdevice
    bool portFile;
    std::string err;            // each line once per counter thread that meets it
    unsigned errThreads;
    bool values;                // native dies still get counter values
    unsigned inits;
  };
  const Case cases[] = {
      {"failed reply", "3 reply Failed: profiler busy\n", "", true, "Failed: profiler busy\n", 4, false, 4},
      {"null reply", "1 null\n", "", true, "call zktxProfilerCountDataGet failed, return nullptr\n", 4,
       false, 4},
      {"bad reference", "2 reply {not json\n", "", true,
       "ParsePerfCounterStr failed\nget reference counter failed\n", 4, false, 4},
      {"bad reading is skipped", "3 reply [1]\n", "", true, "ParsePerfCounterStr failed\n", 4, true, 4},
      {"device selection refused", "", "0 5\n1 5\n2 5\n", true, "GetPerfCounter zkSetDevice failed\n", 4,
       false, 0},
      {"no port file", "", "", false, "open zkRpcPort.ini failed No such file or directory\n", 4, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::unlink((root / "sim-zktx.log").c_str());
    ::unlink((root / "opt/zuna/lib/libzkruntime.calls").c_str());
    WriteFile(root / "zktx/50052/countscript", c.countScript);
    WriteFile(root / "opt/zuna/lib/libzkruntime.setdevice", c.setDevice);
    if (c.portFile) {
      WriteFile(root / "home/qz/zkRpcPort.ini", "4300001,50052,python3\n");
    } else {
      ::unlink((root / "home/qz/zkRpcPort.ini").c_str());
    }
    const auto result = Run();
    ASSERT_EQ(result.status, 0) << result.err;
    std::string err;
    for (unsigned i = 0; i < c.errThreads; ++i) err += c.err;
    // Lines of different threads may interleave: compare sorted lines.
    Lines got = SplitLines(result.err), want = SplitLines(err);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    bool anyValue = false;
    for (const char* die : kNativeDies) {
      for (const Row& row : Rows(die)) {
        for (const auto& ratio : kRatios) {
          if (row.at(ratio.first) == "NA") continue;
          anyValue = true;
          EXPECT_EQ(row.at(ratio.first), ratio.second) << die;
        }
      }
    }
    EXPECT_EQ(anyValue, c.values);
    EXPECT_EQ(ZktxCalls("zktxRpcInit").size(), c.inits);
    EXPECT_EQ(ZktxCalls("zktxRpcFree").size(), c.inits > 0 ? 1u : 0u);
    std::filesystem::remove_all(work / "out");
  }
}

}  // namespace
