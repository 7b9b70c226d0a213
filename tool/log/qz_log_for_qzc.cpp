#include "log/qz_log_for_qzc.h"

#include "core/qz_tool_constants.h"

void QzLogForQzc::Collect(bool continuous, const QzDeviceInfoMap& devices, const std::string& pid,
                          int device, const std::string& logModule) {
  CollectWith(continuous, devices, pid, device, logModule,
              [this](bool follow) { CollectUmdLog(follow); }, kQzcFirmwareLogRegions);
}
