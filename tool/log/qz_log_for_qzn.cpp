#include "log/qz_log_for_qzn.h"

#include "core/qz_tool_constants.h"

void QzLogForQzn::Collect(bool continuous, const QzDeviceInfoMap& devices, const std::string& pid,
                          int device, const std::string& logModule) {
  CollectWith(continuous, devices, pid, device, logModule,
              [this](bool follow) { CollectUmdJournal(follow); }, kQznFirmwareLogRegions);
}

int QzLogForQzn::GetUmdLogLevels(std::vector<QzKeyValueList>&, std::vector<std::string>&,
                                 const QzUmdProcessMap&) {
  return 0;
}

int QzLogForQzn::GetUmdProcesses(QzUmdProcessMap&) { return 0; }

int QzLogForQzn::SetUmdLogLevel(const std::string&, int, const std::string&,
                                const QzUmdProcessMap&) {
  return 0;
}

void QzLogForQzn::LoadUmdPids() {}
