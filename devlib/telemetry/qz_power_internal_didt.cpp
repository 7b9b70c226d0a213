// Internal power management: the DIDT controller ("didtctl"), DPM control,
// usage and features, EEPROM margins and power persistence.
#include <vector>

#include "core/qz_attr_lock.h"
#include "core/qz_sysfs_value.h"
#include "telemetry/qz_power_internal.h"
#include "telemetry/qz_power_io.h"
#include "telemetry/qz_telemetry_helpers.h"

namespace qzsml {

namespace {

using powerio::CommandLine;
using powerio::Family2Native;

// Attribute names joined to a die's folder path by AttributePath.
const char kDidtCtl[] = "didtctl";
const char kDpmCtl[] = "dpmctl";
const char kDpmUsage[] = "dpmusage";
const char kDpmFeature[] = "dpmfeature";
const char kEepromMarginCtrl[] = "eeprom_margin_ctrl";
const char kPowPersistCtrl[] = "pow_persist_ctrl";

// "didtctl" sub-commands (the number written first).
enum DidtCommand : int {
  // Each set command has an even number and its matching get the next odd one; the number leads
  // every line written to the attribute.
  kSetDdcConfig = 0,
  kGetDdcConfig = 1,
  kSetDidtEnable = 2,
  kGetDidtConfig = 3,
  kSetDidtParams = 4,
  kGetDidtParams = 5,
  kSetDidtExtParams = 6,
  kGetDidtExtParams = 7,
  kSetDidtValue = 8,
  kGetDidtValue = 9,
};

// The die folder string is joined directly to the name, as DieFile does.
std::string AttributePath(const IQzDevice* device, unsigned die, const char* attribute) {
  return device->GetDieDir(static_cast<int>(die)) + attribute;
}

// A "didtctl" command on its own (3 on a virtual function or a family other
// than 2), under the attribute's lock so that it never lands between
// another thread's query and its reply.
QzSmlReturn WriteDidt(const IQzDevice* device, unsigned die, const std::string& line) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  const std::string path = AttributePath(device, die, kDidtCtl);
  // The lock is scoped to this call; Query takes the lock on the same path, so this write cannot
  // fall between a query's command and its reply.
  auto hold = AttributeLock(path);
  return WriteAttributeLine(path, line);
}

// The table of names allowed after each number of a "dpmfeature" line.
const QzFeatureUnitTable& FeatureUnits(const IQzDevice& device) {
  if (device.GetChipFamily() == 1) return kDpmFeatureUnitsFamily1;
  return device.IsIsa15() ? kDpmFeatureUnitsIsa15 : kDpmFeatureUnitsFamily2;
}

}  // namespace

// Shared reader of the get sub-commands: writes the sub-command number as a one-field line, then
// reads count values, one per reply line, into out. A failure part way leaves the values read
// before it and returns the thrown code: QZ_SML_ERROR_NOT_SUPPORTED when the line's text holds
// "not support", otherwise QZ_SML_ERROR_SYSFS for a missing or unparsable line.
QzSmlReturn QzPowerInternal::QueryDidt(IQzDevice* device, unsigned die, int subCommand, int32_t* out, size_t count) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = powerio::Query(AttributePath(device, die, kDidtCtl), CommandLine(subCommand));
    powerio::ReadValues(*in, out, count);
    return QZ_SML_SUCCESS;
  });
}

// ---- DIDT value -----------------------------------------------------------------------

QzSmlReturn QzPowerInternal::GetDidtValue(IQzDevice* device, unsigned* value) {
  // Getters without a die argument read die 0 only, while the matching setters write every die.
  return GetDidtValueOnDie(device, 0, value);
}

QzSmlReturn QzPowerInternal::GetDidtValueOnDie(IQzDevice* device, unsigned die, unsigned* value) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    // The reply is one line whose text after the first ':' is read as a single unsigned, so a
    // negative reply fails.
    std::unique_ptr<std::istream> in = powerio::Query(AttributePath(device, die, kDidtCtl), CommandLine(kGetDidtValue));
    *value = ReadValueLine<unsigned>(*in);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPowerInternal::SetDidtValue(IQzDevice* device, unsigned value) {
  // EveryDie keeps going after a failing die and returns the last failure, so one bad die does not
  // stop the others from being written.
  return EveryDie(*device, [&](unsigned die) { return SetDidtValueOnDie(device, die, value); });
}

