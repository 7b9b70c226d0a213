// Firmware log levels and log modules ("loglevel", "logmodule") through the
// flat API and the service.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "devlib/maintenance/qz_firmware_test_support.h"
#include "maintenance/qz_log.h"
#include "qzsml.h"

namespace {

using qzfirmwaretest::Board;
using qzfirmwaretest::BuiltMachine;
using qzfirmwaretest::ExampleMachine;
using qzfirmwaretest::Isa15Board;
using qzfirmwaretest::kNClassBus;
using qzfirmwaretest::kTwoDieBus;
using qzfirmwaretest::VfBoard;
using qzfirmwaretest::WriteLine;
using qztest::ReadFile;
using qztest::WriteFile;

// Tests the firmware log members: set and read log levels through the "loglevel" attribute and log
// modules through "logmodule", on simulated boards of several families and ISAs. BuiltMachine
// tests add boards themselves and call Start(); ExampleMachine provides a fixed machine with a
// two-die board (device 0), a one-die board (device 1) and an N-class board (device 2). Setters
// are checked against Writes(), the simulator's write log, which ClearWrites() or removing
// sim-writes.log resets between calls. Module numbers map to names through a per-board table,
// where module 9 means all modules for levels but not for masks. Level numbers 0 to 5 map to NONE,
// FATAL, ERROR, WARN, INFO and DEBUG.
const std::string kTwoDieSmi = std::string("sys/bus/pci/devices/") + kTwoDieBus + "/smi/";
// Die 1 of a board lives in "smi1" rather than "smi"; both paths are relative, as the write log
// records them.
const std::string kTwoDieSmi1 = std::string("sys/bus/pci/devices/") + kTwoDieBus + "/smi1/";

std::string LevelText(int device) {
  char text[QZ_SML_LOG_LEVEL_TEXT_SIZE];
  // The 'x' fill ensures a missing terminator would show up as extra characters in the returned
  // string.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(qzSmlExGetLogLevelText(device, text), QZ_SML_SUCCESS);
  return text;
}

// ---- setting levels ---------------------------------------------------------

// One board of each kind; module 9 writes every module of the board's table,
// each line on its own, in ascending module order.
class SetAllLevels : public BuiltMachine {};

TEST_F(SetAllLevels, WritesEveryModuleOfTheBoardsTable) {
  sim_.AddBoard(Isa15Board("0000:03:00.0"));
  sim_.AddBoard(Board("0000:04:00.0", 1));
  sim_.AddBoard(Board("0000:05:00.0", 2));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);

  // Level 4 is INFO. The ISA 15.0 table lists smp0, smp1, ycore, eth and disp, in that order.
  EXPECT_EQ(qzSmlExSetLogLevel(0, 9, 4), QZ_SML_SUCCESS);
  const std::string isa15 = "sys/bus/pci/devices/0000:03:00.0/smi/loglevel";
  EXPECT_EQ(Writes(), WriteLine(isa15, "smp0 INFO") + WriteLine(isa15, "smp1 INFO") + WriteLine(isa15, "ycore INFO") +
                          WriteLine(isa15, "eth INFO") + WriteLine(isa15, "disp INFO"));

  // The log is removed so the next expectation sees only the next call's writes.
  std::remove((root() + "/sim-writes.log").c_str());
  EXPECT_EQ(qzSmlExSetLogLevel(1, 9, 5), QZ_SML_SUCCESS);
  const std::string n = "sys/bus/pci/devices/0000:04:00.0/smi/loglevel";
  // The family 1 table is smp0, smp1 and ccx0 to ccx3.
  EXPECT_EQ(Writes(), WriteLine(n, "smp0 DEBUG") + WriteLine(n, "smp1 DEBUG") + WriteLine(n, "ccx0 DEBUG") +
                          WriteLine(n, "ccx1 DEBUG") + WriteLine(n, "ccx2 DEBUG") + WriteLine(n, "ccx3 DEBUG"));

  std::remove((root() + "/sim-writes.log").c_str());
  EXPECT_EQ(qzSmlExSetLogLevel(2, 9, 0), QZ_SML_SUCCESS);
  const std::string c = "sys/bus/pci/devices/0000:05:00.0/smi/loglevel";
  // The family 2 table is smp0, smp1, ccx0 to ccx2 and ycore.
  EXPECT_EQ(Writes(), WriteLine(c, "smp0 NONE") + WriteLine(c, "smp1 NONE") + WriteLine(c, "ccx0 NONE") +
                          WriteLine(c, "ccx1 NONE") + WriteLine(c, "ccx2 NONE") + WriteLine(c, "ycore NONE"));
}

