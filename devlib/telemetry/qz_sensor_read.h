// Readers shared by the sensor and usage services (temperature, voltage
// monitor, fan, usage, PCIe, inter-GPU link, Ethernet, optical modules,
// harvest). They throw the QzSmlReturn value itself, as the readers of
// core/qz_sysfs_value.h do; every service operation catches it.
#ifndef QZSML_TELEMETRY_QZ_SENSOR_READ_H
#define QZSML_TELEMETRY_QZ_SENSOR_READ_H

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "core/qz_device_iface.h"
#include "core/qz_sysfs_value.h"
#include "qzsml_return.h"

namespace qzsml {

// Path of the attribute `name` in the folder of `die` (0 "smi/", any other
// die "smi1/").
std::string DieFile(const IQzDevice& device, unsigned die, const char* name);

// The attribute's text as a stream; throws 4 when it cannot be opened.
std::unique_ptr<std::istream> OpenAttributeOrThrow(const std::string& path);

// The next line; throws 4 when there is none.
std::string NextLineOrThrow(std::istream& in);

// Runs body() and turns a thrown QzSmlReturn into the result.
template <class Body>
QzSmlReturn CatchCode(Body&& body) {
  try {
    return body();
  } catch (QzSmlReturn rc) {
    return rc;
  }
}

// What a reader does with an item that is not a number.
enum class QzBadItem {
  kZero,  // the place takes 0 (a failed stream extraction) and the read ends
  kKeep,  // the place keeps its value and the read ends
};

// Reads up to `max` whitespace-separated decimal ints from `text` into
// places[0..max): the end of the text leaves the remaining places as they
// are; an item that is not a number ends the read as `bad` says. Returns
// the number of values read.
int ExtractInts(const std::string& text, int32_t* places, int max, QzBadItem bad);

// A group line: places[0..size) set to -1, then up to `count` ints from the
// text after the line's first ':' (a bad item leaves 0 and ends the line).
void ReadGroupLine(const std::string& line, int32_t* places, int size, int count);

// Mean of a group of values: -1 when count is 0 or the first value is -1;
// otherwise the integer mean of the values up to the first negative one
// (0 when there is none before it).
int32_t GroupMean(const int32_t* values, int count);

// The next line's text after its first ':' (the whole line without one),
// read as one T by stream extraction (an unsigned T refuses "-"); a missing
// line throws 4, a text that does not parse 3 when it holds "not support",
// else 4.
template <typename T>
T ReadValueLine(std::istream& in) {
  const std::string text = TextAfterColon(NextLineOrThrow(in));
  T value{};
  if (!sysfs_detail::ExtractValue(text, &value)) {
    throw HoldsNotSupport(text) ? QZ_SML_ERROR_NOT_SUPPORTED : QZ_SML_ERROR_SYSFS;
  }
  return value;
}

// Unsigned decimal with leading white space, 0 to 4294967295; throws 4.
unsigned ParseUnsigned32(const std::string& text);

// A 64-bit sum of int32 values cut into the int32 range.
int32_t ClampToInt32(int64_t value);

// Blanks and tabs removed from both ends.
std::string TrimBlanksTabs(const std::string& text);

// Calls body(die) for every die of the device in turn and returns the last
// non-zero result (0 when every die succeeds).
template <class Body>
QzSmlReturn EveryDie(const IQzDevice& device, Body&& body) {
  QzSmlReturn last = QZ_SML_SUCCESS;
  for (int die = 0; die < device.GetDieCount(); ++die) {
    const QzSmlReturn rc = body(static_cast<unsigned>(die));
    if (rc != QZ_SML_SUCCESS) last = rc;
  }
  return last;
}

}  // namespace qzsml

#endif
