#include "qz_sim_device_ops.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

struct Row {
  std::string kind;
  std::map<std::string, std::string> fields;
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
  auto found = row.fields.find(name);
  uint64_t value = 0;
  if (found == row.fields.end() || !ToNumber(found->second, &value)) *ok = false;
  return value;
}

std::vector<Row> ReadTable(const std::string& node) {
  std::vector<Row> rows;
  std::ifstream in(platform::MapPath(node + ".rings"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Row row;
    if (!(words >> row.kind) || row.kind[0] == '#') continue;
    std::string word;
    while (words >> word) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos) row.fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    rows.push_back(row);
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
  const int fd = ::open((root + "/sim-ioctl.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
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

// Writes the table's rings into the node file and makes the file long enough
// for every mapping the table answers.
void LayRings(platform::IQzDeviceOps& system, const std::string& node) {
  const std::string mapped = platform::MapPath(node);
  // Through the system's own open: a node that leads out of the root is missing.
  const int fd = system.Open(node, O_WRONLY);
  if (fd < 0) return;
  const std::string folder = mapped.substr(0, mapped.rfind('/') + 1);
  uint64_t end = 0;
  for (const Row& row : ReadTable(node)) {
    bool ok = true;
    if (row.kind != "ring") {
      const uint64_t offset = Field(row, "offset", &ok);
      const uint64_t length = Field(row, "length", &ok);
      if (ok && offset + length > end) end = offset + length;
      continue;
    }
    const uint64_t offset = Field(row, "offset", &ok);
    auto text = row.fields.find("text");
    if (!ok || text == row.fields.end()) continue;
    std::ifstream in(folder + text->second, std::ios::binary);
    std::string pointer;
    std::getline(in, pointer);
    std::string header;
    const std::streampos afterPointer = in.tellg();
    std::getline(in, header);
    const bool hasHeader = header == "v01";
    if (!hasHeader) in.seekg(afterPointer);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t headerSize = hasHeader ? 8 : 4;
    if (body.size() > kRingSize - headerSize) body.resize(kRingSize - headerSize);
    uint64_t wp = body.size();
    if (pointer != "end" && !ToNumber(pointer, &wp)) continue;
    std::string ring(kRingSize, '\0');
    const uint32_t wp32 = static_cast<uint32_t>(wp);
    std::memcpy(&ring[0], &wp32, 4);
    if (hasHeader) std::memcpy(&ring[4], "v01\n", 4);
    std::memcpy(&ring[headerSize], body.data(), body.size());
    // Only the used part is written, so the node stays sparse.
    const size_t used = headerSize + body.size();
    ssize_t written = ::pwrite(fd, ring.data(), used, static_cast<off_t>(offset));
    (void)written;
    if (offset + kRingSize > end) end = offset + kRingSize;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) < end) {
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
      // A node too short for a mapping makes that mapping fail.
    }
  }
  system.Close(fd);
}

std::mutex gMutex;
std::map<int, std::string> gNodes;  // open descriptor -> node ("/dev/qzcd")
std::set<std::string> gLaid;        // mapped nodes whose rings this process laid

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

int AnswerRegion(const std::string& node, qzsml::QzRingRegionRequest* request) {
  const std::vector<Row> rows = ReadTable(node);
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

int AnswerGpuId(const std::string& node, qzsml::QzGpuRingMapRequest* request) {
  uint64_t length = 0;
  if (!Answer(node, ReadTable(node), "gpuid", {{"key", request->key}}, &request->mapOffset, &length,
              &request->windowStart)) {
    return -1;
  }
  request->mapLength = static_cast<uint32_t>(length);
  return 0;
}

int AnswerGvm(const std::string& node, qzsml::QzGvmRingMapRequest* request) {
  return Answer(node, ReadTable(node), "gvm",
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
    if (gLaid.insert(platform::MapPath(path)).second) LayRings(system_, path);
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
  {
    std::lock_guard<std::mutex> lock(gMutex);
    auto found = gNodes.find(fd);
    if (found != gNodes.end()) node = found->second;
  }
  if (node == "/dev/qzcd" && request == qzsml::kQzcdIoctlMapRingRegions) {
    return AnswerRegion(node, static_cast<qzsml::QzRingRegionRequest*>(arg));
  }
  if (node == "/dev/qzcd" && request == qzsml::kQzcdIoctlMapRingByGpuId) {
    return AnswerGpuId(node, static_cast<qzsml::QzGpuRingMapRequest*>(arg));
  }
  if (node == "/dev/qzgvm" && request == qzsml::kQzgvmIoctlMapRing) {
    return AnswerGvm(node, static_cast<qzsml::QzGvmRingMapRequest*>(arg));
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
