/*
 * Dumps the hardware queues that a given process owns on one device (or one die of it) into a JSON
 * file. DumpQueues drives it: it checks for root and a plain decimal pid, reads the process's
 * pasid from sysfs, and takes the register window's physical address from `lspci` output. It then
 * selects each pipe/queue pair in turn through /dev/mem register accesses, keeps only the active
 * queues owned by that pasid, and decodes their ring slots read from /proc/<pid>/mem. The
 * collected results_ are written by WriteQueueDumpJson, and jsonPath_ feeds the success text in
 * GetResultText.
 */
#include "core/qz_process_info.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <sstream>
#include <vector>

#include <rapidjson/document.h>

#include "core/qz_json_writer.h"
#include "core/qz_platform.h"
#include "core/qz_process.h"
#include "core/qz_utils.h"

namespace platform = qzsml::platform;

// Only these format bytes are decoded; ReadRingPackets skips a slot whose format byte is not a key
// here.
const std::map<uint8_t, std::string> kPacketFormatNames = {
    {0, "vendor_specific"},   {2, "kernel_dispatch"},   {3, "barrier_and"},
    {129, "release_fence"},   {135, "indirect_buffer"},
};

// Any code not found here reads "Unknown" in GetResultText, which gives the kQueueDumpDone code
// its own text with the JSON path.
const std::map<int, std::string> kQueueDumpResultTexts = {
    {0, "Done"},
    {1, "Permission denied"},
    {2, "Invalid pid"},
    {3, "Get pasid failed"},
    {4, "Get bar5 address failed"},
    {5, "Open config file failed"},
    {6, "Map data failed"},
    {7, "Empty queue info"},
    {8, "Write json file failed"},
};

namespace {

// Queue registers, offsets from the register window of the device or die.
constexpr uint32_t kRegQueueSelect = 0x70010;
// Each 64-bit value is read as two 32-bit words, the high one at offset + 4 (see ReadRegister64).
// kRegDebugData has one word per queue, 4 bytes apart.
constexpr uint32_t kRegRbSize = 0x70208;
constexpr uint32_t kRegRbBase = 0x7020C;
constexpr uint32_t kRegRptr = 0x70214;
constexpr uint32_t kRegWptr = 0x70224;
constexpr uint32_t kRegQuantum = 0x70238;
constexpr uint32_t kRegQueueOwner = 0x70240;
constexpr uint32_t kRegWatchDog = 0x70248;
constexpr uint32_t kRegActive = 0x7024C;
constexpr uint32_t kRegIbBase = 0x70254;
constexpr uint32_t kRegIbRptr = 0x7025C;
constexpr uint32_t kRegIbCntl = 0x70260;
constexpr uint32_t kRegDebugData = 0x7042C;

// 4 pipes of 4 queues each: every dump makes 16 queue selects.
constexpr int kPipes = 4;
constexpr unsigned kQueuesPerPipe = 4;
// The registers of die N start N * 0x80000 above the window; for example, die 2 adds 0x100000.
constexpr uint64_t kDieStride = 0x80000;
// Each ring slot is 64 bytes, so a ring of 256 slots is read as 16384 bytes.
constexpr size_t kSlotBytes = 64;
constexpr size_t kSignalBytes = 64;
// The cap on `lspci` output read by GetBarAddress: 1 MiB.
constexpr size_t kMaxCommandOutput = 1 << 20;

constexpr uint8_t kFormatKernelDispatch = 2;
constexpr uint8_t kFormatBarrierAnd = 3;
constexpr uint8_t kFormatIndirectBuffer = 135;

// Assembles a little-endian value whatever the host's byte order. For example, bytes {0x34, 0x12}
// give 0x1234 as uint16_t.
template <class T>
T LoadLe(const uint8_t* p) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  return v;
}

