#include "maintenance/qz_hbm.h"

#include <climits>
#include <memory>
#include <string>

#include "core/qz_api_frame.h"
#include "core/qz_attr_lock.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"
#include "maintenance/qz_memory_common.h"

namespace qzsml {

namespace {

constexpr unsigned kTrainStatusId = 96;  // "showhbmtrainstatus"
constexpr char kBandwidth[] = "showmcbandwidth";
constexpr char kRatio[] = "showhbmratio";
constexpr char kAcTiming[] = "hbm_ac_timing";
constexpr char kTemperature[] = "showhbmtemp";
constexpr char kControl[] = "hbm_ctrl";
constexpr int kFamily1SkippedLines = 32;

[[noreturn]] void ThrowUnparsed(const std::string& text) {
  throw HoldsNotSupport(text) ? QZ_SML_ERROR_NOT_SUPPORTED : QZ_SML_ERROR_SYSFS;
}

// Leading decimal number of `text` as an unsigned 32-bit value; 3 when it
// does not parse and the text holds "not support", else 4.
uint32_t ParseDecimalU32(const std::string& text, const std::string& context) {
  try {
    const uint64_t value = ParseSysfsUlong(text, 10);
    if (value <= UINT32_MAX) return static_cast<uint32_t>(value);
  } catch (QzSmlReturn) {
  }
  ThrowUnparsed(context);
}

bool ControlSupported(const IQzDevice& device) { return device.IsIsa15() && !device.IsVirtualFunction(); }

// The HBM control attribute of die 0. Each operation holds its lock for its
// whole sequence, so an entry count and the entries read after it belong
// together.
class HbmControl {
 public:
  explicit HbmControl(const IQzDevice& device) : path_(device.GetDieDir(0) + kControl), hold_(AttributeLock(path_)) {}

  // Writes one command line and returns the reply text.
  std::string Command(const std::string& numbers) {
    Send(numbers);
    std::string reply;
    if (!platform::ReadAttribute(path_, &reply)) throw QZ_SML_ERROR_SYSFS;
    return reply;
  }
  void Send(const std::string& numbers) {
    const QzSmlReturn rc = WriteAttributeLine(path_, numbers + "\n");
    if (rc != QZ_SML_SUCCESS) throw rc;
  }
  // Command 0: the entry count and the status value.
  QzSmlHbmControlInfo Info() {
    const std::vector<std::string> lines = memory::SplitLines(Command("0"));
    QzSmlHbmControlInfo info{};
    if (lines.size() < 1) throw QZ_SML_ERROR_SYSFS;
    info.entryCount = ParseDecimalU32(TextAfterColon(lines[0]), lines[0]);
    if (lines.size() < 2) throw QZ_SML_ERROR_SYSFS;
    info.value = ParseDecimalU32(TextAfterColon(lines[1]), lines[1]);
    return info;
  }
  // The first reply line of a per-entry command; none gives 4.
  std::string FirstLine(const std::string& numbers) {
    const std::vector<std::string> lines = memory::SplitLines(Command(numbers));
    if (lines.empty()) throw QZ_SML_ERROR_SYSFS;
    return lines[0];
  }

 private:
  std::string path_;
  std::unique_lock<std::recursive_mutex> hold_;
};

// The decimal number that starts `skip` characters after `label` in `line`,
// read from at most `width` characters.
uint32_t NumberAfterLabel(const std::string& line, const std::string& label, size_t skip, size_t width) {
  const size_t at = line.find(label);
  if (at == std::string::npos || at + skip > line.size()) ThrowUnparsed(line);
  return ParseDecimalU32(line.substr(at + skip, width), line);
}

std::string Numbers(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) {
    if (!line.empty()) line.push_back(' ');
    line += f;
  }
  return line;
}

// Runs body(control) on the control attribute of an ISA 15.0 device that is
// not a VF; a thrown code becomes the result.
template <class Body>
QzSmlReturn OnControl(const IQzDevice& device, Body&& body) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (!ControlSupported(device)) return QZ_SML_ERROR_NOT_SUPPORTED;
    HbmControl control(device);
    return body(control);
  });
}

// Command 0 for the entry count n, values[0] = n, then entry(i) for every
// entry. A count above what a caller's array is documented to hold gives 4
// before anything is written.
template <class Entry>
QzSmlReturn ForEachEntry(HbmControl& control, unsigned* values, Entry&& entry) {
  const uint32_t n = control.Info().entryCount;
  if (n > QZ_SML_HBM_CONTROL_MAX_ENTRIES) return QZ_SML_ERROR_SYSFS;
  values[0] = n;
  for (uint32_t i = 0; i < n; ++i) entry(i);
  return QZ_SML_SUCCESS;
}

// Command 0 for the entry count, then `fields` when index names an entry
// (else 9, nothing more written).
QzSmlReturn SendForEntry(HbmControl& control, int index, std::initializer_list<std::string> fields) {
  const uint32_t n = control.Info().entryCount;
  if (index < 0 || static_cast<uint32_t>(index) >= n) return QZ_SML_ERROR_INVALID_ARGUMENT;
  control.Send(Numbers(fields));
  return QZ_SML_SUCCESS;
}

}  // namespace

QzSmlReturn QzHbm::GetHbmBandwidth(const IQzDevice& device, QzSmlHbmBandwidthInfo* out) {
  return GetHbmBandwidthOnDie(device, 0, out);
}

