/*
 * Reads and writes power attributes of a device's dies: PMBus rail voltage, current and power,
 * board input power per way, IP power states, the PCIe D-state, the high-power mode switch and a
 * capability value. Most reads run inside CatchCode, where helpers throw a QzSmlReturn that
 * becomes the result. The wrappers without a die argument use die 0, except GetPmbusRailInfo,
 * which tries each die in turn until a die gives something other than not-supported.
 */
#include "telemetry/qz_power.h"

#include "core/qz_constants.h"
#include "core/qz_platform.h"
#include "core/qz_service_tables.h"
#include "core/qz_sysfs_value.h"
#include "telemetry/qz_power_io.h"

namespace qzsml {

namespace {

using powerio::kIpPowerState;
using powerio::kShowBoardPowerInfo;
using powerio::kShowPmbusCur;
using powerio::kShowPmbusPower;
using powerio::kShowPmbusVol;

const char kPowerTest[] = "powertest";
const char kCapability[] = "capability";

// Number of power inputs of the board.
unsigned BoardWayCount(const IQzDevice& device) {
  // Family 2 boards have 1 way when single-way and 3 otherwise; other families have 1 when
  // IsNSeriesEVariant holds and 2 otherwise.
  if (device.GetChipFamily() == 2) return device.IsSingleWayBoard() ? 1 : 3;
  return device.IsNSeriesEVariant() ? 1 : 2;
}

}  // namespace

QzSmlReturn QzPower::GetPmbusRailInfo(IQzDevice* device, unsigned rail, int* values) {
  for (int die = 0; die < device->GetDieCount(); ++die) {
    const QzSmlReturn rc = GetPmbusRailInfoOnDie(device, static_cast<unsigned>(die), rail, values);
    // Any result other than not-supported, whether success or another error, ends the search at
    // that die.
    if (rc != QZ_SML_ERROR_NOT_SUPPORTED) return rc;
  }
  return QZ_SML_ERROR_NOT_SUPPORTED;
}

QzSmlReturn QzPower::GetPmbusRailInfoOnDie(IQzDevice* device, unsigned die, unsigned rail, int* values) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  auto name = kPmbusRailNames.find(static_cast<int>(rail));
  // An unknown rail number is refused before any file is opened.
  if (name == kPmbusRailNames.end()) return QZ_SML_ERROR_INVALID_ARGUMENT;
  const std::string& dir = device->GetDieDir(static_cast<int>(die));
  return CatchCode([&] {
    // The three quantities come from three separate attributes, so a failure in a later read
    // leaves the earlier values already written.
    values[0] = ReadRailValue(dir + kShowPmbusVol, name->second);
    values[1] = ReadRailValue(dir + kShowPmbusCur, name->second);
    values[2] = ReadRailValue(dir + kShowPmbusPower, name->second);
    return QZ_SML_SUCCESS;
  });
}

// Gives the decimal after ':' on the first line naming the rail; throws QZ_SML_ERROR_NOT_SUPPORTED
// when no line names it, which makes GetPmbusRailInfo move on to the next die.
int QzPower::ReadRailValue(const std::string& path, const std::string& railName) {
  std::unique_ptr<std::istream> in = OpenAttributeOrThrow(path);
  std::string line;
  while (std::getline(*in, line)) {
    // Plain substring match: the first line naming the rail wins.
    if (line.find(railName) != std::string::npos) return ParseSysfsInt(TextAfterColon(line), 10);
  }
  throw QZ_SML_ERROR_NOT_SUPPORTED;
}

QzSmlReturn QzPower::GetBoardPowerInfo(IQzDevice* device, unsigned* count, QzSmlBoardWayElectricInfo* ways) {
  const std::string path = device->GetDieDir(0) + kShowBoardPowerInfo;
  if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  const unsigned wayCount = BoardWayCount(*device);
  const unsigned capacity = *count;
  *count = wayCount;
  if (capacity < wayCount) return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(path);
    if (device->GetChipFamily() == 2) {
      // Family 2 attributes have one line per way, each parsed by ParseWayLine.
      for (unsigned way = 0; way < wayCount; ++way) ParseWayLine(NextLineOrThrow(*in), &ways[way]);
    } else if (wayCount == 1) {
      // A single-way board of another family has voltage, current and power on three lines, in
      // that order.
      ways[0].voltage = ReadValueLine<uint32_t>(*in);
      ways[0].current = ReadValueLine<uint32_t>(*in);
      ways[0].power = ReadValueLine<uint32_t>(*in);
    } else {
      // Quantity by quantity: both voltages, both currents, both powers.
      for (uint32_t QzSmlBoardWayElectricInfo::*field :
           {&QzSmlBoardWayElectricInfo::voltage, &QzSmlBoardWayElectricInfo::current,
            &QzSmlBoardWayElectricInfo::power}) {
        ways[0].*field = ReadValueLine<uint32_t>(*in);
        ways[1].*field = ReadValueLine<uint32_t>(*in);
      }
    }
    return QZ_SML_SUCCESS;
  });
}

