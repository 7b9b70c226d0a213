// The library context: the one process-wide object behind the flat API. Its
// start-up discovers the boards (driver layout nodes, PCI scan, network
// cards, virtual functions); afterwards it answers the lookups by index, bus
// id and gpu id, the inactive-device queries, the NIC queries, the layout
// uuids and the driver's system-maintenance mode.
#ifndef QZSML_CORE_QZ_CONTEXT_H
#define QZSML_CORE_QZ_CONTEXT_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/qz_device_iface.h"
#include "core/qz_sys_utils.h"
#include "qzsml.h"

namespace qzsml {

class QzTopology;
class QzProcessManagement;

// One link folder of a layout node.
struct QzLayoutLink {
  uint32_t to = 0;  // the linked node (low 16 bits of the value)
  int type = 0;
  int distance = 0;
};

// One node of the driver's layout, kept under its bus id.
struct QzLayoutNode {
  int deviceIndex = -1;  // index given to the node's function; -1 none
  int nodeId = 0;
  uint32_t gpuId = 0;
  std::string location;
  int drmRenderMinor = 0;
  std::string uniqueId;  // "GPU-" + unique_id, or empty
  bool isVf = false;
  int active = 0;
  std::vector<QzLayoutLink> directLinks;
  std::vector<QzLayoutLink> indirectLinks;
  std::vector<uint32_t> apList;
  int topologyId = -1;
};

// A present but unusable GPU function.
struct QzInactiveDevice {
  QzInactiveDevice() = default;
  QzInactiveDevice(uint32_t gpuId, const std::string& busId, bool bound, const std::string& modelName,
                   int layoutNodeId);
  uint32_t gpuId = 0;
  std::string busId;
  bool bound = false;
  int kind = 0;  // 1 bound, 0 not, 2 once listed as a VF
  std::string modelName;
  int layoutNodeId = -1;
};

// One network card found at start-up.
struct QzNicInfo {
  int index = 0;
  int numaNode = 0;
  std::string busId;
  std::string ibDeviceName;
};

class QzDieInfo {
 public:
  QzDieInfo(uint32_t d, std::shared_ptr<IQzDevice> dev) : die(d), device(std::move(dev)) {}
  uint32_t die = 0;
  std::shared_ptr<IQzDevice> device;
};

using QzLayoutMap = std::map<std::string, QzLayoutNode>;

class QzSmlContext {
 public:
  static constexpr int kNoIndex = 9999;

  static QzSmlContext& Instance();
  ~QzSmlContext();
  QzSmlContext(const QzSmlContext&) = delete;
  QzSmlContext& operator=(const QzSmlContext&) = delete;

  // Discovery: 0, or 2 when no device object was made. `sysUtils` may hand
  // over a wrapper for the topology (nullptr or empty: the default one).
  QzSmlReturn Init(const std::string& pciRoot, std::unique_ptr<QzSysUtils>* sysUtils, int force);
  void SetSysfsRoot(const std::string& root);
  void SetManagerPath(const std::string& path);

  // ---- lookups (no lock; they read what the last start-up left) ----
  std::shared_ptr<IQzDevice> GetDevice(int index) const;
  int GetDeviceCount() const;
  int GetGvmDeviceCount() const;
  size_t GetNicCount() const;
  QzSmlReturn GetNicName(unsigned index, int len, char* buf) const;
  QzSmlReturn GetInactiveDeviceIndexes(int* out) const;
  size_t GetInactiveDeviceCount() const { return inactive_.size(); }
  QzSmlReturn GetInactiveDeviceInfo(int index, QzSmlDeviceInfo* out) const;
  QzSmlReturn GetInactiveDeviceActiveState(int index, int* out) const;
  QzSmlReturn GetInactiveDeviceDieCount(int index, unsigned* out) const;
  QzSmlReturn GetInactiveReasonOnDie(int index, unsigned die, QzSmlInactiveReason* out) const;
  QzSmlReturn GetInactiveReason(int index, QzSmlInactiveReason* out) const;
  std::string GetBusId(int index) const;
  uint32_t GetGpuIdByIndex(int index) const;
  uint32_t GetGpuIdByBusId(const std::string& busId) const;
  int GetRenderMinorByBusId(const std::string& busId) const;
  int GetIndexByGpuId(int gpuId) const;
  int GetIndexByBusId(const std::string& busId) const;
  int GetIndexByLayoutNodeId(int nodeId) const;
  int GetIndexByUuid(const std::string& uuid) const;
  IQzDevice* FindParentDevice(const std::string& busId) const;
  std::shared_ptr<QzDieInfo> GetDieInfo(unsigned key) const;
  std::shared_ptr<QzDieInfo> FindFirstDieInfo(int index) const;
  bool HasDieInfo(const QzDieInfo* info) const;
  const std::unordered_map<uint32_t, std::string>& GetGpuLocationMap() const { return gpuLocations_; }
  const std::unordered_map<uint32_t, uint32_t>& GetGpuLocalIdMap() const { return gpuLocalIds_; }
  QzSmlReturn ReadLayoutUuids(std::string& local, std::vector<std::string>& remote) const;
  QzSmlReturn GetSystemMaintenance(unsigned* out) const;
  QzSmlReturn SetSystemMaintenance(unsigned value) const;
  QzSmlReturn ReadPciSubsystemIds(const std::string& pciFolder, int* subsystemDevice, int* subsystemVendor) const;