QzSmlReturn QzPowerInternal::SetDidtValueOnDie(IQzDevice* device, unsigned die, unsigned value) {
  // Writes "8 <value>" under the attribute lock; outside family 2 native functions nothing is
  // written and NOT_SUPPORTED is returned.
  return WriteDidt(device, die, CommandLine(kSetDidtValue, value));
}

// ---- DPM control ----------------------------------------------------------------------

QzSmlReturn QzPowerInternal::GetDpmControl(IQzDevice* device, QzSmlDpmControlInfo* out) {
  return GetDpmControlOnDie(device, 0, out);
}

void QzPowerInternal::ParseIntListLine(const std::string& line, int32_t* group) {
  // Places keep -1 where the line holds fewer than five numbers: "x: 10 20" gives {10, 20, -1, -1,
  // -1}; reading also stops at the first token that is not a number.
  for (int i = 0; i < 5; ++i) group[i] = -1;
  ReadNumbers<int32_t>(TextAfterColon(line), group, 5);
}

QzSmlReturn QzPowerInternal::GetDpmControlOnDie(IQzDevice* device, unsigned die, QzSmlDpmControlInfo* out) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::vector<int> groups;
  // The attribute holds one line per group in file order. When IsIsa15 is true, five lines map to
  // groups 0 to 3 and then 6, and groups 4 and 5 are preset to -1; otherwise six lines map to
  // groups 0 to 5, and group 6 is preset to -1.
  if (device->IsIsa15()) {
    for (int32_t& v : out->groups[4]) v = -1;
    for (int32_t& v : out->groups[5]) v = -1;
    groups = {0, 1, 2, 3, 6};
  } else {
    for (int32_t& v : out->groups[6]) v = -1;
    groups = {0, 1, 2, 3, 4, 5};
  }
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(AttributePath(device, die, kDpmCtl));
    // A missing line throws QZ_SML_ERROR_SYSFS; groups parsed before it keep their values.
    for (int group : groups) ParseIntListLine(NextLineOrThrow(*in), out->groups[group]);
    return QZ_SML_SUCCESS;
  });
}

// ---- DIDT and DDC configuration --------------------------------------------------------------

QzSmlReturn QzPowerInternal::GetDidtConfig(IQzDevice* device, QzSmlDidtInfo* out) {
  return GetDidtConfigOnDie(device, 0, out);
}

QzSmlReturn QzPowerInternal::GetDidtConfigOnDie(IQzDevice* device, unsigned die, QzSmlDidtInfo* out) {
  // Six values, one per reply line; value 0 is the field that SetDidtEnableOnDie replaces with the
  // enable flag.
  return QueryDidt(device, die, kGetDidtConfig, out->values, 6);
}

QzSmlReturn QzPowerInternal::SetDidtEnable(IQzDevice* device, unsigned enable) {
  return EveryDie(*device, [&](unsigned die) { return SetDidtEnableOnDie(device, die, enable); });
}

QzSmlReturn QzPowerInternal::SetDidtEnableOnDie(IQzDevice* device, unsigned die, unsigned enable) {
  // The guard comes with the reads; the whole sequence holds the lock.
  auto hold = AttributeLock(AttributePath(device, die, kDidtCtl));
  QzSmlReturn rc = QZ_SML_SUCCESS;
  // Enabling turns DDC on first; if that fails, nothing else is written.
  if (enable == 1 && (rc = SetDdcEnableOnDie(device, die, 1)) != QZ_SML_SUCCESS) return rc;
  QzSmlDidtInfo config{};
  // Read-modify-write: the current config supplies values 1 to 4, so only the enable field
  // changes; value 5 is not sent.
  if ((rc = GetDidtConfigOnDie(device, die, &config)) != QZ_SML_SUCCESS) return rc;
  const int32_t* c = config.values;
  rc = WriteDidt(device, die, CommandLine(kSetDidtEnable, enable, c[1], c[2], c[3], c[4]));
  // Disabling turns DDC off only after the DIDT write succeeds; a failed DIDT write returns its
  // code and leaves DDC as it was.
  if (rc == QZ_SML_SUCCESS && enable == 0) return SetDdcEnableOnDie(device, die, 0);
  return rc;
}

