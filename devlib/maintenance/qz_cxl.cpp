/*
 * Sends mailbox requests to die 0 of a device and decodes the replies. Each public operation takes
 * `mutex_`, builds a request with `MakeRequest`, and `DoeTransfer` carries it out over the
 * register bridge attributes. The transfer writes the request dwords, rings the doorbell, polls
 * the status register, reads the response back dword by dword and checks its header; the caller
 * then decodes fixed byte offsets of that response. `dieDir_` is set before each transfer.
 * `statusText_` is written only on failure paths, so a later successful operation still copies the
 * previous failure text into the caller's status buffer.
 */
#include "maintenance/qz_cxl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

#include "core/qz_attr_lock.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"
#include "maintenance/qz_memory_common.h"

namespace qzsml {

namespace {

constexpr char kWriteBridge[] = "writeqzmesmbus";
constexpr char kReadBridge[] = "readqzmesmbus";
constexpr uint16_t kDoeVendorId = 0x1b00;
// Status register bits: a transfer ends when either `kReady` or `kError` is set, and
// `ResetMailbox` clears `kReady` again afterwards.
constexpr uint32_t kReady = 0x80000000u;
constexpr uint32_t kError = 0x4u;
constexpr std::chrono::microseconds kPollInterval{10};
constexpr size_t kModeChars = 10;

constexpr uint8_t kOpIdentity = 0;
constexpr uint8_t kOpLinkMode = 1;
constexpr uint8_t kOpDdr = 2;
constexpr uint8_t kOpPorts = 3;
constexpr uint8_t kOpGetConfig = 4;
constexpr uint8_t kOpSetConfig = 5;
constexpr uint8_t kOpStatus = 17;

class SteadyClock : public IQzCxlClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
  void SleepFor(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }
};

SteadyClock gSteadyClock;
// Atomic so a test can swap the clock while another thread is polling; `DoeTransfer` loads it once
// per transfer.
std::atomic<IQzCxlClock*> gClock{&gSteadyClock};

// Opcodes 12, 19 and 21 get 120 s and opcode 32 gets 20 s. Every opcode this file sends (0-5 and
// 17) falls to the 1 s default.
std::chrono::seconds TimeoutFor(uint8_t opcode) {
  switch (opcode) {
    case 12:
    case 19:
    case 21:
      return std::chrono::seconds(120);
    case 32:
      return std::chrono::seconds(20);
    default:
      return std::chrono::seconds(1);
  }
}

// Virtual functions, and devices for which `IsIsa15Or16` is false, are refused before any register
// is touched.
bool Supported(const IQzDevice& device) { return !device.IsVirtualFunction() && device.IsIsa15Or16(); }

// The array size N comes from the field's type, so `snprintf` always truncates to N-1 characters
// plus the terminator.
template <size_t N>
void Print(char (&field)[N], const char* format, unsigned value) {
  std::snprintf(field, N, format, value);
}

}  // namespace

// Falling back to the steady clock keeps `gClock` from ever holding null.
void SetCxlClockForTesting(IQzCxlClock* clock) { gClock.store(clock != nullptr ? clock : &gSteadyClock); }

std::string QzCxl::GetStatusText() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return statusText_;
}

// The opcode and sub-opcode are also kept outside the dwords so that `DoeTransfer` can check the
// response header against them. For example, opcode 2 with sub-opcode 1 gives the third dword
// 0x0102.
QzCxl::Request QzCxl::MakeRequest(uint8_t opcode, uint8_t subOpcode) {
  Request request;
  request.opcode = opcode;
  request.subOpcode = subOpcode;
  // Vendor id, object type 0; length in dwords; opcode and sub-opcode.
  request.dwords = {kDoeVendorId, 3u, static_cast<uint32_t>(opcode) | static_cast<uint32_t>(subOpcode) << 8};
  return request;
}

// Address and value go to the write bridge as two hex fields of one write.
QzSmlReturn QzCxl::WriteRegister(uint32_t address, uint32_t value) {
  return WriteFileValues(dieDir_ + kWriteBridge, FormatHexId(static_cast<int>(address)),
                         FormatHexId(static_cast<int>(value)));
}

