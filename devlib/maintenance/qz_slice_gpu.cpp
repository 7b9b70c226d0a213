/*
 * Manages GPU slices by reading and writing text files under the board's PCI device folder, the
 * die-0 attribute folder and the layout node folders. Most public operations first run
 * CheckSgpuMode, which reads the mode file through GetSgpuMode. They then read one number with
 * ReadNumber or write one value with WriteFileValue, either directly or through WriteChecked and
 * ReadChecked. Slice and pool paths come from the helper functions here, with attribute names from
 * kSgpuAttributeNames. A slice's layout node is found through its "node_id" number, and CreateSgpu
 * holds an attribute lock on the pool's create file while it picks an index and makes the slice.
 */
#include "maintenance/qz_slice_gpu.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "core/qz_attr_lock.h"
#include "core/qz_constants.h"
#include "core/qz_context.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"

namespace qzsml {

namespace {

constexpr int kMaxSlices = 16;
constexpr char kSliceFolderPrefix[] = "sgpu";
constexpr char kNodeIdFile[] = "node_id";
constexpr char kGpuIdFile[] = "gpu_id";
constexpr char kSchedPriorityFile[] = "sched_priority";
constexpr char kMinorFile[] = "minor";
constexpr char kModeSgpu[] = "sgpu";
constexpr char kModeNative[] = "native";

const QzSgpuAttributeNames& Names() { return kSgpuAttributeNames; }

// A pool file of the board: P + "/sgpu/...".
std::string PoolPath(const IQzDevice& device, const std::string& file) { return device.GetSysfsPath() + file; }

// A file of one slice's folder: P/sgpu/sgpu<N>/<name>.
std::string SlicePath(const IQzDevice& device, unsigned index, const std::string& name) {
  // The index is written in plain decimal: index 12 gives P/sgpu/sgpu12/<name>.
  return device.GetSysfsPath() + "/sgpu/" + kSliceFolderPrefix + std::to_string(index) + "/" + name;
}

// The slice's statistics folder in the die-0 attribute folder (ends in '/').
std::string StatisticsDir(const IQzDevice& device, unsigned index) {
  return device.GetDieDir(0) + kSliceFolderPrefix + std::to_string(index) + "/";
}

// The layout node folder of a slice whose "node_id" reads `node`.
std::string LayoutNodeDir(unsigned node) {
  return QzSmlContext::Instance().GetLayoutNodesDir() + std::to_string(node);
}

template <typename T>
QzSmlReturn ReadNumber(const std::string& path, T* out) {
  return ReadFileValue(path, KeepLine, out);
}

// Numbers of several files into their fields, in order; the first that does
// not read stops with 4 (the fields read so far keep their values).
QzSmlReturn ReadFields(std::initializer_list<std::pair<std::string, uint32_t*>> files) {
  // Any failed read, whatever its code, is reported as 4; each number is read as unsigned and
  // stored in a 32-bit field.
  for (const auto& [path, field] : files) {
    unsigned value = 0;
    if (ReadNumber(path, &value) != QZ_SML_SUCCESS) return QZ_SML_ERROR_SYSFS;
    *field = value;
  }
  return QZ_SML_SUCCESS;
}

// First line of a file; false when it cannot be read.
bool ReadFirstLine(const std::string& path, std::string* line) {
  std::string content;
  if (!platform::ReadAttribute(path, &content)) return false;
  *line = content.substr(0, content.find('\n'));
  return true;
}

// The slice index of a folder entry "sgpu<digits>"; false for any other name.
bool SliceIndexOfEntry(const std::string& name, unsigned* index) {
  const size_t prefix = sizeof kSliceFolderPrefix - 1;
  // The prefix length is 4; the bare name "sgpu" and names with another start are rejected.
  if (name.size() <= prefix || name.compare(0, prefix, kSliceFolderPrefix) != 0) return false;
  const std::string digits = name.substr(prefix);
  // At most nine digits: "sgpu12" gives 12, while "sgpu3a" and a ten-digit index are skipped.
  if (!IsDecimalText(digits) || digits.size() > 9) return false;  // nine digits always fit
  *index = static_cast<unsigned>(std::stoul(digits));
  return true;
}

// Copies `text` and its NUL into buf (room for it is checked by the caller).
void CopyText(const std::string& text, char* buf) {
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
}

}  // namespace

QzSmlReturn QzSliceGpu::GetSgpuMode(IQzDevice* device, int* mode) {
  const std::string path = device->GetSysfsPath() + "/" + Names().model;
  if (device->IsVirtualFunction() || !PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string line;
  if (!ReadFirstLine(path, &line)) return QZ_SML_ERROR_SYSFS;
  *mode = line == kModeSgpu ? 1 : 0;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzSliceGpu::SetSgpuMode(IQzDevice* device, unsigned mode) {
  const std::string path = device->GetSysfsPath() + "/" + Names().model;
  if (device->IsVirtualFunction() || !PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WriteFileValue(path, std::string(mode == 0 ? kModeNative : kModeSgpu));
}

QzSmlReturn QzSliceGpu::CheckSgpuMode(IQzDevice* device) {
  int mode = 0;
  const QzSmlReturn rc = GetSgpuMode(device, &mode);
  if (rc != QZ_SML_SUCCESS) return rc;
  return mode == 1 ? QZ_SML_SUCCESS : QZ_SML_ERROR_NOT_SUPPORTED;
}

QzSmlReturn QzSliceGpu::WriteChecked(IQzDevice* device, const std::string& path, const std::string& value) {
  if (QzSmlReturn rc = CheckSgpuMode(device)) return rc;
  return WriteFileValue(path, value);
}

QzSmlReturn QzSliceGpu::ReadChecked(IQzDevice* device, const std::string& path, unsigned* value) {
  if (QzSmlReturn rc = CheckSgpuMode(device)) return rc;
  return ReadNumber(path, value);
}

QzSmlReturn QzSliceGpu::CreateSgpu(IQzDevice* device, unsigned vramQuota, unsigned schedQuota, unsigned* index) {
  if (QzSmlReturn rc = CheckSgpuMode(device)) return rc;
  // One creation at a time per board: the free index found here must still
  // be free when the slice is made, and a failed creation may only remove
  // the slice it made itself.
  auto hold = AttributeLock(PoolPath(*device, Names().create));
  std::set<unsigned> used;
  for (const std::string& name : platform::ListDir(device->GetSysfsPath() + "/sgpu")) {
    unsigned n = 0;
    if (SliceIndexOfEntry(name, &n)) used.insert(n);
  }
  unsigned next = 0;
  while (used.count(next) != 0) ++next;

  // The VRAM quota goes to the pool's create file. The new slice is then addressed as index next
  // for its scheduling quota, and that call runs the mode check again.
  if (QzSmlReturn rc = WriteFileValue(PoolPath(*device, Names().create), vramQuota)) return rc;
  if (QzSmlReturn rc = SetSgpuSchedQuota(device, next, schedQuota)) {
    // The result of the removal is not checked. The caller gets the scheduling-quota failure, and
    // *index is set only on success.
    RemoveSgpu(device, next);
    return rc;
  }
  *index = next;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzSliceGpu::RemoveSgpu(IQzDevice* device, unsigned index) {
  return WriteChecked(device, PoolPath(*device, Names().remove), std::to_string(index));
}

QzSmlReturn QzSliceGpu::SetSgpuVramQuota(IQzDevice* device, unsigned index, unsigned value) {
  return WriteChecked(device, SlicePath(*device, index, Names().vramQuota), std::to_string(value));
}

QzSmlReturn QzSliceGpu::SetSgpuSchedQuota(IQzDevice* device, unsigned index, unsigned value) {
  return WriteChecked(device, SlicePath(*device, index, Names().schedQuota), std::to_string(value));
}

QzSmlReturn QzSliceGpu::GetSgpuInfo(IQzDevice* device, unsigned index, QzSmlSgpuInfo* out) {
  if (QzSmlReturn rc = CheckSgpuMode(device)) return rc;
  *out = QzSmlSgpuInfo{};
  unsigned node = 0;
  // An unreadable "node_id" gives QZ_SML_ERROR_NOT_SUPPORTED here, whereas GetSgpuActiveState
  // gives QZ_SML_ERROR_SYSFS for the same case.
  if (ReadNumber(SlicePath(*device, index, kNodeIdFile), &node) != QZ_SML_SUCCESS) {
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  const QzSmlReturn rc = ReadFields({{SlicePath(*device, index, Names().vramQuota), &out->vramQuota},
                                     {SlicePath(*device, index, Names().schedQuota), &out->schedQuota},
                                     {SlicePath(*device, index, kSchedPriorityFile), &out->schedPriority},
                                     {SlicePath(*device, index, kMinorFile), &out->minor},
                                     {SlicePath(*device, index, Names().online), &out->online}});
  if (rc != QZ_SML_SUCCESS) return rc;
  out->deviceIndex = static_cast<uint32_t>(device->GetIndex());
  out->sgpuIndex = index;
  std::string uniqueId;
  // A missing or empty unique_id leaves uuid empty and still succeeds.
  if (ReadFirstLine(LayoutNodeDir(node) + "/unique_id", &uniqueId) && !uniqueId.empty()) {
    // unique_id "ABC" gives "GPU-ABC", cut to sizeof uuid - 1 characters so CopyText has room for
    // the NUL.
    const std::string uuid = ("GPU-" + uniqueId).substr(0, sizeof out->uuid - 1);
    CopyText(uuid, out->uuid);
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzSliceGpu::SetSgpuOnline(IQzDevice* device, unsigned index, unsigned value) {
  return WriteChecked(device, SlicePath(*device, index, Names().online), std::to_string(value));
}

QzSmlReturn QzSliceGpu::GetSgpuActiveState(IQzDevice* device, unsigned index, int* active) {
  if (QzSmlReturn rc = CheckSgpuMode(device)) return rc;
  unsigned node = 0;
  if (ReadNumber(SlicePath(*device, index, kNodeIdFile), &node) != QZ_SML_SUCCESS) return QZ_SML_ERROR_SYSFS;
  return ReadNumber(LayoutNodeDir(node) + "/active", active);
}

int QzSliceGpu::GetSgpuCount(IQzDevice* device) {
  const std::string path = PoolPath(*device, Names().availableDevcnt);
  int available = 0;
  // No mode check here: a missing or unreadable file gives 0 slices, not a code.
  if (!PathExists(path) || ReadNumber(path, &available) != QZ_SML_SUCCESS) return 0;
  // available 13 looks for 3 slice folders, and 16 or more looks for none. A negative value asks
  // for more than 16, but the scan stops at 16.
  const int expected = kMaxSlices - std::min(available, kMaxSlices);
  int found = 0;
  int count = 0;
  // The scan ends once expected folders are found, so higher indexes are not visited. A folder
  // whose gpu_id exists but does not read counts as found but is left out of the result.
  for (unsigned i = 0; i < kMaxSlices && found < expected; ++i) {
    const std::string gpuId = SlicePath(*device, i, kGpuIdFile);
    if (!PathExists(gpuId)) continue;
    ++found;
    unsigned value = 0;
    if (ReadNumber(gpuId, &value) == QZ_SML_SUCCESS) ++count;
  }
  return count;
}

QzSmlReturn QzSliceGpu::GetSgpuPoolQuota(IQzDevice* device, QzSmlSgpuPoolInfo* out) {
  if (QzSmlReturn rc = CheckSgpuMode(device)) return rc;
  *out = QzSmlSgpuPoolInfo{};
  // The list order is the read order, so a failure on the first file leaves all three fields at 0.
  return ReadFields({{PoolPath(*device, Names().availableVramQuota), &out->availableVramQuota},
                     {PoolPath(*device, Names().availableSchedQuota), &out->availableSchedQuota},
                     {PoolPath(*device, Names().totalVramQuota), &out->totalVramQuota}});
}

QzSmlReturn QzSliceGpu::GetSgpuUtilization(IQzDevice* device, unsigned index, unsigned* out) {
  if (QzSmlReturn rc = CheckSgpuMode(device)) return rc;
  const std::string dir = StatisticsDir(*device, index);
  if (!platform::IsDirectory(dir)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return ReadNumber(dir + Names().utilization, out);
}

QzSmlReturn QzSliceGpu::GetSgpuMemoryInfo(IQzDevice* device, unsigned index, QzSmlSgpuMemoryInfo* out) {
  if (QzSmlReturn rc = CheckSgpuMode(device)) return rc;
  const std::string dir = StatisticsDir(*device, index);
  if (!platform::IsDirectory(dir)) return QZ_SML_ERROR_NOT_SUPPORTED;
  *out = QzSmlSgpuMemoryInfo{};
  std::unique_ptr<std::istream> in = platform::OpenInput(dir + Names().meminfo);
  if (in->fail()) return QZ_SML_ERROR_SYSFS;
  // Fills out->values in array order with one ReadStreamValue each. The first failure returns its
  // code, keeping the earlier values and leaving zeros after them.
  for (int64_t& value : out->values) {
    if (QzSmlReturn rc = ReadStreamValue(*in, TextAfterSpace, &value)) return rc;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzSliceGpu::GetSgpuSchedTimeslice(IQzDevice* device, unsigned* value) {
  return ReadChecked(device, PoolPath(*device, Names().schedTimeslice), value);
}

QzSmlReturn QzSliceGpu::SetSgpuSchedTimeslice(IQzDevice* device, unsigned value) {
  return WriteChecked(device, PoolPath(*device, Names().schedTimeslice), std::to_string(value));
}

QzSmlReturn QzSliceGpu::GetSgpuSchedClass(IQzDevice* device, unsigned* value) {
  return ReadChecked(device, PoolPath(*device, Names().schedClass), value);
}

QzSmlReturn QzSliceGpu::SetSgpuSchedClass(IQzDevice* device, unsigned value) {
  return WriteChecked(device, PoolPath(*device, Names().schedClass), std::to_string(value));
}

QzSmlReturn QzSliceGpu::GetSgpuAlias(IQzDevice* device, unsigned index, char* buf, unsigned* len) {
  if (QzSmlReturn rc = CheckSgpuMode(device)) return rc;
  std::string alias;
  const bool read = ReadFirstLine(SlicePath(*device, index, Names().alias), &alias);
  if (!read) alias.clear();
  const unsigned capacity = *len;
  *len = static_cast<unsigned>(alias.size() + 1);
  if (!read) {
    // After a failed read, *len becomes 1, and buf is emptied only when it has room for the NUL.
    if (capacity > 0) buf[0] = '\0';
    return QZ_SML_ERROR_SYSFS;
  }
  // alias "abc" needs 4 bytes: capacity 3 gives 10 with buf untouched, and capacity 4 copies it.
  if (alias.size() >= capacity) return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  CopyText(alias, buf);
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzSliceGpu::SetSgpuAlias(IQzDevice* device, unsigned index, const char* alias) {
  const std::string text(alias);
  // Checked before the mode, so a text with a line end gives 9 even on a board not in sGPU mode.
  if (text.find_first_of("\r\n") != std::string::npos) return QZ_SML_ERROR_INVALID_ARGUMENT;
  return WriteChecked(device, SlicePath(*device, index, Names().alias), text);
}

QzSmlReturn QzSliceGpu::GetSgpuAnnotationId(IQzDevice* device, unsigned index, char* buf, unsigned* len) {
  if (QzSmlReturn rc = CheckSgpuMode(device)) return rc;
  const unsigned capacity = *len;
  // buf is emptied first, so it reads as "" after a failed read or when no line holds "id="; *len
  // then keeps the caller's value.
  if (capacity > 0) buf[0] = '\0';
  std::string content;
  if (!platform::ReadAttribute(SlicePath(*device, index, Names().annotations), &content)) return QZ_SML_ERROR_SYSFS;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("id=");
    if (at == std::string::npos) continue;
    const size_t start = at + 3;
    const size_t end = line.find(';', start);
    // Line "name=x;id=42;z=1" gives "42" and *len 3; without a later ';' the id runs to the line
    // end.
    const std::string id = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    *len = static_cast<unsigned>(id.size() + 1);
    if (capacity > id.size()) {
      CopyText(id, buf);
      return QZ_SML_SUCCESS;
    }
    // Capacity 2 for "42" copies "4" and its NUL and returns 10; capacity 0 writes nothing.
    if (capacity > 0) CopyText(id.substr(0, capacity - 1), buf);
    return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzSliceGpu::GetSgpuOverrun(IQzDevice* device, unsigned index, int* values, unsigned* count) {
  if (QzSmlReturn rc = CheckSgpuMode(device)) return rc;
  const std::string dir = StatisticsDir(*device, index);
  if (!platform::IsDirectory(dir)) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string content;
  if (!platform::ReadAttribute(dir + Names().overrun, &content)) return QZ_SML_ERROR_SYSFS;
  const unsigned capacity = *count;
  std::istringstream in(content);
  std::string line;
  unsigned lines = 0;
  try {
    // Every line is counted, but only lines within the capacity are parsed, so bad text past it
    // does not fail.
    while (std::getline(in, line)) {
      if (lines < capacity) values[lines] = ParseSysfsInt(TextAfterColon(line), 10);
      ++lines;
    }
  } catch (QzSmlReturn rc) {
    // A parse failure returns its code with *count unchanged and the earlier values stored.
    return rc;
  }
  *count = lines;
  // Capacity 2 with three lines stores two values, sets *count to 3 and returns 10.
  return lines > capacity ? QZ_SML_ERROR_INSUFFICIENT_SIZE : QZ_SML_SUCCESS;
}

QzSmlReturn QzSliceGpu::GetSgpuGpuId(IQzDevice* device, unsigned index, unsigned* gpuId) {
  return ReadChecked(device, SlicePath(*device, index, kGpuIdFile), gpuId);
}

}  // namespace qzsml
