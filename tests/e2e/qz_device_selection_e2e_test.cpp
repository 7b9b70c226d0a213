// Listing and selecting devices with qzreport-sim on simulated machines, and
// the refusals that come after the device library has started.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "core/qz_process_info.h"
#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

// Every run prints this banner first on standard output, so each expected output starts with it,
// and a refused run's output is only the banner.
const std::string kBanner = "qz-report  version: 2.2.6\n";
// The devices of the example machine as -L lists them.
const std::string kGpu0 = "GPU#0       QZC810  0000:1a:00.0\n";  // two dies
const std::string kGpu1 = "GPU#1       QZC850  0000:3b:00.0\n";
const std::string kGpu2 = "GPU#2       QZN410  0000:5c:00.0\n";  // N-class
// The example machine's indices are 0, 1, 2 and 100, with nothing from 3 to 99, so an index such
// as 7 finds no device.
const std::string kGpu100 = "GPU#100     QZC810  0000:af:00.0\n";
// The index option's help text, which the not-found error carries only when the given index is
// negative.
const std::string kIndexId = "Argument: -i <deviceId>,  --index <deviceId>";

class ExampleMachine : public ::testing::Test {
 protected:
  // Each test starts from its own copy of the example machine in root, so files a test writes into
  // root do not reach other tests.
  void SetUp() override { qztest::CopyTree(qztest::ExampleMachine(), root.path()); }

  // Runs the simulator on root with work as the working folder, so any relative output of a run
  // lands in work, where WorkEntries looks.
  qztest::ProcessResult Run(const std::vector<std::string>& args) {
    qztest::RunOptions options;
    options.cwd = work.path();
    return qztest::RunSim(root.path(), args, options);
  }

  // Process 4242 with PASID 7, and a fake lspci first on PATH that shows
  // device 1's register window at 0x200000.
  qztest::RunOptions QueueDumpFixture() {
  // The fake lspci prints each quoted argument on its own line: a header for bus 3b:00.0, which is
  // GPU#1, then its memory line, whose 200000 the queue-dump test uses as its register base.
  qztest::WriteFile(work / "bin/lspci",
                    "#!/bin/sh\nprintf '%s\\n' '3b:00.0 Processing accelerators: Tavren Device'"
                    " '\tMemory at 200000 (32-bit, non-prefetchable) [size=1M]'\n");
  ::chmod((work / "bin/lspci").c_str(), 0755);
  // PASID 7 for process 4242 goes into the simulated machine's tree, not the real one.
  qztest::WriteFile(root / "sys/class/tavren/qzcd/proc/4242/pasid", "7\n");
  qztest::RunOptions options;
  options.cwd = work.path();
  // The fake bin folder comes first, so its lspci is found before any lspci of the test machine.
  options.env["PATH"] = work / "bin:" + std::string(getenv("PATH"));
    return options;
  }

  // Entries of the working folder (a refused run must leave nothing).
  std::vector<std::string> WorkEntries() const {
    std::vector<std::string> names;
    // When the folder cannot be opened the list stays empty, and "." and ".." are dropped, so an
    // untouched folder also gives an empty list.
    if (DIR* dir = ::opendir(work.path().c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
    }
    return names;
  }

  // root holds the simulated machine's files, and work is the working folder of every run.
  qztest::TempDir root;
  qztest::TempDir work;
};

TEST_F(ExampleMachine, ListShowsEveryDeviceObjectThenAnEmptyLine) {
  auto result = Run({"-L"});
  EXPECT_EQ(result.status, 0);
  // The list ends with one empty line after the last device.
  EXPECT_EQ(result.out, kBanner + kGpu0 + kGpu1 + kGpu2 + kGpu100 + "\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(ExampleMachine, SelectionByIndexAndDie) {
  struct Case {
    std::vector<std::string> args;
    std::string listed;
  } cases[] = {
      {{"-L", "--index", "1"}, kGpu1},
      {{"-L", "-i", "100"}, kGpu100},
      {{"-L", "-i", "0", "--die", "1"}, kGpu0},
      {{"-L", "-d", "0"}, kGpu0 + kGpu1 + kGpu2 + kGpu100},
      // "metrics" after the first argument is a positional text.
      {{"-L", "metrics"}, kGpu0 + kGpu1 + kGpu2 + kGpu100},
  };
  for (const Case& c : cases) {
    auto result = Run(c.args);
    // All cases share one test, so the printed argument list labels each failure.
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 0) << label << result.err;
    EXPECT_EQ(result.out, kBanner + c.listed + "\n") << label;
    EXPECT_EQ(result.err, "") << label;
  }
}

// A negative index gets the help text. The indices 7 and 101 fall outside 0, 1, 2 and 100 and get
// the plain message. 4294967295 is the largest 32-bit unsigned value and is refused like any die a
// device lacks.
TEST_F(ExampleMachine, SelectionRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-L", "--index", "-1"}, "Target device was not found for arg " + kIndexId},
      {{"-L", "-i", "-5", "--die", "9"}, "Target device was not found for arg " + kIndexId},
      {{"-L", "--index", "7"}, "Target device was not found"},
      {{"-L", "--index", "101"}, "Target device was not found"},
      // Device 0 has two dies, the others one.
      {{"-L", "--die", "1"}, "Target die id invalid"},
      {{"-L", "-i", "0", "-d", "2"}, "Target die id invalid"},
      {{"-L", "-i", "1", "-d", "1"}, "Target die id invalid"},
      {{"-L", "-d", "4294967295"}, "Target die id invalid"},
  };
  for (const Case& c : cases) {
    auto result = Run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 1) << label;
    // A refusal comes before any listing, so only the banner reaches standard output.
    EXPECT_EQ(result.out, kBanner) << label;  // nothing listed
    EXPECT_EQ(result.err, "error: " + c.error + "\n") << label;
  }
}

