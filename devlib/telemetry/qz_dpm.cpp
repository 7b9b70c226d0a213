/*
 * Reads and writes the DPM attributes of one die: the level tables and each domain's level line,
 * the performance levels, the usable-level counts, the DPM interval and the per-level counters.
 * Public methods without a die argument forward to die 0. The interval and counter-domain setters
 * instead run the per-die method on each die through EveryDie. The readers share DomainRefused and
 * DomainLine to find a domain's line, DpmSlotLevels to know which slots the board has, and
 * ReadHighestLevels to read "dpmcount". Helpers throw QzSmlReturn codes, and the public method
 * that called them catches the code and returns it.
 */
#include "telemetry/qz_dpm.h"

#include <memory>
#include <string>

#include "core/qz_attr_lock.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"
#include "telemetry/qz_clock.h"
#include "telemetry/qz_telemetry_helpers.h"

namespace qzsml {

namespace {

// First counter of each of the seven counter groups, and their sizes.
constexpr unsigned kCounterGroupStart[QZ_SML_DPM_COUNTER_GROUPS] = {0, 16, 24, 32, 40, 48, 56};
// Group g covers counters kCounterGroupStart[g] through kCounterGroupStart[g] +
// kCounterGroupSize[g] - 1. For example, group 1 covers 16..23, and the last group ends at 56 + 8
// = 64, so the starts and sizes tile a 64-counter array with no gap.
constexpr unsigned kCounterGroupSize[QZ_SML_DPM_COUNTER_GROUPS] = {16, 8, 8, 8, 8, 8, 8};

// Slots whose clocks take the vendor offset: ycore, mc, soc, dnoc, vpue,
// vpud, ccx.
bool TakesVendorOffset(unsigned slot) { return slot >= QZ_SML_DPM_SLOT_YCORE && slot <= QZ_SML_DPM_SLOT_CCX; }

// The domain check of the per-domain readers.
bool DomainRefused(const IQzDevice& device, unsigned domain) {
  // A virtual function is refused for every domain. Family 1 refuses domain 1 and family 2 refuses
  // domains 0 and 8. Any other family lets every domain through to the line lookup, where a domain
  // without a line still fails with the sysfs error.
  if (device.IsVirtualFunction()) return true;
  const int family = device.GetChipFamily();
  if (family == 1) return domain == 1;
  if (family == 2) return domain == 0 || domain == 8;
  return false;
}

// Opens `path` and reads its line `number` (1-based); throws 4 when the file
// cannot be read or has fewer lines.
std::string ReadLineNumber(const std::string& path, unsigned number) {
  // The loop reads `number` lines and keeps the last one, so number 3 returns the third line. A
  // number of 0 reads nothing and returns an empty string.
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  std::string line;
  for (unsigned i = 0; i < number; ++i) {
    if (!std::getline(*in, line)) throw QZ_SML_ERROR_SYSFS;
  }
  return line;
}

// The 1-based line of a domain in the level and performance listings; 4
// for a domain without one.
unsigned DomainLine(unsigned domain) {
  // A domain missing from kDpmDomainLines throws the sysfs error rather than invalid argument, so
  // callers report an unknown domain the same way as an unreadable file.
  auto row = FindRow(kDpmDomainLines, domain);
  if (row == kDpmDomainLines.end()) throw QZ_SML_ERROR_SYSFS;
  return row->second;
}

// The listing holds one line per slot the board has, in slot order. Each count starts as the
// board's level count and is then replaced by how many numbers the slot's line gave. Values are
// preset to -1 before parsing, so positions the line leaves unfilled keep -1. Clock tables of
// families other than 1 then add the vendor offset to slots ycore through ccx.
QzSmlReturn ReadLevelTable(const IQzDevice& device, unsigned die, const char* attribute, bool clocks,
                           QzSmlDpmTableInfo* out) {
  if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  const QzDpmSlotCounts& levels = DpmSlotLevels(device);
  for (unsigned slot = 0; slot < kDpmSlotCount; ++slot) out->slots[slot].count = static_cast<int32_t>(levels[slot]);
  std::unique_ptr<std::istream> in = platform::OpenInput(DieFile(device, die, attribute));
  for (unsigned slot = 0; slot < kDpmSlotCount; ++slot) {
    QzSmlDpmLevelGroup& group = out->slots[slot];
    // A slot the board lacks keeps count 0 and consumes no line, so the following slot still reads
    // its own line.
    if (levels[slot] == 0) continue;
    std::string line;
    // A listing with fewer lines than present slots fails the read, but the slots parsed before
    // the failure stay in *out.
    if (!std::getline(*in, line)) return QZ_SML_ERROR_SYSFS;
    for (unsigned i = 0; i < levels[slot]; ++i) group.values[i] = -1;
    group.count = static_cast<int32_t>(ReadNumbers<int32_t>(TextAfterColon(line), group.values, levels[slot]));
  }
  // Only parsed values (group.count > 0) receive the offset, so the -1 fill past the count is
  // never shifted.
  if (clocks && device.GetChipFamily() != 1) {
    for (unsigned slot = 0; slot < kDpmSlotCount; ++slot) {
      QzSmlDpmLevelGroup& group = out->slots[slot];
      if (TakesVendorOffset(slot) && group.count > 0) {
        AddVendorOffset(device, group.values, static_cast<unsigned>(group.count));
      }
    }
  }
  return QZ_SML_SUCCESS;
}

// Copies the numbers of a domain's line, found by its fixed line number, into values. The caller's
// array is zeroed first. Numbers past the capacity are only counted, so *count becomes the line's
// total and the call returns insufficient size. For example, capacity 4 and a line of 6 numbers
// gives values[0..3] filled, *count 6 and insufficient size.
QzSmlReturn ReadDomainLevels(const IQzDevice& device, unsigned die, unsigned domain, const char* attribute, int* values,
                             unsigned* count) {
  if (DomainRefused(device, domain)) return QZ_SML_ERROR_NOT_SUPPORTED;
  try {
    const std::string line = ReadLineNumber(DieFile(device, die, attribute), DomainLine(domain));
    const unsigned capacity = *count;
    for (unsigned i = 0; i < capacity; ++i) values[i] = 0;
    unsigned total = 0;
    // The callback always returns true, so counting continues after the array is full.
    ForEachNumber<uint32_t>(TextAfterColon(line), [&](uint32_t v) {
      if (total < capacity) values[total] = static_cast<int>(v);
      ++total;
      return true;
    });
    *count = total;
    return capacity < total ? QZ_SML_ERROR_INSUFFICIENT_SIZE : QZ_SML_SUCCESS;
  } catch (QzSmlReturn rc) {
    return rc;
  }
}

// The "dpmcount" values: each line's number (not a number: 4), reduced by
// one when above 0; onValue(lineIndex, value) for lines 0 .. lines - 1.
template <class OnValue>
QzSmlReturn ReadHighestLevels(const IQzDevice& device, unsigned die, unsigned lines, OnValue&& onValue) {
  // Line i of "dpmcount" goes to onValue as index i, and the callers map that index to a field or
  // slot. A line whose value is 8 reports 7, while 0 or a negative value passes unchanged.
  std::unique_ptr<std::istream> in = platform::OpenInput(DieFile(device, die, "dpmcount"));
  if (!*in) return QZ_SML_ERROR_SYSFS;
  for (unsigned i = 0; i < lines; ++i) {
    std::string line;
    if (!std::getline(*in, line)) return QZ_SML_ERROR_SYSFS;
    int value = 0;
    // A parse failure returns the sysfs error, but earlier lines have already reached onValue, so
    // the output can be partly filled.
    if (!TryParseSysfsInt(TextAfterColon(line), &value, 10)) return QZ_SML_ERROR_SYSFS;
    onValue(i, value > 0 ? value - 1 : value);
  }
  return QZ_SML_SUCCESS;
}

// Looks up the DPM domain id's name in kPowerIpNames and writes that name with the value through
// WriteFileValues. An id without a name gives invalid argument, and nothing is written.
QzSmlReturn WriteNamed(const IQzDevice& device, unsigned die, const char* attribute, unsigned domain, unsigned value) {
  std::string name;
  if (!FindName(kPowerIpNames, domain, &name)) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteFileValues(DieFile(device, die, attribute), name, value);
}

}  // namespace

// Family 2 chooses between the ISA 15 table and the family 2 table. Any other family gets the
// default table rather than an error, so the callers still walk every slot.
const QzDpmSlotCounts& DpmSlotLevels(const IQzDevice& device) {
  switch (device.GetChipFamily()) {
    case 1:
      return kDpmSlotLevelsFamily1;
    case 2:
      return device.IsIsa15() ? kDpmSlotLevelsIsa15 : kDpmSlotLevelsFamily2;
    default:
      return kDpmSlotLevelsDefault;
  }
}

// ---- level tables ----------------------------------------------------------

QzSmlReturn QzDpm::GetDpmClockTable(IQzDevice* device, QzSmlDpmTableInfo* out) {
  return GetDpmClockTableOnDie(device, 0, out);
}

QzSmlReturn QzDpm::GetDpmClockTableOnDie(IQzDevice* device, unsigned die, QzSmlDpmTableInfo* out) {
  // Only the clock table passes clocks=true, so the voltage tables never receive the vendor
  // offset.
  return ReadLevelTable(*device, die, "showclkrange", true, out);
}

QzSmlReturn QzDpm::GetDpmClockLevels(IQzDevice* device, unsigned domain, int* values, unsigned* count) {
  return GetDpmClockLevelsOnDie(device, 0, domain, values, count);
}

QzSmlReturn QzDpm::GetDpmClockLevelsOnDie(IQzDevice* device, unsigned die, unsigned domain, int* values,
                                          unsigned* count) {
  return ReadDomainLevels(*device, die, domain, "showclkrange", values, count);
}

QzSmlReturn QzDpm::GetDpmVoltageTable(IQzDevice* device, QzSmlDpmTableInfo* out) {
  return GetDpmVoltageTableOnDie(device, 0, out);
}

QzSmlReturn QzDpm::GetDpmVoltageTableOnDie(IQzDevice* device, unsigned die, QzSmlDpmTableInfo* out) {
  return ReadLevelTable(*device, die, "showvoltagerange", false, out);
}

QzSmlReturn QzDpm::GetDpmVoltageLevels(IQzDevice* device, unsigned domain, int* values, unsigned* count) {
  return GetDpmVoltageLevelsOnDie(device, 0, domain, values, count);
}

QzSmlReturn QzDpm::GetDpmVoltageLevelsOnDie(IQzDevice* device, unsigned die, unsigned domain, int* values,
                                            unsigned* count) {
  return ReadDomainLevels(*device, die, domain, "showvoltagerange", values, count);
}

// ---- performance levels -------------------------------------------------------

QzSmlReturn QzDpm::GetPerfLevels(IQzDevice* device, QzSmlPerfLevelInfo* out) {
  return GetPerfLevelsOnDie(device, 0, out);
}

// Reads one number per present slot from "showperflevel", in slot order, and sets absent slots to
// -1 without consuming a line. ReadIntAfterColon throws on a missing or bad line, and the code is
// returned with the earlier slots already filled.
QzSmlReturn QzDpm::GetPerfLevelsOnDie(IQzDevice* device, unsigned die, QzSmlPerfLevelInfo* out) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  const QzDpmSlotCounts& levels = DpmSlotLevels(*device);
  std::unique_ptr<std::istream> in = platform::OpenInput(DieFile(*device, die, "showperflevel"));
  try {
    for (unsigned slot = 0; slot < kDpmSlotCount; ++slot) {
      if (levels[slot] == 0) {
        out->levels[slot] = -1;
        continue;
      }
      out->levels[slot] = ReadIntAfterColon(*in);
    }
  } catch (QzSmlReturn rc) {
    return rc;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDpm::GetPerfLevel(IQzDevice* device, unsigned domain, int* level) {
  return GetPerfLevelOnDie(device, 0, domain, level);
}

QzSmlReturn QzDpm::GetPerfLevelOnDie(IQzDevice* device, unsigned die, unsigned domain, int* level) {
  if (DomainRefused(*device, domain)) return QZ_SML_ERROR_NOT_SUPPORTED;
  try {
    // The domain's line is chosen by DomainLine. A line without a colon is a sysfs error, and a
    // bad number throws from ParseSysfsInt and is caught below.
    const std::string line = ReadLineNumber(DieFile(*device, die, "showperflevel"), DomainLine(domain));
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return QZ_SML_ERROR_SYSFS;
    *level = ParseSysfsInt(line.substr(colon + 1), 10);
  } catch (QzSmlReturn rc) {
    return rc;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDpm::SetPerfLevel(IQzDevice* device, unsigned domain, unsigned level) {
  return SetPerfLevelOnDie(device, 0, domain, level);
}

// On family 2 the level must be below the domain's count in kDpmLevelCounts; for example, a count
// of 5 accepts 0..4. Family 1 accepts only domains listed in kDpmFamily1Domains. Domain 2 there
// takes levels 0..3 through "setperflevel". Any other listed domain takes 0 or 1, written to
// "groupdpm" without a name.
QzSmlReturn QzDpm::SetPerfLevelOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned level) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  switch (device->GetChipFamily()) {
    case 2: {
      auto row = FindRow(kDpmLevelCounts, domain);
      if (row == kDpmLevelCounts.end() || level >= row->second) return QZ_SML_ERROR_INVALID_ARGUMENT;
      return WriteNamed(*device, die, "setperflevel", domain, level);
    }
    case 1:
      if (FindRow(kDpmFamily1Domains, domain) == kDpmFamily1Domains.end()) return QZ_SML_ERROR_INVALID_ARGUMENT;
      if (domain == 2) {
        if (level > 3) return QZ_SML_ERROR_INVALID_ARGUMENT;
        return WriteNamed(*device, die, "setperflevel", domain, level);
      }
      if (level > 1) return QZ_SML_ERROR_INVALID_ARGUMENT;
      return WriteFileValue(DieFile(*device, die, "groupdpm"), level);
    default:
      return QZ_SML_ERROR_UNEXPECTED;
  }
}

QzSmlReturn QzDpm::ResetPerfLevel(IQzDevice* device, unsigned domain) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Each SetPerfLevel result is discarded, so all four levels are tried in order and the method
  // reports success whatever the writes returned.
  for (unsigned level = 0; level <= 3; ++level) SetPerfLevel(device, domain, level);
  return QZ_SML_SUCCESS;
}

// ---- level counts ---------------------------------------------------------------

QzSmlReturn QzDpm::GetDpmLevelCountInfo(IQzDevice* device, QzSmlDpmLevelCountInfo* out) {
  return GetDpmLevelCountInfoOnDie(device, 0, out);
}

QzSmlReturn QzDpm::GetDpmLevelCountInfoOnDie(IQzDevice* device, unsigned die, QzSmlDpmLevelCountInfo* out) {
  if (device->IsVirtualFunction() || device->GetChipFamily() == 1 || device->IsIsa15()) {
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  // This array's order must match the line order of "dpmcount", because ReadHighestLevels index i
  // writes fields[i].
  int32_t* fields[] = {&out->ycore, &out->mc, &out->soc, &out->dnoc, &out->vpue, &out->vpud, &out->ccx};
  return ReadHighestLevels(*device, die, 7, [&](unsigned i, int value) { *fields[i] = value; });
}

QzSmlReturn QzDpm::GetDpmLevelCount(IQzDevice* device, unsigned domain, int* count) {
  return GetDpmLevelCountOnDie(device, 0, domain, count);
}

// Returns the number of the first line whose text contains the domain's name anywhere, unchanged
// (not reduced by one as in ReadHighestLevels). If no line contains the name, the result is
// invalid argument.
QzSmlReturn QzDpm::GetDpmLevelCountOnDie(IQzDevice* device, unsigned die, unsigned domain, int* count) {
  if (device->IsVirtualFunction() || device->GetChipFamily() == 1) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string name;
  if (!FindName(kDpmDomainNames, domain, &name)) return QZ_SML_ERROR_INVALID_ARGUMENT;
  std::unique_ptr<std::istream> in = platform::OpenInput(DieFile(*device, die, "dpmcount"));
  if (!*in) return QZ_SML_ERROR_SYSFS;
  std::string line;
  while (std::getline(*in, line)) {
    if (line.find(name) == std::string::npos) continue;
    try {
      *count = ParseSysfsInt(TextAfterColon(line), 10);
    } catch (QzSmlReturn rc) {
      return rc;
    }
    return QZ_SML_SUCCESS;
  }
  return QZ_SML_ERROR_INVALID_ARGUMENT;
}

QzSmlReturn QzDpm::GetDpmLevelCountInfoV2(IQzDevice* device, QzSmlDpmLevelCountInfoV2* out) {
  return GetDpmLevelCountInfoV2OnDie(device, 0, out);
}

QzSmlReturn QzDpm::GetDpmLevelCountInfoV2OnDie(IQzDevice* device, unsigned die, QzSmlDpmLevelCountInfoV2* out) {
  if (device->IsVirtualFunction() || device->GetChipFamily() == 1) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Every slot starts at -1, so slots not read keep -1. ISA 15 reads 5 lines into ycore, mc, soc,
  // dnoc and eth; other boards read 7 lines into ycore through ccx.
  for (int32_t& level : out->levels) level = -1;
  static const unsigned kIsa15Slots[] = {QZ_SML_DPM_SLOT_YCORE, QZ_SML_DPM_SLOT_MC, QZ_SML_DPM_SLOT_SOC,
                                         QZ_SML_DPM_SLOT_DNOC, QZ_SML_DPM_SLOT_ETH};
  static const unsigned kOtherSlots[] = {QZ_SML_DPM_SLOT_YCORE, QZ_SML_DPM_SLOT_MC,   QZ_SML_DPM_SLOT_SOC,
                                         QZ_SML_DPM_SLOT_DNOC,  QZ_SML_DPM_SLOT_VPUE, QZ_SML_DPM_SLOT_VPUD,
                                         QZ_SML_DPM_SLOT_CCX};
  if (device->IsIsa15()) {
    return ReadHighestLevels(*device, die, 5, [&](unsigned i, int value) { out->levels[kIsa15Slots[i]] = value; });
  }
  return ReadHighestLevels(*device, die, 7, [&](unsigned i, int value) { out->levels[kOtherSlots[i]] = value; });
}

QzSmlReturn QzDpm::SetDpmLevelCount(IQzDevice* device, unsigned domain, unsigned maxLevel) {
  return SetDpmLevelCountOnDie(device, 0, domain, maxLevel);
}

QzSmlReturn QzDpm::SetDpmLevelCountOnDie(IQzDevice* device, unsigned die, unsigned domain, unsigned maxLevel) {
  if (device->IsVirtualFunction() || device->GetChipFamily() != 2) return QZ_SML_ERROR_NOT_SUPPORTED;
  const QzIdCountTable& counts = device->IsIsa15() ? kDpmLevelCountsIsa15 : kDpmLevelCounts;
  auto row = FindRow(counts, domain);
  // maxLevel must be below the domain's count in the ISA 15 or plain table. The file receives
  // maxLevel + 1, the number of usable levels; for example, maxLevel 3 with a count of 8 writes 4.
  if (row == counts.end() || maxLevel >= row->second) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteNamed(*device, die, "dpmcount", domain, maxLevel + 1);
}

// ---- interval -------------------------------------------------------------------------

QzSmlReturn QzDpm::GetDpmInterval(IQzDevice* device, uint16_t* interval) {
  return GetDpmIntervalOnDie(device, 0, interval);
}

QzSmlReturn QzDpm::GetDpmIntervalOnDie(IQzDevice* device, unsigned die, uint16_t* interval) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // The interval comes from the first line of "dpminterval". An unopened file is a sysfs error,
  // and a parse error thrown by ReadShortAfterColon is returned.
  std::unique_ptr<std::istream> in = platform::OpenInput(DieFile(*device, die, "dpminterval"));
  if (!*in) return QZ_SML_ERROR_SYSFS;
  try {
    *interval = ReadShortAfterColon(*in);
  } catch (QzSmlReturn rc) {
    return rc;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDpm::SetDpmInterval(IQzDevice* device, unsigned domain, uint16_t interval) {
  return EveryDie(*device, [&](unsigned die) { return SetDpmIntervalOnDie(device, die, domain, interval); });
}

QzSmlReturn QzDpm::SetDpmIntervalOnDie(IQzDevice* device, unsigned die, unsigned domain, uint16_t interval) {
  const int family = device->GetChipFamily();
  if (device->IsVirtualFunction() || (family != 1 && family != 2)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Each family accepts a single domain: 0 on family 1 and 1 on family 2. Anything else is invalid
  // argument.
  if (domain != (family == 1 ? 0u : 1u)) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteNamed(*device, die, "dpminterval", domain, interval);
}

// ---- counters -----------------------------------------------------------------------------

QzSmlReturn QzDpm::GetDpmCounters(IQzDevice* device, unsigned long* counters, unsigned* counts) {
  return GetDpmCountersOnDie(device, 0, counters, counts);
}

QzSmlReturn QzDpm::GetDpmCountersOnDie(IQzDevice* device, unsigned die, unsigned long* counters, unsigned* counts) {
  if (device->IsVirtualFunction() || device->GetChipFamily() != 2) return QZ_SML_ERROR_NOT_SUPPORTED;
  const std::string path = DieFile(*device, die, "counterctl");
  // The lock covers both the write of the two zeros and the read that follows, so another thread's
  // write to "counterctl" cannot land between them.
  auto hold = AttributeLock(path);
  const QzSmlReturn rc = WriteFileValues(path, 0, 0);
  if (rc != QZ_SML_SUCCESS) return rc;
  for (unsigned g = 0; g < QZ_SML_DPM_COUNTER_GROUPS; ++g) counts[g] = kCounterGroupSize[g];
  // Groups 4..6 get count 0, so the read loop skips them and expects fewer lines. Their counters
  // keep whatever the caller held.
  if (device->IsIsa15()) counts[4] = counts[5] = counts[6] = 0;  // vpue, vpud, ccx
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  for (unsigned g = 0; g < QZ_SML_DPM_COUNTER_GROUPS; ++g) {
    if (counts[g] == 0) continue;
    std::string line;
    if (!std::getline(*in, line)) return QZ_SML_ERROR_SYSFS;
    unsigned long* group = counters + kCounterGroupStart[g];
    // ~0UL is the bit pattern of -1 and marks counters that the group's line does not supply.
    for (unsigned i = 0; i < counts[g]; ++i) group[i] = ~0UL;
    counts[g] = static_cast<unsigned>(ReadNumbers<int64_t>(TextAfterColon(line), group, counts[g]));
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDpm::SetDpmCounterDomain(IQzDevice* device, unsigned domain) {
  return EveryDie(*device, [&](unsigned die) { return SetDpmCounterDomainOnDie(device, die, domain); });
}

QzSmlReturn QzDpm::SetDpmCounterDomainOnDie(IQzDevice* device, unsigned die, unsigned domain) {
  if (device->IsVirtualFunction() || device->GetChipFamily() != 2) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string name;
  if (!FindName(kPowerIpNames, domain, &name)) return QZ_SML_ERROR_INVALID_ARGUMENT;
  const std::string path = DieFile(*device, die, "counterctl");
  auto hold = AttributeLock(path);
  // Writes the whole line under the same lock the counter read takes, so it cannot fall between
  // that read's write and its read.
  return WriteAttributeLine(path, "0 1 " + name + "\n");
}

}  // namespace qzsml
