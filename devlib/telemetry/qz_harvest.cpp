/*
 * Reads die 0's harvest attribute line by line, keeps each line that splits into key and value,
 * and joins key, trimmed value and ';' into one text copied into the caller's buffer.
 */
#include "telemetry/qz_harvest.h"

#include <cstring>
#include <string>

#include "telemetry/qz_sensor_read.h"

namespace qzsml {

QzSmlReturn QzHarvest::GetHarvestInfo(IQzDevice* device, char* text) {
  const std::string path = DieFile(*device, 0, "showharvest");
  if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(path);
    std::string list;
    std::string line;
    std::string key;
    std::string value;
    while (std::getline(*in, line)) {
      if (!SplitSysfsKeyValue(line, &key, &value)) continue;
      list.append(key).append(TrimBlanksTabs(value)).append(1, ';');
    }
    // At most QZ_SML_HARVEST_TEXT_SIZE - 1 bytes are copied so the terminator always fits; a
    // longer list is cut, possibly mid-entry.
    const size_t length = list.size() < QZ_SML_HARVEST_TEXT_SIZE - 1 ? list.size() : QZ_SML_HARVEST_TEXT_SIZE - 1;
    std::memcpy(text, list.data(), length);
    text[length] = '\0';
    return QZ_SML_SUCCESS;
  });
}

}  // namespace qzsml
