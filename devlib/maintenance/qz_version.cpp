#include "maintenance/qz_version.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/qz_platform.h"
#include "core/qz_service_tables.h"
#include "core/qz_sysfs_value.h"

namespace qzsml {

namespace {

constexpr char kUnknown[] = "unknown";
constexpr char kNotSupport[] = "not support";
constexpr char kVbiosFile[] = "showvbios";
constexpr char kDriverFile[] = "showdriverversion";
constexpr char kPptableFile[] = "showpptableversion";
constexpr char kFirmwareFile[] = "showfwinfo";
constexpr int kFamilyWithoutComponent7 = 2;
constexpr size_t kSdkVersionSize = 32;

// Copies `text` into buf of `capacity` bytes, cut to capacity - 1 characters
// and terminated; a capacity of 0 gets no byte.
void CopyCut(const std::string& text, char* buf, size_t capacity) {
  if (capacity == 0) return;
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

// The version of a "label: text" line: the text after the first colon
// (the whole line without one), trimmed of blanks and tabs.
std::string VersionOfLine(const std::string& line) { return TrimBlanks(TextAfterColon(line)); }

// The lines of an attribute; false when it cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::string content;
  if (!platform::ReadAttribute(path, &content)) return false;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
  return true;
}

// The version on line `lineNo` (from 1) of an attribute into buf:
//  - 4 when the file cannot be read or has no such line: buf "unknown";
//  - 10 when the text does not fit in `capacity` bytes: buf untouched,
//    *needed (when given) the text's length + 1;
//  - else 0 with the text copied.
QzSmlReturn ReadVersion(const std::string& path, unsigned lineNo, char* buf, unsigned capacity, unsigned* needed) {
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines) || lineNo == 0 || lines.size() < lineNo) {
    CopyCut(kUnknown, buf, capacity);
    return QZ_SML_ERROR_SYSFS;
  }
  const std::string text = VersionOfLine(lines[lineNo - 1]);
  if (text.size() >= capacity) {
    if (needed != nullptr) *needed = static_cast<unsigned>(text.size() + 1);
    return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  }
  CopyCut(text, buf, capacity);
  return QZ_SML_SUCCESS;
}

// A platform library loaded for one call; unloaded when it goes.
using LoadedLibrary = std::unique_ptr<void, int (*)(void*)>;

LoadedLibrary Load(const char* path) {
  return LoadedLibrary(platform::LoadLibrary(path, platform::Binding::kLazy), [](void* handle) {
    return handle != nullptr ? ::dlclose(handle) : 0;
  });
}

template <class Function>
Function Symbol(const LoadedLibrary& library, const char* name) {
  return reinterpret_cast<Function>(::dlsym(library.get(), name));
}

// The family's placement of the "showfwinfo" lines; nullptr for a family
// that has none.
const QzFirmwareFieldLines* FirmwareFieldLines(const IQzDevice& device) {
  switch (device.GetChipFamily()) {
    case 1:
      return &kFirmwareFieldLinesFamily1;
    case 2:
      return device.IsIsa15() ? &kFirmwareFieldLinesIsa15 : &kFirmwareFieldLinesFamily2;
    default:
      return nullptr;
  }
}

}  // namespace

QzSmlReturn QzVersion::GetVersionInfo(IQzDevice* device, QzSmlVersionInfo* out) {
  return GetVersionInfoOnDie(device, 0, out);
}

QzSmlReturn QzVersion::GetVersionInfoOnDie(IQzDevice* device, unsigned die, QzSmlVersionInfo* out) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  *out = QzSmlVersionInfo{};
  const std::string& dieDir = device->GetDieDir(static_cast<int>(die));

  // Firmware components: the family's lines of "showfwinfo" in order; the
  // reading stops at the first line that is missing.
  for (auto& field : out->firmware) CopyCut(kUnknown, field, sizeof field);
  if (const QzFirmwareFieldLines* placement = FirmwareFieldLines(*device)) {
    for (size_t i = 0; i < placement->size(); ++i) {
      if ((*placement)[i] == 0) CopyCut(kNotSupport, out->firmware[i], sizeof out->firmware[i]);
    }
    std::vector<std::string> lines;
    ReadLines(dieDir + kFirmwareFile, &lines);
    for (size_t i = 0; i < placement->size(); ++i) {
      const unsigned lineNo = (*placement)[i];
      if (lineNo == 0) continue;
      if (lines.size() < lineNo) break;
      CopyCut(VersionOfLine(lines[lineNo - 1]), out->firmware[i], sizeof out->firmware[i]);
    }
  }

  if (ReadVersion(dieDir + kVbiosFile, 1, out->vbios, sizeof out->vbios, nullptr) != QZ_SML_SUCCESS) {
    CopyCut(kUnknown, out->vbios, sizeof out->vbios);
  }
  if (ReadVersion(dieDir + kDriverFile, 1, out->driver, sizeof out->driver, nullptr) != QZ_SML_SUCCESS) {
    CopyCut(kUnknown, out->driver, sizeof out->driver);
  }

  switch (device->GetChipFamily()) {
    case 1:
      GetSdkVersion(out->software, sizeof out->software);
      return QZ_SML_SUCCESS;
    case 2:
      GetRuntimeVersion(out->software, sizeof out->software);
      return QZ_SML_SUCCESS;
    default:
      return QZ_SML_ERROR_NOT_SUPPORTED;
  }
}

