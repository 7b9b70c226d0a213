// The log-level, capacity and clearing actions of the command line, end to
// end: console lines, status, and what reached the driver files and the
// platform tools services.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "qz_log_e2e_support.h"
#include "qzsml.h"

namespace {

using qzlog_e2e::kBanner;
using qzlog_e2e::LogMachine;

// Builds one table row as the tool prints it: 12 spaces, the name padded with spaces to column 50,
// then ": value \n". For example, Row("kmd", "error") is "kmd" after 12 spaces, padded from 15 to
// 50 characters, then ": error \n". A name over 38 characters is not padded and pushes the colon
// right.
std::string Row(const std::string& name, const std::string& value) {
  std::string row = std::string(12, ' ') + name;
  if (row.size() < 50) row.resize(50, ' ');
  return row + ": " + value + " \n";
}

// The kmd section as shown: its header, one row, and the blank line that closes the section.
const std::string kKmdSection = "    kmd log level\n" + Row("kmd", "error") + "\n";
// The module ids 0 to 35, comma-joined; a kmd set for module "x" is expected to write this whole
// list before "=level".
const std::string kAllModules =
    "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35";

// The size check comes first, so the offset given to compare never wraps below zero.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

using LogLevels = LogMachine;

TEST_F(LogLevels, ShowOnACClassMachineListsKmdAndEveryUmdProcess) {
  auto result = Run({"--show-loglevel"});
  // The umd section names the process from the port file, then one row per umd module with that
  // process's level.
  const std::string umd = "    umd log level\n        process: 4300001 python3\n" + Row("app", "info") +
                          Row("zkc", "warn") + Row("prf", "debug") + "\n";
  EXPECT_TRUE(EndsWith(result.out, kKmdSection + umd)) << result.out;
  // The firmware section comes before the kmd section, so it is searched for rather than matched
  // at the end.
  EXPECT_NE(result.out.find("\n    firmware log level\n        GPU#0 DIE#0\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The tools-service log must hold exactly one connect, one level read and one release of the
  // same port, in that order.
  EXPECT_EQ(qztest::ReadFile(root / "sim-zktx.log"),
            "zktxRpcInit\t127.0.0.1\t50052\t100\t3\t0\nzktxLogLevelGetC\nzktxRpcFree\t50052\n");
}

TEST_F(LogLevels, ShowWithoutUmdProcessSaysSoAndSucceeds) {
  ::unlink((root / "home/qz/zkRpcPort.ini").c_str());
  auto result = Run({"--show-loglevel"});
  EXPECT_TRUE(EndsWith(result.out, kKmdSection + "    umd log level\n        no umd process\n")) << result.out;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(qztest::FileExists(root / "sim-zktx.log"));
}

TEST_F(LogLevels, ShowOnAnNClassMachineHasNoUmdSection) {
  // Device 2 is of the N class: its output ends with the kmd section, and the tools service is
  // never contacted.
  auto result = Run({"-i", "2", "--show-loglevel"});
  EXPECT_TRUE(EndsWith(result.out, kKmdSection)) << result.out;
  EXPECT_FALSE(qztest::FileExists(root / "sim-zktx.log"));
}

// The firmware levels of a virtual function are not shown: the example
// machine's device 1 (layout node 2) made one.
TEST_F(LogLevels, ShowSkipsTheFirmwareLevelsOfAVirtualFunction) {
  const std::string properties = root / "sys/class/tavren/qzcd/layout/nodes/2/properties";
  const std::string native = qztest::ReadFile(properties);
  std::string vf = native;
  // The properties text must hold "is_vf 0"; the ASSERT stops the test before replace gets npos.
  const size_t at = vf.find("is_vf 0");
  ASSERT_NE(at, std::string::npos) << native;
  // 7 is the length of "is_vf 0", so only the flag's digit changes.
  vf.replace(at, 7, "is_vf 1");
  struct Case {
    std::string properties;
    std::vector<std::string> devices;
  } cases[] = {
      {native, {"GPU#0 DIE#0", "GPU#0 DIE#1", "GPU#1", "GPU#2", "GPU#100"}},
      {vf, {"GPU#0 DIE#0", "GPU#0 DIE#1", "GPU#2", "GPU#100"}},
  };
  for (const Case& c : cases) {
    // Each case rewrites the properties file before its run, so the cases do not depend on their
    // order.
    qztest::WriteFile(properties, c.properties);
    auto result = Run({"--show-loglevel"});
    EXPECT_EQ(result.status, 0) << result.err;
    const size_t start = result.out.find("    firmware log level\n");
    const size_t end = result.out.find("    kmd log level\n");
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << result.out;
    // end - start is only a length when the firmware header precedes the kmd header.
    std::istringstream section(result.out.substr(start, end - start));
    std::vector<std::string> devices;
    std::string line;
    while (std::getline(section, line)) {
      // rfind(prefix, 0) == 0 is a starts-with test; substr(8) drops the 8-space indent and keeps
      // the device name, such as "GPU#0 DIE#1".
      if (line.rfind("        GPU#", 0) == 0) devices.push_back(line.substr(8));
    }
    EXPECT_EQ(devices, c.devices);
  }
}

TEST_F(LogLevels, SetTable) {
  struct Case {
    std::vector<std::string> args;
    std::string out;       // after the banner
    std::string errStart;  // start of standard error
    int status;
    std::string writes;    // sim-writes.log
    std::string levelSets; // zktxLogLevelSet lines of sim-zktx.log
  } cases[] = {
      {{"--set-loglevel", "kmd,x,5"}, "set-kmd-loglevel Done\n", "", 0,
       "sys/module/tavren/parameters/log_level\t" + kAllModules + "=5\n", ""},
      {{"--set-loglevel", "kmd,kmd,9"}, "set-kmd-loglevel Invalid input value\n", "", 9, "", ""},
      {{"--set-loglevel", "umd,app,4", "--pid", "4300001"}, "set-umd-loglevel Done\n", "", 0, "",
       "zktxLogLevelSet\tAPP\tinfo\n"},
      {{"--set-loglevel", "umd,all,6", "--pid", "all"}, "set-umd-loglevel Done\n", "", 0, "",
       "zktxLogLevelSet\tdefault\tverbose\n"},
      {{"--set-loglevel", "umd,app,4", "--pid", "4300002"}, "set-umd-loglevel Done\n",
       "set-umd-loglevel for pid: 4300002 failed, invalid pid, ", 0, "", ""},
      {{"--set-loglevel", "umd,app,4"}, "argument: --pid is need for set umd loglevel\n", "", 0, "", ""},
      {{"--set-loglevel", "umd,app,7", "--pid", "4300001"}, "set-umd-loglevel Invalid input value\n", "", 9,
       "", ""},
      {{"--set-fwlog-capacity", "0,4"}, "set-fwlog-capacity Invalid input value\n", "", 0, "", ""},
      {{"--set-fwlog-capacity", "20,4"}, "set-fwlog-capacity Done\n", "", 0, "", ""},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    ::unlink((root / "sim-writes.log").c_str());
    ::unlink((root / "sim-zktx.log").c_str());
    auto result = Run(c.args);
    EXPECT_EQ(result.out, kBanner + c.out) << label;
    // An empty errStart matches any standard error, so the check below requires standard error to
    // be empty in that case.
    EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << label << ": " << result.err;
    if (c.errStart.empty()) {
      EXPECT_EQ(result.err, "") << label;
    }
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(qztest::ReadFile(root / "sim-writes.log"), c.writes) << label;
    std::string sets;
    std::istringstream calls(qztest::ReadFile(root / "sim-zktx.log"));
    std::string call;
    while (std::getline(calls, call)) {
      // Only level-set calls are compared; connect and release lines vary with the case and are
      // ignored.
      if (call.rfind("zktxLogLevelSet\t", 0) == 0) sets += call + "\n";
    }
    EXPECT_EQ(sets, c.levelSets) << label;
  }
}

TEST_F(LogLevels, FirmwareLevelsAndModulesReachEveryDieOfEveryDevice) {
  const std::string pci = "sys/bus/pci/devices/";
  // Device 0 has two dies (smi and smi1), so five die folders match the five device lines below.
  const std::vector<std::string> dies = {"0000:1a:00.0/smi/", "0000:1a:00.0/smi1/", "0000:3b:00.0/smi/",
                                         "0000:5c:00.0/smi/", "0000:af:00.0/smi/"};
  const std::string deviceLines = "GPU#0 DIE#0 {what} Done\nGPU#0 DIE#1 {what} Done\nGPU#1 {what} Done\n"
                                  "GPU#2 {what} Done\nGPU#100 {what} Done\n";
  auto lines = [&](const std::string& what) {
    std::string text = deviceLines;
    // 6 is the length of "{what}"; each search restarts at the front, which ends because the
    // replacement never contains "{what}".
    for (size_t at; (at = text.find("{what}")) != std::string::npos;) text.replace(at, 6, what);
    return text;
  };
  // What the machine shows before anything is set.
  {
    auto result = Run({"--show-logmodule"});
    EXPECT_EQ(result.status, 0) << result.err;
    for (const char* device : {"        GPU#0 DIE#0\n", "        GPU#0 DIE#1\n", "        GPU#1\n",
                               "        GPU#2\n", "        GPU#100\n"}) {
      EXPECT_NE(result.out.find(device + Row("smp0", "0x1f")), std::string::npos) << device << result.out;
    }
  }
  {
    auto result = Run({"--show-loglevel"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("    firmware log level\n        GPU#0 DIE#0\n" + Row("smp0", "info")),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("        GPU#100\n" + Row("smp0", "info")), std::string::npos) << result.out;
  }
  {
    auto result = Run({"--set-logmodule", "smp0,0x1f"});
    EXPECT_EQ(result.out, kBanner + lines("set-logmodule"));
    EXPECT_EQ(result.status, 0) << result.err;
    std::string writes;
    // The mask "0x1f" is written without its prefix, as "smp0 1f", to each die's logmodule in this
    // order.
    for (const auto& die : dies) writes += pci + die + "logmodule\tsmp0 1f\n";
    EXPECT_EQ(qztest::ReadFile(root / "sim-writes.log"), writes);
  }
  ::unlink((root / "sim-writes.log").c_str());
  {
    auto result = Run({"--set-loglevel", "firmware,all,3"});
    EXPECT_EQ(result.out, kBanner + lines("set-firmware-loglevel"));
    EXPECT_EQ(result.status, 0) << result.err;
    // Core 9 is every core of each die: one write per core, level 3 "WARN".
    const std::string writes = qztest::ReadFile(root / "sim-writes.log");
    for (const auto& die : dies) {
      EXPECT_NE(writes.find(pci + die + "loglevel\tsmp0 WARN\n"), std::string::npos) << die << writes;
    }
    // Besides smp0, one die must also get a per-core "ccx3" line with the same level.
    EXPECT_NE(writes.find(pci + "0000:5c:00.0/smi/loglevel\tccx3 WARN\n"), std::string::npos) << writes;
  }
}

TEST_F(LogLevels, ASetKmdLevelIsWhatTheNextShowReads) {
  ASSERT_EQ(Run({"--set-loglevel", "kmd,kmd,5"}).status, 0);
  // A kmd level of 5 set on the default device reads back as "warn" from device 2, whose output
  // ends at the kmd section.
  auto result = Run({"-i", "2", "--show-loglevel"});
  EXPECT_TRUE(EndsWith(result.out, "    kmd log level\n" + Row("kmd", "warn") + "\n")) << result.out;
}

TEST_F(LogLevels, ClearRemovesTheLogsOfProcessesThePortFileDoesNotList) {
  auto result = Run({"--clear"});
  EXPECT_EQ(result.out, kBanner + "clear umd log Done\n");
  EXPECT_EQ(result.status, 0) << result.err;
  // Only the log of pid 4300001, the one process in the port file, survives.
  EXPECT_EQ(Names(root / "home/qz/qzlog/umd"), std::vector<std::string>{"zkrt.4300001.log"});
}

// Only a missing port file lists no process: one that is there but cannot be
// read whole leaves the live processes unknown, and nothing is removed.
TEST_F(LogLevels, ClearRemovesNothingWhenThePortFileCannotBeReadWhole) {
  const std::string path = root / "home/qz/zkRpcPort.ini";
  const std::string listed = qztest::ReadFile(path);
  std::string overLimit = listed;
  while (overLimit.size() <= (size_t{1} << 20)) overLimit += "4300002,50053,python3\n";
  const std::string refused = "remove old umd log file failed: cannot read the port file " + path + " whole, ";
  // A file past the limit and a first line too long both give this one EFBIG message.
  const std::string tooLarge = refused + std::strerror(EFBIG) + "; nothing removed\n";
  const std::string failed = kBanner + "clear umd log " + qzSmlExGetErrorString(QZ_SML_ERROR_SYSFS) + "\n";
  // The names before any run, which each refused case must leave in place.
  const std::vector<std::string> every = Names(root / "home/qz/qzlog/umd");
  struct Case {
    const char* what;
    std::string text;  // "" with no file: see `what`
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> left;
  } cases[] = {
      {"a first line of 5,000 digits", std::string(5000, '7') + ",1,x\n" + listed, QZ_SML_ERROR_SYSFS, failed,
       tooLarge, every},
      {"a file over 1 MiB", overLimit, QZ_SML_ERROR_SYSFS, failed, tooLarge, every},
      {"a FIFO", "", QZ_SML_ERROR_SYSFS, failed, refused + "not a regular file; nothing removed\n", every},
      {"missing", "", 0, kBanner + "clear umd log Done\n", "", {}},
  };
  const std::string saved = root / "saved";
  // A pristine copy of the logs is restored before each case, because a successful clear removes
  // files.
  qztest::CopyTree(root / "home/qz/qzlog/umd", saved);
  for (const Case& c : cases) {
    const std::string what = c.what;
    std::filesystem::remove_all(root / "home/qz/qzlog/umd");
    qztest::CopyTree(saved, root / "home/qz/qzlog/umd");
    ::unlink(path.c_str());
    if (what == "a FIFO") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (what != "missing") {
      qztest::WriteFile(path, c.text);
    }
    auto result = Run({"--clear"});
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(result.out, c.out) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    EXPECT_EQ(Names(root / "home/qz/qzlog/umd"), c.left) << c.what;
  }
}

TEST_F(LogLevels, RefusalsNameTheirArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--set-fwlog-capacity", "1"}, "Invalid number of values for arg Argument: set-fw-log-capacity"},
      {{"--set-fwlog-capacity", "1,2,3"}, "Invalid number of values for arg Argument: set-fw-log-capacity"},
      {{"--set-fwlog-capacity", "a,2"}, "Invalid integer for arg Argument: set-fw-log-capacity"},
      {{"--set-loglevel", "kmd,5"}, "Invalid number of values for arg Argument: set-loglevel"},
      {{"--set-loglevel", "all,x,1"}, "Invalid moduleName: all for arg Argument: set-loglevel"},
      {{"--set-loglevel", "kmd,x,y"}, "Invalid Integer y for arg Argument: set-loglevel"},
      {{"--set-loglevel", "umd,app,x", "--pid", "4300001"}, "Invalid Integer x for arg Argument: set-loglevel"},
      {{"--set-loglevel", "firmware,disp,3"}, "Invalid ipName: disp for arg Argument: set-firmware-loglevel"},
      {{"-i", "2", "--set-loglevel", "umd,app,3"}, "umd is not supported"},
      {{"--set-logmodule", "smp0"}, "Invalid number of values for arg Argument: set-logmodule"},
      {{"--set-logmodule", "all,0x1"}, "Invalid ip: all for arg Argument: set-logmodule"},
      {{"--set-logmodule", "smp0,1f"}, "Invalid state: 1f, must contain '0x' for arg Argument: set-logmodule"},
      {{"--set-logmodule", "smp0,0x-1"}, "Invalid state: -1, can not be negative for arg Argument: set-logmodule"},
      {{"--set-logmodule", "smp0,0xzz"}, "Invalid integer: zz for arg Argument: set-logmodule"},
      {{"--set-logmodule", "smp0,0x10000000000000000"},
       "Invalid integer: 10000000000000000 for arg Argument: set-logmodule"},
      {{"-i", "2", "--clear"}, "--clear is not supported"},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    ::unlink((root / "sim-writes.log").c_str());
    auto result = Run(c.args);
    // Every refusal exits 1 and prints only the banner on standard output.
    EXPECT_EQ(result.status, 1) << label;
    EXPECT_EQ(result.out, kBanner) << label;
    EXPECT_EQ(result.err, "error: " + c.err + "\n") << label;
    // A refused action changes nothing on any device.
    EXPECT_EQ(qztest::ReadFile(root / "sim-writes.log"), "") << label;
    // No tools-service connection is opened for a refused action either.
    EXPECT_FALSE(qztest::FileExists(root / "sim-zktx.log")) << label;
  }
}

}  // namespace
