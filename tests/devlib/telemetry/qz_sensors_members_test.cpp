// Every member of the sensor and usage areas on the example machine: the
// code for device 0 (dies 0 and 1), 1, 2 and 100, and the members' own
// argument checks.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "qz_sensors_fixture.h"
#include "qzsml.h"

namespace qztest {
namespace {

using Call = std::function<QzSmlReturn(int device, unsigned die)>;

// One member's case. `call` runs the member on a device and a die. `codes` holds the result code
// expected in each of the five columns that EveryMemberOnTheExampleMachine runs.
struct Row {
  const char* member;
  Call call;
  // Device 0 die 0, device 0 die 1, device 1, device 2, device 100 (the
  // plain members take no die and give the same code in both device-0 columns).
  std::array<int, 5> codes;
};

// Buffers large enough for any member.
struct Buffers {
  // The int output shared by the temperature, per-die engine usage, PCIe delay and slot id rows;
  // each call overwrites whatever the call before left.
  int value = 0;
  // Both a plain output (fan control, engine usage, the AP usage switch) and, through count in
  // MemberRows, the in/out count of the array members. For that reason count rewrites it before
  // every call.
  unsigned u = 0;
  // The second unsigned output of fan control. The AP usage and SerDes SNR rows also pass it, and
  // each sets it just before its call.
  unsigned u2 = 0;
  QzSmlTemperatureInfo temp{};
  QzSmlTsTemperatureInfo ts{};
  // Eight entries, matching the count(8) of the voltage-monitor rows. Every other array here is at
  // least as large as the count its row passes, for example snr has 16 entries against count(4).
  QzSmlVoltageMonitorInfo vm[8]{};
  QzSmlMemoryUsageInfo mem{};
  QzSmlIpUsageInfo ip{};
  QzSmlDeviceUsageInfo usage{};
  int ap[256]{};
  QzSmlVpuStatusInfo vpu{};
  QzSmlUsageSwitchInfo sw{};
  QzSmlXpuUsageDebugMaxInfo xmax{};
  QzSmlXpuUsageDebugInfo xdbg{};
  QzSmlPcieLinkInfo link{};
  QzSmlPcieThroughputInfo through{};
  QzSmlPcieUpstreamBandwidthInfo up{};
  QzSmlPcieDmaBandwidthInfo dma[8]{};
  QzSmlVuroLinkBandwidthInfo bw[8]{};
  QzSmlVuroLinkTrafficInfo traffic[8]{};
  unsigned long aer[8]{};
  // Passed to qzSmlExGetVuroLinkInfo with no count, as topo is passed to the two topology members.
  int slots[14]{};
  QzSmlVuroLinkInfo ports[8]{};
  unsigned topo[3]{};
  char text[64]{};
  int status[8]{};
  QzSmlEthBandwidthInfo eth{};
  QzSmlEthSerdesSnrInfo snr[16]{};
  QzSmlOpticalModuleStatusInfo qstatus[3]{};
  QzSmlOpticalModuleInfo qinfo[3]{};
  QzSmlOpticalModuleRegisterInfo qregs[3]{};
  // Sized by QZ_SML_HARVEST_TEXT_SIZE; MembersOwnChecks shows that the member writes nothing at or
  // past that index.
  char harvest[QZ_SML_HARVEST_TEXT_SIZE]{};
};

// Every lambda captures b by reference, so the Buffers must live as long as the rows, and the test
// keeps both in one scope. count sets b.u to n and returns its address. Each call therefore starts
// from the full capacity, even when an earlier call wrote another value back through the same
// pointer.
std::vector<Row> MemberRows(Buffers& b) {
  auto count = [&b](unsigned n) {
    b.u = n;
    return &b.u;
  };
  // The columns are device 0 die 0, device 0 die 1, device 1, device 2 and device 100. A 3 is
  // QZ_SML_ERROR_NOT_SUPPORTED, as powertest::k3 names it. A by-die row can expect 0 in the die-1
  // column because device 0 has two dies.
  const std::array<int, 5> all0{0, 0, 0, 0, 0};
  const std::array<int, 5> cClass{0, 0, 0, 3, 0};  // N-class refused
  const std::array<int, 5> cHost{0, 0, 0, 3, 3};   // N-class and the virtualisation host refused
  const std::array<int, 5> notGvm{0, 0, 0, 0, 3};  // the virtualisation host refused
  // The reverse of cClass on device 2. For example, qzSmlExGetPcieDelay gives 0 on device 2 and 3
  // on devices 0, 1 and 100.
  const std::array<int, 5> nClass{3, 3, 3, 0, 3};  // only N-class
  // Only the Ethernet bandwidth row expects 3 in every column. Every other row uses one of the
  // five patterns above.
  return {
      {"qzSmlExGetTemperature", [&b, count](int d, unsigned) { return qzSmlExGetTemperature(d, 0, &b.value); }, all0},
      {"qzSmlExGetTemperatureByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetTemperatureByDie(d, die, 0, &b.value); }, all0},
      {"qzSmlExGetTemperatureInfo", [&b, count](int d, unsigned) { return qzSmlExGetTemperatureInfo(d, &b.temp); },
       all0},
      {"qzSmlExGetTemperatureInfoByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetTemperatureInfoByDie(d, die, &b.temp); }, all0},
      {"qzSmlExGetTsTemperature", [&b, count](int d, unsigned) { return qzSmlExGetTsTemperature(d, &b.ts); }, cClass},
      {"qzSmlExGetTsTemperatureByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetTsTemperatureByDie(d, die, &b.ts); }, cClass},
      {"qzSmlExGetVoltageMonitorInfo",
       [&b, count](int d, unsigned) { return qzSmlExGetVoltageMonitorInfo(d, count(8), b.vm); }, all0},
      {"qzSmlExGetVoltageMonitorInfoByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetVoltageMonitorInfoByDie(d, die, count(8), b.vm); }, all0},
      {"qzSmlExGetFanControl", [&b, count](int d, unsigned) { return qzSmlExGetFanControl(d, &b.u, &b.u2); }, cClass},
      {"qzSmlExGetMemoryUsage", [&b, count](int d, unsigned) { return qzSmlExGetMemoryUsage(d, &b.mem); }, notGvm},
      {"qzSmlExGetMemoryUsageByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetMemoryUsageByDie(d, die, &b.mem); }, notGvm},
      {"qzSmlExGetIpUsage", [&b, count](int d, unsigned) { return qzSmlExGetIpUsage(d, &b.ip); }, all0},
      {"qzSmlExGetIpUsageByDie", [&b, count](int d, unsigned die) { return qzSmlExGetIpUsageByDie(d, die, &b.ip); },
       all0},
      {"qzSmlExGetDeviceUsage", [&b, count](int d, unsigned) { return qzSmlExGetDeviceUsage(d, &b.usage); }, all0},
      {"qzSmlExGetDeviceUsageByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetDeviceUsageByDie(d, die, &b.usage); }, all0},
      {"qzSmlExGetApUsage",
       [&b, count](int d, unsigned) {
         // Reset before every column because b.u2 goes out by pointer and is shared with the
         // fan-control row, so it may hold anything when this call starts.
         b.u2 = 64;
         return qzSmlExGetApUsage(d, b.ap, count(256), &b.u2);
       },
       cClass},
      {"qzSmlExGetApUsageByDie",
       [&b, count](int d, unsigned die) {
         b.u2 = 64;
         return qzSmlExGetApUsageByDie(d, die, b.ap, count(256), &b.u2);
       },
       cClass},
      {"qzSmlExGetEngineUsage", [&b, count](int d, unsigned) { return qzSmlExGetEngineUsage(d, 1, &b.u); }, all0},
      {"qzSmlExGetEngineUsageByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetEngineUsageByDie(d, die, 1, &b.value); }, all0},
      {"qzSmlExGetVpuStatus", [&b, count](int d, unsigned) { return qzSmlExGetVpuStatus(d, &b.vpu); }, notGvm},
      {"qzSmlExGetVpuStatusTotal", [&b, count](int d, unsigned) { return qzSmlExGetVpuStatusTotal(d, &b.vpu); },
       notGvm},
      {"qzSmlExGetVpuStatusByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetVpuStatusByDie(d, die, &b.vpu); }, notGvm},
      {"qzSmlExGetUsageSwitch", [&b, count](int d, unsigned) { return qzSmlExGetUsageSwitch(d, &b.sw); }, cClass},
      {"qzSmlExGetUsageSwitchByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetUsageSwitchByDie(d, die, &b.sw); }, cClass},
      {"qzSmlExGetXpuUsageDebugMax", [&b, count](int d, unsigned) { return qzSmlExGetXpuUsageDebugMax(d, &b.xmax); },
       cClass},
      {"qzSmlExGetXpuUsageDebugMaxByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetXpuUsageDebugMaxByDie(d, die, &b.xmax); }, cClass},
      {"qzSmlExGetXpuUsageDebug", [&b, count](int d, unsigned) { return qzSmlExGetXpuUsageDebug(d, &b.xdbg); }, cClass},
      {"qzSmlExGetXpuUsageDebugByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetXpuUsageDebugByDie(d, die, &b.xdbg); }, cClass},
      {"qzSmlExGetApUsageSwitch", [&b, count](int d, unsigned) { return qzSmlExGetApUsageSwitch(d, &b.u); }, cHost},
      {"qzSmlExGetApUsageSwitchByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetApUsageSwitchByDie(d, die, &b.u); }, cHost},
      {"qzSmlExGetPcieLinkInfo", [&b, count](int d, unsigned) { return qzSmlExGetPcieLinkInfo(d, &b.link); }, all0},
      {"qzSmlExGetPcieMaxLinkInfo", [&b, count](int d, unsigned) { return qzSmlExGetPcieMaxLinkInfo(d, &b.link); },
       all0},
      {"qzSmlExGetPcieThroughput", [&b, count](int d, unsigned) { return qzSmlExGetPcieThroughput(d, &b.through); },
       all0},
      {"qzSmlExGetPcieUpstreamBandwidth",
       [&b, count](int d, unsigned) { return qzSmlExGetPcieUpstreamBandwidth(d, &b.up); }, all0},
      {"qzSmlExGetPcieDmaBandwidth",
       [&b, count](int d, unsigned) { return qzSmlExGetPcieDmaBandwidth(d, b.dma, count(8)); }, all0},
      {"qzSmlExGetPcieDmaBandwidthByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetPcieDmaBandwidthByDie(d, die, b.dma, count(8)); }, all0},
      {"qzSmlExGetPcieDelay", [&b, count](int d, unsigned) { return qzSmlExGetPcieDelay(d, &b.value); }, nClass},
      {"qzSmlExGetPcieSlotId", [&b, count](int d, unsigned) { return qzSmlExGetPcieSlotId(d, &b.value); }, all0},
      {"qzSmlExGetVuroLinkBandwidth",
       [&b, count](int d, unsigned) { return qzSmlExGetVuroLinkBandwidth(d, 0, count(8), b.bw); }, cHost},
      {"qzSmlExGetVuroLinkBandwidthByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetVuroLinkBandwidthByDie(d, die, 1, count(8), b.bw); }, cHost},
      {"qzSmlExGetVuroLinkTrafficStat",
       [&b, count](int d, unsigned) { return qzSmlExGetVuroLinkTrafficStat(d, 0, count(8), b.traffic); }, cHost},
      {"qzSmlExGetVuroLinkTrafficStatByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetVuroLinkTrafficStatByDie(d, die, 1, count(8), b.traffic); },
       cHost},
      {"qzSmlExGetVuroLinkAerCount",
       [&b, count](int d, unsigned) { return qzSmlExGetVuroLinkAerCount(d, count(8), b.aer); }, cHost},
      {"qzSmlExGetVuroLinkAerCountByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetVuroLinkAerCountByDie(d, die, count(8), b.aer); }, cHost},
      {"qzSmlExGetVuroLinkInfo", [&b, count](int d, unsigned) { return qzSmlExGetVuroLinkInfo(d, b.slots); }, cHost},
      {"qzSmlExGetVuroLinkInfoByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetVuroLinkInfoByDie(d, die, b.ports, count(8)); }, cHost},
      {"qzSmlExGetVuroLinkTopology", [&b, count](int d, unsigned) { return qzSmlExGetVuroLinkTopology(d, b.topo); },
       cClass},
      {"qzSmlExGetVuroLinkTopologyByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetVuroLinkTopologyByDie(d, die, b.topo); }, cClass},
      {"qzSmlExGetVuroLinkControl",
       [&b, count](int d, unsigned) { return qzSmlExGetVuroLinkControl(d, &b.value, b.text, count(64)); }, cHost},
      {"qzSmlExGetVuroLinkControlByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetVuroLinkControlByDie(d, die, &b.value, b.text, count(64)); },
       cHost},
      {"qzSmlExGetVuroLinkStatus",
       [&b, count](int d, unsigned) { return qzSmlExGetVuroLinkStatus(d, b.status, count(8)); }, cHost},
      {"qzSmlExGetVuroLinkStatusByDie",
       [&b, count](int d, unsigned die) { return qzSmlExGetVuroLinkStatusByDie(d, die, b.status, count(8)); }, cHost},
      {"qzSmlExGetEthBandwidth",
       [&b, count](int d, unsigned) { return qzSmlExGetEthBandwidth(d, &b.eth); },
       {3, 3, 3, 3, 3}},
      {"qzSmlExGetEthSerdesSnr",
       [&b, count](int d, unsigned) {
         // Set to 4 before every call for the same reason as b.u2 in the AP usage rows. count(4)
         // offers only 4 of the 16 snr entries.
         b.u2 = 4;
         return qzSmlExGetEthSerdesSnr(d, b.snr, count(4), &b.u2);
       },
       cHost},
      {"qzSmlExGetOpticalModuleStatus",
       [&b, count](int d, unsigned) { return qzSmlExGetOpticalModuleStatus(d, b.qstatus, count(3)); }, cClass},
      {"qzSmlExGetOpticalModuleInfo",
       [&b, count](int d, unsigned) { return qzSmlExGetOpticalModuleInfo(d, b.qinfo, count(3)); }, cClass},
      {"qzSmlExReadOpticalModuleRegisters",
       [&b, count](int d, unsigned) { return qzSmlExReadOpticalModuleRegisters(d, b.qregs, count(3)); }, cClass},
      {"qzSmlExGetHarvestInfo", [&b, count](int d, unsigned) { return qzSmlExGetHarvestInfo(d, b.harvest); }, cClass},
      // The setters last: they change what the readers above read.
      {"qzSmlExSetFanControl", [&b, count](int d, unsigned) { return qzSmlExSetFanControl(d, 3000); }, cClass},
      {"qzSmlExSetUsageSwitch", [&b, count](int d, unsigned) { return qzSmlExSetUsageSwitch(d, 0, true); }, cClass},
      {"qzSmlExSetUsageSwitchByDie",
       [&b, count](int d, unsigned die) { return qzSmlExSetUsageSwitchByDie(d, die, 3, false); }, cClass},
      {"qzSmlExSetApUsageSwitch", [&b, count](int d, unsigned) { return qzSmlExSetApUsageSwitch(d, 1); }, cHost},
      {"qzSmlExSetApUsageSwitchByDie",
       [&b, count](int d, unsigned die) { return qzSmlExSetApUsageSwitchByDie(d, die, 0); }, cHost},
      {"qzSmlExSetPcieSpeed", [&b, count](int d, unsigned) { return qzSmlExSetPcieSpeed(d, 4); }, nClass},
      {"qzSmlExSetPcieDelay", [&b, count](int d, unsigned) { return qzSmlExSetPcieDelay(d, 100); }, nClass},
      {"qzSmlExSetVuroLinkControl", [&b, count](int d, unsigned) { return qzSmlExSetVuroLinkControl(d, 1); }, cHost},
      {"qzSmlExSetVuroLinkControlByDie",
       [&b, count](int d, unsigned die) { return qzSmlExSetVuroLinkControlByDie(d, die, 2); }, cHost},
  };
}

// Adds nothing to SensorsMachineTest. Under the gtest rules each TEST_F gets a fresh fixture
// object of its own.
class SensorsMembersTest : public SensorsMachineTest {};

TEST_F(SensorsMembersTest, EveryMemberOnTheExampleMachine) {
  Buffers buffers;
  const std::vector<Row> rows = MemberRows(buffers);
  // The same count as the header members that the frame test declares, so a row dropped here fails
  // at once instead of quietly testing fewer members.
  ASSERT_EQ(rows.size(), 67u);
  // Device 0 appears twice, with dies 0 and 1. The other columns use die 0, which the plain
  // members ignore.
  const int devices[] = {kTwoDie, kTwoDie, kOneDie, kNClass, kGvm};
  const unsigned dies[] = {0, 1, 0, 0, 0};
  // Prints a table of the codes actually returned, with member names padded to 36 characters, so a
  // run shows every code even where all expectations hold.
  std::printf("%-36s %5s %5s %5s %5s %5s\n", "member", "0/0", "0/1", "1", "2", "100");
  for (const Row& row : rows) {
    std::array<int, 5> got{};
    // The calls of a row run in column order, and the rows run in table order. So the setters'
    // writes happen only after every reader row has run on all five columns.
    for (int c = 0; c < 5; ++c) got[c] = row.call(devices[c], dies[c]);
    std::printf("%-36s %5d %5d %5d %5d %5d\n", row.member, got[0], got[1], got[2], got[3], got[4]);
    // std::array equality compares all five codes at once, and the member name marks which row
    // failed.
    EXPECT_EQ(got, row.codes) << row.member;
  }
}

TEST_F(SensorsMembersTest, MembersOwnChecks) {
  // Lookup before the pointer test: an unknown index gives 6 with a null
  // pointer; a known device with a null pointer 9, also before the die check.
  EXPECT_EQ(qzSmlExGetEngineUsage(kNoDevice, 1, nullptr), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  // The same call on a known device is refused for its null pointer, giving 9.
  EXPECT_EQ(qzSmlExGetEngineUsage(kOneDie, 1, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetEngineUsageByDie(kNoDevice, 0, 1, nullptr), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  // Die 3 is past device 1's single die, yet the null pointer is refused first with 9, so the die
  // check comes after the pointer check.
  EXPECT_EQ(qzSmlExGetEngineUsageByDie(kOneDie, 3, 1, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetApUsageSwitch(kNoDevice, nullptr), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetApUsageSwitchByDie(kTwoDie, 3, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  unsigned enabled = 77;
  // With a real pointer, the same die 3 on the two-die device reaches the die check and gives 7.
  EXPECT_EQ(qzSmlExGetApUsageSwitchByDie(kTwoDie, 3, &enabled), QZ_SML_ERROR_INVALID_DIE);
  // The standard order: the pointer first.
  EXPECT_EQ(qzSmlExGetTemperature(kNoDevice, 0, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  int value = -5;
  // Device 1 has one die, so die 1 gives 7, and value keeps its -5 because the refusal wrote
  // nothing to it.
  EXPECT_EQ(qzSmlExGetTemperatureByDie(kOneDie, 1, 0, &value), QZ_SML_ERROR_INVALID_DIE);
  EXPECT_EQ(value, -5);
  // A DMA count of 0: 9 from the device-level member whatever the index; the
  // per-die member leaves it to the service, after the device checks.
  QzSmlPcieDmaBandwidthInfo items[2];
  unsigned zero = 0;
  // A zero count gives 9 whether the device is 57 or 1. A null count pointer is refused the same
  // way.
  EXPECT_EQ(qzSmlExGetPcieDmaBandwidth(kNoDevice, items, &zero), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetPcieDmaBandwidth(kOneDie, items, &zero), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetPcieDmaBandwidth(kOneDie, items, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  // The per-die form checks the device first, so device 57 gives 6. On device 1 the zero count
  // gets past the device checks and still comes back as 9.
  EXPECT_EQ(qzSmlExGetPcieDmaBandwidthByDie(kNoDevice, 0, items, &zero), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetPcieDmaBandwidthByDie(kOneDie, 0, items, &zero), QZ_SML_ERROR_INVALID_ARGUMENT);
  // Harvest writes at most 1025 bytes.
  char text[QZ_SML_HARVEST_TEXT_SIZE + 8];
  // Every byte starts as 'x', so any byte the member does not write keeps that value.
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(qzSmlExGetHarvestInfo(kOneDie, text), QZ_SML_SUCCESS);
  // The text that the example machine gives for device 1. EXPECT_STREQ needs the member to end it
  // with a NUL inside the buffer, since the rest of the buffer is 'x'.
  EXPECT_STREQ(text, "ycore harvest:0x0;vpu harvest:0x3;dpc mask:0xfd;");
  // The byte at index QZ_SML_HARVEST_TEXT_SIZE, the first one past the harvest size, is still 'x',
  // so the member wrote nothing there.
  EXPECT_EQ(text[QZ_SML_HARVEST_TEXT_SIZE], 'x');
}

}  // namespace
}  // namespace qztest