TEST_F(SetAllLevels, FirstRefusedLineStopsWith5) {
  sim_.AddBoard(Board("0000:03:00.0", 1));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  // The driver takes the first two modules and refuses the third.
  const std::string file = DieDir("0000:03:00.0") + "loglevel";
  WriteFile(file + ".replies", "> smp0 WARN\nok\n> smp1 WARN\nok\n");
  // The refused third line is still logged as attempted, but nothing after it is written, and the
  // result is QZ_SML_ERROR_SYSFS_WRITE.
  EXPECT_EQ(qzSmlExSetLogLevel(0, 9, 3), QZ_SML_ERROR_SYSFS_WRITE);
  const std::string rel = "sys/bus/pci/devices/0000:03:00.0/smi/loglevel";
  EXPECT_EQ(Writes(), WriteLine(rel, "smp0 WARN") + WriteLine(rel, "smp1 WARN") + WriteLine(rel, "ccx0 WARN"));
  // A missing attribute is a refused write too.
  std::remove(file.c_str());
  // For level writes, a missing file gives SYSFS_WRITE. The logmodule setter in
  // PlainSetModuleChangesDieZeroOnly gives SYSFS for the same case.
  EXPECT_EQ(qzSmlExSetLogLevelByDie(0, 0, 0, 3), QZ_SML_ERROR_SYSFS_WRITE);
}

struct LevelCase {
  int board;  // 0 family 2 (ISA 10.0), 1 family 2 ISA 15.0, 2 family 1
  unsigned module;
  unsigned level;
  QzSmlReturn expected;
  const char* written;  // "" when nothing is written
};

class SetOneLevel : public BuiltMachine, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(SetOneLevel, ModuleAndLevelTables) {
  sim_.AddBoard(Board("0000:03:00.0", 2));
  sim_.AddBoard(Isa15Board("0000:04:00.0"));
  sim_.AddBoard(Board("0000:05:00.0", 1));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  // c.board indexes the boards in the order they were added, which the bus array below mirrors.
  const LevelCase& c = GetParam();
  EXPECT_EQ(qzSmlExSetLogLevelByDie(c.board, 0, c.module, c.level), c.expected);
  const std::string bus[] = {"0000:03:00.0", "0000:04:00.0", "0000:05:00.0"};
  const std::string expectedLog =
      *c.written ? WriteLine("sys/bus/pci/devices/" + bus[c.board] + "/smi/loglevel", c.written) : "";
  EXPECT_EQ(Writes(), expectedLog);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SetOneLevel,
    ::testing::Values(LevelCase{0, 5, 4, QZ_SML_ERROR_NOT_SUPPORTED, ""},  // ccx3: family 1 only
                      LevelCase{0, 7, 4, QZ_SML_ERROR_NOT_SUPPORTED, ""},  // eth: ISA 15.0 only
                      LevelCase{1, 2, 4, QZ_SML_ERROR_NOT_SUPPORTED, ""},  // ccx0: not on ISA 15.0
                      LevelCase{2, 6, 4, QZ_SML_ERROR_NOT_SUPPORTED, ""},  // ycore: not on family 1
                      LevelCase{0, 10, 4, QZ_SML_ERROR_NOT_SUPPORTED, ""},
                      LevelCase{0, 0xffffffffu, 4, QZ_SML_ERROR_NOT_SUPPORTED, ""},
                      LevelCase{0, 0, 6, QZ_SML_ERROR_INVALID_ARGUMENT, ""},
                      LevelCase{0, 0, 0xffffffffu, QZ_SML_ERROR_INVALID_ARGUMENT, ""},
                      LevelCase{0, 6, 5, QZ_SML_SUCCESS, "ycore DEBUG"},
                      LevelCase{1, 8, 1, QZ_SML_SUCCESS, "disp FATAL"},
                      LevelCase{2, 5, 2, QZ_SML_SUCCESS, "ccx3 ERROR"},
                      LevelCase{0, 1, 0, QZ_SML_SUCCESS, "smp1 NONE"}));

