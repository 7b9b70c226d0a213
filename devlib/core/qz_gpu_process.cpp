/*
 * Lists the processes that hold GPU memory by walking a "proc" tree under a given root, in which
 * each numeric folder is a process with "vram_<gpu id>" byte counts, a "ringbuf" folder of rings
 * and an optional "nspid". EnumerateProcesses fills V3 records through CollectGpuUsage, which
 * filters GPUs, drops small allocations and maps GPU ids to bus ids, local ids and device indexes
 * through the maps given at construction. GetConverted sizes working V3 records and converts them
 * into the two older record forms. KillAllProcesses walks the same tree and sends SIGKILL through
 * replaceable signal operations.
 */
#include "core/qz_gpu_process.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <map>
#include <memory>

#include "core/qz_constants.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"

namespace qzsml {

namespace {

// Device index written for a GPU whose bus id has no entry in indexByBusId.
constexpr int kNoDeviceIndex = 9999;

// The number on the first line of a file (base 0); false when the file
// cannot be read or holds no number.
bool ReadIntFile(const std::string& path, int* out) {
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  if (!*in) return false;
  // Any QzSmlReturn thrown by ReadIntLine is taken as "no number", and *out may be left unchanged.
  try {
    *out = ReadIntLine(*in);
  } catch (QzSmlReturn) {
    return false;
  }
  return true;
}

// Names in a folder in version order (numbers in numeric order); false when
// the folder cannot be listed.
bool ListVersionOrder(const std::string& folder, std::vector<std::string>* names) {
  if (!platform::IsDirectory(folder) || !platform::Access(folder, R_OK | X_OK)) return false;
  *names = platform::ListDir(folder);
  // strverscmp puts "9" before "10" and "10" before "100", so pid folders come in numeric order
  // instead of "10", "100", "9".
  std::sort(names->begin(), names->end(),
            [](const std::string& a, const std::string& b) { return ::strverscmp(a.c_str(), b.c_str()) < 0; });
  return true;
}

// GPU id of a "vram_<N>" entry: the decimal number after the first five characters.
bool ParseVramGpuId(const std::string& name, uint32_t* out) {
  // At least one character must follow the five-character prefix; "vram_4660" gives 4660, while
  // more than ten digits or a value above UINT32_MAX such as "vram_4294967296" is refused.
  if (name.size() <= 5) return false;
  const std::string digits = name.substr(5);
  if (!IsDecimalText(digits) || digits.size() > 10) return false;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
  if (value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

void ClearRecords(QzSmlProcessInfoV3* records, unsigned capacity) {
  for (unsigned i = 0; i < capacity; ++i) {
    std::memset(&records[i], 0, sizeof records[i]);
    // localId -1 marks a GPU slot that holds no entry; zeroing alone would make it look like local
    // id 0.
    for (QzSmlProcessGpuUsageV2& gpu : records[i].gpus) gpu.localId = -1;
  }
}

}  // namespace

// Wires the real getuid, getpid and kill; the constructor installs these, and other
// QzProcessSignalOps values can replace them.
QzProcessSignalOps QzProcessSignalOps::System() {
  QzProcessSignalOps ops;
  ops.realUserId = [] { return ::getuid(); };
  ops.ownProcessId = [] { return ::getpid(); };
  ops.kill = [](pid_t pid, int sig) { return ::kill(pid, sig); };
  return ops;
}

uint64_t VramThresholdForChipFamily(int chipFamily) {
  auto it = kChipFamilyVramThreshold.find(chipFamily);
  if (it != kChipFamilyVramThreshold.end()) return it->second;
  // A family without its own row (such as family 3) gets the common size.
  return kChipFamilyVramThreshold.at(0);
}

QzProcessManagement::QzProcessManagement(const std::string& root, uint64_t vramThreshold, QzProcessGpuMaps maps)
    : vramThreshold_(vramThreshold), maps_(std::move(maps)), signalOps_(QzProcessSignalOps::System()) {
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  procRoot_ = base + "/proc";
}

bool QzProcessManagement::ListProcRoot(std::vector<std::string>* names) const {
  return ListVersionOrder(procRoot_, names);
}

// ---- enumeration ----------------------------------------------------------

QzSmlReturn QzProcessManagement::EnumerateProcesses(QzSmlProcessInfoV3* records, unsigned capacity,
                                                    unsigned* count, int gpuFilter, bool all) {
  // records may be null only with capacity 0, which means count only.
  if (count == nullptr || (capacity > 0 && records == nullptr)) return QZ_SML_ERROR_INVALID_ARGUMENT;
  std::vector<std::string> names;
  if (!ListProcRoot(&names)) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Every record up to capacity is cleared, even when fewer processes are found.
  ClearRecords(records, capacity);
  *count = 0;
  for (const std::string& name : names) {
    if (!IsDecimalText(name)) continue;
    int pid = 0;
    TryParseSysfsInt(name, &pid, 10);
    // The pid starts as the folder's number and is replaced by the value in "nspid" when that file
    // holds one; a process whose pid ends as 0 is never counted.
    ReadIntFile(procRoot_ + "/" + name + "/nspid", &pid);

    bool found = false;
    // With no room, each process is still checked on a scratch record, so *count tells the caller
    // how many records it would need.
    if (capacity == 0) {
      std::unique_ptr<QzSmlProcessInfoV3> scratch(new QzSmlProcessInfoV3());
      ClearRecords(scratch.get(), 1);
      found = CollectGpuUsage(scratch.get(), name, gpuFilter, all);
    } else if (*count < capacity && pid != 0) {
      QzSmlProcessInfoV3& record = records[*count];
      found = CollectGpuUsage(&record, name, gpuFilter, all);
      if (found) {
        // Name and pid are set only for a process with at least one GPU entry; otherwise *count
        // does not move and the next process reuses the slot.
        ReadProcessName(procRoot_ + "/" + name, record.name);
        record.pid = pid;
      }
    }
    if (pid != 0 && found) ++*count;
  }
  return QZ_SML_SUCCESS;
}

std::set<uint32_t> QzProcessManagement::CollectRingGpus(const std::string& processDir) const {
  std::set<uint32_t> gpus;
  const std::string ringRoot = processDir + "/ringbuf";
  std::vector<std::string> rings;
  if (!ListVersionOrder(ringRoot, &rings)) return gpus;
  for (const std::string& ring : rings) {
    int type = 0;
    // Rings of type 1 and rings whose type cannot be read are skipped; a GPU used by any other
    // ring stays listed even with little memory.
    if (!ReadIntFile(ringRoot + "/" + ring + "/type", &type) || type == 1) continue;
    int gpuId = 0;
    if (ReadIntFile(ringRoot + "/" + ring + "/gpuid", &gpuId)) gpus.insert(static_cast<uint32_t>(gpuId));
  }
  return gpus;
}

uint64_t QzProcessManagement::ReadVramBytes(const std::string& path) {
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  // An unreadable or non-numeric file counts as 0 bytes.
  if (!*in) return 0;
  try {
    return ReadUlongLine(*in);
  } catch (QzSmlReturn) {
    return 0;
  }
}

void QzProcessManagement::ReadProcessName(const std::string& processDir, char (&name)[QZ_SML_PROCESS_NAME_SIZE]) {
  std::string text;
  std::unique_ptr<std::istream> in = platform::OpenInput(processDir + "/name");
  // A missing "name" file gives "N/A", an empty one gives "".
  if (!*in) {
    text = "N/A";
  } else if (!std::getline(*in, text)) {
    text.clear();
  }
  // Cut to the field, always terminated.
  std::snprintf(name, sizeof name, "%s", text.c_str());
}

bool QzProcessManagement::CollectGpuUsage(QzSmlProcessInfoV3* record, const std::string& entry, int gpuFilter,
                                          bool all) const {
  const std::string processDir = procRoot_ + "/" + entry;
  const std::set<uint32_t> ringGpus = CollectRingGpus(processDir);
  std::vector<std::string> names;
  if (!ListVersionOrder(processDir, &names)) return false;

  // bus id -> (GPU-id high bits above slice local id) -> bytes
  std::map<std::string, std::map<uint32_t, uint64_t>> usage;
  bool found = false;
  for (const std::string& name : names) {
    if (name.find("vram_") == std::string::npos) continue;
    uint32_t gpuId = 0;
    if (!ParseVramGpuId(name, &gpuId)) continue;
    // gpuFilter -1 keeps every GPU; any other value must equal the full 32-bit GPU id, and the
    // int64 comparison makes other negative filters match nothing.
    if (gpuFilter != -1 && static_cast<int64_t>(gpuFilter) != static_cast<int64_t>(gpuId)) continue;
    const uint64_t vram = ReadVramBytes(processDir + "/" + name);
    // Unless all is set, a GPU is kept only when its bytes exceed the threshold or one of the
    // process's rings uses it.
    if (!all && vram <= vramThreshold_ && ringGpus.count(gpuId) == 0) continue;
    const uint32_t low = gpuId & 0xffffu;
    // The low 16 bits name the GPU in the maps; a low part of 0, or one missing from gpuLocations,
    // drops the entry.
    if (low == 0) continue;
    auto location = maps_.gpuLocations.find(low);
    if (location == maps_.gpuLocations.end()) continue;
    auto local = maps_.gpuLocalIds.find(low);
    const int32_t localId = local == maps_.gpuLocalIds.end() ? -1 : static_cast<int32_t>(local->second);
    // Example: gpuId 0x00021234 with local id 3 gives key 0x00020003, later split into gpuIdHigh 2
    // and localId 3; a missing local id (-1) becomes 0xffff and reads back as -1.
    const uint32_t key = (gpuId & 0xffff0000u) | (static_cast<uint32_t>(localId) & 0xffffu);
    // emplace keeps the first byte count when two vram entries give the same bus id and key.
    usage[location->second].emplace(key, vram);
    found = true;
  }

  uint32_t written = 0;
  // std::map order writes GPUs sorted by bus id, then by key. At most QZ_SML_PROCESS_MAX_GPUS are
  // written and the rest are dropped, while found stays true.
  for (const auto& gpu : usage) {
    auto index = maps_.indexByBusId.find(gpu.first);
    const int deviceIndex = index == maps_.indexByBusId.end() ? kNoDeviceIndex : index->second;
    for (const auto& slot : gpu.second) {
      if (written == QZ_SML_PROCESS_MAX_GPUS) break;
      QzSmlProcessGpuUsageV2& out = record->gpus[written++];
      std::snprintf(out.busId, sizeof out.busId, "%s", gpu.first.c_str());
      out.deviceIndex = deviceIndex;
      out.vramBytes = slot.second;
      out.gpuIdHigh = slot.first >> 16;
      out.localId = static_cast<int16_t>(slot.first & 0xffffu);
    }
    if (written == QZ_SML_PROCESS_MAX_GPUS) break;
  }
  record->gpuCount = written;
  return found;
}

// ---- the three list forms -------------------------------------------------

namespace {

// Copies the fields that the older list forms share with the V3 record;
// extra(i) copies what a form adds per GPU.
template <class Older, class Extra>
void CopySharedFields(const QzSmlProcessInfoV3& from, Older* to, Extra&& extra) {
  to->pid = from.pid;
  std::memcpy(to->name, from.name, sizeof to->name);
  to->gpuCount = from.gpuCount;
  // gpuCount is copied as is, but only the first QZ_SML_PROCESS_MAX_GPUS slots are read.
  const uint32_t n = std::min<uint32_t>(from.gpuCount, QZ_SML_PROCESS_MAX_GPUS);
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(to->gpus[i].busId, sizeof to->gpus[i].busId, "%s", from.gpus[i].busId);
    to->gpus[i].deviceIndex = from.gpus[i].deviceIndex;
    to->gpus[i].vramBytes = from.gpus[i].vramBytes;
    extra(i);
  }
}

}  // namespace

void QzProcessManagement::ConvertToV1(const QzSmlProcessInfoV3& from, QzSmlProcessInfo* to) {
  CopySharedFields(from, to, [](uint32_t) {});
}

void QzProcessManagement::ConvertToV2(const QzSmlProcessInfoV3& from, QzSmlProcessInfoV2* to) {
  // V2 adds gpuIdHigh per GPU; localId is not carried into either older form.
  CopySharedFields(from, to, [&](uint32_t i) { to->gpus[i].gpuIdHigh = from.gpus[i].gpuIdHigh; });
}

template <typename Record, typename Convert>
QzSmlReturn QzProcessManagement::GetConverted(Record* out, unsigned capacity, unsigned* count, int gpuFilter,
                                              bool all, Convert convert) {
  if (count == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  // Capacity 0 only counts, so out may be null here.
  if (capacity == 0) return EnumerateProcesses(nullptr, 0, count, gpuFilter, all);
  if (out == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  // No more processes can be found than the tree has folders, so the working
  // records are sized by that and not by a caller's (possibly huge) capacity.
  std::vector<std::string> names;
  size_t folders = 0;
  if (ListProcRoot(&names)) folders = static_cast<size_t>(std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsDecimalText(n); }));
  // Example: capacity 1000 with 40 numeric folders gives 40 working records; an unlistable tree
  // gives 1, and EnumerateProcesses then reports not supported.
  const unsigned working = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(capacity, folders)));
  std::vector<QzSmlProcessInfoV3> records(working);
  QzSmlReturn rc = EnumerateProcesses(records.data(), working, count, gpuFilter, all);
  if (rc != QZ_SML_SUCCESS) return rc;
  // Only the records actually filled are converted; out beyond n is left untouched.
  const unsigned n = std::min(*count, working);
  for (unsigned i = 0; i < n; ++i) convert(records[i], &out[i]);
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzProcessManagement::GetProcesses(QzSmlProcessInfo* out, unsigned capacity, unsigned* count,
                                              int gpuFilter, bool all) {
  return GetConverted(out, capacity, count, gpuFilter, all, &ConvertToV1);
}

QzSmlReturn QzProcessManagement::GetProcessesV2(QzSmlProcessInfoV2* out, unsigned capacity, unsigned* count,
                                                int gpuFilter, bool all) {
  return GetConverted(out, capacity, count, gpuFilter, all, &ConvertToV2);
}

QzSmlReturn QzProcessManagement::GetProcessesV3(QzSmlProcessInfoV3* out, unsigned capacity, unsigned* count,
                                                int gpuFilter, bool all) {
  // V3 records are written straight into the caller's array, with no working copy.
  return EnumerateProcesses(out, capacity, count, gpuFilter, all);
}

// ---- kill all -------------------------------------------------------------

QzSmlReturn QzProcessManagement::CollectProcessIds(std::set<int>* ids) const {
  std::vector<std::string> names;
  if (!ListProcRoot(&names)) return QZ_SML_ERROR_SYSFS;
  for (const std::string& name : names) {
    if (!IsDecimalText(name)) continue;
    int pid = 0;
    // Unlike enumeration, a folder whose "nspid" cannot be read fails the whole collection with a
    // sysfs error, so no signal is sent.
    if (!TryParseSysfsInt(name, &pid, 10)) return QZ_SML_ERROR_SYSFS;
    if (!ReadIntFile(procRoot_ + "/" + name + "/nspid", &pid)) return QZ_SML_ERROR_SYSFS;
    // The set drops duplicates when two folders resolve to the same pid.
    if (pid != 0) ids->insert(pid);
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzProcessManagement::KillAllProcesses() {
  // Only a real user id of 0 may kill; the check uses the real id, not the effective one.
  if (signalOps_.realUserId() != 0) return QZ_SML_ERROR_PERMISSION_DENIED;
  std::set<int> ids;
  QzSmlReturn rc = CollectProcessIds(&ids);
  if (rc != QZ_SML_SUCCESS) return rc;
  const pid_t self = signalOps_.ownProcessId();
  for (int id : ids) {
    // Only single real processes: 0 and negative ids name process groups or
    // every process, and the tool never kills itself.
    if (id <= 0 || id == self) continue;
    // Signal 0 probes that the process exists and may be signalled, and SIGKILL goes only to
    // those; failures of either call are ignored.
    if (signalOps_.kill(id, 0) == 0) signalOps_.kill(id, SIGKILL);
  }
  return QZ_SML_SUCCESS;
}

}  // namespace qzsml
