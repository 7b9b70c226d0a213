#include "telemetry/qz_power.h"

#include "core/qz_constants.h"
#include "core/qz_driver_data_handler.h"
#include "core/qz_sysfs_value.h"
#include "core/qz_platform.h"

namespace qzsml {

namespace {

std::string TrimBlanksAndTabs(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

QzSmlReturn QzPower::GetPciePowerState(const std::string& busId, int* state) {
  auto in = platform::OpenInput(kPciDevicesRoot + "/" + busId + "/smi/" + "pcipowerstate");
  std::string value;
  try {
    value = ReadTextAfterColon(*in);
  } catch (QzSmlReturn rc) {
    return rc;
  }
  auto it = kPcieDStates.find(TrimBlanksAndTabs(value));
  if (it == kPcieDStates.end()) return QZ_SML_ERROR_UNEXPECTED;
  *state = it->second;
  return QZ_SML_SUCCESS;
}

}  // namespace qzsml
