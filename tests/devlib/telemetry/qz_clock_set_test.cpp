// Setting a clock: the PLL worked examples through the members, the failures
// of the set procedure, and sets on several threads.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devlib/telemetry/qz_clock_test_support.h"
#include "devlib/telemetry/qz_pll_examples.h"
#include "qzsml.h"

namespace {

using clocktest::MachineFiles;
using qztest::SimBoard;

// The tests pass these as device indexes, so they rely on the boards being numbered in the order
// SetUp adds them: the fixed-divider board first, then the fine one.
constexpr int kFixed = 0;  // ISA 10: fixed-divider PLL
constexpr int kFine = 1;   // ISA 16: fine-divider PLL
const char* const kBus[] = {"0000:03:00.0", "0000:04:00.0"};
using clocktest::kAnyLevel;

class ClockSetting : public clocktest::BuiltClockTest {
 protected:
  // Both boards get two dies so that the ByDie members have a die 1 to reach. Only the fine board
  // sets isaMajor to 16; the fixed board keeps the default. ASSERT_EQ stops the test here if the
  // service cannot start.
  void SetUp() override {
    SimBoard fixed;
    fixed.busId = kBus[kFixed];
    fixed.dies = 2;
    sim_.AddBoard(fixed);
    SimBoard fine;
    fine.busId = kBus[kFine];
    fine.dies = 2;
    fine.isaMajor = 16;
    sim_.AddBoard(fine);
    ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  }
  // The driver answers the csc VCO query of `level` with `khz` and takes
  // any other command.
  void ScriptVco(int device, int die, int level, const std::string& khz) const {
    // Each "> command" line gives the reply to that command, and "> *" answers any command not
    // listed. The VCO query of `level` is answered with `khz`, the fine model's "5" is answered
    // with vco_path 1, and every setting line gets a clock line back.
    files().Write(
        kBus[device], die, "showclocks.replies",
        "> csc 3 " + std::to_string(level) + "\ncsc vco: " + khz + "\n> 5\ncsc vco_path: 1\n> *\ncsc clock: 1000\n");
  }
  // Builds the expected log by joining the logged form of each command in order, so it can be
  // compared whole with files().Log().
  std::string Lines(int device, int die, const std::vector<std::string>& texts) const {
    std::string log;
    for (const std::string& t : texts) log += MachineFiles::Logged(kBus[device], die, "showclocks", t);
    return log;
  }
};

// The worked examples through the plain member (die 0) and the ByDie member
// (die 1): the VCO query, the "5" of the fine model, the setting line,
// the code, the frequency reached and the VCO handed back.
TEST_F(ClockSetting, WorkedExamples) {
  for (const clocktest::PllExample& e : clocktest::PllExamples()) {
    // The example's PLL model picks the board. Fixed-divider examples run on the ISA 10 board and
    // the others on the ISA 16 board.
    const int device = e.model == qzsml::QzPllModel::kFixedDivider ? kFixed : kFine;
    // Examples for any level go through qzSmlExSetClock, and the expected log shows that this
    // member queries level 0.
    const int queryLevel = e.level == kAnyLevel ? 0 : e.level;
    std::vector<std::string> lines = {"csc 3 " + std::to_string(queryLevel)};
    // On the fine model the "5" command follows the VCO query and comes before the setting lines.
    if (device == kFine) lines.push_back("5");
    lines.insert(lines.end(), e.setting.begin(), e.setting.end());
    for (int die : {0, 1}) {
      // The reply carries the VCO times 1000. For example, a currentVco of 6000 is scripted as
      // "6000000", the same figure the failure rows show handed back as 6000.
      ScriptVco(device, die, queryLevel, std::to_string(e.currentVco * 1000));
      // Clearing the log here leaves only this set call's commands to compare against Lines().
      files().ClearLog();
      // The -1 starting values show whether a member wrote an output at all.
      int achieved = -1;
      int vco = -1;
      QzSmlReturn rc;
      // The second argument is domain 0 (csc). Die 0 goes through the plain members and die 1
      // through the ByDie members. Only the level members have a VCO output, so vco is checked on
      // that branch alone.
      if (e.level == kAnyLevel) {
        rc = die == 0 ? qzSmlExSetClock(device, 0, e.frequency, &achieved)
                      : qzSmlExSetClockByDie(device, die, 0, e.frequency, &achieved);
      } else {
        rc = die == 0 ? qzSmlExSetLevelClock(device, 0, e.level, e.frequency, &achieved, &vco)
                      : qzSmlExSetLevelClockByDie(device, die, 0, e.level, e.frequency, &achieved, &vco);
        EXPECT_EQ(vco, e.vcoOut) << e.name << ", die " << die;
      }
      EXPECT_EQ(rc, e.rc) << e.name << ", die " << die;
      EXPECT_EQ(achieved, e.achieved) << e.name << ", die " << die;
      EXPECT_EQ(files().Log(), Lines(device, die, lines)) << e.name << ", die " << die;
    }
  }
}

TEST_F(ClockSetting, ProcedureFailures) {
  struct Row {
    const char* name;
    int device;
    // replies is nullptr in one row only, so that row tests a missing attribute.
    const char* replies;  // nullptr: "showclocks" is removed
    QzSmlReturn rc;
    std::vector<std::string> lines;
    // The VCO the call hands back. It is 0 in every row that fails before or at the VCO reply. In
    // the two "setting refused" rows it is the parsed reply divided by 1000: 6000000 gives 6000,
    // and 2000000 gives 2000.
    int vco;
  } rows[] = {
      {"query refused", kFixed, "> 5\nx\n", QZ_SML_ERROR_SYSFS_WRITE, {"csc 3 0"}, 0},
      {"no attribute", kFixed, nullptr, QZ_SML_ERROR_SYSFS, {"csc 3 0"}, 0},
      {"VCO not supported",
       kFixed,
       "> csc 3 0\ncsc vco: not supported\n> *\n",
       QZ_SML_ERROR_NOT_SUPPORTED,
       {"csc 3 0"},
       0},
      {"VCO not a number", kFixed, "> csc 3 0\ncsc vco: fast\n> *\n", QZ_SML_ERROR_SYSFS, {"csc 3 0"}, 0},
      {"VCO negative", kFixed, "> csc 3 0\ncsc vco: -6000000\n> *\n", QZ_SML_ERROR_SYSFS, {"csc 3 0"}, 0},
      {"empty VCO reply", kFixed, "> csc 3 0\n> *\n", QZ_SML_ERROR_SYSFS, {"csc 3 0"}, 0},
      {"setting refused",
       kFixed,
       "> csc 3 0\ncsc vco: 6000000\n",
       QZ_SML_ERROR_SYSFS_WRITE,
       {"csc 3 0", "csc 2 0 6000000 64 1"},
       6000},
      {"fine: 5 refused", kFine, "> csc 3 0\ncsc vco: 2000000\n", QZ_SML_ERROR_SYSFS_WRITE, {"csc 3 0", "5"}, 0},
      {"fine: no line names the domain",
       kFine,
       "> csc 3 0\ncsc vco: 2000000\n> 5\nsoc vco_path: 0\n",
       QZ_SML_ERROR_UNEXPECTED,
       {"csc 3 0", "5"},
       0},
      {"fine: the line lacks vco_path",
       kFine,
       "> csc 3 0\ncsc vco: 2000000\n> 5\ncsc path: 0\n",
       QZ_SML_ERROR_SYSFS,
       {"csc 3 0", "5"},
       0},
      {"fine: too short for the number",
       kFine,
       "> csc 3 0\ncsc vco: 2000000\n> 5\ncsc vco_path:\n",
       QZ_SML_ERROR_SYSFS,
       {"csc 3 0", "5"},
       0},
      {"fine: vco_path not a number",
       kFine,
       "> csc 3 0\ncsc vco: 2000000\n> 5\ncsc vco_path: on\n",
       QZ_SML_ERROR_SYSFS,
       {"csc 3 0", "5"},
       0},
      {"fine: setting refused",
       kFine,
       "> csc 3 0\ncsc vco: 2000000\n> 5\ncsc vco_path 0\n",
       QZ_SML_ERROR_SYSFS_WRITE,
       {"csc 3 0", "5", "csc 2 0 2000000 1 40"},
       2000},
  };
  for (const Row& r : rows) {
    // Script replaces the die-0 reply script, or removes "showclocks" when replies is nullptr.
    files().Script(kBus[r.device], 0, "showclocks", r.replies);
    files().ClearLog();
    int achieved = -1;
    int vco = -1;
    // 95 MHz: 94 at the same VCO (fixed); 1000 MHz exactly (fine).
    const unsigned frequency = r.device == kFixed ? 95 : 1000;
    EXPECT_EQ(qzSmlExSetLevelClock(r.device, 0, 0, frequency, &achieved, &vco), r.rc) << r.name;
    // In every row achieved stays -1: no failing set reports a reached frequency.
    EXPECT_EQ(achieved, -1) << r.name;
    EXPECT_EQ(vco, r.vco) << r.name;
    // The log shows how far each procedure got. For example, "setting refused" logs both the query
    // and "csc 2 0 6000000 64 1", and the early failures log only the query.
    EXPECT_EQ(files().Log(), Lines(r.device, 0, r.lines)) << r.name;
  }
}

// Each row has a domain missing for its chip family, a level past the domain's count, or an
// unknown domain. Each is rejected with INVALID_ARGUMENT, and both outputs are left untouched.
TEST_F(ClockSetting, RefusedBeforeAnythingIsWritten) {
  struct Row {
    const char* name;
    int device;
    unsigned domain;
    int level;  // kAnyLevel: qzSmlExSetClock
  } rows[] = {
      {"gpu has no row on chip family 2", kFixed, 9, kAnyLevel},
      {"dla has no row on chip family 2", kFixed, 1, 0},
      {"no such domain", kFixed, 12, kAnyLevel},
      {"csc has four levels", kFixed, 0, 4},
      {"ycore has one level", kFine, 11, 1},
      {"a huge domain", kFine, 0xffffffffu, 0},
  };
  for (const Row& r : rows) {
    int achieved = -1;
    int vco = -1;
    const QzSmlReturn rc = r.level == kAnyLevel
                               ? qzSmlExSetClock(r.device, r.domain, 700, &achieved)
                               : qzSmlExSetLevelClock(r.device, r.domain, r.level, 700, &achieved, &vco);
    EXPECT_EQ(rc, QZ_SML_ERROR_INVALID_ARGUMENT) << r.name;
    EXPECT_EQ(achieved, -1) << r.name;
    EXPECT_EQ(vco, -1) << r.name;
  }
  // The log is never cleared in this test, so this one check proves that none of the six calls
  // wrote a command.
  EXPECT_EQ(files().Log(), "");
}

// ---- several threads --------------------------------------------------------

// The commands written to one die's "showclocks", in log order.
std::vector<std::string> CommandsOf(const std::string& log, const std::string& bus) {
  // Each log line is the attribute path, a tab, then the command. Only lines whose path starts
  // with this bus's showclocks prefix are kept, with the prefix removed.
  std::vector<std::string> commands;
  std::istringstream in(log);
  std::string line;
  const std::string prefix = "sys/bus/pci/devices/" + bus + "/smi/showclocks\t";
  while (std::getline(in, line)) {
    // rfind(prefix, 0) == 0 checks whether the line starts with prefix.
    if (line.rfind(prefix, 0) == 0) commands.push_back(line.substr(prefix.size()));
  }
  return commands;
}

TEST_F(ClockSetting, ConcurrentSetsOnTwoDevices) {
  ScriptVco(kFixed, 0, 0, "7000000");
  ScriptVco(kFine, 0, 0, "2000000");
  constexpr int kRounds = 25;
  // The lambda captures nothing. kRounds is constexpr, so it can be read inside without a capture.
  // Each thread increments only its own counter, so the two counters are never shared.
  auto setMany = [](int device, unsigned frequency, int expected, int* failures) {
    for (int i = 0; i < kRounds; ++i) {
      int achieved = 0;
      if (qzSmlExSetClock(device, 0, frequency, &achieved) != QZ_SML_SUCCESS || achieved != expected) ++*failures;
    }
  };
  int fixedFailures = 0;
  int fineFailures = 0;
  std::thread a(setMany, kFixed, 700, 700, &fixedFailures);
  std::thread b(setMany, kFine, 1000, 1000, &fineFailures);
  a.join();
  b.join();
  EXPECT_EQ(fixedFailures, 0);
  EXPECT_EQ(fineFailures, 0);
  // The two threads' commands can interleave in the log. CommandsOf splits them by bus, so each
  // device's sequence must be exactly 25 rounds in order.
  const std::string log = files().Log();
  std::vector<std::string> fixed;
  std::vector<std::string> fine;
  for (int i = 0; i < kRounds; ++i) {
    // Each fixed-board round writes the query and one setting line. Each fine-board round also
    // writes "5" between them.
    fixed.insert(fixed.end(), {"csc 3 0", "csc 2 15 7000000 10 1"});
    fine.insert(fine.end(), {"csc 3 0", "5", "csc 2 15 2000000 1 40"});
  }
  EXPECT_EQ(CommandsOf(log, kBus[kFixed]), fixed);
  EXPECT_EQ(CommandsOf(log, kBus[kFine]), fine);
}

TEST_F(ClockSetting, ConcurrentSetsOnOneDieKeepTheirSequences) {
  // Each set call's query and setting stay together: the attribute is held
  // over the whole procedure.
  ScriptVco(kFixed, 0, 0, "6000000");
  constexpr int kRounds = 20;
  // Both threads set the same die of the fixed board: one at 12000 and one at 6050, on a 6000000
  // VCO reply.
  auto setMany = [](unsigned frequency) {
    for (int i = 0; i < kRounds; ++i) {
      int achieved = 0;
      qzSmlExSetClock(kFixed, 0, frequency, &achieved);
    }
  };
  std::thread a(setMany, 12000u);
  std::thread b(setMany, 6050u);
  a.join();
  b.join();
  const std::vector<std::string> commands = CommandsOf(files().Log(), kBus[kFixed]);
  // Forty calls write two commands each, which is 4 * kRounds = 80.
  ASSERT_EQ(commands.size(), 4u * kRounds);
  // Stepping by two, every even position must hold a query and the next position one of the two
  // setting lines. So no other call's command ever lands between a query and its setting.
  for (size_t i = 0; i < commands.size(); i += 2) {
    EXPECT_EQ(commands[i], "csc 3 0");
    EXPECT_TRUE(commands[i + 1] == "csc 2 15 10000000 1 1" || commands[i + 1] == "csc 2 15 6000000 1 1")
        << commands[i + 1];
  }
}

}  // namespace
