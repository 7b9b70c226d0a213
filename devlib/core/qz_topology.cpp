/*
 * Builds device-to-device, NIC and NUMA relations from a layout description and answers queries on
 * them. Build copies the source and reads each device's NUMA node and CPU list from PCI sysfs
 * folders. It then fills square link-type and distance matrices indexed by device index, plus a
 * NIC matrix whose columns list devices and then NICs; NIC entries come from comparing resolved
 * PCI paths, with a folder of switch links, loaded on first need, as fallback. Switch groups and
 * topology kinds come from each device's showtopology file through LoadSwitchGroups and are left
 * alone by Build; peer lookups go from a device's kind and group through kSwitchPortTable to the
 * group holding its peer. The affinity setters act through the injected system utilities, and the
 * other queries read only the built tables.
 */
#include "core/qz_topology.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>

#include "core/qz_constants.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"

namespace qzsml {

namespace {

// Returns false when the file cannot be read or holds no line; only the first line is taken, e.g.
// a local_cpulist such as "0-7,16-23".
bool ReadFirstLine(const std::string& path, std::string* line) {
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  if (!*in) return false;
  return static_cast<bool>(std::getline(*in, *line));
}

// A CPU number of a local_cpulist item: decimal, not negative.
bool ParseCpuNumber(const std::string& text, uint32_t* out) {
  // Goes through TryParseSysfsInt, so leading blanks are skipped and trailing text is ignored: "
  // 5" and "5x" both give 5, while "-1" fails the sign check.
  int value = 0;
  if (!TryParseSysfsInt(text, &value, 10) || value < 0) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

void CopyBusId(const std::string& busId, char (&out)[32]) {
  // The id is cut to 31 characters and always terminated.
  std::snprintf(out, sizeof out, "%s", busId.c_str());
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A folder that exists and may be listed.
bool CanListFolder(const std::string& path) {
  // Listing a folder needs both read and search permission.
  return platform::IsDirectory(path) && platform::Access(path, R_OK | X_OK);
}

// Kind of a folder entry, without following links.
enum class EntryKind { kMissing, kFolder, kFile, kOther };

EntryKind KindOf(const std::string& path) {
  // A link is classed before the existence test, so a link to a folder is never followed and a
  // dangling link counts as other, not missing.
  if (platform::IsSymlink(path)) return EntryKind::kOther;
  if (!platform::Access(path, F_OK)) return EntryKind::kMissing;
  return platform::IsDirectory(path) ? EntryKind::kFolder : EntryKind::kFile;
}

}  // namespace

// Keyed by topology kind and switch group; each value maps a port number to the switch group that
// holds the peer, as FindPeerInGroup reads it, and GetPortCount counts the ports of a kind's
// group-0 entry.
const std::unordered_map<QzSwitchPortKey, std::map<uint32_t, uint32_t>, QzSwitchPortKeyHash> kSwitchPortTable = {
    {{1, 0}, {{4, 1}, {5, 1}}},
    {{1, 1}, {{4, 0}, {5, 0}}},
    {{2, 0}, {{4, 2}, {5, 3}, {6, 1}}},
    {{2, 1}, {{4, 3}, {5, 2}, {6, 0}}},
    {{2, 2}, {{4, 0}, {5, 1}, {6, 3}}},
    {{2, 3}, {{4, 1}, {5, 0}, {6, 2}}},
    {{3, 0}, {{1, 4}, {2, 7}, {3, 3}, {4, 1}, {5, 6}, {6, 2}, {7, 5}}},
    {{3, 1}, {{1, 5}, {2, 6}, {3, 2}, {4, 3}, {5, 7}, {6, 0}, {7, 4}}},
    {{3, 2}, {{1, 6}, {2, 5}, {3, 1}, {4, 4}, {5, 3}, {6, 0}, {7, 7}}},
    {{3, 3}, {{1, 7}, {2, 4}, {3, 0}, {4, 1}, {5, 2}, {6, 5}, {7, 6}}},
    {{3, 4}, {{1, 0}, {2, 3}, {3, 7}, {4, 2}, {5, 5}, {6, 6}, {7, 1}}},
    {{3, 5}, {{1, 1}, {2, 2}, {3, 6}, {4, 7}, {5, 4}, {6, 3}, {7, 0}}},
    {{3, 6}, {{1, 2}, {2, 1}, {3, 5}, {4, 7}, {5, 0}, {6, 4}, {7, 3}}},
    {{3, 7}, {{1, 3}, {2, 0}, {3, 4}, {4, 5}, {5, 1}, {6, 6}, {7, 2}}},
    {{5, 0}, {{1, 4}, {2, 3}, {3, 3}, {4, 1}, {5, 1}, {6, 2}}},
    {{5, 1}, {{1, 5}, {2, 2}, {3, 2}, {4, 3}, {5, 0}, {6, 0}}},
    {{5, 2}, {{1, 6}, {2, 1}, {3, 1}, {4, 3}, {5, 6}, {6, 0}}},
    {{5, 3}, {{1, 7}, {2, 0}, {3, 0}, {4, 1}, {5, 7}, {6, 2}}},
    {{5, 4}, {{1, 0}, {2, 7}, {3, 7}, {4, 5}, {5, 5}, {6, 6}}},
    {{5, 5}, {{1, 1}, {2, 6}, {3, 6}, {4, 7}, {5, 4}, {6, 4}}},
    {{5, 6}, {{1, 2}, {2, 5}, {3, 5}, {4, 7}, {5, 2}, {6, 4}}},
    {{5, 7}, {{1, 3}, {2, 4}, {3, 4}, {4, 5}, {5, 3}, {6, 6}}},
    {{12, 0}, {{1, 4}, {2, 7}, {3, 3}, {4, 1}, {5, 6}, {6, 5}, {7, 2}}},
    {{12, 1}, {{1, 5}, {2, 6}, {3, 2}, {4, 3}, {5, 7}, {6, 4}, {7, 0}}},
    {{12, 2}, {{1, 6}, {2, 5}, {3, 1}, {4, 4}, {5, 3}, {6, 0}, {7, 7}}},
    {{12, 3}, {{1, 7}, {2, 4}, {3, 0}, {4, 1}, {5, 2}, {6, 6}, {7, 5}}},
    {{12, 4}, {{1, 0}, {2, 3}, {3, 7}, {4, 2}, {5, 5}, {6, 6}, {7, 1}}},
    {{12, 5}, {{1, 1}, {2, 2}, {3, 6}, {4, 7}, {5, 4}, {6, 3}, {7, 0}}},
    {{12, 6}, {{1, 2}, {2, 1}, {3, 5}, {4, 7}, {5, 0}, {6, 4}, {7, 3}}},
    {{12, 7}, {{1, 3}, {2, 0}, {3, 4}, {4, 5}, {5, 1}, {6, 2}, {7, 6}}},
};

QzTopology::QzTopology(std::unique_ptr<QzSysUtils> systemUtils) : systemUtils_(std::move(systemUtils)) {}

QzTopology::QzTopology(std::unique_ptr<QzSysUtils> systemUtils, std::string optPath, std::string sysPath)
    : systemUtils_(std::move(systemUtils)),
      switchLinkOptPath_(std::move(optPath)),
      switchLinkSysPath_(std::move(sysPath)) {}

// Translates a layout link type into the value stored in linkTypes_, e.g. 105 gives 6 and 4 gives
// 5; FindPeerInGroup looks for 5, so only layout type 4 yields a peer, and any unlisted input, 3
// included, gives kNoLinkType.
int QzTopology::MapLinkType(int layoutType) {
  switch (layoutType) {
    case 101: return 1;
    case 102: return 2;
    case 103: return 3;
    case 104: return 4;
    case 105: return 6;
    case 4: return 5;
    default: return kNoLinkType;
  }
}

// ---- build ----------------------------------------------------------------

void QzTopology::Build(const QzTopologySource& source) {
  // switchGroups_, topologyKinds_ and switchLinks_ are not cleared here and carry over from
  // earlier calls.
  numaNodes_.clear();
  linkTypes_.clear();
  nicLinkTypes_.clear();
  distances_.clear();
  deviceNumaNodes_.clear();
  // The source is copied, so the layout and NIC list stay available to later queries whatever
  // happens to the caller's object.
  source_ = source;
  const QzLayoutMap& layout = source_.layout;

  // NUMA nodes must be loaded before links are processed, because ProcessLinks tells a NUMA link
  // from a device link by looking up numaNodes_.
  LoadNumaInfo(layout);

  std::unordered_map<uint32_t, int> nodeToIndex;
  for (const auto& entry : layout) {
    // emplace keeps the first index when two layout entries share a nodeId.
    nodeToIndex.emplace(static_cast<uint32_t>(entry.second.nodeId), entry.second.deviceIndex);
  }

  // Every row is filled, also those that no layout node claims (a node of an
  // unusable or virtualisation-bound board has no index below g).
  const size_t g = layout.size();
  // Both matrices are g by g with g the number of layout entries; a device index outside 0 to g -
  // 1 gets no row, and links to it are dropped.
  linkTypes_.assign(g, std::vector<int>(g, kNoLinkType));
  distances_.assign(g, std::vector<int>(g, kNoLinkDistance));
  for (size_t r = 0; r < g; ++r) {
    // The diagonal is 0 in both matrices, so a device queried against itself succeeds even without
    // links.
    linkTypes_[r][r] = 0;
    distances_[r][r] = 0;
  }
  deviceNumaNodes_.assign(g, {});
  for (const auto& entry : layout) {
    const int index = entry.second.deviceIndex;
    if (index < 0 || static_cast<size_t>(index) >= g) continue;
    const size_t r = static_cast<size_t>(index);
    // Indirect links go first, so a direct link to the same node overwrites its type and distance.
    ProcessLinks(r, entry.second.indirectLinks, nodeToIndex);
    ProcessLinks(r, entry.second.directLinks, nodeToIndex);
  }

  const size_t c = source_.nics.size();
  // Each NIC row has g device columns followed by c NIC columns, with NIC k at column g + k;
  // GetLinkTypeWithNic relies on this layout.
  nicLinkTypes_.assign(c, std::vector<int>(g + c, kNoLinkType));
  for (const QzNicInfo& card : source_.nics) {
    if (card.index < 0 || static_cast<size_t>(card.index) >= c) continue;
    FillNicRow(card, &nicLinkTypes_[static_cast<size_t>(card.index)]);
  }
}

void QzTopology::ProcessLinks(size_t row, const std::vector<QzLayoutLink>& links,
                              const std::unordered_map<uint32_t, int>& nodeToIndex) {
  const size_t g = linkTypes_.size();
  for (const QzLayoutLink& link : links) {
    // A link of type 3 to a node id present in numaNodes_ records that NUMA node for the device
    // instead of filling a matrix entry.
    if (numaNodes_.count(link.to) != 0 && link.type == 3) {
      deviceNumaNodes_[row].insert(link.to);
      continue;
    }
    auto it = nodeToIndex.find(link.to);
    // Links to unknown node ids or to indices outside the matrix are skipped.
    if (it == nodeToIndex.end() || it->second < 0 || static_cast<size_t>(it->second) >= g) continue;
    const size_t column = static_cast<size_t>(it->second);
    linkTypes_[row][column] = MapLinkType(link.type);
    distances_[row][column] = link.distance;
  }
}

void QzTopology::LoadNumaInfo(const QzLayoutMap& layout) {
  // Without the PCI root folder, numaNodes_ stays empty, and every later NUMA mask and CPU query
  // for a device finds nothing.
  if (!platform::IsDirectory(pciRoot_)) return;
  for (const auto& entry : layout) {
    const std::string path = pciRoot_ + entry.first;
    // The folder is pciRoot_ followed by the bus id; an unreadable numa_node counts as node 0.
    const int node = ReadNumaNode(path);
    std::string line;
    if (!ReadFirstLine(path + "/local_cpulist", &line)) continue;
    std::set<uint32_t> cpus;
    if (!ParseCpuList(line, &cpus)) continue;
    const uint32_t key = static_cast<uint32_t>(node);
    // The first bus id on a node supplies that node's CPU list, and later ones on the same node
    // are skipped.
    if (numaNodes_.count(key) != 0) continue;
    numaNodes_.emplace(key, QzNumaNodeInfo{node, line, std::move(cpus)});
  }
}

bool QzTopology::ParseCpuList(const std::string& line, std::set<uint32_t>* cpus) {
  // Only an empty line fails; items that do not parse are skipped, so a line made only of bad
  // items returns true with no CPUs.
  if (line.empty()) return false;
  // CPUs are marked first and the set is built once: a line of many wide
  // ranges costs one pass over the marks, not a set look-up per CPU.
  std::vector<bool> marked(kMaxCpuNumber, false);
  uint32_t lowest = kMaxCpuNumber;
  uint32_t highest = 0;
  auto mark = [&](uint32_t first, uint32_t last) {
    std::fill(marked.begin() + first, marked.begin() + last + 1, true);
    lowest = std::min(lowest, first);
    highest = std::max(highest, last);
  };
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    // Example: "0-3,8,10-11" splits into "0-3", "8" and "10-11" and marks CPUs 0 to 3, 8, 10 and
    // 11.
    const std::string item = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t dash = item.find('-');
    if (dash == std::string::npos) {
      uint32_t cpu = 0;
      if (ParseCpuNumber(item, &cpu) && cpu < kMaxCpuNumber) mark(cpu, cpu);
    } else {
      uint32_t first = 0;
      uint32_t last = 0;
      // A leading minus, as in "-1-3", leaves an empty first part, which fails to parse and drops
      // the item.
      if (ParseCpuNumber(item.substr(0, dash), &first) && ParseCpuNumber(item.substr(dash + 1), &last)) {
        // A range is cut at the CPU number limit so that a corrupt line
        // cannot make the set grow without bound.
        last = std::min(last, kMaxCpuNumber - 1);
        if (first <= last) mark(first, last);
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Only lowest to highest is scanned; when nothing was marked, lowest stays above highest and the
  // loop does not run.
  for (uint32_t cpu = lowest; cpu <= highest && cpu < kMaxCpuNumber; ++cpu) {
    // CPUs come in ascending order, so inserting with end() as the hint appends each one in
    // constant time.
    if (marked[cpu]) cpus->insert(cpus->end(), cpu);
  }
  return true;
}

// ---- network cards --------------------------------------------------------

std::string QzTopology::ResolvePciPath(const std::string& busId) const {
  const std::string path = kPciDevicesRoot + "/" + busId;
  // When the path cannot be resolved, the unresolved path is used, so the later string comparisons
  // still have a path to work on.
  std::string resolved = platform::RealPath(path);
  return resolved.empty() ? path : resolved;
}

std::string QzTopology::GetParentBridgeId(const std::string& path) {
  const size_t last = path.rfind('/');
  // Paths with fewer than three components, such as "/a/b", give an empty id.
  if (last == std::string::npos || last == 0) return "";
  const size_t previous = path.rfind('/', last - 1);
  if (previous == std::string::npos || previous == 0) return "";
  const std::string parent = path.substr(previous + 1, last - previous - 1);
  // Keeps the parent's domain and bus and replaces its device and function with "00.0": for
  // ".../0000:3a:02.1/0000:3b:00.0" the parent "0000:3a:02.1" becomes "0000:3a:00.0".
  if (parent.size() > 3) return parent.substr(0, parent.size() - 4) + "00.0";
  return parent;
}

void QzTopology::SplitRootPath(const std::string& path, std::string* rootComplex, std::string* rootPort) {
  rootComplex->clear();
  rootPort->clear();
  // Split at '/', "/sys/devices/pci0000:3a/0000:3a:00.0/..." gives "", "sys",
  // "devices", then the root complex and the root port. Component k lies
  // between slash k-1 and slash k and is taken only when slash k exists.
  std::vector<size_t> slashes;
  for (size_t i = 0; i < path.size() && slashes.size() < 5; ++i) {
    if (path[i] == '/') slashes.push_back(i);
  }
  // With fewer than four slashes neither part is set; with exactly four only the root complex is
  // set.
  if (slashes.size() < 4) return;
  *rootComplex = path.substr(slashes[2] + 1, slashes[3] - slashes[2] - 1);
  if (rootComplex->empty() || slashes.size() < 5) return;
  *rootPort = path.substr(slashes[3] + 1, slashes[4] - slashes[3] - 1);
}

std::vector<std::string> QzTopology::SplitPathComponents(const std::string& path) {
  std::vector<std::string> parts;
  const size_t pci = path.find("/pci");
  // For "/sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0" the parts are "0000:3a:00.0" and
  // "0000:3b:00.0"; a path without "/pci", or ending within 11 characters after it, gives none.
  if (pci == std::string::npos || pci + 11 >= path.size()) return parts;
  size_t start = pci + 11;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    // Empty pieces from doubled or trailing slashes are left out.
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

void QzTopology::FillNicRow(const QzNicInfo& card, std::vector<int>* row) {
  const size_t g = linkTypes_.size();
  const size_t c = source_.nics.size();
  NicPath nic;
  // The NIC's resolved path, parent bridge and root split are computed once and compared against
  // every device and every other NIC.
  nic.path = ResolvePciPath(card.busId);
  nic.bridge = GetParentBridgeId(nic.path);
  SplitRootPath(nic.path, &nic.rootComplex, &nic.rootPort);

  for (const auto& entry : source_.layout) {
    const int d = entry.second.deviceIndex;
    if (d < 0 || static_cast<size_t>(d) >= g) continue;
    // Device NUMA nodes are read again here from kPciDevicesRoot rather than taken from
    // numaNodes_; a device on another node than the NIC gets 6 without any path comparison.
    const int numa = ReadNumaNode(kPciDevicesRoot + "/" + entry.first);
    (*row)[static_cast<size_t>(d)] = numa != card.numaNode ? 6 : ClassifyPciPath(nic, entry.first);
  }
  for (const QzNicInfo& other : source_.nics) {
    if (other.index < 0 || static_cast<size_t>(other.index) >= c) continue;
    int value;
    // The NIC's own column is 0; NICs whose index lies outside 0 to c - 1 leave their columns at
    // kNoLinkType.
    if (other.index == card.index) {
      value = 0;
    } else if (other.numaNode != card.numaNode) {
      value = 6;
    } else {
      value = ClassifyPciPath(nic, other.busId);
    }
    (*row)[g + static_cast<size_t>(other.index)] = value;
  }
}

int QzTopology::ClassifyPciPath(const NicPath& nic, const std::string& otherBusId) {
  const std::string otherPath = ResolvePciPath(otherBusId);
  const std::string otherBridge = GetParentBridgeId(otherPath);
  // A path outside the NIC's root complex falls to the switch-link check, which gives 3 or 4; an
  // empty root complex matches every path, because finding an empty string always succeeds.
  if (!Contains(otherPath, nic.rootComplex)) return IsLinkedThroughSwitch(nic.path, otherPath);
  // The same parent bridge gives 1, the same root port 2, and otherwise 3.
  if (nic.bridge == otherBridge) return 1;
  return Contains(otherPath, nic.rootComplex + "/" + nic.rootPort) ? 2 : 3;
}

int QzTopology::IsLinkedThroughSwitch(const std::string& nicPath, const std::string& otherPath) {
  // Loading happens on first use; when the folders yield no links, the load is tried again on
  // every call.
  if (switchLinks_.empty()) LoadVirtualSwitchLinks();
  if (switchLinks_.empty()) return 4;
  const std::vector<std::string> otherParts = SplitPathComponents(otherPath);
  // Only the first component of the NIC path that names a switch-link folder is checked: 3 when
  // any component of the other path appears among that folder's entry names, else 4.
  for (const std::string& part : SplitPathComponents(nicPath)) {
    auto it = switchLinks_.find(part);
    if (it == switchLinks_.end()) continue;
    for (const std::string& name : otherParts) {
      if (std::find(it->second.begin(), it->second.end(), name) != it->second.end()) return 3;
    }
    return 4;
  }
  return 4;
}

void QzTopology::LoadVirtualSwitchLinks() {
  // The sys path wins when it exists; the opt path is scanned only when the sys path is absent.
  if (platform::Access(switchLinkSysPath_, F_OK)) {
    ScanSwitchLinkFolder(switchLinkSysPath_);
  } else if (platform::Access(switchLinkOptPath_, F_OK)) {
    ScanSwitchLinkFolder(switchLinkOptPath_);
  }
}

bool QzTopology::ScanSwitchLinkFolder(const std::string& folder) {
  if (!CanListFolder(folder)) return false;
  for (const std::string& name : platform::ListDir(folder)) {
    const std::string path = folder + "/" + name;
    if (KindOf(path) != EntryKind::kFolder) continue;
    // A subfolder that cannot be listed stops the scan with false, keeping the links already
    // recorded.
    if (!CanListFolder(path)) return false;
    std::vector<std::string> names;
    ListLinkFiles(path, 1, &names);
    // Folders with no entries are not recorded, so a tree of empty folders leaves switchLinks_
    // empty.
    if (!names.empty()) switchLinks_[name] = std::move(names);
  }
  return true;
}

void QzTopology::ListLinkFiles(const std::string& folder, int depth, std::vector<std::string>* names) const {
  // Depth starts at 1 from ScanSwitchLinkFolder, so entries nested up to kMaxSwitchLinkDepth
  // levels below a switch-link folder are listed and deeper ones are ignored.
  if (depth > kMaxSwitchLinkDepth || !CanListFolder(folder)) return;
  for (const std::string& name : platform::ListDir(folder)) {
    const std::string path = folder + "/" + name;
    switch (KindOf(path)) {
      case EntryKind::kFolder:
        // Folder names and file names go into one flat list, so IsLinkedThroughSwitch matches a
        // name at any level.
        names->push_back(name);
        ListLinkFiles(path, depth + 1, names);
        break;
      case EntryKind::kFile:
        names->push_back(name);
        break;
      default:
        break;  // links, vanished entries
    }
  }
}

// ---- switch groups --------------------------------------------------------

const QzTopologyDevice* QzTopology::FindDevice(int index) const {
  auto it = source_.devices.find(index);
  return it == source_.devices.end() ? nullptr : &it->second;
}

void QzTopology::LoadSwitchGroups() {
  // Covers indices 0 to deviceCount - 1; a device whose showtopology read fails joins no group,
  // and each success appends its index to its group's list.
  for (int i = 0; i < source_.deviceCount; ++i) {
    uint32_t group = 0;
    if (ReadShowTopology(i, &group) == QZ_SML_SUCCESS) switchGroups_[group].push_back(i);
  }
}

QzSmlReturn QzTopology::ReadShowTopology(int index, uint32_t* group) {
  const QzTopologyDevice* device = FindDevice(index);
  // Virtual functions are refused before any file is opened, so they never get a group.
  if (device == nullptr || device->isVirtualFunction) return QZ_SML_ERROR_UNEXPECTED;
  std::unique_ptr<std::istream> in = platform::OpenInput(device->dieDir0 + "showtopology");
  if (!*in) return QZ_SML_ERROR_SYSFS;
  // The kind entry is created as soon as the file opens, so a device whose lines fail to parse
  // still has a kind.
  uint32_t& kind = topologyKinds_[static_cast<uint32_t>(index)];
  try {
    // Zeroed first, so a failure on the first line leaves kind 0 instead of an earlier value.
    kind = 0;
    // The first line holds the kind and the second the group, each as the number after a colon.
    kind = ReadUintAfterColon(*in, 10);
    *group = ReadUintAfterColon(*in, 10);
  } catch (QzSmlReturn rc) {
    return rc;
  }
  return QZ_SML_SUCCESS;
}

bool QzTopology::FindSwitchGroup(int device, uint32_t* group) const {
  // Returns the first group found that lists the device, in switchGroups_ iteration order.
  for (const auto& entry : switchGroups_) {
    if (std::find(entry.second.begin(), entry.second.end(), device) != entry.second.end()) {
      *group = entry.first;
      return true;
    }
  }
  return false;
}

void QzTopology::SetTopologyKind(int device, int kind) {
  // Overwrites any kind read from showtopology.
  topologyKinds_[static_cast<uint32_t>(device)] = static_cast<uint32_t>(kind);
}

void QzTopology::AddToSwitchGroup(int group, int device) {
  switchGroups_[static_cast<uint32_t>(group)].push_back(device);
}

int QzTopology::GetPortCount(int device) const {
  auto kind = topologyKinds_.find(static_cast<uint32_t>(device));
  if (kind == topologyKinds_.end()) return 0;
  // A kind absent from kSwitchPortTable, or a device with no kind, gives 0.
  auto entry = kSwitchPortTable.find(QzSwitchPortKey{kind->second, 0});
  return entry == kSwitchPortTable.end() ? 0 : static_cast<int>(entry->second.size());
}

// ---- queries --------------------------------------------------------------

QzSmlReturn QzTopology::GetLinkType(unsigned a, unsigned b, int* type) const {
  // The device range is checked before the pointer, so an out-of-range pair reports
  // device-not-available even with a null type.
  if (a >= linkTypes_.size() || b >= linkTypes_.size()) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  if (type == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  *type = linkTypes_[a][b];
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzTopology::GetLinkDistance(unsigned a, unsigned b, int* distance) const {
  if (a >= distances_.size() || b >= distances_.size()) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  if (distance == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  *distance = distances_[a][b];
  // The distance is written even when it is kNoLinkDistance, and the call then returns the
  // unexpected code, e.g. for a pair with no link.
  return *distance == kNoLinkDistance ? QZ_SML_ERROR_UNEXPECTED : QZ_SML_SUCCESS;
}

QzSmlReturn QzTopology::GetLinkTypeWithNic(unsigned nic, unsigned column, int* type) const {
  if (nic >= nicLinkTypes_.size()) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  const size_t g = linkTypes_.size();
  const size_t c = nicLinkTypes_.size();
  size_t index;
  // Columns up to 9999 name devices, and columns from 10000 name NICs: with 4 devices and 2 NICs,
  // column 10001 reads index 5, while column 4 or 10002 is refused.
  if (column <= 9999) {
    if (column >= g) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
    index = column;
  } else {
    const size_t k = column - 10000;
    if (k >= c) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
    index = g + k;
  }
  if (type == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  *type = nicLinkTypes_[nic][index];
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzTopology::GetNumaNodeMask(unsigned device, unsigned words, unsigned* mask) const {
  if (!IsDeviceRow(device)) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  if (words == 0 || mask == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  std::fill(mask, mask + words, 0u);
  // Example: words 2 allows nodes 0 to 63, and node 35 sets bit 3 of mask[1].
  const uint64_t limit = static_cast<uint64_t>(words) * 32;
  for (uint32_t node : deviceNumaNodes_[device]) {
    // The loop ends at the first node that falls outside the mask.
    if (node >= limit) break;
    mask[node / 32] |= 1u << (node % 32);
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzTopology::GetCpuAffinityMask(unsigned device, unsigned words, unsigned* mask) const {
  if (!IsDeviceRow(device)) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  if (words == 0 || mask == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  std::fill(mask, mask + words, 0u);
  const uint64_t limit = static_cast<uint64_t>(words) * 32;
  for (uint32_t node : deviceNumaNodes_[device]) {
    auto info = numaNodes_.find(node);
    if (info == numaNodes_.end()) continue;
    for (uint32_t cpu : info->second.cpus) {
      // The CPU set is ascending, so the first CPU outside the mask ends the scan of that node.
      if (cpu >= limit) break;
      mask[cpu / 32] |= 1u << (cpu % 32);
    }
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzTopology::GetCpuList(unsigned device, unsigned len, char* buf) const {
  if (!IsDeviceRow(device)) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  if (buf == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  std::string text;
  bool first = true;
  for (uint32_t node : deviceNumaNodes_[device]) {
    auto info = numaNodes_.find(node);
    if (info == numaNodes_.end()) continue;
    // Example: nodes with lists "0-7" and "16-23" give "0-7,16-23".
    if (!first) text += ",";
    text += info->second.cpuList;
    first = false;
  }
  // len must leave room for the terminator; an empty text skips this check, and with len 0 nothing
  // is written.
  if (!text.empty() && len < text.size() + 1) return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  std::snprintf(buf, len, "%s", text.c_str());
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzTopology::SetCpuAffinity(unsigned device) const {
  if (!IsDeviceRow(device)) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (uint32_t node : deviceNumaNodes_[device]) {
    auto info = numaNodes_.find(node);
    if (info == numaNodes_.end()) continue;
    for (uint32_t cpu : info->second.cpus) {
      // CPUs at or above CPU_SETSIZE cannot be represented and are dropped; a device without NUMA
      // CPUs passes an empty set.
      if (cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
    }
  }
  // A missing system utilities object, or any non-zero result of the affinity call, gives the
  // unexpected code.
  if (systemUtils_ == nullptr || systemUtils_->SetThreadAffinity(pthread_self(), sizeof set, &set) != 0) {
    return QZ_SML_ERROR_UNEXPECTED;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzTopology::ClearCpuAffinity(unsigned device) const {
  if (!IsDeviceRow(device)) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  if (systemUtils_ == nullptr) return QZ_SML_ERROR_UNEXPECTED;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int count = systemUtils_->GetProcessorCount();
  // Allows every processor the system reports, from 0 to count - 1 and capped at CPU_SETSIZE; the
  // device index only has to be valid.
  for (int cpu = 0; cpu < count && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
  if (systemUtils_->SetThreadAffinity(pthread_self(), sizeof set, &set) != 0) return QZ_SML_ERROR_UNEXPECTED;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzTopology::FindPeerInGroup(int device, uint32_t group, unsigned port, QzSmlPeerInfo* peer) const {
  auto kind = topologyKinds_.find(static_cast<uint32_t>(device));
  if (kind == topologyKinds_.end()) return QZ_SML_ERROR_NO_DEVICE;
  // The lookup runs from kind and group, to port, to target group, to its members; each missing
  // step gives no-device, except a target group with no recorded members, which gives the
  // unexpected code.
  auto entry = kSwitchPortTable.find(QzSwitchPortKey{kind->second, group});
  if (entry == kSwitchPortTable.end()) return QZ_SML_ERROR_NO_DEVICE;
  auto target = entry->second.find(port);
  if (target == entry->second.end()) return QZ_SML_ERROR_NO_DEVICE;
  auto members = switchGroups_.find(target->second);
  if (members == switchGroups_.end()) return QZ_SML_ERROR_UNEXPECTED;
  const size_t g = linkTypes_.size();
  if (device < 0 || static_cast<size_t>(device) >= g) return QZ_SML_ERROR_NO_DEVICE;
  std::vector<int> candidates = members->second;
  // A sorted copy is searched so that the lowest index linked with type 5 is chosen, whatever
  // order LoadSwitchGroups added the members in.
  std::sort(candidates.begin(), candidates.end());
  for (int i : candidates) {
    if (i < 0 || static_cast<size_t>(i) >= g) continue;
    if (linkTypes_[static_cast<size_t>(device)][static_cast<size_t>(i)] != 5) continue;
    peer->index = i;
    const QzTopologyDevice* other = FindDevice(i);
    // A peer without a device entry gets an empty bus id.
    CopyBusId(other != nullptr ? other->busId : std::string(), peer->busId);
    return QZ_SML_SUCCESS;
  }
  return QZ_SML_ERROR_NO_DEVICE;
}

QzSmlReturn QzTopology::GetLinkedPeer(int device, unsigned port, QzSmlPeerInfo* peer) const {
  if (port < 1 || port > 7 || peer == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  // index is set to -1 after the argument checks, so on any later failure the caller sees -1.
  peer->index = -1;
  const QzTopologyDevice* self = FindDevice(device);
  if (self == nullptr) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  if (self->isVirtualFunction) return QZ_SML_ERROR_NOT_SUPPORTED;
  uint32_t group = 0;
  if (!FindSwitchGroup(device, &group)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return FindPeerInGroup(device, group, port, peer);
}

QzSmlReturn QzTopology::GetLinkedPeerOnDie(int device, int die, unsigned port, QzSmlPeerInfo* peer) const {
  // Die 0 allows ports 1 to 7, and other dies 1 to 8.
  const unsigned maxPort = die == 0 ? 7 : 8;
  if (port < 1 || port > maxPort || peer == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  peer->index = -1;
  const QzTopologyDevice* self = FindDevice(device);
  if (self == nullptr) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;

  // Boards with one die ignore die and use GetLinkedPeer; port 8 passes the check above on a die
  // other than 0 but is then refused there.
  if (self->dieCount <= 1) {
    QzSmlPeerInfo local{};
    local.index = -1;
    QzSmlReturn rc = GetLinkedPeer(device, port, &local);
    if (rc != QZ_SML_SUCCESS) return rc;
    peer->index = local.index;
    std::memcpy(peer->busId, local.busId, sizeof peer->busId);
    peer->flag = 0;
    return QZ_SML_SUCCESS;
  }

  if (port >= 4 && port <= 7) {
    // Ports 4 to 7 join the two dies of the board.
    peer->index = device;
    CopyBusId(self->busId, peer->busId);
    peer->flag = die == 0 ? 1 : 0;
    return QZ_SML_SUCCESS;
  }

  unsigned translated = port;
  // On a die other than 0, ports 1, 2, 3 and 8 are looked up in the table as 4, 5, 6 and 7, and
  // flag then carries the die.
  if (die != 0) {
    switch (port) {
      case 1: translated = 4; break;
      case 2: translated = 5; break;
      case 3: translated = 6; break;
      case 8: translated = 7; break;
      default: break;
    }
  }
  uint32_t group = 0;
  if (!FindSwitchGroup(device, &group)) return QZ_SML_ERROR_NOT_SUPPORTED;
  QzSmlPeerInfo local{};
  local.index = -1;
  QzSmlReturn rc = FindPeerInGroup(device, group, translated, &local);
  if (rc != QZ_SML_SUCCESS) return rc;
  peer->index = local.index;
  std::memcpy(peer->busId, local.busId, sizeof peer->busId);
  peer->flag = die;
  return QZ_SML_SUCCESS;
}

int QzTopology::GetTopologyId(int device) const {
  std::string busId;
  // Active devices are looked up first, and an index without a device entry falls back to
  // inactiveBusIds.
  if (const QzTopologyDevice* self = FindDevice(device)) {
    busId = self->busId;
  } else {
    auto inactive = source_.inactiveBusIds.find(device);
    if (inactive != source_.inactiveBusIds.end()) busId = inactive->second;
  }
  if (busId.empty()) return -1;
  auto node = source_.layout.find(busId);
  // A bus id absent from the layout gives -1, as does an unknown index.
  return node == source_.layout.end() ? -1 : node->second.topologyId;
}

}  // namespace qzsml
