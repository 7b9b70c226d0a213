/*
 * Fakes of the platform tools library and of the device library, plus a temporary output folder,
 * shared by the log collection tests. FakeZktx fills a function table and installs it along with a
 * listener hook. Every function in that table reaches the single live FakeZktx through a global
 * pointer guarded by one mutex, so a FakeZktx must exist while the code under test calls them. The
 * connected port is kept per thread: Init sets it and Free clears it, and replies come from the
 * service of that port. FakeDeviceApi records calls and answers from per-device, per-die maps.
 * OutputRoot publishes a held folder tree for its lifetime and removes it afterwards.
 */
#include "qz_log_test_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "log/qz_output_dir.h"
#include "support/qz_test_support.h"

namespace qzlogtest {

namespace {

// Guards every read and write of the live FakeZktx's maps, lists and counters.
std::mutex gFakeZktxMutex;
FakeZktx* gFakeZktx = nullptr;
// The port this thread last connected to, or -1 when it has none.
thread_local int gPort = -1;

// Copies the text with its terminating null into memory from malloc, in the char* form that the
// library's reply functions return.
char* Copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Returns null when this thread's port has no service or the service holds no reply under `name`.
char* Reply(const char* name) {
  std::lock_guard<std::mutex> lock(gFakeZktxMutex);
  auto service = gFakeZktx->services.find(gPort);
  if (service == gFakeZktx->services.end()) return nullptr;
  auto reply = service->second.replies.find(name);
  return reply == service->second.replies.end() ? nullptr : Copy(reply->second);
}

// Connects only when the port has a service whose `connects` flag is set. It returns 0 on success
// and 1 otherwise. Every attempt is recorded, for example "init h 50052 1 2 -> 0", and only a
// success sets this thread's port and counts an open connection.
int Init(const char* host, int port, int a, int b) {
  std::lock_guard<std::mutex> lock(gFakeZktxMutex);
  auto service = gFakeZktx->services.find(port);
  const int rc = service != gFakeZktx->services.end() && service->second.connects ? 0 : 1;
  gFakeZktx->calls.push_back("init " + std::string(host) + " " + std::to_string(port) + " " +
                             std::to_string(a) + " " + std::to_string(b) + " -> " +
                             std::to_string(rc));
  if (rc == 0) {
    gPort = port;
    ++gFakeZktx->openConnections;
  }
  return rc;
}

// Each call records "free", lowers the open count and clears this thread's port.
void Free() {
  std::lock_guard<std::mutex> lock(gFakeZktxMutex);
  gFakeZktx->calls.push_back("free");
  --gFakeZktx->openConnections;
  gPort = -1;
}

char* LevelGet() { return Reply("loglevel"); }
// The reply is taken first. The hook is copied out under the lock and run without it, so the hook
// can change listeners or services through the same mutex without deadlock.
char* DirGet() {
  char* reply = Reply("logdir");
  std::function<void()> onLogDir;
  {
    std::lock_guard<std::mutex> lock(gFakeZktxMutex);
    onLogDir = gFakeZktx->onLogDir;
  }
  if (onLogDir) onLogDir();
  return reply;
}

// The sockets listening on a port: the fake's listeners of that port.
int Listeners(int port, std::vector<QzListener>* listeners) {
  std::lock_guard<std::mutex> lock(gFakeZktxMutex);
  // A nonzero listenerError is returned as it is, leaving `listeners` untouched. An unknown port
  // also leaves it untouched and returns 0.
  if (gFakeZktx->listenerError != 0) return gFakeZktx->listenerError;
  auto found = gFakeZktx->listeners.find(port);
  if (found != gFakeZktx->listeners.end()) *listeners = found->second;
  return 0;
}
char* LevelSet(const char* module, const char* level) {
  {
    std::lock_guard<std::mutex> lock(gFakeZktxMutex);
    gFakeZktx->calls.push_back("set " + std::string(module) + " " + level);
  }
  return Reply("loglevelset");
}
int ParamsSet(const char*) { return 0; }
char* CountGet(const char*) { return nullptr; }

}  // namespace

// The fake registers itself as the live one before installing the table and the listener hook. The
// destructor undoes these steps in reverse order.
FakeZktx::FakeZktx() {
  table.loaded = true;
  table.rpcInit = Init;
  table.rpcFree = Free;
  table.logLevelGetC = LevelGet;
  table.logLevelSet = LevelSet;
  table.logDirGetC = DirGet;
  table.profilerParamsSet = ParamsSet;
  table.profilerCountDataGet = CountGet;
  gFakeZktx = this;
  SetZktxLibraryForTesting(&table);
  SetLocalListenersForTesting(Listeners);
}

FakeZktx::~FakeZktx() {
  SetLocalListenersForTesting(nullptr);
  SetZktxLibraryForTesting(nullptr);
  gFakeZktx = nullptr;
}

namespace {

// Writes a die of -1 as, for example, "0/-1" for members that act on the whole device.
std::string Key(int device, int die) { return std::to_string(device) + "/" + std::to_string(die); }

// A nonzero code for (device, die) wins. With no text the result is 3. Otherwise at most size - 1
// characters are copied and the result is 0.
int CopyText(const std::map<std::pair<int, int>, std::string>& texts,
             const std::map<std::pair<int, int>, int>& codes, int device, int die, char* text,
             size_t size) {
  auto code = codes.find({device, die});
  if (code != codes.end() && code->second != 0) return code->second;
  auto found = texts.find({device, die});
  if (found == texts.end()) return 3;
  std::strncpy(text, found->second.c_str(), size - 1);
  return 0;
}

int CodeOf(const std::map<std::pair<int, int>, int>& codes, int device, int die) {
  auto code = codes.find({device, die});
  return code == codes.end() ? 0 : code->second;
}

}  // namespace

int FakeDeviceApi::GetMemoryUsage(int device, QzSmlMemoryUsageInfo* usage) {
  calls.push_back("GetMemoryUsage " + std::to_string(device));
  // A nonzero code is returned before `usage` is touched.
  auto code = memoryCode.find(device);
  if (code != memoryCode.end() && code->second != 0) return code->second;
  *usage = memory[device];
  return 0;
}

// A device with no entry reads as 0 slices.
int FakeDeviceApi::GetSgpuCount(int device) { return sliceCount[device]; }

int FakeDeviceApi::GetSgpuGpuId(int device, unsigned index, unsigned* gpuId) {
  calls.push_back("GetSgpuGpuId " + std::to_string(device) + " " + std::to_string(index));
  auto found = sliceIds.find({device, index});
  // Any (device, index) pair not in sliceIds fails with 9 and leaves gpuId alone.
  if (found == sliceIds.end()) return 9;
  *gpuId = found->second;
  return 0;
}

int FakeDeviceApi::SetLogLevel(int device, unsigned core, unsigned level) {
  calls.push_back("SetLogLevel " + Key(device, -1) + " " + std::to_string(core) + " " +
                  std::to_string(level));
  return CodeOf(setCode, device, -1);
}

int FakeDeviceApi::SetLogLevelByDie(int device, unsigned die, unsigned core, unsigned level) {
  calls.push_back("SetLogLevel " + Key(device, static_cast<int>(die)) + " " + std::to_string(core) +
                  " " + std::to_string(level));
  return CodeOf(setCode, device, static_cast<int>(die));
}

int FakeDeviceApi::GetLogLevelText(int device, char* text) {
  return CopyText(levelText, levelCode, device, -1, text, 257);
}

int FakeDeviceApi::GetLogLevelTextByDie(int device, unsigned die, char* text) {
  return CopyText(levelText, levelCode, device, static_cast<int>(die), text, 257);
}

int FakeDeviceApi::GetLogModuleText(int device, char* text) {
  return CopyText(moduleText, moduleCode, device, -1, text, 1024);
}

int FakeDeviceApi::GetLogModuleTextByDie(int device, unsigned die, char* text) {
  return CopyText(moduleText, moduleCode, device, static_cast<int>(die), text, 1024);
}

int FakeDeviceApi::SetLogModule(int device, unsigned module, uint64_t mask) {
  calls.push_back("SetLogModule " + Key(device, -1) + " " + std::to_string(module) + " " +
                  std::to_string(mask));
  return CodeOf(setCode, device, -1);
}

int FakeDeviceApi::SetLogModuleByDie(int device, unsigned die, unsigned module, uint64_t mask) {
  calls.push_back("SetLogModule " + Key(device, static_cast<int>(die)) + " " +
                  std::to_string(module) + " " + std::to_string(mask));
  return CodeOf(setCode, device, static_cast<int>(die));
}

OutputRoot::OutputRoot(const std::vector<int>& devices, bool withKmd) {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp makes a new folder under TMPDIR, or under /tmp when TMPDIR is unset or empty.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qzlogroot.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  path = ::mkdtemp(name.data());
  QzLogFolders folders;
  folders.shown = path;
  // Each folder is opened and held, and then every GPU#<d> folder is made inside the held firmware
  // folder.
  EXPECT_EQ(OpenGivenFolder(path, &folders.root), 0);
  if (withKmd) {
    EXPECT_EQ(MakeHeldFolder(folders.root, "kmd", false, &folders.kmd), 0);
  }
  EXPECT_EQ(MakeHeldFolder(folders.root, "umd", false, &folders.umd), 0);
  QzFolder firmware;
  EXPECT_EQ(MakeHeldFolder(folders.root, "firmware", false, &firmware), 0);
  for (int device : devices) {
    EXPECT_EQ(MakeHeldFolder(firmware, "GPU#" + std::to_string(device), false, &folders.firmware[device]), 0);
  }
  // Publishes the folders so the collector writes under this root.
  SetLogFolders(folders);
}

OutputRoot::~OutputRoot() {
  // Publishes an empty set before removing the tree. Errors from the removal are ignored.
  SetLogFolders(QzLogFolders());
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::vector<std::string> FilesHeldIn(pid_t pid, const std::string& folder) {
  std::vector<std::string> held;
  std::error_code ec;
  // A descriptor folder that cannot be read ends the loop and gives an empty list.
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
    // Keeps a target only when it starts with folder + "/", has something after that, and has no
    // further slash. This leaves the files directly in `folder` and excludes the folder itself and
    // anything in its subfolders.
    if (target.size() > folder.size() + 1 && target.compare(0, folder.size() + 1, folder + "/") == 0 &&
        target.find('/', folder.size() + 1) == std::string::npos) {
      held.push_back(target);
    }
  }
  return held;
}

}  // namespace qzlogtest
