/*
 * Reads and writes firmware log settings through two per-die driver attributes. Reads go through
 * the file line by line: level lines become level numbers via kLogLevelIds, and whole-file text
 * reads become "label:value;" lists via CopyLabelValueText. Writes first choose the board's module
 * table by chip family and ISA version (BoardTable), check the caller's ids against it, then send
 * one "<word> <value>" line. The non-OnDie forms act on die 0, except SetLogLevel, which walks
 * every die.
 */
#include "maintenance/qz_log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>

#include "core/qz_attr_lock.h"
#include "core/qz_platform.h"
#include "core/qz_service_tables.h"
#include "core/qz_sysfs_value.h"

namespace qzsml {

namespace {

constexpr char kLogLevelFile[] = "loglevel";
constexpr char kLogModuleFile[] = "logmodule";
// Module id that SetLogLevelOnDie treats as the whole board: the table entry with this id is
// skipped and every other entry is written.
constexpr unsigned kAllModules = 9;
constexpr int kUnknownLevel = 7;
// Largest mask SetLogModuleOnDie accepts, 28 bits set; anything wider is refused before any write.
constexpr uint64_t kMaxLogModuleMask = 0xfffffff;
// One less than the caller's buffer size, which leaves the last byte for the NUL that
// CopyLabelValueText always writes.
constexpr size_t kLogLevelTextMax = QZ_SML_LOG_LEVEL_TEXT_SIZE - 1;
constexpr size_t kLogModuleTextMax = QZ_SML_LOG_MODULE_TEXT_SIZE - 1;

// The name is appended to the die folder text as is, with no '/' inserted between them.
std::string AttributePath(const IQzDevice& device, unsigned die, const char* name) {
  return device.GetDieDir(static_cast<int>(die)) + name;
}

// Level number of a "loglevel" line: the word after the first colon,
// trimmed, looked up exactly; 7 when it is not a level word.
int LevelOfLine(const std::string& line) {
  // For "SMP0: INFO" the word looked up is "INFO"; an empty or misspelled word falls to
  // kUnknownLevel.
  auto it = kLogLevelIds.find(TrimBlanks(TextAfterColon(line)));
  return it == kLogLevelIds.end() ? kUnknownLevel : it->second;
}

// The module tables of the board: level setting or log-module masks.
const QzModuleTable& BoardTable(const IQzDevice& device, const QzModuleTable& family1, const QzModuleTable& family2,
                                const QzModuleTable& isa15) {
  // Empty table for any other chip family, so every module lookup fails and the callers answer
  // QZ_SML_ERROR_NOT_SUPPORTED.
  static const QzModuleTable kNone;
  switch (device.GetChipFamily()) {
    case 1:
      return family1;
    case 2:
      return device.IsIsa15() ? isa15 : family2;
    default:
      return kNone;
  }
}

// "label:value;" items of an attribute's lines that hold a colon (label as
// it stands with its colon, value trimmed), optionally in lower case, copied
// into `text` cut to `max` characters. 4 (text untouched) when the file
// cannot be read.
QzSmlReturn CopyLabelValueText(const std::string& path, bool lowerCase, size_t max, char* text) {
  std::string content;
  if (!platform::ReadAttribute(path, &content)) return QZ_SML_ERROR_SYSFS;
  std::istringstream in(content);
  std::string line;
  std::string label;
  std::string value;
  std::string result;
  while (std::getline(in, line)) {
    // Lines without a label are dropped; each kept line adds its label, trimmed value and ';'. For
    // example, "SMP0: INFO" gives "SMP0:INFO;", which is lowered below to "smp0:info;".
    if (!SplitSysfsKeyValue(line, &label, &value)) continue;
    result.append(label).append(TrimBlanks(value)).append(1, ';');
  }
  if (lowerCase) {
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  // A longer list is cut without a marker and may end mid-item; text must hold max + 1 bytes to
  // make room for the NUL.
  const size_t n = std::min(result.size(), max);
  std::memcpy(text, result.data(), n);
  text[n] = '\0';
  return QZ_SML_SUCCESS;
}

}  // namespace

QzSmlReturn QzLog::GetLogLevelInfo(IQzDevice* device, QzSmlLogLevelInfo* out) {
  return GetLogLevelInfoOnDie(device, 0, out);
}

QzSmlReturn QzLog::GetLogLevelText(IQzDevice* device, char* text) { return GetLogLevelTextOnDie(device, 0, text); }

QzSmlReturn QzLog::GetLogLevelInfoOnDie(IQzDevice* device, unsigned die, QzSmlLogLevelInfo* out) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  *out = QzSmlLogLevelInfo{};
  std::string content;
  if (!platform::ReadAttribute(AttributePath(*device, die, kLogLevelFile), &content)) return QZ_SML_ERROR_SYSFS;
  std::istringstream in(content);
  std::string line;
  constexpr uint32_t kSmpRoom = sizeof out->smpLevels / sizeof out->smpLevels[0];
  constexpr uint32_t kCcxRoom = sizeof out->ccxLevels / sizeof out->ccxLevels[0];
  while (std::getline(in, line)) {
    // A line naming both SMP and CCX counts as SMP; lines beyond the array room are read and
    // dropped without an error.
    if (line.find("SMP") != std::string::npos) {
      if (out->smpCount < kSmpRoom) out->smpLevels[out->smpCount++] = LevelOfLine(line);
    } else if (line.find("CCX") != std::string::npos) {
      if (out->ccxCount < kCcxRoom) out->ccxLevels[out->ccxCount++] = LevelOfLine(line);
    }
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzLog::GetLogLevelTextOnDie(IQzDevice* device, unsigned die, char* text) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CopyLabelValueText(AttributePath(*device, die, kLogLevelFile), true, kLogLevelTextMax, text);
}

QzSmlReturn QzLog::SetLogLevel(IQzDevice* device, unsigned module, unsigned level) {
  QzSmlReturn last = QZ_SML_SUCCESS;
  for (int die = 0; die < device->GetDieCount(); ++die) {
    const QzSmlReturn rc = SetLogLevelOnDie(device, static_cast<unsigned>(die), module, level);
    // A failure on one die does not stop the others; only the code of the last failing die comes
    // back.
    if (rc != QZ_SML_SUCCESS) last = rc;
  }
  return last;
}

QzSmlReturn QzLog::SetLogLevelOnDie(IQzDevice* device, unsigned die, unsigned module, unsigned level) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  const QzModuleTable& modules =
      BoardTable(*device, kLogLevelModulesFamily1, kLogLevelModulesFamily2, kLogLevelModulesIsa15);
  const auto chosen = modules.find(static_cast<int>(module));
  // Ids above INT32_MAX are refused even when their wrapped int cast happens to match a table
  // entry.
  if (module > INT32_MAX || chosen == modules.end()) return QZ_SML_ERROR_NOT_SUPPORTED;
  const auto name = kLogLevelNames.find(static_cast<int>(level));
  if (level > INT32_MAX || name == kLogLevelNames.end()) return QZ_SML_ERROR_INVALID_ARGUMENT;

