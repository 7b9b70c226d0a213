// Test conditions of a metrics run: the "manual_info" section of the
// configuration, published as texts under fixed report keys so that the
// fixed-information writer and the runtime sampler can look them up.
#ifndef QZTOOL_METRICS_QZ_MANUAL_INFO_H
#define QZTOOL_METRICS_QZ_MANUAL_INFO_H

#include <string>
#include <unordered_map>
#include <vector>

#include "core/qz_metrics_config.h"

// The ten voltage-setting keys ("VDD_CORE" ... "VDD_VQPS_1V8"), in order.
extern const std::vector<std::string> kVoltageSettingKeys;
// The 29 published keys, in publishing order.
extern const std::vector<std::string> kManualInfoKeys;
// "NA": what GetManualInfoValue answers for a key that is not in the table.
extern const std::string kManualInfoDefault;
// Key -> published text. Every key of kManualInfoKeys is present from program
// start with the empty text. Written only by QzManualInfo::Publish on the main
// thread before the collection threads start; read without a lock afterwards.
extern std::unordered_map<std::string, std::string> gManualInfoValues;

class QzManualInfo {
 public:
  explicit QzManualInfo(const QzManualInfoConfig& config);
  virtual ~QzManualInfo();

  // Stores every field under its key (insert or replace): texts as they are,
  // numbers in unsigned decimal, the start flag as "true" or "false".
  virtual void Publish();

 private:
  QzManualInfoConfig config_;
};

// The text published for `key`, or "NA" when the table has no such key. Never
// adds a key.
std::string GetManualInfoValue(const std::string& key);

#endif
