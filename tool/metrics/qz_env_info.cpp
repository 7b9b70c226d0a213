#include "metrics/qz_env_info.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/qz_common_info.h"
#include "core/qz_envinfo_json.h"
#include "core/qz_file_io.h"
#include "core/qz_platform.h"
#include "core/qz_process.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "metrics/qz_csv_workbook.h"

namespace {

// Held while the collected files are joined; the closing work of a signal
// takes it for good.
std::mutex& JoiningMutex() {
  static std::mutex* mutex = new std::mutex;  // outlives every thread
  return *mutex;
}

}  // namespace

void HoldEnvInfoJoining() { JoiningMutex().lock(); }

namespace {

constexpr QzReturn kProduced = kQzReturnOk;
constexpr QzReturn kNotProduced = kQzReturnFailed;

const char kCommonInfoCsv[] = "commoninfo.csv";
const char* const kScriptCsvFiles[] = {"server_info.csv", "env_variable_info.csv", "pip_info.csv"};
const char kWorkbookName[] = "envinfo.xlsx";

const char kOsReleaseFile[] = "/etc/os-release";
const char kProcOneCgroup[] = "/proc/1/cgroup";
const char kDockerEnvFile[] = "/.dockerenv";
const char kYcorePageSizeParameter[] = "ycore_page_size";
const char kRunpmParameter[] = "runpm";

const char kQznPlatformFolder[] = "/opt/qzn410/";
const char kDefaultPlatformFolder[] = "/opt/zuna/";

void RemoveTrailingNewlines(std::string& text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
}

// What follows `word` and one more character, trailing newlines removed.
bool ValueBehindWord(const std::string& output, const std::string& word, std::string& value) {
  const size_t at = output.find(word);
  if (at == std::string::npos) return false;
  const size_t start = at + word.size() + 1;
  if (start > output.size()) return false;
  value = output.substr(start);
  RemoveTrailingNewlines(value);
  return true;
}

// A fixed file as `cat` would print it: "" when it cannot be read.
std::string ReadFixedFile(const std::string& path) {
  std::string text;
  if (!qzsml::platform::ReadWholeFile(path, &text)) text.clear();
  return text;
}

std::string DeviceFileName(int device, unsigned die) {
  return "deviceinfo_" + std::to_string(device) + "_" + std::to_string(die) + ".csv";
}

// Writes the whole text to the file `name` of the held folder (created or
// truncated, a link in its place not followed). On failure the one-line note
// names the file.
void WriteReportCsv(const QzFolder& folder, const std::string& name, const std::string& text) {
  const std::string path = folder.Shown(name);
  const int fd = OpenOutputFileAt(folder, name, O_WRONLY | O_TRUNC);
  if (fd < 0) {
    std::cerr << ("open " + path + " failed, " + std::strerror(errno) + "\n") << std::flush;
    return;
  }
  if (!WriteWhole(fd, text.data(), text.size())) {
    std::cerr << ("write " + path + " failed, " + std::strerror(errno) + "\n") << std::flush;
  }
  ::close(fd);
}

// `path` from the tool's working folder as an absolute path (as it is when
// the working folder cannot be named).
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char here[PATH_MAX];
  if (::getcwd(here, sizeof here) == nullptr) return path;
  const std::string folder = here;
  return folder.back() == '/' ? folder + path : folder + "/" + path;
}

// The output folder as the information scripts get it: one argument that
// leads to the held folder from any working folder, also for the programs a
// script starts. As root the folder is reached through this process's
// descriptor (valid while the run holds it), so nothing a user does in the
// place redirects the scripts' writes; otherwise it is the folder's path as
// shown, made absolute. It ends with '/', so a script may append a name.
// /proc/<pid>/fd/<n> is a link, which programs such as find, du or tar take
// as the link itself when it is the last part of what they are given (tar
// drops a trailing '/'): as root the argument is /proc/<pid>/fd/<n>/./, whose
// last part is the folder.
std::string ScriptFolderArgument(const QzFolder& folder) {
  if (::geteuid() == 0) return OwnDescriptorPath(folder.fd()) + "/./";
  std::string path = AbsolutePath(folder.shown().empty() ? "." : folder.shown());
  if (path.back() != '/') path += '/';
  return path;
}

// Runs `work` on a new thread; when no thread can be started it runs here.
void StartThread(std::vector<std::thread>& threads, std::function<void()> work) {
  try {
    threads.emplace_back(work);
  } catch (const std::system_error&) {
    work();
  }
}

}  // namespace

// ---- value rules -------------------------------------------------------------

bool ParseTorchVersion(const std::string& output, std::string& value) {
  const std::string word = "torch";
  const size_t at = output.find(word);
  if (at == std::string::npos) return false;
  std::string rest = output.substr(at + word.size());
  rest = rest.substr(0, rest.find('\n'));  // the matching line only
  const size_t start = rest.find_first_not_of(" \t");
  value = start == std::string::npos ? std::string() : rest.substr(start);
  return true;
}