TEST_F(ExampleMachine, PlainSetLevelChangesEveryDieAndReportsTheLastFailure) {
  // Module 0 with level 3 on two-die device 0 is written to both dies as "smp0 WARN".
  EXPECT_EQ(qzSmlExSetLogLevel(0, 0, 3), QZ_SML_SUCCESS);
  EXPECT_EQ(Writes(), WriteLine(kTwoDieSmi + "loglevel", "smp0 WARN") + WriteLine(kTwoDieSmi1 + "loglevel", "smp0 WARN"));
  // Die 0 refuses: die 1 is still set, the result is die 0's failure.
  ClearWrites();
  std::remove((DieDir(kTwoDieBus, 0) + "loglevel").c_str());
  // Die 0's failure does not stop the write to die 1.
  EXPECT_EQ(qzSmlExSetLogLevel(0, 1, 2), QZ_SML_ERROR_SYSFS_WRITE);
  EXPECT_EQ(ReadFile(DieDir(kTwoDieBus, 1) + "loglevel"), "smp1 ERROR\n");
  // The ByDie member checks the die.
  EXPECT_EQ(qzSmlExSetLogLevelByDie(0, 2, 1, 2), QZ_SML_ERROR_INVALID_DIE);
  // Device 1 has one die, so die 1 is out of range there.
  EXPECT_EQ(qzSmlExSetLogLevelByDie(1, 1, 1, 2), QZ_SML_ERROR_INVALID_DIE);
  EXPECT_EQ(qzSmlExSetLogLevel(7, 1, 2), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
}

// The lines of one "all" write come out together: a second writer of the
// same die waits until the first has written every module.
TEST_F(ExampleMachine, ConcurrentAllModuleWritesDoNotInterleave) {
  constexpr unsigned kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Device 2 is the family 1 N-class board, so each call writes six lines, with thread t
        // using level t.
        if (qzSmlExSetLogLevelByDie(2, 0, 9, t) != QZ_SML_SUCCESS) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::istringstream log(Writes());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), kThreads * 5 * 6);
  const char* modules[] = {"smp0", "smp1", "ccx0", "ccx1", "ccx2", "ccx3"};
  // Each block of six must hold the six modules in table order with one level. A line from another
  // thread inside a block would break either the module order or the shared level.
  for (size_t block = 0; block < lines.size(); block += 6) {
    const std::string level = lines[block].substr(lines[block].rfind(' ') + 1);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(lines[block + i], std::string("sys/bus/pci/devices/") + kNClassBus + "/smi/loglevel\t" +
                                      modules[i] + " " + level);
    }
  }
}

// ---- reading levels ---------------------------------------------------------

struct TextCase {
  const char* file;
  const char* text;
};

class LevelTextOf : public ExampleMachine, public ::testing::WithParamInterface<TextCase> {};

TEST_P(LevelTextOf, LowerCaseItemsOfLinesWithAColon) {
  WriteFile(DieDir(kNClassBus) + "loglevel", GetParam().file);
  EXPECT_EQ(LevelText(2), GetParam().text);
}

// Keys are lower-cased with their own spacing kept, while values are trimmed and lower-cased.
// Lines without a colon are skipped, and a last line with no newline still counts. Only the first
// colon splits a line, so "A:b:C" keeps "b:c" as its value. An empty file succeeds with empty
// text.
INSTANTIATE_TEST_SUITE_P(Lines, LevelTextOf,
                         ::testing::Values(TextCase{"SMP0: INFO\nCCX0: DEBUG\n", "smp0:info;ccx0:debug;"},
                                           TextCase{"SMP0 :\tINFO \nno colon here\nCCX1:WARN", "smp0 :info;ccx1:warn;"},
                                           TextCase{"", ""}, TextCase{"A:b:C\n", "a:b:c;"}));

TEST_F(ExampleMachine, LevelTextIsCutTo256Characters) {
  std::string file;
  // Forty "coreN:info;" items add up to more than 256 characters, so the text is cut.
  for (int i = 0; i < 40; ++i) file += "CORE" + std::to_string(i) + ": INFO\n";
  WriteFile(DieDir(kNClassBus) + "loglevel", file);
  const std::string text = LevelText(2);
  EXPECT_EQ(text.size(), 256u);
  EXPECT_EQ(text.substr(0, 22), "core0:info;core1:info;");
}

