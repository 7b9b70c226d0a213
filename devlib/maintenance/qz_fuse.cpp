/*
 * Reads the fuse data of a device die through attribute files and a register-dump interface.
 * "showfuseinfo" supplies the fuse key/value list and the chip serial, and both decode the serial
 * with fuse::DecodeChipSerial. "fusedump" answers bit-range requests through RequestBits:
 * DumpFuseBitsOnDie splits a range into pieces of up to 64 bits, and GetFuseCoefficientsOnDie
 * reads half rows and scales them. The compute-core configuration id comes from writing a register
 * address and parsing the "val" field of the reply, under either the register file's attribute
 * lock or the debugfs selection lock. The info, serial and configuration-id methods run inside
 * frame::Guard, which turns thrown codes into results.
 */
#include "maintenance/qz_fuse.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "core/qz_api_frame.h"
#include "core/qz_attr_lock.h"
#include "core/qz_constants.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"
#include "maintenance/qz_debugfs_lock.h"
#include "maintenance/qz_memory_common.h"

namespace qzsml {

namespace {

constexpr char kFuseInfo[] = "showfuseinfo";
constexpr char kFuseDump[] = "fusedump";
constexpr char kChipSerialKey[] = "chip serial:";
constexpr char kPciRegisterFile[] = "/regdump";
// The newline is part of the value written to select the register that the following read reports.
constexpr char kYcoreConfigRegister[] = "0x00400be0\n";
// Highest bit index in a 32-bit fuse row.
constexpr unsigned kMaxBit = 31;
// Cap on the number of 64-bit pieces one dump returns.
constexpr int kMaxPieces = 40;
// Row whose low half is probed first and reused as group 0's f0.
constexpr int kProbeRow = 774;
// Row holding the bit fields that choose the divisors of groups 6 and 7.
constexpr int kFactorRow = 764;
// First rows of the nine coefficient groups (rows 795 to 797 are not read).
constexpr int kGroupRows[9] = {774, 777, 780, 783, 786, 789, 792, 798, 801};

// One "fusedump" request: the bits from (startRow, startBit) to (endRow,
// endBit) as one number. The write and its reply run under the attribute's
// query lock, so two threads never read each other's reply.
QzSmlReturn RequestBits(const std::string& path, int startRow, unsigned startBit, int endRow, unsigned endBit,
                        uint64_t* value) {
  char command[64];
  // The request line is "startRow startBit endRow endBit" plus a newline, which fits the 64-byte
  // buffer for numbers of these types.
  std::snprintf(command, sizeof command, "%d %u %d %u\n", startRow, startBit, endRow, endBit);
  std::string reply;
  const QzSmlReturn rc = memory::QueryAttribute(path, command, &reply);
  if (rc != QZ_SML_SUCCESS) return rc;
  const std::vector<std::string> lines = memory::SplitLines(reply);
  if (lines.empty()) return QZ_SML_ERROR_SYSFS;
  // A code thrown by the parser is not passed on; any parse failure becomes QZ_SML_ERROR_SYSFS.
  try {
    *value = ParseSysfsUlong(lines[0], 0);
  } catch (QzSmlReturn) {
    return QZ_SML_ERROR_SYSFS;
  }
  return QZ_SML_SUCCESS;
}

// A half row (16 bits) of the coefficient rows into *field, as it stands or
// by the sign rule; *field keeps its value when the request fails.
void ReadHalfRow(const std::string& path, int row, bool high, bool sign, float* field) {
  uint64_t value = 0;
  // The low half is bits 0 to 15 of the row and the high half bits 16 to 31.
  const unsigned from = high ? 16 : 0;
  if (RequestBits(path, row, from, row, from + 15, &value) != QZ_SML_SUCCESS) return;
  // Only the lower 16 bits of the reply are used.
  const uint32_t half = static_cast<uint32_t>(value & 0xffff);
  *field = sign ? static_cast<float>(fuse::SignedHalfRow(half)) : static_cast<float>(half);
}

uint64_t FactorBits(const std::string& path, unsigned from) {
  uint64_t value = 0;
  // A failed request gives 0, the same as a field that reads 0.
  if (RequestBits(path, kFactorRow, from, kFactorRow, from + 1, &value) != QZ_SML_SUCCESS) return 0;
  return value;
}

// The register value of a reply: the hex number four characters after the
// first "val" of the first line holding one.
QzSmlReturn ValueAfterVal(const std::string& reply, int* out) {
  for (const std::string& line : memory::SplitLines(reply)) {
    // Takes the first line that contains "val" anywhere; when that line fails, later lines are not
    // tried.
    const size_t at = line.find("val");
    if (at == std::string::npos) continue;
    int value = 0;
    // Skips "val" and one more character, so "val=1f" parses "1f" as hex, giving 31. A line that
    // ends too early or holds no hex value is a sysfs error.
    if (at + 4 > line.size() || !TryParseSysfsInt(line.substr(at + 4), &value, 16)) return QZ_SML_ERROR_SYSFS;
    *out = value;
    return QZ_SML_SUCCESS;
  }
  return QZ_SML_ERROR_SYSFS;
}

// Writes the register address to `regFile` and reads its value back.
QzSmlReturn ReadYcoreRegister(const std::string& regFile, int* out) {
  // The address write must come first; the read after it returns that register's value.
  const QzSmlReturn rc = WriteAttributeLine(regFile, kYcoreConfigRegister);
  if (rc != QZ_SML_SUCCESS) return rc;
  std::string reply;
  if (!platform::ReadAttribute(regFile, &reply)) return QZ_SML_ERROR_SYSFS;
  return ValueAfterVal(reply, out);
}

}  // namespace

namespace fuse {

std::string DecodeChipSerial(const std::string& value) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t dash = value.find('-', start);
    // Splits at every dash and keeps empty fields; e.g. "1-2--3" gives "1", "2", "" and "3".
    fields.push_back(value.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  // Fields after the ninth are ignored.
  if (fields.size() < 9) return value;
  int numbers[9];
  // Each field is read as hex; a field that does not parse throws out of this function.
  for (int i = 0; i < 9; ++i) numbers[i] = ParseSysfsInt(fields[i], 16);
  std::string serial(6, ' ');
  // The first six fields become characters in reverse order, each offset by '0'; e.g. fields 1 to
  // 6 give "654321".
  for (int i = 0; i < 6; ++i) serial[5 - i] = static_cast<char>(numbers[i] + 48);
  auto signMagnitude = [](int field) {
    // Only the low byte counts, with its top bit as the sign over a 7-bit magnitude: 0x85 gives -5
    // and 0x05 gives 5.
    const int byte = field & 0xff;
    return (byte & 0x80) != 0 ? -(byte & 0x7f) : byte;
  };
  // The seventh field is printed as a plain decimal; e.g. the result "654321_10_-5_5".
  return serial + "_" + std::to_string(numbers[6]) + "_" + std::to_string(signMagnitude(numbers[7])) + "_" +
         std::to_string(signMagnitude(numbers[8]));
}

int32_t SignedHalfRow(uint32_t value) {
  if (value < 0x8000) return static_cast<int32_t>(value);
  // Negating and then flipping bit 15 reads the value as a 16-bit sign and magnitude; e.g. 0x8005
  // gives -5.
  return static_cast<int32_t>((0u - value) ^ 0x8000u);
}

}  // namespace fuse

QzSmlReturn QzFuse::GetFuseInfo(const IQzDevice& device, char* text) { return GetFuseInfoOnDie(device, 0, text); }

QzSmlReturn QzFuse::GetFuseInfoOnDie(const IQzDevice& device, unsigned die, char* text) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
    std::string info;
    // The die is used as given; no range check is made here.
    if (!platform::ReadAttribute(device.GetDieDir(static_cast<int>(die)) + kFuseInfo, &info)) {
      return QZ_SML_ERROR_SYSFS;
    }
    std::string list;
    std::string key;
    std::string value;
    for (const std::string& line : memory::SplitLines(info)) {
      // One line without a key/value split fails the whole list, and text is left unwritten.
      if (!SplitSysfsKeyValue(line, &key, &value)) return QZ_SML_ERROR_SYSFS;
      value = memory::TrimBlanksAndTabs(value);
      // The key is compared with its colon included, and the list below appends the key, the value
      // and ';' for each line.
      if (key == kChipSerialKey) value = fuse::DecodeChipSerial(value);
      list.append(key).append(value).append(1, ';');
    }
    // Cut to QZ_SML_FUSE_INFO_SIZE.
    memory::CopyCapped(list, text, QZ_SML_FUSE_INFO_SIZE);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzFuse::GetChipSerial(const IQzDevice& device, char* buf, unsigned* len) {
  return GetChipSerialOnDie(device, 0, buf, len);
}

QzSmlReturn QzFuse::GetChipSerialOnDie(const IQzDevice& device, unsigned die, char* buf, unsigned* len) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
    std::string info;
    if (!platform::ReadAttribute(device.GetDieDir(static_cast<int>(die)) + kFuseInfo, &info)) {
      return QZ_SML_ERROR_SYSFS;
    }
    for (const std::string& line : memory::SplitLines(info)) {
      // The key may sit anywhere in the line and its value starts right after it; the first
      // matching line wins.
      const size_t at = line.find(kChipSerialKey);
      if (at == std::string::npos) continue;
      const std::string serial =
          fuse::DecodeChipSerial(memory::TrimBlanksAndTabs(line.substr(at + sizeof kChipSerialKey - 1)));
      return memory::CopySized(serial, buf, len, QZ_SML_CHIP_SERIAL_SIZE);
    }
    // A die whose info has no chip serial line is a sysfs error.
    return QZ_SML_ERROR_SYSFS;
  });
}

