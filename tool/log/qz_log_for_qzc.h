// Log collector for C-class boards and every class other than N-class.
#ifndef QZTOOL_LOG_QZ_LOG_FOR_QZC_H
#define QZTOOL_LOG_QZ_LOG_FOR_QZC_H

#include <cstdint>
#include <string>

#include "log/qz_log_common.h"

class QzLogForQzc : public QzLogCommon {
 public:
  using QzLogCommon::QzLogCommon;

  void Collect(bool continuous, const QzDeviceInfoMap& devices, const std::string& pid,
               int device, const std::string& logModule) override;
  int GetUmdLogLevels(std::vector<QzKeyValueList>& levels, std::vector<std::string>& status,
                      const QzUmdProcessMap& processes) override;
  int GetUmdProcesses(QzUmdProcessMap& processes) override;
  int SetUmdLogLevel(const std::string& subModule, int level, const std::string& pids,
                     const QzUmdProcessMap& processes) override;
  void LoadUmdPids() override;

 protected:
  // The user-mode thread of a collection pass.
  virtual void CollectUmdLog(bool continuous);

  // Status-change time (seconds) of the port file when it was last read.
  int64_t portFileChangeTime = 0;
};

#endif
