/*
 * Memory-controller service built on numbered driver data items. The AC timing is read per die and
 * turned into a key-value list for the caller's buffer. The control byte is written per die as
 * decimal text, and the all-die form gathers the last failure.
 */
#include "maintenance/qz_memory_controller.h"

#include <string>

#include "core/qz_sysfs_value.h"
#include "maintenance/qz_memory_common.h"

namespace qzsml {

namespace {
constexpr unsigned kControlId = 32;   // "mcctl"
constexpr unsigned kAcTimingId = 100;  // "showmcac"
}  // namespace

QzSmlReturn QzMemoryController::GetMemoryControllerAcTiming(const IQzDevice& device, char* text) {
  return GetMemoryControllerAcTimingOnDie(device, 0, text);
}

QzSmlReturn QzMemoryController::GetMemoryControllerAcTimingOnDie(const IQzDevice& device, unsigned die,
                                                                 char* text) {
  // Virtual functions and ISA 15.0 devices are refused before any driver read.
  if (device.IsVirtualFunction() || device.IsIsa15()) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string timing;
  const QzSmlReturn rc = device.ReadDriverData(static_cast<int>(die), kAcTimingId, &timing);
  if (rc != QZ_SML_SUCCESS) return rc;
  // The result is bounded by QZ_SML_MC_AC_TIMING_SIZE, so text must hold that many bytes.
  return FormatKeyValueList(timing, text, QZ_SML_MC_AC_TIMING_SIZE);
}

QzSmlReturn QzMemoryController::SetMemoryControllerControl(const IQzDevice& device, uint8_t value) {
  // Every die is written even after one fails; the last failing code is returned.
  return memory::OnEveryDie(device,
                            [&](unsigned die) { return SetMemoryControllerControlOnDie(device, die, value); });
}

QzSmlReturn QzMemoryController::SetMemoryControllerControlOnDie(const IQzDevice& device, unsigned die,
                                                                uint8_t value) {
  // Chip family 1 is refused as well as virtual functions and ISA 15.0 devices.
  if (device.IsVirtualFunction() || device.GetChipFamily() == 1 || device.IsIsa15()) {
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  // The byte is sent as decimal text: value 200 is written as "200".
  return device.WriteDriverData(static_cast<int>(die), kControlId, std::to_string(value));
}

}  // namespace qzsml