bool ParsePythonVersion(const std::string& output, std::string& value) {
  return ValueBehindWord(output, "Python", value);
}

bool ParseKubernetesVersion(const std::string& output, std::string& value) {
  return ValueBehindWord(output, "Kubernetes", value);
}

bool ParseYcorePageSize(const std::string& text, std::string& value) {
  if (text == "14\n") {
    value = "64MB";
    return true;
  }
  if (text == "9\n") {
    value = "2MB";
    return true;
  }
  return false;
}

bool ParseRunpm(const std::string& text, std::string& value) {
  if (text.empty()) return false;
  value = text.substr(0, text.find('\n'));
  return true;
}

bool ParseOsPrettyName(const std::string& text, std::string& value) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("PRETTY_NAME") == std::string::npos) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals + 1 >= line.size()) return false;
    if (line[equals + 1] != '"') {
      value = line.substr(equals + 1);
      return true;
    }
    const size_t start = equals + 2;
    const size_t end = line.find('"', start);
    value = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
  }
  return false;
}

std::string RuntimeEnvironmentOf(const std::string& cgroup, bool dockerEnvPresent) {
  // The count of lines naming docker, as "grep docker | wc -l" gives it.
  size_t count = 0;
  std::istringstream lines(cgroup);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("docker") != std::string::npos) ++count;
  }
  if (count != 0) return "docker";
  return dockerEnvPresent ? "docker" : "host";
}

bool FormatYcoreMaxDpmLevel(const QzSmlDpmTableInfo& table, std::string& value) {
  const QzSmlDpmLevelGroup& ycore = table.slots[QZ_SML_DPM_SLOT_YCORE];
  // A count outside the record's levels names no level.
  if (ycore.count < 1 || ycore.count > QZ_SML_DPM_LEVELS) return false;
  const int top = ycore.count - 1;
  value = std::to_string(top) + " " + std::to_string(ycore.values[top]) + "MHz";
  return true;
}

std::string FormatYcoreConfigId(int id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(id));
  return text;
}

// ---- QzEnvInfo ------------------------------------------------------------------

QzEnvInfo::QzEnvInfo(const QzDeviceInfoMap& devices, const QzDeviceDieMap& deviceDies)
    : devices_(devices),
      deviceDies_(deviceDies),
      recorder_(std::make_shared<QzRecorder>(devices_)),
      commonInfo_(std::make_shared<QzCommonInfo>(devices_, recorder_)) {
  auto fromCommand = [](const char* command, bool (*parse)(const std::string&, std::string&)) {
    return [command, parse](std::string& value) {
      const std::string output = RunCommandCapture(command);
      return !output.empty() && parse(output, value) ? kProduced : kNotProduced;
    };
  };
  auto fromParameter = [](const char* name, bool (*parse)(const std::string&, std::string&)) {
    return [name, parse](std::string& value) {
      const std::string text = ReadFixedFile(kDriverParametersDir + name);
      return !text.empty() && parse(text, value) ? kProduced : kNotProduced;
    };
  };

  hostHandlers_["qzreport_version"] = [](std::string& value) {
    value = kToolVersion;
    return kProduced;
  };
  // Versions of the platform as the first device's die 0 reports them.
  auto firstDeviceVersion = [this](QzReturn (QzCommonInfo::*read)(int, unsigned, std::string&)) {
    return [this, read](std::string& value) {
      int device = 0;
      if (!FirstDevice(device)) return kNotProduced;
      return ((*commonInfo_).*read)(device, 0, value) == kQzReturnOk ? kProduced : kNotProduced;
    };
  };
  hostHandlers_["tavren_vbios_version"] = firstDeviceVersion(&QzCommonInfo::GetVbiosVersion);
  hostHandlers_["tavren_kmd_version"] = firstDeviceVersion(&QzCommonInfo::GetDriverVersion);
  hostHandlers_["zuna_sdk_version"] = firstDeviceVersion(&QzCommonInfo::GetRuntimeVersion);
  hostHandlers_["zuna_pytorch_version"] = fromCommand("pip list 2>/dev/null |grep -w torch", ParseTorchVersion);
  hostHandlers_["tavren_k8s_version"] = fromCommand("kubelet --version", ParseKubernetesVersion);
  hostHandlers_["ycore_page_size"] = fromParameter(kYcorePageSizeParameter, ParseYcorePageSize);
  hostHandlers_["runpm"] = fromParameter(kRunpmParameter, ParseRunpm);
  hostHandlers_["operating_type"] = [](std::string& value) {
    std::string text;
    if (!qzsml::platform::ReadWholeFile(kOsReleaseFile, &text)) return kNotProduced;
    return ParseOsPrettyName(text, value) ? kProduced : kNotProduced;
  };
  hostHandlers_["kernel_version"] = [](std::string& value) {
    struct utsname names;
    if (::uname(&names) != 0) return kNotProduced;
    value = names.release;
    return kProduced;
  };
  hostHandlers_["python_version"] = fromCommand("python3 --version", ParsePythonVersion);
  hostHandlers_["runtime_environment"] = [](std::string& value) {
    value = RuntimeEnvironmentOf(ReadFixedFile(kProcOneCgroup),
                                 qzsml::platform::Access(kDockerEnvFile, R_OK));
    return kProduced;
  };

  hostGroups_ = {
      {"ZUNA_info",
       {"qzreport_version", "tavren_vbios_version", "tavren_kmd_version", "zuna_sdk_version",
        "zuna_pytorch_version", "tavren_k8s_version", "ycore_page_size", "runpm"}},
      {"OS_info", {"operating_type", "kernel_version", "python_version", "runtime_environment"}},
  };

  auto pciId = [this](QzReturn (QzCommonInfo::*read)(int, std::string&)) {
    return [this, read](int device, unsigned, std::string& value) {
      return ((*commonInfo_).*read)(device, value) == kQzReturnOk ? kProduced : kNotProduced;
    };
  };
  deviceHandlers_["device_id"] = pciId(&QzCommonInfo::GetDeviceId);
  deviceHandlers_["vendor_id"] = pciId(&QzCommonInfo::GetVendorId);
  auto boardInfo = [this](const char* label) {
    return [this, label](int device, unsigned die, std::string& value) {
      return commonInfo_->GetBoardInfo(device, die, value, label) == kQzReturnOk ? kProduced
                                                                                 : kNotProduced;
    };
  };
  deviceHandlers_["board_type"] = boardInfo("boardType");
  deviceHandlers_["board_sn"] = boardInfo("board_S/N");
  deviceHandlers_["vbios_version"] = DeviceVersion(&QzCommonInfo::GetVbiosVersion);
  deviceKeys_ = {"device_id", "vendor_id", "board_type", "board_sn", "vbios_version"};
}