// `index` is written only for the dependency signals of a barrier packet, where it is the slot
// position k.
rapidjson::Value SignalJson(const QzQueueSignal& s, rapidjson::Document::AllocatorType& a, bool withIndex,
                            uint32_t index) {
  rapidjson::Value o(rapidjson::kObjectType);
  if (withIndex) o.AddMember("index", rapidjson::Value(index), a);
  o.AddMember("addr", rapidjson::Value(s.addr), a);
  o.AddMember("compl_intr", rapidjson::Value(static_cast<unsigned>(s.compl_intr)), a);
  o.AddMember("value", rapidjson::Value(s.value), a);
  o.AddMember("event_id", rapidjson::Value(s.event_id), a);
  o.AddMember("event_addr", rapidjson::Value(s.event_addr), a);
  o.AddMember("start_tsc", rapidjson::Value(s.start_tsc), a);
  o.AddMember("end_tsc", rapidjson::Value(s.end_tsc), a);
  return o;
}

// The dispatch and indirect-buffer sub-objects appear only when has_dispatch or has_ib is set, and
// a signal only when it was readable.
void AddQueueInfoJson(rapidjson::Value& object, const QzQueueInfo& q, rapidjson::Document::AllocatorType& a) {
  using rapidjson::Value;
  object.AddMember("rb_base", Value(q.rb_base), a);
  object.AddMember("wptr", Value(q.wptr), a);
  object.AddMember("rptr", Value(q.rptr), a);
  object.AddMember("rb_size", Value(q.rb_size), a);
  object.AddMember("ib_base", Value(q.ib_base), a);
  object.AddMember("ib_rptr", Value(q.ib_rptr), a);
  object.AddMember("ib_cntl", Value(q.ib_cntl), a);
  object.AddMember("debug_data", Value(q.debug_data), a);
  object.AddMember("quantum", Value(q.quantum), a);
  object.AddMember("watch_dog", Value(q.watch_dog), a);
  Value packets(rapidjson::kArrayType);
  for (const auto& entry : q.packets) {
    const QzQueuePacket& p = entry.second;
    Value o(rapidjson::kObjectType);
    o.AddMember("index", Value(entry.first), a);
    o.AddMember("format", Value(static_cast<unsigned>(p.format)), a);
    o.AddMember("format_name", Value(p.format_name.c_str(), a), a);
    if (p.has_signal) o.AddMember("signal_info", SignalJson(p.signal, a, false, 0), a);
    if (!p.dep_signals.empty()) {
      Value deps(rapidjson::kArrayType);
      for (const auto& dep : p.dep_signals) deps.PushBack(SignalJson(dep.second, a, true, dep.first), a);
      o.AddMember("dep_signal_info", deps, a);
    }
    if (p.has_dispatch) {
      Value d(rapidjson::kObjectType);
      d.AddMember("wg_x", Value(static_cast<unsigned>(p.wg_x)), a);
      d.AddMember("wg_y", Value(static_cast<unsigned>(p.wg_y)), a);
      d.AddMember("wg_z", Value(static_cast<unsigned>(p.wg_z)), a);
      d.AddMember("grid_x", Value(p.grid_x), a);
      d.AddMember("grid_y", Value(p.grid_y), a);
      d.AddMember("grid_z", Value(p.grid_z), a);
      d.AddMember("kernel_obj", Value(p.kernel_obj), a);
      d.AddMember("kernel_args", Value(p.kernel_args), a);
      o.AddMember("kernel_dispatch", d, a);
    }
    if (p.has_ib) {
      Value ib(rapidjson::kObjectType);
      ib.AddMember("ib_base", Value(p.ib_base), a);
      ib.AddMember("ib_size", Value(p.ib_size), a);
      o.AddMember("indirect_buffer", ib, a);
    }
    packets.PushBack(o, a);
  }
  object.AddMember("mql_packets", packets, a);
}

}  // namespace

// A pid counts as decimal exactly when ProcessIdProblem returns empty text.
bool IsDecimalPid(const std::string& pid) { return ProcessIdProblem(pid).empty(); }