QzSmlReturn QzPowerInternal::GetDidtDdcConfig(IQzDevice* device, QzSmlDidtInfo* out) {
  return GetDidtDdcConfigOnDie(device, 0, out);
}

QzSmlReturn QzPowerInternal::GetDidtDdcConfigOnDie(IQzDevice* device, unsigned die, QzSmlDidtInfo* out) {
  // Sub-command 1 returns six values; the DDC setters send back only values 0, 1, 2 and 4 of this
  // layout.
  return QueryDidt(device, die, kGetDdcConfig, out->values, 6);
}

QzSmlReturn QzPowerInternal::SetDidtDdcConfig(IQzDevice* device, const QzSmlDidtInfo* values) {
  return EveryDie(*device, [&](unsigned die) { return SetDidtDdcConfigOnDie(device, die, values); });
}

QzSmlReturn QzPowerInternal::SetDidtDdcConfigOnDie(IQzDevice* device, unsigned die, const QzSmlDidtInfo* values) {
  // For values {a, b, c, d, e, f}, the line is "0 a b c e"; f is not sent either.
  const int32_t* v = values->values;
  // The fourth value is the DDC reading and is not written.
  return WriteDidt(device, die, CommandLine(kSetDdcConfig, v[0], v[1], v[2], v[4]));
}

QzSmlReturn QzPowerInternal::SetDdcEnableOnDie(IQzDevice* device, unsigned die, unsigned enable) {
  // The lock spans both the read and the write, so another exchange on the attribute cannot change
  // the DDC config between them.
  auto hold = AttributeLock(AttributePath(device, die, kDidtCtl));
  QzSmlDidtInfo ddc{};
  const QzSmlReturn rc = GetDidtDdcConfigOnDie(device, die, &ddc);
  if (rc != QZ_SML_SUCCESS) return rc;
  const int32_t* d = ddc.values;
  // Only field 0 is replaced by enable; fields 1, 2 and 4 are written back as read.
  return WriteDidt(device, die, CommandLine(kSetDdcConfig, enable, d[1], d[2], d[4]));
}

// ---- DPM usage ----------------------------------------------------------------------------

QzSmlReturn QzPowerInternal::GetDpmUsage(IQzDevice* device, QzSmlDpmUsageInfo* out) {
  return GetDpmUsageOnDie(device, 0, out);
}

QzSmlReturn QzPowerInternal::GetDpmUsageOnDie(IQzDevice* device, unsigned die, QzSmlDpmUsageInfo* out) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Seven values, one per line, by default; when IsIsa15 is true, only four are read and places 4
  // to 6 are preset to -1.
  size_t lines = 7;
  if (device->IsIsa15()) {
    out->values[4] = out->values[5] = out->values[6] = -1;
    lines = 4;
  }
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(AttributePath(device, die, kDpmUsage));
    powerio::ReadValues(*in, out->values, lines);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPowerInternal::SetDpmUsage(IQzDevice* device, unsigned ip, unsigned value) {
  return EveryDie(*device, [&](unsigned die) { return SetDpmUsageOnDie(device, die, ip, value); });
}

QzSmlReturn QzPowerInternal::SetDpmUsageOnDie(IQzDevice* device, unsigned die, unsigned ip, unsigned value) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  auto name = kDpmUsageIpNames.find(static_cast<int>(ip));
  // Only IPs listed in kDpmUsageIpNames and values 0 or 1 pass; the line written is the IP's name
  // followed by the value.
  if (name == kDpmUsageIpNames.end() || value > 1) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteAttributeLine(AttributePath(device, die, kDpmUsage), CommandLine(name->second, value));
}

// ---- DPM features ---------------------------------------------------------------------------

QzSmlReturn QzPowerInternal::GetDpmFeatures(IQzDevice* device, QzSmlDpmFeatureInfo* out) {
  return GetDpmFeaturesOnDie(device, 0, out);
}

void QzPowerInternal::ParseFeatureLine(const std::string& line, int32_t* group) {
  // Fills nine places from the text after the first ':' by ParseBitFlags.
  ParseBitFlags(TextAfterColon(line), group, 9);
}

