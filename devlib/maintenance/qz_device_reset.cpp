/*
 * Resets a board and answers the questions that decide whether a reset may run. ForceWarmReset
 * refuses VFs and other chip families and applies IsBusy unless forced. It then predicts how many
 * entries `watchDir` should hold afterwards, from the current count and GetSliceCount and, when
 * those are equal, from GetNumaNodeCount and the VF count. After that it starts the reset and
 * polls. The FLR entry points choose the "flr", "pfflr" or "vfflr" attribute and go through
 * FlrThrough, which writes the request only when the attribute reports nothing pending, all under
 * that attribute's lock.
 */
#include "maintenance/qz_device_reset.h"

#include <algorithm>
#include <chrono>
#include <istream>
#include <memory>
#include <sstream>

#include "core/qz_attr_lock.h"
#include "core/qz_constants.h"
#include "core/qz_context.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"
#include "core/qz_topology.h"
#include "core/qz_wait_clock.h"
#include "maintenance/qz_maintenance_util.h"

namespace qzsml {

namespace {

constexpr int kMaxSlices = 16;
constexpr int kLinkTypeDirect = 5;
constexpr char kProcessManagerPath[] = "/sys/module/qzgvm/parameters/process_mgr";
constexpr char kNodeFolder[] = "/sys/devices/system/node";

std::string PciFolder(const std::string& busId) { return kPciDevicesRoot + "/" + busId; }

int CountEntries(const std::string& folder) { return static_cast<int>(platform::ListDir(folder).size()); }

// Slices in use on one board: 16 minus "sgpu/available_devcnt" (16 when it
// cannot be read), 0 without the file; always within 0 to 16.
int BoardSliceCount(const std::string& busId) {
  // e.g. available 12 gives 4 in use; available 20 gives -4, which the clamp turns into 0.
  const std::string path = PciFolder(busId) + kSgpuAttributeNames.availableDevcnt;
  if (!PathExists(path)) return 0;
  int available = 0;
  // An unreadable count is taken as all 16 slices in use.
  if (ReadFileValue(path, KeepLine, &available) != QZ_SML_SUCCESS) return kMaxSlices;
  const long long used = static_cast<long long>(kMaxSlices) - available;
  return static_cast<int>(std::clamp<long long>(used, 0, kMaxSlices));
}

// The value after the first ':' of line `n` (from 0); false when there is
// no such line or it does not parse.
bool ReadValueOfLine(const std::string& path, int n, int* value) {
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  if (!in || in->fail()) return false;
  std::string line;
  for (int i = 0; i <= n; ++i) {
    if (!std::getline(*in, line)) return false;
  }
  return TryParseSysfsInt(TextAfterColon(line), value, 10);
}

// FLR through `attribute` of the die-0 folder: 20 while its first line is
// not 0 (or cannot be read), else `request` written to it.
QzSmlReturn FlrThrough(IQzDevice* device, const char* attribute, int line, const std::string& request) {
  const std::string path = device->GetDieDir(0) + attribute;
  auto hold = AttributeLock(path);
  int pending = 0;
  // With a negative line, the whole first line is parsed with base 0, so "0" and "0x0" both mean
  // nothing pending; otherwise line n is parsed after its ':' in base 10.
  if (line < 0) {
    std::string first;
    if (!ReadFirstLine(path, &first) || !TryParseSysfsInt(first, &pending, 0)) return QZ_SML_ERROR_FLR_IN_PROGRESS;
  } else if (!ReadValueOfLine(path, line, &pending)) {
    return QZ_SML_ERROR_FLR_IN_PROGRESS;
  }
  if (pending != 0) return QZ_SML_ERROR_FLR_IN_PROGRESS;
  return WriteAttributeLine(path, request + "\n");
}

}  // namespace

std::string ProcessManagerKey(const std::string& busId) {
  // Only the first and last ':' matter. For "0000:0a:1f.0" the bus "0a" loses its leading zero and
  // "1f" is appended, giving "a1f". A bus id without any ':' gives an empty key.
  const size_t first = busId.find(':');
  const size_t last = busId.rfind(':');
  if (first == std::string::npos) return std::string();
  std::string bus = busId.substr(first + 1, 2);
  if (!bus.empty() && bus[0] == '0') bus.erase(0, 1);
  return bus + busId.substr(last + 1, 2);
}

bool QzDeviceReset::IsBusy(const QzSmlDeviceInfo& info) const {
  if (info.kind != QZ_SML_DEVICE_KIND_GVM) return false;
  const std::string key = ProcessManagerKey(info.busId);
  std::unique_ptr<std::istream> in = platform::OpenInput(kProcessManagerPath);
  if (in && !in->fail()) {
    std::string line;
    while (std::getline(*in, line)) {
      // The last blank-separated word of each line is compared with the key; blank lines are
      // skipped.
      const size_t end = line.find_last_not_of(" \t");
      if (end == std::string::npos) continue;
      const size_t start = line.find_last_of(" \t", end);
      const std::string word = line.substr(start == std::string::npos ? 0 : start + 1,
                                           end - (start == std::string::npos ? 0 : start + 1) + 1);
      if (word == key) return true;
    }
  }
  std::shared_ptr<IQzDevice> device = QzSmlContext::Instance().GetDevice(info.index);
  // With no device in the context, only process_mgr decides.
  if (!device) return false;
  for (const auto& vf : device->GetVfTable()) {
    const std::string driver = PciFolder(vf.first) + "/driver";
    // A VF counts as in use when its driver entry exists or is a symlink, including one whose
    // target is gone.
    if (PathExists(driver) || platform::IsSymlink(driver)) return true;
  }
  return false;
}

int QzDeviceReset::GetSliceCount(const QzSmlDeviceInfo& info) const {
  const QzSmlContext& context = QzSmlContext::Instance();
  int count = BoardSliceCount(info.busId);
  std::shared_ptr<QzTopology> topology = context.GetTopology();
  // Adds the slices of each device whose link type from info.index is kLinkTypeDirect; a missing
  // topology, a negative index or a failed lookup counts as no link.
  for (int i = 0; i < context.GetDeviceCount(); ++i) {
    int type = QzTopology::kNoLinkType;
    if (!topology || info.index < 0 ||
        topology->GetLinkType(static_cast<unsigned>(info.index), static_cast<unsigned>(i), &type) != QZ_SML_SUCCESS) {
      type = QzTopology::kNoLinkType;
    }
    if (type == kLinkTypeDirect) count += BoardSliceCount(context.GetBusId(i));
  }
  return count;
}

int QzDeviceReset::GetNumaNodeCount() {
  // Without the node folder the count is 1; otherwise it is the number of entries whose name
  // contains "node", which can be 0.
  if (!platform::IsDirectory(kNodeFolder)) return 1;
  int count = 0;
  for (const std::string& name : platform::ListDir(kNodeFolder)) {
    if (name.find("node") != std::string::npos) ++count;
  }
  return count;
}

QzSmlReturn QzDeviceReset::ForceWarmReset(const QzSmlDeviceInfo& info, const std::string& watchDir, int force) {
  // Only non-VF devices of chip family 0 or 2.
  if (info.kind == QZ_SML_DEVICE_KIND_VF || (info.chipFamily != 0 && info.chipFamily != 2)) {
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  // A forced reset skips the busy test but is accepted only for GVM boards.
  if (force != 0) {
    if (info.kind != QZ_SML_DEVICE_KIND_GVM) return QZ_SML_ERROR_NOT_SUPPORTED;
  } else if (IsBusy(info)) {
    return QZ_SML_ERROR_DEVICE_BUSY;
  }
  const int current = CountEntries(watchDir);
  const int slices = GetSliceCount(info);
  // Expected entry count after the reset: 20 entries with 4 slices gives 16. When every entry is a
  // slice (4 and 4), the target becomes NUMA nodes plus GVM devices times sriov_numvfs, e.g. 2 +
  // 2*3 = 8; an unreadable numvfs counts as 0.
  int target = current - slices;
  if (current == slices) {
    int vfs = 0;
    if (ReadFileValue(PciFolder(info.busId) + "/sriov_numvfs", KeepLine, &vfs) != QZ_SML_SUCCESS) vfs = 0;
    target = GetNumaNodeCount() + QzSmlContext::Instance().GetGvmDeviceCount() * vfs;
  }
  // The reset starts with this write; when it fails, nothing is polled.
  const QzSmlReturn rc = WriteAttributeLine(PciFolder(info.busId) + "/smi/forcewarmreset", "nop\n");
  if (rc != QZ_SML_SUCCESS) return rc;

  IQzWaitClock& clock = WaitClock();
  int previous = 0;
  int idleSeconds = 0;
  for (;;) {
    clock.SleepFor(std::chrono::seconds(kPollSeconds));
    const int count = CountEntries(watchDir);
    if (count == target) return QZ_SML_SUCCESS;
    // Idle time grows by kPollSeconds for each poll with an unchanged count and drops to 0 on any
    // change; previous starts at 0, so a first count of 0 already counts as unchanged. With 2 s
    // polls, 30 unchanged polls reach 60 s and end the wait.
    idleSeconds = count == previous ? idleSeconds + kPollSeconds : 0;
    previous = count;
    if (idleSeconds >= kStallSeconds) return QZ_SML_ERROR_UNEXPECTED;
  }
}

QzSmlReturn QzDeviceReset::TriggerFlr(IQzDevice* device) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  // GVM-bound physical functions use "pfflr" instead of "flr".
  if (device->IsGvmBound()) return TriggerPfFlr(device);
  return FlrThrough(device, "flr", -1, "1");
}

QzSmlReturn QzDeviceReset::TriggerPfFlr(IQzDevice* device) { return FlrThrough(device, "pfflr", -1, "1"); }

QzSmlReturn QzDeviceReset::TriggerVfFlr(IQzDevice* device) {
  if (!device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  IQzDevice* parent = device->GetParentDevice();
  if (parent == nullptr) return QZ_SML_ERROR_VF_NOT_FOUND;
  const int vf = parent->GetVfNumber(device->GetIndex());
  if (vf < 0) return QZ_SML_ERROR_VF_NOT_FOUND;
  return FlrThrough(parent, "vfflr", vf, std::to_string(vf));
}

}  // namespace qzsml
