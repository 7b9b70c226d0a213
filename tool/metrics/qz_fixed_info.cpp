/*
 * Writes the fixed information of a run as CSV files in the held folder: fixedinfo_common.csv for
 * the host and one fixedinfo_<device>_<die>.csv for each selected die. The constructor registers a
 * handler per key in commonHandlers_ and dieHandlers_ and lists the keys of each group.
 * AddFamilyItems later adds the family, link and display items. Run writes the common file and the
 * die files at once; the die side gives each die a thread that reads its DPM features, sets its
 * mark in featureMarks_ and writes its rows. A value comes from the manual information first, then
 * from the key's handler, else "NA".
 */
#include "metrics/qz_fixed_info.h"

#include <cmath>
#include <exception>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "metrics/qz_csv_file.h"
#include "metrics/qz_die_marks.h"
#include "metrics/qz_manual_info.h"

namespace {

// Group names: the keys of commonGroups_ and dieGroups_, and the first cell of each group's first
// row in a file.
const std::string kTestInfo = "test_info";
const std::string kServerInfo = "server_info";
const std::string kTempInfo = "temp_info";
const std::string kAppInfo = "app_info";
const std::string kVoltageSetting = "voltage_setting";
const std::string kSkuInfo = "sku_info";
const std::string kDieInfo = "die_info";
const std::string kVersionInfo = "version_info";
const std::string kFeatureInfo = "feature_info";
const std::string kLinkSetting = "link_setting";
const std::string kDisplaySetting = "display_setting";

// Runs every task on a thread of its own and joins them in order. A task
// whose thread cannot be started runs on the calling thread instead, so no
// file is left out; an exception of a task is reported, never lets the
// process end.
void RunTasks(const std::vector<std::function<void()>>& tasks) {
  auto guarded = [](const std::function<void()>& task) {
    try {
      task();
    } catch (const std::exception& e) {
      std::cerr << std::string("error: ") + e.what() + "\n";
    }
  };
  std::vector<std::thread> threads;
  // With room for every thread reserved up front, starting the thread is the only failure left in
  // emplace_back.
  threads.reserve(tasks.size());
  for (const auto& task : tasks) {
    try {
      // The std::thread copies both guarded and the task, so neither depends on the caller's
      // storage.
      threads.emplace_back(guarded, task);
    } catch (const std::system_error&) {
      // The fallback runs before the next task is started, so such a task no longer runs alongside
      // the later ones.
      guarded(task);
    }
  }
  // Every started thread must be joined before the vector is destroyed, else std::terminate ends
  // the process.
  for (std::thread& thread : threads) thread.join();
}

// Releases every feature mark when the writers are done, however they end.
class ReleaseMarksOnExit {
 public:
  // A null pointer is accepted when the run shares no marks; the destructor then does nothing.
  explicit ReleaseMarksOnExit(QzDieMarks* marks) : marks_(marks) {}
  // SetAll also frees a waiter on a die whose writer never reached Set, for instance because a
  // task threw before it.
  ~ReleaseMarksOnExit() {
    if (marks_ != nullptr) marks_->SetAll();
  }

 private:
  QzDieMarks* marks_;
};

// An empty list whose reference CommonKeys and DieKeys can return for an unknown group.
const std::vector<std::string> kNoKeys;

}  // namespace

