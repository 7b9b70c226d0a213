// Environment information: the value rules, the host values read from fixed
// files of a simulated machine, the device files and the file list.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/qz_utils.h"
#include "metrics/qz_env_info.h"
#include "support/qz_env_fakes.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

using Rule = bool (*)(const std::string&, std::string&);

struct RuleCase {
  const char* rule;
  Rule parse;
  std::string text;
  bool produced;
  std::string value;
};

// Each rule returns whether it produced a value, and the value is compared only when it did, so
// these cases say nothing about what a failing rule leaves behind. For example, "Python" alone
// fails because the version would start past the end of the text, while "Python\n" yields an empty
// value.
TEST(EnvInfoRules, TextsToValues) {
  const RuleCase cases[] = {
      // pip list | grep -w torch
      {"torch", ParseTorchVersion, "torch              2.1.0\n", true, "2.1.0"},
      {"torch", ParseTorchVersion, "torch \t  2.1.0\n\n", true, "2.1.0"},
      {"torch", ParseTorchVersion, "torch 2.1.0\ntorch 1.13.1\n", true, "2.1.0"},  // first line only
      {"torch", ParseTorchVersion, "torch 2.1.0, cuda", true, "2.1.0, cuda"},       // commas stay
      {"torch", ParseTorchVersion, "torch", true, ""},
      {"torch", ParseTorchVersion, "numpy 1.26.4\n", false, ""},
      {"torch", ParseTorchVersion, "", false, ""},
      // python3 --version
      {"python", ParsePythonVersion, "Python 3.10.12\n", true, "3.10.12"},
      {"python", ParsePythonVersion, "Python 3.10.12\n\n", true, "3.10.12"},
      {"python", ParsePythonVersion, "Python\n", true, ""},
      {"python", ParsePythonVersion, "Python", false, ""},  // would start past the end
      {"python", ParsePythonVersion, "python 3.10.12\n", false, ""},
      // kubelet --version
      {"kubernetes", ParseKubernetesVersion, "Kubernetes v1.28.2\n", true, "v1.28.2"},
      {"kubernetes", ParseKubernetesVersion, "Kubernetes", false, ""},
      {"kubernetes", ParseKubernetesVersion, "command not found\n", false, ""},
      // ycore_page_size
      {"page size", ParseYcorePageSize, "14\n", true, "64MB"},
      {"page size", ParseYcorePageSize, "9\n", true, "2MB"},
      {"page size", ParseYcorePageSize, "14", false, ""},
      {"page size", ParseYcorePageSize, "12\n", false, ""},
      {"page size", ParseYcorePageSize, "14\n\n", false, ""},
      // runpm
      {"runpm", ParseRunpm, "1\n", true, "1"},
      {"runpm", ParseRunpm, "-1", true, "-1"},  // no newline: taken whole
      {"runpm", ParseRunpm, "0\nmore\n", true, "0"},
      {"runpm", ParseRunpm, "", false, ""},
      // /etc/os-release
      {"os", ParseOsPrettyName, "NAME=\"X\"\nPRETTY_NAME=\"Example Linux 9\"\nID=x\n", true, "Example Linux 9"},
      {"os", ParseOsPrettyName, "PRETTY_NAME=Example Linux 9\n", true, "Example Linux 9"},
      {"os", ParseOsPrettyName, "PRETTY_NAME=\"Open ended\n", true, "Open ended"},
      {"os", ParseOsPrettyName, "PRETTY_NAME=\"\"\n", true, ""},
      {"os", ParseOsPrettyName, "NAME=\"X\"\nID=x\n", false, ""},
      {"os", ParseOsPrettyName, "PRETTY_NAME\n", false, ""},
      {"os", ParseOsPrettyName, "PRETTY_NAME=\n", false, ""},
      {"os", ParseOsPrettyName, "", false, ""},
  };
  for (const RuleCase& c : cases) {
    // The "unchanged" seed is never compared, because a case that produces nothing skips the value
    // check.
    std::string value = "unchanged";
    EXPECT_EQ(c.parse(c.text, value), c.produced) << c.rule << " [" << c.text << "]";
    if (c.produced) {
      EXPECT_EQ(value, c.value) << c.rule << " [" << c.text << "]";
    }
  }
}