  // ---- fields other parts of the library read (read-only after start-up) ----
  const std::string& GetLayoutNodesDir() const { return layoutNodesDir_; }
  const std::string& GetSysfsRoot() const { return sysfsRoot_; }
  const QzLayoutMap& GetLayoutMap() const { return layout_; }
  const std::vector<QzNicInfo>& GetNicList() const { return nics_; }
  bool IsInitialised() const { return initialised_; }

  // ---- topology and process management ----
  // Both exist after the first start-up that made a device object; empty
  // before. Callers hold the copy for the length of a call.
  std::shared_ptr<QzTopology> GetTopology() const { return topology_; }
  std::shared_ptr<QzProcessManagement> GetProcessManagement() const { return processes_; }
  // Process lists and kill all, forwarded to the process management; 6
  // while it does not exist.
  QzSmlReturn GetProcesses(QzSmlProcessInfo* out, unsigned capacity, unsigned* count, int gpuFilter,
                           bool all) const;
  QzSmlReturn GetProcessesV2(QzSmlProcessInfoV2* out, unsigned capacity, unsigned* count, int gpuFilter,
                             bool all) const;
  QzSmlReturn GetProcessesV3(QzSmlProcessInfoV3* out, unsigned capacity, unsigned* count, int gpuFilter,
                             bool all) const;
  QzSmlReturn KillAllProcesses() const;

 private:
  QzSmlContext();

  // Discovery steps.
  void DetectVendorId();
  void LoadLayout();
  static int ReadIntFile(const std::string& path);
  static std::string ReadFirstLineOrUnknown(const std::string& path);
  static void ReadNodeProperties(const std::string& path, QzLayoutNode* node);
  static void ReadLocation(const std::string& path, QzLayoutNode* node);
  static void ReadUniqueId(const std::string& path, QzLayoutNode* node);
  static void ReadLinks(const std::string& folder, std::vector<QzLayoutLink>* links);
  static bool ReadLinkProperties(const std::string& path, QzLayoutLink* link);
  void ScanPciDevices(const std::string& pciRoot);
  bool IdentifyGpu(const std::string& folder, int* vendor, int* device, bool* bound) const;
  static int ReadPciVendorId(const std::string& folder);
  static int ReadPciDeviceId(const std::string& folder);
  static bool IsDeviceSysfsReady(const std::string& folder);
  static bool IsFirstLineReadable(const std::string& path);
  static int GetNicVendorId();
  static bool IsNic(const std::string& folder, int vendor, int nicVendor);
  static bool HasInfinibandEntry(const std::string& folder);
  static bool IsRoceEnabled(const std::string& folder);
  static std::string GetInfinibandName(const std::string& folder);
  void AddNic(const std::string& folder, const std::string& busId);
  static std::shared_ptr<IQzDevice> CreateDevice(const std::string& folder, int vendor, int device);
  int AssignIndex(const std::string& busId, bool bound);
  void ConfigureDevice(int index, const std::shared_ptr<IQzDevice>& device);
  void AddInactiveDevice(const std::string& busId, int pciDeviceId, bool bound,
                         std::vector<QzInactiveDevice>* pending) const;
  void LoadVirtualFunctions();
  static std::vector<QzVfEntry> ParseVfList(const std::string& path);
  static bool IsKernelDriverLoaded(bool* loaded);
  static QzSmlReturn DiagnoseInactiveDevice(const std::string& busId, QzSmlInactiveReason* out);
  // Builds the topology and the process management after a discovery that
  // made a device object. The one place where both are created.
  void BuildTopologyAndProcesses(std::unique_ptr<QzSysUtils> sysUtils, uint64_t processMemoryThreshold);

  int nextGvmIndex_ = 100;
  int gvmBase_ = 100;  // first index of a bound board
  int nextIndex_ = 0;
  int ordinaryCount_ = 0;
  std::string layoutNodesDir_;
  std::string sysfsRoot_;
  std::string managerDir_;
  std::unique_ptr<QzSysUtils> sysUtils_;
  std::shared_ptr<QzTopology> topology_;
  std::shared_ptr<QzProcessManagement> processes_;
  QzLayoutMap layout_;
  std::vector<QzNicInfo> nics_;
  std::map<int, QzInactiveDevice> inactive_;
  std::unordered_map<uint32_t, std::string> gpuLocations_;
  std::unordered_map<uint32_t, uint32_t> gpuLocalIds_;
  std::unordered_map<std::string, int> indexByBusId_;
  std::unordered_map<unsigned, std::shared_ptr<IQzDevice>> devices_;
  std::unordered_map<unsigned, std::shared_ptr<QzDieInfo>> dies_;
  int vendorId_ = 0;
  bool initialised_ = false;
  std::mutex initMutex_;
};

}  // namespace qzsml

#endif