// family_ is the chip family of the map's first entry, or 0 when no device is given; the family
// additions use it for all dies.
QzFixedInfo::QzFixedInfo(QzFolder folder, const QzFixedInfoConfig& config,
                         const QzDeviceInfoMap& devices, const QzDeviceDieMap& dies, bool isa15,
                         std::shared_ptr<QzDieMarks> featureMarks)
    : folder_(std::move(folder)),
      linkSetting_(config.link_setting),
      displaySetting_(config.display_setting),
      devices_(devices),
      dies_(dies),
      recorder_(std::make_shared<QzRecorder>(devices_)),
      commonInfo_(std::make_shared<QzCommonInfo>(devices_, recorder_)),
      isa15_(isa15),
      family_(devices.empty() ? 0 : devices.begin()->second.chipFamily),
      featureMarks_(std::move(featureMarks)) {
  using std::placeholders::_1;
  using std::placeholders::_2;
  using std::placeholders::_3;
  // Handlers are bound to this, so they are valid only while the object lives. Listed keys without
  // a handler (tester, the time windows, temperatures) show "NA" unless the manual information
  // supplies them.
  RegisterCommon("test_time", std::bind(&QzFixedInfo::GetTestTime, this, _1));
  RegisterCommon("product_name", std::bind(&QzFixedInfo::GetProductName, this, _1));
  RegisterCommon("board_name", std::bind(&QzFixedInfo::GetBoardName, this, _1));
  RegisterCommon("architecture", std::bind(&QzFixedInfo::GetArchitecture, this, _1));
  RegisterCommon("CPU_type", std::bind(&QzFixedInfo::GetCpuType, this, _1));
  RegisterCommon("memory_free", std::bind(&QzFixedInfo::GetMemoryFree, this, _1));
  RegisterCommon("memory_total", std::bind(&QzFixedInfo::GetMemoryTotal, this, _1));
  RegisterDie("deviceId", std::bind(&QzFixedInfo::GetDeviceId, this, _1, _2, _3));
  RegisterDie("venderId", std::bind(&QzFixedInfo::GetVendorId, this, _1, _2, _3));
  RegisterDie("OS_version", std::bind(&QzFixedInfo::GetOsVersion, this, _1, _2, _3));
  RegisterDie("PCIe_L1_State", std::bind(&QzFixedInfo::GetPcieL1State, this, _1, _2, _3));
  RegisterDie("enabled_AP_number", std::bind(&QzFixedInfo::GetEnabledApNumber, this, _1, _2, _3));
  // The label is copied into the binding as a std::string, so it does not depend on the loop
  // variable.
  for (const char* key : {"boardType", "board_S/N"}) {
    RegisterDie(key, std::bind(&QzFixedInfo::GetBoardInfo, this, _1, _2, _3, std::string(key)));
  }
  RegisterDie("ASIC_S/N", std::bind(&QzFixedInfo::GetChipSerial, this, _1, _2, _3));
  RegisterDie("VBIOS_version", std::bind(&QzFixedInfo::GetVbiosVersion, this, _1, _2, _3));
  RegisterDie("ZUNA_version", std::bind(&QzFixedInfo::GetZunaVersion, this, _1, _2, _3));
  RegisterDie("HBM_ECC", std::bind(&QzFixedInfo::GetHbmEcc, this, _1, _2, _3));
  // The number is bound as the last argument of GetUnitStates for that key.
  const std::pair<const char*, int> unitStates[] = {
      {"Deep_Sleep_Status_Statistic", 0}, {"DPM_EN", 1}, {"Spread_Spectrum_EN", 2}};
  for (const auto& u : unitStates) {
    RegisterDie(u.first, std::bind(&QzFixedInfo::GetUnitStates, this, _1, _2, _3, u.second));
  }
  const std::pair<const char*, const char*> features[] = {
      {"RAVS_EN", "ravs"}, {"TDC_EN", "tdc"}, {"PCC_EN", "pcc"}};
  for (const auto& f : features) {
    RegisterDie(f.first, std::bind(&QzFixedInfo::GetFeatureState, this, _1, _2, _3,
                                   std::string(f.second)));
  }
  RegisterDie("DRM_EN", std::bind(&QzFixedInfo::GetDrmState, this, _1, _2, _3));
  RegisterDie("LP2", std::bind(&QzFixedInfo::GetLp2State, this, _1, _2, _3));

  // The order of keys inside a group is the order of its rows in the file.
  commonGroups_[kTestInfo] = {"test_time", "tester", "timewindow_start(ms)", "timewindow_end(ms)",
                              "timewindow_interval(ms)"};
  commonGroups_[kServerInfo] = {"product_name", "board_name",   "architecture",  "CPU_type",
                                "memory_free",  "memory_total", "pcie_topo_info"};
  commonGroups_[kTempInfo] = {"environment_temp(C)", "temp_control_head_temp(C)",
                              "temp_control_head_type", "temp_box_temp(C)"};
  commonGroups_[kAppInfo] = {"workload_name", "command"};
  commonGroups_[kVoltageSetting] = kVoltageSettingKeys;
  dieGroups_[kSkuInfo] = {"deviceId", "venderId", "boardType", "board_S/N", "enabled_AP_number"};
  dieGroups_[kDieInfo] = {"ASIC_S/N", "ASIC_corner"};
  dieGroups_[kVersionInfo] = {"VBIOS_version", "ZUNA_version", "OS_version"};
  dieGroups_[kFeatureInfo] = {"Deep_Sleep_Status_Statistic",
                              "Spread_Spectrum_EN",
                              "DPM_EN",
                              "RAVS_EN",
                              "TDC_EN",
                              "PCC_EN",
                              "DRM_EN",
                              "PCIe_L1_State",
                              "LP2",
                              "HBM_ECC",
                              "MGCG",
                              "FGCG",
                              "HBM_SelfRefresh",
                              "YCORE_ECC",
                              "SOC_ECC",
                              "loadline_setting"};
}

