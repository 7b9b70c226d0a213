// Log levels: the kernel driver's parameter file, the user-mode levels of
// every listed process through its platform tools service, and the library
// that carries those calls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/qz_tool_constants.h"
#include "log/qz_zktx.h"
#include "qz_log_test_support.h"
#include "support/qz_test_support.h"

namespace {

using qzlogtest::FakeZktx;
using qzlogtest::TestQzc;

// The kernel driver's level file, relative to whatever root SimRootGuard sets.
const char kLevelFile[] = "/sys/module/tavren/parameters/log_level";

// Lines of the console without the system error text each ends with.
std::vector<std::string> ErrnoLines(const std::string& text) {
  // Splits on newlines and cuts each line at its last ", ", so "pid: abc failed, invalid integer,
  // <errno text>" keeps "pid: abc failed, invalid integer".
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // A line with no ", " stays whole, since rfind gives npos and substr(0, npos) keeps
    // everything.
    lines.push_back(line.substr(0, line.rfind(", ")));
    // Text without a final newline ends here; with one, start reaches size and the loop stops
    // without an empty line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Per the cases, the value after the x is read: "0x4" gives 4, while "x12" and "0x-1" both give 9
// like "9" itself; empty, non-numeric, overflowing or missing input gives code 4.
TEST(KmdLogLevel, ReadsTheValueAfterTheX) {
  struct Case {
    const char* content;  // nullptr: no file
    int code;
    unsigned level;
  } cases[] = {
      {"0x4\n", 0, 4}, {"8", 0, 8},      {"9\n", 0, 9},  {"x12\n", 0, 9}, {"0x-1\n", 0, 9},
      {"abc\n", 4, 0}, {"", 4, 0},        {"\n", 4, 0},   {"0xz\n", 4, 0}, {"99999999999\n", 4, 0},
      {nullptr, 4, 0},
  };
  for (const Case& c : cases) {
    qztest::TempDir root;
    qztest::SimRootGuard guard(root.path());
    // A nullptr content leaves the file absent to exercise the missing-file path.
    if (c.content != nullptr) qztest::WriteFile(root.path() + kLevelFile, c.content);
    TestQzc collector;
    unsigned level = 0;
    EXPECT_EQ(collector.GetKmdLogLevel(&level), c.code) << (c.content ? c.content : "(none)");
    // The level is only compared on success; on failure its value isn't part of the contract
    // checked here.
    if (c.code == 0) {
      EXPECT_EQ(level, c.level) << c.content;
    }
  }
}

TEST(KmdLogLevel, SettingWritesEveryModuleAtOnce) {
  qztest::TempDir root;
  qztest::SimRootGuard guard(root.path());
  qztest::WriteFile(root.path() + kLevelFile, "0x4\n");
  TestQzc collector;
  EXPECT_EQ(collector.SetKmdLogLevel(3), 0);
  // The write replaces the whole file with the module list and the level, not the "0x4" form read
  // back.
  EXPECT_EQ(qztest::ReadFile(root.path() + kLevelFile), kKmdLogModules + "=3");
  // Level 9 is refused before any write, so the file keeps the earlier "=3".
  EXPECT_EQ(collector.SetKmdLogLevel(9), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qztest::ReadFile(root.path() + kLevelFile), kKmdLogModules + "=3");
  // The simulated root logs one write, path without the leading slash, a tab, then the text; the
  // refused 9 left no entry.
  EXPECT_EQ(qztest::ReadFile(root / "sim-writes.log"),
            "sys/module/tavren/parameters/log_level\t" + kKmdLogModules + "=3\n");
  // A missing parameter file is not made.
  ::unlink((root.path() + kLevelFile).c_str());
  // Setting fails with the sysfs code rather than creating the file.
  EXPECT_EQ(collector.SetKmdLogLevel(2), QZ_SML_ERROR_SYSFS);
  EXPECT_FALSE(qztest::FileExists(root.path() + kLevelFile));
}

TEST(KmdLogLevel, AFailingWriteGivesFive) {
  qztest::TempDir dir;
  qztest::MakeSymlink("/dev/full", dir / "log_level");
  // The trailing slash makes the level file dir/log_level, which links to /dev/full so every write
  // fails.
  TestQzc collector(dir.path() + "/");
  EXPECT_EQ(collector.SetKmdLogLevel(5), QZ_SML_ERROR_SYSFS_WRITE);
}

TEST(UmdLogLevel, RepliesBecomePairsOrTheProcessStatus) {
  FakeZktx zktx;
  // Replies are keyed by port; a bare item such as "ZKC" becomes a pair with itself as value.
  zktx.services[50052].replies["loglevel"] = "true;APP=debug;PRF=info;ZKC";
  zktx.services[50053].replies["loglevel"] = "false: service busy";
  // 50054 refuses the connection; 50055 connects but has no "loglevel" reply.
  zktx.services[50054].connects = false;
  zktx.services[50055];  // connects, no reply
  TestQzc collector;
  QzUmdProcessMap processes = {
      {1234, {50052, "app"}}, {1300, {50053, "train"}}, {1400, {50054, "x"}}, {1500, {50055, "y"}}};
  std::vector<QzKeyValueList> levels(processes.size());
  std::vector<std::string> results(processes.size());
  // The call returns 0 even though three of four processes fail; each failure lands in its own
  // result slot instead.
  EXPECT_EQ(collector.GetUmdLogLevels(levels, results, processes), 0);
  EXPECT_EQ(levels[0], (QzKeyValueList{{"APP", "debug"}, {"PRF", "info"}, {"ZKC", "ZKC"}}));
  EXPECT_EQ(results, (std::vector<std::string>{"success", "false: service busy", "zktxRpcInit failed",
                                               "call zktxLogLevelGetC failed, return nullptr"}));
  // Every process but the first gets no pairs, whatever its failure.
  for (size_t i = 1; i < levels.size(); ++i) EXPECT_TRUE(levels[i].empty()) << i;
  // Every connection that was made is freed again.
  EXPECT_EQ(zktx.openConnections, 0);
  // Three frees match the three services that connected; 50054 never opened one.
  EXPECT_EQ(std::count(zktx.calls.begin(), zktx.calls.end(), "free"), 3);
  EXPECT_EQ(zktx.calls[0], "init 127.0.0.1 50052 100 3 -> 0");
}

TEST(UmdLogLevel, SettingChecksItsWordsThenEachPid) {
  FakeZktx zktx;
  zktx.services[50052].replies["loglevelset"] = "true";
  zktx.services[50060].replies["loglevelset"] = "false: refused";
  const QzUmdProcessMap processes = {{1234, {50052, "app"}}, {5678, {50060, "train"}}};
  {
    TestQzc collector;
    // Level 7 and module "disp" are both refused before any connection is made.
    EXPECT_EQ(collector.SetUmdLogLevel("app", 7, "1234", processes), QZ_SML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(collector.SetUmdLogLevel("disp", 3, "1234", processes), QZ_SML_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(zktx.calls.empty());
  }
  struct Case {
    const char* pids;
    std::vector<std::string> sets;
    std::vector<std::string> lines;
  } cases[] = {
      {"1234,abc,99", {"set APP info"},
       {"set-umd-loglevel for pid: abc failed, invalid integer",
        "set-umd-loglevel for pid: 99 failed, invalid pid"}},
      {"all", {"set APP info", "set APP info"}, {"set-umd-loglevel for pid: 5678 failed, false: refused"}},
      {"", {"set APP info", "set APP info"}, {"set-umd-loglevel for pid: 5678 failed, false: refused"}},
      {"5678x", {"set APP info"}, {"set-umd-loglevel for pid: 5678 failed, false: refused"}},
  };
  // Each case uses a fresh collector and clears the recorded calls so sets and errors are counted
  // per case.
  for (const Case& c : cases) {
    zktx.calls.clear();
    TestQzc collector;
    // Bad pids are reported on err while the call still returns 0; "all" and "" reach every listed
    // process and "5678x" reads as 5678.
    EXPECT_EQ(collector.SetUmdLogLevel("app", 4, c.pids, processes), 0) << c.pids;
    std::vector<std::string> sets;
    for (const auto& call : zktx.calls) {
      if (call.rfind("set ", 0) == 0) sets.push_back(call);
    }
    EXPECT_EQ(sets, c.sets) << c.pids;
    EXPECT_EQ(ErrnoLines(collector.Err()), c.lines) << c.pids;
    EXPECT_EQ(zktx.openConnections, 0) << c.pids;
  }
  // "all" names the default module.
  zktx.calls.clear();
  TestQzc collector;
  // Module "all" is sent as "default" and level 0 as "off"; calls[0] is the connection.
  EXPECT_EQ(collector.SetProcessUmdLogLevel("all", 0, 50052), "success");
  EXPECT_EQ(zktx.calls[1], "set default off");
  zktx.services[50052].replies.erase("loglevelset");
  // With the reply removed the set call returns nothing, and the unknown port 50099 fails at
  // connecting.
  EXPECT_EQ(collector.SetProcessUmdLogLevel("prf", 5, 50052), "call zktxLogLevelSet failed, return nullptr");
  EXPECT_EQ(collector.SetProcessUmdLogLevel("prf", 5, 50099), "zktxRpcInit failed");
  EXPECT_EQ(zktx.openConnections, 0);
}

TEST(PlatformToolsLibrary, AbsentLibraryIsOneLineAndEveryUseFailsToConnect) {
  qztest::TempDir root;
  qztest::SimRootGuard guard(root.path());
  std::ostringstream err;
  // The empty simulated root has no library at its fixed path, so loading prints one line and
  // returns loaded false.
  const QzZktxFunctions absent = LoadZktxLibrary(err);
  EXPECT_FALSE(absent.loaded);
  EXPECT_EQ(err.str(), "libzkToolsExt_lite.so: Load dynamic library failed\n");
  // Until reset, every platform tools call goes through this unloaded table and fails at
  // connecting.
  SetZktxLibraryForTesting(&absent);
  TestQzc collector;
  QzKeyValueList levels;
  std::string result;
  collector.GetProcessUmdLogLevel(levels, result, 50052);
  EXPECT_EQ(result, "zktxRpcInit failed");
  EXPECT_EQ(collector.SetProcessUmdLogLevel("app", 3, 50052), "zktxRpcInit failed");
  // Resetting to nullptr keeps the next test from using this local table after it goes out of
  // scope.
  SetZktxLibraryForTesting(nullptr);
}

TEST(PlatformToolsLibrary, TheSimulatedPlatformLoadsOnlyItsFixedPath) {
  qztest::TempDir root;
  qztest::SimRootGuard guard(root.path());
  // The library is placed at the one fixed path under the simulated root that loading looks at.
  qztest::WriteFile(root / "opt/zuna/lib/libzkToolsExt_lite.so", qztest::ReadFile(QZ_ZKTX_STAND_IN));
  // The reply's trailing newline is dropped, leaving just the APP pair.
  qztest::WriteFile(root / "zktx/50052/loglevel", "true;APP=warning\n");
  std::ostringstream err;
  const QzZktxFunctions library = LoadZktxLibrary(err);
  ASSERT_TRUE(library.loaded) << err.str();
  EXPECT_EQ(err.str(), "");
  SetZktxLibraryForTesting(&library);
  TestQzc collector;
  QzKeyValueList levels;
  std::string result;
  collector.GetProcessUmdLogLevel(levels, result, 50052);
  SetZktxLibraryForTesting(nullptr);
  EXPECT_EQ(result, "success");
  EXPECT_EQ(levels, (QzKeyValueList{{"APP", "warning"}}));
  // The library logs each call it receives: connect, get, then free of the same port.
  EXPECT_EQ(qztest::ReadFile(root / "sim-zktx.log"),
            "zktxRpcInit\t127.0.0.1\t50052\t100\t3\t0\nzktxLogLevelGetC\nzktxRpcFree\t50052\n");
}

}  // namespace