QzEnvInfo::~QzEnvInfo() = default;

bool QzEnvInfo::FirstDevice(int& device) const {
  if (devices_.empty()) return false;
  device = devices_.begin()->first;
  return true;
}

int QzEnvInfo::FirstDeviceFamily() const {
  return devices_.empty() ? 0 : static_cast<int>(devices_.begin()->second.chipFamily);
}

QzEnvInfo::DeviceHandler QzEnvInfo::DeviceVersion(QzReturn (QzCommonInfo::*read)(int, unsigned,
                                                                                   std::string&)) {
  return [this, read](int device, unsigned die, std::string& value) {
    return ((*commonInfo_).*read)(device, die, value) == kQzReturnOk ? kProduced : kNotProduced;
  };
}

void QzEnvInfo::AddFamilyDeviceKeys() {
  if (!IsCSeries(FirstDeviceFamily())) return;
  for (const char* key : {"vr0_fw_version", "vr1_fw_version", "high_power_mode", "ycore_config_id",
                          "ycore_max_dpm_level_clock"}) {
    deviceKeys_.push_back(key);
  }
  deviceHandlers_["vr0_fw_version"] = DeviceVersion(&QzCommonInfo::GetVr0FirmwareVersion);
  deviceHandlers_["vr1_fw_version"] = DeviceVersion(&QzCommonInfo::GetVr1FirmwareVersion);
  deviceHandlers_["high_power_mode"] = [](int device, unsigned die, std::string& value) {
    unsigned enabled = 0;
    if (qzSmlExGetHighPowerModeByDie(device, die, &enabled) != QZ_SML_SUCCESS) return kNotProduced;
    value = enabled != 0 ? "High" : "Normal";
    return kProduced;
  };
  deviceHandlers_["ycore_config_id"] = [](int device, unsigned die, std::string& value) {
    int id = 0;
    if (qzSmlExGetYcoreConfigIdByDie(device, die, &id) != QZ_SML_SUCCESS) return kNotProduced;
    value = FormatYcoreConfigId(id);
    return kProduced;
  };
  deviceHandlers_["ycore_max_dpm_level_clock"] = [this](int device, unsigned die, std::string& value) {
    auto found = devices_.find(device);
    if (found == devices_.end() || !IsCSeries(static_cast<int>(found->second.chipFamily))) {
      return kNotProduced;
    }
    QzSmlDpmTableInfo table{};
    if (qzSmlExGetDpmClockTableByDie(device, die, &table) != QZ_SML_SUCCESS) return kNotProduced;
    return FormatYcoreMaxDpmLevel(table, value) ? kProduced : kNotProduced;
  };
}