QzFixedInfo::~QzFixedInfo() = default;

void QzFixedInfo::RegisterCommon(const std::string& key, CommonHandler handler) {
  // The first handler registered for a key stays, and a second registration of the same key is
  // ignored.
  commonHandlers_.emplace(key, std::move(handler));  // never replaces
}

void QzFixedInfo::RegisterDie(const std::string& key, DieHandler handler) {
  dieHandlers_.emplace(key, std::move(handler));  // never replaces
}

// Unknown devices give family 0, which UnitTableOf and FormatFeatureState treat as having no
// table.
unsigned QzFixedInfo::FamilyOf(int device) const {
  auto found = devices_.find(device);
  return found == devices_.end() ? 0 : found->second.chipFamily;
}

// ---- tables ------------------------------------------------------------------

std::vector<std::string> QzFixedInfo::CommonGroupOrder() const {
  // The common file lists voltage_setting first and test_info last.
  return {kVoltageSetting, kAppInfo, kTempInfo, kServerInfo, kTestInfo};
}

// The order depends on the groups that AddFamilyItems added, so it is asked for only after that
// call. When both optional groups exist, display_setting comes first and feature_info last;
// otherwise feature_info leads.
std::vector<std::string> QzFixedInfo::DieGroupOrder() const {
  const bool link = dieGroups_.count(kLinkSetting) != 0;
  const bool display = dieGroups_.count(kDisplaySetting) != 0;
  if (link && display) {
    return {kDisplaySetting, kSkuInfo, kDieInfo, kVersionInfo, kLinkSetting, kFeatureInfo};
  }
  if (link) return {kFeatureInfo, kLinkSetting, kVersionInfo, kDieInfo, kSkuInfo};
  if (display) return {kFeatureInfo, kDisplaySetting, kVersionInfo, kDieInfo, kSkuInfo};
  return {kFeatureInfo, kVersionInfo, kDieInfo, kSkuInfo};
}

const std::vector<std::string>& QzFixedInfo::CommonKeys(const std::string& group) const {
  auto found = commonGroups_.find(group);
  return found == commonGroups_.end() ? kNoKeys : found->second;
}

const std::vector<std::string>& QzFixedInfo::DieKeys(const std::string& group) const {
  auto found = dieGroups_.find(group);
  return found == dieGroups_.end() ? kNoKeys : found->second;
}

