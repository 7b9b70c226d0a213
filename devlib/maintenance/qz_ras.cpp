#include "maintenance/qz_ras.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>

#include "core/qz_platform.h"
#include "core/qz_service_tables.h"
#include "core/qz_sysfs_value.h"
#include "maintenance/qz_memory_common.h"

namespace qzsml {

namespace {

constexpr char kCountFile[] = "rasshowcount";
constexpr char kStatusFile[] = "rasshowstatus";
constexpr char kInjectFile[] = "rasinject";

// Walks the lines after the header of a RAS text. For each line whose first
// word (upper-cased) names a block, store(slot, id, rest) fills entry `slot`
// from the rest of the line and says whether it was complete; complete
// entries are counted, at most QZ_SML_RAS_MAX_ENTRIES. 4 when the file does
// not open, has no header line or yields no entry.
template <class Store>
QzSmlReturn WalkRasBlocks(const std::string& path, uint32_t* entryCount, Store&& store) {
  std::string text;
  if (!platform::ReadAttribute(path, &text)) return QZ_SML_ERROR_SYSFS;
  const std::vector<std::string> lines = memory::SplitLines(text);
  if (lines.empty()) return QZ_SML_ERROR_SYSFS;
  *entryCount = 0;
  for (size_t i = 1; i < lines.size() && *entryCount < QZ_SML_RAS_MAX_ENTRIES; ++i) {
    std::istringstream line(lines[i]);
    std::string word;
    if (!(line >> word)) continue;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto block = kRasBlockIds.find(word);
    if (block == kRasBlockIds.end()) continue;
    if (store(*entryCount, block->second, line)) ++*entryCount;
  }
  return *entryCount == 0 ? QZ_SML_ERROR_SYSFS : QZ_SML_SUCCESS;
}

}  // namespace

QzSmlReturn QzRas::GetRasErrorCount(const IQzDevice& device, QzSmlRasErrorCountInfo* out) {
  return GetRasErrorCountOnDie(device, 0, out);
}

QzSmlReturn QzRas::GetRasErrorCountOnDie(const IQzDevice& device, unsigned die, QzSmlRasErrorCountInfo* out) {
  if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WalkRasBlocks(device.GetDieDir(static_cast<int>(die)) + kCountFile, &out->entryCount,
                       [&](uint32_t slot, int id, std::istringstream& rest) {
                         QzSmlRasErrorCountEntry& entry = out->entries[slot];
                         entry.blockId = id;
                         int count1 = 0;
                         int count2 = 0;
                         if (!(rest >> std::dec >> count1)) return false;
                         entry.count1 = count1;
                         if (!(rest >> count2)) return false;
                         entry.count2 = count2;
                         return true;
                       });
}

QzSmlReturn QzRas::GetRasStatus(const IQzDevice& device, QzSmlRasStatusInfo* out) {
  return GetRasStatusOnDie(device, 0, out);
}

QzSmlReturn QzRas::GetRasStatusOnDie(const IQzDevice& device, unsigned die, QzSmlRasStatusInfo* out) {
  if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WalkRasBlocks(device.GetDieDir(static_cast<int>(die)) + kStatusFile, &out->entryCount,
                       [&](uint32_t slot, int id, std::istringstream& rest) {
                         QzSmlRasStatusEntry& entry = out->entries[slot];
                         entry.blockId = static_cast<uint32_t>(id);
                         unsigned status = 0;
                         unsigned value = 0;
                         if (!(rest >> std::dec >> status)) return false;
                         entry.status = status;
                         // Hexadecimal, with or without "0x"; a 32-bit pattern.
                         if (!(rest >> std::hex >> value)) return false;
                         entry.value = static_cast<int32_t>(value);
                         return true;
                       });
}

QzSmlReturn QzRas::InjectRasError(const IQzDevice& device, const char* block) {
  return memory::OnEveryDie(device, [&](unsigned die) { return InjectRasErrorOnDie(device, die, block); });
}

QzSmlReturn QzRas::InjectRasErrorOnDie(const IQzDevice& device, unsigned die, const char* block) {
  if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // The driver takes one line: a line end inside the text would hand it a
  // second command.
  if (std::strpbrk(block, "\r\n") != nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteAttributeLine(device.GetDieDir(static_cast<int>(die)) + kInjectFile, std::string(block) + "\n");
}

}  // namespace qzsml