QzSmlReturn QzPowerInternal::GetDpmFeaturesOnDie(IQzDevice* device, unsigned die, QzSmlDpmFeatureInfo* out) {
  // Only virtual functions are refused here, not other chip families, so family 1 devices also use
  // this attribute; FeatureUnits picks the table that fits each family.
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(AttributePath(device, die, kDpmFeature));
    // Four lines in this order; a missing line throws QZ_SML_ERROR_SYSFS and leaves the earlier
    // groups filled.
    for (int32_t* group : {out->deepSleep, out->dpm, out->spreadSpectrum, out->features}) {
      ParseFeatureLine(NextLineOrThrow(*in), group);
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPowerInternal::SetDpmFeature(IQzDevice* device, unsigned feature, unsigned ip, unsigned enable) {
  return EveryDie(*device, [&](unsigned die) { return SetDpmFeatureOnDie(device, die, feature, ip, enable); });
}

QzSmlReturn QzPowerInternal::SetDpmFeatureOnDie(IQzDevice* device, unsigned die, unsigned feature, unsigned ip,
                                                unsigned enable) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (feature > 8 || enable > 1) return QZ_SML_ERROR_INVALID_ARGUMENT;
  // Features 3 to 8 go by their own names after the number 3; features 0 to
  // 2 name an IP after their own number.
  const bool ownName = feature >= 3;
  const unsigned number = ownName ? 3 : feature;
  const QzIdNameTable& names = ownName ? kDpmFeatureNames : kPowerIpNames;
  // Example: feature 5 writes "3 <name of feature 5> <enable>" and ignores ip, while feature 1
  // with ip 2 writes "1 <name of ip 2> <enable>".
  auto name = names.find(static_cast<int>(ownName ? feature : ip));
  if (name == names.end()) return QZ_SML_ERROR_INVALID_ARGUMENT;
  const QzFeatureUnitTable& units = FeatureUnits(*device);
  auto allowed = units.find(static_cast<int>(number));
  // The name must also be listed under the number in the device's unit table, so a pair unknown to
  // this chip family is refused before anything is written.
  if (allowed == units.end() || allowed->second.count(name->second) == 0) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteAttributeLine(AttributePath(device, die, kDpmFeature), CommandLine(number, name->second, enable));
}

// ---- EEPROM margin control ----------------------------------------------------------------------

QzSmlReturn QzPowerInternal::GetEepromMarginControl(IQzDevice* device, QzSmlEepromMarginInfo* out) {
  return GetEepromMarginControlOnDie(device, 0, out);
}

QzSmlReturn QzPowerInternal::GetEepromMarginControlOnDie(IQzDevice* device, unsigned die, QzSmlEepromMarginInfo* out) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    std::unique_ptr<std::istream> in = OpenAttributeOrThrow(AttributePath(device, die, kEepromMarginCtrl));
    // Four values, one per line.
    powerio::ReadValues(*in, out->values, 4);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPowerInternal::SetEepromMarginEnable(IQzDevice* device, unsigned item, unsigned enable) {
  return EveryDie(*device, [&](unsigned die) { return SetEepromMarginEnableOnDie(device, die, item, enable); });
}

QzSmlReturn QzPowerInternal::SetEepromMarginEnableOnDie(IQzDevice* device, unsigned die, unsigned item,
                                                        unsigned enable) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  auto word = kEepromMarginItems.find(static_cast<int>(item));
  if (word == kEepromMarginItems.end()) return QZ_SML_ERROR_INVALID_ARGUMENT;
  // The line is the item's word, then 1 for the enable action, then 0 or 1; any non-zero enable is
  // sent as 1.
  return WriteAttributeLine(AttributePath(device, die, kEepromMarginCtrl),
                            CommandLine(word->second, 1, enable != 0 ? 1 : 0));
}

QzSmlReturn QzPowerInternal::SetEepromMarginValue(IQzDevice* device, unsigned item, unsigned value) {
  return EveryDie(*device, [&](unsigned die) { return SetEepromMarginValueOnDie(device, die, item, value); });
}

QzSmlReturn QzPowerInternal::SetEepromMarginValueOnDie(IQzDevice* device, unsigned die, unsigned item, unsigned value) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  auto word = kEepromMarginItems.find(static_cast<int>(item));
  // Values above 150 are refused; the line is the item's word, then 2 for the value action, then
  // the value.
  if (word == kEepromMarginItems.end() || value > 150) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteAttributeLine(AttributePath(device, die, kEepromMarginCtrl), CommandLine(word->second, 2, value));
}

