// Environment information with qzreport-sim on copies of the example
// machine, with fake pip, kubelet and python3 first on PATH and an
// environment that does not depend on the test machine.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "metrics/qz_workbook_reader.h"
#include "support/qz_env_fakes.h"
#include "support/qz_test_async.h"
#include "support/qz_test_support.h"

namespace {

const std::string kBanner = "qz-report  version: 2.2.6\n";
const std::vector<std::string> kScriptTexts = {"pcie_info.txt", "system_power_supply.txt", "topo_info.txt",
                                               "user_info.txt"};
// The parts of envinfo.json that the information scripts write.
const std::vector<std::string> kScriptParts = {"\"server_info\"", "\"env_variable_info\"", "\"pip_info\"",
                                               "\"topo_info\"", "\"pcie_info\"", "\"system_power_supply\""};

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string KernelRelease() {
  struct utsname names;
  return ::uname(&names) == 0 ? names.release : "";
}

// Compares with tests/e2e/golden/envinfo/<name>; QZ_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::string& name, const std::string& text) {
  const std::string golden = qztest::SourceDir() + "/tests/e2e/golden/envinfo/" + name;
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) qztest::WriteFile(golden, text);
  EXPECT_EQ(text, qztest::ReadFile(golden)) << name;
}

class EnvInfo : public qztest::EnvRunTest {
 protected:
  // The folder named by the closing line of a --get-envinfo run.
  std::string FolderOf(const qztest::ProcessResult& result) {
    const std::string prefix = kBanner + "collect Done, dir: ";
    if (result.out.rfind(prefix, 0) != 0 || result.out.back() != '\n') return "";
    return result.out.substr(prefix.size(), result.out.size() - prefix.size() - 1);
  }

  // envinfo.json with what depends on the test machine masked.
  std::string MaskedJson(const std::string& folder) {
    std::string text = qztest::ReadFile(folder + "/envinfo.json");
    ReplaceAll(text, tools / "bin", "@BIN@");
    ReplaceAll(text, work.path(), "@WORK@");
    ReplaceAll(text, "\"kernel_version\": \"" + KernelRelease() + "\"", "\"kernel_version\": \"@KERNEL@\"");
    return text;
  }

  // Every worksheet of envinfo.xlsx, in workbook order, one line per row
  // (cells joined by tabs), masked as the JSON document is.
  std::string MaskedCells(const std::string& folder) {
    QzWorkbookReader reader;
    reader.Open(folder + "/envinfo.xlsx");
    std::string text;
    for (const std::string& name : reader.WorksheetNames()) {
      text += "[" + name + "]\n";
      const QzWorksheetReader& sheet = reader.Worksheet(name);
      for (uint32_t row = 1; !sheet.CellText(row, 1).empty(); ++row) {
        std::string line = sheet.CellText(row, 1);
        for (uint32_t column = 2; !sheet.CellText(row, column).empty(); ++column) {
          line += "\t" + sheet.CellText(row, column);
        }
        text += line + "\n";
      }
    }
    ReplaceAll(text, tools / "bin", "@BIN@");
    ReplaceAll(text, work.path(), "@WORK@");
    ReplaceAll(text, "kernel_version\t" + KernelRelease() + "\n", "kernel_version\t@KERNEL@\n");
    return text;
  }

  // Runs a collection that must end well with every part the information
  // scripts write; the folder it made ("" when none).
  std::string ExpectWholeCollection(const std::vector<std::string>& args) {
    const qztest::ProcessResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string folder = FolderOf(result);
    EXPECT_FALSE(folder.empty()) << result.out;
    if (folder.empty()) return "";
    const std::string json = qztest::ReadFile(work / (folder + "envinfo.json"));
    for (const std::string& part : kScriptParts) EXPECT_NE(json.find(part), std::string::npos) << part << json;
    for (const std::string& name : kScriptTexts) EXPECT_TRUE(qztest::FileExists(work / (folder + name))) << name;
    return folder;
  }

};