  const std::string path = AttributePath(*device, die, kLogLevelFile);
  // The lines of "all" go out one by one; no other writer may come between.
  auto hold = AttributeLock(path);
  for (const auto& [id, word] : modules) {
    // For module 9 every entry except 9's own is written; for any other id only that entry is
    // written, e.g. module 2 writes the single line for 2's word.
    if (module == kAllModules ? id == static_cast<int>(kAllModules) : id != static_cast<int>(module)) continue;
    // The first failed write stops the loop, so the modules later in the table keep their old
    // level.
    if (WriteFileValues(path, word, name->second) != QZ_SML_SUCCESS) return QZ_SML_ERROR_SYSFS_WRITE;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzLog::GetModuleLogLevel(IQzDevice* device, unsigned core, int* level) {
  return GetModuleLogLevelOnDie(device, 0, core, level);
}

QzSmlReturn QzLog::GetModuleLogLevelOnDie(IQzDevice* device, unsigned die, unsigned core, int* level) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  const auto name = kFirmwareCoreNames.find(static_cast<int>(core));
  if (core > INT32_MAX || name == kFirmwareCoreNames.end()) return QZ_SML_ERROR_INVALID_ARGUMENT;
  std::string content;
  // An unreadable file is treated as empty, so it ends in QZ_SML_ERROR_INVALID_ARGUMENT rather
  // than a sysfs error.
  if (!platform::ReadAttribute(AttributePath(*device, die, kLogLevelFile), &content)) content.clear();
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    // The first line that contains the core's name anywhere in it is the one taken.
    if (line.find(name->second) == std::string::npos) continue;
    *level = LevelOfLine(line);
    return QZ_SML_SUCCESS;
  }
  return QZ_SML_ERROR_INVALID_ARGUMENT;
}

QzSmlReturn QzLog::GetLogModuleText(IQzDevice* device, char* text) { return GetLogModuleTextOnDie(device, 0, text); }

QzSmlReturn QzLog::GetLogModuleTextOnDie(IQzDevice* device, unsigned die, char* text) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return CopyLabelValueText(AttributePath(*device, die, kLogModuleFile), false, kLogModuleTextMax, text);
}

QzSmlReturn QzLog::SetLogModule(IQzDevice* device, unsigned module, uint64_t mask) {
  return SetLogModuleOnDie(device, 0, module, mask);
}

QzSmlReturn QzLog::SetLogModuleOnDie(IQzDevice* device, unsigned die, unsigned module, uint64_t mask) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  const QzModuleTable& modules =
      BoardTable(*device, kLogModuleMasksFamily1, kLogModuleMasksFamily2, kLogModuleMasksIsa15);
  const auto chosen = modules.find(static_cast<int>(module));
  if (module > INT32_MAX || chosen == modules.end()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // The mask is checked only after the module, so an unknown module is reported ahead of a
  // too-wide mask.
  if (mask > kMaxLogModuleMask) return QZ_SML_ERROR_INVALID_ARGUMENT;
  std::ostringstream line;
  // The mask is written in lower-case hex with no 0x prefix: mask 255 gives "<word> ff\n".
  line << chosen->second << ' ' << std::hex << mask << '\n';
  return WriteAttributeLine(AttributePath(*device, die, kLogModuleFile), line.str());
}

}  // namespace qzsml