// The shape is {"pipeinfos": [{"pipe", "queueuinfo": [{"queue", fields...}]}]}, with the keys
// spelled as written. The return value is that of WriteJsonTextFile.
bool WriteQueueDumpJson(const std::string& path, const QzQueueResults& results) {
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& a = doc.GetAllocator();
  rapidjson::Value pipes(rapidjson::kArrayType);
  for (const auto& pipe : results) {
    rapidjson::Value p(rapidjson::kObjectType);
    p.AddMember("pipe", rapidjson::Value(static_cast<unsigned>(pipe.first)), a);
    rapidjson::Value queues(rapidjson::kArrayType);
    for (const auto& queue : pipe.second) {
      rapidjson::Value q(rapidjson::kObjectType);
      q.AddMember("queue", rapidjson::Value(queue.first), a);
      AddQueueInfoJson(q, queue.second, a);
      queues.PushBack(q, a);
    }
    p.AddMember("queueuinfo", queues, a);
    pipes.PushBack(p, a);
  }
  doc.AddMember("pipeinfos", pipes, a);
  return WriteJsonTextFile(path, FormatJsonPretty(doc));
}

QzProcessInfo::QzProcessInfo(const std::string& pid, const std::string& outputDir)
    : pid_(pid), outputDir_(outputDir) {}

// Order matters: the pid is checked before it reaches any sysfs or procfs path, and the pasid and
// bar address must be known before any register access. kQueueDumpEmpty for one queue only skips
// it; any other error ends the whole dump. For example, "/out", pid "42", device 1, die 2 with
// perDie gives "/out/pid_42_gpu_1_die_2.json".
int QzProcessInfo::DumpQueues(unsigned device, unsigned die, const std::string& busId, bool perDie) {
  if (::getuid() != 0) return kQueueDumpPermissionDenied;
  results_.clear();
  // The page size becomes the window that AccessRegister maps for each register.
  mapLength_ = ::getpagesize();
  // The pid text goes into sysfs and procfs paths: only a plain process id.
  if (!IsDecimalPid(pid_)) return kQueueDumpInvalidPid;

  int rc = GetPasid();
  if (rc != 0) return rc;
  rc = GetBarAddress(busId);
  if (rc != 0) return rc;
  dieOffset_ = static_cast<uint64_t>(die) * kDieStride;

  for (int pipe = 0; pipe < kPipes; ++pipe) {
    for (unsigned queue = 0; queue < kQueuesPerPipe; ++queue) {
      rc = ReadQueue(pipe, queue);
      if (rc == kQueueDumpEmpty) continue;
      if (rc != 0) return rc;
    }
  }
  // When no queue is active and owned by the pasid, no file is written.
  if (results_.empty()) return kQueueDumpEmpty;

  std::string path = outputDir_ + "/pid_" + pid_ + "_gpu_" + std::to_string(device);
  if (perDie) path += "_die_" + std::to_string(die);
  path += ".json";
  if (!WriteQueueDumpJson(path, results_)) return kQueueDumpWriteFailed;
  // jsonPath_ is set only after a successful write.
  jsonPath_ = path;
  return kQueueDumpDone;
}

std::string QzProcessInfo::GetResultText(int code) const {
  if (code == kQueueDumpDone) return "Dump queue done, json: " + jsonPath_;
  auto it = kQueueDumpResultTexts.find(code);
  return it == kQueueDumpResultTexts.end() ? "Unknown" : it->second;
}

