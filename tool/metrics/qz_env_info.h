// Environment information of a server: host values (commoninfo.csv), one
// file of values per selected device and die (deviceinfo_<dev>_<die>.csv),
// the maker's information scripts (server, environment variables, Python
// packages, four text files), joined into envinfo.json and envinfo.xlsx in
// the output folder; the CSV files are removed afterwards.
#ifndef QZTOOL_METRICS_QZ_ENV_INFO_H
#define QZTOOL_METRICS_QZ_ENV_INFO_H

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/qz_common_info.h"
#include "core/qz_file_io.h"
#include "core/qz_tool_types.h"
#include "qzsml.h"

class QzEnvInfo {
 public:
  // 0 when the value was produced, 1 when not (the file then shows "NA").
  using HostHandler = std::function<int(std::string&)>;
  using DeviceHandler = std::function<int(int, unsigned, std::string&)>;
  using KeyGroup = std::pair<std::string, std::vector<std::string>>;

  QzEnvInfo(const QzDeviceInfoMap& devices, const QzDeviceDieMap& deviceDies);
  virtual ~QzEnvInfo();
  QzEnvInfo(const QzEnvInfo&) = delete;
  QzEnvInfo& operator=(const QzEnvInfo&) = delete;

  // The whole collection into the held `folder` (every file is made, read
  // and removed through it, and the information scripts are given a path
  // that leads to it); call once per object. The CSV files are removed only
  // once envinfo.json holds them. Failures are reported on standard error
  // and never stop it.
  void Collect(const QzFolder& folder);

  // The value of a key, "NA" when the key has no handler or it fails.
  std::string GetHostValue(const std::string& key);
  std::string GetDeviceValue(int device, unsigned die, const std::string& key);

  // Thread bodies of Collect.
  void WriteCommonInfoCsv(const QzFolder& folder);
  void RunInfoScripts(const QzFolder& folder);
  void WriteDeviceInfoCsv(int device, unsigned die, const QzFolder& folder);

  const std::vector<KeyGroup>& HostGroups() const { return hostGroups_; }
  const std::vector<std::string>& DeviceKeys() const { return deviceKeys_; }
  // The CSV files of a collection, in workbook order.
  std::vector<std::string> CollectedCsvFiles() const;

 private:
  void AddFamilyDeviceKeys();
  // The first device of the map (the lowest index); false when the map is empty.
  bool FirstDevice(int& device) const;
  int FirstDeviceFamily() const;
  // A handler over one version text of the information cache.
  DeviceHandler DeviceVersion(QzReturn (QzCommonInfo::*read)(int, unsigned, std::string&));

  QzDeviceInfoMap devices_;
  QzDeviceDieMap deviceDies_;
  std::shared_ptr<QzRecorder> recorder_;
  std::shared_ptr<QzCommonInfo> commonInfo_;
  std::unordered_map<std::string, HostHandler> hostHandlers_;
  std::unordered_map<std::string, DeviceHandler> deviceHandlers_;
  std::vector<KeyGroup> hostGroups_;
  std::vector<std::string> deviceKeys_;
};

// The closing work of a signal: waits for the joining of a collection's
// files into envinfo.json and envinfo.xlsx (and the removal of the CSV files)
// when it is under way, and keeps any other from starting, so the folder is
// left either before that step or after it, never half way.
void HoldEnvInfoJoining();

// ---- value rules (outputs of fixed commands and files -> report values) ----
// Each returns false when no value can be taken from the text.

// "pip list | grep -w torch": the rest of the first line holding "torch",
// behind it, without leading blanks and tabs.
bool ParseTorchVersion(const std::string& output, std::string& value);
// "python3 --version": what follows "Python" and one character.
bool ParsePythonVersion(const std::string& output, std::string& value);
// "kubelet --version": what follows "Kubernetes" and one character.
bool ParseKubernetesVersion(const std::string& output, std::string& value);
// The tavren module's ycore_page_size parameter: "14\n" is 64MB, "9\n" 2MB.
bool ParseYcorePageSize(const std::string& text, std::string& value);
// The tavren module's runpm parameter: its first line.
bool ParseRunpm(const std::string& text, std::string& value);
// /etc/os-release: the PRETTY_NAME value, inside its double quotes or, when
// it has none, everything after '='.
bool ParseOsPrettyName(const std::string& text, std::string& value);
// "docker" or "host": the number of /proc/1/cgroup lines naming docker, and
// whether /.dockerenv can be opened.
std::string RuntimeEnvironmentOf(const std::string& cgroup, bool dockerEnvPresent);
// Highest ycore DPM level and its clock ("15 1600MHz").
bool FormatYcoreMaxDpmLevel(const QzSmlDpmTableInfo& table, std::string& value);
// "0x" and the id in lower-case hexadecimal, as an unsigned number.
std::string FormatYcoreConfigId(int id);

#endif
