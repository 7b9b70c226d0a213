// Action handlers of the command line for the firmware log capacity, the
// log levels of the three log sources and the firmware log modules.
#include <cstdlib>
#include <string>
#include <vector>

#include <tclap/ArgException.h>

#include "core/qz_command_line.h"
#include "core/qz_run_state.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "log/qz_log_device_api.h"
#include "log/qz_log_interface.h"

namespace {

// Sizes of the text buffers that the firmware log level and log module queries fill; each buffer
// is zero-filled before its call.
constexpr size_t kLevelTextSize = 257;
constexpr size_t kModuleTextSize = 1024;

// Splits a comma-separated option value; for example, "4096,8" gives two items, and every handler
// checks the item count first.
std::vector<std::string> Items(const std::string& value) {
  std::vector<std::string> items;
  SplitString(value, items, ',');
  return items;
}

// Turns the key-value text that a device query returned into the list the output printers take.
QzKeyValueList Pairs(const char* text) {
  QzKeyValueList pairs;
  ParseKeyValueList(text, pairs);
  return pairs;
}

}  // namespace

// Takes "<size>,<count>", so "4096,8" gives size 4096 and count 8. A wrong item count or a
// non-integer item throws before any collector call, and the collector's result is printed rather
// than returned.
void QzCommandLine::SetFirmwareLogCapacity(const std::string& value) {
  const std::vector<std::string> items = Items(value);
  if (items.size() != 2) throw TCLAP::ArgException("Invalid number of values", "set-fw-log-capacity");
  int size = 0;
  int count = 0;
  if (!ToInt(items[0], &size) || !ToInt(items[1], &count)) {
    throw TCLAP::ArgException("Invalid integer", "set-fw-log-capacity");
  }
  output->PrintResult("set-fwlog-capacity", collector->SetFirmwareLogCapacity(size, count));
}

// Prints the firmware levels of each device that is not a VF, then the kernel-mode level, then,
// only on the C-series family, the user-mode levels of the running user-mode processes. A failing
// device or kernel-mode query is printed and recorded in status, and the later sources are still
// queried.
int QzCommandLine::ShowLogLevel() {
  output->PrintBanner(static_cast<unsigned>(devices.size()));
  output->PrintSection("firmware log level");
  int status = 0;
  for (const auto& entry : devices) {
    if (IsVfDevice(static_cast<int>(entry.second.kind))) continue;
    const int r = ShowFirmwareLogLevelOnDevice(static_cast<unsigned>(entry.first));
    if (r != 0) status = r;
  }
  unsigned level = 0;
  const int k = collector->GetKmdLogLevel(&level);
  if (k != 0) {
    output->PrintResult("show-kmd-loglevel", k);
    status = k;
  } else {
    output->PrintKmdLogLevel(level);
  }
  // Other families stop here with the firmware and kernel-mode status.
  if (!IsCSeries(gDeviceFamily.load())) return status;
  QzUmdProcessMap processes;
  const int g = collector->GetUmdProcesses(processes);
  if (g != 0) {
    output->PrintResult("show-umd-loglevel", g);
    return g;
  }
  if (processes.empty()) {
    output->PrintUmdLogLevelMessage("no umd process");
    return 0;
  }
  // Both vectors are sized to the process count before the collector call.
  std::vector<QzKeyValueList> levels(processes.size());
  std::vector<std::string> results(processes.size());
  collector->GetUmdLogLevels(levels, results, processes);
  output->PrintUmdLogLevels(levels, results, processes);
  return status;
}

// A multi-die device is read die by die. Otherwise one query fills the buffer, and a failure is
// printed against the device and returned.
int QzCommandLine::ShowFirmwareLogLevelOnDevice(unsigned device) {
  const int index = static_cast<int>(device);
  if (IsMultiDie(index)) return ShowFirmwareLogLevelOnDies(index);
  char text[kLevelTextSize] = {};
  const int r = collector->GetFirmwareLogLevel(index, text);
  if (r != 0) {
    output->PrintDeviceResult(index, "show-firmware-loglevel", static_cast<unsigned>(r));
    return r;
  }
  output->PrintFirmwareLogLevels(Pairs(text), index);
  return 0;
}

