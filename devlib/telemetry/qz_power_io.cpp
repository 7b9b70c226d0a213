/*
 * Failures become thrown QzSmlReturn codes, so a service body run through CatchCode() ends at the
 * first one.
 */
#include "telemetry/qz_power_io.h"

#include "core/qz_attr_lock.h"
#include "core/qz_platform.h"
#include "telemetry/qz_telemetry_helpers.h"

namespace qzsml {
namespace powerio {

void WriteCommand(const std::string& path, const std::string& line) {
  const QzSmlReturn rc = WriteAttributeLine(path, line);
  if (rc != QZ_SML_SUCCESS) throw rc;
}

std::unique_ptr<std::istream> Query(const std::string& path, const std::string& line) {
  // The guard lives until return, so the command write and the reopening of the attribute for the
  // reply both happen under the lock.
  auto hold = AttributeLock(path);
  WriteCommand(path, line);
  return OpenAttributeOrThrow(path);
}

void ParseWayLine(const std::string& line, QzSmlBoardWayElectricInfo* way) {
  uint32_t values[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  ReadNumbers<uint32_t>(TextAfterColon(line), values, 3);
  way->voltage = values[0];
  way->current = values[1];
  way->power = values[2];
}

}  // namespace powerio
}  // namespace qzsml