std::string QzEnvInfo::GetHostValue(const std::string& key) {
  auto handler = hostHandlers_.find(key);
  std::string value;
  if (handler == hostHandlers_.end() || handler->second(value) != kProduced) return kNotAvailable;
  return value;
}

std::string QzEnvInfo::GetDeviceValue(int device, unsigned die, const std::string& key) {
  auto handler = deviceHandlers_.find(key);
  std::string value;
  if (handler == deviceHandlers_.end() || handler->second(device, die, value) != kProduced) {
    return kNotAvailable;
  }
  return value;
}

void QzEnvInfo::WriteCommonInfoCsv(const QzFolder& folder) {
  std::string text;
  for (const KeyGroup& group : hostGroups_) {
    for (const std::string& key : group.second) {
      text += group.first + "," + key + "," + FirstLineOf(GetHostValue(key)) + "\n";
    }
  }
  WriteReportCsv(folder, kCommonInfoCsv, text);
}

void QzEnvInfo::WriteDeviceInfoCsv(int device, unsigned die, const QzFolder& folder) {
  std::string text;
  for (const std::string& key : deviceKeys_) {
    text += key + "," + FirstLineOf(GetDeviceValue(device, die, key)) + "\n";
  }
  WriteReportCsv(folder, DeviceFileName(device, die), text);
}

void QzEnvInfo::RunInfoScripts(const QzFolder& folder) {
  // ZUNA_PATH names the platform folder as it stands; the default folders
  // are fixed paths of the machine.
  const char* zunaPath = std::getenv("ZUNA_PATH");
  std::string root;
  bool fixed = false;
  if (zunaPath != nullptr) {
    root = zunaPath;
  } else {
    root = IsNSeries(FirstDeviceFamily()) ? kQznPlatformFolder : kDefaultPlatformFolder;
    fixed = true;
  }
  // Without the folder nothing runs: a script would write where it is.
  if (!folder.IsOpen()) return;
  // The scripts start in the tool's working folder, as the upload script
  // does, and with its environment: a relative platform folder is taken from
  // there, and a script that changes to its own folder first still finds
  // its path and its output folder.
  auto script = [&](const char* name) {
    const std::string path = root + "/bin/" + name;
    return AbsolutePath(fixed ? qzsml::platform::MapPath(path) : path);
  };
  const std::string output = ScriptFolderArgument(folder);
  QzProcessOptions options;
  options.stderrTarget.mode = QzRedirect::kNull;
  // Tracked children: the closing work of a signal ends them (and what they
  // started) before its closing line.
  QzRunTracked({"python3", script("get_ai_info.py"), output}, options);
  QzRunTracked({"bash", script("get_common_info.sh"), output}, options);
  QzRunTracked({"bash", script("get_info_by_user.sh"), output}, options);
}

std::vector<std::string> QzEnvInfo::CollectedCsvFiles() const {
  std::vector<std::string> files = {kCommonInfoCsv};
  for (const char* name : kScriptCsvFiles) files.push_back(name);
  for (const auto& entry : devices_) {
    auto dies = deviceDies_.find(entry.first);
    if (dies == deviceDies_.end()) continue;
    for (unsigned die : dies->second) files.push_back(DeviceFileName(entry.first, die));
  }
  return files;
}

void QzEnvInfo::Collect(const QzFolder& folder) {
  AddFamilyDeviceKeys();
  std::vector<std::thread> threads;
  StartThread(threads, [this, &folder] { WriteCommonInfoCsv(folder); });
  StartThread(threads, [this, &folder] { RunInfoScripts(folder); });
  for (const auto& entry : devices_) {
    auto dies = deviceDies_.find(entry.first);
    if (dies == deviceDies_.end()) continue;
    const int device = entry.first;
    for (unsigned die : dies->second) {
      StartThread(threads, [this, &folder, device, die] { WriteDeviceInfoCsv(device, die, folder); });
    }
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> files = CollectedCsvFiles();
  std::lock_guard<std::mutex> joining(JoiningMutex());
  const bool joined = WriteEnvInfoJson(folder, files);
  try {
    QzWorkbookOptions options;
    options.sharedStrings = true;
    // The workbook writer takes paths: it reaches the folder through this
    // process's descriptor of it, and its messages name the folder as shown.
    options.shownFolders = {{folder.ProcPath(), folder.shown()}};
    WriteCsvWorkbook(folder.ProcPath(), kWorkbookName, files, options);
  } catch (const std::exception& error) {
    // The files stay as they are collected in the JSON document; the run goes on.
    std::cerr << (std::string("error: ") + error.what() + "\n") << std::flush;
  }
  // The collected files are kept until a document holds them.
  if (!joined) return;
  for (const std::string& name : files) ::unlinkat(folder.fd(), name.c_str(), 0);
}