// ---- power persistence ----------------------------------------------------------------------------

QzSmlReturn QzPowerInternal::GetPowerPersistControl(IQzDevice* device, unsigned* value) {
  unsigned result = 0;
  // A failing die returns its code at once and leaves *value untouched.
  for (int die = 0; die < device->GetDieCount(); ++die) {
    unsigned dieValue = 0;
    const QzSmlReturn rc = GetPowerPersistControlOnDie(device, static_cast<unsigned>(die), &dieValue);
    if (rc != QZ_SML_SUCCESS) return rc;
    // The first die's value is kept as read; each further die makes the result 1 only when both it
    // and the result so far are non-zero. Example: a single die reading 2 gives 2, dies reading 2
    // and 3 give 1, and dies reading 2 and 0 give 0.
    result = die == 0 ? dieValue : (result != 0 && dieValue != 0 ? 1u : 0u);
  }
  *value = result;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzPowerInternal::GetPowerPersistControlOnDie(IQzDevice* device, unsigned die, unsigned* value) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  const std::string path = AttributePath(device, die, kPowPersistCtrl);
  // A missing attribute reports NOT_SUPPORTED rather than a read error.
  if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // The value is parsed from the text after the first ':'.
  return ReadFileValue<unsigned>(path, TextAfterColon, value);
}

QzSmlReturn QzPowerInternal::SetPowerPersistControl(IQzDevice* device, unsigned value) {
  // This loop stops at the first failing die, so dies before it keep the new value and dies after
  // it are not written.
  return powerio::OnEveryDieUntilFailure(*device,
                                         [&](unsigned die) { return SetPowerPersistControlOnDie(device, die, value); });
}

QzSmlReturn QzPowerInternal::SetPowerPersistControlOnDie(IQzDevice* device, unsigned die, unsigned value) {
  if (!Family2Native(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  const std::string path = AttributePath(device, die, kPowPersistCtrl);
  if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WriteFileValue(path, value);
}

// ---- DIDT parameters ---------------------------------------------------------------------------------

QzSmlReturn QzPowerInternal::GetDidtParams(IQzDevice* device, QzSmlDidtParamInfo* out) {
  return GetDidtParamsOnDie(device, 0, out);
}

QzSmlReturn QzPowerInternal::GetDidtParamsOnDie(IQzDevice* device, unsigned die, QzSmlDidtParamInfo* out) {
  // Five values, one per reply line.
  return QueryDidt(device, die, kGetDidtParams, out->values, 5);
}

QzSmlReturn QzPowerInternal::SetDidtParams(IQzDevice* device, const QzSmlDidtParamInfo* values) {
  return EveryDie(*device, [&](unsigned die) { return SetDidtParamsOnDie(device, die, values); });
}

QzSmlReturn QzPowerInternal::SetDidtParamsOnDie(IQzDevice* device, unsigned die, const QzSmlDidtParamInfo* values) {
  const int32_t* v = values->values;
  // All five values are sent in order after sub-command 4.
  return WriteDidt(device, die, CommandLine(kSetDidtParams, v[0], v[1], v[2], v[3], v[4]));
}

QzSmlReturn QzPowerInternal::GetDidtExtParams(IQzDevice* device, QzSmlDidtExtParamInfo* out) {
  return GetDidtExtParamsOnDie(device, 0, out);
}

QzSmlReturn QzPowerInternal::GetDidtExtParamsOnDie(IQzDevice* device, unsigned die, QzSmlDidtExtParamInfo* out) {
  // Four values, one per reply line.
  return QueryDidt(device, die, kGetDidtExtParams, out->values, 4);
}

QzSmlReturn QzPowerInternal::SetDidtExtParams(IQzDevice* device, const QzSmlDidtExtParamInfo* values) {
  return EveryDie(*device, [&](unsigned die) { return SetDidtExtParamsOnDie(device, die, values); });
}

QzSmlReturn QzPowerInternal::SetDidtExtParamsOnDie(IQzDevice* device, unsigned die,
                                                   const QzSmlDidtExtParamInfo* values) {
  const int32_t* v = values->values;
  // All four values are sent in order after sub-command 6.
  return WriteDidt(device, die, CommandLine(kSetDidtExtParams, v[0], v[1], v[2], v[3]));
}

}  // namespace qzsml
