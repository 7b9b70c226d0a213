/*
 * Finds this host's GPUs, network cards, driver layout nodes and virtual functions in sysfs, then
 * answers index, bus-id and reason lookups from what it found. Init clears every map under
 * initMutex_ and picks the driver folders. It then runs DetectVendorId, LoadLayout, ScanPciDevices
 * and LoadVirtualFunctions in that order, because each step reads maps the earlier ones filled:
 * the PCI scan matches folder names against layout_, and the virtual-function pass reads devices_
 * and indexByBusId_. Last, it builds the topology and process objects from copies of those maps.
 * Ordinary boards get indexes from 0, bound boards from gvmBase_, and unusable boards come after
 * the usable ones of their class.
 */
#include "core/qz_context.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/qz_constants.h"
#include "core/qz_driver_data_handler.h"
#include "core/qz_sysfs_value.h"
#include "core/qz_device.h"
#include "core/qz_gpu_process.h"
#include "core/qz_platform.h"
#include "core/qz_topology.h"

namespace qzsml {

namespace {

// DetectVendorId copies this into vendorId_, which IdentifyGpu compares each PCI vendor id
// against.
const int kMakerVendorId = 0x7a31;
const int kAltVendorId = 8224;  // 0x2020: accepted for the one board below
const int kAltVendorDeviceId = 0x0a07;
// The NIC vendor used when QZ_SMI_NIC_VENDOR is unset or not valid hex; IsNic also lists it among
// its fixed vendors.
const int kDefaultNicVendor = 0x15b3;

// Calls onPair(key, value) for every line of a properties file that holds a
// blank (key: up to the first blank, value: the rest); false when the file
// cannot be opened.
template <class OnPair>
bool ForEachPropertyLine(const std::string& path, OnPair&& onPair) {
  auto in = platform::OpenInput(path);
  if (!*in) return false;
  std::string line;
  while (std::getline(*in, line)) {
    // Only the first blank splits, so "a b c" gives key "a" and value "b c"; a line with no blank
    // is skipped without stopping the loop.
    const size_t pos = line.find(' ');
    if (pos == std::string::npos) continue;
    onPair(line.substr(0, pos), line.substr(pos + 1));
  }
  return true;
}

// ok is true only when ReadFileValue succeeds; the word is returned either way, so callers must
// test ok before using it.
std::string FirstWordOfFirstLine(const std::string& path, bool* ok) {
  std::string word;
  *ok = ReadFileValue<std::string>(path, KeepLine, &word) == QZ_SML_SUCCESS;
  return word;
}

}  // namespace

// kind starts as 1 for a bound board and 0 otherwise; LoadVirtualFunctions may later overwrite it
// with QZ_SML_DEVICE_KIND_VF.
QzInactiveDevice::QzInactiveDevice(uint32_t g, const std::string& b, bool bnd, const std::string& m, int node)
    : gpuId(g), busId(b), bound(bnd), kind(bnd ? 1 : 0), modelName(m), layoutNodeId(node) {}

// A function-local static, built on the first call; C++ makes that first construction thread-safe.
QzSmlContext& QzSmlContext::Instance() {
  static QzSmlContext context;
  return context;
}

QzSmlContext::QzSmlContext() = default;
QzSmlContext::~QzSmlContext() = default;

// These setters only matter before Init, which fills each path only when it is empty. A root set
// here must end in a slash, because "layout/nodes/" is appended directly.
void QzSmlContext::SetSysfsRoot(const std::string& root) { sysfsRoot_ = root; }
void QzSmlContext::SetManagerPath(const std::string& path) { managerDir_ = path; }

// With force 0, a second call returns at once. Any nonzero force repeats the whole discovery. The
// lock makes concurrent Init calls run one after another.
QzSmlReturn QzSmlContext::Init(const std::string& pciRoot, std::unique_ptr<QzSysUtils>* sysUtils, int force) {
  std::lock_guard<std::mutex> lock(initMutex_);
  if (initialised_ && force == 0) return QZ_SML_SUCCESS;

  // Every map and counter is reset so a forced rerun keeps no entries from before. 100 matches the
  // lowest base that ScanPciDevices gives bound boards.
  layout_.clear();
  nics_.clear();
  inactive_.clear();
  indexByBusId_.clear();
  devices_.clear();
  gpuLocations_.clear();
  gpuLocalIds_.clear();
  dies_.clear();
  nextGvmIndex_ = 100;
  gvmBase_ = 100;
  nextIndex_ = 0;
  ordinaryCount_ = 0;

  // The class root is preferred when it exists. Both choices end in a slash, which the next lines
  // rely on.
  if (sysfsRoot_.empty()) sysfsRoot_ = PathExists(kLibraryPaths.sysfsClassRoot) ? kLibraryPaths.sysfsClassRoot
                                                                            : kLibraryPaths.sysfsFallbackRoot;
  if (managerDir_.empty()) managerDir_ = kLibraryPaths.managerDir;
  layoutNodesDir_ = sysfsRoot_ + "layout/nodes/";

  // The order is required: ScanPciDevices needs layout_ to judge usability, and
  // LoadVirtualFunctions needs the devices and indexes the scan produced.
  DetectVendorId();
  LoadLayout();
  ScanPciDevices(pciRoot);
  LoadVirtualFunctions();

  // Unusable boards and NICs alone do not count. Without a usable device, no topology or process
  // object is built on this call.
  if (devices_.empty()) return QZ_SML_ERROR_NO_DEVICE;

  std::unique_ptr<QzSysUtils> utils;
  // The caller's wrapper is taken only when the pointer and its content are both non-null, which
  // leaves the caller's object empty; otherwise a default one is made.
  if (sysUtils != nullptr && *sysUtils) utils = std::move(*sysUtils);
  if (!utils) utils = std::make_unique<QzSysUtils>();

  // The process memory threshold follows the device with the lowest index,
  // so the choice does not depend on the order of the hash map.
  auto first = std::min_element(devices_.begin(), devices_.end(),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
  // devices_ is non-empty here. With keys {100, 0, 1}, min_element picks 0, so the threshold comes
  // from the first ordinary board.
  BuildTopologyAndProcesses(std::move(utils), VramThresholdForChipFamily(first->second->GetChipFamily()));

  initialised_ = true;
  return QZ_SML_SUCCESS;
}

void QzSmlContext::BuildTopologyAndProcesses(std::unique_ptr<QzSysUtils> sysUtils, uint64_t processMemoryThreshold) {
  QzTopologySource source;
  source.layout = layout_;
  source.nics = nics_;
  for (const auto& entry : devices_) {
    const IQzDevice& device = *entry.second;
    // Topology facts are keyed by device index, both ordinary (from 0) and bound (from gvmBase_).
    QzTopologyDevice& facts = source.devices[static_cast<int>(entry.first)];
    facts.busId = device.GetBusId();
    facts.isVirtualFunction = device.IsVirtualFunction();
    facts.dieCount = device.GetDieCount();
    facts.dieDir0 = device.GetDieDir(0);
  }
  // Inactive boards only contribute their bus ids, keyed by the indexes they were given after the
  // usable boards.
  for (const auto& entry : inactive_) source.inactiveBusIds[entry.first] = entry.second.busId;
  // Only usable ordinary boards are counted here; bound boards are left out.
  source.deviceCount = ordinaryCount_;

  // The wrapper moves into the topology; the context keeps none outside start-up.
  auto topology = std::make_shared<QzTopology>(std::move(sysUtils));
  topology->Build(source);
  topology->LoadSwitchGroups();
  // topology_ is assigned only after Build and LoadSwitchGroups have both finished on the new
  // object.
  topology_ = std::move(topology);

  QzProcessGpuMaps maps;
  maps.gpuLocations = gpuLocations_;
  maps.gpuLocalIds = gpuLocalIds_;
  maps.indexByBusId = indexByBusId_;
  // The process object gets copies of the maps as they are now; later changes to the context's
  // maps do not reach it.
  processes_ = std::make_shared<QzProcessManagement>(sysfsRoot_, processMemoryThreshold, std::move(maps));
}

QzSmlReturn QzSmlContext::GetProcesses(QzSmlProcessInfo* out, unsigned capacity, unsigned* count, int gpuFilter,
                                       bool all) const {
  // The local copy keeps the process object alive for this call. Before Init has built one, the
  // result is DEVICE_NOT_AVAILABLE.
  std::shared_ptr<QzProcessManagement> processes = processes_;
  if (!processes) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  return processes->GetProcesses(out, capacity, count, gpuFilter, all);
}

QzSmlReturn QzSmlContext::GetProcessesV2(QzSmlProcessInfoV2* out, unsigned capacity, unsigned* count,
                                         int gpuFilter, bool all) const {
  std::shared_ptr<QzProcessManagement> processes = processes_;
  if (!processes) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  return processes->GetProcessesV2(out, capacity, count, gpuFilter, all);
}

QzSmlReturn QzSmlContext::GetProcessesV3(QzSmlProcessInfoV3* out, unsigned capacity, unsigned* count,
                                         int gpuFilter, bool all) const {
  std::shared_ptr<QzProcessManagement> processes = processes_;
  if (!processes) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  return processes->GetProcessesV3(out, capacity, count, gpuFilter, all);
}

QzSmlReturn QzSmlContext::KillAllProcesses() const {
  std::shared_ptr<QzProcessManagement> processes = processes_;
  if (!processes) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  return processes->KillAllProcesses();
}

// The vendor id is fixed rather than read from any board.
void QzSmlContext::DetectVendorId() { vendorId_ = kMakerVendorId; }

// ---- layout nodes ---------------------------------------------------------

int QzSmlContext::ReadIntFile(const std::string& path) {
  // Returns 0 both when the file cannot be opened and when ReadIntLine throws a QzSmlReturn, so 0
  // also stands for a read failure.
  auto in = platform::OpenInput(path);
  if (!*in) return 0;
  try {
    return ReadIntLine(*in);
  } catch (QzSmlReturn) {
    return 0;
  }
}

std::string QzSmlContext::ReadFirstLineOrUnknown(const std::string& path) {
  bool ok = false;
  std::string word = FirstWordOfFirstLine(path, &ok);
  // LoadLayout compares this text with "cpu" and "sgpu-sub-dev", so a failed read matches neither
  // type.
  return ok ? word : "unknown";
}

void QzSmlContext::ReadNodeProperties(const std::string& path, QzLayoutNode* node) {
  // Keys are matched exactly, except ap_mask, which only has to occur in the key. A value that
  // does not parse leaves the field as it was.
  ForEachPropertyLine(path, [node](const std::string& key, const std::string& value) {
    int v = 0;
    if (key == "drm_render_minor") {
      if (TryParseSysfsInt(value, &v, 10)) node->drmRenderMinor = v;
    } else if (key.find("ap_mask") != std::string::npos) {
      // The ap number is the key's fourth character read as one decimal digit, and the value is
      // ignored; a key whose fourth character is '5' appends 5.
      if (key.size() > 3 && TryParseSysfsInt(key.substr(3, 1), &v, 10)) node->apList.push_back(static_cast<uint32_t>(v));
    } else if (key == "is_vf") {
      if (TryParseSysfsInt(value, &v, 10)) node->isVf = v != 0;
    } else if (key == "topology_id") {
      if (TryParseSysfsInt(value, &v, 10)) node->topologyId = v;
    }
  });
}

void QzSmlContext::ReadLocation(const std::string& path, QzLayoutNode* node) {
  bool ok = false;
  std::string word = FirstWordOfFirstLine(path, &ok);
  // On a failed read the location stays unchanged, and LoadLayout then drops the node, since an
  // empty location has no ':' or '.'.
  if (ok) node->location = word;
}

void QzSmlContext::ReadUniqueId(const std::string& path, QzLayoutNode* node) {
  auto in = platform::OpenInput(path);
  std::string line;
  // A first line "1a2b" gives "GPU-1a2b". A missing file or an empty first line leaves uniqueId
  // unchanged.
  if (*in && std::getline(*in, line) && !line.empty()) node->uniqueId = "GPU-" + line;
}

// True only if the file opened and both "type" and "to" parsed; "distance" is optional and becomes
// 0 when it does not parse. A repeated key keeps its last value.
bool QzSmlContext::ReadLinkProperties(const std::string& path, QzLayoutLink* link) {
  bool typeOk = false;
  bool toOk = false;
  const bool opened = ForEachPropertyLine(path, [&](const std::string& key, const std::string& value) {
    int v = 0;
    if (key == "type") {
      typeOk = TryParseSysfsInt(value, &v, 10);
      if (typeOk) link->type = v;
    } else if (key == "to") {
      toOk = TryParseSysfsInt(value, &v, 10);
      if (toOk) link->to = static_cast<uint32_t>(v);
      // Only the low 16 bits of the target are kept, so 0x12345 becomes 0x2345.
      link->to &= 0xffffu;
    } else if (key == "distance") {
      link->distance = 0;
      if (TryParseSysfsInt(value, &v, 10)) link->distance = v;
    }
  });
  return opened && typeOk && toOk;
}

// folder must end in a slash. Each entry is a link folder holding a properties file, and links
// whose properties fail are dropped.
void QzSmlContext::ReadLinks(const std::string& folder, std::vector<QzLayoutLink>* links) {
  for (const std::string& entry : platform::ListDir(folder)) {
    QzLayoutLink link;
    if (ReadLinkProperties(folder + entry + "/properties", &link)) links->push_back(link);
  }
}

void QzSmlContext::LoadLayout() {
  if (!platform::IsDirectory(layoutNodesDir_)) return;
  for (const std::string& name : platform::ListDir(layoutNodesDir_)) {
    // Only all-digit folder names can be nodes.
    if (!IsDecimalText(name)) continue;
    // A folder name too large for a node number names no node.
    int nodeId = 0;
    if (!TryParseSysfsInt(name, &nodeId, 10)) continue;
    const std::string dir = layoutNodesDir_ + name;
    // "gid" is preferred over "gpu_id". A missing or unreadable file gives 0.
    const int gpuId = PathExists(dir + "/gid") ? ReadIntFile(dir + "/gid") : ReadIntFile(dir + "/gpu_id");
    const std::string type = ReadFirstLineOrUnknown(dir + "/type");
    // Only a CPU node with gpu id 0 is skipped; a "cpu" node with a nonzero id is kept.
    if (gpuId == 0 && type == "cpu") continue;

    QzLayoutNode node;
    node.nodeId = nodeId;
    node.gpuId = static_cast<uint32_t>(gpuId);
    ReadNodeProperties(dir + "/properties", &node);
    ReadLocation(dir + "/location", &node);
    // The location must look like a PCI bus id such as "0000:3b:00.0", with both ':' and '.';
    // otherwise the node is dropped before any map sees it.
    if (node.location.find(':') == std::string::npos || node.location.find('.') == std::string::npos) continue;
    // emplace does not overwrite, so the first node seen with a given gpu id keeps its location.
    gpuLocations_.emplace(node.gpuId, node.location);

    // Slice sub-devices only add their location and local id. They never enter layout_, so they
    // never receive a device index.
    if (type == "sgpu-sub-dev") {
      unsigned localId = 0;
      if (ReadFileValue<unsigned>(dir + "/local_id", KeepLine, &localId) == QZ_SML_SUCCESS) {
        gpuLocalIds_.emplace(node.gpuId, localId);
      }
      continue;
    }
    int active = 0;
    if (ReadFileValue<int>(dir + "/active", KeepLine, &active) == QZ_SML_SUCCESS) node.active = active;
    ReadUniqueId(dir + "/unique_id", &node);
    ReadLinks(dir + "/direct_links/", &node.directLinks);
    ReadLinks(dir + "/indirect_links/", &node.indirectLinks);
    // layout_ is keyed by location, that is the bus id, which ScanPciDevices compares with PCI
    // folder names; a second node with the same location is dropped.
    layout_.emplace(node.location, std::move(node));
  }
}

// ---- PCI scan -------------------------------------------------------------

int QzSmlContext::ReadPciVendorId(const std::string& folder) {
  // The first line is read as hex. -1 marks a missing file or text that does not parse.
  auto in = platform::OpenInput(folder + "/" + kPciAttributeNames.vendor);
  if (!*in) return -1;
  std::string line;
  int v = 0;
  if (!std::getline(*in, line) || !TryParseSysfsInt(line, &v, 16)) return -1;
  return v;
}

int QzSmlContext::ReadPciDeviceId(const std::string& folder) {
  auto in = platform::OpenInput(folder + "/" + kPciAttributeNames.device);
  if (!*in) return -1;
  std::string line;
  int v = 0;
  if (!std::getline(*in, line) || !TryParseSysfsInt(line, &v, 16)) return -1;
  return v;
}

// vendor and device are always written, so the caller can test for a NIC with the vendor even when
// this returns false. Vendor 0x2020 counts only together with device 0x0a07.
bool QzSmlContext::IdentifyGpu(const std::string& folder, int* vendor, int* device, bool* bound) const {
  *vendor = ReadPciVendorId(folder);
  *device = ReadPciDeviceId(folder);
  *bound = false;
  if (*device == -1) return false;
  const bool gpu = *vendor == vendorId_ || (*vendor == kAltVendorId && *device == kAltVendorDeviceId);
  if (!gpu) return false;
  const std::string driver = platform::RealPath(folder + "/driver");
  *bound = !driver.empty() && driver.find("QZGVM") != std::string::npos;
  return true;
}

bool QzSmlContext::IsFirstLineReadable(const std::string& path) {
  auto in = platform::OpenInput(path);
  std::string line;
  // True when the file opens and yields one line, even an empty one.
  return *in && static_cast<bool>(std::getline(*in, line));
}

bool QzSmlContext::IsDeviceSysfsReady(const std::string& folder) {
  return IsFirstLineReadable(folder + "/smi/" + "pcipowerstate") &&
         IsFirstLineReadable(folder + "/smi/" + "showvendorid");
}

int QzSmlContext::GetNicVendorId() {
  const char* env = std::getenv("QZ_SMI_NIC_VENDOR");
  int v = 0;
  // The variable is read as hex, so "15b3" gives 0x15b3; text that does not parse falls back to
  // the default.
  if (env != nullptr && TryParseSysfsInt(env, &v, 16)) return v;
  return kDefaultNicVendor;
}

bool QzSmlContext::HasInfinibandEntry(const std::string& folder) {
  return !platform::ListDir(folder + "/infiniband").empty();
}

bool QzSmlContext::IsRoceEnabled(const std::string& folder) { return ReadIntFile(folder + "/roce_enable") != 0; }

bool QzSmlContext::IsNic(const std::string& folder, int vendor, int nicVendor) {
  // Both conditions must hold: a listed vendor, and either an infiniband entry or a nonzero
  // roce_enable, where a missing file reads as 0.
  const bool knownVendor = vendor == 0x15b3 || vendor == 0x14e4 || vendor == 0x1f67 || vendor == nicVendor;
  return knownVendor && (HasInfinibandEntry(folder) || IsRoceEnabled(folder));
}

std::string QzSmlContext::GetInfinibandName(const std::string& folder) {
  const auto names = platform::ListDir(folder + "/infiniband");
  return names.empty() ? "unknown" : names.front();
}

// A card that passed IsNic through roce_enable alone but has no infiniband entry is dropped.
// Indexes are positions in nics_, so they run 0, 1, 2 without gaps.
void QzSmlContext::AddNic(const std::string& folder, const std::string& busId) {
  const std::string name = GetInfinibandName(folder);
  if (name == "unknown") return;
  QzNicInfo nic;
  nic.index = static_cast<int>(nics_.size());
  nic.numaNode = ReadNumaNode(folder);
  nic.busId = busId;
  nic.ibDeviceName = name;
  nics_.push_back(std::move(nic));
}

std::shared_ptr<IQzDevice> QzSmlContext::CreateDevice(const std::string& folder, int vendor, int device) {
  QzDeviceFactory factory;
  return factory.Create(folder, vendor, device);
}

int QzSmlContext::AssignIndex(const std::string& busId, bool bound) {
  // Bound boards draw from nextGvmIndex_ and are never stamped on a layout node, so the
  // layout-based lookups below cannot find them.
  if (bound) return nextGvmIndex_++;
  const int index = nextIndex_++;
  auto node = layout_.find(busId);
  // Ordinary boards stamp their index on the layout node; GetIndexByGpuId and its siblings find
  // boards only through this field.
  if (node != layout_.end()) node->second.deviceIndex = index;
  return index;
}

void QzSmlContext::ConfigureDevice(int index, const std::shared_ptr<IQzDevice>& device) {
  device->SetIndex(index);
  auto node = layout_.find(device->GetBusId());
  // A board without a layout node, which for usable boards means a bound one, gets all eight ap
  // numbers 0 to 7 and the GVM kind.
  if (node != layout_.end()) {
    device->SetGpuId(node->second.gpuId);
    device->SetLayoutNodeId(node->second.nodeId);
    device->SetUuid(node->second.uniqueId);
    device->SetApList(node->second.apList);
    device->SetKind(node->second.isVf ? QZ_SML_DEVICE_KIND_VF : QZ_SML_DEVICE_KIND_NATIVE);
  } else {
    device->SetApList({0, 1, 2, 3, 4, 5, 6, 7});
    device->SetKind(QZ_SML_DEVICE_KIND_GVM);
  }
  // The die count must be known before ScanPciDevices reads GetDieCount to create die records.
  device->DetectDieCount();
  (void)device->ReadDieId();
  QzDriverDataHandlerFactory factory;
  device->SetDriverDataHandler(factory.Create());
}

void QzSmlContext::AddInactiveDevice(const std::string& busId, int pciDeviceId, bool bound,
                                     std::vector<QzInactiveDevice>* pending) const {
  // Without a layout node, the record keeps gpu id 0 and node -1; the reason and state methods
  // later test for that -1.
  uint32_t gpuId = 0;
  int nodeId = -1;
  auto node = layout_.find(busId);
  if (node != layout_.end()) {
    gpuId = node->second.gpuId;
    nodeId = node->second.nodeId;
  }
  auto model = kDeviceIdToModelName.find(static_cast<unsigned>(pciDeviceId));
  // An id missing from the table shows as its hex text, formatted by FormatHexId.
  const std::string name = model != kDeviceIdToModelName.end() ? model->second : FormatHexId(pciDeviceId);
  pending->emplace_back(gpuId, busId, bound, name, nodeId);
}

// Two passes: the first classifies every folder and counts ordinary functions, so the base for
// bound boards is known before the second pass hands out indexes.
void QzSmlContext::ScanPciDevices(const std::string& pciRoot) {
  const std::vector<std::string> names = platform::ListDir(pciRoot);  // byte order = bus-id order
  const int nicVendor = GetNicVendorId();
  struct Gpu {
    std::string name;
    std::string folder;
    int vendor;
    int deviceId;
    bool bound;
    bool usable;
  };
  std::vector<Gpu> gpus;
  int ordinaryFunctions = 0;
  for (const std::string& name : names) {
    const std::string folder = pciRoot + "/" + name;
    Gpu gpu{name, folder, 0, 0, false, false};
    if (!IdentifyGpu(folder, &gpu.vendor, &gpu.deviceId, &gpu.bound)) {
      // A folder that is not a GPU may still be a network card.
      if (IsNic(folder, gpu.vendor, nicVendor)) AddNic(folder, name);
      continue;
    }
    // A board is usable when its smi files are readable and it is either bound or has a layout
    // node with its bus id.
    gpu.usable = IsDeviceSysfsReady(folder) && (gpu.bound || layout_.find(name) != layout_.end());
    // Unusable ordinary functions are counted too, so their later indexes also stay below the
    // bound base.
    if (!gpu.bound) ++ordinaryFunctions;
    gpus.push_back(std::move(gpu));
  }
  // Bound boards are numbered from 100, or after the last ordinary function
  // when there are more than 100 of those, so no two boards share an index.
  nextGvmIndex_ = gvmBase_ = std::max(100, ordinaryFunctions);

  // Inactive boards get indexes only after every usable board: with ordinary boards A usable, B
  // unusable, C usable, A gets 0, C gets 1 and B gets 2.
  std::vector<QzInactiveDevice> pending;
  // Ordinary dies are numbered without gaps across boards in scan order: a two-die board then a
  // one-die board gives keys 0, 1 and 2.
  unsigned dieKey = 0;
  for (const Gpu& gpu : gpus) {
    if (!gpu.usable) {
      AddInactiveDevice(gpu.name, gpu.deviceId, gpu.bound, &pending);
      continue;
    }
    std::shared_ptr<IQzDevice> device = CreateDevice(gpu.folder, gpu.vendor, gpu.deviceId);
    const int index = AssignIndex(gpu.name, gpu.bound);
    ConfigureDevice(index, device);
    devices_.emplace(static_cast<unsigned>(index), device);
    indexByBusId_.emplace(gpu.name, index);
    if (!gpu.bound) {
      ++ordinaryCount_;
      for (int die = 0; die < device->GetDieCount(); ++die) {
        dies_.emplace(dieKey++, std::make_shared<QzDieInfo>(static_cast<uint32_t>(die), device));
      }
    } else {
      // A bound board has one die record, keyed by its own device index.
      dies_.emplace(static_cast<unsigned>(index), std::make_shared<QzDieInfo>(0u, device));
    }
  }
  for (const QzInactiveDevice& record : pending) {
    // Bound inactive boards draw from nextGvmIndex_ after all usable bound boards.
    const int index = AssignIndex(record.busId, record.bound);
    inactive_.emplace(index, record);
  }
}

// ---- virtual functions ----------------------------------------------------

std::vector<QzVfEntry> QzSmlContext::ParseVfList(const std::string& path) {
  // With lines "VF #3", "BusId:0000:3c:00.1" and "VF State:Active", the result is entry 3 with
  // that bus id and state 2. A header whose number does not parse is skipped.
  std::vector<QzVfEntry> list;
  auto in = platform::OpenInput(path);
  if (!*in) return list;
  static const std::string kVf = "VF #";
  static const std::string kBusId = "BusId:";
  static const std::string kState = "VF State:";
  std::string line;
  while (std::getline(*in, line)) {
    const size_t vfPos = line.find(kVf);
    if (vfPos == std::string::npos) continue;
    QzVfEntry entry;
    if (!TryParseSysfsInt(line.substr(vfPos + kVf.size()), &entry.vfNumber, 10)) continue;
    bool haveBus = false;
    bool haveState = false;
    // Lines are read until both the bus id and the state are found. An entry is still added when
    // the file ends first, with whatever fields were filled.
    while (!(haveBus && haveState) && std::getline(*in, line)) {
      size_t pos;
      if ((pos = line.find(kBusId)) != std::string::npos) {
        entry.busId = line.substr(pos + kBusId.size());
        haveBus = true;
      } else if ((pos = line.find(kState)) != std::string::npos) {
        // Only text exactly equal to "Active" after the marker gives 2; any other text gives 1.
        // The bus id likewise keeps everything after its marker.
        entry.state = line.substr(pos + kState.size()) == "Active" ? 2 : 1;
        haveState = true;
      }
    }
    list.push_back(entry);
  }
  return list;
}

void QzSmlContext::LoadVirtualFunctions() {
  // Usable bound boards hold consecutive indexes from gvmBase_, so the first missing index ends
  // the walk; inactive bound boards come after them.
  for (int i = gvmBase_; i < nextGvmIndex_; ++i) {
    auto it = devices_.find(static_cast<unsigned>(i));
    if (it == devices_.end()) break;
    const std::shared_ptr<IQzDevice>& parent = it->second;
    for (const QzVfEntry& entry : ParseVfList(parent->GetSysfsPath() + "/" + kPciAttributeNames.gpuvf)) {
      auto idx = indexByBusId_.find(entry.busId);
      // A child that became a usable board is linked to its parent. An inactive child is
      // relabelled as a VF and takes the parent's model name.
      if (idx != indexByBusId_.end()) {
        auto child = devices_.find(static_cast<unsigned>(idx->second));
        if (child != devices_.end()) parent->AddChild(static_cast<unsigned>(idx->second), child->second);
      } else {
        for (auto& kv : inactive_) {
          if (kv.second.busId == entry.busId) {
            kv.second.kind = QZ_SML_DEVICE_KIND_VF;
            kv.second.modelName = parent->GetModelName();
            break;
          }
        }
      }
      parent->AddVfEntry(entry.busId, entry);
    }
  }
}

// ---- lookups --------------------------------------------------------------

std::shared_ptr<IQzDevice> QzSmlContext::GetDevice(int index) const {
  // Negative indexes and unknown indexes both give nullptr.
  if (index < 0) return nullptr;
  auto it = devices_.find(static_cast<unsigned>(index));
  return it == devices_.end() ? nullptr : it->second;
}

// Counts only usable ordinary boards.
int QzSmlContext::GetDeviceCount() const { return ordinaryCount_; }

// Usable bound boards are whatever remains in devices_ after the ordinary ones.
int QzSmlContext::GetGvmDeviceCount() const { return static_cast<int>(devices_.size()) - ordinaryCount_; }

size_t QzSmlContext::GetNicCount() const { return nics_.size(); }

QzSmlReturn QzSmlContext::GetNicName(unsigned index, int len, char* buf) const {
  // A length below 1 leaves no room even for the terminator.
  if (len <= 0 || buf == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  if (index >= nics_.size()) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  const std::string& name = nics_[index].ibDeviceName;
  // At most len - 1 characters are copied and then terminated, so name "abcdef" with len 4 yields
  // "abc" and still returns success.
  const size_t bound = std::min(static_cast<size_t>(len), name.size() + 1);
  std::snprintf(buf, bound, "%s", name.c_str());
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzSmlContext::GetInactiveDeviceIndexes(int* out) const { return ListMapKeys(inactive_, out); }

QzSmlReturn QzSmlContext::GetInactiveDeviceInfo(int index, QzSmlDeviceInfo* out) const {
  auto it = inactive_.find(index);
  if (it == inactive_.end()) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  const QzInactiveDevice& r = it->second;
  // Inactive boards report no uuid and chip family 0; bus id and model text are cut to the size of
  // the output fields.
  out->index = index;
  std::snprintf(out->busId, sizeof out->busId, "%s", r.busId.c_str());
  out->gpuId = r.gpuId;
  out->uuid[0] = '\0';
  out->chipFamily = 0;
  out->kind = static_cast<uint32_t>(r.kind);
  std::snprintf(out->modelName, sizeof out->modelName, "%s", r.modelName.c_str());
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzSmlContext::GetInactiveDeviceActiveState(int index, int* out) const {
  auto it = inactive_.find(index);
  if (it == inactive_.end()) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  // An unbound board without a layout node gives a SYSFS error; every other inactive board reports
  // state 0.
  if (!it->second.bound && it->second.layoutNodeId == -1) return QZ_SML_ERROR_SYSFS;
  *out = 0;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzSmlContext::GetInactiveDeviceDieCount(int index, unsigned* out) const {
  auto it = inactive_.find(index);
  if (it == inactive_.end()) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  *out = platform::IsDirectory(kPciDevicesRoot + "/" + it->second.busId + "/smi1") ? 2u : 1u;
  return QZ_SML_SUCCESS;
}

// Returns false only when /proc/modules cannot be read. Any line containing "tavren", even as part
// of a longer name, counts as loaded.
bool QzSmlContext::IsKernelDriverLoaded(bool* loaded) {
  auto in = platform::OpenInput("/proc/modules");
  if (!*in) return false;
  *loaded = false;
  std::string line;
  while (std::getline(*in, line)) {
    if (line.find("tavren") != std::string::npos) {
      *loaded = true;
      break;
    }
  }
  return true;
}

QzSmlReturn QzSmlContext::DiagnoseInactiveDevice(const std::string& busId, QzSmlInactiveReason* out) {
  bool loaded = false;
  if (!IsKernelDriverLoaded(&loaded)) return QZ_SML_ERROR_SYSFS;
  // Driver absent gives 100. When the driver is loaded, a pcipowerstate file that exists but
  // cannot be read gives 102, and anything else gives 101.
  int code = kInactiveReasonDriverNotFound;
  if (loaded) {
    const std::string state = kPciDevicesRoot + "/" + busId + "/smi/" + "pcipowerstate";
    code = PathExists(state) && !IsFirstLineReadable(state) ? kInactiveReasonSysfsUnaccessible : kInactiveReasonLayoutNodeNotFound;
  }
  out->code = code;
  std::snprintf(out->text, sizeof out->text, "%s", kInactiveReasonTexts.at(code).c_str());
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzSmlContext::GetInactiveReasonOnDie(int index, unsigned die, QzSmlInactiveReason* out) const {
  auto it = inactive_.find(index);
  if (it == inactive_.end()) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  const QzInactiveDevice& r = it->second;
  // Without a layout node, a bound board always reports the compatibility reason (103); an unbound
  // one is diagnosed from the driver and sysfs, whatever the die.
  if (r.layoutNodeId == -1) {
    if (r.bound) {
      out->code = kInactiveReasonCompatibilityCheckFailed;
      std::snprintf(out->text, sizeof out->text, "%s",
                    kInactiveReasonTexts.at(kInactiveReasonCompatibilityCheckFailed).c_str());
      return QZ_SML_SUCCESS;
    }
    return DiagnoseInactiveDevice(r.busId, out);
  }
  std::string path = layoutNodesDir_ + std::to_string(r.layoutNodeId) + "/inactive_reason";
  // Die 0 reads "inactive_reason", and die 1 reads "inactive_reason1".
  if (die != 0) path += std::to_string(die);
  return ReadInactiveReasonFile(path, true, out);
}

QzSmlReturn QzSmlContext::GetInactiveReason(int index, QzSmlInactiveReason* out) const {
  unsigned count = 0;
  QzSmlReturn rc = GetInactiveDeviceDieCount(index, &count);
  if (rc != QZ_SML_SUCCESS) return rc;
  // Dies are tried in order and the first nonzero code stops the loop; when every die reports 0,
  // out holds the last die's answer and the call still succeeds.
  for (unsigned die = 0; die < count; ++die) {
    rc = GetInactiveReasonOnDie(index, die, out);
    if (rc != QZ_SML_SUCCESS) return rc;
    if (out->code != 0) break;
  }
  return QZ_SML_SUCCESS;
}

std::string QzSmlContext::GetBusId(int index) const {
  // Usable boards are checked first, then inactive ones; an unknown index gives an empty string.
  if (auto device = GetDevice(index)) return device->GetBusId();
  auto it = inactive_.find(index);
  return it == inactive_.end() ? std::string() : it->second.busId;
}

// Bound boards are never stamped on a layout node, so their indexes always give 0.
uint32_t QzSmlContext::GetGpuIdByIndex(int index) const {
  // A node whose function got no index matches no index.
  for (const auto& kv : layout_)
    if (kv.second.deviceIndex >= 0 && kv.second.deviceIndex == index) return kv.second.gpuId;
  return 0;
}

uint32_t QzSmlContext::GetGpuIdByBusId(const std::string& busId) const {
  auto it = layout_.find(busId);
  return it == layout_.end() ? 0 : it->second.gpuId;
}

int QzSmlContext::GetRenderMinorByBusId(const std::string& busId) const {
  auto it = layout_.find(busId);
  return it == layout_.end() ? 0 : it->second.drmRenderMinor;
}

int QzSmlContext::GetIndexByGpuId(int gpuId) const {
  // Only the low 16 bits are compared, so 0x10002 matches a node whose gpu id is 2.
  const uint32_t low = static_cast<uint32_t>(gpuId) & 0xffffu;
  for (const auto& kv : layout_)
    if (kv.second.gpuId == low && kv.second.deviceIndex >= 0) return kv.second.deviceIndex;
  return kNoIndex;
}

int QzSmlContext::GetIndexByBusId(const std::string& busId) const {
  auto it = indexByBusId_.find(busId);
  return it == indexByBusId_.end() ? kNoIndex : it->second;
}

// Only nodes stamped with an index can match; with equal values, the hash order decides which node
// answers.
int QzSmlContext::GetIndexByLayoutNodeId(int nodeId) const {
  for (const auto& kv : layout_)
    if (kv.second.nodeId == nodeId && kv.second.deviceIndex >= 0) return kv.second.deviceIndex;
  return kNoIndex;
}

// Stored uuids carry the "GPU-" prefix added by ReadUniqueId, so the search text must include it.
int QzSmlContext::GetIndexByUuid(const std::string& uuid) const {
  for (const auto& kv : layout_)
    if (kv.second.uniqueId == uuid && kv.second.deviceIndex >= 0) return kv.second.deviceIndex;
  return kNoIndex;
}

// Only usable bound boards are searched, using the same consecutive-index walk as
// LoadVirtualFunctions.
IQzDevice* QzSmlContext::FindParentDevice(const std::string& busId) const {
  for (int i = gvmBase_; i < nextGvmIndex_; ++i) {
    auto it = devices_.find(static_cast<unsigned>(i));
    if (it == devices_.end()) break;
    const QzVfTable& table = it->second->GetVfTable();
    if (table.find(busId) != table.end()) return it->second.get();
  }
  return nullptr;
}

std::shared_ptr<QzDieInfo> QzSmlContext::GetDieInfo(unsigned key) const {
  auto it = dies_.find(key);
  return it == dies_.end() ? nullptr : it->second;
}

std::shared_ptr<QzDieInfo> QzSmlContext::FindFirstDieInfo(int index) const {
  for (const auto& kv : dies_)
    if (kv.second->die == 0 && kv.second->device->GetIndex() == index) return kv.second;
  return nullptr;
}

// This compares pointer identity only; it tells whether the record is one this context created.
bool QzSmlContext::HasDieInfo(const QzDieInfo* info) const {
  for (const auto& kv : dies_)
    if (kv.second.get() == info) return true;
  return false;
}

// The value is the text after the first blank. The last "local_uuid" line wins, every
// "remote_uuid" line is appended, and no local uuid means a SYSFS error.
QzSmlReturn QzSmlContext::ReadLayoutUuids(std::string& local, std::vector<std::string>& remote) const {
  if (sysfsRoot_.empty()) return QZ_SML_ERROR_SYSFS;  // not started: no driver folder known
  auto in = platform::OpenInput(sysfsRoot_ + "layout/properties");
  if (!*in) return QZ_SML_ERROR_SYSFS;
  local.clear();
  remote.clear();
  std::string line;
  while (std::getline(*in, line)) {
    const size_t blank = line.find(' ');
    const std::string after = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (line.find("local_uuid") != std::string::npos) {
      local = after;
    } else if (line.find("remote_uuid") != std::string::npos) {
      remote.push_back(after);
    }
  }
  return local.empty() ? QZ_SML_ERROR_SYSFS : QZ_SML_SUCCESS;
}

QzSmlReturn QzSmlContext::GetSystemMaintenance(unsigned* out) const {
  // managerDir_ is empty only when neither Init nor SetManagerPath has set it.
  if (managerDir_.empty()) return QZ_SML_ERROR_SYSFS;  // not started: no manager folder known
  return ReadFileValue<unsigned>(managerDir_ + "/" + "system_maintenance", KeepLine, out);
}

QzSmlReturn QzSmlContext::SetSystemMaintenance(unsigned value) const {
  if (managerDir_.empty()) return QZ_SML_ERROR_SYSFS;
  const std::string path = managerDir_ + "/" + "system_maintenance";
  // The write is attempted only after the file is found writable; otherwise the result is
  // PERMISSION_DENIED.
  if (!PathWritable(path)) return QZ_SML_ERROR_PERMISSION_DENIED;
  return WriteFileValue<unsigned>(path, value);
}

QzSmlReturn QzSmlContext::ReadPciSubsystemIds(const std::string& pciFolder, int* subsystemDevice,
                                              int* subsystemVendor) const {
  // ReadIntLine reports failure by throwing a QzSmlReturn, which is returned. The device id is
  // read first, so it may already be written when the vendor read fails.
  try {
    auto dev = platform::OpenInput(pciFolder + "/" + kPciAttributeNames.subsystemDevice);
    *subsystemDevice = ReadIntLine(*dev);
    auto ven = platform::OpenInput(pciFolder + "/" + kPciAttributeNames.subsystemVendor);
    *subsystemVendor = ReadIntLine(*ven);
  } catch (QzSmlReturn rc) {
    return rc;
  }
  return QZ_SML_SUCCESS;
}

}  // namespace qzsml
