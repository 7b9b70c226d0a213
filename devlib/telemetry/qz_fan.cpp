/*
 * Reads and writes die 0's "fan_ctrl" attribute on family 2 physical functions. The reader takes
 * two line values, treating "-1" as no reading, and reports not supported if either value has
 * none. The setter writes one unsigned value.
 */
#include "telemetry/qz_fan.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "telemetry/qz_sensor_read.h"

namespace qzsml {

namespace {

constexpr unsigned kNoReading = 4294967295u;

bool Refused(const IQzDevice& device) { return device.IsVirtualFunction() || device.GetChipFamily() != 2; }

// The value text of the next line as an unsigned decimal number, where
// "-1" (the driver's "no reading") reads as 4294967295.
unsigned ReadFanValue(std::istream& in) {
  const std::string text = TextAfterColon(NextLineOrThrow(in));
  const int saved = errno;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  const bool ok = end != text.c_str() && errno != ERANGE && (value == -1 || (value >= 0 && value <= UINT32_MAX));
  errno = saved;
  if (!ok) throw HoldsNotSupport(text) ? QZ_SML_ERROR_NOT_SUPPORTED : QZ_SML_ERROR_SYSFS;
  return value == -1 ? kNoReading : static_cast<unsigned>(value);
}

}  // namespace

QzSmlReturn QzFan::GetFanControl(IQzDevice* device, unsigned* value1, unsigned* value2) {
  if (Refused(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, 0, "fan_ctrl"));
    *value1 = ReadFanValue(*in);
    *value2 = ReadFanValue(*in);
    return *value1 == kNoReading || *value2 == kNoReading ? QZ_SML_ERROR_NOT_SUPPORTED : QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzFan::SetFanControl(IQzDevice* device, unsigned value) {
  if (Refused(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WriteFileValue<unsigned>(DieFile(*device, 0, "fan_ctrl"), value);
}

}  // namespace qzsml
