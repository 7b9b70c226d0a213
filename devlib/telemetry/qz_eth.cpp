/*
 * Reads die 0's Ethernet data. The serdes SNR grid comes as driver-data text: a row-count line, a
 * column-count line, then one line per cell in row-major order giving its row, column and four
 * values. The bandwidth reader fills each value of the record from consecutive lines of
 * "showethitbandwidth". Both wrap their parsing in CatchCode, so codes thrown by the read helpers
 * become the return value.
 */
#include "telemetry/qz_eth.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "telemetry/qz_sensor_read.h"

namespace qzsml {

namespace {

constexpr unsigned kEyePatternId = 154;  // "showetheyepattern"

// Reads the next unsigned decimal number of a cell line; false when there
// is none.
bool NextUnsigned(const char*& p, uint64_t* out) {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(p, &end, 10);
  if (errno == ERANGE || value > UINT32_MAX) return false;
  *out = value;
  p = end;
  return true;
}

}  // namespace

QzSmlReturn QzEth::GetEthSerdesSnr(IQzDevice* device, QzSmlEthSerdesSnrInfo* cells, unsigned* rows, unsigned* cols) {
  if (device->IsVirtualFunction() || device->IsGvmBound()) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string text;
  const QzSmlReturn rc = device->ReadDriverData(0, kEyePatternId, &text);
  if (rc != QZ_SML_SUCCESS) return rc;
  return CatchCode([&] {
    std::istringstream in(text);
    const unsigned gridRows = ParseUnsigned32(TextAfterColon(NextLineOrThrow(in)));
    const unsigned gridCols = ParseUnsigned32(TextAfterColon(NextLineOrThrow(in)));
    // The driver's dimensions are written back even when the caller's grid is too small, so the
    // caller can resize and retry.
    const bool fits = *rows >= gridRows && *cols >= gridCols;
    *rows = gridRows;
    *cols = gridCols;
    if (!fits) return QZ_SML_ERROR_INSUFFICIENT_SIZE;
    for (unsigned r = 0; r < gridRows; ++r) {
      for (unsigned c = 0; c < gridCols; ++c) {
        const std::string line = TextAfterColon(NextLineOrThrow(in));
        const char* p = line.c_str();
        uint64_t numbers[6];
        for (int i = 0; i < 2; ++i) {
          if (!NextUnsigned(p, &numbers[i])) return QZ_SML_ERROR_SYSFS;
        }
        // Cells must arrive in row-major order, and a line naming a different cell stops the read
        // with the cells already stored.
        if (numbers[0] != r || numbers[1] != c) return QZ_SML_ERROR_UNEXPECTED;
        for (int i = 2; i < 6; ++i) {
          if (!NextUnsigned(p, &numbers[i])) return QZ_SML_ERROR_SYSFS;
        }
        QzSmlEthSerdesSnrInfo& cell = cells[static_cast<size_t>(r) * gridCols + c];
        for (int i = 0; i < 4; ++i) cell.values[i] = static_cast<uint32_t>(numbers[i + 2]);
      }
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzEth::GetEthBandwidth(IQzDevice* device, QzSmlEthBandwidthInfo* out) {
  if (!device->IsIsa15Or16() || device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, 0, "showethitbandwidth"));
    for (int32_t& value : out->values) value = ReadValueLine<int32_t>(*in);
    return QZ_SML_SUCCESS;
  });
}

}  // namespace qzsml