// The attribute lock spans both the address write and the reply read, so no other writer can slip
// another address between them. The value is the first blank-separated word of the first reply
// line, read as hex. An empty reply, an unparsable word or a value above 32 bits gives
// `QZ_SML_ERROR_SYSFS`.
QzSmlReturn QzCxl::ReadRegister(uint32_t address, uint32_t* value) {
  const std::string path = dieDir_ + kReadBridge;
  auto hold = AttributeLock(path);
  QzSmlReturn rc = WriteFileValue(path, FormatHexId(static_cast<int>(address)));
  if (rc != QZ_SML_SUCCESS) return rc;
  std::string reply;
  if (!platform::ReadAttribute(path, &reply)) return QZ_SML_ERROR_SYSFS;
  const std::vector<std::string> lines = memory::SplitLines(reply);
  if (lines.empty()) return QZ_SML_ERROR_SYSFS;
  if (HoldsNotSupport(lines[0])) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string word;
  std::istringstream(lines[0]) >> word;
  // `ParseSysfsUlong` reports bad text by throwing a `QzSmlReturn`.
  try {
    const uint64_t v = ParseSysfsUlong(word, 16);
    if (v > UINT32_MAX) return QZ_SML_ERROR_SYSFS;
    *value = static_cast<uint32_t>(v);
  } catch (QzSmlReturn) {
    return QZ_SML_ERROR_SYSFS;
  }
  return QZ_SML_SUCCESS;
}

// Read-modify-write, so only `kReady` is cleared and the other status bits are written back
// unchanged.
QzSmlReturn QzCxl::ResetMailbox() {
  uint32_t status = 0;
  const QzSmlReturn rc = ReadRegister(kStatusOffset, &status);
  if (rc != QZ_SML_SUCCESS) return rc;
  return WriteRegister(kStatusOffset, status & ~kReady);
}

QzSmlReturn QzCxl::DoeTransfer(const Request& request, uint8_t* response, size_t length) {
  uint32_t status = 0;
  // The value is overwritten by the polling loop; this first read only stops the transfer early
  // when the bridge cannot be read.
  QzSmlReturn rc = ReadRegister(kStatusOffset, &status);
  if (rc != QZ_SML_SUCCESS) return rc;
  // The dwords go to consecutive registers: three dwords land at offsets 20, 24 and 28.
  for (size_t i = 0; i < request.dwords.size(); ++i) {
    rc = WriteRegister(kRequestOffset + 4 * static_cast<uint32_t>(i), request.dwords[i]);
    if (rc != QZ_SML_SUCCESS) return rc;
  }
  rc = WriteRegister(kDoorbell, kDoorbellStart);
  if (rc != QZ_SML_SUCCESS) return rc;

  IQzCxlClock& clock = *gClock.load();
  const auto timeout = TimeoutFor(request.opcode);
  const auto start = clock.Now();
  // The timeout is measured from the doorbell. At 1 s with 10 µs sleeps, the loop reads the status
  // many thousands of times before giving up, and it resets the mailbox on the way out.
  for (;;) {
    rc = ReadRegister(kStatusOffset, &status);
    if (rc != QZ_SML_SUCCESS) return rc;
    if ((status & (kReady | kError)) != 0) break;
    if (clock.Now() - start > timeout) {
      ResetMailbox();
      SetDoeStatusText("Cxl wait ready timeout");
      return QZ_SML_ERROR_UNEXPECTED;
    }
    clock.SleepFor(kPollInterval);
  }
  if ((status & kError) != 0) {
    ResetMailbox();
    SetDoeStatusText("Cxl internal error");
    return QZ_SML_ERROR_UNEXPECTED;
  }

  // Copies length/4 dwords in little-endian byte order. A length of 48 reads offsets 0x2000
  // through 0x202c, and any tail bytes past a multiple of 4 are left untouched.
  auto readResponse = [&]() -> QzSmlReturn {
    for (size_t at = 0; at + 4 <= length; at += 4) {
      uint32_t dword = 0;
      const QzSmlReturn r = ReadRegister(kResponseOffset + static_cast<uint32_t>(at), &dword);
      if (r != QZ_SML_SUCCESS) return r;
      for (size_t b = 0; b < 4; ++b) response[at + b] = static_cast<uint8_t>(dword >> (8 * b));
    }
    return QZ_SML_SUCCESS;
  };
  rc = readResponse();
  if (rc != QZ_SML_SUCCESS) return rc;

  // A discovery request starts with the dwords 1 and 3. Requests from `MakeRequest` start with
  // 0x1b00, so they always get the header check: vendor id in bytes 0-1, opcode in byte 8,
  // sub-opcode in byte 9.
  const bool discovery = request.dwords.size() >= 2 && request.dwords[0] == 1 && request.dwords[1] == 3;
  if (!discovery && (memory::LoadU16(response, 0) != (request.dwords[0] & 0xffff) ||
                     response[8] != request.opcode || response[9] != request.subOpcode)) {
    SetDoeStatusText("Cxl wait check header failed");
    return QZ_SML_ERROR_UNEXPECTED;
  }
  // The length is the low 18 bits of the second dword, counted in dwords. For example, a value of
  // 12 means 48 bytes.
  const uint64_t ownLength = uint64_t{memory::LoadU32(response, 4) & 0x3ffff} * 4;
  if (ownLength > length) {
    rc = readResponse();
    if (rc != QZ_SML_SUCCESS) return rc;
  }
  // Byte 11 is the response status; a nonzero value fails unless the vendor id field reads 1.
  if (memory::LoadU16(response, 0) != 1 && response[11] != 0) {
    SetDoeStatusText("Cxl resp status failed");
    return QZ_SML_ERROR_UNEXPECTED;
  }
  return QZ_SML_SUCCESS;
}

