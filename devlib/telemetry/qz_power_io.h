// Attribute reading and writing shared by the power and internal
// power-management services: command lines, queries, one value per line,
// die loops.
//
// The readers throw the QzSmlReturn value itself (4 for a missing line or a
// number that does not parse, 3 when that text holds "not support"); the
// service operation catches it with Catching().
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

namespace qzsml {
namespace powerio {

// Attribute words that both services read.
constexpr char kShowPmbusVol[] = "showpmbusvol";
constexpr char kShowPmbusCur[] = "showpmbuscur";
constexpr char kShowPmbusPower[] = "showpmbuspower";
constexpr char kShowBoardPowerInfo[] = "showboardpowerinfo";
constexpr char kIpPowerState[] = "ippowerstate";

// Runs body(); a thrown QzSmlReturn becomes the result.
template <class Body>
QzSmlReturn Catching(Body&& body) {
  try {
    return body();
  } catch (QzSmlReturn rc) {
    return rc;
  }
}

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

// The attribute's whole text as a stream; throws 4 when it cannot be read.
std::unique_ptr<std::istream> OpenAttribute(const std::string& path);

// A command and its reply: writes `line` and reads the attribute again,
// both under the attribute's lock, so no other exchange on the same
// attribute comes between them. Throws as WriteCommand and OpenAttribute.
std::unique_ptr<std::istream> Query(const std::string& path, const std::string& line);

// The next line; throws 4 when there is none.
std::string ReadLine(std::istream& in);

// The next line's value after its first ':' (the whole line when it has
// none), leading blanks skipped; an unsigned type refuses a minus sign.
template <class T>
T ReadValue(std::istream& in) {
  T value{};
  const QzSmlReturn rc = ReadStreamValue(in, TextAfterColon, &value);
  if (rc != QZ_SML_SUCCESS) throw rc;
  return value;
}

// `count` values, one per line, stored in turn; a failure leaves the values
// read before it in place.
template <class T>
void ReadValues(std::istream& in, T* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = ReadValue<T>(in);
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

// Runs worker(die) for every die of the device, whatever the earlier ones
// gave; the last non-zero result (0 when all succeed).
template <class Worker>
QzSmlReturn OnEveryDie(const IQzDevice& device, Worker&& worker) {
  QzSmlReturn result = QZ_SML_SUCCESS;
  for (int die = 0; die < device.GetDieCount(); ++die) {
    const QzSmlReturn rc = worker(static_cast<unsigned>(die));
    if (rc != QZ_SML_SUCCESS) result = rc;
  }
  return result;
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
