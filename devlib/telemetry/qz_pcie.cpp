/*
 * Reads PCIe link, bandwidth and delay attributes from a device's dies and sysfs folders, writes
 * the speed and delay controls of family 1 physical functions, and finds the board's slot id in
 * the SMBIOS table at smbiosPath_. Most reads run inside CatchCode, so helpers can throw a return
 * code. GetPcieThroughput and SetPcieSpeed are built on GetPcieUpstreamBandwidth and
 * GetPcieMaxLinkInfo, so the checks of those methods apply to them too.
 */
#include "telemetry/qz_pcie.h"

#include <climits>
#include <cmath>
#include <string>

#include "core/qz_platform.h"
#include "core/qz_service_tables.h"
#include "telemetry/qz_sensor_read.h"

namespace qzsml {

namespace {

constexpr unsigned kMaxPcieDelay = 10000;
constexpr float kUnknownMaxSpeed = 32.0f;
constexpr int kDmaGroupLines = 4;

// Only a family 1 physical function passes; VFs of that family fail this check.
bool IsNClassHost(const IQzDevice& device) { return device.GetChipFamily() == 1 && !device.IsVirtualFunction(); }

// A link speed file ("16.0 GT/s PCIe"): the number before the first blank;
// 0 when the line does not start with a digit.
float ReadSpeedFile(const std::string& path) {
  auto in = OpenAttributeOrThrow(path);
  const std::string line = NextLineOrThrow(*in);
  if (line.empty()) throw QZ_SML_ERROR_SYSFS;
  // A line that does not start with a digit gives 0 rather than an error; only ReadMaxLink
  // replaces that 0 with kUnknownMaxSpeed, while GetPcieLinkInfo reports it as is.
  if (line[0] < '0' || line[0] > '9') return 0.0f;
  const size_t blank = line.find(' ');
  // A line that starts with a digit but has no blank at all is rejected rather than parsed whole.
  if (blank == std::string::npos) throw QZ_SML_ERROR_SYSFS;
  return ParseSysfsFloat(line.substr(0, blank));
}

// A link width file: the whole first line, any base.
uint32_t ReadWidthFile(const std::string& path) {
  auto in = OpenAttributeOrThrow(path);
  return static_cast<uint32_t>(ReadIntLine(*in));
}

QzSmlPcieLinkInfo ReadMaxLink(const std::string& folder) {
  QzSmlPcieLinkInfo link{};
  link.speed = ReadSpeedFile(folder + "/max_link_speed");
  // A speed whose whole part is 0 GT/s is taken as unknown. The float is
  // tested itself: a huge value has no int it could be converted to.
  if (std::trunc(link.speed) == 0.0f) link.speed = kUnknownMaxSpeed;
  link.width = ReadWidthFile(folder + "/max_link_width");
  return link;
}

bool IsGuest(const IQzDevice& device) {
  auto in = platform::OpenInput(DieFile(device, 0, "showvmtype"));
  std::string line;
  // A missing or unreadable file counts as not a guest; the first line must be exactly "guest".
  return in && !in->fail() && std::getline(*in, line) && line == "guest";
}

}  // namespace

QzPcie::QzPcie() : smbiosPath_(kSmbiosTablePath) {}

QzSmlReturn QzPcie::GetPcieLinkInfo(IQzDevice* device, QzSmlPcieLinkInfo* out) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    out->speed = ReadSpeedFile(DieFile(*device, 0, "pcicurrentlinkspeed"));
    out->width = ReadWidthFile(DieFile(*device, 0, "pcicurrentlinkwidth"));
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPcie::GetPcieMaxLinkInfo(IQzDevice* device, QzSmlPcieLinkInfo* out) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // The parent bridge folder is the resolved path with its last component removed, e.g. a/b/c
  // gives a/b.
  const std::string real = platform::RealPath(device->GetSysfsPath());
  const size_t slash = real.rfind('/');
  // An empty path, a path without '/' and a path whose only '/' is the leading one all have no
  // usable parent.
  if (real.empty() || slash == std::string::npos || slash == 0) return QZ_SML_ERROR_PCI_BRIDGE;
  const std::string bridge = real.substr(0, slash);
  // This check comes before any link file is read, so such a guest gets speed and width 0 and
  // success.
  if (!device->IsGvmBound() && IsGuest(*device)) {
    out->speed = 0.0f;
    out->width = 0;
    return QZ_SML_SUCCESS;
  }
  return CatchCode([&] {
    const QzSmlPcieLinkInfo own = ReadMaxLink(device->GetSysfsPath());
    const QzSmlPcieLinkInfo upper = ReadMaxLink(bridge);
    // Speed and width are limited separately by both ends: a device at 16.0 x8 under a bridge at
    // 8.0 x16 gives 8.0 and x8.
    out->speed = own.speed < upper.speed ? own.speed : upper.speed;
    out->width = own.width < upper.width ? own.width : upper.width;
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPcie::GetPcieUpstreamBandwidth(IQzDevice* device, QzSmlPcieUpstreamBandwidthInfo* out) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, 0, "showupstreambandwidth"));
    // Fills each element of out->values in turn, each from the next line's integer after its ':'.
    for (int32_t& value : out->values) value = ReadIntAfterColon(*in);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPcie::GetPcieThroughput(IQzDevice* device, QzSmlPcieThroughputInfo* out) {
  QzSmlPcieUpstreamBandwidthInfo bandwidth{};
  const QzSmlReturn rc = GetPcieUpstreamBandwidth(device, &bandwidth);
  if (rc != QZ_SML_SUCCESS) return rc;
  // Receive and transmit come from entries 0 and 2 of the upstream bandwidth values.
  out->rx = static_cast<uint32_t>(bandwidth.values[0]);
  out->tx = static_cast<uint32_t>(bandwidth.values[2]);
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzPcie::GetPcieDmaBandwidth(IQzDevice* device, QzSmlPcieDmaBandwidthInfo* items, unsigned* count) {
  return GetPcieDmaBandwidthOnDie(device, 0, items, count);
}

QzSmlReturn QzPcie::GetPcieDmaBandwidthOnDie(IQzDevice* device, unsigned die, QzSmlPcieDmaBandwidthInfo* items,
                                             unsigned* count) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // A capacity of zero is refused before anything is read.
  if (*count == 0) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return CatchCode([&] {
    auto in = platform::OpenInput(DieFile(*device, die, "showdmabandwidth"));
    const unsigned capacity = *count;
    unsigned groups = 0;
    // When the file cannot be opened, groups stays 0 and the call succeeds with *count set to 0.
    if (in && !in->fail()) {
      std::string line;
      int32_t group[kDmaGroupLines];
      int filled = 0;
      while (std::getline(*in, line)) {
        // Each line gives one value and four lines make a group; a partial group at the end of the
        // file is dropped.
        group[filled++] = ParseSysfsInt(TextAfterColon(line), 10);
        if (filled < kDmaGroupLines) continue;
        filled = 0;
        // Groups beyond the capacity are counted but not stored, so *count reports the size
        // needed: with capacity 2 and 3 groups, 2 are stored, *count becomes 3 and the result is
        // QZ_SML_ERROR_INSUFFICIENT_SIZE.
        if (groups < capacity) {
          for (int i = 0; i < kDmaGroupLines; ++i) items[groups].values[i] = group[i];
        }
        ++groups;
      }
    }
    *count = groups;
    return groups > capacity ? QZ_SML_ERROR_INSUFFICIENT_SIZE : QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPcie::SetPcieSpeed(IQzDevice* device, unsigned generation) {
  if (!IsNClassHost(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  QzSmlPcieLinkInfo maxLink{};
  const QzSmlReturn rc = GetPcieMaxLinkInfo(device, &maxLink);
  if (rc != QZ_SML_SUCCESS) return rc;
  // The max speed, already the smaller of device and bridge, is looked up as an exact key; a speed
  // missing from the table gives highest 0, so every generation is refused.
  auto it = kPcieSpeedToGeneration.find(maxLink.speed);
  const unsigned highest = it == kPcieSpeedToGeneration.end() ? 0 : it->second;
  if (generation == 0 || generation > highest) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteFileValue<unsigned>(DieFile(*device, 0, "setpcispeed"), generation);
}

QzSmlReturn QzPcie::GetPcieDelay(IQzDevice* device, int32_t* delay) {
  if (!IsNClassHost(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, 0, "showpcidelay"));
    const unsigned value = ReadUintAfterColon(*in, 10);
    // Values above INT32_MAX are refused rather than wrapped into a negative delay.
    if (value > INT32_MAX) return QZ_SML_ERROR_SYSFS;
    *delay = static_cast<int32_t>(value);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzPcie::SetPcieDelay(IQzDevice* device, unsigned delay) {
  if (!IsNClassHost(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // The accepted range is 1 to kMaxPcieDelay (10000), both ends included.
  if (delay < 1 || delay > kMaxPcieDelay) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteFileValue<unsigned>(DieFile(*device, 0, "setpcidelay"), delay);
}

QzSmlReturn QzPcie::GetPcieSlotId(IQzDevice* device, int32_t* slotId) {
  const uint32_t bdf = device->GetBdfNumber();
  // The BDF holds the bus in bits 8-15, the device in bits 3-7 and the function in bits 0-2;
  // 0x0318 gives bus 3 and device 3.
  const unsigned bus = (bdf >> 8) & 0xff;
  const unsigned number = (bdf >> 3) & 0x1f;
  std::string table;
  if (!platform::ReadWholeFile(smbiosPath_, &table)) return QZ_SML_ERROR_SYSFS;
  // Bytes are widened as unsigned so that values above 0x7f compare correctly with bus and device.
  auto byte = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(table[at])); };
  // SMBIOS structures: type, length of the formatted area (header
  // included), handle, the formatted fields, then a string set ending in two
  // zero bytes. System Slots (type 9) hold the Slot ID at 09h-0Ah, the bus
  // at 0Fh and the device/function at 10h.
  constexpr unsigned kSystemSlots = 9;
  constexpr size_t kSlotIdOffset = 0x09;
  constexpr size_t kBusOffset = 0x0f;
  constexpr size_t kDevFnOffset = 0x10;
  constexpr size_t kSlotFieldsLength = 0x11;
  size_t pos = 0;
  for (;;) {
    // Reaching the end with no match, including on an empty table, means no slot entry describes
    // the device.
    if (pos >= table.size()) return QZ_SML_ERROR_NOT_SUPPORTED;
    const unsigned type = byte(pos);
    // When only a type byte remains, a type 9 start is reported as no match and any other type as
    // a read error.
    if (pos + 1 >= table.size()) return type == kSystemSlots ? QZ_SML_ERROR_NOT_SUPPORTED : QZ_SML_ERROR_SYSFS;
    const size_t length = byte(pos + 1);
    // A length below 2 cannot even cover the type and length bytes, and an area that runs past the
    // end is refused before any field in it is read.
    if (length < 2 || pos + length > table.size()) return QZ_SML_ERROR_SYSFS;
    // The area must be at least 0x11 bytes so the devfn byte at 0x10 lies inside it; only the
    // device bits of devfn are compared, so any function matches.
    if (type == kSystemSlots && length >= kSlotFieldsLength && byte(pos + kBusOffset) == bus &&
        (byte(pos + kDevFnOffset) >> 3) == number) {
      *slotId = static_cast<int32_t>(byte(pos + kSlotIdOffset) | byte(pos + kSlotIdOffset + 1) << 8);
      return QZ_SML_SUCCESS;
    }
    // The string set after the formatted area ends with two zero bytes.
    size_t end = pos + length;
    for (;;) {
      // The scan needs end + 1 to test a pair, so a table that ends inside a string set fails with
      // QZ_SML_ERROR_SYSFS.
      if (end + 1 >= table.size()) return QZ_SML_ERROR_SYSFS;
      if (table[end] == '\0' && table[end + 1] == '\0') break;
      ++end;
    }
    // The next structure starts right after the two zero bytes.
    pos = end + 2;
  }
}

}  // namespace qzsml
