/*
 * Maintenance operations on one device, each turned into text lines written to, and sometimes read
 * back from, attributes in a die's folder. The bus calls, the CTF query and GetCounter target die
 * 0 and forward to their "OnDie" form. The test-mode, security, counter-reset and DIDT setters go
 * through ForEachDie to reach each die. Where a write selects what the next read returns (bus
 * reads, the CTF query, counter reads), both happen under the attribute's AttributeLock, so
 * another caller's selection cannot fall between them. Unsupported devices are turned away before
 * any attribute is touched.
 */
#include "maintenance/qz_device_operation.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <sstream>

#include "core/qz_attr_lock.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"
#include "maintenance/qz_maintenance_util.h"

namespace qzsml {

namespace {

constexpr unsigned kCounterKindCount = 6;  // 0 ctf, 1-4 counterctl, 5 lp2counter
constexpr unsigned kLp2CounterKind = 5;

// Physical function of chip family 2: the only devices that the security switch, the CTF query,
// the counters and the DIDT parameter accept.
bool FamilyTwoDevice(const IQzDevice* device) {
  return !device->IsVirtualFunction() && device->GetChipFamily() == 2;
}

// The caller's bus, address (and data) for a command line; 9 when one is
// unfit (see TakeCommandText), or the bus is shorter than two characters.
QzSmlReturn TakeBusFields(const QzSmlBusAccessInfo* request, bool withData, std::string* bus,
                          std::string* address, std::string* data) {
  // Fields are taken in order, bus first, and the || stops at the first failure, so later output
  // strings may be left unset when an error is returned; the data field is only taken for writes,
  // and with false as the third argument instead of true.
  if (!TakeCommandText(request->bus, sizeof request->bus, true, bus) || bus->size() < 2 ||
      !TakeCommandText(request->address, sizeof request->address, true, address) ||
      (withData && !TakeCommandText(request->data, sizeof request->data, false, data))) {
    return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  return QZ_SML_SUCCESS;
}

// Lower-case hex with a 0x prefix, e.g. 255 gives "0xff"; 16 bytes hold the longest result,
// "0xffffffff" plus its NUL.
std::string HexValue(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Writes `line` to a bus read attribute and takes the first word after the
// ':' of the reply's first line into request->data (8 characters at most).
QzSmlReturn BusQuery(const std::string& path, const std::string& line, QzSmlBusAccessInfo* request) {
  // The lock spans the write and the read, so the reply read back answers this caller's line and
  // not another query's.
  auto hold = AttributeLock(path);
  QzSmlReturn rc = WriteAttributeLine(path, line);
  if (rc != QZ_SML_SUCCESS) return rc;
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  std::string reply;
  if (!in || in->fail() || !std::getline(*in, reply)) return QZ_SML_ERROR_SYSFS;
  const std::string text = TextAfterColon(reply);
  // A reply carrying the not-support text is reported as not supported instead of being copied as
  // data.
  if (HoldsNotSupport(text)) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::istringstream words(text);
  std::string word;
  words >> word;
  // Clearing first leaves every byte after the copied word zero; snprintf cuts a longer word to
  // fit and still ends it with a NUL.
  std::memset(request->data, 0, sizeof request->data);
  std::snprintf(request->data, sizeof request->data, "%s", word.c_str());
  return QZ_SML_SUCCESS;
}

QzSmlReturn BusRead(IQzDevice* device, unsigned die, const char* attribute, bool pmbus,
                    QzSmlBusAccessInfo* request) {
  // Virtual functions get no bus access.
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string bus, address;
  QzSmlReturn rc = TakeBusFields(request, false, &bus, &address, nullptr);
  if (rc != QZ_SML_SUCCESS) return rc;
  // Line "<bus> <address> <command>", plus " 0x<value>" for PMBus; e.g. command 3 with value 32
  // ends in "3 0x20".
  std::string line = bus + " " + address + " " + std::to_string(request->command);
  if (pmbus) line += " " + HexValue(request->value);
  // BusQuery leaves the result in request->data.
  return BusQuery(device->GetDieDir(static_cast<int>(die)) + attribute, line + "\n", request);
}

QzSmlReturn BusWrite(IQzDevice* device, unsigned die, const char* attribute, bool pmbus,
                     const QzSmlBusAccessInfo* request) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string bus, address, data;
  QzSmlReturn rc = TakeBusFields(request, true, &bus, &address, &data);
  if (rc != QZ_SML_SUCCESS) return rc;
  std::string line = bus + " " + address + " " + std::to_string(request->command);
  if (pmbus) line += " " + HexValue(request->value);
  // Same line as a read with " <data>" appended, written once with no lock and no read-back.
  return WriteAttributeLine(device->GetDieDir(static_cast<int>(die)) + attribute, line + " " + data + "\n");
}

// A write to an attribute that queries share, under its lock.
QzSmlReturn LockedWrite(const std::string& path, const std::string& line) {
  auto hold = AttributeLock(path);
  return WriteAttributeLine(path, line);
}

// Counter guards: 3 for a VF or another chip family, 3 for the LP2 counter
// on an ISA 15.0 board, 1 for an unknown kind.
QzSmlReturn CounterGuard(const IQzDevice* device, unsigned kind) {
  // The family test runs first, so an unknown kind on a VF gives not supported rather than
  // unexpected.
  if (!FamilyTwoDevice(device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (kind == kLp2CounterKind && device->IsIsa15()) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (kind >= kCounterKindCount) return QZ_SML_ERROR_UNEXPECTED;
  return QZ_SML_SUCCESS;
}

}  // namespace

QzSmlReturn QzDeviceOperation::ReadSmbus(IQzDevice* device, QzSmlBusAccessInfo* request) {
  return ReadSmbusOnDie(device, 0, request);
}

QzSmlReturn QzDeviceOperation::ReadSmbusOnDie(IQzDevice* device, unsigned die, QzSmlBusAccessInfo* request) {
  return BusRead(device, die, "readsmbus", false, request);
}

QzSmlReturn QzDeviceOperation::ReadPmbus(IQzDevice* device, QzSmlBusAccessInfo* request) {
  return ReadPmbusOnDie(device, 0, request);
}

QzSmlReturn QzDeviceOperation::ReadPmbusOnDie(IQzDevice* device, unsigned die, QzSmlBusAccessInfo* request) {
  return BusRead(device, die, "readpmbus", true, request);
}

QzSmlReturn QzDeviceOperation::WriteSmbus(IQzDevice* device, QzSmlBusAccessInfo* request) {
  return WriteSmbusOnDie(device, 0, request);
}

QzSmlReturn QzDeviceOperation::WriteSmbusOnDie(IQzDevice* device, unsigned die, QzSmlBusAccessInfo* request) {
  return BusWrite(device, die, "writesmbus", false, request);
}

QzSmlReturn QzDeviceOperation::WritePmbus(IQzDevice* device, QzSmlBusAccessInfo* request) {
  return WritePmbusOnDie(device, 0, request);
}

QzSmlReturn QzDeviceOperation::WritePmbusOnDie(IQzDevice* device, unsigned die, QzSmlBusAccessInfo* request) {
  return BusWrite(device, die, "writepmbus", true, request);
}

QzSmlReturn QzDeviceOperation::SetTestMode(IQzDevice* device, const uint8_t* mode) {
  // The lambda captures the arguments by reference; ForEachDie calls it with each die number.
  return ForEachDie(device, [&](unsigned die) { return SetTestModeOnDie(device, die, mode); });
}

QzSmlReturn QzDeviceOperation::SetTestModeOnDie(IQzDevice* device, unsigned die, const uint8_t* mode) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string text;
  // Byte 0 of `mode` is the switch and the text starts at byte 1.
  if (!TakeCommandText(reinterpret_cast<const char*>(mode + 1), 0, false, &text)) {
    return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  // Any non-zero switch byte means on: mode[0] = 2 with text "abc" gives "1 abc\n".
  const std::string line = std::string(mode[0] != 0 ? "1" : "0") + " " + text + "\n";
  return WriteAttributeLine(device->GetDieDir(static_cast<int>(die)) + "testmode", line);
}

QzSmlReturn QzDeviceOperation::SetSecurityControl(IQzDevice* device, uint8_t enable) {
  return ForEachDie(device, [&](unsigned die) { return SetSecurityControlOnDie(device, die, enable); });
}

QzSmlReturn QzDeviceOperation::SetSecurityControlOnDie(IQzDevice* device, unsigned die, uint8_t enable) {
  if (!FamilyTwoDevice(device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Writes exactly 1 or 0, whatever non-zero value was passed.
  return WriteFileValue(device->GetDieDir(static_cast<int>(die)) + "securityctl", enable != 0 ? 1 : 0);
}

QzSmlReturn QzDeviceOperation::GetCtfInfo(IQzDevice* device, unsigned selector, QzSmlCtfInfo* out) {
  return GetCtfInfoOnDie(device, 0, selector, out);
}

QzSmlReturn QzDeviceOperation::GetCtfInfoOnDie(IQzDevice* device, unsigned die, unsigned selector,
                                               QzSmlCtfInfo* out) {
  if (!FamilyTwoDevice(device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  const std::string path = device->GetDieDir(static_cast<int>(die)) + "ctfctrl";
  auto hold = AttributeLock(path);
  // "2 <selector>" picks the entry, e.g. selector 4 writes "2 4\n"; the reply is read back under
  // the same lock.
  QzSmlReturn rc = WriteAttributeLine(path, "2 " + std::to_string(selector) + "\n");
  if (rc != QZ_SML_SUCCESS) return rc;
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  std::string line;
  if (!in || in->fail() || !std::getline(*in, line)) return QZ_SML_ERROR_SYSFS;
  uint64_t count = 0;
  // The count comes from ExtractValue over the whole line.
  if (!sysfs_detail::ExtractValue(line, &count)) return QZ_SML_ERROR_SYSFS;
  const size_t blank = line.find(' ');
  if (blank == std::string::npos) return QZ_SML_ERROR_SYSFS;
  // The value is parsed in base 10 from the text starting at the first blank; a line without a
  // blank is a sysfs error.
  const std::string rest = line.substr(blank);
  int value = 0;
  if (!TryParseSysfsInt(rest, &value, 10)) {
    return HoldsNotSupport(rest) ? QZ_SML_ERROR_NOT_SUPPORTED : QZ_SML_ERROR_SYSFS;
  }
  *out = QzSmlCtfInfo{};
  out->count = count;
  out->value = value;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDeviceOperation::GetCounter(IQzDevice* device, unsigned kind, uint64_t* value) {
  return GetCounterOnDie(device, 0, kind, value);
}

QzSmlReturn QzDeviceOperation::GetCounterOnDie(IQzDevice* device, unsigned die, unsigned kind, uint64_t* value) {
  QzSmlReturn rc = CounterGuard(device, kind);
  if (rc != QZ_SML_SUCCESS) return rc;
  const std::string& dir = device->GetDieDir(static_cast<int>(die));
  // Kind 0 writes 1 to "ctfctrl" and kind 5 writes 1 to "lp2counter", each read back as a whole
  // line. Kinds 1-4 write "<kind> 0" to "counterctl" and read the number after the ':'.
  if (kind == 0) return WriteAndReadValue(dir + "ctfctrl", 1, value);
  if (kind == kLp2CounterKind) return WriteAndReadValue(dir + "lp2counter", 1, value);
  return WriteKindAndReadValue(dir + "counterctl", static_cast<int>(kind), value);
}

QzSmlReturn QzDeviceOperation::ResetCounter(IQzDevice* device, unsigned kind) {
  return ForEachDie(device, [&](unsigned die) { return ResetCounterOnDie(device, die, kind); });
}

QzSmlReturn QzDeviceOperation::ResetCounterOnDie(IQzDevice* device, unsigned die, unsigned kind) {
  QzSmlReturn rc = CounterGuard(device, kind);
  if (rc != QZ_SML_SUCCESS) return rc;
  const std::string& dir = device->GetDieDir(static_cast<int>(die));
  // Resets write "0" to ctfctrl or lp2counter, and "<kind> 1" to counterctl, e.g. kind 3 gives "3
  // 1\n".
  if (kind == 0) return LockedWrite(dir + "ctfctrl", "0\n");
  if (kind == kLp2CounterKind) return LockedWrite(dir + "lp2counter", "0\n");
  return LockedWrite(dir + "counterctl", std::to_string(kind) + " 1\n");
}

QzSmlReturn QzDeviceOperation::SetDidtExtParamValue(IQzDevice* device, unsigned value) {
  return ForEachDie(device, [&](unsigned die) { return SetDidtExtParamValueOnDie(device, die, value); });
}

QzSmlReturn QzDeviceOperation::SetDidtExtParamValueOnDie(IQzDevice* device, unsigned die, unsigned value) {
  if (!FamilyTwoDevice(device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Fixed shape "6 <value> 0 0", e.g. 40 gives "6 40 0 0\n".
  return LockedWrite(device->GetDieDir(static_cast<int>(die)) + "didtctl",
                     "6 " + std::to_string(value) + " 0 0\n");
}

QzSmlReturn QzDeviceOperation::OpenDeviceFile(int* fd) {
  *fd = platform::DeviceOps().Open("/dev/qzcd", O_RDWR | O_CLOEXEC);
  if (*fd < 0) {
    *fd = -1;
    return QZ_SML_ERROR_OPEN_DEVICE_FILE;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDeviceOperation::CloseDeviceFile(int fd) {
  // Only a 0 from Close counts as success.
  return platform::DeviceOps().Close(fd) == 0 ? QZ_SML_SUCCESS : QZ_SML_ERROR_CLOSE_DEVICE_FILE;
}

QzSmlReturn QzDeviceOperation::WriteAndReadValue(const std::string& path, int value, uint64_t* out) {
  // The lock is held from the write through the read, so the value read is the one this write
  // selected.
  auto hold = AttributeLock(path);
  QzSmlReturn rc = WriteFileValue(path, value);
  if (rc != QZ_SML_SUCCESS) return rc;
  return ReadFileValue(path, KeepLine, out);
}

QzSmlReturn QzDeviceOperation::WriteKindAndReadValue(const std::string& path, int kind, uint64_t* out) {
  auto hold = AttributeLock(path);
  // The line written is "<kind> 0", e.g. kind 2 gives "2 0".
  QzSmlReturn rc = WriteFileValues(path, kind, 0);
  if (rc != QZ_SML_SUCCESS) return rc;
  return ReadFileValue(path, TextAfterColon, out);
}

}  // namespace qzsml
