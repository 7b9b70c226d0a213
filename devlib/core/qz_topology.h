// Device topology: how close devices and network cards are to each other,
// which CPUs are local to a device, and which device sits behind a port of a
// device's inter-GPU link.
//
// The object is built once per library start-up from a snapshot of what
// discovery found (layout nodes, network cards, device objects) and is only
// read afterwards.
#ifndef QZSML_CORE_QZ_TOPOLOGY_H
#define QZSML_CORE_QZ_TOPOLOGY_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/qz_context.h"
#include "core/qz_sys_utils.h"
#include "qzsml.h"

namespace qzsml {

// What the topology needs of one device object.
struct QzTopologyDevice {
  std::string busId;
  bool isVirtualFunction = false;
  int dieCount = 1;
  std::string dieDir0;  // die-0 attribute folder, with the trailing slash
};

// Snapshot of the library context taken at start-up.
struct QzTopologySource {
  QzLayoutMap layout;                            // bus id -> node, bus-id order
  std::vector<QzNicInfo> nics;                   // NIC list order
  std::map<int, QzTopologyDevice> devices;       // device objects by index
  std::map<int, std::string> inactiveBusIds;     // unusable boards by index
  int deviceCount = 0;                           // ordinary device objects
};

struct QzNumaNodeInfo {
  int node = 0;
  std::string cpuList;  // first line of local_cpulist, unchanged
  std::set<uint32_t> cpus;
};

class QzTopology {
 public:
  static constexpr int kNoLinkType = 7;
  static constexpr int kNoLinkDistance = 9999;
  // CPU numbers at or above this value are dropped from local_cpulist lines.
  static constexpr uint32_t kMaxCpuNumber = 65536;
  // Depth limit of the walk below a virtual switch link folder.
  static constexpr int kMaxSwitchLinkDepth = 16;

  explicit QzTopology(std::unique_ptr<QzSysUtils> systemUtils);
  QzTopology(std::unique_ptr<QzSysUtils> systemUtils, std::string optPath, std::string sysPath);

  // Fills every table but the switch groups from the snapshot, which the
  // object keeps for its queries.
  void Build(const QzTopologySource& source);
  // Fills the topology kinds and switch groups from "showtopology".
  void LoadSwitchGroups();

  QzSmlReturn GetLinkType(unsigned a, unsigned b, int* type) const;
  QzSmlReturn GetLinkDistance(unsigned a, unsigned b, int* distance) const;
  QzSmlReturn GetLinkTypeWithNic(unsigned nic, unsigned column, int* type) const;
  QzSmlReturn GetNumaNodeMask(unsigned device, unsigned words, unsigned* mask) const;
  QzSmlReturn GetCpuAffinityMask(unsigned device, unsigned words, unsigned* mask) const;
  QzSmlReturn GetCpuList(unsigned device, unsigned len, char* buf) const;
  QzSmlReturn SetCpuAffinity(unsigned device) const;
  QzSmlReturn ClearCpuAffinity(unsigned device) const;
  QzSmlReturn GetLinkedPeer(int device, unsigned port, QzSmlPeerInfo* peer) const;
  QzSmlReturn GetLinkedPeerOnDie(int device, int die, unsigned port, QzSmlPeerInfo* peer) const;
  int GetTopologyId(int device) const;
  void SetTopologyKind(int device, int kind);
  void AddToSwitchGroup(int group, int device);
  int GetPortCount(int device) const;

  static int MapLinkType(int layoutType);
  // Accepts a non-empty local_cpulist line and adds its CPUs to *cpus.
  static bool ParseCpuList(const std::string& line, std::set<uint32_t>* cpus);
  static std::string GetParentBridgeId(const std::string& path);
  static void SplitRootPath(const std::string& path, std::string* rootComplex, std::string* rootPort);
  static std::vector<std::string> SplitPathComponents(const std::string& path);

  // Read-only views for callers and tests.
  const std::vector<std::vector<int>>& LinkTypes() const { return linkTypes_; }
  const std::vector<std::vector<int>>& NicLinkTypes() const { return nicLinkTypes_; }
  const std::vector<std::vector<int>>& Distances() const { return distances_; }
  const std::vector<std::set<uint32_t>>& DeviceNumaNodes() const { return deviceNumaNodes_; }
  const std::unordered_map<uint32_t, QzNumaNodeInfo>& NumaNodes() const { return numaNodes_; }
  const std::unordered_map<uint32_t, std::vector<int>>& SwitchGroups() const { return switchGroups_; }
  const std::unordered_map<std::string, std::vector<std::string>>& SwitchLinks() const {
    return switchLinks_;
  }

 private:
  struct NicPath {
    std::string path;
    std::string bridge;
    std::string rootComplex;
    std::string rootPort;
  };

  void LoadNumaInfo(const QzLayoutMap& layout);
  void ProcessLinks(size_t row, const std::vector<QzLayoutLink>& links,
                    const std::unordered_map<uint32_t, int>& nodeToIndex);
  void FillNicRow(const QzNicInfo& card, std::vector<int>* row);
  int ClassifyPciPath(const NicPath& nic, const std::string& otherBusId);
  int IsLinkedThroughSwitch(const std::string& nicPath, const std::string& otherPath);
  void LoadVirtualSwitchLinks();
  bool ScanSwitchLinkFolder(const std::string& folder);
  void ListLinkFiles(const std::string& folder, int depth, std::vector<std::string>* names) const;
  std::string ResolvePciPath(const std::string& busId) const;
  QzSmlReturn ReadShowTopology(int index, uint32_t* group);
  const QzTopologyDevice* FindDevice(int index) const;
  bool FindSwitchGroup(int device, uint32_t* group) const;
  QzSmlReturn FindPeerInGroup(int device, uint32_t group, unsigned port, QzSmlPeerInfo* peer) const;
  bool IsDeviceRow(unsigned device) const { return device < deviceNumaNodes_.size(); }

  std::string pciRoot_ = "/sys/bus/pci/devices/";
  std::unordered_map<uint32_t, QzNumaNodeInfo> numaNodes_;
  std::vector<std::vector<int>> linkTypes_;
  std::vector<std::vector<int>> nicLinkTypes_;
  std::vector<std::vector<int>> distances_;
  std::vector<std::set<uint32_t>> deviceNumaNodes_;
  std::unordered_map<uint32_t, uint32_t> topologyKinds_;
  std::unordered_map<uint32_t, std::vector<int>> switchGroups_;
  std::unordered_map<std::string, std::vector<std::string>> switchLinks_;
  std::unique_ptr<QzSysUtils> systemUtils_;
  std::string switchLinkOptPath_ = "/opt/pci_switch_link/virtual_switch_links";
  std::string switchLinkSysPath_ = "/sys/kernel/pci_switch_link/virtual_switch_links";
  QzTopologySource source_;
};

// Port table of the inter-GPU link switches: (topology kind, group) -> port -> target group.
struct QzSwitchPortKey {
  uint32_t kind;
  uint32_t group;
  bool operator==(const QzSwitchPortKey& other) const {
    return kind == other.kind && group == other.group;
  }
};
struct QzSwitchPortKeyHash {
  size_t operator()(const QzSwitchPortKey& key) const { return key.kind ^ key.group; }
};
extern const std::unordered_map<QzSwitchPortKey, std::map<uint32_t, uint32_t>, QzSwitchPortKeyHash>
    kSwitchPortTable;

}  // namespace qzsml

#endif