// The '='-joined options and the bare texts all end with status 0, the banner alone and nothing
// written into work.
TEST_F(ExampleMachine, OptionsWithEqualsAndPositionalTextsRunNoAction) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--index=0"}, {"--logmodule=kmd"}, {"some", "texts"}}) {
    auto result = Run(args);
    const std::string label = ::testing::PrintToString(args);
    EXPECT_EQ(result.status, 0) << label;
    EXPECT_EQ(result.out, kBanner) << label;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_TRUE(WorkEntries().empty()) << label;
  }
}

// The list for device 2 is printed before the user-mode level is refused, so standard output holds
// its line even though the status is 1.
TEST_F(ExampleMachine, ActionsRunBeforeALaterRefusal) {
  // Device 2 is N-class: the user-mode level is refused after the list.
  auto result = Run({"-L", "-i", "2", "--set-loglevel", "umd,app,3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner + kGpu2 + "\n");
  EXPECT_EQ(result.err, "error: umd is not supported\n");
}

TEST_F(ExampleMachine, RefusalsOfTheActions) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--clear", "-i", "2"}, "--clear is not supported"},
      {{"--pack", "no-such-folder"}, "Target file folder was not found"},
      {{"--dump-queue"}, "Please target pid"},
      {{"--dump-queue", "-L", "--pid", "../x"},
       "Invalid process id ../x, must be a decimal number for arg Argument: --pid <pid>"},
      // The queue dump names its files by the process id: only a plain
      // number is taken (a collection converts its leading digits instead).
      {{"--dump-queue", "--pid", "1/2"},
       "Invalid process id 1/2, must be a decimal number for arg Argument: --pid <pid>"},
      {{"--dump-queue", "--pid", "-3"},
       "Invalid process id -3, must be a decimal number for arg Argument: --pid <pid>"},
      // A long number is refused, not parsed recursively.
      {{"--dump-queue", "--pid", std::string(30000, '4')},
       "Invalid process id " + std::string(40, '4') +
           "..., must be at most 2147483647 for arg Argument: --pid <pid>"},
      {{"--dump-queue", "--pid", "2147483648"},
       "Invalid process id 2147483648, must be at most 2147483647 for arg Argument: --pid <pid>"},
      {{"--dump-queue", "--pid", "0"}, "Invalid process id 0, must be at least 1 for arg Argument: --pid <pid>"},
      {{"--dump-queue", "--pid", "12\x1b[2J"},
       "Invalid process id 12?[2J, must be a decimal number for arg Argument: --pid <pid>"},
  };
  // In these messages the 30000-digit pid appears as its first 40 digits plus "...". 2147483648 is
  // one more than the largest 32-bit signed int, and the escape byte 0x1b is printed as '?'.
  for (const Case& c : cases) {
    auto result = Run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 1) << label;
    EXPECT_EQ(result.out, kBanner) << label;
    EXPECT_EQ(result.err, "error: " + c.error + "\n") << label;
    // Each refusal comes before any output folder or file is made in work.
    EXPECT_TRUE(WorkEntries().empty()) << label;  // no output folder was made
  }
}

