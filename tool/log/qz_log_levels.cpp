// Log levels of the three layers: the kernel driver's module parameter, the
// firmware cores' levels through the device library, and the user-mode
// driver's level of every listed process through its platform tools service.
#include <cstdlib>
#include <string>

#include "core/qz_platform.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "log/qz_log_common.h"
#include "log/qz_log_device_api.h"
#include "log/qz_log_for_qzc.h"
#include "log/qz_zktx.h"

namespace {

// Levels 0 up to this value are the ones SetKmdLogLevel accepts; a value read above it is reported
// as kUnknownKmdLogLevel rather than failing the read.
constexpr unsigned kHighestKmdLogLevel = 8;
constexpr unsigned kUnknownKmdLogLevel = 9;

}  // namespace

// Keeps the attribute's first line, drops everything up to and including an 'x', and converts the
// rest. Unreadable or empty text and a non-number all give QZ_SML_ERROR_SYSFS and leave *level
// untouched.
int QzLogCommon::GetKmdLogLevel(unsigned* level) {
  std::string text;
  if (!qzsml::platform::ReadAttribute(logLevelPath, &text) || text.empty()) {
    return QZ_SML_ERROR_SYSFS;
  }
  std::string line = text.substr(0, text.find('\n'));
  // A text such as "0x5" leaves "5" for ToInt; a text without 'x' is converted whole.
  const size_t x = line.find('x');
  if (x != std::string::npos) line = line.substr(x + 1);
  int value = 0;
  // A negative value casts to a huge unsigned number, so "-1" is also reported as
  // kUnknownKmdLogLevel, while 3 is reported as 3.
  if (!ToInt(line, &value)) return QZ_SML_ERROR_SYSFS;
  *level = static_cast<unsigned>(value) > kHighestKmdLogLevel ? kUnknownKmdLogLevel
                                                              : static_cast<unsigned>(value);
  return QZ_SML_SUCCESS;
}

// Levels above the highest are refused before the attribute is touched; level 3 writes
// kKmdLogModules followed by "=3".
int QzLogCommon::SetKmdLogLevel(unsigned level) {
  if (level > kHighestKmdLogLevel) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return qzsml::platform::WriteAttribute(logLevelPath, kKmdLogModules + "=" + std::to_string(level));
}

// The firmware level calls go straight to the device library wrapper and return its code
// unchanged.
int QzLogCommon::SetFirmwareLogLevel(int device, unsigned core, unsigned level) {
  return LogDeviceApi().SetLogLevel(device, core, level);
}

int QzLogCommon::SetFirmwareLogLevelOnDie(int device, unsigned die, unsigned core,
                                          unsigned level) {
  return LogDeviceApi().SetLogLevelByDie(device, die, core, level);
}

int QzLogCommon::GetFirmwareLogLevel(int device, char* text) {
  return LogDeviceApi().GetLogLevelText(device, text);
}

int QzLogCommon::GetFirmwareLogLevelOnDie(int device, unsigned die, char* text) {
  return LogDeviceApi().GetLogLevelTextByDie(device, die, text);
}

// ---- user-mode levels (C-class) --------------------------------------------

int QzLogForQzc::GetUmdLogLevels(std::vector<QzKeyValueList>& levels,
                                 std::vector<std::string>& results,
                                 const QzUmdProcessMap& processes) {
  // Slot i gets the i-th process in the map's iteration order. The caller sizes both vectors, and
  // processes beyond the shorter one are skipped. The result is always 0; per-process failures go
  // into results.
  size_t i = 0;
  for (const auto& process : processes) {
    if (i >= levels.size() || i >= results.size()) break;
    GetProcessUmdLogLevel(levels[i], results[i], process.second.port);
    ++i;
  }
  return 0;
}

// Appends to `levels` without clearing it. On any failure `result` holds the failure text and
// nothing is appended.
void QzLogForQzc::GetProcessUmdLogLevel(QzKeyValueList& levels, std::string& result, int port) {
  QzZktxSession session(port);
  if (!session.connected()) {
    result = "zktxRpcInit failed";
    return;
  }
  std::string reply;
  if (!session.LogLevels(&reply)) {
    result = "call zktxLogLevelGetC failed, return nullptr";
    return;
  }
  if (!IsZktxSuccess(reply)) {
    result = reply;
    return;
  }
  std::vector<std::string> items;
  // Item 0 is skipped. The reply "S;core=3;mem" appends (core,3) and (mem,mem), because an item
  // without '=' is both key and value.
  SplitString(reply, items, ';');
  for (size_t i = 1; i < items.size(); ++i) {
    const size_t equals = items[i].find('=');
    if (equals == std::string::npos) {
      levels.emplace_back(items[i], items[i]);
    } else {
      levels.emplace_back(items[i].substr(0, equals), items[i].substr(equals + 1));
    }
  }
  result = "success";
}

int QzLogForQzc::SetUmdLogLevel(const std::string& subModule, int level, const std::string& pids,
                                const QzUmdProcessMap& processes) {
  // Both names are checked before any session opens, so SetProcessUmdLogLevel's at() calls find
  // them. A bad name returns QZ_SML_ERROR_INVALID_ARGUMENT and nothing is sent.
  if (kUmdModuleNames.count(subModule) == 0 || kUmdLogLevelNames.count(level) == 0) {
    return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  auto setOne = [&](int pid, const QzUmdProcess& process) {
    const std::string r = SetProcessUmdLogLevel(subModule, level, process.port);
    if (r != "success") {
      PrintErrno("set-umd-loglevel for pid: " + std::to_string(pid) + " failed, " + r);
    }
  };
  // "all" or an empty text means every process. The list "12,x,99" sets pid 12 and prints one line
  // each for x and for an unknown 99. Per-pid failures only print; the result stays 0.
  if (pids == "all" || pids.empty()) {
    for (const auto& process : processes) setOne(process.first, process.second);
    return 0;
  }
  std::vector<std::string> items;
  SplitString(pids, items, ',');
  for (const std::string& item : items) {
    int pid = 0;
    if (!ToInt(item, &pid)) {
      PrintErrno("set-umd-loglevel for pid: " + item + " failed, invalid integer");
      continue;
    }
    auto found = processes.find(pid);
    if (found == processes.end()) {
      PrintErrno("set-umd-loglevel for pid: " + std::to_string(pid) + " failed, invalid pid");
      continue;
    }
    setOne(found->first, found->second);
  }
  return 0;
}

// Each call opens its own session on the process's port. A reply that IsZktxSuccess rejects is
// itself returned as the failure text.
std::string QzLogForQzc::SetProcessUmdLogLevel(const std::string& subModule, int level, int port) {
  QzZktxSession session(port);
  if (!session.connected()) return "zktxRpcInit failed";
  std::string reply;
  if (!session.SetLogLevel(kUmdModuleNames.at(subModule), kUmdLogLevelNames.at(level), &reply)) {
    return "call zktxLogLevelSet failed, return nullptr";
  }
  return IsZktxSuccess(reply) ? "success" : reply;
}
