// The frame of every power and internal power-management member: null
// pointers (9), unknown devices (6) and dies not below the die count (7)
// are refused before any attribute is touched and leave every output as it
// was.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devlib/telemetry/qz_power_test_support.h"
#include "qzsml.h"
#include "support/qz_test_support.h"

namespace {

using namespace powertest;

constexpr int kUnknownIndex = 77;
constexpr int kUnusable = 3;  // present but unusable board of the example machine
constexpr unsigned char kFill = 0x5a;

// The arguments of one call: the device, the die, and either null pointers
// or buffers filled with kFill.
struct Call {
  int device;
  unsigned die;
  bool null;
  unsigned char (*buffers)[512];
  template <class T>
  T* Ptr(int i) const {
    return null ? nullptr : reinterpret_cast<T*>(buffers[i]);
  }
};

enum Kind { kDevice, kByDie, kByDieUnchecked };

struct MemberRow {
  const char* name;
  Kind kind;
  bool pointers;
  std::function<QzSmlReturn(const Call&)> call;
};

#define ROW(kind, pointers, name, ...)                                     \
  {                                                                        \
#name, kind, pointers, [](const Call& c) { return name(__VA_ARGS__); } \
  }

const std::vector<MemberRow>& Members() {
  static const std::vector<MemberRow> rows = {
      // QzPower
      ROW(kDevice, true, qzSmlExGetPmbusRailInfo, c.device, 1, c.Ptr<int>(0)),
      ROW(kByDie, true, qzSmlExGetPmbusRailInfoByDie, c.device, c.die, 1, c.Ptr<int>(0)),
      ROW(kDevice, true, qzSmlExGetBoardPowerInfo, c.device, c.Ptr<unsigned>(0), c.Ptr<QzSmlBoardWayElectricInfo>(1)),
      ROW(kDevice, true, qzSmlExGetIpPowerState, c.device, 1, c.Ptr<int>(0), c.Ptr<unsigned>(1)),
      ROW(kByDie, true, qzSmlExGetIpPowerStateByDie, c.device, c.die, 1, c.Ptr<int>(0), c.Ptr<unsigned>(1)),
      ROW(kDevice, true, qzSmlExGetCapability, c.device, c.Ptr<unsigned>(0)),
      ROW(kDevice, true, qzSmlExGetHighPowerMode, c.device, c.Ptr<unsigned>(0)),
      ROW(kByDie, true, qzSmlExGetHighPowerModeByDie, c.device, c.die, c.Ptr<unsigned>(0)),
      ROW(kDevice, false, qzSmlExSetHighPowerMode, c.device, 1),
      ROW(kByDie, false, qzSmlExSetHighPowerModeByDie, c.device, c.die, 1),
      // QzPowerInternal
      ROW(kDevice, true, qzSmlExGetCoarseClockGating, c.device, c.Ptr<unsigned>(0), c.Ptr<unsigned>(1)),
      ROW(kByDie, true, qzSmlExGetCoarseClockGatingByDie, c.device, c.die, c.Ptr<unsigned>(0), c.Ptr<unsigned>(1)),
      ROW(kDevice, false, qzSmlExSetCoarseClockGating, c.device, 0, 1, 0),
      ROW(kByDie, false, qzSmlExSetCoarseClockGatingByDie, c.device, c.die, 0, 1, 0),
      ROW(kDevice, false, qzSmlExSetRailVoltage, c.device, 1, 800),
      ROW(kByDie, false, qzSmlExSetRailVoltageByDie, c.device, c.die, 800),
      ROW(kDevice, true, qzSmlExGetIpPowerStateInfo, c.device, c.Ptr<QzSmlIpPowerStateInfo>(0)),
      ROW(kByDie, true, qzSmlExGetIpPowerStateInfoByDie, c.device, c.die, c.Ptr<QzSmlIpPowerStateInfo>(0)),
      ROW(kDevice, false, qzSmlExSetMediumClockGating, c.device, 6, 1),
      ROW(kByDie, false, qzSmlExSetMediumClockGatingByDie, c.device, c.die, 6, 1),
      ROW(kDevice, true, qzSmlExReadPd, c.device, c.Ptr<const int>(0), c.Ptr<unsigned>(1)),
      ROW(kByDie, true, qzSmlExReadPdByDie, c.device, c.die, c.Ptr<const int>(0), c.Ptr<unsigned>(1)),
      ROW(kDevice, true, qzSmlExGetDrmInfo, c.device, c.Ptr<QzSmlDrmInfo>(0)),
      ROW(kByDie, true, qzSmlExGetDrmInfoByDie, c.device, c.die, c.Ptr<QzSmlDrmInfo>(0)),
      ROW(kDevice, true, qzSmlExGetDidtValue, c.device, c.Ptr<unsigned>(0)),
      ROW(kByDie, true, qzSmlExGetDidtValueByDie, c.device, c.die, c.Ptr<unsigned>(0)),
      ROW(kDevice, false, qzSmlExSetDidtValue, c.device, 40),
      ROW(kByDie, false, qzSmlExSetDidtValueByDie, c.device, c.die, 40),
      ROW(kDevice, true, qzSmlExGetIpVoltageCurrent, c.device, c.Ptr<const unsigned>(0), c.Ptr<unsigned>(1)),
      ROW(kByDie, true, qzSmlExGetIpVoltageCurrentByDie, c.device, c.die, c.Ptr<const unsigned>(0), c.Ptr<unsigned>(1)),
      ROW(kDevice, true, qzSmlExGetDpmControl, c.device, c.Ptr<QzSmlDpmControlInfo>(0)),
      ROW(kByDie, true, qzSmlExGetDpmControlByDie, c.device, c.die, c.Ptr<QzSmlDpmControlInfo>(0)),
      ROW(kDevice, true, qzSmlExGetRailVoltages, c.device, c.Ptr<QzSmlRailValueInfo>(0)),
      ROW(kDevice, true, qzSmlExGetRailCurrents, c.device, c.Ptr<QzSmlRailValueInfo>(0)),
      ROW(kDevice, true, qzSmlExGetRailPowers, c.device, c.Ptr<QzSmlRailValueInfo>(0)),
      ROW(kDevice, true, qzSmlExGetRailPowerInfo, c.device, c.Ptr<QzSmlRailPowerInfo>(0)),
      ROW(kByDie, true, qzSmlExGetRailPowerInfoByDie, c.device, c.die, c.Ptr<QzSmlRailPowerInfo>(0)),
      ROW(kDevice, true, qzSmlExGetBoardElectricInfo, c.device, c.Ptr<QzSmlBoardWayElectricInfo>(0)),
      ROW(kDevice, true, qzSmlExGetBoardElectricInfoV2, c.device, c.Ptr<QzSmlBoardWayElectricInfo>(0)),
      ROW(kDevice, false, qzSmlExSetPciePowerState, c.device, 0),
      ROW(kDevice, true, qzSmlExGetDidtConfig, c.device, c.Ptr<QzSmlDidtInfo>(0)),
      ROW(kByDie, true, qzSmlExGetDidtConfigByDie, c.device, c.die, c.Ptr<QzSmlDidtInfo>(0)),
      ROW(kDevice, false, qzSmlExSetDidtEnable, c.device, 1),
      ROW(kByDie, false, qzSmlExSetDidtEnableByDie, c.device, c.die, 1),
      ROW(kDevice, true, qzSmlExGetDidtDdcConfig, c.device, c.Ptr<QzSmlDidtInfo>(0)),
      ROW(kByDie, true, qzSmlExGetDidtDdcConfigByDie, c.device, c.die, c.Ptr<QzSmlDidtInfo>(0)),
      ROW(kDevice, true, qzSmlExGetDidtDdcValue, c.device, c.Ptr<unsigned>(0)),
      ROW(kByDieUnchecked, true, qzSmlExGetDidtDdcValueByDie, c.device, c.die, c.Ptr<unsigned>(0)),
      ROW(kDevice, true, qzSmlExSetDidtDdcConfig, c.device, c.Ptr<const QzSmlDidtInfo>(0)),
      ROW(kByDie, true, qzSmlExSetDidtDdcConfigByDie, c.device, c.die, c.Ptr<const QzSmlDidtInfo>(0)),
      ROW(kDevice, true, qzSmlExGetDpmUsage, c.device, c.Ptr<QzSmlDpmUsageInfo>(0)),
      ROW(kByDie, true, qzSmlExGetDpmUsageByDie, c.device, c.die, c.Ptr<QzSmlDpmUsageInfo>(0)),
      ROW(kDevice, false, qzSmlExSetDpmUsage, c.device, 10, 1),
      ROW(kByDie, false, qzSmlExSetDpmUsageByDie, c.device, c.die, 10, 1),
      ROW(kDevice, true, qzSmlExGetDpmFeatures, c.device, c.Ptr<QzSmlDpmFeatureInfo>(0)),
      ROW(kByDie, true, qzSmlExGetDpmFeaturesByDie, c.device, c.die, c.Ptr<QzSmlDpmFeatureInfo>(0)),
      ROW(kDevice, false, qzSmlExSetDpmFeature, c.device, 7, 0, 1),
      ROW(kByDie, false, qzSmlExSetDpmFeatureByDie, c.device, c.die, 7, 0, 1),
      ROW(kDevice, true, qzSmlExGetEepromMarginControl, c.device, c.Ptr<QzSmlEepromMarginInfo>(0)),
      ROW(kByDie, true, qzSmlExGetEepromMarginControlByDie, c.device, c.die, c.Ptr<QzSmlEepromMarginInfo>(0)),
      ROW(kDevice, false, qzSmlExSetEepromMarginEnable, c.device, 1, 1),
      ROW(kByDie, false, qzSmlExSetEepromMarginEnableByDie, c.device, c.die, 1, 1),
      ROW(kDevice, false, qzSmlExSetEepromMarginValue, c.device, 3, 150),
      ROW(kByDie, false, qzSmlExSetEepromMarginValueByDie, c.device, c.die, 3, 150),
      ROW(kDevice, true, qzSmlExGetPowerPersistControl, c.device, c.Ptr<unsigned>(0)),
      ROW(kByDie, true, qzSmlExGetPowerPersistControlByDie, c.device, c.die, c.Ptr<unsigned>(0)),
      ROW(kDevice, false, qzSmlExSetPowerPersistControl, c.device, 1),
      ROW(kByDie, false, qzSmlExSetPowerPersistControlByDie, c.device, c.die, 1),
      ROW(kDevice, true, qzSmlExGetDidtParams, c.device, c.Ptr<QzSmlDidtParamInfo>(0)),
      ROW(kByDie, true, qzSmlExGetDidtParamsByDie, c.device, c.die, c.Ptr<QzSmlDidtParamInfo>(0)),
      ROW(kDevice, true, qzSmlExSetDidtParams, c.device, c.Ptr<const QzSmlDidtParamInfo>(0)),
      ROW(kByDie, true, qzSmlExSetDidtParamsByDie, c.device, c.die, c.Ptr<const QzSmlDidtParamInfo>(0)),
      ROW(kDevice, true, qzSmlExGetDidtExtParams, c.device, c.Ptr<QzSmlDidtExtParamInfo>(0)),
      ROW(kByDie, true, qzSmlExGetDidtExtParamsByDie, c.device, c.die, c.Ptr<QzSmlDidtExtParamInfo>(0)),
      ROW(kDevice, true, qzSmlExSetDidtExtParams, c.device, c.Ptr<const QzSmlDidtExtParamInfo>(0)),
      ROW(kByDie, true, qzSmlExSetDidtExtParamsByDie, c.device, c.die, c.Ptr<const QzSmlDidtExtParamInfo>(0)),
  };
  return rows;
}

#undef ROW

class PowerMemberFrame : public PowerExampleTest {};

TEST_F(PowerMemberFrame, TheTableHoldsEveryMemberOfTheHeader) {
  // The members declared in the power section of the API header.
  std::istringstream header(qztest::ReadFile(qztest::SourceDir() + "/devlib/include/qzsml_api.h"));
  std::set<std::string> declared;
  bool inSection = false;
  for (std::string line; std::getline(header, line);) {
    if (line.find("==== members: power") != std::string::npos) inSection = true;
    if (line.find("==== end of power") != std::string::npos) inSection = false;
    const size_t at = line.find("qzSmlEx");
    if (inSection && line.rfind("QzSmlReturn qzSmlEx", 0) == 0) declared.insert(line.substr(at, line.find('(') - at));
  }
  std::set<std::string> tested;
  for (const MemberRow& m : Members()) tested.insert(m.name);
  EXPECT_EQ(declared.size(), 76u);
  EXPECT_EQ(tested, declared);
}

TEST_F(PowerMemberFrame, RefusalsTouchNothing) {
  struct Case {
    const char* name;
    int device;
    unsigned die;
    bool null;
    bool applies;  // for this member
    QzSmlReturn rc;
  };
  for (const MemberRow& m : Members()) {
    const bool byDie = m.kind != kDevice;
    const Case cases[] = {
        {"null pointers", kOneDie, 0, true, m.pointers, k9},
        {"null pointers, unknown index", kUnknownIndex, 0, true, m.pointers, k9},
        {"null pointers, die = count", kOneDie, 1, true, m.pointers, k9},
        {"unknown index", kUnknownIndex, 0, false, true, k6},
        {"unusable board", kUnusable, 0, false, true, k6},
        {"negative index", -1, 0, false, true, k6},
        {"die = count", kOneDie, 1, false, m.kind == kByDie, k7},
        {"die = UINT_MAX", kTwoDie, UINT_MAX, false, m.kind == kByDie, k7},
        {"unknown index, die = count", kUnknownIndex, 1, false, byDie, k6},
    };
    for (const Case& c : cases) {
      if (!c.applies) continue;
      alignas(8) unsigned char buffers[2][512];
      std::memset(buffers, kFill, sizeof buffers);
      EXPECT_EQ(m.call(Call{c.device, c.die, c.null, buffers}), c.rc) << m.name << ": " << c.name;
      for (const auto& buffer : buffers) {
        for (unsigned char byte : buffer) {
          if (byte != kFill) {
            ADD_FAILURE() << m.name << ": " << c.name << " wrote an output";
            break;
          }
        }
      }
      EXPECT_TRUE(Writes().empty()) << m.name << ": " << c.name;
      ClearWrites();
    }
  }
}

TEST_F(PowerMemberFrame, DdcValueByDieTakesAnyDie) {
  // The one member without a die check hands every die to the service: on
  // a one-die board die 1 has no folder (4), never 7.
  unsigned value = 5;
  EXPECT_EQ(qzSmlExGetDidtDdcValueByDie(kOneDie, 1, &value), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(qzSmlExGetDidtDdcValueByDie(kTwoDie, UINT_MAX, &value), QZ_SML_SUCCESS);
  EXPECT_EQ(value, 121u);
}

}  // namespace
