// Optical module service: status, identity, the register readout through
// "qsfpctl", and the readout from several threads at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qz_sensors_fixture.h"
#include "qzsml.h"

namespace qztest {
namespace {

class OpticalModuleTest : public SensorsMachineTest {};

// Copies the first eight register values so that whole rows compare as vectors.
std::vector<unsigned> Halves(const QzSmlOpticalModuleRegisterInfo& r) { return {r.values, r.values + 8}; }

TEST_F(OpticalModuleTest, RegisterReadout) {
  // Clearing the write log first lets the comparison below see only the commands this readout
  // sends.
  ClearWrites();
  QzSmlOpticalModuleRegisterInfo regs[3];
  // The 0x5a fill shows which entries the readout rewrites. Module 1 is absent and comes back as
  // eight zeros, not as the fill.
  std::memset(regs, 0x5a, sizeof regs);
  unsigned count = 3;
  ASSERT_EQ(qzSmlExReadOpticalModuleRegisters(kTwoDie, regs, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Halves(regs[0]), (std::vector<unsigned>{0x0001, 0x5a5a, 0xabcd, 0x0000, 0x0002, 0x1234, 0x00ff, 0x00ff}));
  EXPECT_EQ(Halves(regs[1]), (std::vector<unsigned>(8, 0)));  // module 1 is absent
  EXPECT_EQ(Halves(regs[2]), (std::vector<unsigned>{0x0021, 0x5a5a, 0xabcf, 0x0000, 0x0022, 0x1234, 0x0101, 0x00ff}));
  // Each log line is the attribute path relative to the test root, a tab, and the value written.
  // The vector comparison also checks the order of the seven commands.
  const std::string ctl = "sys/bus/pci/devices/0000:1a:00.0/smi/qsfpctl\t";
  EXPECT_EQ(Writes(),
            (std::vector<std::string>{ctl + "0x10550000", ctl + "0x80b91100", ctl + "0x80c11100", ctl + "0x11550000",
                                      ctl + "0x12550000", ctl + "0x82b91100", ctl + "0x82c11100"}));
}

// Each case puts module 1's reply blocks before the example replies, so they are found first.
// Module 0 still reads from the example. A failure at module 1 stops the readout before module 2,
// whose entry then keeps the 0x5a fill.
TEST_F(OpticalModuleTest, RegisterReadoutAnswers) {
  const std::string replies = Smi(kTwoDie) + "qsfpctl.replies";
  const std::string example = ReadFile(replies);
  struct Case {
    const char* name;
    std::string module1;  // reply blocks of module 1, put before the example's
    QzSmlReturn code;
    bool module2Read;
  };
  // Presence 3 does not fail the readout, and module 2 is still read. Presence 1 with no reply to
  // the register command is a write error. A presence that is not a number, a presence reply with
  // no line, a single reply word, a word that is not hexadecimal, or a line without ':' are all
  // read errors.
  const Case cases[] = {
      {"presence 3", "> 0x11550000\nqsfp1 present: 3\n", QZ_SML_SUCCESS, true},
      {"present, registers refused", "> 0x11550000\nqsfp1 present: 1\n", QZ_SML_ERROR_SYSFS_WRITE, false},
      {"presence not a number", "> 0x11550000\nqsfp1 present: yes\n", QZ_SML_ERROR_SYSFS, false},
      {"presence reply without a line", "> 0x11550000\n", QZ_SML_ERROR_SYSFS, false},
      {"one reply word", "> 0x11550000\nqsfp1 present: 1\n> 0x81b91100\nreg b9: 1234\n", QZ_SML_ERROR_SYSFS, false},
      {"a word that is not hexadecimal", "> 0x11550000\nqsfp1 present: 1\n> 0x81b91100\nreg b9: 12 ok\nreg ba: xyz\n",
       QZ_SML_ERROR_SYSFS, false},
      {"a line without ':'", "> 0x11550000\nqsfp1 present: 1\n> 0x81b91100\nreg b9 1234\nreg ba: 1\n",
       QZ_SML_ERROR_SYSFS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(replies, c.module1 + example);
    QzSmlOpticalModuleRegisterInfo regs[3];
    std::memset(regs, 0x5a, sizeof regs);
    // count is reset on each pass because the call may rewrite it.
    unsigned count = 3;
    EXPECT_EQ(qzSmlExReadOpticalModuleRegisters(kTwoDie, regs, &count), c.code);
    EXPECT_EQ(regs[0].values[1], 0x5a5au) << "module 0 stays read";
    EXPECT_EQ(regs[2].values[0], c.module2Read ? 0x21u : 0x5a5a5a5au);
  }
  // With the command attribute gone, the first write fails, and this is reported as a write error
  // rather than a read error.
  std::remove((Smi(kTwoDie) + "qsfpctl").c_str());
  QzSmlOpticalModuleRegisterInfo regs[3];
  unsigned count = 3;
  EXPECT_EQ(qzSmlExReadOpticalModuleRegisters(kTwoDie, regs, &count), QZ_SML_ERROR_SYSFS_WRITE);
}

TEST_F(OpticalModuleTest, CountsAndGuards) {
  QzSmlOpticalModuleStatusInfo status[4];
  std::memset(status, 0x5a, sizeof status);
  unsigned count = 2;
  // The write log is cleared here, so the empty log below proves that the too-small register call
  // sent no command.
  ClearWrites();
  QzSmlOpticalModuleRegisterInfo regs[3];
  // Room for 2 on a three-module device fails, and the needed count of 3 is written back.
  EXPECT_EQ(qzSmlExReadOpticalModuleRegisters(kOneDie, regs, &count), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(Writes().empty());
  count = 2;
  EXPECT_EQ(qzSmlExGetOpticalModuleStatus(kOneDie, status, &count), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 3u);
  // status keeps its fill after the size failure, so nothing is written when the room is too
  // small.
  EXPECT_EQ(status[0].values[0], 0x5a5a5a5a);
  count = 5;
  // Room for 5 succeeds and count is lowered to the 3 modules filled; status[3] keeps its fill.
  ASSERT_EQ(qzSmlExGetOpticalModuleStatus(kOneDie, status, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(status[3].values[0], 0x5a5a5a5a);
  count = 3;
  EXPECT_EQ(qzSmlExGetOpticalModuleStatus(kNClass, status, &count), QZ_SML_ERROR_NOT_SUPPORTED);
  SimBoard vf = CBoard();
  vf.isVf = true;
  // The machine built here holds only the virtual-function board, so device 0 below is that board.
  // The refusal leaves count at 3.
  BuiltMachine machine([&](SimMachineBuilder& sim) { sim.AddBoard(vf); });
  QzSmlOpticalModuleInfo info[3];
  count = 3;
  EXPECT_EQ(qzSmlExGetOpticalModuleInfo(0, info, &count), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(count, 3u);
}

TEST_F(OpticalModuleTest, Status) {
  QzSmlOpticalModuleStatusInfo s[3];
  unsigned count = 3;
  ASSERT_EQ(qzSmlExGetOpticalModuleStatus(kTwoDie, s, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(std::vector<int>(s[0].values, s[0].values + 8), (std::vector<int>{3500, 3550, 1, 2, 3300, 3310, 120, 130}));
  EXPECT_EQ(std::vector<int>(s[1].values, s[1].values + 8), (std::vector<int>(8, 0)));
  EXPECT_EQ(s[2].values[0], 3700);
  struct Case {
    const char* name;
    std::string text;
    QzSmlReturn code;
  };
  // Each module takes five lines. The 't' line carries a word that is not a number, and the 'v'
  // line carries only one value.
  const std::string module = "t: 1 x\np: 1\ns: 2\nv: 3\nw: 4 5\n";
  const Case cases[] = {
      {"not supported", "qsfp0 temp: not support\n", QZ_SML_ERROR_NOT_SUPPORTED},
      {"empty", "", QZ_SML_ERROR_SYSFS},
      {"a line missing", module + module + "t: 1 2\n", QZ_SML_ERROR_SYSFS},
      {"presence not a number", "t: 1 2\np: yes\n", QZ_SML_ERROR_SYSFS},
      {"three modules", module + module + module, QZ_SML_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Smi(kTwoDie) + "qsfpstatus", c.text);
    std::memset(s, 0x5a, sizeof s);
    EXPECT_EQ(qzSmlExGetOpticalModuleStatus(kTwoDie, s, &count), c.code);
  }
  // s comes from the last case, three modules. Tracing 'module': 't: 1 x' gives 1 and 0, 'p: 1'
  // gives 1, 's: 2' gives 2, 'v: 3' gives 3 and 0, and 'w: 4 5' gives 4 and 5. A word that is not
  // a number and a value a line lacks both come out 0, while a 'p' word that is not a number fails
  // the read.
  EXPECT_EQ(std::vector<int>(s[2].values, s[2].values + 8), (std::vector<int>{1, 0, 1, 2, 3, 0, 4, 5}));
}

TEST_F(OpticalModuleTest, Identity) {
  QzSmlOpticalModuleInfo info[3];
  std::memset(info, 0x5a, sizeof info);
  unsigned count = 3;
  ASSERT_EQ(qzSmlExGetOpticalModuleInfo(kTwoDie, info, &count), QZ_SML_SUCCESS);
  // The name is 16 characters, so its terminator sits at index 16 and index 17 is the first byte
  // past it.
  EXPECT_STREQ(info[0].vendorName, "TAVREN OPTICS   ");  // trailing blanks kept
  EXPECT_EQ(info[0].vendorName[17], 0x5a) << "nothing after the terminator";
  EXPECT_EQ(std::vector<int>(info[0].vendorOui, info[0].vendorOui + 3), (std::vector<int>{0x00, 0x1b, 0x21}));
  EXPECT_STREQ(info[1].partNumber, "QSFP-200G-SR4   ");
  EXPECT_STREQ(info[2].revision, "A1");
  // 'A1' has its terminator at index 2, so index 3 keeping the fill shows the same stop for short
  // fields.
  EXPECT_EQ(info[2].revision[3], 0x5a);
  EXPECT_STREQ(info[2].serialNumber, "QZ240600001002  ");

  // The stream runs out, or meets a word that is not hexadecimal: the values
  // it does not supply are 0.
  std::string lines = "id: 41 42 zz 43\n";
  // There are ten 'id:' lines in all, and only the first carries words; the 43 after 'zz' is never
  // used.
  for (int i = 1; i < 10; ++i) lines += "id:\n";
  WriteFile(Smi(kTwoDie) + "qsfpinfo", lines);
  std::memset(info, 0x5a, sizeof info);
  ASSERT_EQ(qzSmlExGetOpticalModuleInfo(kTwoDie, info, &count), QZ_SML_SUCCESS);
  // The two words before 'zz' give the name 'AB'. Every later byte of each field, up to its
  // terminator position, is 0, in module 0 and module 2 alike.
  EXPECT_STREQ(info[0].vendorName, "AB");
  EXPECT_EQ(info[0].vendorName[15], 0);
  EXPECT_EQ(info[0].vendorName[16], 0);
  EXPECT_EQ(info[2].vendorOui[2], 0);
  EXPECT_EQ(info[2].serialNumber[16], 0);
  // serialNumber[17] keeps the fill, so the zeroing stops at index 16, as the copy does.
  EXPECT_EQ(info[2].serialNumber[17], 0x5a);
  WriteFile(Smi(kTwoDie) + "qsfpinfo", "id: not support\n");
  EXPECT_EQ(qzSmlExGetOpticalModuleInfo(kTwoDie, info, &count), QZ_SML_ERROR_NOT_SUPPORTED);
  WriteFile(Smi(kTwoDie) + "qsfpinfo", "id: 41\nid: 42\n");
  // Two 'id:' lines are too few and give a read error, even though a short word stream was
  // accepted above.
  EXPECT_EQ(qzSmlExGetOpticalModuleInfo(kTwoDie, info, &count), QZ_SML_ERROR_SYSFS);
}

// Eight threads read the registers of one device at once; each gets what a
// single thread reads (the command and its reply hold the attribute's lock).
TEST_F(OpticalModuleTest, ConcurrentRegisterReadout) {
  QzSmlOpticalModuleRegisterInfo expected[3];
  unsigned count = 3;
  // One single-threaded readout gives the reference that every thread is compared with; the
  // threads only read expected.
  ASSERT_EQ(qzSmlExReadOpticalModuleRegisters(kTwoDie, expected, &count), QZ_SML_SUCCESS);
  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  // Each thread has its own counter, so no two threads write the same element.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes. Everything else is captured by
    // reference and outlives the threads because of the joins below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        QzSmlOpticalModuleRegisterInfo got[3];
        unsigned n = 3;
        // A failed call and a byte difference in any of the three entries both count as a
        // mismatch.
        if (qzSmlExReadOpticalModuleRegisters(kTwoDie, got, &n) != QZ_SML_SUCCESS ||
            std::memcmp(got, expected, sizeof got) != 0) {
          ++mismatches[t];
        }
      }
    });
  }
  // All threads finish before mismatches is read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace qztest