// The dump runs alone: -L in the first case prints no list. The status follows the last failing
// device. With -i 100 alone, and in the full run where GPU#100 comes last, the not-supported line
// ends the run with 3. Runs that end on an invalid-pid device exit 1.
TEST_F(ExampleMachine, QueueDumpRunsAloneAndKeepsTheLastFailure) {
  // The invalid-pid text, with a leading space, follows each device name, and a two-die device
  // gets one line per die.
  const std::string invalid = " --dump-queue " + kQueueDumpResultTexts.at(kQueueDumpInvalidPid) + "\n";
  const std::string gvm = std::string("GPU#100 --dump-queue ") +
                          qzSmlExGetErrorString(QZ_SML_ERROR_NOT_SUPPORTED) + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string lines;
  } cases[] = {
      // No process 4242 on the machine: every dump fails; -L is not run.
      {{"--dump-queue", "--pid", "4242", "-L", "-i", "1"}, 1, "GPU#1" + invalid},
      {{"--dump-queue", "--pid", "4242", "-i", "0"}, 1,
       "GPU#0 DIE#0" + invalid + "GPU#0 DIE#1" + invalid},
      {{"--dump-queue", "--pid", "4242", "-i", "0", "-d", "1"}, 1, "GPU#0 DIE#1" + invalid},
      {{"--dump-queue", "--pid", "4242", "-i", "100"}, 3, gvm},
      {{"--dump-queue", "--pid", "4242"}, 3,
       "GPU#0 DIE#0" + invalid + "GPU#0 DIE#1" + invalid + "GPU#1" + invalid + "GPU#2" + invalid + gvm},
  };
  for (const Case& c : cases) {
    auto result = Run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, c.status) << label << result.err;
    EXPECT_EQ(result.out, kBanner + c.lines) << label;
    // A failed dump leaves no JSON file behind.
    EXPECT_TRUE(WorkEntries().empty()) << label;
  }
}

TEST_F(ExampleMachine, DefaultExportMakesItsFolderInsideThePath) {
  auto result = Run({"-i", "2", "--path", "out"});
  const std::string prefix = kBanner + "collect Done, dir: out/";
  // rfind(prefix, 0) == 0 checks that the output starts with prefix.
  ASSERT_EQ(result.out.rfind(prefix, 0), 0u) << result.out;
  ASSERT_EQ(result.out.back(), '\n');
  // Strips the prefix and the closing newline, then puts "out/" back. For example, "...dir:
  // out/node_1\n" gives "out/node_1".
  const std::string folder =
      "out/" + result.out.substr(prefix.size(), result.out.size() - prefix.size() - 1);
  std::string host = qztest::ReadFile(root / "etc/hostname");
  // Keeps the host name up to its first newline. A file without one is kept whole, because find
  // returns npos.
  host = host.substr(0, host.find('\n'));
  EXPECT_EQ(folder.rfind("out/" + host + "_", 0), 0u) << folder;
  for (const char* sub : {"/kmd", "/umd", "/firmware/GPU#2"}) {
    EXPECT_TRUE(qztest::FileExists(work / (folder + sub))) << folder << sub;
  }
  // Only the selected device, 2, gets a firmware folder.
  EXPECT_FALSE(qztest::FileExists(work / (folder + "/firmware/GPU#0")));
}

TEST_F(ExampleMachine, StepsThatLeaveTheStatusEndWithZero) {
  // The exit table gives 0 for each of these runs: a collection (without
  // environment information), the firmware log capacity and --clear leave the
  // status as it is.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--logmodule", "kmd", "-i", "2"}, "collect Done, dir: "},
      {{"--logmodule", "firmware", "-i", "1"}, "collect Done, dir: "},
      {{"--set-fwlog-capacity", "20,4"}, "set-fwlog-capacity Done\n"},
      {{"-i", "0", "--clear"}, "clear umd log Done\n"},
      {{"-L", "--set-fwlog-capacity", "0,4"}, "set-fwlog-capacity Invalid input value\n"},
  };
  for (const Case& c : cases) {
    auto result = Run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 0) << label;
    EXPECT_EQ(result.err, "") << label;
    // Only a substring is checked, since the collection line goes on with a folder name that
    // differs each run.
    EXPECT_NE(result.out.find(c.out), std::string::npos) << label << "\n" << result.out;
  }
}