TEST(EnvInfoRules, RuntimeEnvironment) {
  // The second argument alone can turn "host" into "docker". Text naming a docker cgroup does the
  // same, and empty text falls back to "host".
  EXPECT_EQ(RuntimeEnvironmentOf("0::/init.scope\n", false), "host");
  EXPECT_EQ(RuntimeEnvironmentOf("0::/init.scope\n", true), "docker");
  EXPECT_EQ(RuntimeEnvironmentOf("12:cpu:/docker/0af3\n0::/\n", false), "docker");
  EXPECT_EQ(RuntimeEnvironmentOf("", false), "host");  // no file: nothing names docker
}

TEST(EnvInfoRules, LargestYcoreLevel) {
  // This builds a table with only the ycore slot's count and its last value set. The bounds check
  // keeps counts such as 0, 17 or -1 from writing outside the values array, while still passing
  // them to the rule.
  auto table = [](int count, int last) {
    QzSmlDpmTableInfo t{};
    t.slots[QZ_SML_DPM_SLOT_YCORE].count = count;
    if (count >= 1 && count <= QZ_SML_DPM_LEVELS) t.slots[QZ_SML_DPM_SLOT_YCORE].values[count - 1] = last;
    // The DLA slot gets a valid count so that a rule reading the wrong slot would produce a value
    // for the rejected cases.
    t.slots[QZ_SML_DPM_SLOT_DLA].count = 16;  // other domains are not looked at
    return t;
  };
  struct Case {
    int count;
    int last;
    bool produced;
    std::string value;
  } cases[] = {{16, 1600, true, "15 1600MHz"}, {1, 300, true, "0 300MHz"}, {0, 0, false, ""},
               {17, 0, false, ""},             {-1, 0, false, ""}};
  // The level printed is the last index, count - 1, with that slot's value. A count of 16 with
  // 1600 gives "15 1600MHz", and a count of 1 with 300 gives "0 300MHz".
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(FormatYcoreMaxDpmLevel(table(c.count, c.last), value), c.produced) << c.count;
    if (c.produced) {
      EXPECT_EQ(value, c.value) << c.count;
    }
  }
}

TEST(EnvInfoRules, ConfigIdAndLines) {
  EXPECT_EQ(FormatYcoreConfigId(0x1a2b), "0x1a2b");
  EXPECT_EQ(FormatYcoreConfigId(0), "0x0");
  // A negative id prints as its 32-bit two's complement, so -1 becomes "0xffffffff", in lowercase
  // hex with a "0x" prefix.
  EXPECT_EQ(FormatYcoreConfigId(-1), "0xffffffff");
  EXPECT_EQ(FirstLineOf("a,b\nc"), "a,b");
  // The line stops at "\r" as well as at "\n", so a CRLF line loses its carriage return.
  EXPECT_EQ(FirstLineOf("a\r\nc"), "a");
  EXPECT_EQ(FirstLineOf(""), "");
}

// The folder at `path`, held as the run holds its output folder.
QzFolder Held(const std::string& path) {
  // This uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function, and
  // this one returns the folder. On failure the folder is returned as it stands.
  QzFolder folder;
  EXPECT_EQ(OpenGivenFolder(path, &folder), 0) << path;
  return folder;
}

class EnvInfoOnExample : public qztest::ExampleMachineTest {
 protected:
  // Each operator[] creates the map entry that qzSmlExGetDeviceInfo fills. Index 100 shows the
  // device indexes need not be contiguous.
  QzDeviceInfoMap Devices() {
    QzDeviceInfoMap devices;
    for (int index : {0, 1, 2, 100}) qzSmlExGetDeviceInfo(index, &devices[index]);
    return devices;
  }
};