void QzFixedInfo::AddFamilyItems() {
  // Family 2 dies get more version, feature and die rows, each with a handler registered below.
  if (family_ == 2) {
    auto append = [this](const std::string& group, std::initializer_list<const char*> keys) {
      for (const char* key : keys) dieGroups_[group].push_back(key);
    };
    append(kVersionInfo, {"VR0_FW_Version", "VR1_FW_Version", "MCU_FW_Version"});
    append(kFeatureInfo, {"DIDT_EN", "HBM_OTP_EN", "CGCG"});
    append(kDieInfo, {"YCORE_RO(0.75V/75C)", "SOC_RO(0.75V/75C)", "YCORE_Leakage(0.75V/75C)",
                      "SOC_Leakage(0.75V/75C)"});
    using std::placeholders::_1;
    using std::placeholders::_2;
    using std::placeholders::_3;
    // Each coefficient key binds its group number and whether it is a leakage value to
    // GetCoefficientValue.
    const struct {
      const char* key;
      int group;
      bool leakage;
    } coefficients[] = {{"YCORE_RO(0.75V/75C)", 1, false},
                        {"SOC_RO(0.75V/75C)", 8, false},
                        {"YCORE_Leakage(0.75V/75C)", 6, true},
                        {"SOC_Leakage(0.75V/75C)", 7, true}};
    const std::pair<const char*, int> firmware[] = {{"VR0_FW_Version", kVr0FirmwareEntry},
                                                    {"VR1_FW_Version", kVr1FirmwareEntry},
                                                    {"MCU_FW_Version", kMcuFirmwareEntry}};
    for (const auto& f : firmware) {
      RegisterDie(f.first, std::bind(&QzFixedInfo::GetFirmwareVersion, this, _1, _2, _3, f.second));
    }
    const std::pair<const char*, const char*> features[] = {{"DIDT_EN", "didt"},
                                                            {"HBM_OTP_EN", "hbmotp"}};
    for (const auto& f : features) {
      RegisterDie(f.first, std::bind(&QzFixedInfo::GetFeatureState, this, _1, _2, _3,
                                     std::string(f.second)));
    }
    RegisterDie("CGCG", std::bind(&QzFixedInfo::GetCoarseClockGating, this, _1, _2, _3));
    for (const auto& c : coefficients) {
      RegisterDie(c.key, std::bind(&QzFixedInfo::GetCoefficientValue, this, _1, _2, _3, c.group,
                                   c.leakage));
    }
  }
  if (linkSetting_) {
    using std::placeholders::_1;
    using std::placeholders::_2;
    using std::placeholders::_3;
    // PCIe is always the first row of link_setting.
    std::vector<std::string> keys{"PCIe"};
    RegisterDie("PCIe", std::bind(&QzFixedInfo::GetPcieLink, this, _1, _2, _3));
    if (family_ == 2) {
      auto addPort = [&](const std::string& key, unsigned port) {
        keys.push_back(key);
        RegisterDie(key, std::bind(&QzFixedInfo::GetLinkPortInfo, this, _1, _2, _3, port));
      };
      // With isa15 the keys are qzlk{1} to qzlk{3} on ports 0 to 2. Otherwise they are qzlk{1} to
      // qzlk{7} on ports 0 to 6, plus qzlk{PM} on port 7.
      const unsigned ports = isa15_ ? 3 : 7;
      for (unsigned n = 1; n <= ports; ++n) addPort("qzlk{" + std::to_string(n) + "}", n - 1);
      if (!isa15_) addPort("qzlk{PM}", 7);
    }
    // emplace leaves an existing link_setting group as it is.
    dieGroups_.emplace(kLinkSetting, std::move(keys));
  }
  // Display rows exist only when display_setting is asked for and the family is 3.
  if (displaySetting_ && family_ == 3) {
    // No display information is read: these keys have no handler ("NA").
    dieGroups_.emplace(kDisplaySetting,
                       std::vector<std::string>{"resolution", "refresh_rate", "model",
                                                "display_number", "display_connection_mode"});
  }
}