void QzCxl::CopyStatus(char* status) const { memory::CopyCapped(statusText_, status, QZ_SML_CXL_STATUS_SIZE); }

// Shared path of the single-request operations. The status buffer is filled even on success, with
// either "Success" or the last failure text.
QzSmlReturn QzCxl::Exchange(const IQzDevice& device, char* status, const Request& request, uint8_t* response,
                            size_t length) {
  if (!Supported(device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  dieDir_ = device.GetDieDir(0);
  const QzSmlReturn rc = DoeTransfer(request, response, length);
  CopyStatus(status);
  return rc;
}

// Decodes the 48-byte identity reply. The ids come from the dword at 28, the byte at 32 and the
// unaligned 16-bit fields at 33 and 35. The text is at most 20 bytes from offset 12, ending at the
// first zero, so `out->text` needs room for 21 bytes.
QzSmlReturn QzCxl::IdentityLocked(const IQzDevice& device, char* status, QzSmlCxlDeviceInfo* out) {
  uint8_t r[48] = {};
  const QzSmlReturn rc = Exchange(device, status, MakeRequest(kOpIdentity, 1), r, sizeof r);
  if (rc != QZ_SML_SUCCESS) return rc;
  out->deviceIndex = static_cast<uint32_t>(device.GetIndex());
  Print(out->id0, "%02x", memory::LoadU32(r, 28));
  Print(out->id1, "%02x", r[32]);
  Print(out->id2, "%04x", memory::LoadU16(r, 33));
  Print(out->id3, "%04x", memory::LoadU16(r, 35));
  size_t n = 0;
  while (n < 20 && r[12 + n] != 0) ++n;
  std::memcpy(out->text, r + 12, n);
  out->text[n] = '\0';
  // Each group of four bytes is printed in reverse. For example, bytes 37-40 = 01 02 03 04 print
  // as "04-03-02-01".
  std::snprintf(out->serial, sizeof out->serial, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", r[40], r[39], r[38],
                r[37], r[44], r[43], r[42], r[41]);
  std::snprintf(out->vendor, sizeof out->vendor, "%s", "QZC");
  return QZ_SML_SUCCESS;
}

// Byte 12 selects the mode name, byte 13 is copied raw, and byte 14 n gives a width of 1 << (n-1).
// For example, n = 5 gives 16.
QzSmlReturn QzCxl::LinkModeLocked(const IQzDevice& device, char* status, QzSmlCxlLinkModeInfo* out) {
  static const char* const kModes[] = {"PCIe mode", "CXL1.1", "CXL1.1 Legacy", "CXL2.0"};
  uint8_t r[16] = {};
  const QzSmlReturn rc = Exchange(device, status, MakeRequest(kOpLinkMode, 0), r, sizeof r);
  if (rc != QZ_SML_SUCCESS) return rc;
  const std::string mode = r[12] <= 3 ? kModes[r[12]] : "Unknown";
  memory::CopyCapped(mode, out->mode, kModeChars + 1);
  out->value = r[13];
  // One lane count per step; a byte of 0 wraps to the top bit.
  out->width = static_cast<int32_t>(1u << ((static_cast<unsigned>(r[14]) - 1u) % 32u));
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzCxl::GetCxlDeviceIdentity(const IQzDevice& device, char* status, QzSmlCxlDeviceInfo* out) {
  std::lock_guard<std::mutex> hold(mutex_);
  return IdentityLocked(device, status, out);
}

// Both exchanges run under one hold of the mutex; the `Locked` helpers exist because calling the
// public methods here would lock the non-recursive mutex twice.
QzSmlReturn QzCxl::GetCxlDeviceInfo(const IQzDevice& device, char* status, QzSmlCxlDeviceInfo* out) {
  std::lock_guard<std::mutex> hold(mutex_);
  const QzSmlReturn rc = IdentityLocked(device, status, out);
  if (rc != QZ_SML_SUCCESS) return rc;
  return LinkModeLocked(device, status, &out->linkMode);
}

QzSmlReturn QzCxl::GetCxlLinkMode(const IQzDevice& device, char* status, QzSmlCxlLinkModeInfo* out) {
  std::lock_guard<std::mutex> hold(mutex_);
  return LinkModeLocked(device, status, out);
}

// The reply holds two 6-byte port records at offsets 14 and 20. A record whose first 16-bit field
// reads 0xffff is absent and yields four -1 values.
QzSmlReturn QzCxl::GetCxlPortInfo(const IQzDevice& device, char* status, QzSmlCxlPortInfo* out) {
  std::lock_guard<std::mutex> hold(mutex_);
  uint8_t r[36] = {};
  const QzSmlReturn rc = Exchange(device, status, MakeRequest(kOpPorts, 0), r, sizeof r);
  if (rc != QZ_SML_SUCCESS) return rc;
  out->status = memory::LoadU16(r, 12);
  for (int k = 1; k <= 2; ++k) {
    const size_t p = 14 + 6 * static_cast<size_t>(k - 1);
    int32_t values[4] = {-1, -1, -1, -1};
    if (memory::LoadU16(r, p) != 0xffff) {
      values[0] = r[p];
      const uint16_t v1 = memory::LoadU16(r, p + 2);
      const uint16_t v2 = memory::LoadU16(r, p + 4);
      values[1] = v1 == 0xffff ? -1 : (v1 & 0xff);
      values[2] = v2 == 0xffff ? -1 : (v2 & 0xff);
      const uint8_t v3 = r[33 + k];
      values[3] = v3 == 0xff ? -1 : v3;
    }
    // Values are stored interleaved by port: port 1 fills indices 0, 3, 6 and 9, and port 2 fills
    // 1, 4, 7 and 10.
    for (int j = 0; j < 4; ++j) out->ports[3 * j + k - 1] = values[j];
  }
  // Four 16-bit counters at offsets 26, 28, 30 and 32.
  for (int i = 0; i < 4; ++i) out->counters[i] = memory::LoadU16(r, 26 + 2 * static_cast<size_t>(i));
  return QZ_SML_SUCCESS;
}

// Bypasses `Exchange` because it tries several sub-opcodes. Each failed attempt can still reset
// the mailbox and set `statusText_`.
QzSmlReturn QzCxl::GetCxlDdrInfo(const IQzDevice& device, char* status, char* text) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!Supported(device)) return QZ_SML_ERROR_NOT_SUPPORTED;
  dieDir_ = device.GetDieDir(0);
  uint8_t r[32] = {};
  int answered = -1;  // the sub-opcode that succeeded
  // The richest description first, then the older ones.
  static const std::pair<uint8_t, size_t> kAttempts[] = {{2, 32}, {1, 28}, {0, 20}};
  for (const auto& [sub, length] : kAttempts) {
    if (DoeTransfer(MakeRequest(kOpDdr, sub), r, length) == QZ_SML_SUCCESS) {
      answered = sub;
      break;
    }
  }
  if (answered < 0) {
    memory::CopyCapped("get ddr info failed", status, QZ_SML_CXL_STATUS_SIZE);
    return QZ_SML_ERROR_UNEXPECTED;
  }
  // In byte 12 the low nibble is the DDR generation and the high nibble the module kind. For
  // example, 0x15 reads as "DDR5 RDIMM".
  const unsigned kind = r[12] >> 4;
  std::string info = "DIMM Type:DDR" + std::to_string(r[12] & 0xf) + " " +
                     (kind == 1 ? "RDIMM" : kind == 0 ? "UDIMM" : "UNKOWN") + ";" + "DIMM width:x" +
                     std::to_string(r[13]) + ";" + "DIMM cnt:" + std::to_string(r[14]) + ";" + "Rank cnt:" +
                     std::to_string(r[15]) + ";" + "Speed:" + std::to_string(memory::LoadU32(r, 16)) + " MT/s" + ";";
  if (answered == 2) info += "DEV cnt:" + std::to_string(r[28]) + ";";
  if (answered >= 1) {
    char trainStatus[16];
    // Bits 9-12 of the dword at 20, printed in hex. For example, 0x1600 gives "0xb".
    std::snprintf(trainStatus, sizeof trainStatus, "0x%x", (memory::LoadU32(r, 20) >> 9) & 0xf);
    info += "DDR training step:" + std::to_string(r[20]) + ";" + "Scrub timeout:" + std::to_string(r[21] & 1) +
            ";" + "DDR train status:" + trainStatus + ";" + "Training major code:" +
            std::to_string(memory::LoadU16(r, 26)) + ";" + "Training minor code:" + std::to_string(r[24]);
  }
  memory::CopyCapped(info, text, QZ_SML_CXL_DDR_INFO_SIZE);
  return QZ_SML_SUCCESS;
}

// `out` receives two ints: byte 9 and the 16-bit field at offset 12.
QzSmlReturn QzCxl::GetCxlStatus(const IQzDevice& device, char* status, int* out) {
  std::lock_guard<std::mutex> hold(mutex_);
  uint8_t r[16] = {};
  const QzSmlReturn rc = Exchange(device, status, MakeRequest(kOpStatus, 0), r, sizeof r);
  if (rc != QZ_SML_SUCCESS) return rc;
  out[0] = r[9];
  out[1] = memory::LoadU16(r, 12);
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzCxl::GetCxlConfig(const IQzDevice& device, char* status, int* out) {
  std::lock_guard<std::mutex> hold(mutex_);
  uint8_t r[16] = {};
  const QzSmlReturn rc = Exchange(device, status, MakeRequest(kOpGetConfig, 0), r, sizeof r);
  if (rc != QZ_SML_SUCCESS) return rc;
  out[0] = memory::LoadU16(r, 12);
  out[1] = memory::LoadU16(r, 14);
  return QZ_SML_SUCCESS;
}

// The payload adds one dword, so the length field goes from 3 to 4. `in[0]` fills the low half and
// `in[1]` the high half: {0x12, 0x34} becomes 0x00340012. Only the 12-byte header is read back.
QzSmlReturn QzCxl::SetCxlConfig(const IQzDevice& device, char* status, const int* in) {
  std::lock_guard<std::mutex> hold(mutex_);
  Request request = MakeRequest(kOpSetConfig, 0);
  request.dwords[1] = 4;
  request.dwords.push_back((static_cast<uint32_t>(in[0]) & 0xffff) | (static_cast<uint32_t>(in[1]) & 0xffff) << 16);
  uint8_t r[12] = {};
  return Exchange(device, status, request, r, sizeof r);
}

}  // namespace qzsml
