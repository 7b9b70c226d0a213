/*
 * Caches library records per device and die and turns them into report texts. QzRecorder allocates
 * one block entry per device of the map at construction and finds it by binary search over the
 * device indexes; an atomic bit mask per die marks which record kinds have been read. QzCommonInfo
 * reads the version record and the EEPROM board text on first use and sets the filled bit only
 * after a successful read. Its version paths take the mutex only for the lowest device index. PCI
 * ids are queried on every call and formatted by FormatPciId.
 */
#include "core/qz_common_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

// Each block entry is value-initialised. Place's binary search needs devices_ in ascending order,
// so this relies on the map yielding its keys in ascending order.
QzRecorder::QzRecorder(const QzDeviceInfoMap& devices)
    : records_(new DeviceRecords[devices.size()]()) {
  devices_.reserve(devices.size());
  for (const auto& entry : devices) devices_.push_back(entry.first);
}

// With devices_ {0, 2, 5}, Place(2) is 1, while Place(3) lands on 5, which differs, and gives -1.
int QzRecorder::Place(int device) const {
  const auto found = std::lower_bound(devices_.begin(), devices_.end(), device);
  if (found == devices_.end() || *found != device) return -1;
  return static_cast<int>(found - devices_.begin());
}

// Precondition: the pair is InRange, since a Place of -1 would index before the block. The bit is
// 1 << kind, so kBoardInfo (4) tests bit value 16.
bool QzRecorder::IsFilled(Kind kind, int device, unsigned die) const {
  const unsigned bit = 1u << kind;
  return (records_[Place(device)].filled[die].load(std::memory_order_acquire) & bit) != 0;
}

void QzRecorder::SetFilled(Kind kind, int device, unsigned die) {
  const unsigned bit = 1u << kind;
  records_[Place(device)].filled[die].fetch_or(bit, std::memory_order_release);
}

QzRecorder::Records& QzRecorder::At(int device, unsigned die) {
  return records_[Place(device)].dies[die];
}

const QzRecorder::Records& QzRecorder::At(int device, unsigned die) const {
  return records_[Place(device)].dies[die];
}

QzCommonInfo::QzCommonInfo(const QzDeviceInfoMap& devices, std::shared_ptr<QzRecorder> recorder)
    : firstDevice_(devices.empty() ? -1 : devices.begin()->first), recorder_(std::move(recorder)) {}

QzCommonInfo::~QzCommonInfo() = default;

// The range check comes first, so the recorder is never indexed with -1. The flag is set only
// after the record is written, so a reader that sees the flag also sees the whole record.
QzReturn QzCommonInfo::FetchVersionInfoUnlocked(int device, unsigned die) {
  if (!recorder_->InRange(device, die)) return kQzReturnFailed;
  if (recorder_->IsFilled(QzRecorder::kVersion, device, die)) return kQzReturnOk;
  if (qzSmlExGetVersionInfoByDie(device, die, &recorder_->At(device, die).version) !=
      QZ_SML_SUCCESS) {
    return kQzReturnFailed;  // the flag stays clear: the next call reads again
  }
  recorder_->SetFilled(QzRecorder::kVersion, device, die);
  return kQzReturnOk;
}

// Other devices skip the lock; their records are filled by one thread at a time, as the recorder's
// rule requires.
QzReturn QzCommonInfo::FetchVersionInfo(int device, unsigned die) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (device == firstDevice_) lock.lock();
  return FetchVersionInfoUnlocked(device, die);
}

namespace {

// Slot k of a version record: 0 VBIOS, 1 kernel driver, 2 platform software,
// 3 + n firmware entry n.
const char* VersionSlot(const QzSmlVersionInfo& record, int slot) {
  switch (slot) {
    case 0:
      return record.vbios;
    case 1:
      return record.driver;
    case 2:
      return record.software;
    default:
      return record.firmware[slot - 3];
  }
}

constexpr int kFirstFirmwareSlot = 3;

}  // namespace

// The lock is held across both the fetch and the copy, so the first device's record is not read
// while it is being written.
QzReturn QzCommonInfo::ReadVersionText(int device, unsigned die, int slot, std::string& text) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (device == firstDevice_) lock.lock();
  if (FetchVersionInfoUnlocked(device, die) != kQzReturnOk) return kQzReturnFailed;
  // A text slot ends at its first NUL and never goes beyond its 64 bytes.
  const char* start = VersionSlot(recorder_->At(device, die).version, slot);
  text.assign(start, strnlen(start, QZ_SML_VERSION_TEXT_SIZE));
  return kQzReturnOk;
}

