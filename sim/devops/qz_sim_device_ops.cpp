#include "qz_sim_device_ops.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/qz_driver_ioctl.h"

namespace qzsim {

namespace platform = qzsml::platform;

namespace {

constexpr uint64_t kRingSize = 0x200000;
// The most of a table that is read (some 180,000 rows) and of a ring text
// (its pointer line and header, then one ring's worth).
constexpr size_t kMaxTableBytes = size_t{16} << 20;
constexpr size_t kMaxRingTextBytes = kRingSize + 4096;

struct Row {
  std::string kind;
  std::map<std::string, std::string> fields;
  std::map<std::string, uint64_t> numbers;  // the fields that are numbers
};

bool ToNumber(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *value = v;
  return true;
}

uint64_t Field(const Row& row, const std::string& name, bool* ok) {
  auto found = row.numbers.find(name);
  if (found == row.numbers.end()) {
    *ok = false;
    return 0;
  }
  return found->second;
}

// The text up to the first line end from `start` on (the whole rest when
// there is none); `start` moves past the line end.
std::string NextLine(const std::string& text, size_t& start) {
  size_t end = text.find('\n', start);
  if (end == std::string::npos) end = text.size();
  std::string line = text.substr(start, end - start);
  start = end + 1;
  return line;
}

std::vector<Row> ReadTable(const std::string& node) {
  std::vector<Row> rows;
  std::string text;
  if (!platform::ReadRegularFile(platform::MapPath(node + ".rings"), kMaxTableBytes, &text)) return rows;
  for (size_t start = 0; start < text.size();) {
    std::istringstream words(NextLine(text, start));
    Row row;
    if (!(words >> row.kind) || row.kind[0] == '#') continue;
    std::string word;
    while (words >> word) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos) row.fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    for (const auto& field : row.fields) {
      uint64_t value = 0;
      if (ToNumber(field.second, &value)) row.numbers[field.first] = value;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string Hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

void LogRequest(const std::string& node, const std::string& request, const std::string& answer) {
  const std::string root = platform::SimRoot();
  if (root.empty()) return;
  const std::string line = node.substr(1) + "\t" + request + "\t" + answer + "\n";
  // A link in the log's place is not followed, a FIFO not waited for.
  const int fd = ::open((root + "/sim-ioctl.log").c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

// The answer row of a request: the row of `kind` whose fields hold `keys`.
const Row* FindAnswer(const std::vector<Row>& rows, const std::string& kind,
                      const std::map<std::string, uint64_t>& keys) {
  for (const Row& row : rows) {
    if (row.kind != kind) continue;
    bool match = true;
    for (const auto& key : keys) {
      bool ok = true;
      if (Field(row, key.first, &ok) != key.second || !ok) match = false;
    }
    if (match) return &row;
  }
  return nullptr;
}

std::string Describe(const std::string& kind, const std::map<std::string, uint64_t>& keys) {
  std::string text = kind;
  for (const char* name : {"key", "ring", "die", "smp"}) {
    auto found = keys.find(name);
    if (found == keys.end()) continue;
    const std::string value = std::string(name) == "key" ? Hex(found->second) : std::to_string(found->second);
    text += std::string(" ") + name + "=" + value;
  }
  return text;
}

// One ring as laid into the node: write pointer, optional "v01" header and
// text, from a ring text file. False when the file cannot be read or its
// pointer line is neither a number nor "end".
bool ReadRing(const std::string& path, std::string* ring) {
  std::string text;
  if (!platform::ReadRegularFile(path, kMaxRingTextBytes, &text)) return false;
  size_t start = 0;
  const std::string pointer = NextLine(text, start);
  size_t bodyStart = std::min(start, text.size());
  size_t afterHeader = bodyStart;
  const bool hasHeader = bodyStart < text.size() && NextLine(text, afterHeader) == "v01";
  if (hasHeader) bodyStart = std::min(afterHeader, text.size());
  const uint32_t headerSize = hasHeader ? 8 : 4;
  const std::string body = text.substr(bodyStart, kRingSize - headerSize);
  uint64_t wp = body.size();
  if (pointer != "end" && !ToNumber(pointer, &wp)) return false;
  const uint32_t wp32 = static_cast<uint32_t>(wp);
  ring->assign(reinterpret_cast<const char*>(&wp32), 4);
  if (hasHeader) ring->append("v01\n");
  ring->append(body);
  return true;
}

// Writes the table's rings into the node file and makes the file long enough
// for every mapping the table answers.
void LayRings(platform::IQzDeviceOps& system, const std::string& node, const std::vector<Row>& rows) {
  const std::string mapped = platform::MapPath(node);
  // Through the system's own open: a node that leads out of the root is
  // missing. Only a regular file takes rings (a FIFO is not waited for).
  const int fd = system.Open(node, O_WRONLY | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    system.Close(fd);
    return;
  }
  const std::string folder = mapped.substr(0, mapped.rfind('/') + 1);
  uint64_t end = 0;
  for (const Row& row : rows) {
    bool ok = true;
    if (row.kind != "ring") {
      const uint64_t offset = Field(row, "offset", &ok);
      const uint64_t length = Field(row, "length", &ok);
      if (ok && offset + length > end) end = offset + length;
      continue;
    }
    const uint64_t offset = Field(row, "offset", &ok);
    auto text = row.fields.find("text");
    std::string ring;
    if (!ok || text == row.fields.end() || !ReadRing(folder + text->second, &ring)) continue;
    // Only the used part is written, so the node stays sparse.
    ssize_t written = ::pwrite(fd, ring.data(), ring.size(), static_cast<off_t>(offset));
    (void)written;
    if (offset + kRingSize > end) end = offset + kRingSize;
  }
  if (static_cast<uint64_t>(st.st_size) < end) {
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
      // A node too short for a mapping makes that mapping fail.
    }
  }
  system.Close(fd);
}

std::mutex gMutex;
std::map<int, std::string> gNodes;  // open descriptor -> node ("/dev/qzcd")
// Mapped node -> its table, read once, when this process first opens the
// node and lays its rings. Entries are never changed or removed, so a
// request reads its table without the lock.
std::map<std::string, std::vector<Row>> gTables;

bool IsRingNode(const std::string& path) { return path == "/dev/qzcd" || path == "/dev/qzgvm"; }

// Looks a request up in the node's table and logs it: offset, length and
// (for the requests that report one) window start of the answer.
bool Answer(const std::string& node, const std::vector<Row>& rows, const std::string& kind,
            const std::map<std::string, uint64_t>& keys, uint64_t* offset, uint64_t* length,
            uint64_t* window) {
  const Row* row = FindAnswer(rows, kind, keys);
  bool ok = row != nullptr;
  if (ok) {
    *offset = Field(*row, "offset", &ok);
    *length = Field(*row, "length", &ok);
    if (window != nullptr) *window = Field(*row, "window", &ok);
  }
  std::string answer = "EINVAL";
  if (ok) {
    answer = "offset=" + Hex(*offset) + " length=" + Hex(*length);
    if (window != nullptr) answer += " window=" + Hex(*window);
  }
  LogRequest(node, Describe(kind, keys), answer);
  if (!ok) errno = EINVAL;
  return ok;
}

int AnswerRegion(const std::string& node, const std::vector<Row>& rows, qzsml::QzRingRegionRequest* request) {
  auto* entries = reinterpret_cast<qzsml::QzRingEntry*>(request->entries);
  for (uint32_t i = 0; i < request->entryCount; ++i) {
    uint64_t length = 0;
    if (!Answer(node, rows, "region", {{"key", request->key}, {"ring", entries[i].ringId}},
                &entries[i].mapOffset, &length, &entries[i].windowStart)) {
      return -1;
    }
    entries[i].mapLength = static_cast<uint32_t>(length);
  }
  return 0;
}

int AnswerGpuId(const std::string& node, const std::vector<Row>& rows, qzsml::QzGpuRingMapRequest* request) {
  uint64_t length = 0;
  if (!Answer(node, rows, "gpuid", {{"key", request->key}}, &request->mapOffset, &length,
              &request->windowStart)) {
    return -1;
  }
  request->mapLength = static_cast<uint32_t>(length);
  return 0;
}

int AnswerGvm(const std::string& node, const std::vector<Row>& rows, qzsml::QzGvmRingMapRequest* request) {
  return Answer(node, rows, "gvm",
                {{"key", request->key}, {"die", request->die}, {"smp", request->smpId}},
                &request->mapOffset, &request->mapLength, nullptr)
             ? 0
             : -1;
}

}  // namespace

SimDeviceOps::SimDeviceOps(platform::IQzDeviceOps& system) : system_(system) {}

int SimDeviceOps::Open(const std::string& path, int flags) {
  if (IsRingNode(path)) {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::string mapped = platform::MapPath(path);
    if (gTables.count(mapped) == 0) {
      const std::vector<Row>& rows = gTables[mapped] = ReadTable(path);
      LayRings(system_, path, rows);
    }
  }
  const int fd = system_.Open(path, flags);
  if (fd >= 0 && IsRingNode(path)) {
    std::lock_guard<std::mutex> lock(gMutex);
    gNodes[fd] = path;
  }
  return fd;
}

int SimDeviceOps::Ioctl(int fd, unsigned long request, void* arg) {
  std::string node;
  const std::vector<Row>* rows = nullptr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    auto found = gNodes.find(fd);
    if (found != gNodes.end()) {
      node = found->second;
      auto table = gTables.find(platform::MapPath(node));
      if (table != gTables.end()) rows = &table->second;
    }
  }
  if (rows != nullptr && node == "/dev/qzcd" && request == qzsml::kQzcdIoctlMapRingRegions) {
    return AnswerRegion(node, *rows, static_cast<qzsml::QzRingRegionRequest*>(arg));
  }
  if (rows != nullptr && node == "/dev/qzcd" && request == qzsml::kQzcdIoctlMapRingByGpuId) {
    return AnswerGpuId(node, *rows, static_cast<qzsml::QzGpuRingMapRequest*>(arg));
  }
  if (rows != nullptr && node == "/dev/qzgvm" && request == qzsml::kQzgvmIoctlMapRing) {
    return AnswerGvm(node, *rows, static_cast<qzsml::QzGvmRingMapRequest*>(arg));
  }
  return system_.Ioctl(fd, request, arg);
}

void* SimDeviceOps::Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return system_.Mmap(addr, length, prot, flags, fd, offset);
}

int SimDeviceOps::Munmap(void* addr, size_t length) { return system_.Munmap(addr, length); }

ssize_t SimDeviceOps::Pread(int fd, void* buf, size_t count, off_t offset) {
  return system_.Pread(fd, buf, count, offset);
}

int SimDeviceOps::Close(int fd) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gNodes.erase(fd);
  }
  return system_.Close(fd);
}

void InstallSimDeviceOps() {
  // The operations in place now (the system's own) do everything but the
  // ring requests.
  static SimDeviceOps* ops = new SimDeviceOps(platform::DeviceOps());
  platform::SetDeviceOpsForTesting(ops);
}

}  // namespace qzsim
