#include "core/qz_common_info.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

bool QzRecorder::IsFilled(Kind kind, int device, unsigned die) const {
  const uint64_t bit = uint64_t{1} << (device % 64);
  return (filled_[kind][die][device / 64].load(std::memory_order_acquire) & bit) != 0;
}

void QzRecorder::SetFilled(Kind kind, int device, unsigned die) {
  const uint64_t bit = uint64_t{1} << (device % 64);
  filled_[kind][die][device / 64].fetch_or(bit, std::memory_order_release);
}

QzCommonInfo::QzCommonInfo(const QzDeviceInfoMap& devices, std::shared_ptr<QzRecorder> recorder)
    : firstDevice_(devices.empty() ? -1 : devices.begin()->first), recorder_(std::move(recorder)) {}

QzCommonInfo::~QzCommonInfo() = default;

QzReturn QzCommonInfo::FetchVersionInfoUnlocked(int device, unsigned die) {
  if (!QzRecorder::InRange(device, die)) return kQzReturnFailed;
  if (recorder_->IsFilled(QzRecorder::kVersion, device, die)) return kQzReturnOk;
  if (qzSmlExGetVersionInfoByDie(device, die, &recorder_->versions[device][die]) !=
      QZ_SML_SUCCESS) {
    return kQzReturnFailed;  // the flag stays clear: the next call reads again
  }
  recorder_->SetFilled(QzRecorder::kVersion, device, die);
  return kQzReturnOk;
}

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

QzReturn QzCommonInfo::ReadVersionText(int device, unsigned die, int slot, std::string& text) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (device == firstDevice_) lock.lock();
  if (FetchVersionInfoUnlocked(device, die) != kQzReturnOk) return kQzReturnFailed;
  // A text slot ends at its first NUL and never goes beyond its 64 bytes.
  const char* start = VersionSlot(recorder_->versions[device][die], slot);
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
  if (entry < 0 || entry >= QZ_SML_FIRMWARE_VERSION_COUNT) return kQzReturnFailed;
  return ReadVersionText(device, die, kFirstFirmwareSlot + entry, text);
}

QzReturn QzCommonInfo::GetVr0FirmwareVersion(int device, unsigned die, std::string& text) {
  return GetFirmwareVersion(device, die, kVr0FirmwareEntry, text);
}

QzReturn QzCommonInfo::GetVr1FirmwareVersion(int device, unsigned die, std::string& text) {
  return GetFirmwareVersion(device, die, kVr1FirmwareEntry, text);
}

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

QzReturn QzCommonInfo::GetBoardInfo(int device, unsigned die, std::string& text,
                                    const std::string& key) {
  if (!QzRecorder::InRange(device, die)) return kQzReturnFailed;
  QzBoardInfoMap& values = recorder_->boardInfo[device][die];
  if (!recorder_->IsFilled(QzRecorder::kBoardInfo, device, die)) {
    char board[QZ_SML_EEPROM_INFO_SIZE] = {};
    if (qzSmlExGetEepromInfoByDie(device, die, board) != QZ_SML_SUCCESS) return kQzReturnFailed;
    board[sizeof board - 1] = '\0';
    ParseBoardInfoText(board, values);
    recorder_->SetFilled(QzRecorder::kBoardInfo, device, die);
  }
  auto found = values.find(key);
  if (found == values.end()) return kQzReturnFailed;
  text = found->second;
  return kQzReturnOk;
}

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