// Each die is queried even after another fails; the result is the last failing die's code, or 0
// when every die succeeds.
int QzCommandLine::ShowFirmwareLogLevelOnDies(int device) {
  int status = 0;
  for (unsigned die : deviceDies[device]) {
    char text[kLevelTextSize] = {};
    const int r = collector->GetFirmwareLogLevelOnDie(device, die, text);
    if (r != 0) {
      output->PrintDieResult(device, static_cast<int>(die), "show-firmware-loglevel",
                             static_cast<unsigned>(r));
      status = r;
    } else {
      output->PrintFirmwareLogLevelsOnDie(Pairs(text), device, static_cast<int>(die));
    }
  }
  return status;
}

// Takes "<log type>,<sub-module or core>,<level>". The item count, the log type and the integer
// level are checked in that order, and each check throws. Kernel-mode ignores the second item,
// user-mode goes ahead only on the C-series family, and firmware reads the second item as the core
// name. Any other accepted case returns 0 without a call.
int QzCommandLine::SetLogLevel(const std::string& value, const std::string& pid) {
  const std::vector<std::string> items = Items(value);
  if (items.size() != 3) throw TCLAP::ArgException("Invalid number of values", "set-loglevel");
  if (kLogTypes.count(items[0]) == 0) {
    throw TCLAP::ArgException("Invalid moduleName: " + items[0], "set-loglevel");
  }
  int level = 0;
  if (!ToInt(items[2], &level)) {
    throw TCLAP::ArgException("Invalid Integer " + items[2], "set-loglevel");
  }
  if (items[0] == kLogTypeKmd) return SetKmdLogLevel(static_cast<unsigned>(level));
  if (items[0] == kLogTypeUmd && IsCSeries(gDeviceFamily.load())) {
    return SetUmdLogLevel(items[1], static_cast<unsigned>(level), pid);
  }
  if (items[0] == kLogTypeFirmware) return SetFirmwareLogLevel(items[1], static_cast<unsigned>(level));
  return 0;
}

int QzCommandLine::SetKmdLogLevel(unsigned level) {
  const int r = collector->SetKmdLogLevel(level);
  output->PrintResult("set-kmd-loglevel", r);
  return r;
}

// The current user-mode process list is passed with the setting; a failure to get it is returned
// without printing.
int QzCommandLine::SetUmdLogLevel(const std::string& subModule, unsigned level,
                                  const std::string& pid) {
  QzUmdProcessMap processes;
  const int g = collector->GetUmdProcesses(processes);
  if (g != 0) return g;
  const int r = collector->SetUmdLogLevel(subModule, static_cast<int>(level), pid, processes);
  output->PrintResult("set-umd-loglevel", r);
  return r;
}

// The core name is checked once before the loop, so the die path's at() lookup always finds it.
// Every device is set, a multi-die device die by die, and the last nonzero result becomes the
// status.
int QzCommandLine::SetFirmwareLogLevel(const std::string& core, unsigned level) {
  auto id = kFirmwareLogCoreIds.find(core);
  if (id == kFirmwareLogCoreIds.end()) {
    throw TCLAP::ArgException("Invalid ipName: " + core, "set-firmware-loglevel");
  }
  int status = 0;
  for (const auto& entry : devices) {
    const int device = entry.first;
    int r;
    if (IsMultiDie(device)) {
      r = SetFirmwareLogLevelOnDies(device, core, static_cast<int>(level));
    } else {
      r = collector->SetFirmwareLogLevel(device, static_cast<unsigned>(id->second), level);
      output->PrintDeviceResult(device, "set-firmware-loglevel", static_cast<unsigned>(r));
    }
    if (r != 0) status = r;
  }
  return status;
}