QzSmlReturn QzHbm::GetHbmBandwidthOnDie(const IQzDevice& device, unsigned die, QzSmlHbmBandwidthInfo* out) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
    std::unique_ptr<std::istream> in = platform::OpenInput(device.GetDieDir(static_cast<int>(die)) + kBandwidth);
    if (device.GetChipFamily() == 1) {
      std::string skipped;
      for (int i = 0; i < kFamily1SkippedLines; ++i) std::getline(*in, skipped);
    }
    const int value0 = ReadIntAfterColon(*in);
    const int value1 = ReadIntAfterColon(*in);
    out->value0 = value0;
    out->value1 = value1;
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzHbm::GetHbmRatio(const IQzDevice& device, QzSmlHbmRatioInfo* out) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
    std::unique_ptr<std::istream> in = platform::OpenInput(device.GetDieDir(0) + kRatio);
    const int a = ReadIntAfterColon(*in);
    const int b = ReadIntAfterColon(*in);
    const int c = ReadIntAfterColon(*in);
    // 32-bit sum that wraps instead of overflowing.
    const int32_t divisor = static_cast<int32_t>(static_cast<uint32_t>(b) + static_cast<uint32_t>(c) -
                                                 2u * static_cast<uint32_t>(a));
    out->a = a;
    out->b = b;
    out->c = c;
    out->ratio = divisor == 0 ? 0.0f : static_cast<float>(a) / static_cast<float>(divisor);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzHbm::GetHbmTrainStatus(const IQzDevice& device, char* text) {
  return GetHbmTrainStatusOnDie(device, 0, text);
}

QzSmlReturn QzHbm::GetHbmTrainStatusOnDie(const IQzDevice& device, unsigned die, char* text) {
  std::string status;
  const QzSmlReturn rc = device.ReadDriverData(static_cast<int>(die), kTrainStatusId, &status);
  if (rc != QZ_SML_SUCCESS) return rc;
  return FormatKeyValueList(status, text, QZ_SML_HBM_TRAIN_STATUS_SIZE);
}

QzSmlReturn QzHbm::GetHbmAcTiming(const IQzDevice& device, char* text) {
  return GetHbmAcTimingOnDie(device, 0, text);
}

QzSmlReturn QzHbm::GetHbmAcTimingOnDie(const IQzDevice& device, unsigned die, char* text) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (device.IsVirtualFunction() || !device.IsIsa15()) return QZ_SML_ERROR_NOT_SUPPORTED;
    std::unique_ptr<std::istream> in = platform::OpenInput(device.GetDieDir(static_cast<int>(die)) + kAcTiming);
    if (in->fail()) return QZ_SML_ERROR_SYSFS;
    FormatKeyValueStream(*in, text, QZ_SML_HBM_AC_TIMING_SIZE);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzHbm::GetHbmControlInfo(const IQzDevice& device, QzSmlHbmControlInfo* out) {
  return OnControl(device, [&](HbmControl& control) {
    *out = control.Info();
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzHbm::DumpHbmControl(const IQzDevice& device, char* text) {
  return OnControl(device, [&](HbmControl& control) {
    std::string joined;
    for (const std::string& line : memory::SplitLines(control.Command("1"))) joined += line;
    memory::CopyCapped(joined, text, QZ_SML_HBM_CONTROL_DUMP_SIZE);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzHbm::GetHbmControlCounters(const IQzDevice& device, unsigned* values) {
  return OnControl(device, [&](HbmControl& control) {
    return ForEachEntry(control, values, [&](uint32_t i) {
      const std::string line = control.FirstLine(Numbers({"2", std::to_string(i), "0"}));
      // The label, then three characters (" = "), then at most 10 digits.
      const uint32_t low = NumberAfterLabel(line, "counter_lo", 13, 10);
      const uint32_t high = NumberAfterLabel(line, "counter_hi", 13, 10);
      values[1 + 2 * i] = low;
      values[2 + 2 * i] = high;
    });
  });
}

QzSmlReturn QzHbm::SetHbmControlEntry(const IQzDevice& device, int index, uint64_t value) {
  return OnControl(device, [&](HbmControl& control) {
    return SendForEntry(control, index, {"2", std::to_string(index), "1", std::to_string(value)});
  });
}

QzSmlReturn QzHbm::ResetHbmControl(const IQzDevice& device) {
  return OnControl(device, [&](HbmControl& control) {
    control.Send("4");
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzHbm::GetHbmControlValues(const IQzDevice& device, unsigned* values) {
  return OnControl(device, [&](HbmControl& control) {
    return ForEachEntry(control, values, [&](uint32_t i) {
      const std::string line = control.FirstLine(Numbers({"3", std::to_string(i), "1"}));
      // "name = value": the number starts two characters after the "=".
      values[1 + i] = NumberAfterLabel(line, "=", 2, std::string::npos);
    });
  });
}

QzSmlReturn QzHbm::ClearHbmControlEntry(const IQzDevice& device, int index) {
  return OnControl(device,
                   [&](HbmControl& control) { return SendForEntry(control, index, {"3", std::to_string(index), "2"}); });
}

QzSmlReturn QzHbm::GetMemoryType(const IQzDevice& device, int* type) {
  if (device.IsIsa15()) {
    *type = 1;
  } else if (device.IsIsa15Minor5() || device.IsIsa16()) {
    *type = 2;
  } else {
    *type = 0;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzHbm::GetHbmTemperature(const IQzDevice& device, char* text) {
  const std::string path = device.GetDieDir(0) + kTemperature;
  if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string temperatures;
  if (!platform::ReadAttribute(path, &temperatures)) return QZ_SML_ERROR_SYSFS;
  memory::CopyCapped(memory::KeyValueListSkipping(temperatures), text, QZ_SML_HBM_TEMPERATURE_SIZE);
  return QZ_SML_SUCCESS;
}

}  // namespace qzsml
