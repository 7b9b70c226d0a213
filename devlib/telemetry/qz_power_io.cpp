#include "telemetry/qz_power_io.h"

#include "core/qz_attr_lock.h"
#include "core/qz_platform.h"

namespace qzsml {
namespace powerio {

void WriteCommand(const std::string& path, const std::string& line) {
  const QzSmlReturn rc = WriteAttributeLine(path, line);
  if (rc != QZ_SML_SUCCESS) throw rc;
}

std::unique_ptr<std::istream> Query(const std::string& path, const std::string& line) {
  auto hold = AttributeLock(path);
  WriteCommand(path, line);
  return OpenAttributeOrThrow(path);
}

void ParseWayLine(const std::string& line, QzSmlBoardWayElectricInfo* way) {
  way->voltage = 0xFFFFFFFFu;
  way->current = 0xFFFFFFFFu;
  way->power = 0xFFFFFFFFu;
  std::istringstream in(TextAfterColon(line));
  for (uint32_t* field : {&way->voltage, &way->current, &way->power}) {
    in >> std::ws;
    if (in.peek() == '-') return;
    uint32_t value = 0;
    if (!(in >> value)) return;
    *field = value;
  }
}

}  // namespace powerio
}  // namespace qzsml
