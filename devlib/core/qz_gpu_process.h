// GPU process management: the processes that hold memory on the GPUs, read
// from the kernel driver's per-process tree ("proc" below the driver's sysfs
// root), and killing all of them.
#ifndef QZSML_CORE_QZ_GPU_PROCESS_H
#define QZSML_CORE_QZ_GPU_PROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "qzsml.h"

namespace qzsml {

// What the process list needs of the library context, copied at start-up.
struct QzProcessGpuMaps {
  std::unordered_map<uint32_t, std::string> gpuLocations;  // layout GPU id -> bus id
  std::unordered_map<uint32_t, uint32_t> gpuLocalIds;      // GPU-slice GPU id -> local id
  std::unordered_map<std::string, int> indexByBusId;       // bus id -> device index
};

// The process calls of kill all; tests replace them.
struct QzProcessSignalOps {
  std::function<uid_t()> realUserId;
  std::function<pid_t()> ownProcessId;
  std::function<int(pid_t, int)> kill;
  static QzProcessSignalOps System();
};

// Process memory threshold of a chip family; families without their own
// size use the size of families 0 and 2.
uint64_t VramThresholdForChipFamily(int chipFamily);

class QzProcessManagement {
 public:
  QzProcessManagement(const std::string& root, uint64_t vramThreshold, QzProcessGpuMaps maps = {});
  virtual ~QzProcessManagement() = default;

  virtual QzSmlReturn GetProcesses(QzSmlProcessInfo* out, unsigned capacity, unsigned* count, int gpuFilter,
                                   bool all);
  virtual QzSmlReturn GetProcessesV2(QzSmlProcessInfoV2* out, unsigned capacity, unsigned* count,
                                     int gpuFilter, bool all);
  virtual QzSmlReturn GetProcessesV3(QzSmlProcessInfoV3* out, unsigned capacity, unsigned* count,
                                     int gpuFilter, bool all);
  virtual QzSmlReturn KillAllProcesses();
  virtual QzSmlReturn EnumerateProcesses(QzSmlProcessInfoV3* records, unsigned capacity, unsigned* count,
                                         int gpuFilter, bool all);

  const std::string& ProcRoot() const { return procRoot_; }
  uint64_t VramThreshold() const { return vramThreshold_; }
  void SetSignalOpsForTesting(QzProcessSignalOps ops) { signalOps_ = std::move(ops); }

  static void ConvertToV1(const QzSmlProcessInfoV3& from, QzSmlProcessInfo* to);
  static void ConvertToV2(const QzSmlProcessInfoV3& from, QzSmlProcessInfoV2* to);

 private:
  bool CollectGpuUsage(QzSmlProcessInfoV3* record, const std::string& entry, int gpuFilter, bool all) const;
  std::set<uint32_t> CollectRingGpus(const std::string& processDir) const;
  static uint64_t ReadVramBytes(const std::string& path);
  static void ReadProcessName(const std::string& processDir, char (&name)[QZ_SML_PROCESS_NAME_SIZE]);
  QzSmlReturn CollectProcessIds(std::set<int>* ids) const;
  bool ListProcRoot(std::vector<std::string>* names) const;
  template <typename Record, typename Convert>
  QzSmlReturn GetConverted(Record* out, unsigned capacity, unsigned* count, int gpuFilter, bool all,
                           Convert convert);

  std::string procRoot_;
  uint64_t vramThreshold_;
  QzProcessGpuMaps maps_;
  QzProcessSignalOps signalOps_;
};

}  // namespace qzsml

#endif