void QzPower::ParseWayLine(const std::string& line, QzSmlBoardWayElectricInfo* way) {
  powerio::ParseWayLine(line, way);
}

QzSmlReturn QzPower::GetIpPowerState(IQzDevice* device, unsigned ip, int* values, unsigned* count) {
  return GetIpPowerStateOnDie(device, 0, ip, values, count);
}

// Looks up the number of state values for the family and ip: an unknown family is not supported
// and an unknown ip is an invalid argument. *count is set to the table value before the capacity
// check.
void QzPower::CheckIpStateCount(int family, unsigned ip, unsigned* count) {
  auto table = kIpStateCounts.find(family);
  if (table == kIpStateCounts.end()) throw QZ_SML_ERROR_NOT_SUPPORTED;
  auto row = table->second.find(static_cast<int>(ip));
  if (row == table->second.end()) throw QZ_SML_ERROR_INVALID_ARGUMENT;
  const unsigned capacity = *count;
  *count = row->second;
  if (capacity < row->second) throw QZ_SML_ERROR_INSUFFICIENT_SIZE;
}

QzSmlReturn QzPower::GetIpPowerStateOnDie(IQzDevice* device, unsigned die, unsigned ip, int* values, unsigned* count) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    CheckIpStateCount(device->GetChipFamily(), ip, count);
    // Only the table's count of values is filled, not the caller's full capacity.
    const int valueCount = static_cast<int>(*count);
    const std::string& name = kPowerIpNames.at(static_cast<int>(ip));
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(device->GetDieDir(static_cast<int>(die)) + kIpPowerState);
    std::string line;
    // Skips to the first line that contains the ip's name; the condition does all the work, so the
    // body is empty.
    while (std::getline(*in, line) && line.find(name) == std::string::npos) {
    }
    // A failed stream here means no line contained the name.
    if (!*in) throw QZ_SML_ERROR_SYSFS;
    ParseBitFlags(TextAfterColon(line), values, valueCount);
    // On IsNSeriesVariant devices, ips 0 and 5 have their last value forced to -1 after parsing.
    if (device->IsNSeriesVariant() && (ip == 0 || ip == 5)) values[valueCount - 1] = -1;
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPower::GetPciePowerState(const std::string& busId, int* state) {
  // The path is built from the bus id under kPciDevicesRoot rather than from a device object, so
  // no VF check applies.
  auto in = platform::OpenInput(kPciDevicesRoot + "/" + busId + "/smi/" + "pcipowerstate");
  std::string value;
  try {
    value = ReadTextAfterColon(*in);
  } catch (QzSmlReturn rc) {
    return rc;
  }
  auto it = kPcieDStates.find(TrimBlanksTabs(value));
  // A state text that is not in kPcieDStates gives QZ_SML_ERROR_UNEXPECTED.
  if (it == kPcieDStates.end()) return QZ_SML_ERROR_UNEXPECTED;
  *state = it->second;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzPower::GetHighPowerMode(IQzDevice* device, unsigned* enabled) {
  return GetHighPowerModeOnDie(device, 0, enabled);
}

QzSmlReturn QzPower::GetHighPowerModeOnDie(IQzDevice* device, unsigned die, unsigned* enabled) {
  if (device->GetChipFamily() == 1) return QZ_SML_ERROR_NOT_SUPPORTED;
  const IQzDevice* target = device;
  // A VF reads its parent's die attribute and is not supported when it has no parent.
  if (device->IsVirtualFunction()) {
    target = device->GetParentDevice();
    if (target == nullptr) return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(target->GetDieDir(static_cast<int>(die)) + kPowerTest);
    // This read makes no "not support" distinction: any failure is 4.
    unsigned value = 0;
    if (!sysfs_detail::ExtractValue(TextAfterColon(NextLineOrThrow(*in)), &value)) throw QZ_SML_ERROR_SYSFS;
    *enabled = value;
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPower::SetHighPowerMode(IQzDevice* device, unsigned enable) {
  return SetHighPowerModeOnDie(device, 0, enable);
}

QzSmlReturn QzPower::SetHighPowerModeOnDie(IQzDevice* device, unsigned die, unsigned enable) {
  if (device->IsVirtualFunction() || device->GetChipFamily() == 1) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Any nonzero enable writes true; VFs are refused here even though the read above serves them
  // through their parent.
  return WriteFileValue<bool>(device->GetDieDir(static_cast<int>(die)) + kPowerTest, enable != 0);
}

QzSmlReturn QzPower::GetCapability(IQzDevice* device, unsigned* capability) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return ReadFileValue<unsigned>(device->GetDieDir(0) + kCapability, TextAfterColon, capability);
}

}  // namespace qzsml