// The first sysfs base is used when it exists, else the second. The pid's own entry is tried
// first, then a search by nspid.
int QzProcessInfo::GetPasid() {
  std::string base = "/sys/class/tavren/qzcd/proc/";
  if (!platform::Access(base, F_OK)) base = "/sys/class/qzcd/qzcd/proc/";
  std::string candidate = base + pid_ + "/pasid";
  if (!platform::Access(candidate, F_OK) && !FindPasidByNspid(base, &candidate)) return kQueueDumpInvalidPid;

  std::string line;
  if (ReadFirstLine(platform::MapPath(candidate), line) != 0) return kQueueDumpPasidFailed;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(line.c_str(), &end, 10);
  // strtol skips leading spaces and stops at the first non-digit, so "12abc" gives 12. No digits
  // at all, or a value outside int, fails.
  if (end == line.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return kQueueDumpPasidFailed;
  pasid_ = static_cast<int>(value);
  return 0;
}

// A process in another pid namespace: the entry whose "nspid" names the pid.
bool QzProcessInfo::FindPasidByNspid(const std::string& base, std::string* candidate) {
  // The first entry whose nspid's first line equals the pid text exactly wins; an entry whose
  // nspid cannot be read is passed over.
  for (const std::string& entry : platform::ListDir(base)) {
    std::string nspid;
    if (ReadFirstLine(platform::MapPath(base + entry + "/nspid"), nspid) != 0) continue;
    if (nspid == pid_) {
      *candidate = base + entry + "/pasid";
      return true;
    }
  }
  return false;
}

// The device's 1M register window: the third field of the first "size=1M"
// line of `lspci -s <bus> -v`, in hexadecimal.
int QzProcessInfo::GetBarAddress(const std::string& busId) {
  if (busId.empty()) return kQueueDumpBarFailed;  // lspci would list every device
  QzProcessOptions quiet;
  quiet.stderrTarget.mode = QzRedirect::kNull;
  std::string output;
  // The exit status is not checked: a failed run leaves no "size=1M" line, and that ends in
  // kQueueDumpBarFailed. stderr goes to /dev/null.
  QzRunProcessCapture({"lspci", "-s", busId, "-v"}, output, quiet, kMaxCommandOutput);
  std::istringstream lines(output);
  std::string line;
  std::string fields;
  while (std::getline(lines, line)) {
    if (line.find("size=1M") == std::string::npos) continue;
    std::istringstream words(line);
    std::string word;
    std::string third;
    // Takes the third whitespace-separated word. For "Memory at f0000000 (...) [size=1M]" that is
    // "f0000000"; a line with fewer words adds an empty string.
    for (int i = 0; i < 3 && (words >> word); ++i) {
      if (i == 2) third = word;
    }
    fields += third + "\n";
  }
  std::istringstream tokens(fields);
  std::string token;
  // `>>` skips whitespace, so empty entries are passed over and the first matching line with a
  // third word is used.
  if (!(tokens >> token)) return kQueueDumpBarFailed;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(token.c_str(), &end, 16);
  // strtoull would accept and negate a leading '-', so that is refused here. Text after the hex
  // digits is accepted.
  if (end == token.c_str() || errno == ERANGE || token[0] == '-') return kQueueDumpBarFailed;
  barAddress_ = value;
  return 0;
}

int QzProcessInfo::ReadQueue(int pipe, unsigned queue) {
  // The select must come first: every later read refers to the queue selected here. For example,
  // pipe 2, queue 3 writes 0x23.
  int rc = WriteRegister(kRegQueueSelect, (static_cast<uint32_t>(pipe) << 4) | queue);
  if (rc != 0) return rc;
  uint32_t active = 0;
  uint32_t owner = 0;
  if ((rc = ReadRegister(kRegActive, &active)) != 0) return rc;
  if ((rc = ReadRegister(kRegQueueOwner, &owner)) != 0) return rc;
  // The queue is kept only when the active word is exactly 1 and the high 16 bits of the owner
  // word equal the pasid.
  if (active != 1 || static_cast<int64_t>(owner >> 16) != pasid_) return kQueueDumpEmpty;

  QzQueueInfo info;
  if ((rc = ReadRegister64(kRegRbBase, &info.rb_base)) != 0) return rc;
  if ((rc = ReadRegister64(kRegWptr, &info.wptr)) != 0) return rc;
  // A write pointer of 0 is treated as an empty queue, before the rest is read.
  if (info.wptr == 0) return kQueueDumpEmpty;

  uint32_t sizeReg = 0;
  uint32_t quantum = 0;
  if ((rc = ReadRegister64(kRegRptr, &info.rptr)) != 0) return rc;
  if ((rc = ReadRegister(kRegRbSize, &sizeReg)) != 0) return rc;
  if ((rc = ReadRegister64(kRegIbBase, &info.ib_base)) != 0) return rc;
  if ((rc = ReadRegister(kRegIbRptr, &info.ib_rptr)) != 0) return rc;
  if ((rc = ReadRegister(kRegIbCntl, &info.ib_cntl)) != 0) return rc;
  if ((rc = ReadRegister(kRegDebugData + 4 * queue, &info.debug_data)) != 0) return rc;
  if ((rc = ReadRegister(kRegQuantum, &quantum)) != 0) return rc;
  if ((rc = ReadRegister(kRegWatchDog, &info.watch_dog)) != 0) return rc;
  // The quantum is the high 16 bits of its register.
  info.quantum = quantum >> 16;

  // 2^(register + 1) slots, the "+ 1" wrapping in 32 bits as the hardware
  // field does; a power that does not fit in 64 bits counts as size 0.
  const uint32_t power = sizeReg + 1;
  // For example, register 7 gives power 8 and 256 slots; register 63 gives power 64 and size 0.
  info.rb_size = power < 64 ? (uint64_t{1} << power) : 0;

  // A ring that cannot be read does not fail the queue: it is stored without packets.
  ReadRingPackets(info.rb_base, info.rb_size, &info);
  results_[pipe][queue] = std::move(info);
  return 0;
}

int QzProcessInfo::ReadRegister(uint32_t offset, uint32_t* value) { return AccessRegister(offset, value, false); }

int QzProcessInfo::WriteRegister(uint32_t offset, uint32_t value) { return AccessRegister(offset, &value, true); }

// Two separate accesses, low word then high. For example, low 0x1000 and high 0x2 give
// 0x200001000.
int QzProcessInfo::ReadRegister64(uint32_t offset, uint64_t* value) {
  uint32_t low = 0;
  uint32_t high = 0;
  int rc = ReadRegister(offset, &low);
  if (rc == 0) rc = ReadRegister(offset + 4, &high);
  if (rc != 0) return rc;
  *value = (static_cast<uint64_t>(high) << 32) | low;
  return 0;
}

// One open-map-access-unmap of the 32-bit register at `offset`.
int QzProcessInfo::AccessRegister(uint32_t offset, uint32_t* value, bool write) {
  // Each call opens /dev/mem and maps one page-sized window. The descriptor is closed right after
  // the mmap, which keeps the mapping usable until Munmap.
  auto& ops = platform::DeviceOps();
  const int fd = ops.Open("/dev/mem", O_RDWR | O_SYNC);
  if (fd < 0) return kQueueDumpOpenFailed;
  // At least 4 bytes, so the 32-bit word always fits in the window.
  const uint64_t length = mapLength_ >= 4 ? static_cast<uint64_t>(mapLength_) : 4;
  // Physical address; a sum past the end of the address space is no address.
  const uint64_t base = barAddress_ + dieOffset_;
  // A bar address plus die offset, or plus register offset, that wraps past 2^64 is refused, as is
  // a page whose window would not fit in off_t. For example, phys 0xF0070214 with a 4096-byte
  // window maps page 0xF0070000 and uses the word at 0x214.
  bool valid = base >= barAddress_ && base + offset >= base;
  const uint64_t phys = base + offset;
  const uint64_t page = phys - phys % length;
  valid = valid && page <= static_cast<uint64_t>(INT64_MAX) - length;
  void* map = MAP_FAILED;
  if (valid) {
    map = ops.Mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                   static_cast<off_t>(page));
  }
  ops.Close(fd);
  if (map == MAP_FAILED || map == nullptr) return kQueueDumpMapFailed;
  volatile uint32_t* word =
      reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(map) + ((phys % length) & ~uint64_t{3}));
  if (write) {
    *word = *value;
  } else {
    *value = *word;
  }
  ops.Munmap(map, static_cast<size_t>(length));
  return 0;
}

