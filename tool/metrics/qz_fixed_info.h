// The fixed information of a metrics run: what does not change while it runs.
// One common CSV file (test conditions and the server) and one file per
// selected device and die (board, die, versions, power-management features,
// and on request link and display settings), written into the run's held
// temp folder (<output folder>/qzreport_temp/) while the runtime sampling
// goes on.
//
// Every value is looked up by its key: a test condition the operator gave
// (anything but "NA") is written as it is; otherwise the key's value handler
// produces it, and "NA" stands where there is no handler or it fails.
#ifndef QZTOOL_METRICS_QZ_FIXED_INFO_H
#define QZTOOL_METRICS_QZ_FIXED_INFO_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/qz_common_info.h"
#include "core/qz_file_io.h"
#include "core/qz_metrics_config.h"
#include "core/qz_tool_constants.h"
#include "core/qz_tool_types.h"

class QzDieMarks;

class QzFixedInfo {
 public:
  using CommonHandler = std::function<QzReturn(std::string& value)>;
  using DieHandler = std::function<QzReturn(int device, unsigned die, std::string& value)>;

  // The files go into `folder`. `featureMarks`, when given, gets the mark of
  // each device and die once its writer has read the die's DPM feature
  // states (and all marks when Run ends), so the runtime sampling can wait
  // for it before it switches a feature off.
  QzFixedInfo(QzFolder folder, const QzFixedInfoConfig& config,
              const QzDeviceInfoMap& devices, const QzDeviceDieMap& dies, bool isa15,
              std::shared_ptr<QzDieMarks> featureMarks = nullptr);
  virtual ~QzFixedInfo();
  QzFixedInfo(const QzFixedInfo&) = delete;
  QzFixedInfo& operator=(const QzFixedInfo&) = delete;

  // Writes every file: the common writer and the per-die writers run at the
  // same time, each on a thread of its own.
  virtual void Run();

  // The information cache of the run (the runtime sampling takes the fuse
  // coefficients from it).
  std::shared_ptr<const QzRecorder> Records() const { return recorder_; }

  void WriteCommonCsv();
  void WriteDieCsvs();
  void WriteDieCsv(int device, unsigned die);
  // Appends the keys of the reference device's family and the optional
  // groups, and registers their handlers. Called once, before the per-die
  // writers start.
  void AddFamilyItems();

  // The handler's value, or "NA" without a handler or when it fails.
  std::string GetCommonValue(const std::string& key);
  std::string GetDieValue(const std::string& key, int device, unsigned die);

  // Group names of each file in writing order, and the keys of a group.
  std::vector<std::string> CommonGroupOrder() const;
  std::vector<std::string> DieGroupOrder() const;
  const std::vector<std::string>& CommonKeys(const std::string& group) const;
  const std::vector<std::string>& DieKeys(const std::string& group) const;

  // ---- supporting operations of the handlers ----
  // "unit:state & unit:state ...", units of `kind` (0 deep sleep, 1 DPM,
  // 2 spread spectrum) in ascending id, named by the device's own family.
  QzReturn FormatUnitStates(int device, const int* states, int kind, std::string& value) const;
  // The state text of the feature `name` in the device family's feature list.
  QzReturn FormatFeatureState(int device, const int* states, const std::string& name,
                              std::string& value) const;
  static float ComputeRoVoltage(float a, float b, float c, float v);
  static float ComputeLeakage(float a, float b, float c, float v);
  // The name of `state` in a state-name table; "" for a state without one.
  static std::string StateText(const std::unordered_map<int, std::string>& names, int state);
  // Fixed point with two decimals.
  static std::string FormatTwoDecimals(double value);
  // The die's fuse coefficients into the information cache (once; again after
  // a failed read). 0, or 1 when the library call fails.
  QzReturn FetchFuseCoefficients(int device, unsigned die);
  // The die's DPM feature record into the information cache, alike.
  QzReturn FetchDpmFeatures(int device, unsigned die);
  // The deep-sleep state of the die's "hbm" unit.
  QzReturn GetLp2State(int device, unsigned die, std::string& value);

 private:
  void RegisterCommon(const std::string& key, CommonHandler handler);
  void RegisterDie(const std::string& key, DieHandler handler);
  void WriteGroups(const std::string& name, const std::vector<std::string>& order,
                   const std::unordered_map<std::string, std::vector<std::string>>& groups,
                   const std::function<std::string(const std::string&)>& valueOf);
  unsigned FamilyOf(int device) const;
  // The feature unit names of the device's family (nullptr for another family).
  const QzFeatureUnitTable* UnitTableOf(int device, bool isa15) const;

  // Common handlers.
  QzReturn GetTestTime(std::string& value);
  QzReturn GetProductName(std::string& value);
  QzReturn GetBoardName(std::string& value);
  QzReturn GetArchitecture(std::string& value);
  QzReturn GetCpuType(std::string& value);
  QzReturn GetMemoryFree(std::string& value);
  QzReturn GetMemoryTotal(std::string& value);
  // Per-die handlers.
  QzReturn GetDeviceId(int device, unsigned die, std::string& value);
  QzReturn GetVendorId(int device, unsigned die, std::string& value);
  QzReturn GetOsVersion(int device, unsigned die, std::string& value);
  QzReturn GetPcieL1State(int device, unsigned die, std::string& value);
  QzReturn GetEnabledApNumber(int device, unsigned die, std::string& value);
  QzReturn GetPcieLink(int device, unsigned die, std::string& value);
  QzReturn GetLinkPortInfo(int device, unsigned die, std::string& value, unsigned port);
  QzReturn GetBoardInfo(int device, unsigned die, std::string& value, const std::string& key);
  QzReturn GetVbiosVersion(int device, unsigned die, std::string& value);
  // The platform software version of the reference device, whatever the device.
  QzReturn GetZunaVersion(int device, unsigned die, std::string& value);
  QzReturn GetFirmwareVersion(int device, unsigned die, std::string& value, int entry);
  QzReturn GetChipSerial(int device, unsigned die, std::string& value);
  QzReturn GetHbmEcc(int device, unsigned die, std::string& value);
  // Unit states of `kind` (0 deep sleep, 1 DPM, 2 spread spectrum) of the
  // cached DPM feature record.
  QzReturn GetUnitStates(int device, unsigned die, std::string& value, int kind);
  // State of the feature `name` of the cached DPM feature record.
  QzReturn GetFeatureState(int device, unsigned die, std::string& value, const std::string& name);
  // The drm state with the name of the unit it acts on.
  QzReturn GetDrmState(int device, unsigned die, std::string& value);
  QzReturn GetCoarseClockGating(int device, unsigned die, std::string& value);
  // Ring-oscillator voltage (leakage: false) or leakage (true) at 0.75 V of
  // coefficient group `group`.
  QzReturn GetCoefficientValue(int device, unsigned die, std::string& value, int group,
                               bool leakage);

  QzFolder folder_;
  bool linkSetting_ = false;
  bool displaySetting_ = false;
  QzDeviceInfoMap devices_;
  QzDeviceDieMap dies_;
  std::shared_ptr<QzRecorder> recorder_;
  std::shared_ptr<QzCommonInfo> commonInfo_;
  bool isa15_ = false;
  unsigned family_ = 0;  // chip family of the reference (lowest) device
  std::unordered_map<std::string, CommonHandler> commonHandlers_;
  std::unordered_map<std::string, DieHandler> dieHandlers_;
  std::unordered_map<std::string, std::vector<std::string>> commonGroups_;
  std::unordered_map<std::string, std::vector<std::string>> dieGroups_;
  std::shared_ptr<QzDieMarks> featureMarks_;
};

#endif
