// The log collector interface: one collector per run gathers the kernel
// driver's, the user-mode driver's and the firmware's logs into the run's
// output folder, follows them in continuous mode, and shows and sets their
// log levels.
#ifndef QZTOOL_LOG_QZ_LOG_INTERFACE_H
#define QZTOOL_LOG_QZ_LOG_INTERFACE_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/qz_tool_types.h"

class QzFolder;

// Firmware log region name -> physical address of its ring.
using QzLogRegionTable = std::unordered_map<std::string, uint64_t>;

class QzLogInterface {
 public:
  virtual void CollectKmdLog(bool continuous) = 0;
  virtual int GetKmdLogLevel(unsigned* level) = 0;
  virtual int SetKmdLogLevel(unsigned level) = 0;
  virtual int SetFirmwareLogLevel(int device, unsigned core, unsigned level) = 0;
  virtual int SetFirmwareLogLevelOnDie(int device, unsigned die, unsigned core, unsigned level) = 0;
  virtual int SetFirmwareLogCapacity(int sizeMb, int fileCount) = 0;
  // 0 when the archive was made, 1 when not (its line says why).
  virtual int PackLog(const std::string& folder) = 0;
  // The same for a folder the caller holds (named as it was opened), with the
  // archive made in `place`, held too; `use` gets the finished archive before
  // it is moved into place (see PackLogFolder).
  virtual int PackLog(const QzFolder& folder, const QzFolder& place,
                      const std::function<void(const std::string& archive)>& use) = 0;
  virtual void CollectFirmwareLog(bool continuous, const QzDeviceInfoMap& devices,
                                  const QzLogRegionTable& regions) = 0;
  virtual void RunKmdScript(const std::string& script) = 0;
  virtual void PrintInfo(const std::string& line) = 0;
  virtual void PrintErrno(const std::string& line) = 0;
  virtual void LinkKmdLogFiles() = 0;
  virtual void FollowKmdLog() = 0;
  virtual void PrintIpResult(int device, const std::string& name, int code) = 0;
  virtual void PrintDeviceErrno(int device, const std::string& first, const std::string& second) = 0;
  virtual void Collect(bool continuous, const QzDeviceInfoMap& devices, const std::string& pid,
                       int device, const std::string& logModule) = 0;
  virtual int GetUmdLogLevels(std::vector<QzKeyValueList>& levels, std::vector<std::string>& status,
                              const QzUmdProcessMap& processes) = 0;
  virtual int GetUmdProcesses(QzUmdProcessMap& processes) = 0;
  virtual int SetUmdLogLevel(const std::string& subModule, int level, const std::string& pids,
                             const QzUmdProcessMap& processes) = 0;
  virtual void LoadUmdPids() = 0;
  virtual int GetFirmwareLogLevel(int device, char* text) = 0;
  virtual int GetFirmwareLogLevelOnDie(int device, unsigned die, char* text) = 0;
  virtual int CreateOutputDir(const QzDeviceInfoMap& devices, const std::string& logModule) = 0;
  virtual const std::string& GetOutputDir() = 0;
  virtual void SetDeviceDies(const QzDeviceDieMap& deviceDies, const QzDieCountMap& dieCounts) = 0;
  virtual ~QzLogInterface() = default;
  virtual void MonitorProcessMemory(bool continuous, const std::string& pid, int device) = 0;
};

#endif