TEST_F(EnvInfo, GetEnvInfoWritesTheDocumentAndTheScriptTexts) {
  auto result = Run({"--get-envinfo"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string folder = FolderOf(result);
  ASSERT_FALSE(folder.empty()) << result.out;
  ASSERT_EQ(folder.back(), '/');
  std::vector<std::string> expected = {"envinfo.json", "envinfo.xlsx"};
  expected.insert(expected.end(), kScriptTexts.begin(), kScriptTexts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(qztest::FolderEntries(work / folder), expected);
  ExpectGolden("envinfo.json", MaskedJson(work / folder));
  ExpectGolden("envinfo-cells.txt", MaskedCells(work / folder));
  // The devices of the workbook against each other: the spread of each key
  // over devices 0 to 99 (serial numbers are never compared).
  const auto compared = Run({"--compare", folder + "envinfo.xlsx"});
  EXPECT_EQ(compared.status, 0);
  EXPECT_EQ(compared.err, "");
  EXPECT_EQ(compared.out, kBanner +
                              "deviceinfo diff:\n"
                              "device_id\n0x0a01 0x4000 0x4001 \n"
                              "high_power_mode\nNA Normal \n"
                              "vbios_version\n017.004.000.027 017.004.000.031 \n"
                              "vr0_fw_version\n1.6.7 not support \n"
                              "vr1_fw_version\n1.7.7 not support \n"
                              "ycore_config_id\n0xc1f NA \n"
                              "ycore_max_dpm_level_clock\n15 1700MHz 15 1800MHz NA \n");
  for (const std::string& name : kScriptTexts) {
    EXPECT_NE(qztest::ReadFile(work / (folder + name)).find("/opt/zuna/bin/"), std::string::npos) << name;
  }
  // The only writes: the ycore configuration id of each C-class die (a
  // selection and a register read under one lock; threads side by side).
  std::string writes;
  for (const std::string& line : SortedLines(qztest::ReadFile(root / "sim-writes.log"))) writes += line + "\n";
  ExpectGolden("sim-writes.log", writes);
}

TEST_F(EnvInfo, AnNClassFirstDeviceHasFiveRowsAndTheN410Scripts) {
  auto result = Run({"--get-envinfo", "--index", "2"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string folder = FolderOf(result);
  ASSERT_FALSE(folder.empty()) << result.out;
  const std::string json = qztest::ReadFile(work / (folder + "envinfo.json"));
  const size_t devices = json.find("\"deviceinfos\"");
  ASSERT_NE(devices, std::string::npos);
  EXPECT_EQ(json.substr(devices),
            "\"deviceinfos\": [\n"
            "        {\n"
            "            \"device_index\": \"2\",\n"
            "            \"die_index\": \"0\",\n"
            "            \"device_id\": \"0x0a01\",\n"
            "            \"vendor_id\": \"0x7a31\",\n"
            "            \"board_type\": \"PN-810-A02\",\n"
            "            \"board_sn\": \"SN810230005c\",\n"
            "            \"vbios_version\": \"017.004.000.027\"\n"
            "        }\n"
            "    ]\n"
            "}");
  for (const std::string& name : kScriptTexts) {
    EXPECT_NE(qztest::ReadFile(work / (folder + name)).find("/opt/qzn410/bin/"), std::string::npos) << name;
  }
  EXPECT_EQ(qztest::ReadFile(root / "sim-writes.log"), "");
}

TEST_F(EnvInfo, TheFolderReachesEachScriptAsOneArgument) {
  const std::string path = "out dir $(touch x) `touch y`";
  auto result = Run({"--get-envinfo", "-i", "1", "--path", path});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string folder = FolderOf(result);
  ASSERT_EQ(folder.rfind(path + "/", 0), 0u) << result.out;
  for (const std::string& name : kScriptTexts) EXPECT_TRUE(qztest::FileExists(work / (folder + name))) << name;
  EXPECT_NE(qztest::ReadFile(work / (folder + "envinfo.json")).find("\"pip_info\""), std::string::npos);
  EXPECT_EQ(qztest::FolderEntries(work.path()), std::vector<std::string>{path});  // no x, no y
}

// find, du and tar take a link they are given as the link, not as the folder
// it leads to. The scripts' folder argument ends with '/' and never with the
// link itself, so a script that walks it with them finds the folder's files:
// as root, where it leads through the tool's descriptor, and as a user, where
// it is the folder's absolute path.
TEST_F(EnvInfo, AScriptWalkingItsFolderArgumentFindsTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // The last script runs when the first two have written their texts.
  const std::string script = root / "opt/zuna/bin/get_info_by_user.sh";
  const std::string record = tools / "record";
  qztest::WriteFile(script, qztest::ReadFile(script) +
                                "{ printf '%s\\n' \"$1\"\n"
                                "  find \"$1\" -maxdepth 1 -type f -name '*.txt' -printf '%f\\n' | sort\n"
                                "  [ \"$(du -s \"$1\" | cut -f1)\" -gt 0 ] && echo 'du: not empty'\n"
                                "  [ \"$(tar cf - \"$1\" 2>/dev/null | tar tf - | wc -l)\" -gt 4 ] && echo 'tar: the files'\n"
                                "} > '" + record + "'\n");
  // Everything the run reads may be read by the user, the machine written as
  // the simulation does.
  for (const std::string& folder : {root.path(), work.path(), tools.path()}) {
    ASSERT_EQ(qztest::RunProgram("/bin/chmod", {"-R", "a+rwX", folder}).status, 0) << folder;
  }
  constexpr uid_t kNobody = 65534;
  const struct {
    uid_t uid;
    std::vector<std::string> args;
    std::string place;  // where the run's folder is made, below the working folder
  } cases[] = {
      {0, {"--get-envinfo", "-i", "1"}, ""},
      {0, {"-i", "1", "--path", "out"}, "out/"},
      {kNobody, {"--get-envinfo", "-i", "1"}, ""},
      {kNobody, {"-i", "1", "--path", "out"}, "out/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " as uid " + std::to_string(c.uid));
    ASSERT_TRUE(qztest::RunAs(c.uid, [&] { return Run(c.args).status == 0; }));
    const std::vector<std::string> made = qztest::FolderEntries(work / c.place);
    ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(made);
    std::istringstream lines(qztest::ReadFile(record));
    std::string argument;
    std::getline(lines, argument);
    if (c.uid == 0) {
      EXPECT_TRUE(std::regex_match(argument, std::regex("/proc/[0-9]+/fd/[0-9]+/\\./"))) << argument;
    } else {
      EXPECT_EQ(argument, work / (c.place + made[0] + "/"));
    }
    const std::string rest(std::istreambuf_iterator<char>(lines), {});
    EXPECT_EQ(rest, "pcie_info.txt\nsystem_power_supply.txt\ntopo_info.txt\nuser_info.txt\n"
                    "du: not empty\ntar: the files\n");
    for (const std::string& name : qztest::FolderEntries(work.path())) std::filesystem::remove_all(work / name);
    std::remove(record.c_str());
  }
}

// The scripts start in the tool's working folder with its environment: PWD
// is that folder, whether python3 is the program itself or a shell's shim
// (which sets PWD from the folder it starts in).
TEST_F(EnvInfo, EachScriptSeesTheToolsWorkingFolder) {
  for (const qztest::FakePython3 python3 : {qztest::FakePython3::kShellWrapper, qztest::FakePython3::kLink}) {
    const std::string what = python3 == qztest::FakePython3::kLink ? "a link" : "a shell wrapper";
    qztest::WriteEnvInfoFakes(tools / "bin", python3);
    options.env["PWD"] = work.path();  // as the operator's shell hands it on
    auto result = Run({"--get-envinfo", "-i", "2"});
    EXPECT_EQ(result.status, 0) << what << result.err;
    const std::string folder = FolderOf(result);
    ASSERT_FALSE(folder.empty()) << what << result.out;
    const std::string json = qztest::ReadFile(work / (folder + "envinfo.json"));
    EXPECT_NE(json.find("\"PWD\": \"" + work.path() + "\""), std::string::npos) << what << json;
    std::filesystem::remove_all(work / folder);
  }
}

// Stand-ins that change to their own folder first, as a maker's script may:
// the folder they are given still leads to the run's folder, which gets
// every part; nothing lands beside the scripts.
TEST_F(EnvInfo, ScriptsThatChangeToTheirOwnFolderFillTheCollection) {
  const std::string bin = root / "opt/zuna/bin";
  const std::vector<std::string> scripts = qztest::FolderEntries(bin);
  for (const char* name : {"get_common_info.sh", "get_info_by_user.sh"}) {
    const std::string text = qztest::ReadFile(bin + "/" + name);
    qztest::WriteFile(bin + "/" + name, "#!/bin/bash\ncd \"$(dirname \"$0\")\" || exit 3\n" + text);
  }
  const std::string python = qztest::ReadFile(bin + "/get_ai_info.py");
  const std::string imports = "import sys\n";
  ASSERT_NE(python.find(imports), std::string::npos);
  qztest::WriteFile(bin + "/get_ai_info.py",
                    python.substr(0, python.find(imports) + imports.size()) +
                        "os.chdir(os.path.dirname(__file__))\n" + python.substr(python.find(imports) + imports.size()));
  ExpectWholeCollection({"--get-envinfo", "-i", "1"});
  ExpectWholeCollection({"--get-envinfo", "-i", "1", "--path", "out"});
  EXPECT_EQ(qztest::FolderEntries(bin), scripts);
}

// A relative ZUNA_PATH is taken from the tool's working folder, as for the
// upload script.
TEST_F(EnvInfo, ARelativePlatformFolderIsFoundFromTheWorkingFolder) {
  options.env["ZUNA_PATH"] = std::filesystem::path(root / "opt/zuna").lexically_relative(work.path()).string();
  ASSERT_EQ(options.env["ZUNA_PATH"].rfind("../", 0), 0u);
  const std::string folder = ExpectWholeCollection({"--get-envinfo", "-i", "2"});
  ASSERT_FALSE(folder.empty());
  // The /opt/zuna/ stand-ins, though the first device is N-class.
  EXPECT_NE(qztest::ReadFile(work / (folder + "topo_info.txt")).find("/opt/zuna/bin/"), std::string::npos);
}

// Two collections one after the other in one folder record the same
// environment: their workbooks compare equal.
TEST_F(EnvInfo, TwoRunsInOneFolderCompareEqual) {
  auto first = Run({"--get-envinfo"});
  auto second = Run({"--get-envinfo"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  const std::string one = FolderOf(first);
  const std::string two = FolderOf(second);
  ASSERT_FALSE(one.empty() || two.empty() || one == two) << first.out << second.out;
  const auto compared = Run({"--compare", one + "envinfo.xlsx", two + "envinfo.xlsx"});
  EXPECT_EQ(compared.status, 0);
  EXPECT_EQ(compared.err, "");
  EXPECT_EQ(compared.out, kBanner + "no diff\n\n");
}

TEST_F(EnvInfo, AFailingValueIsNaAndMissingScriptsLeaveTheirPartsOut) {
  options.env["ZUNA_PATH"] = tools / "nowhere";
  std::remove((root / "etc/os-release").c_str());
  auto result = Run({"--get-envinfo", "-i", "1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string folder = FolderOf(result);
  ASSERT_FALSE(folder.empty()) << result.out;
  EXPECT_EQ(qztest::FolderEntries(work / folder), (std::vector<std::string>{"envinfo.json", "envinfo.xlsx"}));
  const std::string json = qztest::ReadFile(work / (folder + "envinfo.json"));
  EXPECT_NE(json.find("\"operating_type\": \"NA\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"server_info\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"topo_info\""), std::string::npos) << json;
}

TEST_F(EnvInfo, LogModuleDecidesForTheDefaultExportOnly) {
  // A default export with --logmodule records no environment information.
  auto result = Run({"-i", "2", "--logmodule", "kmd"});
  EXPECT_EQ(result.err.find("environment information"), std::string::npos) << result.err;
  std::vector<std::string> made = qztest::FolderEntries(work.path());
  ASSERT_EQ(made.size(), 1u);
  for (const std::string& name : qztest::FolderEntries(work / made[0])) {
    EXPECT_EQ(name.find("envinfo"), std::string::npos) << name;
    EXPECT_EQ(name.find("_info.txt"), std::string::npos) << name;
  }

  // --get-envinfo with --logmodule does.
  qztest::TempDir second;
  options.cwd = second.path();
  result = Run({"--get-envinfo", "--logmodule", "kmd", "-i", "2"});
  EXPECT_EQ(result.status, 0) << result.err;
  made = qztest::FolderEntries(second.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(qztest::FileExists(second / (made[0] + "/envinfo.json")));
  EXPECT_FALSE(qztest::FileExists(second / (made[0] + "/kmd")));
}

TEST_F(EnvInfo, TheDefaultExportPutsTheEnvironmentBesideTheLogs) {
  auto result = Run({"-i", "2"});
  EXPECT_EQ(result.err.find("environment information"), std::string::npos) << result.err;
  const std::vector<std::string> made = qztest::FolderEntries(work.path());
  ASSERT_EQ(made.size(), 1u);
  std::vector<std::string> expected = {"envinfo.json", "envinfo.xlsx", "firmware", "kmd", "umd"};
  expected.insert(expected.end(), kScriptTexts.begin(), kScriptTexts.end());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> found = qztest::FolderEntries(work / made[0]);
  // Logs the collection writes beside the folders are not looked at here.
  found.erase(std::remove_if(found.begin(), found.end(),
                             [&](const std::string& name) {
                               return std::find(expected.begin(), expected.end(), name) == expected.end();
                             }),
              found.end());
  EXPECT_EQ(found, expected);
}

TEST_F(EnvInfo, AContinuousRunStoppedBySigintKeepsTheEnvironmentFiles) {
  qztest::RunOptions started = options;
  started.env["QZ_SIM_ROOT"] = root.path();
  qztest::AsyncProcess run(qztest::SimBinary(), {"-c", "-i", "2"}, started);
  // The environment information is done once the workbook is there and the
  // CSV files are gone.
  auto done = [&] {
    const std::vector<std::string> made = qztest::FolderEntries(work.path());
    if (made.size() != 1) return false;
    const std::vector<std::string> files = qztest::FolderEntries(work / made[0]);
    return std::find(files.begin(), files.end(), "envinfo.xlsx") != files.end() &&
           std::find(files.begin(), files.end(), "commoninfo.csv") == files.end();
  };
  for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(done());
  run.Signal(SIGINT);
  const auto result = run.Wait();
  const std::string folder = qztest::FolderEntries(work.path()).at(0);
  EXPECT_NE(result.out.find("collect Done, dir: " + folder), std::string::npos) << result.out;
  EXPECT_EQ(result.err.find("environment information"), std::string::npos) << result.err;
  std::vector<std::string> found = qztest::FolderEntries(work / folder);
  for (const char* name : {"envinfo.json", "envinfo.xlsx"}) {
    EXPECT_NE(std::find(found.begin(), found.end(), name), found.end()) << name;
  }
  for (const std::string& name : kScriptTexts) {
    EXPECT_NE(std::find(found.begin(), found.end(), name), found.end()) << name;
  }
  EXPECT_EQ(result.status, 0) << result.err;
}

// A command or information script that hangs: the signal ends it (and what
// it started) before the closing line, and nothing is written after it.
TEST_F(EnvInfo, ASignalEndsTheEnvironmentCommandsAndScripts) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  qztest::ReapAll();
  const struct {
    std::string program;  // replaced by one that marks its start and hangs
    int signal;
  } cases[] = {
      {tools / "bin/pip", SIGINT},                         // pip list |grep -w torch
      {root / "opt/zuna/bin/get_common_info.sh", SIGTERM},  // the second information script
  };
  for (const auto& c : cases) {
    const std::string saved = qztest::ReadFile(c.program);
    const std::string marker = tools / "started";
    qztest::WriteFile(c.program, "#!/bin/sh\ntouch '" + marker + "'\nexec sleep 600\n");
    qztest::RunOptions started = options;
    started.env["QZ_SIM_ROOT"] = root.path();
    started.timeoutSeconds = 20;
    qztest::AsyncProcess run(qztest::SimBinary(), {"--get-envinfo"}, started);
    for (int i = 0; i < 6000 && !qztest::FileExists(marker); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(qztest::FileExists(marker)) << c.program;
    run.Signal(c.signal);
    const auto result = run.Wait();
    const std::vector<std::string> made = qztest::FolderEntries(work.path());
    ASSERT_EQ(made.size(), 1u) << c.program;
    EXPECT_EQ(result.status, 0) << c.program << result.err;
    EXPECT_EQ(result.out, kBanner + "collect Done, dir: " + made[0] + "\n") << c.program;
    EXPECT_EQ(qztest::OwnChildren(), std::vector<std::string>{}) << c.program;
    const std::vector<std::string> files = qztest::FolderEntries(work / made[0]);
    EXPECT_EQ(std::find(files.begin(), files.end(), "envinfo.json"), files.end()) << c.program;
    qztest::ReapAll();
    qztest::WriteFile(c.program, saved);
    std::remove(marker.c_str());
    std::filesystem::remove_all(work / made[0]);
  }
}

// A signal while the collected files are joined: the closing work waits for
// the joining, so the folder holds the finished envinfo.json and envinfo.xlsx
// (no half-built workbook, no temporary folder) and no CSV file, and the run
// prints one closing line.
TEST_F(EnvInfo, ASignalDuringTheJoiningLeavesTheFinishedFiles) {
  // The last information script adds a long package list, so the workbook
  // takes a while to build.
  const std::string script = root / "opt/zuna/bin/get_info_by_user.sh";
  const std::string saved = qztest::ReadFile(script);
  qztest::WriteFile(script, saved + "seq 1 60000 | sed 's/.*/package&,1.0/' > \"$folder/pip_info.csv\"\n");
  qztest::RunOptions started = options;
  started.env["QZ_SIM_ROOT"] = root.path();
  started.timeoutSeconds = 60;
  qztest::AsyncProcess run(qztest::SimBinary(), {"--get-envinfo"}, started);
  auto buildingWorkbook = [&] {
    for (const std::string& made : qztest::FolderEntries(work.path())) {
      for (const std::string& name : qztest::FolderEntries(work / made)) {
        if (name.rfind(".envinfo.xlsx.", 0) == 0) return true;
      }
    }
    return false;
  };
  for (int i = 0; i < 30000 && !buildingWorkbook(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(buildingWorkbook());
  run.Signal(SIGINT);
  const auto result = run.Wait();
  const std::vector<std::string> made = qztest::FolderEntries(work.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(result.status, 0) << result.err;
  // One closing line: the run's own (the folder with a '/') or the closing
  // work's, whichever came first.
  EXPECT_TRUE(result.out == kBanner + "collect Done, dir: " + made[0] + "\n" ||
              result.out == kBanner + "collect Done, dir: " + made[0] + "/\n")
      << result.out << result.err;
  std::vector<std::string> files = qztest::FolderEntries(work / made[0]);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"envinfo.json", "envinfo.xlsx", "pcie_info.txt",
                                             "system_power_supply.txt", "topo_info.txt",
                                             "user_info.txt"}));
  QzWorkbookReadLimits large;  // the long list is beyond what --compare takes
  large.partBytes = large.workbookBytes = uint64_t{256} << 20;
  QzWorkbookReader reader(large);
  reader.Open(work / (made[0] + "/envinfo.xlsx"));
  EXPECT_EQ(reader.Worksheet("pip_info").CellText("A60000"), "package60000");
}

}  // namespace
