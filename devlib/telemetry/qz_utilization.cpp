/*
 * Reads usage figures from each die's attribute files ("showuse", "showccxuse", "showycuse", the
 * memory files, "showvpustatus", the switch files and the usage-debug files) and writes the usage
 * switches. The per-die methods first refuse unsupported devices by chip family, ISA-15 board, VF
 * or GVM binding, then parse fixed line layouts inside CatchCode. The device-wide methods call the
 * per-die ones and merge the results by saturating sum, clamped sum or DieAverage. Both the
 * IP-usage and device-usage reads go through ReadShowuseGroups, whose group counts decide which
 * "showuse" line belongs to which group.
 */
#include "telemetry/qz_utilization.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/qz_service_tables.h"
#include "core/qz_sysfs_value.h"
#include "telemetry/qz_sensor_read.h"

namespace qzsml {

namespace {

// There are six IP-usage groups, each with room for nine values. Group 4 is the CCX group, filled
// from "showccxuse" rather than "showuse".
constexpr int kIpGroups = 6;
constexpr int kIpGroupPlaces = 9;
constexpr int kCcxGroup = 4;
// Marker left in the switch slots that the reads do not fill.
constexpr int kUnreadSwitch = QZ_SML_USAGE_SWITCH_UNREAD;
// Index of the AP usage switch. It is both the slot in the switch record and the highest switch
// number SetUsageSwitchOnDie accepts.
constexpr unsigned kApSwitch = 6;
constexpr char kApSwitchName[] = "ycore_ap_use";

bool IsFamily2(const IQzDevice& device) { return device.GetChipFamily() == 2; }

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // __builtin_add_overflow (GCC/Clang) reports overflow instead of wrapping, and the result
  // saturates toward the side b pushed. Example: INT64_MAX - 1 plus 5 gives INT64_MAX.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

// Values each IP-usage group holds, by chip family and board.
std::array<int, kIpGroups> IpGroupCounts(const IQzDevice& device) {
  // Other families get no groups, so ReadShowuseGroups reads no lines for them.
  switch (device.GetChipFamily()) {
    case 1:
      // Family 1: groups 0-3 come from four "showuse" lines, and group 4 (CCX) holds four values.
      return {8, 8, 4, 4, 4, 0};
    case 2:
      // ISA-15 boards have only group 5, with one value.
      if (device.IsIsa15()) return {0, 0, 0, 0, 0, 1};
      // Other family 2 boards have group 1 with one value, group 2 with eight, and three CCX
      // values.
      return {0, 1, 8, 0, 3, 0};
    default:
      return {0, 0, 0, 0, 0, 0};
  }
}

// Sets the group counts and reads groups 0, 1, 2, 3 and 5 from "showuse",
// each group with values taking the next line.
void ReadShowuseGroups(const IQzDevice& device, unsigned die, QzSmlIpUsageInfo* out) {
  const std::array<int, kIpGroups> counts = IpGroupCounts(device);
  // Counts are set before the file is opened, so they hold even when the read fails.
  for (int g = 0; g < kIpGroups; ++g) out->groups[g].count = counts[g];
  auto in = OpenAttributeOrThrow(DieFile(device, die, "showuse"));
  // Group 4 is skipped here; GetIpUsageOnDie fills it from "showccxuse".
  for (int g : {0, 1, 2, 3, 5}) {
    if (counts[g] == 0) continue;
    ReadGroupLine(NextLineOrThrow(*in), out->groups[g].values, kIpGroupPlaces, counts[g]);
  }
}

// The AP usage: the first line of "showycuse", hexadecimal after its ':'.
int ReadApUsageLine(const IQzDevice& device, unsigned die) {
  auto in = OpenAttributeOrThrow(DieFile(device, die, "showycuse"));
  // Example: a value "1a" after the ':' gives 26.
  return ParseSysfsInt(TextAfterColon(NextLineOrThrow(*in)), 16);
}

// The mean of the values on the 1-based line `line` of "showuse".
int32_t ReadEngineLine(const IQzDevice& device, unsigned die, const QzUsageEngineLine& row) {
  auto in = OpenAttributeOrThrow(DieFile(device, die, "showuse"));
  // Lines before row.line are read and discarded; a row.line of 0 or 1 reads the first line.
  for (unsigned i = 1; i < row.line; ++i) NextLineOrThrow(*in);
  int32_t values[kIpGroupPlaces];
  // Capped at nine so ReadGroupLine never writes past values.
  const int count = static_cast<int>(row.valueCount < kIpGroupPlaces ? row.valueCount : kIpGroupPlaces);
  ReadGroupLine(NextLineOrThrow(*in), values, kIpGroupPlaces, count);
  return GroupMean(values, count);
}

// Returns null when the family has no table or the engine is not in it; GetEngineUsageOnDie
// reports that as an invalid argument.
const QzUsageEngineLine* FindEngineLine(int family, unsigned engine) {
  auto rows = kUsageEngineLines.find(family);
  if (rows == kUsageEngineLines.end()) return nullptr;
  auto row = rows->second.find(static_cast<int>(engine));
  return row == rows->second.end() ? nullptr : &row->second;
}

// The three lines of "showvpustatus" into fields 0, 1, 2.
QzSmlReturn ReadVpuStatus(const IQzDevice& device, unsigned die, QzSmlVpuStatusInfo* out) {
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(device, die, "showvpustatus"));
    // One line per field, in order.
    for (int32_t& field : out->values) field = ReadValueLine<int32_t>(*in);
    return QZ_SML_SUCCESS;
  });
}