QzSmlReturn QzVersion::GetComponentVersion(IQzDevice* device, unsigned die, unsigned component, char* buf,
                                           unsigned* len) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  CopyCut(kUnknown, buf, *len);
  const std::string& dieDir = device->GetDieDir(static_cast<int>(die));
  if (component == 0) return GetVbiosVersionAtPath(dieDir, buf, len);
  if (component == 1) return ReadVersion(dieDir + kDriverFile, 1, buf, *len, len);
  const auto line = kFirmwareComponentLines.find(static_cast<int>(component));
  if (component > INT32_MAX || line == kFirmwareComponentLines.end()) return QZ_SML_ERROR_INVALID_ARGUMENT;
  if (component == 7 && device->GetChipFamily() == kFamilyWithoutComponent7) {
    return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  return ReadVersion(dieDir + kFirmwareFile, line->second, buf, *len, len);
}

QzSmlReturn QzVersion::GetVbiosVersionAtPath(const std::string& dieDir, char* buf, unsigned* len) {
  return ReadVersion(dieDir + kVbiosFile, 1, buf, *len, len);
}

QzSmlReturn QzVersion::GetPptableVersion(IQzDevice* device, char* buf, unsigned len) {
  return GetPptableVersionOnDie(device, 0, buf, len);
}

QzSmlReturn QzVersion::GetPptableVersionOnDie(IQzDevice* device, unsigned die, char* buf, unsigned len) {
  if (device->IsVirtualFunction() || device->GetChipFamily() == 1) return QZ_SML_ERROR_NOT_SUPPORTED;
  return ReadVersion(device->GetDieDir(static_cast<int>(die)) + kPptableFile, 1, buf, len, nullptr);
}

QzSmlReturn QzVersion::GetSoftwareVersion(char* buf, unsigned len) {
  if (GetRuntimeVersion(buf, len) == QZ_SML_SUCCESS) return QZ_SML_SUCCESS;
  return GetSdkVersion(buf, len);
}

QzSmlReturn QzVersion::GetSdkVersion(char* buf, unsigned len) {
  using GetVersion = int (*)(char*);
  LoadedLibrary library = Load(kSdkLibrary);
  GetVersion call = library ? Symbol<GetVersion>(library, "zkGetVersion") : nullptr;
  char version[kSdkVersionSize] = {};
  if (call == nullptr || call(version) != 0) {
    CopyCut(kUnknown, buf, len);
    return QZ_SML_ERROR_LOAD_LIBRARY;
  }
  CopyCut(std::string(version, strnlen(version, sizeof version)), buf, len);
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzVersion::GetRuntimeVersion(char* buf, unsigned len) {
  using GetFullVersion = int (*)(int*, int*, int*);
  LoadedLibrary library = Load(kRuntimeLibrary);
  GetFullVersion call = library ? Symbol<GetFullVersion>(library, "zkRuntimeGetFullVersion") : nullptr;
  int a = 0;
  int b = 0;
  int c = 0;
  if (call == nullptr || call(&a, &b, &c) != 0) {
    CopyCut(kUnknown, buf, len);
    return QZ_SML_ERROR_LOAD_LIBRARY;
  }
  const std::string text = std::to_string(a / 1000) + "." + std::to_string(a % 1000 / 10) + "." +
                           std::to_string(b) + "." + std::to_string(c);
  CopyCut(text, buf, len);
  return QZ_SML_SUCCESS;
}

}  // namespace qzsml
