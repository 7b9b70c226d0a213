// Ethernet, fan, voltage-monitor and harvest services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qz_sensors_fixture.h"
#include "qzsml.h"

namespace qztest {
namespace {

// Adds nothing to SensorsMachineTest; each test here addresses devices by the fixture's constants
// such as kOneDie, and addresses files by the paths Smi() builds.
class SmallServicesTest : public SensorsMachineTest {};

TEST_F(SmallServicesTest, SerdesGrid) {
  // The example's grid: 2 rows, 3 columns.
  QzSmlEthSerdesSnrInfo cells[16];
  // Every byte is filled with 0x5a, so a cell the call never writes reads 0x5a5a5a5a, and the
  // checks below can tell written cells from untouched ones.
  std::memset(cells, 0x5a, sizeof cells);
  unsigned rows = 2;
  unsigned cols = 2;
  // A 2x2 capacity cannot hold the 2x3 grid, so the call returns INSUFFICIENT_SIZE. It reports the
  // needed size back through rows and cols and writes no cell, which is why cells[0] still holds
  // the fill.
  EXPECT_EQ(qzSmlExGetEthSerdesSnr(kOneDie, cells, &rows, &cols), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(cols, 3u);
  EXPECT_EQ(cells[0].values[0], 0x5a5a5a5au);
  rows = 4;
  cols = 4;
  // With a 4x4 capacity the grid fits, and rows and cols are narrowed to the real 2 and 3.
  ASSERT_EQ(qzSmlExGetEthSerdesSnr(kOneDie, cells, &rows, &cols), QZ_SML_SUCCESS);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(cols, 3u);
  // The 2x3 = 6 cells are packed into indexes 0..5 rather than laid out on the 4-column capacity,
  // so cells[5] is the last cell written and cells[6] keeps the fill.
  EXPECT_EQ(std::vector<unsigned>(cells[5].values, cells[5].values + 4), (std::vector<unsigned>{42, 43, 44, 45}));
  EXPECT_EQ(cells[6].values[0], 0x5a5a5a5au);

  struct Case {
    const char* name;
    std::string text;
    QzSmlReturn code;
  };
  // Only the case whose lane lines carry the index pairs 0 0 and 1 0 under "rows: 1, cols: 2"
  // gives UNEXPECTED. A grid with fewer lane lines than cells, a lane with three values, a
  // negative value, no cols line or a non-numeric rows count gives SYSFS. A 0x0 grid succeeds.
  const Case cases[] = {
      {"column first", "rows: 1\ncols: 2\nlane: 0 0 1 2 3 4\nlane: 1 0 1 2 3 4\n", QZ_SML_ERROR_UNEXPECTED},
      {"a cell line missing", "rows: 1\ncols: 2\nlane: 0 0 1 2 3 4\n", QZ_SML_ERROR_SYSFS},
      {"a value missing", "rows: 1\ncols: 1\nlane: 0 0 1 2 3\n", QZ_SML_ERROR_SYSFS},
      {"a negative value", "rows: 1\ncols: 1\nlane: 0 0 1 -2 3 4\n", QZ_SML_ERROR_SYSFS},
      {"no column line", "rows: 1\n", QZ_SML_ERROR_SYSFS},
      {"rows not a number", "rows: two\ncols: 1\n", QZ_SML_ERROR_SYSFS},
      {"an empty grid", "rows: 0\ncols: 0\n", QZ_SML_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Smi(kOneDie) + "showetheyepattern", c.text);
    // rows and cols are in/out parameters, so they are reset to a 4x4 capacity before every call.
    rows = 4;
    cols = 4;
    EXPECT_EQ(qzSmlExGetEthSerdesSnr(kOneDie, cells, &rows, &cols), c.code);
  }
  std::remove((Smi(kOneDie) + "showetheyepattern").c_str());
  // With the file gone the call answers NOT_SUPPORTED rather than SYSFS.
  EXPECT_EQ(qzSmlExGetEthSerdesSnr(kOneDie, cells, &rows, &cols), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST(SmallServicesBoards, EthernetBandwidthOnIsa15And16) {
  struct Case {
    int major;
    int minor;
    QzSmlReturn code;
  };
  // A fresh one-board machine is built for each ISA version. Boards 15.0, 15.5 and 16.0 report six
  // bandwidth values, and CBoard(-1, 0) is refused.
  for (const Case& c : {Case{15, 0, QZ_SML_SUCCESS}, Case{15, 5, QZ_SML_SUCCESS}, Case{16, 0, QZ_SML_SUCCESS},
                        Case{-1, 0, QZ_SML_ERROR_NOT_SUPPORTED}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    BuiltMachine machine([&](SimMachineBuilder& sim) { sim.AddBoard(CBoard(c.major, c.minor)); });
    ASSERT_EQ(machine.startCode(), QZ_SML_SUCCESS);
    QzSmlEthBandwidthInfo bw{};
    EXPECT_EQ(qzSmlExGetEthBandwidth(0, &bw), c.code);
    if (c.code == QZ_SML_SUCCESS) {
      EXPECT_EQ(std::vector<int>(bw.values, bw.values + 6), (std::vector<int>{1200, 1100, 1000, 900, 800, 700}));
    }
  }
  BuiltMachine machine([&](SimMachineBuilder& sim) { sim.AddBoard(CBoard(16, 0)); });
  WriteFile(machine.Smi("0000:3b:00.0") + "showethitbandwidth", "a: 1\nb: not support\n");
  QzSmlEthBandwidthInfo bw{};
  // A "not support" value gives NOT_SUPPORTED, yet the value read before it stays stored:
  // bw.values[0] is 1 from the "a:" line.
  EXPECT_EQ(qzSmlExGetEthBandwidth(0, &bw), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(bw.values[0], 1);
  WriteFile(machine.Smi("0000:3b:00.0") + "showethitbandwidth", "a: 1\nb: 2\n");
  // Two numeric lines where six values are read give SYSFS.
  EXPECT_EQ(qzSmlExGetEthBandwidth(0, &bw), QZ_SML_ERROR_SYSFS);
}

TEST_F(SmallServicesTest, FanControl) {
  struct Case {
    const char* text;
    QzSmlReturn code;
    unsigned v1;
    unsigned v2;
  };
  // A -1 is stored as 4294967295 in the unsigned output and turns the result into NOT_SUPPORTED,
  // with the other field still filled. A missing speed line gives SYSFS with the mode kept. A mode
  // of -2 gives SYSFS and writes neither output.
  const Case cases[] = {
      {"fan mode: 1\nfan speed: 3200\n", QZ_SML_SUCCESS, 1, 3200},
      {"fan mode: -1\nfan speed: 3200\n", QZ_SML_ERROR_NOT_SUPPORTED, 4294967295u, 3200},
      {"fan mode: 1\nfan speed: -1\n", QZ_SML_ERROR_NOT_SUPPORTED, 1, 4294967295u},
      {"fan mode: 1\n", QZ_SML_ERROR_SYSFS, 1, 0},
      {"fan mode: -2\nfan speed: 1\n", QZ_SML_ERROR_SYSFS, 0, 0},
      {"fan mode: not support\n", QZ_SML_ERROR_NOT_SUPPORTED, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(Smi(kOneDie) + "fan_ctrl", c.text);
    // Both outputs start at 0, so an expected 0 shows the field was never written.
    unsigned v1 = 0;
    unsigned v2 = 0;
    EXPECT_EQ(qzSmlExGetFanControl(kOneDie, &v1, &v2), c.code);
    EXPECT_EQ(v1, c.v1);
    EXPECT_EQ(v2, c.v2);
  }
  // The write log is emptied here, so Writes() at the end lists only the writes made below.
  ClearWrites();
  EXPECT_EQ(qzSmlExSetFanControl(kTwoDie, 4000), QZ_SML_SUCCESS);
  unsigned v1 = 9;
  // The same variable serves both outputs; it still reads 9 after the refusal, so the refused get
  // writes nothing, and the refused set adds no entry to the log.
  EXPECT_EQ(qzSmlExGetFanControl(kNClass, &v1, &v1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetFanControl(kNClass, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(v1, 9u);
  // The set on kTwoDie produced exactly one write, "4000" to fan_ctrl under the device's "smi"
  // directory; nothing was written under "smi1".
  EXPECT_EQ(Writes(), (std::vector<std::string>{"sys/bus/pci/devices/0000:1a:00.0/smi/fan_ctrl\t4000"}));
}

TEST_F(SmallServicesTest, VoltageMonitorLines) {
  // The third line has no colon and still counts as a monitor, so the file holds three monitors.
  WriteFile(Smi(kTwoDie, 1) + "showvmread", "vm0: 1 2 3 4 5\nvm1: 7 x 9\n17 18\n");
  QzSmlVoltageMonitorInfo vm[4];
  std::memset(vm, 0x5a, sizeof vm);
  unsigned count = 2;
  // A capacity of 2 is below the 3 lines, so count comes back as the needed 3 and vm keeps its
  // fill.
  EXPECT_EQ(qzSmlExGetVoltageMonitorInfoByDie(kTwoDie, 1, &count, vm), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(vm[0].count, 0x5a5a5a5a);
  count = 4;
  ASSERT_EQ(qzSmlExGetVoltageMonitorInfoByDie(kTwoDie, 1, &count, vm), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(vm[0].count, 5);
  EXPECT_EQ(vm[0].values[4], 5);
  // Places past a line's values are set to -1; they do not keep the 0x5a fill.
  for (int i = 5; i < 16; ++i) EXPECT_EQ(vm[0].values[i], -1);
  EXPECT_EQ(vm[1].count, 1);  // a word ends the line and keeps -1 in its place
  EXPECT_EQ(vm[1].values[1], -1);
  // The colon-less line "17 18" gives two values.
  EXPECT_EQ(vm[2].count, 2);
  // Only as many entries as there are lines are written, so vm[3] keeps the fill.
  EXPECT_EQ(vm[3].count, 0x5a5a5a5a);
  // The example machine's six lines of sixteen values.
  QzSmlVoltageMonitorInfo six[6];
  count = 6;
  ASSERT_EQ(qzSmlExGetVoltageMonitorInfo(kNClass, &count, six), QZ_SML_SUCCESS);
  EXPECT_EQ(six[5].count, 16);
  EXPECT_EQ(six[5].values[15], 865);
}

TEST(SmallServicesBoards, VoltageMonitorOfAVirtualFunction) {
  SimBoard vf = CBoard();
  vf.isVf = true;
  BuiltMachine machine([&](SimMachineBuilder& sim) { sim.AddBoard(vf); });
  QzSmlVoltageMonitorInfo vm[6];
  unsigned count = 6;
  // A virtual function is refused and count keeps the caller's capacity of 6.
  EXPECT_EQ(qzSmlExGetVoltageMonitorInfo(0, &count, vm), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(count, 6u);
}

TEST_F(SmallServicesTest, HarvestText) {
  char text[QZ_SML_HARVEST_TEXT_SIZE + 4];
  // Each line becomes "key:value;" with the whitespace around the value trimmed and any inner
  // space of the key kept. Lines with no colon are dropped, and an empty value still yields
  // "empty:;".
  WriteFile(Smi(kOneDie) + "showharvest", "ycore mask: 0xff\t\nno colon\nvpu:  \t 3 \t\nempty:\n");
  ASSERT_EQ(qzSmlExGetHarvestInfo(kOneDie, text), QZ_SML_SUCCESS);
  EXPECT_STREQ(text, "ycore mask:0xff;vpu:3;empty:;");
  std::string longText;
  // 200 lines such as "key7: value" run well past what the text can hold.
  for (int i = 0; i < 200; ++i) longText += "key" + std::to_string(i) + ": value\n";
  WriteFile(Smi(kOneDie) + "showharvest", longText);
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(qzSmlExGetHarvestInfo(kOneDie, text), QZ_SML_SUCCESS);
  // The result is cut to 1024 characters; text[1024] is the terminator and text[1025] keeps the
  // 'x' fill, so nothing is written past it.
  EXPECT_EQ(std::strlen(text), 1024u);
  EXPECT_EQ(text[1025], 'x');
  std::remove((Smi(kOneDie) + "showharvest").c_str());
  // A missing showharvest file gives NOT_SUPPORTED.
  EXPECT_EQ(qzSmlExGetHarvestInfo(kOneDie, text), QZ_SML_ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace qztest
