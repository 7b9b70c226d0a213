// Temperature service: the four "showtemp" layouts, the sensor lines, the
// device-level merge, one sensor and the thermal-sensor array.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "qz_sensors_fixture.h"
#include "qzsml.h"

namespace qztest {
namespace {

// Expected value for any temperature place that no line filled.
constexpr int kNa = INT_MAX;

class TemperatureTest : public SensorsMachineTest {};

// Eight lines sensor[0]..sensor[7] with values 4000 + 50*i; for example, sensor[3] is 4150.
std::string SensorLines() {
  std::string text;
  for (int i = 0; i < 8; ++i) text += "sensor[" + std::to_string(i) + "]: " + std::to_string(4000 + 50 * i) + "\n";
  return text;
}

// Places 0..7 come from the sensor lines and 8..34 stay kNa. The fixed places 35..42 are filled
// according to family, device id and ISA, from each simulated board's own showtemp.
TEST(TemperatureLayouts, FixedLinesByFamilyAndBoard) {
  struct Case {
    const char* name;
    SimBoard board;
    std::array<int, 8> fixed;  // indexes 35-42
  };
  SimBoard n = CBoard();
  n.family = 1;
  n.device = 0x0a01;
  SimBoard e = n;
  // n and e differ only in device id, and that alone fills places 39 and 40.
  e.device = 0x0a07;
  const Case cases[] = {
      {"family 1", n, {5200, 9500, 4700, 4800, kNa, kNa, kNa, kNa}},
      {"family 1, E variant", e, {5200, 9500, 4700, 4800, 3100, 3300, kNa, kNa}},
      {"family 2, ISA 15.0", CBoard(15, 0), {5200, 9500, 4700, 4800, 3100, 3300, kNa, 5600}},
      {"family 2, ISA 15.5", CBoard(15, 5), {5200, 9500, 4700, 4800, 3100, 3300, 3500, kNa}},
      {"family 2, ISA 10", CBoard(), {5200, 9500, 4700, 4800, 3100, 3300, 3500, kNa}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltMachine machine([&](SimMachineBuilder& sim) { sim.AddBoard(c.board); });
    ASSERT_EQ(machine.startCode(), QZ_SML_SUCCESS);
    QzSmlTemperatureInfo t{};
    ASSERT_EQ(qzSmlExGetTemperatureInfoByDie(0, 0, &t), QZ_SML_SUCCESS);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.values[i], 4000 + 50 * i);
    for (int i = 8; i < 35; ++i) EXPECT_EQ(t.values[i], kNa);
    // Streaming the index names the failing place in the failure message.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.values[35 + i], c.fixed[i]) << "index " << 35 + i;
  }
}

TEST(TemperatureLayouts, Isa15TakesTheLargerOfTheLastTwoLines) {
  BuiltMachine machine([](SimMachineBuilder& sim) { sim.AddBoard(CBoard(15, 0)); });
  WriteFile(machine.Smi("0000:3b:00.0") + "showtemp",
            SensorLines() + "hotspot: 1\nhotlimit: 2\nsoc: 3\ncore: 4\na: 5\nb: 6\nc: 4500\nd: 5200\n");
  QzSmlTemperatureInfo t{};
  ASSERT_EQ(qzSmlExGetTemperatureInfoByDie(0, 0, &t), QZ_SML_SUCCESS);
  EXPECT_EQ(t.values[40], 6);
  EXPECT_EQ(t.values[41], kNa);
  EXPECT_EQ(t.values[42], 5200);
}

TEST(TemperatureLayouts, OtherChipFamilyIsRefused) {
  SimBoard b = CBoard();
  b.family = 3;
  b.device = 0x4083;
  BuiltMachine machine([&](SimMachineBuilder& sim) { sim.AddBoard(b); });
  WriteFile(machine.Smi("0000:3b:00.0") + "showtemp", SensorLines());
  QzSmlTemperatureInfo t = Untouched<QzSmlTemperatureInfo>();
  EXPECT_EQ(qzSmlExGetTemperatureInfoByDie(0, 0, &t), QZ_SML_ERROR_NOT_SUPPORTED);
  // Family 3 is refused before any field of the output is written.
  EXPECT_TRUE(SameBytes(t, Untouched<QzSmlTemperatureInfo>()));
}

TEST_F(TemperatureTest, SensorAndFixedLines) {
  const std::string fixed = "hotspot: 5200\nhotlimit: 9500\nsoc: 4700\ncore: 4800\nx: 1\ny: 2\nz: 3\n";
  struct Case {
    const char* name;
    std::string text;
    QzSmlReturn code;
    int index;  // index to check, -1 none
    int value;
  };
  // Sensor numbers 0..34 are stored and any other number is skipped. A label with no '[', an empty
  // number, a missing ':' or a non-numeric value gives SYSFS, while "not support" gives
  // NOT_SUPPORTED. A fixed line of "not support" still succeeds and leaves its place kNa. A
  // non-numeric or missing fixed line gives SYSFS but keeps the values stored before it.
  const Case cases[] = {
      {"sensor 12", "sensor[12]: 3900\n" + fixed, QZ_SML_SUCCESS, 12, 3900},
      {"sensor numbered 40 is skipped", "sensor[40]: 3900\nsensor[34]: 3800\n" + fixed, QZ_SML_SUCCESS, 34, 3800},
      {"negative sensor is skipped", "sensor[-1]: 3900\n" + fixed, QZ_SML_SUCCESS, 0, kNa},
      {"']' before the number", "s]: 3900\n" + fixed, QZ_SML_ERROR_SYSFS, 0, kNa},
      {"label without a number", "sensor[]: 3900\n" + fixed, QZ_SML_ERROR_SYSFS, -1, 0},
      {"sensor value not supported", "sensor[1]: not support\n" + fixed, QZ_SML_ERROR_NOT_SUPPORTED, -1, 0},
      {"sensor value not a number", "sensor[1]: warm\n" + fixed, QZ_SML_ERROR_SYSFS, -1, 0},
      {"sensor line without ':'", "sensor[1] 3900\n" + fixed, QZ_SML_ERROR_SYSFS, -1, 0},
      {"no sensor lines", fixed, QZ_SML_SUCCESS, 0, kNa},
      {"fixed line not supported", "sensor[0]: 1\nhotspot: not support\nb: 2\nc: 3\nd: 4\ne: 5\nf: 6\ng: 7\n",
       QZ_SML_SUCCESS, 35, kNa},
      {"fixed line not a number", "sensor[0]: 1\nhotspot: hot\nb: 2\nc: 3\nd: 4\ne: 5\nf: 6\ng: 7\n",
       QZ_SML_ERROR_SYSFS, 0, 1},
      {"fixed line missing", "sensor[0]: 1\nhotspot: 5200\nb: 2\n", QZ_SML_ERROR_SYSFS, 36, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Smi(kOneDie) + "showtemp", c.text);
    QzSmlTemperatureInfo t{};
    EXPECT_EQ(qzSmlExGetTemperatureInfoByDie(kOneDie, 0, &t), c.code);
    // An index of -1 means the case checks only the return code.
    if (c.index >= 0) {
      EXPECT_EQ(t.values[c.index], c.value);
    }
  }
  std::remove((Smi(kOneDie) + "showtemp").c_str());
  QzSmlTemperatureInfo t{};
  EXPECT_EQ(qzSmlExGetTemperatureInfoByDie(kOneDie, 0, &t), QZ_SML_ERROR_NOT_SUPPORTED);
  // Without showtemp both the whole-table read and the single-sensor read give NOT_SUPPORTED.
  EXPECT_EQ(qzSmlExGetTemperatureByDie(kOneDie, 0, 0, &t.values[0]), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(TemperatureTest, DeviceLevelMerge) {
  struct Case {
    int die0;
    int die1;
    int merged;
  };
  // Where both dies have a value, the larger wins (4100 and 4200 give 4200), and a die-1 kNa
  // leaves die 0's -300. A die-0 value of 65535 or 70000 is replaced by whatever die 1 holds, even
  // kNa (70000 and kNa give kNa). A die-0 kNa takes die 1's 4100.
  const Case cases[] = {
      {kNa, 4100, 4100},  {65535, 3000, 3000}, {70000, kNa, kNa}, {4100, 4200, 4200},
      {4200, 4100, 4200}, {-300, kNa, -300},   {-300, 100, 100},  {3000, 65535, 65535},
  };
  const std::string fixed = "hotspot: 5200\nhotlimit: 9500\nsoc: 4700\ncore: 4800\nx: 1\ny: 2\nz: 3\n";
  // For kNa the sensor[5] line is left out, so that die has no reading at place 5.
  auto file = [&](int value) { return value == kNa ? fixed : "sensor[5]: " + std::to_string(value) + "\n" + fixed; };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.die0) + ", " + std::to_string(c.die1));
    WriteFile(Smi(kTwoDie, 0) + "showtemp", file(c.die0));
    WriteFile(Smi(kTwoDie, 1) + "showtemp", file(c.die1));
    QzSmlTemperatureInfo t{};
    ASSERT_EQ(qzSmlExGetTemperatureInfo(kTwoDie, &t), QZ_SML_SUCCESS);
    EXPECT_EQ(t.values[5], c.merged);
  }
  // A failing die ends the merge with its code, the values merged so far kept.
  WriteFile(Smi(kTwoDie, 0) + "showtemp", file(4100));
  WriteFile(Smi(kTwoDie, 1) + "showtemp", "sensor[5]: not support\n");
  QzSmlTemperatureInfo t{};
  // Die 1's file holds only a "not support" sensor line.
  EXPECT_EQ(qzSmlExGetTemperatureInfo(kTwoDie, &t), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(t.values[5], 4100);
}

TEST_F(TemperatureTest, OneSensor) {
  int value = 0;
  // Device 0: die 0 hotspot 5200, die 1 5300; other sensors come from die 0.
  ASSERT_EQ(qzSmlExGetTemperature(kTwoDie, 0, &value), QZ_SML_SUCCESS);
  EXPECT_EQ(value, 5300);
  ASSERT_EQ(qzSmlExGetTemperature(kTwoDie, 2, &value), QZ_SML_SUCCESS);
  EXPECT_EQ(value, 4700);
  ASSERT_EQ(qzSmlExGetTemperatureByDie(kTwoDie, 1, 5, &value), QZ_SML_SUCCESS);  // "sensor[1]"
  EXPECT_EQ(value, 4150);
  ASSERT_EQ(qzSmlExGetTemperature(kTwoDie, 14, &value), QZ_SML_SUCCESS);  // "sgm452"
  EXPECT_EQ(value, 3500);
  // Sensors outside the family's set: "hbm" everywhere, "emclocal" on N-class.
  value = -1;
  EXPECT_EQ(qzSmlExGetTemperature(kTwoDie, 15, &value), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetTemperature(kNClass, 15, &value), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetTemperature(kNClass, 12, &value), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetTemperature(kNClass, 16, &value), QZ_SML_ERROR_NOT_SUPPORTED);
  // None of the refused reads wrote the output.
  EXPECT_EQ(value, -1);
  ASSERT_EQ(qzSmlExGetTemperature(kNClass, 11, &value), QZ_SML_SUCCESS);  // "sensor[7]"
  EXPECT_EQ(value, 4350);
  // No line names the sensor: 4. A failing further die ends the hotspot read.
  EXPECT_EQ(qzSmlExGetTemperature(kTwoDie, 13, &value), QZ_SML_SUCCESS);
  WriteFile(Smi(kTwoDie, 1) + "showtemp", "sensor[0]: 1\n");
  value = 0;
  // Die 1 now lacks the hotspot line, so the merge fails with SYSFS but keeps die 0's 5200 already
  // read.
  EXPECT_EQ(qzSmlExGetTemperature(kTwoDie, 0, &value), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(value, 5200);
  WriteFile(Smi(kTwoDie, 1) + "showtemp", "hotspot: not support\n");
  EXPECT_EQ(qzSmlExGetTemperatureByDie(kTwoDie, 1, 0, &value), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(TemperatureTest, ThermalSensorArray) {
  struct Case {
    const char* name;
    std::string text;
    int rows;
    std::vector<int> first;  // leading places of row 0
    int valid;               // validCount of row 0
  };
  std::string many;
  // Forty lines "ts0: 0" through "ts39: 39", five more than the array keeps.
  for (int i = 0; i < 40; ++i) many += "ts" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  std::string sixteen = "ts:";
  // One line "ts:" followed by the eighteen numbers 100..117.
  for (int i = 0; i < 18; ++i) sixteen += " " + std::to_string(100 + i);
  // Each line is a row, and a line with no colon is read whole. Places without a value hold
  // -12800. A word stores 0 and ends the row, so "4100 x 4300" drops 4300 and counts 2. A row
  // keeps at most 16 values, and the array keeps at most 35 rows. An empty file gives no rows and
  // still succeeds.
  const Case cases[] = {
      {"two numbers", "ts0: 4100 4200\n", 1, {4100, 4200, -12800}, 2},
      {"a letter between", "ts0: 4100 x 4300\n", 1, {4100, 0, -12800}, 2},
      {"no colon", "4100 4200 4300\n", 1, {4100, 4200, 4300, -12800}, 3},
      {"more than sixteen", sixteen + "\n", 1, {100, 101}, 16},
      {"empty file", "", 0, {}, 0},
      {"at most 35 rows", many, 35, {0, -12800}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Smi(kOneDie) + "showtstemp", c.text);
    QzSmlTsTemperatureInfo ts = Untouched<QzSmlTsTemperatureInfo>();
    ASSERT_EQ(qzSmlExGetTsTemperature(kOneDie, &ts), QZ_SML_SUCCESS);
    EXPECT_EQ(ts.rowCount, c.rows);
    // No row exists to inspect.
    if (c.rows == 0) continue;
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(ts.rows[0].values[i], c.first[i]) << i;
    EXPECT_EQ(ts.rows[0].validCount, c.valid);
  }
  // The example machine's rows; family and device kind guards.
  QzSmlTsTemperatureInfo ts{};
  ASSERT_EQ(qzSmlExGetTsTemperatureByDie(kTwoDie, 1, &ts), QZ_SML_SUCCESS);
  EXPECT_EQ(ts.rowCount, 3);
  EXPECT_EQ(ts.rows[1].validCount, 2);
  EXPECT_EQ(ts.rows[2].values[2], 4500);
  EXPECT_EQ(qzSmlExGetTsTemperature(kNClass, &ts), QZ_SML_ERROR_NOT_SUPPORTED);
  std::remove((Smi(kOneDie) + "showtstemp").c_str());
  // Unlike showtemp, a missing showtstemp file gives SYSFS.
  EXPECT_EQ(qzSmlExGetTsTemperature(kOneDie, &ts), QZ_SML_ERROR_SYSFS);
}

TEST(TemperatureGuards, VirtualFunction) {
  SimBoard vf = CBoard();
  vf.isVf = true;
  BuiltMachine machine([&](SimMachineBuilder& sim) { sim.AddBoard(vf); });
  ASSERT_EQ(machine.startCode(), QZ_SML_SUCCESS);
  QzSmlTsTemperatureInfo ts = Untouched<QzSmlTsTemperatureInfo>();
  EXPECT_EQ(qzSmlExGetTsTemperature(0, &ts), QZ_SML_ERROR_NOT_SUPPORTED);
  // The refused call leaves every byte of the output as it was.
  EXPECT_TRUE(SameBytes(ts, Untouched<QzSmlTsTemperatureInfo>()));
  QzSmlTemperatureInfo t{};
  EXPECT_EQ(qzSmlExGetTemperatureInfo(0, &t), QZ_SML_SUCCESS);  // no VF guard on "showtemp"
}

}  // namespace
}  // namespace qztest