TEST_F(EnvInfoOnExample, HostValuesFromFixedFiles) {
  // An empty die map selects no device files, but host values can still be asked for.
  QzEnvInfo info(Devices(), {});
  EXPECT_EQ(info.GetHostValue("qzreport_version"), "2.2.6");
  EXPECT_EQ(info.GetHostValue("ycore_page_size"), "64MB");
  EXPECT_EQ(info.GetHostValue("runpm"), "1");
  EXPECT_EQ(info.GetHostValue("operating_type"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(info.GetHostValue("runtime_environment"), "host");
  EXPECT_EQ(info.GetHostValue("no_such_key"), "NA");

  // Host values are read anew on each call: rewriting the fixed files on the same object changes
  // what GetHostValue returns.
  qztest::WriteFile(dir_ / "sys/module/tavren/parameters/ycore_page_size", "9\n");
  qztest::WriteFile(dir_ / "sys/module/tavren/parameters/runpm", "-1");
  qztest::WriteFile(dir_ / "etc/os-release", "NAME=x\n");
  // An empty .dockerenv file is enough to make the environment "docker".
  qztest::WriteFile(dir_ / ".dockerenv", "");
  EXPECT_EQ(info.GetHostValue("ycore_page_size"), "2MB");
  EXPECT_EQ(info.GetHostValue("runpm"), "-1");
  EXPECT_EQ(info.GetHostValue("operating_type"), "NA");
  EXPECT_EQ(info.GetHostValue("runtime_environment"), "docker");

  std::remove((dir_ / "sys/module/tavren/parameters/ycore_page_size").c_str());
  std::remove((dir_ / "sys/module/tavren/parameters/runpm").c_str());
  std::remove((dir_ / "etc/os-release").c_str());
  std::remove((dir_ / ".dockerenv").c_str());
  // With .dockerenv gone, a docker cgroup line for process 1 still gives "docker", while the
  // removed files give "NA".
  qztest::WriteFile(dir_ / "proc/1/cgroup", "13:memory:/docker/0af3\n");
  EXPECT_EQ(info.GetHostValue("ycore_page_size"), "NA");
  EXPECT_EQ(info.GetHostValue("runpm"), "NA");
  EXPECT_EQ(info.GetHostValue("operating_type"), "NA");
  EXPECT_EQ(info.GetHostValue("runtime_environment"), "docker");
}

TEST_F(EnvInfoOnExample, PciIdsOfEachDevice) {
  QzEnvInfo info(Devices(), {});
  EXPECT_EQ(info.GetDeviceValue(0, 0, "device_id"), "0x4001");
  EXPECT_EQ(info.GetDeviceValue(1, 0, "device_id"), "0x4000");
  EXPECT_EQ(info.GetDeviceValue(2, 0, "device_id"), "0x0a01");
  EXPECT_EQ(info.GetDeviceValue(0, 1, "vendor_id"), "0x7a31");
  // A device index missing from the map gives "NA" rather than a failure.
  EXPECT_EQ(info.GetDeviceValue(7, 0, "vendor_id"), "NA");  // no such device
}

TEST_F(EnvInfoOnExample, FilesFollowTheSelection) {
  // Device 1 has an empty die list, so it gets no file, and device 2 is absent from the map.
  // Device files follow the four host files in map and die order.
  QzDeviceDieMap dies = {{0, {0, 1}}, {1, {}}, {100, {0}}};  // 2 not selected at all
  QzEnvInfo info(Devices(), dies);
  EXPECT_EQ(info.CollectedCsvFiles(),
            (std::vector<std::string>{"commoninfo.csv", "server_info.csv", "env_variable_info.csv",
                                      "pip_info.csv", "deviceinfo_0_0.csv", "deviceinfo_0_1.csv",
                                      "deviceinfo_100_0.csv"}));
  const std::vector<std::string> base = {"device_id", "vendor_id", "board_type", "board_sn", "vbios_version"};
  EXPECT_EQ(info.DeviceKeys(), base);
  ASSERT_EQ(info.HostGroups().size(), 2u);
  EXPECT_EQ(info.HostGroups()[0].first, "ZUNA_info");
  EXPECT_EQ(info.HostGroups()[0].second.size(), 8u);
  EXPECT_EQ(info.HostGroups()[1].first, "OS_info");
  EXPECT_EQ(info.HostGroups()[1].second.size(), 4u);
}

TEST_F(EnvInfoOnExample, DeviceFileRowsAndAFolderThatCannotBeWritten) {
  qztest::TempDir out;
  QzEnvInfo info(Devices(), {{2, {0}}});
  // Rows are "key,value" lines in DeviceKeys order, so the text before "board_type" holds exactly
  // the two PCI id rows.
  info.WriteDeviceInfoCsv(2, 0, Held(out.path()));
  const std::string text = qztest::ReadFile(out / "deviceinfo_2_0.csv");
  EXPECT_EQ(text.substr(0, text.find("board_type")), "device_id,0x0a01\nvendor_id,0x7a31\n");

  // A held folder that was removed.
  qztest::MakeDirs(out / "missing");
  // The folder stays held by descriptor after its path is removed.
  const QzFolder missing = Held(out / "missing");
  ASSERT_EQ(::rmdir((out / "missing").c_str()), 0);
  testing::internal::CaptureStderr();
  // The failed open is reported on standard error with the shown path and the errno text, and
  // nothing is thrown.
  info.WriteDeviceInfoCsv(2, 0, missing);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "open " + out.path() + "/missing/deviceinfo_2_0.csv failed, No such file or directory\n");
}

TEST_F(EnvInfoOnExample, VersionsAndBoardTextsComeFromTheCacheOncePerDie) {
  QzEnvInfo info(Devices(), {});
  const std::string die0 = dir_ / "sys/devices/pci0000:00/0000:00:01.0/0000:1a:00.0/smi/";
  // The host versions come from die 0 of device 0, the same record that serves that die's device
  // rows.
  EXPECT_EQ(info.GetHostValue("tavren_vbios_version"), "017.004.000.027");
  EXPECT_EQ(info.GetHostValue("tavren_kmd_version"), "2.6.1");
  EXPECT_EQ(info.GetDeviceValue(1, 0, "vbios_version"), "017.004.000.031");
  EXPECT_EQ(info.GetDeviceValue(0, 1, "board_type"), "PN-810-A02");
  EXPECT_EQ(info.GetDeviceValue(1, 0, "board_sn"), "SN810230003b");
  EXPECT_EQ(info.GetDeviceValue(0, 0, "board_sn"), "SN810230001a");
  EXPECT_EQ(info.GetDeviceValue(0, 0, "high_power_mode"), "NA");  // no handler

  // Read once per (device, die): a later change of the files is not seen,
  // and die 0 of the first device serves both the host and the device rows.
  qztest::WriteFile(die0 + "showvbios", "vbios version: 099.000.000.000\n");
  // Emptying the board file would turn board_sn into "NA" if the record were read again.
  qztest::WriteFile(die0 + "showe2prominfo", "");
  EXPECT_EQ(info.GetDeviceValue(0, 0, "vbios_version"), "017.004.000.027");
  EXPECT_EQ(info.GetDeviceValue(0, 0, "board_sn"), "SN810230001a");
  // A new object reads again.
  QzEnvInfo again(Devices(), {});
  // A fresh object reads the changed files: the new vbios text and an empty board file that gives
  // "NA".
  EXPECT_EQ(again.GetHostValue("tavren_vbios_version"), "099.000.000.000");
  EXPECT_EQ(again.GetDeviceValue(0, 0, "board_sn"), "NA");
}

TEST_F(EnvInfoOnExample, ConcurrentHostAndFirstDeviceReadersShareOneRecord) {
  // The rounds repeat the race so that both threads often reach the shared record together. Each
  // reader must get the same whole value.
  for (int round = 0; round < 20; ++round) {
    QzEnvInfo info(Devices(), {});
    std::string host;
    std::string device;
    std::thread first([&] { host = info.GetHostValue("tavren_vbios_version"); });
    std::thread second([&] { device = info.GetDeviceValue(0, 0, "vbios_version"); });
    first.join();
    second.join();
    EXPECT_EQ(host, "017.004.000.027");
    EXPECT_EQ(device, "017.004.000.027");
  }
}

// Sets an environment variable of this process for the life of the guard.
class EnvGuard {
 public:
  // The old value is copied before setenv, since setenv may invalidate the pointer getenv
  // returned.
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // This restores the earlier value, or removes the variable when it was not set before.
  ~EnvGuard() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard. String literals do.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST_F(EnvInfoOnExample, AWorkbookThatCannotBeWrittenIsOneLineAndTheCsvFilesStillGo) {
  qztest::TempDir tools;
  qztest::WriteEnvInfoFakes(tools / "bin");
  // The fake tools come first on PATH, so they shadow the system programs.
  EnvGuard path("PATH", tools / "bin:/usr/bin:/bin");
  EnvGuard scripts("ZUNA_PATH", tools / "none");  // no information scripts
  qztest::TempDir out;
  qztest::WriteFile(out / "envinfo.xlsx/keep", "");  // a folder in the workbook's place

  QzEnvInfo info(Devices(), {{0, {0}}, {2, {0}}});
  testing::internal::CaptureStderr();
  // The workbook cannot replace the folder in its place. Collection still writes envinfo.json and
  // reports the failure as a single line.
  info.Collect(Held(out.path()));
  const std::string err = testing::internal::GetCapturedStderr();
  // The first check means the output starts with "error: ". The second means its only newline is
  // the last character, so it is one line.
  EXPECT_EQ(err.rfind("error: ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_EQ(qztest::FolderEntries(out.path()), (std::vector<std::string>{"envinfo.json", "envinfo.xlsx"}));
  EXPECT_EQ(qztest::FolderEntries(out / "envinfo.xlsx"), std::vector<std::string>{"keep"});
  EXPECT_NE(qztest::ReadFile(out / "envinfo.json").find("\"zuna_pytorch_version\": \"2.1.0+zuna\""),
            std::string::npos);
}

// A full disk: envinfo.json cannot be written (nor the workbook), so the
// collected CSV files stay beside the script texts, with one line for each
// failure. Full either at once (no inode left for a new file, on a small
// tmpfs) or in the middle of the document (a file size limit).
TEST_F(EnvInfoOnExample, TheCollectedFilesStayWhenNoDocumentHoldsThem) {
  qztest::TempDir tools;
  qztest::WriteEnvInfoFakes(tools / "bin");
  EnvGuard path("PATH", tools / "bin:/usr/bin:/bin");
  const std::vector<std::string> collected = {"commoninfo.csv", "deviceinfo_0_0.csv", "env_variable_info.csv",
                                              "pcie_info.txt", "pip_info.csv", "server_info.csv",
                                              "system_power_supply.txt", "topo_info.txt", "user_info.txt"};
  const struct {
    const char* what;
    bool tmpfs;  // else a file size limit
    std::string error;
  } cases[] = {
      {"no inode left", true, "No space left on device"},
      {"the document cut short", false, "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::TempDir out;
    std::unique_ptr<qztest::FileSizeLimit> limit;
    if (c.tmpfs) {
      // The folder and one inode for each collected file.
      const std::string options = "size=1m,mode=0755,nr_inodes=" + std::to_string(collected.size() + 1);
      // Mounting tmpfs needs privileges, so the case is skipped where mount fails.
      if (::mount("tmpfs", out.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
        std::cout << "skipped: no tmpfs can be mounted here: " << std::strerror(errno) << std::endl;
        continue;
      }
    } else {
      // 1024 bytes is enough for each collected file, but envinfo.json grows past it.
      limit = std::make_unique<qztest::FileSizeLimit>(1024);  // each file fits, the document does not
    }
    {
      QzEnvInfo info(Devices(), {{0, {0}}});
      const QzFolder folder = Held(out.path());
      testing::internal::CaptureStderr();
      info.Collect(folder);
      const std::string err = testing::internal::GetCapturedStderr();
      // Dropping the limit right after Collect keeps the test's own later file work outside it.
      limit.reset();
      // The workbook's failure ends the output (its writer may say more before).
      EXPECT_EQ(err.rfind("open " + out.path() + "/envinfo.json failed, " + c.error + "\n", 0), 0u) << err;
      // This finds where the last line starts by searching back from before the final newline. For
      // "a\nerror: x\n" (size 11) the search from 9 finds 1, so the line starts at 2. With only
      // one line, npos + 1 wraps to 0.
      const size_t last = err.rfind('\n', err.size() - 2) + 1;
      EXPECT_EQ(err.compare(last, 7, "error: "), 0) << err;
      // The collected list is alphabetical, matching the entries; no envinfo.json is left beside
      // the files.
      EXPECT_EQ(qztest::FolderEntries(out.path()), collected);
      EXPECT_NE(qztest::ReadFile(out / "commoninfo.csv").find("ZUNA_info,qzreport_version,2.2.6\n"),
                std::string::npos);
      EXPECT_NE(qztest::ReadFile(out / "deviceinfo_0_0.csv").find("board_sn,"), std::string::npos);
    }
    if (c.tmpfs) {
      // MNT_DETACH lets the unmount go through even if something in the folder is still open.
      EXPECT_EQ(::umount2(out.path().c_str(), MNT_DETACH), 0);
    }
  }
}

// The whole collection works in its held folder: renamed away, with a folder
// of another's links to a private file in its place, the folder still gets
// every file (the scripts' too), the CSV files leave it again, and nothing
// of the private file is read or written.
TEST_F(EnvInfoOnExample, TheCollectionStaysInItsFolderWhereverItIsMoved) {
  qztest::TempDir tools;
  qztest::WriteEnvInfoFakes(tools / "bin");
  EnvGuard path("PATH", tools / "bin:/usr/bin:/bin");
  qztest::TempDir out;
  qztest::MakeDirs(out / "run");
  // The folder is held before it moves, so the collection reaches it through the descriptor, not
  // the path.
  const QzFolder run = Held(out / "run");
  ASSERT_EQ(::rename((out / "run").c_str(), (out / "run.away").c_str()), 0);
  qztest::WriteFile(out / "private", "private text\n");
  qztest::MakeDirs(out / "run");
  const std::vector<std::string> planted = {"commoninfo.csv", "server_info.csv", "env_variable_info.csv",
                                            "pip_info.csv", "deviceinfo_0_0.csv", "topo_info.txt",
                                            "user_info.txt", "envinfo.json"};
  // Each name the collection might write is a link to the private file in the folder now at the
  // old path.
  for (const std::string& name : planted) qztest::MakeSymlink(out / "private", out / ("run/" + name));

  QzEnvInfo info(Devices(), {{0, {0}}});
  info.Collect(run);
  // The held folder ends with the documents and the script texts. The CSV files it collected are
  // gone once the documents hold them.
  EXPECT_EQ(qztest::FolderEntries(out / "run.away"),
            (std::vector<std::string>{"envinfo.json", "envinfo.xlsx", "pcie_info.txt", "system_power_supply.txt",
                                      "topo_info.txt", "user_info.txt"}));
  const std::string json = qztest::ReadFile(out / "run.away/envinfo.json");
  EXPECT_NE(json.find("\"cpu_sockets\": \"2\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"board_sn\": \"SN810230001a\""), std::string::npos) << json;
  // unzip -p writes every member of the workbook to standard output, so one search covers all its
  // parts.
  const std::string cells = qztest::RunProgram("/usr/bin/unzip", {"-p", out / "run.away/envinfo.xlsx"}).out;
  EXPECT_NE(cells.find("SN810230001a"), std::string::npos);
  for (const std::string& text : {json, cells}) EXPECT_EQ(text.find("private text"), std::string::npos);
  std::vector<std::string> sorted = planted;
  std::sort(sorted.begin(), sorted.end());
  // The planted links are all still there, in sorted order, and the private file keeps its text.
  EXPECT_EQ(qztest::FolderEntries(out / "run"), sorted);
  EXPECT_EQ(qztest::ReadFile(out / "private"), "private text\n");
}

// A workbook that cannot be saved is said with the folder as the run shows
// it, not as the writer reaches it.
TEST_F(EnvInfoOnExample, AWorkbookThatCannotBeSavedIsNamedAsTheFolderIsShown) {
  qztest::TempDir tools;
  qztest::WriteEnvInfoFakes(tools / "bin");
  EnvGuard path("PATH", tools / "bin:/usr/bin:/bin");
  qztest::TempDir out;
  qztest::WriteFile(out / "run/envinfo.xlsx/keep", "x");  // a folder in the workbook's place
  QzFolder run;
  // The held folder is reached through its descriptor, but messages must name it as out/run.
  ASSERT_EQ(OpenGivenFolder(out / "run", &run), 0);
  QzEnvInfo info(Devices(), {{0, {0}}});
  ::testing::internal::CaptureStderr();
  info.Collect(run);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Only the workbook's save fails. The message names the shown path and the EISDIR text with the
  // "error: " prefix.
  EXPECT_EQ(err, "error: save " + (out / "run/envinfo.xlsx") + " failed: " + std::strerror(EISDIR) + "\n");
  // envinfo.json is still written even though the workbook's save failed.
  EXPECT_TRUE(qztest::FileExists(out / "run/envinfo.json"));
}

}  // namespace