TEST_F(ExampleMachine, PackRefusesTheFileSystemRootAndPacksAFile) {
  // zip fails if it is ever reached for the root.
  qztest::WriteFile(work / "bin/zip", "#!/bin/sh\nexit 9\n");
  ::chmod((work / "bin/zip").c_str(), 0755);
  qztest::RunOptions options;
  options.cwd = work.path();
  // PATH is replaced, not prefixed, so a run that reached zip would find only this fake and fail
  // with 9 instead of the expected refusal.
  options.env["PATH"] = work / "bin";
  // "/.", "///" and "/tmp/.." all resolve to "/", and the error quotes the folder as it was given.
  for (const std::string& folder : {std::string("/."), std::string("///"), std::string("/tmp/..")}) {
    auto result = qztest::RunSim(root.path(), {"--pack", folder}, options);
    EXPECT_EQ(result.status, 1) << folder;
    EXPECT_EQ(result.out, kBanner) << folder;
    EXPECT_EQ(result.err, "pack failed: refusing to pack the folder \"" + folder + "\"\n") << folder;
  }
  qztest::WriteFile(work / "notes.txt", "n\n");
  // Run keeps the inherited PATH, so the zip found there makes notes.txt.zip in work.
  auto result = Run({"--pack", "notes.txt"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "pack notes.txt.zip Done\n");
  EXPECT_TRUE(qztest::FileExists(work / "notes.txt.zip"));
}

TEST_F(ExampleMachine, HostNameWithCrLfMakesAPlainFolderName) {
  qztest::WriteFile(root / "etc/hostname", "node7\r\n");
  auto result = Run({"-i", "2", "--logmodule", "firmware"});
  const std::string prefix = kBanner + "collect Done, dir: node7_";
  EXPECT_EQ(result.out.rfind(prefix, 0), 0u) << result.out;
  // No carriage return may appear anywhere in the output, so the CRLF ending of the host name does
  // not reach the folder name.
  EXPECT_EQ(result.out.find('\r'), std::string::npos);
}

TEST_F(ExampleMachine, ShortRegisterFileEndsTheDumpWithMapDataFailed) {
  if (::getuid() != 0) GTEST_SKIP() << "the queue dump runs as root only";
  const qztest::RunOptions options = QueueDumpFixture();
  // An empty file and a 0x1000-byte file both end far below the register window at 0x200000.
  // Mapping the registers therefore fails, and the dump ends with the map-failed text and status
  // 1.
  for (const std::string& content : {std::string(), std::string(0x1000, '\0')}) {
    qztest::WriteFile(root / "dev/mem", content);
    auto result = qztest::RunSim(root.path(), {"--dump-queue", "--pid", "4242", "-i", "1"}, options);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, kBanner + "GPU#1 --dump-queue " + kQueueDumpResultTexts.at(kQueueDumpMapFailed) + "\n");
  }
}