bool QzProcessInfo::ReadProcessMemory(uint64_t addr, void* buf, size_t size) {
  // Keeps addr + size within off_t, so each offset passed to pread is representable.
  if (addr > static_cast<uint64_t>(INT64_MAX) || size > static_cast<uint64_t>(INT64_MAX) - addr) return false;
  auto& ops = platform::DeviceOps();
  const int fd = ops.Open("/proc/" + pid_ + "/mem", O_RDONLY);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    // Short reads continue from where they stopped, EINTR is retried, and end of file or an error
    // stops the loop. Success needs every byte.
    ssize_t n = ops.Pread(fd, static_cast<uint8_t*>(buf) + done, size - done, static_cast<off_t>(addr + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ops.Close(fd);
  return done == size;
}

// Address 0 means no signal. The 64-byte block holds the value at byte 8, event_addr at 16, the
// 32-bit event_id at 24, and the start and end stamps at 32 and 40.
bool QzProcessInfo::ReadSignal(uint64_t addr, uint8_t complIntr, QzQueueSignal* signal) {
  if (addr == 0) return false;
  uint8_t raw[kSignalBytes] = {};
  if (!ReadProcessMemory(addr, raw, sizeof raw)) return false;
  signal->addr = addr;
  signal->compl_intr = complIntr;
  signal->value = LoadLe<uint64_t>(raw + 8);
  signal->event_addr = LoadLe<uint64_t>(raw + 16);
  signal->event_id = LoadLe<uint32_t>(raw + 24);
  signal->start_tsc = LoadLe<uint64_t>(raw + 32);
  signal->end_tsc = LoadLe<uint64_t>(raw + 40);
  return true;
}

void QzProcessInfo::ReadRingPackets(uint64_t rbBase, uint64_t rbSize, QzQueueInfo* info) {
  // A zero or implausibly large ring is skipped like an unreadable one.
  if (rbSize == 0 || rbSize > kMaxRingSlots) return;
  // The whole ring is read in one go; a ring that cannot be read in full yields no packets.
  std::vector<uint8_t> ring(static_cast<size_t>(rbSize) * kSlotBytes, 0);
  if (!ReadProcessMemory(rbBase, ring.data(), ring.size())) return;

  for (uint32_t i = 0; i < rbSize; ++i) {
    const uint8_t* slot = ring.data() + static_cast<size_t>(i) * kSlotBytes;
    const uint8_t format = slot[0];
    if (format == 0) continue;
    auto name = kPacketFormatNames.find(format);
    if (name == kPacketFormatNames.end()) continue;

    QzQueuePacket packet;
    packet.format = format;
    packet.format_name = name->second;
    // The completion-interrupt flag is bit 6 of byte 3, shared by the packet's signal and by all
    // of its dependency signals.
    const uint8_t complIntr = (slot[3] >> 6) & 1;
    // The packet's own signal address is the 64-bit word at bytes 56 to 63.
    packet.has_signal = ReadSignal(LoadLe<uint64_t>(slot + 56), complIntr, &packet.signal);
    if (format == kFormatBarrierAnd) {
      // A barrier holds up to five dependency addresses at bytes 8, 16, 24, 32 and 40; only the
      // readable ones are kept, under their position k.
      for (uint32_t k = 0; k < 5; ++k) {
        QzQueueSignal dep;
        if (ReadSignal(LoadLe<uint64_t>(slot + 8 + 8 * k), complIntr, &dep)) packet.dep_signals[k] = dep;
      }
    } else if (format == kFormatKernelDispatch) {
      packet.has_dispatch = true;
      packet.wg_x = LoadLe<uint16_t>(slot + 4);
      packet.wg_y = LoadLe<uint16_t>(slot + 6);
      packet.wg_z = LoadLe<uint16_t>(slot + 8);
      packet.grid_x = LoadLe<uint32_t>(slot + 12);
      packet.grid_y = LoadLe<uint32_t>(slot + 16);
      packet.grid_z = LoadLe<uint32_t>(slot + 20);
      packet.kernel_obj = LoadLe<uint64_t>(slot + 32);
      packet.kernel_args = LoadLe<uint64_t>(slot + 40);
    } else if (format == kFormatIndirectBuffer) {
      packet.has_ib = true;
      packet.ib_base = LoadLe<uint64_t>(slot + 8);
      // The size is the low 24 bits of the 32-bit word at byte 16.
      packet.ib_size = LoadLe<uint32_t>(slot + 16) & 0xFFFFFF;
    }
    // Packets are keyed by their slot index in the ring.
    info->packets[i] = std::move(packet);
  }
}
