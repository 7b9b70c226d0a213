// The frame of every temperature, voltage-monitor, fan, usage, PCIe,
// inter-GPU link, Ethernet, optical-module and harvest member: null pointers
// (9), unknown devices (6) and dies not below the die count (7) are refused
// in each member's order before any attribute is touched, and leave every
// output as it was.
#include <gtest/gtest.h>

#include <vector>

#include "devlib/telemetry/qz_member_frame_table.h"
#include "devlib/telemetry/qz_sensors_fixture.h"
#include "qzsml.h"

namespace {

// Builds the table that both tests below share, with one FRAME_ROW for each member of the sensor
// and usage header. Each row gives a row kind, a flag, the member, and the arguments it is called
// with, in the member's own order. The flag is true on every reader row and false on every setter
// row. The kinds pair a device-level form with a per-die form: kDevice with kByDie, and
// kLookupFirst with kLookupFirstByDie. The two lookup-first pairs are qzSmlExGetEngineUsage and
// qzSmlExGetApUsageSwitch. These are the members that MembersOwnChecks shows giving 6 for an
// unknown device even with a null pointer.
const std::vector<frametable::MemberRow>& Members() {
  // The vector is a function-local static, so it is built once, on the first call, and both tests
  // read the very same rows. In every by-die row the die comes right after the device, as the
  // members take it. Setter rows pass plain values such as 3000, 100 or 4 and no output pointer,
  // so their rows have nothing of their own for a refusal to leave untouched. Reader rows number
  // their output pointers from 0 upward in argument order, for example 0, 1 and 2 for the three
  // outputs of qzSmlExGetApUsage.
  static const std::vector<frametable::MemberRow> rows = {
      // QzTemperature
      FRAME_ROW(kDevice, true, qzSmlExGetTemperature, c.device, 0, c.Ptr<int>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetTemperatureByDie, c.device, c.die, 0, c.Ptr<int>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetTemperatureInfo, c.device, c.Ptr<QzSmlTemperatureInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetTemperatureInfoByDie, c.device, c.die, c.Ptr<QzSmlTemperatureInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetTsTemperature, c.device, c.Ptr<QzSmlTsTemperatureInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetTsTemperatureByDie, c.device, c.die, c.Ptr<QzSmlTsTemperatureInfo>(0)),
      // QzVoltageMonitor
      FRAME_ROW(kDevice, true, qzSmlExGetVoltageMonitorInfo, c.device, c.Ptr<unsigned>(0),
                c.Ptr<QzSmlVoltageMonitorInfo>(1)),
      FRAME_ROW(kByDie, true, qzSmlExGetVoltageMonitorInfoByDie, c.device, c.die, c.Ptr<unsigned>(0),
                c.Ptr<QzSmlVoltageMonitorInfo>(1)),
      // QzFan
      FRAME_ROW(kDevice, true, qzSmlExGetFanControl, c.device, c.Ptr<unsigned>(0), c.Ptr<unsigned>(1)),
      FRAME_ROW(kDevice, false, qzSmlExSetFanControl, c.device, 3000),
      // QzUtilization
      FRAME_ROW(kDevice, true, qzSmlExGetMemoryUsage, c.device, c.Ptr<QzSmlMemoryUsageInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetMemoryUsageByDie, c.device, c.die, c.Ptr<QzSmlMemoryUsageInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetIpUsage, c.device, c.Ptr<QzSmlIpUsageInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetIpUsageByDie, c.device, c.die, c.Ptr<QzSmlIpUsageInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetDeviceUsage, c.device, c.Ptr<QzSmlDeviceUsageInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetDeviceUsageByDie, c.device, c.die, c.Ptr<QzSmlDeviceUsageInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetApUsage, c.device, c.Ptr<int>(0), c.Ptr<unsigned>(1), c.Ptr<unsigned>(2)),
      FRAME_ROW(kByDie, true, qzSmlExGetApUsageByDie, c.device, c.die, c.Ptr<int>(0), c.Ptr<unsigned>(1),
                c.Ptr<unsigned>(2)),
      FRAME_ROW(kLookupFirst, true, qzSmlExGetEngineUsage, c.device, 1, c.Ptr<unsigned>(0)),
      FRAME_ROW(kLookupFirstByDie, true, qzSmlExGetEngineUsageByDie, c.device, c.die, 1, c.Ptr<int>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetVpuStatus, c.device, c.Ptr<QzSmlVpuStatusInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetVpuStatusTotal, c.device, c.Ptr<QzSmlVpuStatusInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetVpuStatusByDie, c.device, c.die, c.Ptr<QzSmlVpuStatusInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetUsageSwitch, c.device, c.Ptr<QzSmlUsageSwitchInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetUsageSwitchByDie, c.device, c.die, c.Ptr<QzSmlUsageSwitchInfo>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetUsageSwitch, c.device, 0, true),
      FRAME_ROW(kByDie, false, qzSmlExSetUsageSwitchByDie, c.device, c.die, 3, false),
      FRAME_ROW(kDevice, true, qzSmlExGetXpuUsageDebugMax, c.device, c.Ptr<QzSmlXpuUsageDebugMaxInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetXpuUsageDebugMaxByDie, c.device, c.die, c.Ptr<QzSmlXpuUsageDebugMaxInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetXpuUsageDebug, c.device, c.Ptr<QzSmlXpuUsageDebugInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetXpuUsageDebugByDie, c.device, c.die, c.Ptr<QzSmlXpuUsageDebugInfo>(0)),
      FRAME_ROW(kLookupFirst, true, qzSmlExGetApUsageSwitch, c.device, c.Ptr<unsigned>(0)),
      FRAME_ROW(kLookupFirstByDie, true, qzSmlExGetApUsageSwitchByDie, c.device, c.die, c.Ptr<unsigned>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetApUsageSwitch, c.device, 1),
      FRAME_ROW(kByDie, false, qzSmlExSetApUsageSwitchByDie, c.device, c.die, 0),
      // QzPcie
      FRAME_ROW(kDevice, true, qzSmlExGetPcieLinkInfo, c.device, c.Ptr<QzSmlPcieLinkInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetPcieMaxLinkInfo, c.device, c.Ptr<QzSmlPcieLinkInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetPcieThroughput, c.device, c.Ptr<QzSmlPcieThroughputInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetPcieUpstreamBandwidth, c.device, c.Ptr<QzSmlPcieUpstreamBandwidthInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetPcieDmaBandwidth, c.device, c.Ptr<QzSmlPcieDmaBandwidthInfo>(0),
                c.Ptr<unsigned>(1)),
      FRAME_ROW(kByDie, true, qzSmlExGetPcieDmaBandwidthByDie, c.device, c.die, c.Ptr<QzSmlPcieDmaBandwidthInfo>(0),
                c.Ptr<unsigned>(1)),
      FRAME_ROW(kDevice, false, qzSmlExSetPcieSpeed, c.device, 4),
      FRAME_ROW(kDevice, true, qzSmlExGetPcieDelay, c.device, c.Ptr<int>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetPcieDelay, c.device, 100),
      FRAME_ROW(kDevice, true, qzSmlExGetPcieSlotId, c.device, c.Ptr<int>(0)),
      // QzVuroLink
      FRAME_ROW(kDevice, true, qzSmlExGetVuroLinkBandwidth, c.device, 0, c.Ptr<unsigned>(0),
                c.Ptr<QzSmlVuroLinkBandwidthInfo>(1)),
      FRAME_ROW(kByDie, true, qzSmlExGetVuroLinkBandwidthByDie, c.device, c.die, 1, c.Ptr<unsigned>(0),
                c.Ptr<QzSmlVuroLinkBandwidthInfo>(1)),
      FRAME_ROW(kDevice, true, qzSmlExGetVuroLinkTrafficStat, c.device, 0, c.Ptr<unsigned>(0),
                c.Ptr<QzSmlVuroLinkTrafficInfo>(1)),
      FRAME_ROW(kByDie, true, qzSmlExGetVuroLinkTrafficStatByDie, c.device, c.die, 1, c.Ptr<unsigned>(0),
                c.Ptr<QzSmlVuroLinkTrafficInfo>(1)),
      FRAME_ROW(kDevice, true, qzSmlExGetVuroLinkAerCount, c.device, c.Ptr<unsigned>(0), c.Ptr<unsigned long>(1)),
      FRAME_ROW(kByDie, true, qzSmlExGetVuroLinkAerCountByDie, c.device, c.die, c.Ptr<unsigned>(0),
                c.Ptr<unsigned long>(1)),
      FRAME_ROW(kDevice, true, qzSmlExGetVuroLinkInfo, c.device, c.Ptr<int>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetVuroLinkInfoByDie, c.device, c.die, c.Ptr<QzSmlVuroLinkInfo>(0),
                c.Ptr<unsigned>(1)),
      FRAME_ROW(kDevice, true, qzSmlExGetVuroLinkTopology, c.device, c.Ptr<unsigned>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetVuroLinkTopologyByDie, c.device, c.die, c.Ptr<unsigned>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetVuroLinkControl, c.device, c.Ptr<int>(0), c.Ptr<char>(1), c.Ptr<unsigned>(2)),
      FRAME_ROW(kByDie, true, qzSmlExGetVuroLinkControlByDie, c.device, c.die, c.Ptr<int>(0), c.Ptr<char>(1),
                c.Ptr<unsigned>(2)),
      FRAME_ROW(kDevice, false, qzSmlExSetVuroLinkControl, c.device, 1),
      FRAME_ROW(kByDie, false, qzSmlExSetVuroLinkControlByDie, c.device, c.die, 2),
      FRAME_ROW(kDevice, true, qzSmlExGetVuroLinkStatus, c.device, c.Ptr<int>(0), c.Ptr<unsigned>(1)),
      FRAME_ROW(kByDie, true, qzSmlExGetVuroLinkStatusByDie, c.device, c.die, c.Ptr<int>(0), c.Ptr<unsigned>(1)),
      // QzEth
      FRAME_ROW(kDevice, true, qzSmlExGetEthBandwidth, c.device, c.Ptr<QzSmlEthBandwidthInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetEthSerdesSnr, c.device, c.Ptr<QzSmlEthSerdesSnrInfo>(0), c.Ptr<unsigned>(1),
                c.Ptr<unsigned>(2)),
      // QzOpticalModule
      FRAME_ROW(kDevice, true, qzSmlExGetOpticalModuleStatus, c.device, c.Ptr<QzSmlOpticalModuleStatusInfo>(0),
                c.Ptr<unsigned>(1)),
      FRAME_ROW(kDevice, true, qzSmlExGetOpticalModuleInfo, c.device, c.Ptr<QzSmlOpticalModuleInfo>(0),
                c.Ptr<unsigned>(1)),
      FRAME_ROW(kDevice, true, qzSmlExReadOpticalModuleRegisters, c.device, c.Ptr<QzSmlOpticalModuleRegisterInfo>(0),
                c.Ptr<unsigned>(1)),
      // QzHarvest
      FRAME_ROW(kDevice, true, qzSmlExGetHarvestInfo, c.device, c.Ptr<char>(0)),
  };
  // A const reference to the static is returned, so callers share the one table instead of
  // rebuilding it, and the reference stays valid until the program ends.
  return rows;
}

// An empty subclass. The tests need only what SensorsMachineTest already gives: the example
// machine with the library started, and its Writes and ClearWrites helpers over that machine's
// write log.
class SensorsMemberFrame : public qztest::SensorsMachineTest {};

// Compares the table with the header in two ways. The count fixes how many members the header
// declares. The equality then fails both for a declared member that has no row and for a row that
// names a member the header does not declare.
TEST_F(SensorsMemberFrame, TheTableHoldsEveryMemberOfTheHeader) {
  const std::set<std::string> declared = frametable::DeclaredMembers("telemetry II");
  // The members test asserts the same 67 for its rows, so a member added to the header needs a row
  // in this table and one in MemberRows before both tests pass again.
  EXPECT_EQ(declared.size(), 67u);
  // Because the comparison is by member name, the order of the rows plays no part here, and the
  // rows can stay grouped by area as they are.
  EXPECT_EQ(frametable::TableMembers(Members()), declared);
}

// Runs the shared refusal check over every row of the table: null pointers, unknown devices and
// dies not below the die count, as the file's opening comment lists them.
TEST_F(SensorsMemberFrame, RefusalsTouchNothing) {
  // The check reaches the write log only through these two lambdas. They capture this, so they
  // read and clear the log of this test's own copy of the example machine and not that of any
  // other test.
  frametable::ExpectRefusalsTouchNothing(
      Members(), [this] { return Writes(); }, [this] { ClearWrites(); });
}

}  // namespace
