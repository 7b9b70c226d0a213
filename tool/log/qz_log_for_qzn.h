// Log collector for N-class boards: the user-mode driver logs to the system
// journal and has no per-process log levels.
#ifndef QZTOOL_LOG_QZ_LOG_FOR_QZN_H
#define QZTOOL_LOG_QZ_LOG_FOR_QZN_H

#include <string>

#include "log/qz_log_common.h"

class QzLogForQzn : public QzLogCommon {
 public:
  using QzLogCommon::QzLogCommon;

  void Collect(bool continuous, const QzDeviceInfoMap& devices, const std::string& pid,
               int device, const std::string& logModule) override;
  // The user-mode operations answer without work.
  int GetUmdLogLevels(std::vector<QzKeyValueList>& levels, std::vector<std::string>& status,
                      const QzUmdProcessMap& processes) override;
  int GetUmdProcesses(QzUmdProcessMap& processes) override;
  int SetUmdLogLevel(const std::string& subModule, int level, const std::string& pids,
                     const QzUmdProcessMap& processes) override;
  void LoadUmdPids() override;

 protected:
  // The user-mode thread of a collection pass.
  virtual void CollectUmdJournal(bool continuous);
};

#endif