TEST_F(ExampleMachine, QueueDumpThroughTheCommandLineWritesItsDocument) {
  if (::getuid() != 0) GTEST_SKIP() << "the queue dump runs as root only";
  // One register page that every queue selection reads: active, the
  // process's PASID, a two-slot ring at 0x10000 with one packet written.
  std::string mem(0x300000, '\0');
  // Copies the 4 bytes of v in host byte order to offset at, which must leave at + 4 within mem.
  auto put32 = [&](uint64_t at, uint32_t v) { std::memcpy(&mem[at], &v, 4); };
  // This matches the fake lspci's "Memory at 200000". That window's size of 1M (0x100000) ends at
  // 0x300000, which is exactly the size of mem.
  const uint64_t regs = 0x200000;
  put32(regs + 0x7024C, 1);
  // 7 is the PASID the fixture writes for process 4242, shifted left 16 bits here to give 0x70000.
  put32(regs + 0x70240, 7u << 16);
  // 0x10000 is the value checked as rb_base below, and also the offset in the process image where
  // slot 0's packet byte lies.
  put32(regs + 0x7020C, 0x10000);
  put32(regs + 0x70224, 1);
  qztest::WriteFile(root / "dev/mem", mem);
  // The 1M process image makes offset 0x10000 exist in proc/4242/mem.
  std::string process(0x100000, '\0');
  process[0x10000] = 2;  // a kernel dispatch packet in slot 0
  qztest::WriteFile(root / "proc/4242/mem", process);
  const qztest::RunOptions options = QueueDumpFixture();
  auto result = qztest::RunSim(root.path(), {"--dump-queue", "--pid", "4242", "-i", "1"}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  // The JSON file is named after the pid and the device index and is written in the working
  // folder.
  EXPECT_EQ(result.out, kBanner + "GPU#1 --dump-queue Dump queue done, json: ./pid_4242_gpu_1.json\n");
  const std::string json = qztest::ReadFile(work / "pid_4242_gpu_1.json");
  rapidjson::Document doc;
  // ASSERT, not EXPECT, because the lookups below need a parsed document whose pipeinfos is an
  // array.
  ASSERT_FALSE(doc.Parse(json.c_str()).HasParseError()) << json;
  ASSERT_TRUE(doc["pipeinfos"].IsArray());
  unsigned queues = 0;
  for (const auto& pipe : doc["pipeinfos"].GetArray()) {
    for (const auto& queue : pipe["queueuinfo"].GetArray()) {
      ++queues;
      EXPECT_EQ(queue["rb_base"].GetUint64(), 0x10000u);
      EXPECT_EQ(queue["mql_packets"][0]["format_name"], "kernel_dispatch");
    }
  }
  EXPECT_EQ(queues, 16u);  // every pipe and queue selection reads the same page
}

// The trailing '/' of "logs/" does not appear in the archive name, and the archive lands beside
// the folder in work.
TEST_F(ExampleMachine, PackMakesTheArchiveNextToTheFolder) {
  qztest::WriteFile(work / "logs/kmd/kern.log.1", "old\n");
  auto result = Run({"--pack", "logs/"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "pack logs.zip Done\n");
  EXPECT_TRUE(qztest::FileExists(work / "logs.zip"));
}

TEST(CommandLineMachines, LibraryStartFailureWithoutDevices) {
  qztest::TempDir root;
  qztest::SimMachineBuilder sim(root.path());  // a machine without boards
  auto result = qztest::RunSim(root.path(), {"-L"});
  // A machine without boards ends with status 2, and the message goes to standard output, not
  // standard error.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, kBanner + "No available devices were discovered\n");
  EXPECT_EQ(result.err, "");
}

TEST(CommandLineMachines, BoundBoardAfterMoreThanAHundredOrdinaryBoardsIsListed) {
  qztest::TempDir root;
  qztest::SimMachineBuilder sim(root.path());
  // 104 ordinary boards take indices 0 to 103, each on bus i + 1.
  for (int i = 0; i < 104; ++i) {
    qztest::SimBoard board;
    char bus[16];
    // %02x of i + 1 gives board 100 (i = 100) bus 0x65, as checked below, and the largest, 104, is
    // 0x68.
    std::snprintf(bus, sizeof bus, "0000:%02x:00.0", i + 1);
    board.busId = bus;
    sim.AddBoard(board);
  }
  qztest::SimBoard bound;
  bound.busId = "0000:f0:00.0";
  bound.bound = true;
  bound.layoutNode = qztest::SimBoard::kNoNode;
  // The bound board, added after every ordinary one, is expected as GPU#104.
  sim.AddBoard(bound);
  auto result = qztest::RunSim(root.path(), {"-L"});
  EXPECT_EQ(result.status, 0) << result.err;
  size_t lines = 0;
  // Counts each "GPU#", stepping one past every hit, and expects 104 ordinary boards plus the
  // bound one, 105 in all.
  for (size_t at = result.out.find("GPU#"); at != std::string::npos; at = result.out.find("GPU#", at + 1)) ++lines;
  EXPECT_EQ(lines, 105u);
  EXPECT_NE(result.out.find("GPU#100     QZC810  0000:65:00.0\n"), std::string::npos);
  EXPECT_NE(result.out.find("GPU#104     QZC810  0000:f0:00.0\n"), std::string::npos);
}

TEST(CommandLineMachines, DieCountDecidesTheDieSelection) {
  qztest::TempDir root;
  qztest::SimMachineBuilder sim(root.path());
  qztest::SimBoard one;
  one.busId = "0000:03:00.0";
  qztest::SimBoard two;
  two.busId = "0000:04:00.0";
  two.dies = 2;
  sim.AddBoard(one);
  sim.AddBoard(two);
  // With no index, die 1 is refused because GPU#0, bus 03, has one die. Naming index 1, the
  // two-die board, makes it valid.
  auto refused = qztest::RunSim(root.path(), {"-L", "--die", "1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: Target die id invalid\n");
  auto accepted = qztest::RunSim(root.path(), {"-L", "--die", "1", "--index", "1"});
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  // The expected output is the selected device's line, then the list's closing empty line.
  EXPECT_EQ(accepted.out, kBanner + "GPU#1       QZC810  0000:04:00.0\n\n");
}

}  // namespace
