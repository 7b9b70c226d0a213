/*
 * Reads die temperatures from each die's "showtemp" attribute file and the thermal-sensor array
 * from "showtstemp", parsing the text into the library's info records. A full-record read parses
 * indexed "sensor[N]" lines first, then a fixed run of lines whose target indexes depend on chip
 * family and board. The device-wide calls repeat the per-die reads and keep the largest value per
 * slot. A single-sensor read scans for the sensor's name instead of parsing by position.
 */
#include "telemetry/qz_temperature.h"

#include <climits>
#include <string>
#include <vector>

#include "core/qz_service_tables.h"
#include "core/qz_sysfs_value.h"
#include "telemetry/qz_sensor_read.h"

namespace qzsml {

namespace {

constexpr int32_t kNotAvailable = QZ_SML_TEMPERATURE_NOT_AVAILABLE;
constexpr int kIndexedSensors = QZ_SML_TEMPERATURE_SENSORS;
// Characters before the number of a sensor label ("sensor[").
constexpr size_t kSensorNumberStart = 7;
// Upper bound for a die value to take part in the merge in GetTemperatureInfo.
constexpr int32_t kLargestReading = 65535;

// A line after the sensor lines: "not support" gives INT32_MAX; otherwise
// the text after its ':' must start with a decimal number.
int32_t ParseFixedLine(const std::string& line) {
  // Checked before parsing, so a "not support" line never reaches TryParseSysfsInt and cannot
  // raise QZ_SML_ERROR_SYSFS.
  if (HoldsNotSupport(line)) return kNotAvailable;
  int value = 0;
  if (!TryParseSysfsInt(TextAfterColon(line), &value, 10)) throw QZ_SML_ERROR_SYSFS;
  return value;
}

// Indexes that the fixed lines fill, in line order; -1 a scratch value
// whose larger one goes to index 42 (family 2, ISA-15 boards).
std::vector<int> FixedLineIndexes(const IQzDevice& device) {
  // Family 1 has four fixed lines, or six on N-series E variants. Every other family takes the
  // family 2 layouts, though GetTemperatureInfoOnDie only lets families 1 and 2 through.
  if (device.GetChipFamily() == 1) {
    if (device.IsNSeriesEVariant()) return {35, 36, 37, 38, 39, 40};
    return {35, 36, 37, 38};
  }
  // ISA-15 boards have eight lines, and the last two are reduced to one value.
  if (device.IsIsa15()) return {35, 36, 37, 38, 39, 40, -1, -1};
  return {35, 36, 37, 38, 39, 40, 41};
}

void ReadTemperatureFile(const IQzDevice& device, std::istream& in, QzSmlTemperatureInfo* out) {
  // Sensor lines: "sensor[<N>]: <value>" until the first label without "]".
  std::string line;
  std::string label;
  std::string value;
  for (;;) {
    // The position is saved so the first non-sensor line can be handed back to the fixed-line
    // reader.
    const std::streampos before = in.tellg();
    if (!std::getline(in, line)) break;
    if (!SplitSysfsKeyValue(line, &label, &value)) throw QZ_SML_ERROR_SYSFS;
    const size_t close = label.find(']');
    if (close == std::string::npos) {
      // A label without ']' starts the fixed lines: clear resets the stream state and seekg
      // rewinds to that line, so the fixed-line loop reads it first.
      in.clear();
      in.seekg(before);
      break;
    }
    // A ']' before offset 7 cannot follow "sensor[", so the label is malformed.
    if (close < kSensorNumberStart) throw QZ_SML_ERROR_SYSFS;
    // Example: "sensor[12]: 4350" gives label "sensor[12]", close 9 and number text "12", so
    // values[12] becomes 4350.
    const int sensor = ParseSysfsInt(label.substr(kSensorNumberStart, close - kSensorNumberStart), 10);
    const int reading = ParseSysfsInt(value, 10);
    // Sensor numbers outside the indexed range are parsed but dropped.
    if (sensor >= 0 && sensor < kIndexedSensors) out->values[sensor] = reading;
  }
  // The lines that follow, by chip family and board.
  int32_t scratch[2] = {0, 0};
  int scratchUsed = 0;
  for (int index : FixedLineIndexes(device)) {
    // Each index of the layout takes its own line, in order.
    const int32_t reading = ParseFixedLine(NextLineOrThrow(in));
    if (index >= 0) {
      out->values[index] = reading;
    } else {
      scratch[scratchUsed++] = reading;
    }
  }
  if (scratchUsed == 2) out->values[42] = scratch[0] > scratch[1] ? scratch[0] : scratch[1];
}

}  // namespace

QzSmlReturn QzTemperature::GetTemperatureInfoOnDie(IQzDevice* device, unsigned die, QzSmlTemperatureInfo* out) {
  const int family = device->GetChipFamily();
  const std::string path = DieFile(*device, die, "showtemp");
  // Other families are refused before any file is opened; the path is built first but not used.
  if (family != 1 && family != 2) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(path);
    // Every slot starts as not available, so indexes the layout never fills keep INT32_MAX.
    for (int32_t& v : out->values) v = kNotAvailable;
    ReadTemperatureFile(*device, *in, out);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzTemperature::GetTemperatureInfo(IQzDevice* device, QzSmlTemperatureInfo* out) {
  // INT32_MAX is above 65535, so the first die value in range replaces it.
  for (int32_t& v : out->values) v = kNotAvailable;
  for (int die = 0; die < device->GetDieCount(); ++die) {
    QzSmlTemperatureInfo one{};
    const QzSmlReturn rc = GetTemperatureInfoOnDie(device, static_cast<unsigned>(die), &one);
    // The first failing die returns its code, with out holding the merge so far.
    if (rc != QZ_SML_SUCCESS) return rc;
    for (int i = 0; i < QZ_SML_TEMPERATURE_VALUES; ++i) {
      const int32_t v = one.values[i];
      const int32_t held = out->values[i];
      // Example: a held INT32_MAX and a die value of 3000 give 3000. A held 4000 and a die value
      // of 3000 keep 4000. A die INT32_MAX never replaces anything.
      if (v <= kLargestReading && (v > held || held > kLargestReading - 1)) out->values[i] = v;
    }
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzTemperature::GetTemperatureOnDie(IQzDevice* device, unsigned die, unsigned sensor, int* value) {
  auto set = kTemperatureSensorSets.find(device->GetChipFamily());
  // The sensor must be in the chip family's set; an unknown family or sensor is refused without
  // opening the file.
  if (set == kTemperatureSensorSets.end() || set->second.count(static_cast<int>(sensor)) == 0) {
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  const std::string path = DieFile(*device, die, "showtemp");
  if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  const std::string& name = kTemperatureSensorNames.at(static_cast<int>(sensor));
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(path);
    std::string line;
    while (std::getline(*in, line)) {
      // The name may appear anywhere in the line, and the first matching line wins.
      if (line.find(name) == std::string::npos) continue;
      *value = ParseSysfsInt(TextAfterColon(line), 10);
      return QZ_SML_SUCCESS;
    }
    // No line names the sensor.
    return QZ_SML_ERROR_SYSFS;
  });
}

QzSmlReturn QzTemperature::GetTemperature(IQzDevice* device, unsigned sensor, int* value) {
  QzSmlReturn rc = GetTemperatureOnDie(device, 0, sensor, value);
  // Only sensor 0 is merged across dies; for other sensors, or when die 0 fails, die 0's result
  // stands.
  if (rc != QZ_SML_SUCCESS || sensor != 0) return rc;
  for (int die = 1; die < device->GetDieCount(); ++die) {
    int reading = 0;
    rc = GetTemperatureOnDie(device, static_cast<unsigned>(die), sensor, &reading);
    if (rc != QZ_SML_SUCCESS) return rc;
    if (reading > *value) *value = reading;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzTemperature::GetTsTemperatureOnDie(IQzDevice* device, unsigned die, QzSmlTsTemperatureInfo* out) {
  // Only family 2 devices that are not a VF have the sensor array.
  if (device->GetChipFamily() != 2 || device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, die, "showtstemp"));
    std::string line;
    int rows = 0;
    // Reading stops at the row limit even if the file has more lines; rows past rowCount are left
    // as they were.
    while (rows < QZ_SML_TS_TEMPERATURE_ROWS && std::getline(*in, line)) {
      QzSmlTsTemperatureRow& row = out->rows[rows++];
      for (int32_t& v : row.values) v = QZ_SML_TS_TEMPERATURE_EMPTY;
      ExtractInts(TextAfterColon(line), row.values, QZ_SML_TS_TEMPERATURE_PLACES, QzBadItem::kZero);
      row.validCount = QZ_SML_TS_TEMPERATURE_PLACES;
      // validCount is the index of the first place still holding the empty marker, or all places
      // when none does. For example, a row whose places 0-4 were filled gets validCount 5.
      for (int i = 0; i < QZ_SML_TS_TEMPERATURE_PLACES; ++i) {
        if (row.values[i] == QZ_SML_TS_TEMPERATURE_EMPTY) {
          row.validCount = i;
          break;
        }
      }
    }
    out->rowCount = rows;
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzTemperature::GetTsTemperature(IQzDevice* device, QzSmlTsTemperatureInfo* out) {
  return GetTsTemperatureOnDie(device, 0, out);
}

}  // namespace qzsml
