/*
 * Formats every console and report line of the tool as fixed text on three caller-chosen streams:
 * plain information and version lines go to `out`, errors to `err`, and all report lines to
 * `report`. QzOutput's printers build rows through PrintRow, which pads the name column to 50
 * characters, and turn status codes into words through the platform library's error strings. The
 * device and die result printers also append the system error text for failed file and ioctl
 * access. The stream `std::left` leaves behind stays set on `report`, so later padded fields keep
 * left alignment.
 */
#include "core/qz_output.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <iomanip>

#include "core/qz_tool_constants.h"

namespace {

// A code with no string from the library becomes an empty word instead of a null pointer being
// streamed.
std::string ErrorText(unsigned code) {
  const char* text = qzSmlExGetErrorString(static_cast<QzSmlReturn>(code));
  return text != nullptr ? text : "";
}

// ": <system error text>" for the codes of failed file and device access,
// when the failing call left an errno behind.
std::string SystemErrorSuffix(unsigned code, int savedErrno) {
  // Only these three codes come from failed system calls; errno is ignored for any other code, and
  // zero or negative values add nothing.
  if ((code == QZ_SML_ERROR_SYSFS || code == QZ_SML_ERROR_SYSFS_WRITE ||
       code == QZ_SML_ERROR_IOCTL) &&
      savedErrno > 0) {
    return std::string(": ") + std::strerror(savedErrno);
  }
  return "";
}

// An unknown key yields an empty string instead of inserting or throwing, so an unmapped level
// prints as an empty value.
template <typename Map, typename Key>
std::string LookupOrEmpty(const Map& table, const Key& key) {
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

}  // namespace

QzCommonOutput::QzCommonOutput(std::ostream* outStream, std::ostream* errStream)
    : out(outStream), err(errStream) {}

QzCommonOutput::~QzCommonOutput() = default;

void QzCommonOutput::PrintVersion() { *out << "qz-report  version: " << kToolVersion << std::endl; }

void QzCommonOutput::PrintInfo(const std::string& text) { *out << text << std::endl; }

void QzCommonOutput::PrintError(const std::string& text) { *err << text << std::endl; }

QzOutput::QzOutput(std::ostream* outStream, std::ostream* errStream, std::ostream* reportStream)
    : QzCommonOutput(outStream, errStream), report(reportStream) {}

// The signed code is reinterpreted as unsigned only to look up its error string; no errno suffix
// is added here.
void QzOutput::PrintResult(const std::string& what, int code) {
  *report << what << " " << ErrorText(static_cast<unsigned>(code)) << std::endl;
}

void QzOutput::PrintDeviceKeyValue(int device, const std::string& key, const std::string& value) {
  *report << kGpuLabel << device << " " << key << " " << value << std::endl;
}

void QzOutput::PrintDieKeyValue(int device, int die, const std::string& key,
                                const std::string& value) {
  *report << kGpuLabel << device << " " << kDieLabel << die << " " << key << " " << value
          << std::endl;
}

void QzOutput::PrintDeviceResult(int device, const std::string& what, unsigned code) {
  // errno is captured before any stream output or error-string lookup runs, since either could
  // overwrite it before SystemErrorSuffix reads it.
  const int savedErrno = errno;
  *report << kGpuLabel << device << " " << what << " " << ErrorText(code)
          << SystemErrorSuffix(code, savedErrno) << std::endl;
}

void QzOutput::PrintDieResult(int device, int die, const std::string& what, unsigned code) {
  // Saved first for the same reason as in PrintDeviceResult.
  const int savedErrno = errno;
  *report << kGpuLabel << device << " " << kDieLabel << die << " " << what << " "
          << ErrorText(code) << SystemErrorSuffix(code, savedErrno) << std::endl;
}

// Writes an empty line and the title line, then the timestamp and device-count rows; the unsigned
// count is shown as a signed int.
void QzOutput::PrintBanner(unsigned deviceCount) {
  *report << std::endl;
  *report << "=================== Tavren Report Tool Log ===================" << std::endl;
  PrintTimestamp();
  PrintAttachedGpus(static_cast<int>(deviceCount));
}

void QzOutput::PrintTimestamp() {
  const time_t now = std::time(nullptr);
  char buffer[64] = {0};
  // ctime_r needs at least 26 bytes, and its text ends with a line feed, so this row is followed
  // by an empty line; on failure the value is left empty.
  if (ctime_r(&now, buffer) == nullptr) buffer[0] = '\0';
  *report << std::left << std::setw(50) << "Timestamp"
          << ": " << buffer << std::endl;
}

void QzOutput::PrintAttachedGpus(int count) {
  *report << std::left << std::setw(50) << "Attached GPUs"
          << ": " << count << std::endl;
}

void QzOutput::PrintSection(const std::string& title) { *report << kIndent4 << title << std::endl; }

void QzOutput::PrintFirmwareLogLevels(const QzKeyValueList& pairs, int device) {
  *report << kIndent8 << kGpuLabel << device << std::endl;
  for (const auto& pair : pairs) PrintRow(pair.first, pair.second, "");
}

void QzOutput::PrintFirmwareLogLevelsOnDie(const QzKeyValueList& pairs, int device, int die) {
  *report << kIndent8 << kGpuLabel << device << " " << kDieLabel << die << std::endl;
  for (const auto& pair : pairs) PrintRow(pair.first, pair.second, "");
}

void QzOutput::PrintKmdLogLevel(unsigned level) {
  PrintSection("kmd log level");
  // Levels above INT_MAX would turn negative when cast to the table's int key, so they are not
  // looked up and print an empty name.
  const std::string name =
      level <= static_cast<unsigned>(INT_MAX) ? LookupOrEmpty(kKmdLogLevelNames, static_cast<int>(level))
                                              : std::string();
  PrintRow("kmd", name, "");
  *report << std::endl;
}

void QzOutput::PrintUmdLogLevels(const std::vector<QzKeyValueList>& levels,
                                 const std::vector<std::string>& status,
                                 const QzUmdProcessMap& processes) {
  PrintSection("umd log level");
  // `levels`, `status` and `processes` are matched by position: the i-th process uses status[i]
  // and levels[i].
  size_t i = 0;
  for (const auto& process : processes) {
    *report << kIndent8 << "process: " << process.first << " " << process.second.name
            << std::endl;
    // A process without a status entry gets an empty state, which is not "success", so it prints
    // an indented empty line.
    const std::string state = i < status.size() ? status[i] : std::string();
    // Only "success" shows the levels; any other state text is printed in their place, and a
    // success with no levels entry prints only the process line.
    if (state != "success") {
      *report << kIndent12 << state << std::endl;
    } else if (i < levels.size()) {
      for (const auto& pair : levels[i]) {
        std::string module = pair.first;
        // Module names are lowered before printing, e.g. "MEM" shows as "mem"; level values
        // missing from kUmdLevelWords print as empty.
        for (char& c : module) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        PrintRow(module, LookupOrEmpty(kUmdLevelWords, pair.second), "");
      }
    }
    ++i;
  }
  *report << std::endl;
}

void QzOutput::PrintUmdLogLevelMessage(const std::string& text) {
  PrintSection("umd log level");
  *report << kIndent8 << text << std::endl;
}

void QzOutput::PrintDeviceEntry(int index, const QzSmlDeviceInfo& info) {
  const std::string label = kGpuLabel + std::to_string(static_cast<unsigned>(index));
  // Both fields are fixed char arrays that may fill up without a terminator, so strnlen bounds the
  // copy to the array size.
  const std::string model(info.modelName, strnlen(info.modelName, sizeof info.modelName));
  const std::string busId(info.busId, strnlen(info.busId, sizeof info.busId));
  *report << std::left << std::setw(12) << label << std::setw(8) << model << busId << std::endl;
}

void QzOutput::PrintLogModuleStates(unsigned device, const QzKeyValueList& pairs) {
  *report << kIndent8 << kGpuLabel << device << std::endl;
  for (const auto& pair : pairs) PrintRow(pair.first, pair.second, "");
  *report << std::endl;
}

void QzOutput::PrintLogModuleStatesOnDie(unsigned device, unsigned die,
                                         const QzKeyValueList& pairs) {
  *report << kIndent8 << kGpuLabel << device << " " << kDieLabel << die << std::endl;
  for (const auto& pair : pairs) PrintRow(pair.first, pair.second, "");
  *report << std::endl;
}

void QzOutput::PrintDiff(const std::string& key, const std::string& first,
                         const std::string& second) {
  *report << key << std::endl;
  *report << "< " << first << std::endl;
  *report << "> " << second << std::endl;
  *report << std::endl;
}

// The width applies to the indent and name together; a longer name is not cut, and an empty unit
// still leaves a trailing blank after the value.
void QzOutput::PrintRow(const std::string& name, const std::string& value,
                        const std::string& unit) {
  *report << std::left << std::setw(50) << (kIndent12 + name) << ": " << value << " " << unit
          << std::endl;
}