// Average over the dies of signed per-die values, where -1 (no value) on
// any die makes the result -1.
class DieAverage {
 public:
  // A -1 marks the average as missing but is still added to the sum; Result then returns -1
  // regardless of the sum.
  void Add(int32_t value) {
    if (value == -1) missing_ = true;
    sum_ += value;
  }
  // Integer division truncates toward zero. Example: 30 and 45 over two dies give 75 / 2 = 37. A
  // die count of zero or less also gives -1.
  int32_t Result(int dies) const {
    if (missing_ || dies <= 0) return -1;
    return ClampToInt32(sum_ / dies);
  }

 private:
  // 64-bit, so summing many 32-bit values cannot overflow.
  int64_t sum_ = 0;
  bool missing_ = false;
};

// Writes 1 to enable and 0 to disable the named switch.
QzSmlReturn WriteSwitch(const std::string& path, const std::string& name, bool enable) {
  return WriteFileValues(path, name, enable ? 1 : 0);
}

}  // namespace

// ---- memory ------------------------------------------------------------------

QzSmlReturn QzUtilization::GetMemoryUsageOnDie(IQzDevice* device, unsigned die, QzSmlMemoryUsageInfo* out) {
  // GVM-bound devices are refused before the record is cleared.
  if (device->IsGvmBound()) return QZ_SML_ERROR_NOT_SUPPORTED;
  *out = QzSmlMemoryUsageInfo{};
  return CatchCode([&] {
    auto totals = OpenAttributeOrThrow(DieFile(*device, die, "showmeminfo"));
    // Both files give HBM VRAM, VRAM and XTT in that line order. If a read fails midway, the
    // fields not yet read stay 0.
    for (int64_t* field : {&out->hbmVramTotal, &out->vramTotal, &out->xttTotal}) {
      *field = ReadValueLine<int64_t>(*totals);
    }
    auto used = OpenAttributeOrThrow(DieFile(*device, die, "showmemuse"));
    for (int64_t* field : {&out->hbmVramUsed, &out->vramUsed, &out->xttUsed}) {
      *field = ReadValueLine<int64_t>(*used);
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzUtilization::GetMemoryUsage(IQzDevice* device, QzSmlMemoryUsageInfo* out) {
  QzSmlReturn rc = GetMemoryUsageOnDie(device, 0, out);
  if (rc != QZ_SML_SUCCESS) return rc;
  // Dies from 1 on are added with saturation. A failing die returns its code, with out holding die
  // 0 plus the dies summed so far.
  for (int die = 1; die < device->GetDieCount(); ++die) {
    QzSmlMemoryUsageInfo more{};
    rc = GetMemoryUsageOnDie(device, static_cast<unsigned>(die), &more);
    if (rc != QZ_SML_SUCCESS) return rc;
    out->hbmVramTotal = SaturatingAdd(out->hbmVramTotal, more.hbmVramTotal);
    out->hbmVramUsed = SaturatingAdd(out->hbmVramUsed, more.hbmVramUsed);
    out->vramTotal = SaturatingAdd(out->vramTotal, more.vramTotal);
    out->vramUsed = SaturatingAdd(out->vramUsed, more.vramUsed);
  }
  return QZ_SML_SUCCESS;
}

// ---- IP and device usage --------------------------------------------------------

QzSmlReturn QzUtilization::GetIpUsage(IQzDevice* device, QzSmlIpUsageInfo* out) {
  return GetIpUsageOnDie(device, 0, out);
}

QzSmlReturn QzUtilization::GetIpUsageOnDie(IQzDevice* device, unsigned die, QzSmlIpUsageInfo* out) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    ReadShowuseGroups(*device, die, out);
    QzSmlIpUsageGroup& ccx = out->groups[kCcxGroup];
    // With no CCX values, or on an ISA-15 board, group 4 stays as ReadShowuseGroups set it.
    if (ccx.count == 0 || device->IsIsa15()) return QZ_SML_SUCCESS;
    if (device->IsGvmBound()) {
      // GVM-bound devices get -1 for every CCX value without reading the file.
      for (int i = 0; i < ccx.count; ++i) ccx.values[i] = -1;
      return QZ_SML_SUCCESS;
    }
    auto in = OpenAttributeOrThrow(DieFile(*device, die, "showccxuse"));
    // One CCX value per line of "showccxuse", with as many lines as the group count.
    for (int i = 0; i < ccx.count; ++i) ccx.values[i] = ReadIntAfterColon(*in);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzUtilization::GetDeviceUsageOnDie(IQzDevice* device, unsigned die, QzSmlDeviceUsageInfo* out) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    // A zeroed scratch record, so groups the layout leaves empty have count 0.
    QzSmlIpUsageInfo groups{};
    ReadShowuseGroups(*device, die, &groups);
    // fields[i] takes the mean of group sources[i]: field 0 from group 0, fields 2-4 from groups
    // 1-3, and field 5 from group 5. The CCX group 4 is not used.
    const int fields[] = {0, 2, 3, 4, 5};
    const int sources[] = {0, 1, 2, 3, 5};
    for (int i = 0; i < 5; ++i) {
      const QzSmlIpUsageGroup& g = groups.groups[sources[i]];
      out->values[fields[i]] = GroupMean(g.values, g.count);
    }
    // Field 1 is the AP usage on family 2 and -1 elsewhere.
    out->values[1] = IsFamily2(*device) ? ReadApUsageLine(*device, die) : -1;
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzUtilization::GetDeviceUsage(IQzDevice* device, QzSmlDeviceUsageInfo* out) {
  QzSmlReturn rc = GetDeviceUsageOnDie(device, 0, out);
  if (rc != QZ_SML_SUCCESS) return rc;
  // Only fields 1-3 (AP usage and the group 1 and group 2 means) are averaged; the other fields
  // stay die 0's.
  DieAverage averages[3];
  // Die 0's values are added first, because they are already in out.
  for (int f = 0; f < 3; ++f) averages[f].Add(out->values[f + 1]);
  for (int die = 1; die < device->GetDieCount(); ++die) {
    QzSmlDeviceUsageInfo more{};
    rc = GetDeviceUsageOnDie(device, static_cast<unsigned>(die), &more);
    if (rc != QZ_SML_SUCCESS) return rc;
    for (int f = 0; f < 3; ++f) averages[f].Add(more.values[f + 1]);
  }
  // Example: AP usage of 20 on die 0 and 41 on die 1 gives 61 / 2 = 30. On family 1, field 1 is -1
  // on every die, so it stays -1.
  for (int f = 0; f < 3; ++f) out->values[f + 1] = averages[f].Result(device->GetDieCount());
  return QZ_SML_SUCCESS;
}

// ---- AP usage -------------------------------------------------------------------

QzSmlReturn QzUtilization::GetApUsage(IQzDevice* device, int* values, unsigned* valueCount, unsigned* rowCount) {
  return GetApUsageOnDie(device, 0, values, valueCount, rowCount);
}

QzSmlReturn QzUtilization::GetApUsageOnDie(IQzDevice* device, unsigned die, int* values, unsigned* valueCount,
                                           unsigned* rowCount) {
  // Only family 2 has AP usage rows.
  if (!IsFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    // "deviceinfo": "dpc_count <n>" and then "ap_per_dpc <n>", which ends the read.
    auto info = OpenAttributeOrThrow(DieFile(*device, die, "deviceinfo"));
    bool haveDpcCount = false;
    bool haveApPerDpc = false;
    int dpcCount = 0;
    int apPerDpc = 0;
    std::string line;
    while (std::getline(*info, line)) {
      if (line.find("dpc_count") != std::string::npos) {
        // The number is taken from offset 9, the length of "dpc_count", counted from the start of
        // the line.
        dpcCount = ParseSysfsInt(line.substr(9), 10);
        haveDpcCount = true;
      } else if (line.find("ap_per_dpc") != std::string::npos) {
        apPerDpc = ParseSysfsInt(line.substr(10), 10);
        haveApPerDpc = true;
        // Reading stops at "ap_per_dpc", so a "dpc_count" line after it is never seen and the
        // check below fails.
        break;
      }
    }
    if (!haveApPerDpc || !haveDpcCount) return QZ_SML_ERROR_UNEXPECTED;
    const int64_t neededRows = dpcCount;
    // The product is 64-bit, so the largest int counts cannot overflow before the range check.
    const int64_t neededValues = static_cast<int64_t>(dpcCount) * apPerDpc;
    if (neededRows < 0 || neededValues < 0 || neededRows > UINT32_MAX || neededValues > UINT32_MAX) {
      return QZ_SML_ERROR_SYSFS;
    }
    // Example: 4 DPCs with 8 APs each need 4 rows and 32 values; a smaller buffer gets those sizes
    // back with QZ_SML_ERROR_INSUFFICIENT_SIZE.
    if (*rowCount < neededRows || *valueCount < neededValues) {
      *rowCount = static_cast<unsigned>(neededRows);
      *valueCount = static_cast<unsigned>(neededValues);
      return QZ_SML_ERROR_INSUFFICIENT_SIZE;
    }

    // "showycuse": a first line (the device's AP usage), then one row per DPC.
    auto usage = OpenAttributeOrThrow(DieFile(*device, die, "showycuse"));
    // The first line is the device-wide AP usage that ReadApUsageLine reads, and is skipped here.
    std::getline(*usage, line);
    unsigned rows = 0;
    unsigned stored = 0;
    // Stops after the needed number of counted rows or at the end of the file.
    while (rows < static_cast<unsigned>(neededRows) && std::getline(*usage, line)) {
      std::vector<std::string> words;
      const std::string text = TextAfterColon(line);
      size_t pos = 0;
      bool allNone = true;
      // Splits the text after ':' on spaces and tabs.
      while ((pos = text.find_first_not_of(" \t", pos)) != std::string::npos) {
        const size_t end = text.find_first_of(" \t", pos);
        words.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (words.back() != "ff") allNone = false;
        pos = end;
      }
      // A row with only "ff" words, or no words at all, is skipped and not counted.
      if (allNone) continue;
      ++rows;
      int taken = 0;
      for (const std::string& word : words) {
        // At most apPerDpc values are taken per row, so stored never exceeds neededValues, which
        // the size check above held within the caller's buffer.
        if (taken == apPerDpc) break;
        if (word == "ff") continue;
        // Each non-"ff" word is hexadecimal; for example, a row "10 ff 2a" stores 16 and 42.
        values[stored++] = ParseSysfsInt(word, 16);
        ++taken;
      }
    }
    // A file that yields no values at all is reported as a sysfs error.
    if (stored == 0) return QZ_SML_ERROR_SYSFS;
    *rowCount = rows;
    *valueCount = stored;
    return QZ_SML_SUCCESS;
  });
}

// ---- engine usage ------------------------------------------------------------------

QzSmlReturn QzUtilization::GetEngineUsageOnDie(IQzDevice* device, unsigned die, unsigned engine, int* usage) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  const int family = device->GetChipFamily();
  // Families other than 1 and 2 have no engine table and are reported as unexpected.
  if (family != 1 && family != 2) return QZ_SML_ERROR_UNEXPECTED;
  constexpr unsigned kApEngine = 4;
  // ISA-15 boards of family 2 accept only the AP engine.
  if (family == 2 && device->IsIsa15() && engine != kApEngine) return QZ_SML_ERROR_INVALID_ARGUMENT;
  const QzUsageEngineLine* row = nullptr;
  // Family 2's AP engine reads "showycuse" instead of a "showuse" line, so row stays null. Every
  // other engine needs a table row, which is checked before any file is opened.
  if (family == 1 || engine != kApEngine) {
    row = FindEngineLine(family, engine);
    if (row == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  return CatchCode([&] {
    *usage = row == nullptr ? ReadApUsageLine(*device, die) : ReadEngineLine(*device, die, *row);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzUtilization::GetEngineUsage(IQzDevice* device, unsigned engine, unsigned* usage) {
  DieAverage average;
  for (int die = 0; die < device->GetDieCount(); ++die) {
    int value = 0;
    const QzSmlReturn rc = GetEngineUsageOnDie(device, static_cast<unsigned>(die), engine, &value);
    if (rc != QZ_SML_SUCCESS) return rc;
    average.Add(value);
  }
  *usage = static_cast<unsigned>(average.Result(device->GetDieCount()));
  return QZ_SML_SUCCESS;
}

// ---- VPU status ------------------------------------------------------------------------

QzSmlReturn QzUtilization::GetVpuStatus(IQzDevice* device, QzSmlVpuStatusInfo* out) {
  if (device->IsGvmBound()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return ReadVpuStatus(*device, 0, out);
}

QzSmlReturn QzUtilization::GetVpuStatusOnDie(IQzDevice* device, unsigned die, QzSmlVpuStatusInfo* out) {
  if (device->IsGvmBound()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return ReadVpuStatus(*device, die, out);
}

QzSmlReturn QzUtilization::GetVpuStatusTotal(IQzDevice* device, QzSmlVpuStatusInfo* out) {
  // Running totals are 64-bit and clamped into each field after every die, so the fields hold
  // partial totals if a later die fails.
  int64_t sums[3] = {0, 0, 0};
  for (int32_t& field : out->values) field = 0;
  for (int die = 0; die < device->GetDieCount(); ++die) {
    QzSmlVpuStatusInfo one{};
    const QzSmlReturn rc = GetVpuStatusOnDie(device, static_cast<unsigned>(die), &one);
    if (rc != QZ_SML_SUCCESS) return rc;
    for (int f = 0; f < 3; ++f) {
      sums[f] += one.values[f];
      out->values[f] = ClampToInt32(sums[f]);
    }
  }
  return QZ_SML_SUCCESS;
}

// ---- usage switches ----------------------------------------------------------------------

QzSmlReturn QzUtilization::GetUsageSwitch(IQzDevice* device, QzSmlUsageSwitchInfo* out) {
  return GetUsageSwitchOnDie(device, 0, out);
}

QzSmlReturn QzUtilization::GetUsageSwitchOnDie(IQzDevice* device, unsigned die, QzSmlUsageSwitchInfo* out) {
  if (!IsFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Every slot starts unread, and slots the device's layout skips keep the marker.
  for (uint32_t& value : out->values) value = kUnreadSwitch;
  // A VF skips "usageswitch" but still reads the AP switch below unless it is GVM-bound.
  if (!device->IsVirtualFunction()) {
    const QzSmlReturn rc = CatchCode([&] {
      auto in = OpenAttributeOrThrow(DieFile(*device, die, "usageswitch"));
      static const int kIsa15Switches[] = {0, 3, 4, 5};
      static const int kSwitches[] = {0, 1, 2, 3, 4, 5};
      // ISA-15 boards read four lines into switches 0, 3, 4 and 5; other boards read six lines
      // into switches 0-5.
      if (device->IsIsa15()) {
        for (int sw : kIsa15Switches) out->values[sw] = ReadValueLine<uint32_t>(*in);
      } else {
        for (int sw : kSwitches) out->values[sw] = ReadValueLine<uint32_t>(*in);
      }
      return QZ_SML_SUCCESS;
    });
    if (rc != QZ_SML_SUCCESS) return rc;
  }
  // GVM-bound devices stop here with slot 6 still unread.
  if (device->IsGvmBound()) return QZ_SML_SUCCESS;
  return ReadFileValue<uint32_t>(DieFile(*device, die, "apuseageswitch"), TextAfterColon, &out->values[kApSwitch]);
}

QzSmlReturn QzUtilization::SetUsageSwitch(IQzDevice* device, unsigned sw, bool enable) {
  return EveryDie(*device, [&](unsigned die) { return SetUsageSwitchOnDie(device, die, sw, enable); });
}

QzSmlReturn QzUtilization::SetUsageSwitchOnDie(IQzDevice* device, unsigned die, unsigned sw, bool enable) {
  if (!IsFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (sw > kApSwitch) return QZ_SML_ERROR_INVALID_ARGUMENT;
  // The AP switch is refused on GVM-bound devices, and the other switches on a VF.
  if (sw == kApSwitch ? device->IsGvmBound() : device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Switch 6 has its own file; switches 0-5 are written by name into "usageswitch".
  const char* file = sw == kApSwitch ? "apuseageswitch" : "usageswitch";
  return WriteSwitch(DieFile(*device, die, file), kUsageSwitchNames.at(static_cast<int>(sw)), enable);
}

QzSmlReturn QzUtilization::GetApUsageSwitch(IQzDevice* device, unsigned* enabled) {
  return GetApUsageSwitchOnDie(device, 0, enabled);
}

QzSmlReturn QzUtilization::GetApUsageSwitchOnDie(IQzDevice* device, unsigned die, unsigned* enabled) {
  if (device->IsGvmBound() || !IsFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return ReadFileValue<unsigned>(DieFile(*device, die, "apuseageswitch"), TextAfterColon, enabled);
}

QzSmlReturn QzUtilization::SetApUsageSwitch(IQzDevice* device, bool enable) {
  return EveryDie(*device, [&](unsigned die) { return SetApUsageSwitchOnDie(device, die, enable); });
}

QzSmlReturn QzUtilization::SetApUsageSwitchOnDie(IQzDevice* device, unsigned die, bool enable) {
  if (device->IsGvmBound() || !IsFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WriteSwitch(DieFile(*device, die, "apuseageswitch"), kApSwitchName, enable);
}

// ---- usage debug tables ----------------------------------------------------------------------

QzSmlReturn QzUtilization::GetXpuUsageDebugMax(IQzDevice* device, QzSmlXpuUsageDebugMaxInfo* out) {
  return GetXpuUsageDebugMaxOnDie(device, 0, out);
}

QzSmlReturn QzUtilization::GetXpuUsageDebug(IQzDevice* device, QzSmlXpuUsageDebugInfo* out) {
  return GetXpuUsageDebugOnDie(device, 0, out);
}

QzSmlReturn QzUtilization::GetXpuUsageDebugMaxOnDie(IQzDevice* device, unsigned die, QzSmlXpuUsageDebugMaxInfo* out) {
  if (device->IsVirtualFunction() || !IsFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  const bool isa15 = device->IsIsa15();
  // Each group holds three values: groups 0-4 on most boards, groups 2-5 on ISA-15 boards.
  static const int kCounts[] = {3, 3, 3, 3, 3, 0};
  static const int kIsa15Counts[] = {0, 0, 3, 3, 3, 3};
  // Counts are set before the read, so they hold even when it fails.
  for (int g = 0; g < 6; ++g) out->groups[g].count = isa15 ? kIsa15Counts[g] : kCounts[g];
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, die, "xpuusedebugmax"));
    const int first = isa15 ? 2 : 0;
    const int last = isa15 ? 5 : 4;
    // One line per group that has a count, in group order.
    for (int g = first; g <= last; ++g) ReadGroupLine(NextLineOrThrow(*in), out->groups[g].values, 3, 3);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzUtilization::GetXpuUsageDebugOnDie(IQzDevice* device, unsigned die, QzSmlXpuUsageDebugInfo* out) {
  if (device->IsVirtualFunction() || !IsFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Lines per group, with three values per line: 22 lines in all on most boards and 14 on ISA-15
  // boards.
  static const int kLines[] = {8, 1, 1, 4, 8, 0};
  static const int kIsa15Lines[] = {0, 0, 1, 4, 8, 1};
  const int* lines = device->IsIsa15() ? kIsa15Lines : kLines;
  for (int g = 0; g < 6; ++g) out->groups[g].lineCount = lines[g];
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, die, "xpuusedebug"));
    for (int g = 0; g < 6; ++g) {
      // Line l of a group fills values l*3 to l*3+2; for example, group 0's eight lines fill
      // values 0-23.
      for (int l = 0; l < lines[g]; ++l) ReadGroupLine(NextLineOrThrow(*in), &out->groups[g].values[l * 3], 3, 3);
    }
    return QZ_SML_SUCCESS;
  });
}

}  // namespace qzsml