TEST_F(ExampleMachine, UnreadableLevelFileLeavesTheTextAlone) {
  std::remove((DieDir(kNClassBus) + "loglevel").c_str());
  char text[QZ_SML_LOG_LEVEL_TEXT_SIZE] = "kept";
  EXPECT_EQ(qzSmlExGetLogLevelText(2, text), QZ_SML_ERROR_SYSFS);
  EXPECT_STREQ(text, "kept");
  // Device 0 has dies 0 and 1, so die 2 gives INVALID_DIE.
  EXPECT_EQ(qzSmlExGetLogLevelTextByDie(0, 2, text), QZ_SML_ERROR_INVALID_DIE);
  EXPECT_EQ(qzSmlExGetLogLevelText(0, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
}

TEST_F(ExampleMachine, LevelSummaryKeepsTwoSmpAndFourCcxLines) {
  // Only the first two SMP lines and the first four CCX lines are kept. YCORE, SMP2 and CCX4 are
  // ignored.
  WriteFile(DieDir(kNClassBus) + "loglevel",
            "SMP0: INFO\nCCX0: DEBUG\nSMP1: info\nCCX1: NONE\nYCORE: WARN\nSMP2: ERROR\nCCX2:FATAL\nCCX3: WARN\n"
            "CCX4: WARN\n");
  QzSmlLogLevelInfo info;
  // The 0x55 fill shows which fields the call writes.
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(qzSmlExGetLogLevelInfo(2, &info), QZ_SML_SUCCESS);
  EXPECT_EQ(info.smpCount, 2u);
  EXPECT_EQ(info.smpLevels[0], 4);
  EXPECT_EQ(info.smpLevels[1], 7);  // "info" in lower case is no level word
  EXPECT_EQ(info.ccxCount, 4u);
  // DEBUG=5, NONE=0, FATAL=1 and WARN=3. Any other word, such as lower-case "info", maps to 7.
  EXPECT_EQ(std::vector<int>(info.ccxLevels, info.ccxLevels + 4), (std::vector<int>{5, 0, 1, 3}));

  std::remove((DieDir(kNClassBus) + "loglevel").c_str());
  std::memset(&info, 0x55, sizeof info);
  // Unlike the text readers, a failed summary read zeroes both counts.
  EXPECT_EQ(qzSmlExGetLogLevelInfoByDie(2, 0, &info), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(info.smpCount, 0u);
  EXPECT_EQ(info.ccxCount, 0u);
}

TEST_F(ExampleMachine, LevelOfOneCore) {
  WriteFile(DieDir(kTwoDieBus, 1) + "loglevel", "SMP0: INFO\nYCORE0: DEBUG\nYCORE: NONE\nCCX0: loud\n");
  int level = -1;
  // Module 6 is ycore. The match is by substring, so "YCORE0" matches before "YCORE".
  EXPECT_EQ(qzSmlExGetModuleLogLevelByDie(0, 1, 6, &level), QZ_SML_SUCCESS);
  EXPECT_EQ(level, 5);  // the first line holding "YCORE"
  EXPECT_EQ(qzSmlExGetModuleLogLevelByDie(0, 1, 2, &level), QZ_SML_SUCCESS);
  // "loud" is no level word, so ccx0 reads as 7.
  EXPECT_EQ(level, 7);
  level = -1;
  EXPECT_EQ(qzSmlExGetModuleLogLevelByDie(0, 1, 7, &level), QZ_SML_ERROR_INVALID_ARGUMENT);  // no ETH line
  EXPECT_EQ(qzSmlExGetModuleLogLevelByDie(0, 1, 9, &level), QZ_SML_ERROR_INVALID_ARGUMENT);  // no such core
  // A failed lookup leaves the output untouched.
  EXPECT_EQ(level, -1);
  // Die 0 of the example board: "SMP0: INFO".
  EXPECT_EQ(qzSmlExGetModuleLogLevel(0, 0, &level), QZ_SML_SUCCESS);
  EXPECT_EQ(level, 4);
  // An unreadable file reads as empty: no line, 9.
  std::remove((DieDir(kTwoDieBus, 0) + "loglevel").c_str());
  EXPECT_EQ(qzSmlExGetModuleLogLevel(0, 0, &level), QZ_SML_ERROR_INVALID_ARGUMENT);
}

TEST_F(ExampleMachine, MemberChecksComeInTheirOrder) {
  int level = 0;
  char text[QZ_SML_LOG_MODULE_TEXT_SIZE];
  // The device before the pointer.
  EXPECT_EQ(qzSmlExGetModuleLogLevel(55, 0, nullptr), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetModuleLogLevelByDie(55, 0, 0, nullptr), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  // The pointer before the die.
  EXPECT_EQ(qzSmlExGetModuleLogLevelByDie(0, 5, 0, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetModuleLogLevelByDie(0, 5, 0, &level), QZ_SML_ERROR_INVALID_DIE);
  // The others: pointer, device, die.
  EXPECT_EQ(qzSmlExGetLogLevelText(55, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetLogModuleTextByDie(55, 0, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetLogModuleTextByDie(55, 0, text), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetLogLevelInfoByDie(0, 0, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  // Device 2 has one die, and the check fails before anything is written.
  EXPECT_EQ(qzSmlExSetLogModuleByDie(2, 1, 0, 1), QZ_SML_ERROR_INVALID_DIE);
  EXPECT_EQ(Writes(), "");
}

// ---- log modules ------------------------------------------------------------

TEST_F(ExampleMachine, ModuleTextKeepsItsCase) {
  WriteFile(DieDir(kTwoDieBus, 1) + "logmodule", "SMP0: 0x1F\nplain line\nYcore :\t0x3 \n");
  char text[QZ_SML_LOG_MODULE_TEXT_SIZE];
  ASSERT_EQ(qzSmlExGetLogModuleTextByDie(0, 1, text), QZ_SML_SUCCESS);
  // Module text keeps the file's case and the key's spacing, trims the value and skips colon-less
  // lines.
  EXPECT_STREQ(text, "SMP0:0x1F;Ycore :0x3;");
  // Die 0 of the example board as the builder wrote it.
  ASSERT_EQ(qzSmlExGetLogModuleText(0, text), QZ_SML_SUCCESS);
  // Die 0 still holds the builder's contents, which are already lower case.
  EXPECT_STREQ(text, "smp0:0x1f;smp1:0x1f;ccx0:0x1f;ccx1:0x1f;ccx2:0x1f;ycore:0x1f;");
  std::string big;
  for (int i = 0; i < 100; ++i) big += "module" + std::to_string(i) + ": 0x1\n";
  WriteFile(DieDir(kTwoDieBus, 0) + "logmodule", big);
  ASSERT_EQ(qzSmlExGetLogModuleText(0, text), QZ_SML_SUCCESS);
  // A hundred "moduleN:0x1;" items would overflow, so the text is cut to 1023 characters.
  EXPECT_EQ(std::strlen(text), 1023u);
}

struct MaskCase {
  uint64_t mask;
  QzSmlReturn expected;
  const char* written;
};

class SetModuleMask : public ExampleMachine, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(SetModuleMask, LowerCaseHexWithoutPrefix) {
  // Module 5 on device 2 is ccx3. Masks above 0xfffffff (28 bits) are rejected, and accepted masks
  // are written in lower-case hex, with 0 written as "0".
  EXPECT_EQ(qzSmlExSetLogModuleByDie(2, 0, 5, GetParam().mask), GetParam().expected);
  const std::string rel = std::string("sys/bus/pci/devices/") + kNClassBus + "/smi/logmodule";
  EXPECT_EQ(Writes(), *GetParam().written ? WriteLine(rel, std::string("ccx3 ") + GetParam().written) : "");
}

INSTANTIATE_TEST_SUITE_P(Masks, SetModuleMask,
                         ::testing::Values(MaskCase{0xfffffff, QZ_SML_SUCCESS, "fffffff"},
                                           MaskCase{0x10000000, QZ_SML_ERROR_INVALID_ARGUMENT, ""},
                                           MaskCase{~0ull, QZ_SML_ERROR_INVALID_ARGUMENT, ""},
                                           MaskCase{0, QZ_SML_SUCCESS, "0"}, MaskCase{31, QZ_SML_SUCCESS, "1f"}));

TEST_F(ExampleMachine, ModuleMaskTablesHaveNoAllRow) {
  // Module 9 means all modules for levels only; for masks it is not in the table and is refused.
  EXPECT_EQ(qzSmlExSetLogModule(0, 9, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetLogModule(0, 5, 1), QZ_SML_ERROR_NOT_SUPPORTED);  // ccx3 on family 2
  EXPECT_EQ(qzSmlExSetLogModule(2, 6, 1), QZ_SML_ERROR_NOT_SUPPORTED);  // ycore on family 1
  EXPECT_EQ(Writes(), "");
}

TEST_F(ExampleMachine, PlainSetModuleChangesDieZeroOnly) {
  // The plain mask setter writes die 0 only, unlike the plain level setter, which writes every
  // die.
  EXPECT_EQ(qzSmlExSetLogModule(0, 6, 0x3), QZ_SML_SUCCESS);
  EXPECT_EQ(Writes(), WriteLine(kTwoDieSmi + "logmodule", "ycore 3"));
  ClearWrites();
  EXPECT_EQ(qzSmlExSetLogModuleByDie(0, 1, 0, 0x7), QZ_SML_SUCCESS);
  EXPECT_EQ(Writes(), WriteLine(kTwoDieSmi1 + "logmodule", "smp0 7"));
  // A missing attribute cannot be opened for writing: 4.
  std::remove((DieDir(kTwoDieBus, 1) + "logmodule").c_str());
  EXPECT_EQ(qzSmlExSetLogModuleByDie(0, 1, 0, 0x7), QZ_SML_ERROR_SYSFS);
}

// ---- boards without firmware log --------------------------------------------

TEST_F(BuiltMachine, VirtualFunctionAnswers3WithoutTouchingAFile) {
  sim_.AddBoard(VfBoard("0000:03:00.0"));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  // Without its files, any access would give 4 (or 5 for a write).
  for (const char* file : {"loglevel", "logmodule"}) std::remove((DieDir("0000:03:00.0") + file).c_str());
  char text[QZ_SML_LOG_MODULE_TEXT_SIZE] = "kept";
  QzSmlLogLevelInfo info;
  std::memset(&info, 0x55, sizeof info);
  int level = -3;
  EXPECT_EQ(qzSmlExSetLogLevel(0, 0, 4), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetLogLevelByDie(0, 0, 9, 4), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetModuleLogLevel(0, 0, &level), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetLogLevelInfo(0, &info), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetLogLevelText(0, text), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetLogModuleText(0, text), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetLogModule(0, 0, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetLogModuleByDie(0, 0, 0, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(level, -3);
  // The info struct keeps its 0x55 fill, so a VF refusal does not zero the counts as a failed read
  // does.
  EXPECT_EQ(info.smpCount, 0x55555555u);
  EXPECT_EQ(Writes(), "");
}

TEST_F(BuiltMachine, FamilyWithoutModuleTablesRefusesEveryModule) {
  // Family 3 has no module tables, so even module 9 is refused and nothing is written.
  sim_.AddBoard(Board("0000:03:00.0", 3));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  for (unsigned module : {0u, 6u, 9u}) {
    EXPECT_EQ(qzSmlExSetLogLevel(0, module, 4), QZ_SML_ERROR_NOT_SUPPORTED) << module;
    EXPECT_EQ(qzSmlExSetLogModule(0, module, 1), QZ_SML_ERROR_NOT_SUPPORTED) << module;
  }
  EXPECT_EQ(Writes(), "");
}

// ---- what the report tool does with these members ---------------------------

// The log collection shows the firmware levels per die and sets them for
// every die or one die; the command line shows and sets the log modules.
TEST_F(ExampleMachine, ReportToolSequences) {
  char text[QZ_SML_LOG_LEVEL_TEXT_SIZE];
  ASSERT_EQ(qzSmlExGetLogLevelTextByDie(0, 1, text), QZ_SML_SUCCESS);
  // Die 1 of device 0 and device 2 hold different builder contents: the first ends with ycore and
  // the second with ccx3.
  EXPECT_STREQ(text, "smp0:info;smp1:warn;ccx0:warn;ccx1:warn;ccx2:warn;ycore:warn;");
  ASSERT_EQ(qzSmlExGetLogLevelText(2, text), QZ_SML_SUCCESS);
  EXPECT_STREQ(text, "smp0:info;smp1:warn;ccx0:warn;ccx1:warn;ccx2:warn;ccx3:warn;");
  // --set-loglevel firmware,smp1,5 on the one-die board, then on die 1.
  EXPECT_EQ(qzSmlExSetLogLevel(1, 1, 5), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetLogLevelByDie(0, 1, 1, 5), QZ_SML_SUCCESS);
  // --set-logmodule ycore,0x1c on die 0 of the two-die board and the
  // one-die board.
  EXPECT_EQ(qzSmlExSetLogModuleByDie(0, 0, 6, 0x1c), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetLogModule(1, 6, 0x1c), QZ_SML_SUCCESS);
  const std::string one = "sys/bus/pci/devices/0000:3b:00.0/smi/";
  // The writes are expected in call order, and each mask is written as lower-case hex without a
  // prefix.
  EXPECT_EQ(Writes(), WriteLine(one + "loglevel", "smp1 DEBUG") + WriteLine(kTwoDieSmi1 + "loglevel", "smp1 DEBUG") +
                          WriteLine(kTwoDieSmi + "logmodule", "ycore 1c") + WriteLine(one + "logmodule", "ycore 1c"));
}

}  // namespace
