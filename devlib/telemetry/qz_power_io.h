// Attribute reading and writing of the power and internal power-management
// services, beside the shared readers of telemetry/qz_sensor_read.h:
// command lines, queries, several values one per line, power-input lines,
// the stop-at-failure die loop.
//
// The readers throw the QzSmlReturn value itself (4 for a missing line or a
// number that does not parse, 3 when that text holds "not support"); the
// service operation catches it with CatchCode().
#ifndef QZSML_TELEMETRY_QZ_POWER_IO_H
#define QZSML_TELEMETRY_QZ_POWER_IO_H

#include <cstddef>
#include <istream>
#include <memory>
#include <sstream>
#include <string>

#include "core/qz_device_iface.h"
#include "core/qz_sysfs_value.h"
#include "qzsml.h"
#include "telemetry/qz_sensor_read.h"

namespace qzsml {
namespace powerio {

// Attribute words that both services read.
constexpr char kShowPmbusVol[] = "showpmbusvol";
constexpr char kShowPmbusCur[] = "showpmbuscur";
constexpr char kShowPmbusPower[] = "showpmbuspower";
constexpr char kShowBoardPowerInfo[] = "showboardpowerinfo";
constexpr char kIpPowerState[] = "ippowerstate";

// One command line: the fields in decimal (words as they are) separated by
// single blanks, then "\n".
template <class... T>
std::string CommandLine(const T&... fields) {
  std::ostringstream line;
  const char* gap = "";
  ((line << gap << fields, gap = " "), ...);
  line << '\n';
  return line.str();
}

// Writes a command line to an attribute (truncating, never creating it);
// throws 4 when it cannot be opened, 5 when the write fails.
void WriteCommand(const std::string& path, const std::string& line);

// A command and its reply: writes `line` and reads the attribute again,
// both under the attribute's lock, so no other exchange on the same
// attribute comes between them. Throws as WriteCommand, and 4 when the
// reply cannot be read.
std::unique_ptr<std::istream> Query(const std::string& path, const std::string& line);

// `count` values, one per line (ReadValueLine), stored in turn; a failure leaves the values
// read before it in place.
template <class T>
void ReadValues(std::istream& in, T* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = ReadValueLine<T>(in);
}

// One power-input line: up to three blank-separated unsigned decimal
// numbers after the first ':' into voltage, current and power, each preset
// to 0xFFFFFFFF; reading stops at the first that does not parse.
void ParseWayLine(const std::string& line, QzSmlBoardWayElectricInfo* way);

// The guard of most internal power-management workers: false (3) on a
// virtual function or a chip family other than 2.
inline bool Family2Native(const IQzDevice& device) {
  return !device.IsVirtualFunction() && device.GetChipFamily() == 2;
}

// Runs worker(die) for the dies in turn and stops at the first failure.
template <class Worker>
QzSmlReturn OnEveryDieUntilFailure(const IQzDevice& device, Worker&& worker) {
  for (int die = 0; die < device.GetDieCount(); ++die) {
    const QzSmlReturn rc = worker(static_cast<unsigned>(die));
    if (rc != QZ_SML_SUCCESS) return rc;
  }
  return QZ_SML_SUCCESS;
}

}  // namespace powerio
}  // namespace qzsml

#endif
