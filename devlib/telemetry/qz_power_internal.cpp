// Internal power management: clock gating, rail voltages, IP power states,
// "readpd", "readdrm", "showvc", rail readings, board power inputs and the
// PCIe power state.
#include "telemetry/qz_power_internal.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "core/qz_attr_lock.h"
#include "core/qz_sysfs_value.h"
#include "telemetry/qz_power_io.h"

namespace qzsml {

namespace {

using powerio::CommandLine;
using powerio::Family2Native;
using powerio::kIpPowerState;
using powerio::kShowBoardPowerInfo;
using powerio::kShowPmbusCur;
using powerio::kShowPmbusPower;
using powerio::kShowPmbusVol;

// Attribute file names, each appended to a die directory from DieDir to form the path that is
// opened or written.
const char kCgcgControl[] = "cgcgcontrol";
const char kMgcgControl[] = "mgcgcontrol";
const char kReadPd[] = "readpd";
const char kReadDrm[] = "readdrm";
const char kShowVc[] = "showvc";
const char kPciPowerState[] = "pcipowerstate";

// Passes the unsigned die index on as an int; callers append an attribute name to the returned
// string.
const std::string& DieDir(const IQzDevice* device, unsigned die) { return device->GetDieDir(static_cast<int>(die)); }

// A rail value line: "not support" anywhere gives -1; otherwise one
// unsigned decimal after the colon that fits the slot (else 4).
int32_t ParseRailValueLine(const std::string& line) {
  // The "not support" test runs before any parsing, so such a line yields -1 even though it
  // carries no number.
  if (HoldsNotSupport(line)) return -1;
  unsigned value = 0;
  // Example: "core: 850" gives 850; a reading of 3000000000 parses as an unsigned but exceeds
  // INT32_MAX, so it is rejected like text that is not a number, and the thrown code is what
  // CatchCode in ReadRailValues returns.
  if (!sysfs_detail::ExtractValue(TextAfterColon(line), &value) || value > static_cast<unsigned>(INT32_MAX)) {
    throw QZ_SML_ERROR_SYSFS;
  }
  return static_cast<int32_t>(value);
}

// Rail slots that the lines of the board's rail files fill, in line order;
// empty when the family has none.
std::vector<int> RailSlots(const IQzDevice& device) {
  // Family 1 fills three slots and family 2 four or six. The multi-die test comes before the
  // ISA-15 test, so a multi-die board always gets the six-slot layout. On a single-die ISA-15
  // board the fourth line goes into the HBM2 slot and the PCIe slot stays -1.
  switch (device.GetChipFamily()) {
    case 1:
      return {QZ_SML_RAIL_SOC, QZ_SML_RAIL_CORE, QZ_SML_RAIL_HBM};
    case 2:
      if (device.IsMultiDie()) {
        return {QZ_SML_RAIL_SOC,  QZ_SML_RAIL_CORE, QZ_SML_RAIL_HBM,
                QZ_SML_RAIL_PCIE, QZ_SML_RAIL_HBM2, QZ_SML_RAIL_EXTRA};
      }
      if (device.IsIsa15()) return {QZ_SML_RAIL_SOC, QZ_SML_RAIL_CORE, QZ_SML_RAIL_HBM, QZ_SML_RAIL_HBM2};
      return {QZ_SML_RAIL_SOC, QZ_SML_RAIL_CORE, QZ_SML_RAIL_HBM, QZ_SML_RAIL_PCIE};
    default:
      return {};
  }
}

// Entries of the IP power-state record in the order of "ippowerstate" lines.
using QzStateEntry = QzSmlIpPowerState QzSmlIpPowerStateInfo::*;

}  // namespace

// The maps tie an id to the name written into a command line. railNamesIsa15 has no id 3 and maps
// 4 to "hbm2", so on an ISA-15 board a rail 3 that passes the range check finds no name and gets
// 3, while rail 4 is written as "hbm2".
QzPowerInternal::QzPowerInternal()
    : mgcgIpNamesFamily1{{0, "all"}, {1, "ath"}, {2, "atul1"}, {3, "idh"}, {4, "vpud"}, {5, "vpue"}},
      mgcgIpNamesFamily2{{0, "all"},  {1, "ath"},  {2, "atul1"}, {3, "idh"},
                         {4, "vpud"}, {5, "vpue"}, {6, "ycore"}, {7, "ycore_fgcg"}},
      mgcgIpNamesIsa15{{0, "all"},  {1, "ath"},   {2, "atul1"},      {3, "idh"},         {4, "vpud"},
                       {5, "vpue"}, {6, "ycore"}, {7, "ycore_fgcg"}, {8, "pcie_vurolk"}, {9, "eth"}},
      railNames{{0, "soc"}, {1, "core"}, {2, "hbm"}, {3, "pcie"}},
      railNamesIsa15{{0, "soc"}, {1, "core"}, {2, "hbm1"}, {4, "hbm2"}} {}

// ---- coarse clock gating --------------------------------------------------------

QzSmlReturn QzPowerInternal::GetCoarseClockGating(IQzDevice* device, unsigned* value1, unsigned* value2) {
  return GetCoarseClockGatingOnDie(device, 0, value1, value2);
}

QzSmlReturn QzPowerInternal::GetCoarseClockGatingOnDie(IQzDevice* device, unsigned die, unsigned* value1,
                                                       unsigned* value2) {
  // The family test runs outside CatchCode, so an unsupported device returns 3 without opening the
  // file; later failures are codes thrown by the helpers, which CatchCode turns into the return
  // value.
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    // Both values come from the same stream in order; if the second read fails, value1 has already
    // been written when the failure code is returned.
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(DieDir(device, die) + kCgcgControl);
    *value1 = ReadValueLine<unsigned>(*in);
    *value2 = ReadValueLine<unsigned>(*in);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPowerInternal::SetCoarseClockGating(IQzDevice* device, unsigned ip, unsigned value1, unsigned value2) {
  // EveryDie calls the worker once per die index; per the header, the last non-zero result is the
  // one returned.
  return EveryDie(*device, [&](unsigned die) { return SetCoarseClockGatingOnDie(device, die, ip, value1, value2); });
}

QzSmlReturn QzPowerInternal::SetCoarseClockGatingOnDie(IQzDevice* device, unsigned die, unsigned ip, unsigned value1,
                                                       unsigned value2) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  auto name = kCoarseClockGatingIps.find(static_cast<int>(ip));
  // Arguments are checked only after the family check, so an unsupported device gives 3 even for a
  // bad IP or value.
  if (name == kCoarseClockGatingIps.end() || value1 > 1 || value2 > 1) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteAttributeLine(DieDir(device, die) + kCgcgControl, CommandLine(name->second, value1, value2));
}

// ---- rail voltage ---------------------------------------------------------------------

QzSmlReturn QzPowerInternal::SetRailVoltage(IQzDevice* device, unsigned rail, unsigned millivolts) {
  // The rail-3 family check applies only to single-die boards; on a multi-die board rail 3 falls
  // to the default case and gives 3 on any family. Example: rail 2 on a two-die board is written
  // to die 1 only.
  if (!device->IsMultiDie()) {
    if (rail == 3 && device->GetChipFamily() != 2) return QZ_SML_ERROR_NOT_SUPPORTED;
    return SetRailVoltageOnDie(device, 0, rail, millivolts);
  }
  switch (rail) {
    case 1:
      return EveryDie(*device, [&](unsigned die) { return SetRailVoltageOnDie(device, die, rail, millivolts); });
    case 0:
      return SetRailVoltageOnDie(device, 0, rail, millivolts);
    case 2:
      return SetRailVoltageOnDie(device, 1, rail, millivolts);
    default:
      return QZ_SML_ERROR_NOT_SUPPORTED;
  }
}

QzSmlReturn QzPowerInternal::SetRailVoltageOnDie(IQzDevice* device, unsigned die, unsigned rail, unsigned millivolts) {
  // A rail without a limit entry accepts only 0 mV, so any non-zero value gives 9. This range
  // check runs before the virtual-function check, so a virtual function with an out-of-range value
  // gets 9, not 3.
  auto limit = kRailVoltageLimits.find(static_cast<int>(rail));
  const bool inRange = limit == kRailVoltageLimits.end()
                           ? millivolts == 0
                           : millivolts >= limit->second.min && millivolts <= limit->second.max;
  if (!inRange) return QZ_SML_ERROR_INVALID_ARGUMENT;
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Without ISA-15 the names cover rails 0 to 3; with it they cover 0, 1, 2 and 4, so rail 4 can
  // only be written on an ISA-15 board.
  const QzIdNameTable& names = device->IsIsa15() ? railNamesIsa15 : railNames;
  auto name = names.find(static_cast<int>(rail));
  if (name == names.end()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WriteAttributeLine(DieDir(device, die) + kShowPmbusVol, CommandLine(name->second, millivolts));
}

// ---- IP power states -------------------------------------------------------------------

QzSmlReturn QzPowerInternal::GetIpPowerStateInfo(IQzDevice* device, QzSmlIpPowerStateInfo* out) {
  return GetIpPowerStateInfoOnDie(device, 0, out);
}

// ParseBitFlags fills entry->count states from the text after the colon, so the count must be
// final before the line is parsed.
void QzPowerInternal::ParseStateLine(const std::string& line, QzSmlIpPowerState* entry) {
  ParseBitFlags(TextAfterColon(line), entry->states, entry->count);
}

QzSmlReturn QzPowerInternal::GetIpPowerStateInfoOnDie(IQzDevice* device, unsigned die, QzSmlIpPowerStateInfo* out) {
  using Info = QzSmlIpPowerStateInfo;
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Each entry first gets its default count and every state -1; the family branches below then
  // shrink or change counts, which is why the presets run before them and before any parse.
  const struct {
    QzStateEntry entry;
    int32_t count;
  } presets[] = {{&Info::dla, 8}, {&Info::ycore, 1}, {&Info::vpue, 8}, {&Info::vpud, 4},
                 {&Info::hbm, 1}, {&Info::g2d, 4},   {&Info::dma, 5}};
  for (const auto& p : presets) {
    QzSmlIpPowerState& entry = out->*p.entry;
    entry.count = p.count;
    for (int32_t& state : entry.states) state = -1;
  }
  std::vector<QzStateEntry> lines;
  const int family = device->GetChipFamily();
  if (family == 1) {
    out->ycore.count = 0;
    lines = {&Info::dla, &Info::vpue, &Info::vpud, &Info::hbm, &Info::g2d, &Info::dma};
  } else if (family == 2 && device->IsIsa15()) {
    out->dla.count = out->vpue.count = out->vpud.count = out->g2d.count = out->dma.count = 0;
    lines = {&Info::ycore, &Info::hbm};
  } else if (family == 2) {
    out->dla.count = out->g2d.count = out->dma.count = 0;
    // Plain family 2 swaps the preset sizes: vpue reads one state and vpud eight.
    out->vpue.count = 1;
    out->vpud.count = 8;
    lines = {&Info::ycore, &Info::vpue, &Info::vpud, &Info::hbm};
  } else {
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(DieDir(device, die) + kIpPowerState);
    // Lines are consumed in the order of `lines`; a file with too few lines throws, and the
    // entries already parsed keep their values.
    for (QzStateEntry entry : lines) ParseStateLine(NextLineOrThrow(*in), &(out->*entry));
    // On the N-series variant of family 1 the last dla and vpue states are forced back to -1 after
    // parsing; with the count of 8 that is index 7 of each.
    if (family == 1 && device->IsNSeriesVariant()) {
      out->dla.states[out->dla.count - 1] = -1;
      out->vpue.states[out->vpue.count - 1] = -1;
    }
    return QZ_SML_SUCCESS;
  });
}

// ---- medium clock gating ---------------------------------------------------------------

QzSmlReturn QzPowerInternal::SetMediumClockGating(IQzDevice* device, unsigned ip, unsigned value) {
  return EveryDie(*device, [&](unsigned die) { return SetMediumClockGatingOnDie(device, die, ip, value); });
}

QzSmlReturn QzPowerInternal::SetMediumClockGatingOnDie(IQzDevice* device, unsigned die, unsigned ip, unsigned value) {
  // Checks run in this order: virtual function, family table, IP name, then value; a family other
  // than 1 and 2 leaves names null and gives 3.
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  const QzIdNameTable* names = nullptr;
  if (device->GetChipFamily() == 1) {
    names = &mgcgIpNamesFamily1;
  } else if (device->GetChipFamily() == 2) {
    names = device->IsIsa15() ? &mgcgIpNamesIsa15 : &mgcgIpNamesFamily2;
  }
  if (names == nullptr) return QZ_SML_ERROR_NOT_SUPPORTED;
  auto name = names->find(static_cast<int>(ip));
  if (name == names->end()) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (value > 1) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteAttributeLine(DieDir(device, die) + kMgcgControl, CommandLine(name->second, value));
}

// ---- "readpd", "readdrm", "showvc" ------------------------------------------------------

QzSmlReturn QzPowerInternal::ReadPd(IQzDevice* device, const int* request, unsigned* value) {
  return ReadPdOnDie(device, 0, request, value);
}

QzSmlReturn QzPowerInternal::ReadPdOnDie(IQzDevice* device, unsigned die, const int* request, unsigned* value) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    // Query sends "<request[0]> <request[1]>" and returns the reply stream; request must point to
    // at least two ints.
    std::unique_ptr<std::istream> in =
        powerio::Query(DieDir(device, die) + kReadPd, CommandLine(request[0], request[1]));
    // A non-success code from the reply parse is thrown so that CatchCode returns it unchanged.
    const QzSmlReturn rc = ReadStreamValue(*in, KeepLine, value);
    if (rc != QZ_SML_SUCCESS) throw rc;
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPowerInternal::GetDrmInfo(IQzDevice* device, QzSmlDrmInfo* out) {
  return GetDrmInfoOnDie(device, 0, out);
}

QzSmlReturn QzPowerInternal::GetDrmInfoOnDie(IQzDevice* device, unsigned die, QzSmlDrmInfo* out) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  const int family = device->GetChipFamily();
  if (family != 1 && family != 2) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(DieDir(device, die) + kReadDrm);
    // Family 1 fills values[0] only and family 2 values[1] and values[2]; the slots not read keep
    // what the caller left there.
    if (family == 1) {
      out->values[0] = ReadValueLine<int32_t>(*in);
    } else {
      powerio::ReadValues(*in, &out->values[1], 2);
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPowerInternal::GetIpVoltageCurrent(IQzDevice* device, const unsigned* request, unsigned* values) {
  return GetIpVoltageCurrentOnDie(device, 0, request, values);
}

QzSmlReturn QzPowerInternal::GetIpVoltageCurrentOnDie(IQzDevice* device, unsigned die, const unsigned* request,
                                                      unsigned* values) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // request[0] chooses the IP; an id missing from kVoltageCurrentIpNames gives 9 before any file
  // is opened.
  auto name = kVoltageCurrentIpNames.find(static_cast<int>(request[0]));
  if (name == kVoltageCurrentIpNames.end()) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return CatchCode([&] {
    // The argument goes to the driver as a decimal int.
    std::unique_ptr<std::istream> in =
        powerio::Query(DieDir(device, die) + kShowVc, CommandLine(name->second, static_cast<int>(request[1])));
    // The two reply values land in values[0] and values[1].
    powerio::ReadValues(*in, values, 2);
    return QZ_SML_SUCCESS;
  });
}

// ---- rail readings ----------------------------------------------------------------------

QzSmlReturn QzPowerInternal::ReadRailValues(IQzDevice* device, unsigned die, const char* attribute,
                                            QzSmlRailValueInfo* out) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // The slots are reset after the virtual-function check but before the family check, so an
  // unsupported family returns 3 with every slot -1, while a virtual function leaves out
  // untouched.
  for (int32_t& slot : out->values) slot = -1;
  const std::vector<int> slots = RailSlots(*device);
  if (slots.empty()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(DieDir(device, die) + attribute);
    // Line i of the file fills slot slots[i]; a short file or a bad line throws, and the slots
    // already filled keep their readings.
    for (int slot : slots) out->values[slot] = ParseRailValueLine(NextLineOrThrow(*in));
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPowerInternal::GetRailVoltages(IQzDevice* device, unsigned die, QzSmlRailValueInfo* out) {
  return ReadRailValues(device, die, kShowPmbusVol, out);
}

QzSmlReturn QzPowerInternal::GetRailCurrents(IQzDevice* device, unsigned die, QzSmlRailValueInfo* out) {
  return ReadRailValues(device, die, kShowPmbusCur, out);
}

QzSmlReturn QzPowerInternal::GetRailPowers(IQzDevice* device, unsigned die, QzSmlRailValueInfo* out) {
  return ReadRailValues(device, die, kShowPmbusPower, out);
}

QzSmlReturn QzPowerInternal::GetRailPowerInfo(IQzDevice* device, QzSmlRailPowerInfo* out) {
  return GetRailPowerInfoOnDie(device, 0, out);
}

QzSmlReturn QzPowerInternal::GetRailPowerInfoOnDie(IQzDevice* device, unsigned die, QzSmlRailPowerInfo* out) {
  // Each reading runs only if the one before it succeeded, so the first failure is returned and
  // the groups after it are not touched.
  QzSmlReturn rc = GetRailVoltages(device, die, &out->voltages);
  if (rc == QZ_SML_SUCCESS) rc = GetRailCurrents(device, die, &out->currents);
  if (rc == QZ_SML_SUCCESS) rc = GetRailPowers(device, die, &out->powers);
  if (rc != QZ_SML_SUCCESS) return rc;
  // Summed wide and capped, so six large readings cannot overflow.
  int64_t total = 0;
  // Slots holding -1 (absent or "not support") are skipped. Example: six readings of 2000000000
  // sum to 12000000000 in the int64 and are capped to the int32 range by ClampToInt32.
  for (int32_t power : out->powers.values) {
    if (power != -1) total += power;
  }
  out->total = ClampToInt32(total);
  return QZ_SML_SUCCESS;
}

// ---- board power inputs --------------------------------------------------------------------

void QzPowerInternal::ParseWayLine(const std::string& line, QzSmlBoardWayElectricInfo* way) {
  // Delegates to powerio::ParseWayLine, which fills one record from one line.
  powerio::ParseWayLine(line, way);
}

QzSmlReturn QzPowerInternal::GetBoardElectricInfo(IQzDevice* device, QzSmlBoardWayElectricInfo* ways) {
  // Each way takes three lines: voltage, current, power. The existence test precedes the read, so
  // a missing file gives 3 rather than a read failure. Example: a non-E board reads six lines,
  // into ways[0] and ways[1].
  if (device->GetChipFamily() != 1) return QZ_SML_ERROR_NOT_SUPPORTED;
  const std::string path = device->GetDieDir(0) + kShowBoardPowerInfo;
  if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // At most the two records the caller passes.
  const unsigned wayCount = device->IsNSeriesEVariant() ? 1 : 2;
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(path);
    for (unsigned way = 0; way < wayCount; ++way) {
      ways[way].voltage = ReadValueLine<uint32_t>(*in);
      ways[way].current = ReadValueLine<uint32_t>(*in);
      ways[way].power = ReadValueLine<uint32_t>(*in);
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPowerInternal::GetBoardElectricInfoV2(IQzDevice* device, QzSmlBoardWayElectricInfo* ways) {
  if (device->GetChipFamily() != 2) return QZ_SML_ERROR_NOT_SUPPORTED;
  const std::string path = device->GetDieDir(0) + kShowBoardPowerInfo;
  if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // At most the three records the caller passes.
  const unsigned wayCount = device->IsSingleWayBoard() ? 1 : 3;
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(path);
    for (unsigned way = 0; way < wayCount; ++way) ParseWayLine(NextLineOrThrow(*in), &ways[way]);
    return QZ_SML_SUCCESS;
  });
}

// ---- PCIe power state ------------------------------------------------------------------------

QzSmlReturn QzPowerInternal::SetPciePowerState(IQzDevice* device, unsigned state) {
  // The state is written as given, with no range check, and only to die 0's attribute.
  if (device->IsGvmBound() || device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WriteFileValue(device->GetDieDir(0) + kPciPowerState, state);
}

}  // namespace qzsml