QzReturn QzCommonInfo::GetVbiosVersion(int device, unsigned die, std::string& text) {
  return ReadVersionText(device, die, 0, text);
}

QzReturn QzCommonInfo::GetDriverVersion(int device, unsigned die, std::string& text) {
  return ReadVersionText(device, die, 1, text);
}

QzReturn QzCommonInfo::GetRuntimeVersion(int device, unsigned die, std::string& text) {
  return ReadVersionText(device, die, 2, text);
}

QzReturn QzCommonInfo::GetFirmwareVersion(int device, unsigned die, int entry, std::string& text) {
  // The range check comes before the slot offset; for example, entry 7 maps to slot 10.
  if (entry < 0 || entry >= QZ_SML_FIRMWARE_VERSION_COUNT) return kQzReturnFailed;
  return ReadVersionText(device, die, kFirstFirmwareSlot + entry, text);
}

QzReturn QzCommonInfo::GetVr0FirmwareVersion(int device, unsigned die, std::string& text) {
  return GetFirmwareVersion(device, die, kVr0FirmwareEntry, text);
}

QzReturn QzCommonInfo::GetVr1FirmwareVersion(int device, unsigned die, std::string& text) {
  return GetFirmwareVersion(device, die, kVr1FirmwareEntry, text);
}

// For example, 0x1a gives "0x001a". A negative value is printed as its unsigned form, such as
// "0xffffffff", which still fits the 16-byte buffer.
std::string FormatPciId(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
  return text;
}

QzReturn QzCommonInfo::GetDeviceId(int device, std::string& text) {
  int id = 0;
  if (qzSmlExGetPciDeviceId(device, &id) != QZ_SML_SUCCESS) return kQzReturnFailed;
  text = FormatPciId(id);
  return kQzReturnOk;
}

QzReturn QzCommonInfo::GetVendorId(int device, std::string& text) {
  int id = 0;
  if (qzSmlExGetVendorId(device, &id) != QZ_SML_SUCCESS) return kQzReturnFailed;
  text = FormatPciId(id);
  return kQzReturnOk;
}

// The reference is taken before the fill so the parsed values land directly in the cached record.
QzReturn QzCommonInfo::GetBoardInfo(int device, unsigned die, std::string& text,
                                    const std::string& key) {
  if (!recorder_->InRange(device, die)) return kQzReturnFailed;
  QzBoardInfoMap& values = recorder_->At(device, die).boardInfo;
  if (!recorder_->IsFilled(QzRecorder::kBoardInfo, device, die)) {
    char board[QZ_SML_EEPROM_INFO_SIZE] = {};
    if (qzSmlExGetEepromInfoByDie(device, die, board) != QZ_SML_SUCCESS) return kQzReturnFailed;
    // The last byte is forced to NUL, so parsing stops inside the buffer even when the library
    // fills all of it.
    board[sizeof board - 1] = '\0';
    ParseBoardInfoText(board, values);
    recorder_->SetFilled(QzRecorder::kBoardInfo, device, die);
  }
  auto found = values.find(key);
  if (found == values.end()) return kQzReturnFailed;
  text = found->second;
  return kQzReturnOk;
}

// For "pcba part number:ABC;pcba serial number:123", the first item matches at 0 and start is 0 +
// 16 + 1, giving boardType "ABC". An item that ends right after the phrase gives "". Only the
// first phrase of the table that matches an item is used.
void ParseBoardInfoText(const std::string& text, QzBoardInfoMap& values) {
  static const std::pair<const char*, const char*> kPhrases[] = {
      {"pcba part number", "boardType"},
      {"pcba serial number", "board_S/N"},
  };
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ';')) {
    for (const auto& phrase : kPhrases) {
      const size_t at = item.find(phrase.first);
      if (at == std::string::npos) continue;
      const size_t start = at + std::char_traits<char>::length(phrase.first) + 1;
      values[phrase.second] = start < item.size() ? item.substr(start) : "";
      break;
    }
  }
}
