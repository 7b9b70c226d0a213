// The common base of the two log collectors: fields shared by both, the
// console helpers, the output folder and the driver of a collection pass.
#ifndef QZTOOL_LOG_QZ_LOG_COMMON_H
#define QZTOOL_LOG_QZ_LOG_COMMON_H

#include <functional>
#include <iostream>
#include <mutex>
#include <string>

#include "core/qz_tool_types.h"
#include "log/qz_log_interface.h"
#include "log/qz_output_dir.h"

class QzLogCommon : public QzLogInterface {
 public:
  // `parametersDir`: the kernel driver's module parameters folder (ending in
  // '/'); `outputPath`: the folder the output folder is made in ("" = the
  // working folder).
  QzLogCommon(const std::string& parametersDir, const std::string& outputPath);

  void CollectKmdLog(bool continuous) override;
  int GetKmdLogLevel(unsigned* level) override;
  int SetKmdLogLevel(unsigned level) override;
  int SetFirmwareLogLevel(int device, unsigned core, unsigned level) override;
  int SetFirmwareLogLevelOnDie(int device, unsigned die, unsigned core, unsigned level) override;
  int SetFirmwareLogCapacity(int sizeMb, int fileCount) override;
  void PackLog(const std::string& folder) override;
  void CollectFirmwareLog(bool continuous, const QzDeviceInfoMap& devices,
                          const QzLogRegionTable& regions) override;
  void RunKmdScript(const std::string& script) override;
  void PrintInfo(const std::string& line) override;
  void PrintErrno(const std::string& line) override;
  void LinkKmdLogFiles() override;
  void FollowKmdLog() override;
  void PrintIpResult(int device, const std::string& name, int code) override;
  void PrintDeviceErrno(int device, const std::string& first, const std::string& second) override;
  int GetFirmwareLogLevel(int device, char* text) override;
  int GetFirmwareLogLevelOnDie(int device, unsigned die, char* text) override;
  int CreateOutputDir(const QzDeviceInfoMap& devices, const std::string& logModule) override;
  const std::string& GetOutputDir() override;
  void SetDeviceDies(const QzDeviceDieMap& deviceDies, const QzDieCountMap& dieCounts) override;
  ~QzLogCommon() override;
  void MonitorProcessMemory(bool continuous, const std::string& pid, int device) override;

 protected:
  // One collection pass: starts the threads the log module asks for, joins
  // them and prints the closing line. `umdThread` is the collector's own
  // user-mode work.
  void CollectWith(bool continuous, const QzDeviceInfoMap& devices, const std::string& pid,
                   int device, const std::string& logModule,
                   const std::function<void(bool)>& umdThread, const QzLogRegionTable& regions);

  int fwLogFileSizeMb = 20;
  int fwLogFileCount = 4;
  QzDeviceDieMap deviceDies;
  QzDieCountMap dieCounts;
  std::mutex consoleMutex;
  std::string logLevelPath;
  std::string outputDir;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
};

// Removes from `folder` the user-mode log files of processes that the port
// file never listed. 0, or 1 when a file cannot be removed.
int ClearUmdLogDir(const std::string& folder);
// Closing work of a continuous C-class user-mode collection.
void ClearCollectedUmdLogs();
// Closing work of a continuous N-class user-mode collection.
void CollectUmdJournalWindow();
// std::stoi, with any failure raised as the QzSmlReturn value 4.
int StoiOrThrow(const std::string& text, int base);

#endif
