// Dump of the GPU compute queues that one process owns on a device or die:
// register snapshots read through /dev/mem, ring buffers and signals read out
// of the process's memory, written as ./pid_<pid>_gpu_<dev>[_die_<die>].json.
#ifndef QZTOOL_CORE_QZ_PROCESS_INFO_H
#define QZTOOL_CORE_QZ_PROCESS_INFO_H

#include <cstdint>
#include <map>
#include <string>

// One signal object of the process.
struct QzQueueSignal {
  uint64_t addr = 0;
  uint8_t compl_intr = 0;
  uint64_t value = 0;
  uint64_t event_id = 0;
  uint64_t event_addr = 0;
  uint64_t start_tsc = 0;
  uint64_t end_tsc = 0;
};

// One decoded 64-byte ring slot.
struct QzQueuePacket {
  uint8_t format = 0;
  std::string format_name;
  bool has_signal = false;
  QzQueueSignal signal;
  std::map<uint32_t, QzQueueSignal> dep_signals;  // barrier-AND slots 0-4
  bool has_dispatch = false;
  uint16_t wg_x = 0;
  uint16_t wg_y = 0;
  uint16_t wg_z = 0;
  uint32_t grid_x = 0;
  uint32_t grid_y = 0;
  uint32_t grid_z = 0;
  uint64_t kernel_obj = 0;
  uint64_t kernel_args = 0;
  bool has_ib = false;
  uint64_t ib_base = 0;
  uint32_t ib_size = 0;  // 24 bits
};

// One queue's register snapshot and its ring.
struct QzQueueInfo {
  uint64_t rb_base = 0;
  uint64_t wptr = 0;
  uint64_t rptr = 0;
  // Ring slots: 2 to the power (size register + 1). Kept in 64 bits so that a
  // wild register value shows as it is; only sizes up to kMaxRingSlots are read.
  uint64_t rb_size = 0;
  uint64_t ib_base = 0;
  uint32_t ib_rptr = 0;
  uint32_t ib_cntl = 0;
  uint32_t debug_data = 0;
  uint32_t quantum = 0;
  uint32_t watch_dog = 0;
  std::map<uint32_t, QzQueuePacket> packets;  // by ring slot index
};

// pipe -> queue -> snapshot; only dumped queues have entries.
using QzQueueResults = std::map<int, std::map<unsigned, QzQueueInfo>>;

// Result codes of QzProcessInfo::DumpQueues.
enum QzQueueDumpResult {
  kQueueDumpDone = 0,
  kQueueDumpPermissionDenied = 1,
  kQueueDumpInvalidPid = 2,
  kQueueDumpPasidFailed = 3,
  kQueueDumpBarFailed = 4,
  kQueueDumpOpenFailed = 5,
  kQueueDumpMapFailed = 6,
  kQueueDumpEmpty = 7,
  kQueueDumpWriteFailed = 8,
};

// The largest ring that is read (slots of 64 bytes).
constexpr uint64_t kMaxRingSlots = uint64_t{1} << 20;

// Format byte -> name of the packet formats that are decoded.
extern const std::map<uint8_t, std::string> kPacketFormatNames;
// Result code -> text.
extern const std::map<int, std::string> kQueueDumpResultTexts;

// True when `pid` is a decimal process id (digits only, 1 .. 2^31-1).
bool IsDecimalPid(const std::string& pid);

// Writes the results as the queue-dump document. False when the file could
// not be written (a symbolic link at `path` is not followed).
bool WriteQueueDumpJson(const std::string& path, const QzQueueResults& results);

class QzProcessInfo {
 public:
  // `pid` is the --pid text; `outputDir` the folder of the JSON files.
  explicit QzProcessInfo(const std::string& pid, const std::string& outputDir = ".");
  virtual ~QzProcessInfo() = default;

  // Dumps the process's queues on one device (die 0) or one die of it; 0-8.
  int DumpQueues(unsigned device, unsigned die, const std::string& busId, bool perDie);
  // "Dump queue done, json: <path>" for 0, the table text otherwise.
  std::string GetResultText(int code) const;

  const std::string& GetJsonPath() const { return jsonPath_; }
  const QzQueueResults& GetResults() const { return results_; }

 private:
  int GetPasid();
  bool FindPasidByNspid(const std::string& base, std::string* candidate);
  int GetBarAddress(const std::string& busId);
  int ReadQueue(int pipe, unsigned queue);
  int ReadRegister(uint32_t offset, uint32_t* value);
  int WriteRegister(uint32_t offset, uint32_t value);
  int ReadRegister64(uint32_t offset, uint64_t* value);
  int AccessRegister(uint32_t offset, uint32_t* value, bool write);
  void ReadRingPackets(uint64_t rbBase, uint64_t rbSize, QzQueueInfo* info);
  bool ReadSignal(uint64_t addr, uint8_t complIntr, QzQueueSignal* signal);
  bool ReadProcessMemory(uint64_t addr, void* buf, size_t size);

  std::string pid_;
  std::string outputDir_;
  std::string jsonPath_;
  int mapLength_ = 0;
  int pasid_ = -1;
  uint64_t barAddress_ = 0;
  uint64_t dieOffset_ = 0;
  QzQueueResults results_;
};

#endif