// ---- values ------------------------------------------------------------------

std::string QzFixedInfo::GetCommonValue(const std::string& key) {
  auto handler = commonHandlers_.find(key);
  if (handler == commonHandlers_.end()) return kNotAvailable;
  std::string value;
  // On failure any partial text of the handler is dropped in favour of "NA".
  return handler->second(value) == kQzReturnOk ? value : kNotAvailable;
}

std::string QzFixedInfo::GetDieValue(const std::string& key, int device, unsigned die) {
  auto handler = dieHandlers_.find(key);
  if (handler == dieHandlers_.end()) return kNotAvailable;
  std::string value;
  return handler->second(device, die, value) == kQzReturnOk ? value : kNotAvailable;
}

// ---- writers -----------------------------------------------------------------

void QzFixedInfo::Run() {
  // Constructed before the writers start, so its destructor sets every mark after both tasks are
  // joined, even when RunTasks throws.
  ReleaseMarksOnExit release(featureMarks_.get());
  // The two writers run at the same time. The die side changes only the die maps, and the common
  // writer reads only the common maps.
  RunTasks({[this] { WriteCommonCsv(); }, [this] { WriteDieCsvs(); }});
}

void QzFixedInfo::WriteGroups(
    const std::string& name, const std::vector<std::string>& order,
    const std::unordered_map<std::string, std::vector<std::string>>& groups,
    const std::function<std::string(const std::string&)>& valueOf) {
  // Built before opening, so the failure message names the file as shown even when the open fails.
  const std::string path = folder_.Shown(name);  // as messages name the file
  QzCsvFile file;
  if (!file.Open(folder_, name)) {
    std::cerr << OpenFileFailedText(path) + "\n";
    return;
  }
  for (const std::string& group : order) {
    auto keys = groups.find(group);
    // Groups in the order but absent from the map are skipped, e.g. link_setting when no link
    // setting was asked for.
    if (keys == groups.end()) continue;
    // Only a group's first row names it, e.g. "sku_info,deviceId,<value>" then
    // ",venderId,<value>".
    bool first = true;
    for (const std::string& key : keys->second) {
      const std::string manual = GetManualInfoValue(key);
      // A value is one cell: a line end in it would begin a row of its own.
      const std::string value = FirstLineOf(manual != kNotAvailable ? manual : valueOf(key));
      // The file says its failure. It keeps the rows before: a later row
      // without the one that failed could land in the wrong group.
      if (!file.Write((first ? group : std::string()) + "," + key + "," + value + "\n")) return;
      first = false;
    }
  }
  // Reached only when every row was written; a failed write returns earlier without this call.
  file.Close();
}

void QzFixedInfo::WriteCommonCsv() {
  WriteGroups("fixedinfo_common.csv", CommonGroupOrder(), commonGroups_,
              [this](const std::string& key) { return GetCommonValue(key); });
}

void QzFixedInfo::WriteDieCsvs() {
  // Runs before any die writer starts, because those threads read dieGroups_ and dieHandlers_
  // without a lock.
  AddFamilyItems();
  std::vector<std::function<void()>> writers;
  for (const auto& device : devices_) {
    auto dies = dies_.find(device.first);
    if (dies == dies_.end()) continue;
    for (unsigned die : dies->second) {
      // Device index and die are captured by value, as the loop variables change before the
      // threads run.
      const int index = device.first;
      writers.push_back([this, index, die] { WriteDieCsv(index, die); });
    }
  }
  RunTasks(writers);
}