// Each die is set and printed in turn; a failed die does not stop the others.
int QzCommandLine::SetFirmwareLogLevelOnDies(int device, const std::string& core, int level) {
  const unsigned id = static_cast<unsigned>(kFirmwareLogCoreIds.at(core));
  int status = 0;
  for (unsigned die : deviceDies[device]) {
    const int r = collector->SetFirmwareLogLevelOnDie(device, die, id, static_cast<unsigned>(level));
    output->PrintDieResult(device, static_cast<int>(die), "set-firmware-loglevel",
                           static_cast<unsigned>(r));
    if (r != 0) status = r;
  }
  return status;
}

// Lists the module states of every device through the device API, reading a multi-die device die
// by die.
int QzCommandLine::ShowLogModule() {
  output->PrintBanner(static_cast<unsigned>(devices.size()));
  output->PrintSection("log module");
  int status = 0;
  for (const auto& entry : devices) {
    const int device = entry.first;
    if (IsMultiDie(device)) {
      status = ShowLogModuleOnDies(device);
      continue;
    }
    char text[kModuleTextSize] = {};
    status = LogDeviceApi().GetLogModuleText(device, text);
    if (status != 0) {
      output->PrintDeviceResult(device, "show-logmodule", static_cast<unsigned>(status));
    } else {
      output->PrintLogModuleStates(static_cast<unsigned>(device), Pairs(text));
    }
  }
  return status;
}

int QzCommandLine::ShowLogModuleOnDies(int device) {
  int status = 0;
  for (unsigned die : deviceDies[device]) {
    char text[kModuleTextSize] = {};
    const int r = LogDeviceApi().GetLogModuleTextByDie(device, die, text);
    if (r != 0) {
      output->PrintDieResult(device, static_cast<int>(die), "show-logmodule", static_cast<unsigned>(r));
      status = r;
    } else {
      output->PrintLogModuleStatesOnDie(static_cast<unsigned>(device), die, Pairs(text));
    }
  }
  return status;
}

int QzCommandLine::SetLogModule(const std::string& value) {
  const std::vector<std::string> items = Items(value);
  if (items.size() != 2) throw TCLAP::ArgException("Invalid number of values", "set-logmodule");
  auto module = kLogModuleIds.find(items[0]);
  if (module == kLogModuleIds.end()) {
    throw TCLAP::ArgException("Invalid ip: " + items[0], "set-logmodule");
  }
  if (items[1].find("0x") == std::string::npos) {
    throw TCLAP::ArgException("Invalid state: " + items[1] + ", must contain '0x'", "set-logmodule");
  }
  const std::string rest = items[1].substr(2);
  long mask = 0;
  // std::stol throws invalid_argument for text with no digits and out_of_range past the range of
  // long. Both derive from std::logic_error, so both become an argument error.
  try {
    mask = std::stol(rest, nullptr, 16);
  } catch (const std::logic_error&) {
    throw TCLAP::ArgException("Invalid integer: " + rest, "set-logmodule");
  }
  // A minus sign after "0x", as in "0x-1", parses as -1 and is refused here, before any device is
  // touched.
  if (mask < 0) {
    throw TCLAP::ArgException("Invalid state: " + rest + ", can not be negative", "set-logmodule");
  }
  int status = 0;
  for (const auto& entry : devices) {
    const int device = entry.first;
    int r;
    if (IsMultiDie(device)) {
      r = SetLogModuleOnDies(static_cast<unsigned>(device), module->second,
                             static_cast<uint64_t>(mask));
    } else {
      r = LogDeviceApi().SetLogModule(device, static_cast<unsigned>(module->second),
                                      static_cast<uint64_t>(mask));
      output->PrintDeviceResult(device, "set-logmodule", static_cast<unsigned>(r));
    }
    if (r != 0) status = r;
  }
  return status;
}

// Every die gets the mask and has its result printed; the last failing die's code is returned.
int QzCommandLine::SetLogModuleOnDies(unsigned device, int module, uint64_t mask) {
  const int index = static_cast<int>(device);
  int status = 0;
  for (unsigned die : deviceDies[index]) {
    const int r = LogDeviceApi().SetLogModuleByDie(index, die, static_cast<unsigned>(module), mask);
    output->PrintDieResult(index, static_cast<int>(die), "set-logmodule", static_cast<unsigned>(r));
    if (r != 0) status = r;
  }
  return status;
}
