#include "core/qz_common_info.h"

#include <cstdio>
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