void QzFixedInfo::WriteDieCsv(int device, unsigned die) {
  // The die's feature states are read before the runtime sampling may switch
  // one off (it waits for this mark), and on C-class runs the fuse
  // coefficients, which the sampling then takes from the cache. A failed
  // read is tried again by the first handler that needs the record.
  FetchDpmFeatures(device, die);
  // Family 2 is the only family whose coefficients are fetched ahead.
  if (family_ == 2) FetchFuseCoefficients(device, die);
  // Set only after the reads above, so a waiter never switches a feature off before this die's
  // states were taken.
  if (featureMarks_) featureMarks_->Set(device, die);
  // For example device 0, die 1 gives fixedinfo_0_1.csv.
  const std::string name = "fixedinfo_" + std::to_string(device) + "_" + std::to_string(die) + ".csv";
  WriteGroups(name, DieGroupOrder(), dieGroups_, [this, device, die](const std::string& key) {
    return GetDieValue(key, device, die);
  });
}

// ---- supporting operations -------------------------------------------------------

std::string QzFixedInfo::StateText(const std::unordered_map<int, std::string>& names, int state) {
  auto found = names.find(state);
  // A state with no name gives empty text, not "NA".
  return found == names.end() ? "" : found->second;
}

// Family 2 uses one table on isa15 runs and another otherwise; any family other than 1 and 2 has
// none.
const QzFeatureUnitTable* QzFixedInfo::UnitTableOf(int device, bool isa15) const {
  switch (FamilyOf(device)) {
    case 1:
      return &kQznFeatureUnitNames;
    case 2:
      return isa15 ? &kQzcIsa15FeatureUnitNames : &kQzcFeatureUnitNames;
    default:
      return nullptr;
  }
}

QzReturn QzFixedInfo::FormatUnitStates(int device, const int* states, int kind,
                                       std::string& value) const {
  // The table maps a kind to pairs of (index into states, unit name). Each unit adds
  // "<name>:<state text>", joined by " & ". Text already in value is kept and followed by " & ".
  const QzFeatureUnitTable* table = UnitTableOf(device, isa15_);
  if (table == nullptr) return kQzReturnFailed;
  auto units = table->find(kind);
  if (units == table->end()) return kQzReturnFailed;
  for (const auto& unit : units->second) {
    if (!value.empty()) value += " & ";
    value += unit.second + ":" + StateText(kEnableStateNames, states[unit.first]);
  }
  return kQzReturnOk;
}

QzReturn QzFixedInfo::FormatFeatureState(int device, const int* states, const std::string& name,
                                         std::string& value) const {
  // Each list pairs an index into states with a feature name. The first pair whose name matches
  // gives the state text, and a name in no pair fails.
  const std::vector<std::pair<int, std::string>>* ids = nullptr;
  switch (FamilyOf(device)) {
    case 1:
      ids = &kQznFeatureIds;
      break;
    case 2:
      ids = &kQzcFeatureIds;
      break;
    default:
      return kQzReturnFailed;
  }
  for (const auto& id : *ids) {
    if (id.second == name) {
      value += StateText(kEnableStateNames, states[id.first]);
      return kQzReturnOk;
    }
  }
  return kQzReturnFailed;
}

float QzFixedInfo::ComputeRoVoltage(float a, float b, float c, float v) {
  // Gives the larger root of a·x² + b·x + c = v. For example a=1, b=0, c=0, v=4: root = sqrt(16) =
  // 4, result (4−0)/2 = 2. A negative discriminant gives NaN from std::sqrt.
  const float root = std::sqrt(b * b - (a * 4) * (c - v));
  return (root - b) / (a + a);
}

float QzFixedInfo::ComputeLeakage(float a, float b, float c, float v) {
  // a·v² + b·v + c; for example a=1, b=2, c=3, v=0.75 gives 0.5625 + 1.5 + 3 = 5.0625.
  return ((a * v) * v + b * v) + c;
}

std::string QzFixedInfo::FormatTwoDecimals(double value) {
  std::ostringstream text;
  // Fixed notation with two decimals, e.g. 3.14159 is written as "3.14".
  text << std::fixed << std::setprecision(2) << value;
  return text.str();
}
