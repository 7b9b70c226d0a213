// Utilisation service: IP and device usage, AP usage, engine usage, VPU
// status, usage switches and the usage-debug tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qz_sensors_fixture.h"
#include "qzsml.h"

namespace qztest {
namespace {

class UtilizationTest : public SensorsMachineTest {};

TEST_F(UtilizationTest, GroupMeans) {
  // Family 2 (ISA 10): group 1 is the first line (one value), group 2 the
  // second (eight values); the device usage takes their means.
  struct Case {
    const char* name;
    std::string second;  // the "showuse" line of group 2
    int mean;
  };
  // Means come from the values read, not from the expected count: "10 20" gives 15. Values stop at
  // a negative value, so "10 20 -5 90" gives 15. A word stores 0 and stops, so "10 x 90" gives (10
  // + 0) / 2 = 5. A first value of -1, or no values at all, gives -1, and a first value of -2
  // gives 0.
  const Case cases[] = {
      {"eight values", "vpu: 10 20 30 40 50 60 70 80", 45},
      {"fewer values than the count", "vpu: 10 20", 15},
      {"first value -1", "vpu: -1 20 30", -1},
      {"a negative value ends the group", "vpu: 10 20 -5 90", 15},
      {"first value negative but not -1", "vpu: -2 20", 0},
      {"a word ends the group with 0 in its place", "vpu: 10 x 90", 5},
      {"no values", "vpu:", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Smi(kOneDie) + "showuse", "ycore: 35\n" + c.second + "\n");
    QzSmlDeviceUsageInfo u{};
    ASSERT_EQ(qzSmlExGetDeviceUsageByDie(kOneDie, 0, &u), QZ_SML_SUCCESS);
    EXPECT_EQ(u.values[3], c.mean);
    EXPECT_EQ(u.values[2], 35);
    EXPECT_EQ(u.values[0], -1);  // group 0 holds nothing on this board
    // Place 1 holds the die's AP usage of 0x2a, which does not come from showuse.
    EXPECT_EQ(u.values[1], 0x2a);
  }
  WriteFile(Smi(kOneDie) + "showuse", "ycore: 35\n");
  QzSmlDeviceUsageInfo u{};
  // With only one showuse line the second group cannot be read, so the call gives SYSFS.
  EXPECT_EQ(qzSmlExGetDeviceUsageByDie(kOneDie, 0, &u), QZ_SML_ERROR_SYSFS);
}

TEST_F(UtilizationTest, NClassShowuseWithoutFifthLine) {
  QzSmlDeviceUsageInfo u{};
  ASSERT_EQ(qzSmlExGetDeviceUsage(kNClass, &u), QZ_SML_SUCCESS);
  // Places 1 and 5 come back as -1 on this board.
  EXPECT_EQ(std::vector<int>(u.values, u.values + 6), (std::vector<int>{45, -1, 22, 15, 2, -1}));
  QzSmlIpUsageInfo ip{};
  ASSERT_EQ(qzSmlExGetIpUsage(kNClass, &ip), QZ_SML_SUCCESS);
  const int counts[] = {8, 8, 4, 4, 4, 0};
  for (int g = 0; g < 6; ++g) EXPECT_EQ(ip.groups[g].count, counts[g]) << g;
  EXPECT_EQ(ip.groups[3].values[3], 4);
  // Group 3 keeps its four values and leaves the next place at -1.
  EXPECT_EQ(ip.groups[3].values[4], -1);
  EXPECT_EQ(std::vector<int>(ip.groups[4].values, ip.groups[4].values + 4), (std::vector<int>{11, 22, 33, 44}));
}

TEST_F(UtilizationTest, IpUsageOfTheBoards) {
  QzSmlIpUsageInfo ip = Untouched<QzSmlIpUsageInfo>();
  ASSERT_EQ(qzSmlExGetIpUsageByDie(kTwoDie, 1, &ip), QZ_SML_SUCCESS);
  const int counts[] = {0, 1, 8, 0, 3, 0};
  // Die 1 of kTwoDie fills groups 1, 2 and 4 only.
  for (int g = 0; g < 6; ++g) EXPECT_EQ(ip.groups[g].count, counts[g]) << g;
  EXPECT_EQ(ip.groups[1].values[0], 45);  // die 1
  EXPECT_EQ(ip.groups[1].values[1], -1);
  EXPECT_EQ(ip.groups[2].values[7], 80);
  EXPECT_EQ(ip.groups[4].values[2], 33);
  // Group 0 has no line on this die, so its places keep the caller's bytes.
  EXPECT_EQ(ip.groups[0].values[0], Untouched<QzSmlIpUsageInfo>().groups[0].values[0]);  // no line for it
  // The virtualisation host: group 4 without "showccxuse".
  ASSERT_EQ(qzSmlExGetIpUsage(kGvm, &ip), QZ_SML_SUCCESS);
  // All three places of group 4 come back as -1 on the virtualisation host.
  EXPECT_EQ(std::vector<int>(ip.groups[4].values, ip.groups[4].values + 3), (std::vector<int>{-1, -1, -1}));
  std::remove((Smi(kOneDie) + "showccxuse").c_str());
  // Other boards need showccxuse for group 4, so removing it gives SYSFS.
  EXPECT_EQ(qzSmlExGetIpUsage(kOneDie, &ip), QZ_SML_ERROR_SYSFS);
}

TEST_F(UtilizationTest, DeviceAveragesOverDies) {
  // Die 0 ycore 35, AP 0x2a; die 1 ycore 45, AP 0x2b.
  QzSmlDeviceUsageInfo u{};
  ASSERT_EQ(qzSmlExGetDeviceUsage(kTwoDie, &u), QZ_SML_SUCCESS);
  // Dies are averaged with integer division: (42 + 43) / 2 = 42 for AP, and (35 + 45) / 2 = 40 for
  // ycore.
  EXPECT_EQ(u.values[1], (0x2a + 0x2b) / 2);
  EXPECT_EQ(u.values[2], 40);
  EXPECT_EQ(u.values[3], 45);
  unsigned engine = 0;
  ASSERT_EQ(qzSmlExGetEngineUsage(kTwoDie, 1, &engine), QZ_SML_SUCCESS);
  EXPECT_EQ(engine, 40u);
  // A die without a value makes the device value -1.
  WriteFile(Smi(kTwoDie, 1) + "showuse", "ycore: -1\nvpu: 10\n");
  ASSERT_EQ(qzSmlExGetDeviceUsage(kTwoDie, &u), QZ_SML_SUCCESS);
  EXPECT_EQ(u.values[2], -1);
  // A die with -1 makes the device's ycore -1, while the other group still averages: (45 + 10) / 2
  // = 27.
  EXPECT_EQ(u.values[3], (45 + 10) / 2);
  ASSERT_EQ(qzSmlExGetEngineUsage(kTwoDie, 1, &engine), QZ_SML_SUCCESS);
  // The unsigned engine output carries that -1 as 0xffffffff.
  EXPECT_EQ(engine, 0xffffffffu);
  // A failing die ends it with its code.
  std::remove((Smi(kTwoDie, 1) + "showycuse").c_str());
  // The test removes die 1's showycuse, and the device read then fails with SYSFS.
  EXPECT_EQ(qzSmlExGetDeviceUsage(kTwoDie, &u), QZ_SML_ERROR_SYSFS);
}

TEST_F(UtilizationTest, EngineUsage) {
  struct Case {
    int device;
    unsigned engine;
    QzSmlReturn code;
    int usage;
  };
  // Engine numbers map onto device-usage places. On N-class, engines 0..3 give places 0, 2, 3 and
  // 4 (45, 22, 15, 2). On kOneDie, engines 1, 2 and 4 give places 2, 3 and 1 (35, 45, 0x2a). Any
  // other engine gives INVALID_ARGUMENT.
  const Case cases[] = {
      {kNClass, 0, QZ_SML_SUCCESS, 45},
      {kNClass, 1, QZ_SML_SUCCESS, 22},
      {kNClass, 2, QZ_SML_SUCCESS, 15},
      {kNClass, 3, QZ_SML_SUCCESS, 2},
      {kNClass, 4, QZ_SML_ERROR_INVALID_ARGUMENT, 0},
      {kOneDie, 1, QZ_SML_SUCCESS, 35},
      {kOneDie, 2, QZ_SML_SUCCESS, 45},
      {kOneDie, 4, QZ_SML_SUCCESS, 0x2a},
      {kOneDie, 0, QZ_SML_ERROR_INVALID_ARGUMENT, 0},
      {kOneDie, 9, QZ_SML_ERROR_INVALID_ARGUMENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.device) + " engine " + std::to_string(c.engine));
    int usage = -77;
    EXPECT_EQ(qzSmlExGetEngineUsageByDie(c.device, 0, c.engine, &usage), c.code);
    // A refused call leaves usage at -77.
    EXPECT_EQ(usage, c.code == QZ_SML_SUCCESS ? c.usage : -77);
  }
  // ISA 15.0: only engine 4; another chip family: 1.
  BuiltMachine isa15([](SimMachineBuilder& sim) { sim.AddBoard(CBoard(15, 0)); });
  int usage = 0;
  EXPECT_EQ(qzSmlExGetEngineUsageByDie(0, 0, 1, &usage), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetEngineUsageByDie(0, 0, 4, &usage), QZ_SML_SUCCESS);
  SimBoard other = CBoard();
  other.family = 3;
  other.device = 0x4083;
  BuiltMachine family3([&](SimMachineBuilder& sim) { sim.AddBoard(other); });
  // On chip family 3 the engine check yields UNEXPECTED rather than INVALID_ARGUMENT.
  EXPECT_EQ(qzSmlExGetEngineUsageByDie(0, 0, 1, &usage), QZ_SML_ERROR_UNEXPECTED);
}

TEST_F(UtilizationTest, ApUsage) {
  struct Case {
    const char* name;
    std::string deviceinfo;
    std::string ycuse;  // after the first line
    unsigned valueCap;
    unsigned rowCap;
    QzSmlReturn code;
    unsigned values;  // values stored, or needed with 10
    unsigned rows;
  };
  // deviceinfo gives "dpc_count N" and "ap_per_dpc M" with no colon, and N*M values in N rows are
  // needed. An all-ff row is skipped, and so is each ff place. With 8 x 16, a capacity of 112
  // values gets INSUFFICIENT_SIZE and reports back 128 and 8. A row stores at most M values, and
  // rows stop after N. A colon, a negative count, N*M beyond 32 bits, no usable value or a non-hex
  // word gives SYSFS with the capacities unchanged. A missing count line gives UNEXPECTED.
  const Case cases[] = {
      {"ff rows and ff places", "dpc_count 2\nap_per_dpc 4\n", "d0: ff ff ff ff\nd1: ff 1a 2b 3c\n", 8, 2,
       QZ_SML_SUCCESS, 3, 1},
      {"capacities too small", "dpc_count 8\nap_per_dpc 16\n", "d0: 01\n", 112, 8, QZ_SML_ERROR_INSUFFICIENT_SIZE, 128,
       8},
      {"rows too small", "dpc_count 2\nap_per_dpc 2\n", "d0: 01\n", 100, 1, QZ_SML_ERROR_INSUFFICIENT_SIZE, 4, 2},
      {"a row gives at most its APs", "dpc_count 1\nap_per_dpc 2\n", "d0: 01 02 03\n", 2, 1, QZ_SML_SUCCESS, 2, 1},
      {"rows stop at the DPC count", "dpc_count 1\nap_per_dpc 2\n", "d0: 01 02\nd1: 03 04\n", 4, 4, QZ_SML_SUCCESS, 2,
       1},
      {"a colon after the word", "dpc_count: 8\nap_per_dpc 4\n", "d0: 01\n", 64, 8, QZ_SML_ERROR_SYSFS, 64, 8},
      {"no dpc_count", "ap_per_dpc 4\n", "d0: 01\n", 64, 8, QZ_SML_ERROR_UNEXPECTED, 64, 8},
      {"no ap_per_dpc", "dpc_count 2\n", "d0: 01\n", 64, 8, QZ_SML_ERROR_UNEXPECTED, 64, 8},
      {"needed size beyond 32 bits", "dpc_count 2000000000\nap_per_dpc 4\n", "d0: 01\n", 64, 8, QZ_SML_ERROR_SYSFS, 64,
       8},
      {"negative count", "dpc_count -2\nap_per_dpc 4\n", "d0: 01\n", 64, 8, QZ_SML_ERROR_SYSFS, 64, 8},
      {"no value at all", "dpc_count 2\nap_per_dpc 4\n", "d0: ff ff\n", 64, 8, QZ_SML_ERROR_SYSFS, 64, 8},
      {"a word that is not hexadecimal", "dpc_count 2\nap_per_dpc 4\n", "d0: 01 zz\n", 64, 8, QZ_SML_ERROR_SYSFS, 64,
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Smi(kOneDie) + "deviceinfo", c.deviceinfo);
    WriteFile(Smi(kOneDie) + "showycuse", "ap usage: 2a\n" + c.ycuse);
    // The -9 fill lets the loop below catch any write past valueCap.
    std::vector<int> values(200, -9);
    unsigned valueCount = c.valueCap;
    unsigned rowCount = c.rowCap;
    EXPECT_EQ(qzSmlExGetApUsage(kOneDie, values.data(), &valueCount, &rowCount), c.code);
    EXPECT_EQ(valueCount, c.values);
    EXPECT_EQ(rowCount, c.rows);
    for (size_t i = c.valueCap; i < values.size(); ++i) ASSERT_EQ(values[i], -9) << "written past the capacity";
  }
  // The example machine's die 1: 8 DPCs of 4 APs, DPC 1 unused, one AP of DPC 2 without a value.
  std::vector<int> values(32, -9);
  unsigned valueCount = 32;
  unsigned rowCount = 8;
  ASSERT_EQ(qzSmlExGetApUsageByDie(kTwoDie, 1, values.data(), &valueCount, &rowCount), QZ_SML_SUCCESS);
  EXPECT_EQ(rowCount, 7u);
  // 7 rows because the unused DPC 1 is skipped, and 27 = 7 * 4 - 1 values. DPC 0 fills places 0..3
  // and DPC 1 takes no room, so values[4] belongs to DPC 2.
  EXPECT_EQ(valueCount, 27u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[4], 0x24);
}

TEST_F(UtilizationTest, VpuStatus) {
  QzSmlVpuStatusInfo v{};
  ASSERT_EQ(qzSmlExGetVpuStatusByDie(kTwoDie, 1, &v), QZ_SML_SUCCESS);
  EXPECT_EQ(std::vector<int>(v.values, v.values + 3), (std::vector<int>{8, 3, 5}));
  ASSERT_EQ(qzSmlExGetVpuStatus(kTwoDie, &v), QZ_SML_SUCCESS);
  // The device-level call equals die 0 alone: the total minus die 1 gives {16-8, 5-3, 11-5} = {8,
  // 2, 6}.
  EXPECT_EQ(std::vector<int>(v.values, v.values + 3), (std::vector<int>{8, 2, 6}));
  ASSERT_EQ(qzSmlExGetVpuStatusTotal(kTwoDie, &v), QZ_SML_SUCCESS);
  // The total adds every die's values.
  EXPECT_EQ(std::vector<int>(v.values, v.values + 3), (std::vector<int>{16, 5, 11}));
  WriteFile(Smi(kTwoDie, 1) + "showvpustatus", "vpu total: not support\n");
  EXPECT_EQ(qzSmlExGetVpuStatusTotal(kTwoDie, &v), QZ_SML_ERROR_NOT_SUPPORTED);
  // The total stops at die 1's "not support" but leaves die 0's values already copied into v.
  EXPECT_EQ(std::vector<int>(v.values, v.values + 3), (std::vector<int>{8, 2, 6}));
}

TEST_F(UtilizationTest, UsageSwitchesRead) {
  QzSmlUsageSwitchInfo s{};
  ASSERT_EQ(qzSmlExGetUsageSwitch(kOneDie, &s), QZ_SML_SUCCESS);
  EXPECT_EQ(std::vector<unsigned>(s.values, s.values + 7), (std::vector<unsigned>{1, 0, 0, 1, 1, 0, 0}));
  // The virtualisation host: no "apuseageswitch" read.
  ASSERT_EQ(qzSmlExGetUsageSwitch(kGvm, &s), QZ_SML_SUCCESS);
  // On the virtualisation host place 6 is 1024 without apuseageswitch being read.
  EXPECT_EQ(s.values[6], 1024u);
  WriteFile(Smi(kOneDie) + "apuseageswitch", "ycore_ap_use: on\n");
  EXPECT_EQ(qzSmlExGetUsageSwitch(kOneDie, &s), QZ_SML_ERROR_SYSFS);
  unsigned enabled = 5;
  // The malformed "on" fails both reads, and the refused call leaves enabled at 5.
  EXPECT_EQ(qzSmlExGetApUsageSwitch(kOneDie, &enabled), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(enabled, 5u);
}

TEST(UtilizationBoards, SwitchesOfVfAndIsa15) {
  SimBoard vf = CBoard();
  vf.isVf = true;
  BuiltMachine vfMachine([&](SimMachineBuilder& sim) { sim.AddBoard(vf); });
  ASSERT_EQ(vfMachine.startCode(), QZ_SML_SUCCESS);
  QzSmlUsageSwitchInfo s{};
  ASSERT_EQ(qzSmlExGetUsageSwitch(0, &s), QZ_SML_SUCCESS);
  EXPECT_EQ(std::vector<unsigned>(s.values, s.values + 7),
            (std::vector<unsigned>{1024, 1024, 1024, 1024, 1024, 1024, 0}));
  // On the virtual function switch 0 is refused while switch 6 is accepted.
  EXPECT_EQ(qzSmlExSetUsageSwitch(0, 0, true), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetUsageSwitch(0, 6, true), QZ_SML_SUCCESS);

  BuiltMachine isa15([](SimMachineBuilder& sim) { sim.AddBoard(CBoard(15, 0)); });
  ASSERT_EQ(qzSmlExGetUsageSwitch(0, &s), QZ_SML_SUCCESS);
  EXPECT_EQ(std::vector<unsigned>(s.values, s.values + 7), (std::vector<unsigned>{1, 1024, 1024, 1, 1, 0, 0}));
  QzSmlXpuUsageDebugInfo d{};
  ASSERT_EQ(qzSmlExGetXpuUsageDebug(0, &d), QZ_SML_SUCCESS);
  const int lines[] = {0, 0, 1, 4, 8, 1};
  // Groups 0 and 1 have no lines on ISA 15.0.
  for (int g = 0; g < 6; ++g) EXPECT_EQ(d.groups[g].lineCount, lines[g]);
  EXPECT_EQ(d.groups[5].values[2], 52);
  QzSmlXpuUsageDebugMaxInfo m{};
  ASSERT_EQ(qzSmlExGetXpuUsageDebugMax(0, &m), QZ_SML_SUCCESS);
  const int counts[] = {0, 0, 3, 3, 3, 3};
  for (int g = 0; g < 6; ++g) EXPECT_EQ(m.groups[g].count, counts[g]);
  EXPECT_EQ(m.groups[5].values[0], 95);
  QzSmlIpUsageInfo ip{};
  ASSERT_EQ(qzSmlExGetIpUsage(0, &ip), QZ_SML_SUCCESS);
  EXPECT_EQ(ip.groups[5].count, 1);
  EXPECT_EQ(ip.groups[5].values[0], 42);
}

TEST_F(UtilizationTest, UsageDebugTables) {
  QzSmlXpuUsageDebugInfo d = Untouched<QzSmlXpuUsageDebugInfo>();
  // Die 1 of kTwoDie has line counts 8, 1, 1, 4, 8 and 0.
  ASSERT_EQ(qzSmlExGetXpuUsageDebugByDie(kTwoDie, 1, &d), QZ_SML_SUCCESS);
  const int lines[] = {8, 1, 1, 4, 8, 0};
  for (int g = 0; g < 6; ++g) EXPECT_EQ(d.groups[g].lineCount, lines[g]);
  EXPECT_EQ(d.groups[0].values[21], 7);  // group 0, line 7
  EXPECT_EQ(d.groups[4].values[23], 49);
  EXPECT_EQ(d.groups[1].values[3], Untouched<QzSmlXpuUsageDebugInfo>().groups[1].values[3]);
  WriteFile(Smi(kOneDie) + "xpuusedebugmax", "a: 1 2\nb: 4 x 6\nc: 7\nd: 8\n");
  QzSmlXpuUsageDebugMaxInfo m{};
  // Places without a value hold -1, and a word stores 0 and ends the line (so "4 x 6" gives 4, 0,
  // -1). Groups read before the missing line stay filled.
  EXPECT_EQ(qzSmlExGetXpuUsageDebugMax(kOneDie, &m), QZ_SML_ERROR_SYSFS);  // the fifth line is missing
  EXPECT_EQ(std::vector<int>(m.groups[0].values, m.groups[0].values + 3), (std::vector<int>{1, 2, -1}));
  EXPECT_EQ(std::vector<int>(m.groups[1].values, m.groups[1].values + 3), (std::vector<int>{4, 0, -1}));
  WriteFile(Smi(kOneDie) + "xpuusedebug", "a: 1 2 3\n");
  // A single line where more are read gives SYSFS.
  EXPECT_EQ(qzSmlExGetXpuUsageDebug(kOneDie, &d), QZ_SML_ERROR_SYSFS);
}

TEST_F(UtilizationTest, SwitchWrites) {
  ClearWrites();
  // A value of 2 is written as "ycore_ap_use 1" to both dies' apuseageswitch, smi and then smi1.
  EXPECT_EQ(qzSmlExSetApUsageSwitch(kTwoDie, 2), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetUsageSwitchByDie(kTwoDie, 1, 4, false), QZ_SML_SUCCESS);
  // Switch 6 is written through apuseageswitch.
  EXPECT_EQ(qzSmlExSetUsageSwitch(kOneDie, 6, true), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetUsageSwitch(kOneDie, 7, true), QZ_SML_ERROR_INVALID_ARGUMENT);
  // Switch 7 and the virtualisation host add no entry to the write log.
  EXPECT_EQ(qzSmlExSetUsageSwitch(kGvm, 6, true), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetApUsageSwitchByDie(kTwoDie, 0, 0), QZ_SML_SUCCESS);
  EXPECT_EQ(Writes(), (std::vector<std::string>{
                          "sys/bus/pci/devices/0000:1a:00.0/smi/apuseageswitch\tycore_ap_use 1",
                          "sys/bus/pci/devices/0000:1a:00.0/smi1/apuseageswitch\tycore_ap_use 1",
                          "sys/bus/pci/devices/0000:1a:00.0/smi1/usageswitch\thbm_band 0",
                          "sys/bus/pci/devices/0000:3b:00.0/smi/apuseageswitch\tycore_ap_use 1",
                          "sys/bus/pci/devices/0000:1a:00.0/smi/apuseageswitch\tycore_ap_use 0",
                      }));
  unsigned enabled = 0;
  ASSERT_EQ(qzSmlExGetApUsageSwitchByDie(kTwoDie, 1, &enabled), QZ_SML_SUCCESS);
  EXPECT_EQ(enabled, 1u);
  QzSmlUsageSwitchInfo s{};
  ASSERT_EQ(qzSmlExGetUsageSwitchByDie(kTwoDie, 1, &s), QZ_SML_SUCCESS);
  // The read-back shows the "hbm_band 0" write from above.
  EXPECT_EQ(s.values[4], 0u);
  // A write the driver refuses: 5, and every die is still written.
  WriteFile(Smi(kTwoDie, 0) + "apuseageswitch.replies", "> ycore_ap_use 0\nycore_ap_use: 0\n");
  // The scripted replies make die 0 read back 0 after the write. The call still writes die 1,
  // which reads 1 below, and returns SYSFS_WRITE.
  EXPECT_EQ(qzSmlExSetApUsageSwitch(kTwoDie, 1), QZ_SML_ERROR_SYSFS_WRITE);
  ASSERT_EQ(qzSmlExGetApUsageSwitchByDie(kTwoDie, 1, &enabled), QZ_SML_SUCCESS);
  EXPECT_EQ(enabled, 1u);
}

}  // namespace
}  // namespace qztest
