/*
 * Exposes the per-die ECC controls and counters by reading and writing sysfs attributes under each
 * die's directory, plus the AER files of the device's PCI function. The scrubber read is a
 * two-step exchange: a selector is written to the attribute and the reply is read back while the
 * attribute lock is still held. The device-wide setters hand each die to memory::OnEveryDie, and
 * the memory counter total adds up the per-die reads. Virtual functions get NOT_SUPPORTED from
 * every per-die call and from the AER read.
 */
#include "maintenance/qz_ecc.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "core/qz_api_frame.h"
#include "core/qz_attr_lock.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"
#include "maintenance/qz_memory_common.h"

namespace qzsml {

namespace {

constexpr char kGetScrub[] = "get_ecc_scrub";
constexpr char kSetScrub[] = "set_ecc_scrub";
constexpr char kHbmEcc[] = "hbmeccctrl";
constexpr char kMemoryEcc[] = "ras_show_mem_ecc_info";
// Argument bounds: a selector of 0..7 for reading; a of 1..0x1ffff, b of 0..0x3fffffe0 and c of
// 1..0x3fffffe0 for writing.
constexpr unsigned kMaxScrubSelector = 7;
constexpr unsigned kMaxScrubA = 0x1ffff;
constexpr unsigned kMaxScrubBc = 0x3fffffe0;

// The name is appended to the die directory exactly as GetDieDir returns it, with no separator
// added.
std::string DieFile(const IQzDevice& device, unsigned die, const char* name) {
  return device.GetDieDir(static_cast<int>(die)) + name;
}

// One AER statistics file: `count` lines, each value the decimal number
// after the line's first blank.
void ReadAerFile(const std::string& path, int32_t* values, int count) {
  // Values fill the array in file order, so the caller's array needs room for count entries.
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  for (int i = 0; i < count; ++i) values[i] = ReadIntAfterSpace(*in);
}

}  // namespace

QzSmlReturn QzEcc::GetEccScrub(const IQzDevice& device, unsigned selector, QzSmlEccScrubInfo* items,
                               unsigned* count) {
  return GetEccScrubOnDie(device, 0, selector, items, count);
}

QzSmlReturn QzEcc::GetEccScrubOnDie(const IQzDevice& device, unsigned die, unsigned selector,
                                    QzSmlEccScrubInfo* items, unsigned* count) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
    // A room of zero is rejected before anything is written, so a call with count 0 cannot be used
    // just to learn the group count.
    if (*count == 0 || selector > kMaxScrubSelector) return QZ_SML_ERROR_INVALID_ARGUMENT;
    const std::string path = DieFile(device, die, kGetScrub);
    std::string reply;
    {
      // The selector write and the reply read happen inside the same held lock, so the reply
      // belongs to this selector.
      auto hold = AttributeLock(path);
      const QzSmlReturn rc = WriteFileValue(path, selector);
      if (rc != QZ_SML_SUCCESS) return rc;
      // The selector was taken but its reply cannot be read: a failure, not
      // an empty list.
      if (!platform::ReadAttribute(path, &reply)) return QZ_SML_ERROR_SYSFS;
    }
    const unsigned room = *count;
    QzSmlReturn result = QZ_SML_SUCCESS;
    unsigned groups = 0;
    QzSmlEccScrubInfo group{};
    unsigned inGroup = 0;
    std::istringstream in(reply);
    // Each value after a colon fills the next slot of a four-value group. Counting goes on after
    // the room runs out: with a room of 2 and twelve values, items[0] and items[1] are filled,
    // *count becomes 3 and the result is INSUFFICIENT_SIZE. Values after the last full group are
    // dropped.
    while (in.peek() != std::char_traits<char>::eof()) {
      group.values[inGroup++] = ReadUintAfterColon(in, 10);
      if (inGroup < 4) continue;
      if (groups + 1 <= room) {
        items[groups] = group;
      } else {
        result = QZ_SML_ERROR_INSUFFICIENT_SIZE;
      }
      ++groups;
      inGroup = 0;
    }
    *count = groups;
    return result;
  });
}

QzSmlReturn QzEcc::SetEccScrub(const IQzDevice& device, unsigned enable, unsigned a, unsigned b, unsigned c) {
  return memory::OnEveryDie(device, [&](unsigned die) { return SetEccScrubOnDie(device, die, enable, a, b, c); });
}