QzSmlReturn QzFuse::DumpFuseBits(const IQzDevice& device, int startRow, unsigned startBit, int endRow,
                                 unsigned endBit, uint64_t* out) {
  return DumpFuseBitsOnDie(device, 0, startRow, startBit, endRow, endBit, out);
}

QzSmlReturn QzFuse::DumpFuseBitsOnDie(const IQzDevice& device, unsigned die, int startRow, unsigned startBit,
                                      int endRow, unsigned endBit, uint64_t* out) {
  // Arguments are checked before any request: rows not negative, bits 0 to 31, and the start not
  // after the end.
  if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (startRow < 0 || endRow < 0 || startBit > kMaxBit || endBit > kMaxBit || startRow > endRow ||
      (startRow == endRow && startBit > endBit)) {
    return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  const std::string path = device.GetDieDir(static_cast<int>(die)) + kFuseDump;
  // Bit positions in 64 bits: row * 32 does not fit an int for large rows.
  const int64_t end = int64_t{endRow} * 32 + endBit;
  // pieces counts the stored values; setCount writes it to the low 32 bits of out[0] and keeps the
  // caller's high half.
  uint32_t pieces = 0;
  auto setCount = [&] { out[0] = (out[0] & 0xffffffff00000000ull) | pieces; };
  QzSmlReturn result = QZ_SML_SUCCESS;
  // Each full piece covers 64 bits, two rows from the same bit offset, so the row steps by two.
  // E.g. (0,4) to (5,10) has end 170 and gives the pieces (0,4)-(2,3), (2,4)-(4,3) and a last
  // piece (4,4)-(5,10).
  for (int64_t row = startRow; row * 32 + startBit <= end && pieces < kMaxPieces; row += 2) {
    // The count includes both end bits.
    const int64_t remaining = end - (row * 32 + startBit) + 1;
    uint64_t value = 0;
    if (remaining < 64) {
      // The last piece runs to the requested end and is shorter than 64 bits.
      result = RequestBits(path, static_cast<int>(row), startBit, endRow, endBit, &value);
      if (result == QZ_SML_SUCCESS) out[1 + pieces] = value;
      ++pieces;  // a failing last piece is counted all the same
      break;
    }
    result = RequestBits(path, static_cast<int>(row), startBit, static_cast<int>(row + (startBit + 63) / 32),
                         (startBit + 63) % 32, &value);
    // A failing full piece stops the dump; the pieces before it stay stored and counted, and the
    // error is returned.
    if (result != QZ_SML_SUCCESS) break;
    out[1 + pieces] = value;
    ++pieces;
  }
  // The count is written on every exit, failures included. When the loop stops at kMaxPieces the
  // result is success, and bits past the fortieth piece are not read.
  setCount();
  return result;
}

QzSmlReturn QzFuse::GetFuseCoefficients(const IQzDevice& device, QzSmlFuseCoefficientInfo* out) {
  return GetFuseCoefficientsOnDie(device, 0, out);
}

QzSmlReturn QzFuse::GetFuseCoefficientsOnDie(const IQzDevice& device, unsigned die,
                                             QzSmlFuseCoefficientInfo* out) {
  // Only physical functions of chip family 2; this method runs without frame::Guard.
  if (device.IsVirtualFunction() || device.GetChipFamily() != 2) return QZ_SML_ERROR_NOT_SUPPORTED;
  const std::string path = device.GetDieDir(static_cast<int>(die)) + kFuseDump;
  uint64_t probe = 0;
  // The probe supplies group 0's f0; its failure returns before anything is written to out.
  const QzSmlReturn rc = RequestBits(path, kProbeRow, 0, kProbeRow, 15, &probe);
  if (rc != QZ_SML_SUCCESS) return rc;

  // Fields whose request fails keep the caller's value.
  QzSmlFuseCoefficientInfo result = *out;
  for (int k = 0; k < 9; ++k) {
    // Each group spans three rows from kGroupRows[k]: f0 and f1 are the low and high halves of the
    // first row, f2 and f3 of the second, f4 and f5 of the third. f1 and f4 follow the sign rule.
    QzSmlFuseCoefficientGroup& g = result.groups[k];
    const int r = kGroupRows[k];
    if (k == 0) {
      // Group 0 reuses the probe instead of requesting row 774's low half again.
      g.f0 = static_cast<float>(probe & 0xffff);
    } else {
      ReadHalfRow(path, r, false, false, &g.f0);
    }
    ReadHalfRow(path, r, true, true, &g.f1);
    ReadHalfRow(path, r + 1, false, false, &g.f2);
    ReadHalfRow(path, r + 1, true, false, &g.f3);
    ReadHalfRow(path, r + 2, false, true, &g.f4);
    ReadHalfRow(path, r + 2, true, false, &g.f5);
  }

  // Bits 14 and 15 of the factor row choose group 6's divisor, and bits 16 and 17 group 7's. The
  // next lines map 1 and 16 to fixed divisors; any other value, a failed read included, gives 100
  // for group 6 and 1000 for group 7.
  const uint64_t factor6Bits = FactorBits(path, 14);
  const uint64_t factor7Bits = FactorBits(path, 16);
  const float factor6 = factor6Bits == 1 ? 10.0f : factor6Bits == 16 ? 1.0f : 100.0f;
  const float factor7 = factor7Bits == 1 ? 100.0f : factor7Bits == 16 ? 10.0f : 1000.0f;
  for (int k = 0; k < 9; ++k) {
    QzSmlFuseCoefficientGroup& g = result.groups[k];
    // Groups 6 and 7 divide f0 to f2 by their factor and f3 to f5 by 1000; the other groups use
    // fixed powers of ten, e.g. a raw group-0 f0 of 5 becomes 5e-9.
    if (k == 6 || k == 7) {
      const float factor = k == 6 ? factor6 : factor7;
      g.f0 /= factor;
      g.f1 /= factor;
      g.f2 /= factor;
      g.f3 /= 1000.0f;
      g.f4 /= 1000.0f;
      g.f5 /= 1000.0f;
    } else {
      g.f0 /= 1e9f;
      g.f1 /= 1e7f;
      g.f2 /= 1e4f;
      g.f3 /= 1e9f;
      g.f4 /= 1e7f;
      g.f5 /= 1e4f;
    }
  }
  *out = result;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzFuse::GetYcoreConfigId(const IQzDevice& device, int* out) {
  return GetYcoreConfigIdOnDie(device, 0, out);
}

QzSmlReturn QzFuse::GetYcoreConfigIdOnDie(const IQzDevice& device, unsigned die, int* out) {
  return frame::Guard([&]() -> QzSmlReturn {
    // Only the chip family is checked here.
    if (device.GetChipFamily() != 2) return QZ_SML_ERROR_NOT_SUPPORTED;
    QzSmlDeviceInfo info{};
    const QzSmlReturn rc = device.GetDeviceInfo(&info);
    if (rc != QZ_SML_SUCCESS) return rc;
    // For a device kind other than native, the register file under the device's own sysfs path is
    // used, held under that file's attribute lock.
    if (info.kind != QZ_SML_DEVICE_KIND_NATIVE) {
      // A device without the debugfs selection has its own register file.
      const std::string regFile = device.GetSysfsPath() + kPciRegisterFile;
      auto hold = AttributeLock(regFile);
      return ReadYcoreRegister(regFile, out);
    }
    // From the selection to the last reply no other selection may come in.
    auto hold = DebugfsSelectionLock();
    // The die goes in bits 16 and up and the GPU id in the low bits; e.g. gpuId 3 on die 1 gives
    // 0x10003.
    const QzSmlReturn selected =
        WriteFileValue(kLibraryPaths.selectGpuId, info.gpuId | (static_cast<uint32_t>(die) << 16));
    if (selected != QZ_SML_SUCCESS) return selected;
    // The read goes through the shared register dump of the selected GPU, so the lock must cover
    // the selection, the address write and the read.
    return ReadYcoreRegister(kLibraryPaths.regDump, out);
  });
}

}  // namespace qzsml
