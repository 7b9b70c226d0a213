// The frame of every power and internal power-management member: null
// pointers (9), unknown devices (6) and dies not below the die count (7)
// are refused before any attribute is touched and leave every output as it
// was.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "devlib/telemetry/qz_member_frame_table.h"
#include "devlib/telemetry/qz_power_test_support.h"
#include "qzsml.h"

namespace {

using namespace powertest;

// The rows are built once in a function-local static, which C++ initializes safely even under
// threads, and every test shares them. Each row gives the member's kind, whether its call passes a
// c.Ptr pointer (true exactly for those rows here), the member and its arguments. c.device and
// c.die are filled per case, and a pointer's index keeps the pointer arguments of one call apart.
const std::vector<frametable::MemberRow>& Members() {
  static const std::vector<frametable::MemberRow> rows = {
      // QzPower
      FRAME_ROW(kDevice, true, qzSmlExGetPmbusRailInfo, c.device, 1, c.Ptr<int>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetPmbusRailInfoByDie, c.device, c.die, 1, c.Ptr<int>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetBoardPowerInfo, c.device, c.Ptr<unsigned>(0),
                c.Ptr<QzSmlBoardWayElectricInfo>(1)),
      FRAME_ROW(kDevice, true, qzSmlExGetIpPowerState, c.device, 1, c.Ptr<int>(0), c.Ptr<unsigned>(1)),
      FRAME_ROW(kByDie, true, qzSmlExGetIpPowerStateByDie, c.device, c.die, 1, c.Ptr<int>(0), c.Ptr<unsigned>(1)),
      FRAME_ROW(kDevice, true, qzSmlExGetCapability, c.device, c.Ptr<unsigned>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetHighPowerMode, c.device, c.Ptr<unsigned>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetHighPowerModeByDie, c.device, c.die, c.Ptr<unsigned>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetHighPowerMode, c.device, 1),
      FRAME_ROW(kByDie, false, qzSmlExSetHighPowerModeByDie, c.device, c.die, 1),
      // QzPowerInternal
      FRAME_ROW(kDevice, true, qzSmlExGetCoarseClockGating, c.device, c.Ptr<unsigned>(0), c.Ptr<unsigned>(1)),
      FRAME_ROW(kByDie, true, qzSmlExGetCoarseClockGatingByDie, c.device, c.die, c.Ptr<unsigned>(0),
                c.Ptr<unsigned>(1)),
      FRAME_ROW(kDevice, false, qzSmlExSetCoarseClockGating, c.device, 0, 1, 0),
      FRAME_ROW(kByDie, false, qzSmlExSetCoarseClockGatingByDie, c.device, c.die, 0, 1, 0),
      FRAME_ROW(kDevice, false, qzSmlExSetRailVoltage, c.device, 1, 800),
      FRAME_ROW(kByDie, false, qzSmlExSetRailVoltageByDie, c.device, c.die, 800),
      FRAME_ROW(kDevice, true, qzSmlExGetIpPowerStateInfo, c.device, c.Ptr<QzSmlIpPowerStateInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetIpPowerStateInfoByDie, c.device, c.die, c.Ptr<QzSmlIpPowerStateInfo>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetMediumClockGating, c.device, 6, 1),
      FRAME_ROW(kByDie, false, qzSmlExSetMediumClockGatingByDie, c.device, c.die, 6, 1),
      FRAME_ROW(kDevice, true, qzSmlExReadPd, c.device, c.Ptr<const int>(0), c.Ptr<unsigned>(1)),
      FRAME_ROW(kByDie, true, qzSmlExReadPdByDie, c.device, c.die, c.Ptr<const int>(0), c.Ptr<unsigned>(1)),
      FRAME_ROW(kDevice, true, qzSmlExGetDrmInfo, c.device, c.Ptr<QzSmlDrmInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetDrmInfoByDie, c.device, c.die, c.Ptr<QzSmlDrmInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetDidtValue, c.device, c.Ptr<unsigned>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetDidtValueByDie, c.device, c.die, c.Ptr<unsigned>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetDidtValue, c.device, 40),
      FRAME_ROW(kByDie, false, qzSmlExSetDidtValueByDie, c.device, c.die, 40),
      FRAME_ROW(kDevice, true, qzSmlExGetIpVoltageCurrent, c.device, c.Ptr<const unsigned>(0), c.Ptr<unsigned>(1)),
      FRAME_ROW(kByDie, true, qzSmlExGetIpVoltageCurrentByDie, c.device, c.die, c.Ptr<const unsigned>(0),
                c.Ptr<unsigned>(1)),
      FRAME_ROW(kDevice, true, qzSmlExGetDpmControl, c.device, c.Ptr<QzSmlDpmControlInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetDpmControlByDie, c.device, c.die, c.Ptr<QzSmlDpmControlInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetRailVoltages, c.device, c.Ptr<QzSmlRailValueInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetRailCurrents, c.device, c.Ptr<QzSmlRailValueInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetRailPowers, c.device, c.Ptr<QzSmlRailValueInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetRailPowerInfo, c.device, c.Ptr<QzSmlRailPowerInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetRailPowerInfoByDie, c.device, c.die, c.Ptr<QzSmlRailPowerInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetBoardElectricInfo, c.device, c.Ptr<QzSmlBoardWayElectricInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetBoardElectricInfoV2, c.device, c.Ptr<QzSmlBoardWayElectricInfo>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetPciePowerState, c.device, 0),
      FRAME_ROW(kDevice, true, qzSmlExGetDidtConfig, c.device, c.Ptr<QzSmlDidtInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetDidtConfigByDie, c.device, c.die, c.Ptr<QzSmlDidtInfo>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetDidtEnable, c.device, 1),
      FRAME_ROW(kByDie, false, qzSmlExSetDidtEnableByDie, c.device, c.die, 1),
      FRAME_ROW(kDevice, true, qzSmlExGetDidtDdcConfig, c.device, c.Ptr<QzSmlDidtInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetDidtDdcConfigByDie, c.device, c.die, c.Ptr<QzSmlDidtInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetDidtDdcValue, c.device, c.Ptr<unsigned>(0)),
      FRAME_ROW(kByDieUnchecked, true, qzSmlExGetDidtDdcValueByDie, c.device, c.die, c.Ptr<unsigned>(0)),
      FRAME_ROW(kDevice, true, qzSmlExSetDidtDdcConfig, c.device, c.Ptr<const QzSmlDidtInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExSetDidtDdcConfigByDie, c.device, c.die, c.Ptr<const QzSmlDidtInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetDpmUsage, c.device, c.Ptr<QzSmlDpmUsageInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetDpmUsageByDie, c.device, c.die, c.Ptr<QzSmlDpmUsageInfo>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetDpmUsage, c.device, 10, 1),
      FRAME_ROW(kByDie, false, qzSmlExSetDpmUsageByDie, c.device, c.die, 10, 1),
      FRAME_ROW(kDevice, true, qzSmlExGetDpmFeatures, c.device, c.Ptr<QzSmlDpmFeatureInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetDpmFeaturesByDie, c.device, c.die, c.Ptr<QzSmlDpmFeatureInfo>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetDpmFeature, c.device, 7, 0, 1),
      FRAME_ROW(kByDie, false, qzSmlExSetDpmFeatureByDie, c.device, c.die, 7, 0, 1),
      FRAME_ROW(kDevice, true, qzSmlExGetEepromMarginControl, c.device, c.Ptr<QzSmlEepromMarginInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetEepromMarginControlByDie, c.device, c.die, c.Ptr<QzSmlEepromMarginInfo>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetEepromMarginEnable, c.device, 1, 1),
      FRAME_ROW(kByDie, false, qzSmlExSetEepromMarginEnableByDie, c.device, c.die, 1, 1),
      FRAME_ROW(kDevice, false, qzSmlExSetEepromMarginValue, c.device, 3, 150),
      FRAME_ROW(kByDie, false, qzSmlExSetEepromMarginValueByDie, c.device, c.die, 3, 150),
      FRAME_ROW(kDevice, true, qzSmlExGetPowerPersistControl, c.device, c.Ptr<unsigned>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetPowerPersistControlByDie, c.device, c.die, c.Ptr<unsigned>(0)),
      FRAME_ROW(kDevice, false, qzSmlExSetPowerPersistControl, c.device, 1),
      FRAME_ROW(kByDie, false, qzSmlExSetPowerPersistControlByDie, c.device, c.die, 1),
      FRAME_ROW(kDevice, true, qzSmlExGetDidtParams, c.device, c.Ptr<QzSmlDidtParamInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetDidtParamsByDie, c.device, c.die, c.Ptr<QzSmlDidtParamInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExSetDidtParams, c.device, c.Ptr<const QzSmlDidtParamInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExSetDidtParamsByDie, c.device, c.die, c.Ptr<const QzSmlDidtParamInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExGetDidtExtParams, c.device, c.Ptr<QzSmlDidtExtParamInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExGetDidtExtParamsByDie, c.device, c.die, c.Ptr<QzSmlDidtExtParamInfo>(0)),
      FRAME_ROW(kDevice, true, qzSmlExSetDidtExtParams, c.device, c.Ptr<const QzSmlDidtExtParamInfo>(0)),
      FRAME_ROW(kByDie, true, qzSmlExSetDidtExtParamsByDie, c.device, c.die, c.Ptr<const QzSmlDidtExtParamInfo>(0)),
  };
  // Returned by reference to the static, so callers see the same row objects each time.
  return rows;
}

class PowerMemberFrame : public PowerExampleTest {};

TEST_F(PowerMemberFrame, TheTableHoldsEveryMemberOfTheHeader) {
  // The declared members come from the power header, and 76 of them are expected.
  const std::set<std::string> declared = frametable::DeclaredMembers("power");
  EXPECT_EQ(declared.size(), 76u);
  // Set equality fails both for a header member with no row and for a row naming an undeclared
  // member, so the table cannot fall behind the header.
  EXPECT_EQ(frametable::TableMembers(Members()), declared);
}

TEST_F(PowerMemberFrame, RefusalsTouchNothing) {
  frametable::ExpectRefusalsTouchNothing(
      Members(), [this] { return Writes(); }, [this] { ClearWrites(); });
}

TEST_F(PowerMemberFrame, DdcValueByDieTakesAnyDie) {
  // The one member without a die check hands every die to the service: on
  // a one-die board die 1 has no folder (4), never 7.
  unsigned value = 5;
  // Die 1 on the one-die board is not refused with 7. The service looks for a die 1 folder, finds
  // none and returns 4, leaving value at 5.
  EXPECT_EQ(qzSmlExGetDidtDdcValueByDie(kOneDie, 1, &value), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(value, 5u);
  // UINT_MAX on the two-die board also reaches the service, which answers with success and 121.
  EXPECT_EQ(qzSmlExGetDidtDdcValueByDie(kTwoDie, UINT_MAX, &value), QZ_SML_SUCCESS);
  EXPECT_EQ(value, 121u);
}

}  // namespace