QzSmlReturn QzEcc::SetEccScrubOnDie(const IQzDevice& device, unsigned die, unsigned enable, unsigned a,
                                    unsigned b, unsigned c) {
  if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (enable > 1 || a < 1 || a > kMaxScrubA || b > kMaxScrubBc || c < 1 || c > kMaxScrubBc) {
    return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  char line[64];
  // a comes before enable in the line: enable 1, a 0x10, b 0, c 0x20 gives "0x10 1 0x0 0x20\n".
  // The longest line the bounds allow is 32 characters.
  std::snprintf(line, sizeof line, "0x%x %u 0x%x 0x%x\n", a, enable, b, c);
  return WriteAttributeLine(DieFile(device, die, kSetScrub), line);
}

QzSmlReturn QzEcc::GetPcieAerCounters(const IQzDevice& device, QzSmlPcieAerInfo* out) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
    const std::string& pci = device.GetSysfsPath();
    // Nine correctable counters and eighteen each of fatal and nonfatal, one per line.
    ReadAerFile(pci + "/aer_dev_correctable", out->correctable, 9);
    ReadAerFile(pci + "/aer_dev_fatal", out->fatal, 18);
    ReadAerFile(pci + "/aer_dev_nonfatal", out->nonFatal, 18);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzEcc::GetHbmEccEnabled(const IQzDevice& device, int* enabled) {
  return GetHbmEccEnabledOnDie(device, 0, enabled);
}

QzSmlReturn QzEcc::GetHbmEccEnabledOnDie(const IQzDevice& device, unsigned die, int* enabled) {
  return frame::Guard([&]() -> QzSmlReturn {
    // Besides virtual functions, Isa15 devices also have no HBM ECC switch here.
    if (device.IsVirtualFunction() || device.IsIsa15()) return QZ_SML_ERROR_NOT_SUPPORTED;
    std::unique_ptr<std::istream> in = platform::OpenInput(DieFile(device, die, kHbmEcc));
    *enabled = ReadIntLine(*in);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzEcc::SetHbmEccEnabled(const IQzDevice& device, unsigned enable) {
  return memory::OnEveryDie(device, [&](unsigned die) { return SetHbmEccEnabledOnDie(device, die, enable); });
}

QzSmlReturn QzEcc::SetHbmEccEnabledOnDie(const IQzDevice& device, unsigned die, unsigned enable) {
  if (device.IsVirtualFunction() || device.IsIsa15()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Any nonzero enable is written as 1.
  return WriteAttributeLine(DieFile(device, die, kHbmEcc), enable != 0 ? "1\n" : "0\n");
}

QzSmlReturn QzEcc::GetMemoryEccCounters(const IQzDevice& device, QzSmlMemoryEccInfo* out) {
  // The counters are cleared first because each die's values are added in. A failing die returns
  // at once, leaving out with the partial sum of the dies before it. The sums wrap modulo 2^32.
  for (uint32_t& counter : out->counters) counter = 0;
  const int dies = device.GetDieCount();
  for (int die = 0; die < dies; ++die) {
    QzSmlMemoryEccInfo one{};
    const QzSmlReturn rc = GetMemoryEccCountersOnDie(device, static_cast<unsigned>(die), &one);
    if (rc != QZ_SML_SUCCESS) return rc;
    for (int i = 0; i < 5; ++i) out->counters[i] += one.counters[i];
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzEcc::GetMemoryEccCountersOnDie(const IQzDevice& device, unsigned die, QzSmlMemoryEccInfo* out) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
    const std::string path = DieFile(device, die, kMemoryEcc);
    // A missing file means the die has no counters, while an unreadable one is a SYSFS error.
    if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
    std::string text;
    if (!platform::ReadAttribute(path, &text)) return QZ_SML_ERROR_SYSFS;
    const std::vector<std::string> lines = memory::SplitLines(text);
    for (size_t i = 0; i < 5; ++i) {
      // A reply with fewer than five lines fails, and out keeps any counters already written.
      if (i >= lines.size()) return QZ_SML_ERROR_SYSFS;
      uint64_t value = 0;
      try {
        value = ParseSysfsUlong(TextAfterColon(lines[i]), 16);
      } catch (QzSmlReturn) {
        // Only the driver's own words for a missing counter mean "not
        // supported" here.
        return lines[i].find("Not Supported") != std::string::npos ? QZ_SML_ERROR_NOT_SUPPORTED
                                                                    : QZ_SML_ERROR_SYSFS;
      }
      // Counters are parsed as hexadecimal and must fit in 32 bits.
      if (value > UINT32_MAX) return QZ_SML_ERROR_SYSFS;
      out->counters[i] = static_cast<uint32_t>(value);
    }
    return QZ_SML_SUCCESS;
  });
}

}  // namespace qzsml
