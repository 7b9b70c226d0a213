/*
 * Reads and sets the state of a die's VuroLink ports through per-die attribute files: bandwidth,
 * traffic and AER counters, speed and width, link status, topology and the control value. Each
 * per-die method refuses unsupported devices first, checks the caller's capacity where it has one,
 * and parses inside CatchCode. It uses ReadPortLines for "portN:" files and ReadCountedPairs for
 * files with two lines per entry. Most device-level methods pass through MergeDies, which reads
 * die 0 with seven entries and die 1 with eight and folds them into kMerged entries. Topology
 * reads die 0, and control reads or writes die by die.
 */
#include "telemetry/qz_vuro_link.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "telemetry/qz_sensor_read.h"

namespace qzsml {

namespace {

// Die 0 has seven entries and other dies have eight; the eighth, at kUpstreamEntry, is the die's
// upstream link.
constexpr unsigned kDie0Ports = 7;
constexpr unsigned kDie1Ports = 8;
// ISA-15 boards report three ports on every die for bandwidth and for speed and width.
constexpr unsigned kIsa15Ports = 3;
constexpr unsigned kUpstreamEntry = 7;
constexpr unsigned kMerged = QZ_SML_VURO_LINK_MERGED_PORTS;
// "port1" to "port9": one digit after the word.
constexpr unsigned kMaxPortEntries = 9;
constexpr int kStatusUnknown = QZ_SML_VURO_LINK_STATUS_UNKNOWN;
// Largest status value passed through; -1 and anything above this become kStatusUnknown.
constexpr int kHighestStatus = 4;

bool IsFamily2(const IQzDevice& device) { return device.GetChipFamily() == 2; }

// Guard of the bandwidth, traffic and AER reads.
bool CountersRefused(const IQzDevice& device) {
  // Refused on a VF, on a GVM-bound device, or outside family 2.
  return device.IsVirtualFunction() || device.IsGvmBound() || !IsFamily2(device);
}

unsigned DiePorts(unsigned die) { return die == 0 ? kDie0Ports : kDie1Ports; }

// Ports of the bandwidth and speed/width reads.
unsigned ReportedPorts(const IQzDevice& device, unsigned die) { return device.IsIsa15() ? kIsa15Ports : DiePorts(die); }

// A float read from a port line as an integer; `fallback` when it has none.
int TruncateReading(float value, int fallback) {
  // The range check keeps the float-to-int conversion defined: NaN, infinities and values at or
  // beyond the int limits give fallback. Example: 16.9 gives 16, and -2.5 gives -2.
  if (!std::isfinite(value) || value <= static_cast<float>(INT_MIN) || value >= static_cast<float>(INT_MAX)) {
    return fallback;
  }
  return static_cast<int>(value);
}

// Port lines ("port<N>: <value>"): store(entry, value) for each; a port
// numbered beyond `entries` (or "port0") ends the read with 1.
template <class Store>
void ReadPortLines(const std::string& path, unsigned entries, Store&& store) {
  auto in = OpenAttributeOrThrow(path);
  std::string line;
  while (std::getline(*in, line)) {
    const size_t at = line.find("port");
    // Lines without "port" are skipped.
    if (at == std::string::npos) continue;
    // Only the single character after "port" is the number. For example, "port3: 8.0" stores 8.0
    // at entry 2.
    const int number = ParseSysfsInt(line.substr(at + 4, 1), 10);
    if (number < 1 || static_cast<unsigned>(number) > entries) throw QZ_SML_ERROR_UNEXPECTED;
    float value = 0.0f;
    TryParseSysfsFloat(TextAfterColon(line), &value);
    store(static_cast<unsigned>(number - 1), value);
  }
}

// A bandwidth, traffic or AER file: 3 when it is missing or empty.
std::unique_ptr<std::istream> OpenPairFile(const std::string& path) {
  if (!PathExists(path)) throw QZ_SML_ERROR_NOT_SUPPORTED;
  auto in = OpenAttributeOrThrow(path);
  // peek tests for an empty file without consuming a character.
  if (in->peek() == std::char_traits<char>::eof()) throw QZ_SML_ERROR_NOT_SUPPORTED;
  return in;
}

// Pairs of lines until the end of the file: store(entry, first line, in)
// reads the pair while the caller has room; later pairs are only counted.
template <class Store>
QzSmlReturn ReadCountedPairs(const std::string& path, unsigned* count, Store&& store) {
  auto in = OpenPairFile(path);
  const unsigned capacity = *count;
  unsigned found = 0;
  std::string first;
  std::string skipped;
  // Each pass takes one entry's two lines: store reads the second line itself, and the other
  // branch discards it.
  while (std::getline(*in, first)) {
    if (found < capacity) {
      store(found, first, *in);
    } else {
      std::getline(*in, skipped);
    }
    ++found;
  }
  *count = found;
  // Example: capacity 2 and a six-line file give three entries, two of them stored, *count 3 and
  // QZ_SML_ERROR_INSUFFICIENT_SIZE.
  return found > capacity ? QZ_SML_ERROR_INSUFFICIENT_SIZE : QZ_SML_SUCCESS;
}

// The device-level read of a two-die device: die 0 with 7 entries, die 1
// with 8, merged into 7 (entries no die read filled keep `unfilled`). A
// device with one die is its die 0.
template <class Entry, class PerDie>
QzSmlReturn MergeDies(const IQzDevice& device, unsigned* count, Entry* out, Entry unfilled, PerDie&& perDie) {
  // With one die, the caller's buffer and count go straight to die 0.
  if (device.GetDieCount() < 2) return perDie(0u, count, out);
  // Two or more dies need room for kMerged entries, and only dies 0 and 1 are read.
  if (*count < kMerged) {
    *count = kMerged;
    return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  }
  Entry die0[kDie0Ports];
  // Die 1's buffer has eight slots, so its upstream entry at kUpstreamEntry exists.
  Entry die1[kDie1Ports];
  for (Entry& e : die0) e = unfilled;
  for (Entry& e : die1) e = unfilled;
  unsigned count0 = kDie0Ports;
  unsigned count1 = kDie1Ports;
  // A die's failure, including its own size error, is returned as is.
  QzSmlReturn rc = perDie(0u, &count0, die0);
  if (rc != QZ_SML_SUCCESS) return rc;
  rc = perDie(1u, &count1, die1);
  if (rc != QZ_SML_SUCCESS) return rc;
  // Merged layout: entries 0-2 come from die 0, entries 3-5 from die 1's first three, and entry 6
  // from die 1's upstream entry.
  for (unsigned i = 0; i < 3; ++i) {
    out[i] = die0[i];
    out[i + 3] = die1[i];
  }
  out[6] = die1[kUpstreamEntry];
  *count = kMerged;
  return QZ_SML_SUCCESS;
}

}  // namespace

// ---- bandwidth, traffic, AER ------------------------------------------------------

QzSmlReturn QzVuroLink::GetVuroLinkBandwidthOnDie(IQzDevice* device, unsigned die, unsigned direction, unsigned* count,
                                                  QzSmlVuroLinkBandwidthInfo* ports) {
  if (CountersRefused(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  const unsigned needed = ReportedPorts(*device, die);
  // The size check comes before any file is opened, and *count is set to the needed number either
  // way.
  if (*count < needed) {
    *count = needed;
    return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  }
  *count = needed;
  return CatchCode([&] {
    // Direction 0 is input; any other value reads the output files.
    const bool input = direction == 0;
    auto in = OpenPairFile(DieFile(*device, die, input ? "showvurolkibandwidth" : "showvurolktbandwidth"));
    // Dies with seven and with eight entries both read seven pairs here; the eighth entry comes
    // from another file below.
    const unsigned pairs = device->IsIsa15() ? kIsa15Ports : kDie0Ports;
    for (unsigned i = 0; i < pairs; ++i) {
      ports[i].first = ReadValueLine<int32_t>(*in);
      ports[i].second = ReadValueLine<int32_t>(*in);
    }
    // Only an eight-entry die (one that is not die 0, on a board that is not ISA-15) has the
    // upstream entry.
    if (needed != kDie1Ports) return QZ_SML_SUCCESS;
    // The die's upstream link: the hub input, or lines 5 and 6 of the
    // upstream bandwidth.
    QzSmlVuroLinkBandwidthInfo& upstream = ports[kUpstreamEntry];
    if (input) {
      auto hub = OpenAttributeOrThrow(DieFile(*device, die, "showphubibandwidth"));
      upstream.first = ReadValueLine<int32_t>(*hub);
      upstream.second = ReadValueLine<int32_t>(*hub);
    } else {
      auto up = OpenAttributeOrThrow(DieFile(*device, die, "showupstreambandwidth"));
      for (int i = 0; i < 4; ++i) ReadValueLine<int32_t>(*up);
      upstream.first = ReadValueLine<int32_t>(*up);
      upstream.second = ReadValueLine<int32_t>(*up);
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzVuroLink::GetVuroLinkBandwidth(IQzDevice* device, unsigned direction, unsigned* count,
                                             QzSmlVuroLinkBandwidthInfo* ports) {
  return MergeDies(*device, count, ports, QzSmlVuroLinkBandwidthInfo{},
                   [&](unsigned die, unsigned* n, QzSmlVuroLinkBandwidthInfo* out) {
                     return GetVuroLinkBandwidthOnDie(device, die, direction, n, out);
                   });
}

QzSmlReturn QzVuroLink::GetVuroLinkTrafficStatOnDie(IQzDevice* device, unsigned die, unsigned direction,
                                                    unsigned* count, QzSmlVuroLinkTrafficInfo* ports) {
  if (CountersRefused(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  const char* file = direction == 0 ? "vurolki_traffic_stat" : "vurolkt_traffic_stat";
  return CatchCode([&] {
    return ReadCountedPairs(DieFile(*device, die, file), count,
                            [&](unsigned entry, const std::string& first, std::istream& in) {
                              // Both counters are parsed as hexadecimal.
                              ports[entry].first = ParseSysfsUlong(TextAfterColon(first), 16);
                              ports[entry].second = ParseSysfsUlong(TextAfterColon(NextLineOrThrow(in)), 16);
                            });
  });
}

QzSmlReturn QzVuroLink::GetVuroLinkTrafficStat(IQzDevice* device, unsigned direction, unsigned* count,
                                               QzSmlVuroLinkTrafficInfo* ports) {
  return MergeDies(*device, count, ports, QzSmlVuroLinkTrafficInfo{},
                   [&](unsigned die, unsigned* n, QzSmlVuroLinkTrafficInfo* out) {
                     return GetVuroLinkTrafficStatOnDie(device, die, direction, n, out);
                   });
}

QzSmlReturn QzVuroLink::GetVuroLinkAerCountOnDie(IQzDevice* device, unsigned die, unsigned* count,
                                                 unsigned long* counters) {
  if (CountersRefused(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    return ReadCountedPairs(DieFile(*device, die, "showvurolkaer"), count,
                            [&](unsigned entry, const std::string& first, std::istream& in) {
                              int32_t pair[2];
                              pair[0] = ParseSysfsInt(TextAfterColon(first), 10);
                              pair[1] = ReadIntAfterColon(in);
                              static_assert(sizeof pair == sizeof counters[0], "one slot holds two counters");
                              // Two 32-bit counters are packed into one unsigned long slot, with
                              // pair[0] in the lower-addressed half; the static_assert requires
                              // unsigned long to be 8 bytes.
                              std::memcpy(&counters[entry], pair, sizeof pair);
                            });
  });
}

QzSmlReturn QzVuroLink::GetVuroLinkAerCount(IQzDevice* device, unsigned* count, unsigned long* counters) {
  return MergeDies(*device, count, counters, 0ul, [&](unsigned die, unsigned* n, unsigned long* out) {
    return GetVuroLinkAerCountOnDie(device, die, n, out);
  });
}

// ---- speed and width ----------------------------------------------------------------

QzSmlReturn QzVuroLink::GetVuroLinkInfoOnDie(IQzDevice* device, unsigned die, QzSmlVuroLinkInfo* ports,
                                             unsigned* count) {
  // Refused on a VF, outside family 2, or on a GVM-bound device with one die.
  if (device->IsVirtualFunction() || !IsFamily2(*device) || (device->IsGvmBound() && !device->IsMultiDie())) {
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  const unsigned needed = ReportedPorts(*device, die);
  if (*count < needed) {
    *count = needed;
    return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  }
  *count = needed;
  return CatchCode([&] {
    // Sized for eight entries; a port missing from a file leaves its speed or width at 0.
    float speeds[kDie1Ports] = {};
    int widths[kDie1Ports] = {};
    ReadPortLines(DieFile(*device, die, "showvurolkspeed"), needed,
                  [&](unsigned entry, float value) { speeds[entry] = value; });
    ReadPortLines(DieFile(*device, die, "showvurolkwidth"), needed,
                  [&](unsigned entry, float value) { widths[entry] = TruncateReading(value, 0); });
    for (unsigned i = 0; i < needed; ++i) {
      ports[i].speed = speeds[i];
      ports[i].width = widths[i];
    }
    // The PCIe entry is added only for eight-entry dies that are not bound to GVM.
    if (needed != kDie1Ports || device->IsGvmBound()) return QZ_SML_SUCCESS;
    // The die's PCIe link as its eighth entry; a failed read leaves it.
    float speed = 0.0f;
    uint32_t width = 0;
    auto speedIn = platform::OpenInput(DieFile(*device, die, "pcicurrentlinkspeed"));
    auto widthIn = platform::OpenInput(DieFile(*device, die, "pcicurrentlinkwidth"));
    std::string speedLine;
    std::string widthLine;
    if (std::getline(*speedIn, speedLine) && std::getline(*widthIn, widthLine) &&
        sysfs_detail::ExtractValue(speedLine, &speed) && sysfs_detail::ExtractValue(widthLine, &width) &&
        width <= INT32_MAX) {
      ports[kUpstreamEntry].speed = speed;
      ports[kUpstreamEntry].width = static_cast<int32_t>(width);
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzVuroLink::GetVuroLinkInfo(IQzDevice* device, int* values) {
  QzSmlVuroLinkInfo ports[kDie1Ports] = {};
  unsigned count = kMerged;
  const bool oneDie = device->GetDieCount() < 2;
  if (oneDie) {
    // On one die only count entries are written below (three on ISA-15 boards), so both halves are
    // zeroed first.
    for (unsigned i = 0; i < 2 * kMerged; ++i) values[i] = 0;
  }
  const QzSmlReturn rc = MergeDies(
      *device, &count, ports, QzSmlVuroLinkInfo{},
      [&](unsigned die, unsigned* n, QzSmlVuroLinkInfo* out) { return GetVuroLinkInfoOnDie(device, die, out, n); });
  if (rc != QZ_SML_SUCCESS) return rc;
  for (unsigned i = 0; i < count && i < kMerged; ++i) {
    // values holds the speeds as raw float bits in its first kMerged ints and the widths in the
    // next kMerged.
    std::memcpy(&values[i], &ports[i].speed, sizeof(float));
    values[i + kMerged] = ports[i].width;
  }
  return QZ_SML_SUCCESS;
}

// ---- status -------------------------------------------------------------------------

QzSmlReturn QzVuroLink::GetVuroLinkStatusOnDie(IQzDevice* device, unsigned die, int* status, unsigned* count) {
  if (!IsFamily2(*device) || device->IsGvmBound() || device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // ISA-15 and ISA-16 boards report no status entries and return success.
  if (device->IsIsa15Or16()) {
    *count = 0;
    return QZ_SML_SUCCESS;
  }
  const unsigned needed = DiePorts(die);
  if (*count < needed) {
    *count = needed;
    return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  }
  // entries is the caller's capacity, which may exceed needed; *count is not changed on success.
  const unsigned entries = *count;
  return CatchCode([&] {
    int read[kMaxPortEntries];
    for (int& v : read) v = -1;
    // At most nine entries can be read, one per single-digit port number.
    ReadPortLines(DieFile(*device, die, "showvurolkstatus"), entries < kMaxPortEntries ? entries : kMaxPortEntries,
                  [&](unsigned entry, float value) { read[entry] = TruncateReading(value, -1); });
    for (unsigned j = 0; j < entries; ++j) {
      const int v = j < kMaxPortEntries ? read[j] : -1;
      // Example: a read value of 2 stays 2, while -1 (no line), 5, and slots past nine become
      // kStatusUnknown.
      status[j] = (v == -1 || v > kHighestStatus) ? kStatusUnknown : v;
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzVuroLink::GetVuroLinkStatus(IQzDevice* device, int* status, unsigned* count) {
  return MergeDies(*device, count, status, kStatusUnknown,
                   [&](unsigned die, unsigned* n, int* out) { return GetVuroLinkStatusOnDie(device, die, out, n); });
}

// ---- topology and control -------------------------------------------------------------

QzSmlReturn QzVuroLink::GetVuroLinkTopology(IQzDevice* device, unsigned* values) {
  return GetVuroLinkTopologyOnDie(device, 0, values);
}

QzSmlReturn QzVuroLink::GetVuroLinkTopologyOnDie(IQzDevice* device, unsigned die, unsigned* values) {
  if (device->IsVirtualFunction() || !IsFamily2(*device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, die, "showtopology"));
    // Three lines, each a decimal value after its ':'.
    for (int i = 0; i < 3; ++i) values[i] = ReadUintAfterColon(*in, 10);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzVuroLink::GetVuroLinkControlOnDie(IQzDevice* device, unsigned die, int* value, char* text,
                                                unsigned* len) {
  if (!IsFamily2(*device) || device->IsGvmBound()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, die, "vurolink_ctrl"));
    const std::string first = NextLineOrThrow(*in);
    const std::string second = NextLineOrThrow(*in);
    int number = 0;
    // A non-numeric first line fails before value or text is written.
    if (!TryParseSysfsInt(first, &number, 10)) return QZ_SML_ERROR_SYSFS;
    *value = number;
    // text needs room for the line plus its terminator, so a three-character line needs *len of at
    // least 4. value is already written when this check fails.
    if (second.size() >= *len) {
      *len = static_cast<unsigned>(second.size() + 1);
      return QZ_SML_ERROR_INSUFFICIENT_SIZE;
    }
    std::memcpy(text, second.c_str(), second.size() + 1);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzVuroLink::GetVuroLinkControl(IQzDevice* device, int* value, char* text, unsigned* len) {
  for (int die = 0; die < device->GetDieCount(); ++die) {
    const QzSmlReturn rc = GetVuroLinkControlOnDie(device, static_cast<unsigned>(die), value, text, len);
    if (rc != QZ_SML_SUCCESS) return rc;
    // Stops at the first die with a non-zero value; otherwise value and text hold the last die's
    // read. With no dies, nothing is written.
    if (*value != 0) break;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzVuroLink::SetVuroLinkControlOnDie(IQzDevice* device, unsigned die, unsigned value) {
  if (!IsFamily2(*device) || device->IsGvmBound() || device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Writes value to the die's "vurolink_ctrl" file.
  return WriteFileValue<unsigned>(DieFile(*device, die, "vurolink_ctrl"), value);
}

QzSmlReturn QzVuroLink::SetVuroLinkControl(IQzDevice* device, unsigned value) {
  return EveryDie(*device, [&](unsigned die) { return SetVuroLinkControlOnDie(device, die, value); });
}

}  // namespace qzsml
