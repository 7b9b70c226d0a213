// The front end of qzreport: its options, the checks of their combinations,
// the device and die selection, and the fixed order of the actions.
#ifndef QZTOOL_CORE_QZ_COMMAND_LINE_H
#define QZTOOL_CORE_QZ_COMMAND_LINE_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/qz_output.h"
#include "core/qz_tool_types.h"

class QzLogInterface;
class QzEnvInfo;
class QzCompare;
class QzUpload;
class QzProcessInfo;

class QzCommandLine {
 public:
  QzCommandLine();
  virtual ~QzCommandLine();
  QzCommandLine(const QzCommandLine&) = delete;
  QzCommandLine& operator=(const QzCommandLine&) = delete;

  // The whole run; the result is the process exit status.
  virtual int Run(int argc, char** argv);

  // True when the command line holds only -i/--index, -d/--die, --pid,
  // --logmodule and --path, each followed by one value (or nothing at all).
  static bool IsDefaultExport(int argc, char** argv);

 private:
  struct Options;

  int RunMetrics(int argc, char** argv);
  int RunParsed(int argc, char** argv, const Options& options);
  void EnumerateDevices();
  void LoadDeviceInfo();
  void SelectDies(const Options& options);
  void CreateLogCollector(const std::string& path);
  bool IsMultiDie(int device) const;
  void CheckProcessIdForPaths(const Options& options) const;

  // Action handlers.
  void ListDevices();
  void SetFirmwareLogCapacity(const std::string& value);
  int ShowLogLevel();
  int ShowFirmwareLogLevelOnDevice(unsigned device);
  int ShowFirmwareLogLevelOnDies(int device);
  int SetLogLevel(const std::string& value, const std::string& pid);
  int SetKmdLogLevel(unsigned level);
  int SetUmdLogLevel(const std::string& subModule, unsigned level, const std::string& pid);
  int SetFirmwareLogLevel(const std::string& core, unsigned level);
  int SetFirmwareLogLevelOnDies(int device, const std::string& core, int level);
  int ShowLogModule();
  int ShowLogModuleOnDies(int device);
  int SetLogModule(const std::string& value);
  int SetLogModuleOnDies(unsigned device, int module, uint64_t mask);
  int CollectEnvInfo();
  int DumpQueues(const std::string& pid);
  int Compare(const std::vector<std::string>& files);
  int UploadFile(const std::vector<std::string>& userInfo, const std::string& file);
  int UploadCollected(const std::vector<std::string>& userInfo);
  int ClearUmdLog();

  std::shared_ptr<QzLogInterface> collector;
  std::shared_ptr<QzOutput> output;
  int targetDevice = -1;
  std::set<int> deviceIds;
  QzDeviceInfoMap devices;
  std::shared_ptr<QzEnvInfo> envInfo;
  std::shared_ptr<QzCompare> compare;
  std::shared_ptr<QzUpload> upload;
  std::shared_ptr<QzProcessInfo> processInfo;
  QzDeviceDieMap deviceDies;
  QzDieCountMap dieCounts;
};

// argv[0] + " " + argv[1], then argv[2] .. argv[argc-1].
void BuildMetricsArgs(int argc, char** argv, std::vector<std::string>& args);

#endif
