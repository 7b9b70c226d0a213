// Shared pieces of the log collection tests: a collector whose waits return
// at once and whose console lines are kept, fakes of the device library
// members and of the platform tools library.
#ifndef QZ_TESTS_TOOL_LOG_QZ_LOG_TEST_SUPPORT_H
#define QZ_TESTS_TOOL_LOG_QZ_LOG_TEST_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "log/qz_log_device_api.h"
#include "log/qz_log_for_qzc.h"
#include "log/qz_log_for_qzn.h"
#include "log/qz_zktx.h"

namespace qzlogtest {

// A collector of class Base whose waits are recorded instead of slept and
// whose console lines go to string streams. The parameters folder is "dir/".
template <typename Base>
class QuietCollector : public Base {
 public:
  explicit QuietCollector(const std::string& parametersDir = "/sys/module/tavren/parameters/",
                          const std::string& path = "")
      : Base(parametersDir, path) {
    this->out = &outStream;
    this->err = &errStream;
  }
  std::string Out() {
    std::lock_guard<std::mutex> lock(this->consoleMutex);
    return outStream.str();
  }
  std::string Err() {
    std::lock_guard<std::mutex> lock(this->consoleMutex);
    return errStream.str();
  }
  std::vector<long> Sleeps() {
    std::lock_guard<std::mutex> lock(sleepMutex);
    return sleeps;
  }
  int FileSizeMb() const { return this->fwLogFileSizeMb; }
  int FileCount() const { return this->fwLogFileCount; }
  using Base::CollectWith;
  using Base::ReleaseRing;

  std::ostringstream outStream;
  std::ostringstream errStream;
  // Called on every wait (after it is recorded), e.g. to feed a ring.
  std::function<void()> onSleep;

 protected:
  void SleepFor(std::chrono::milliseconds duration) override {
    {
      std::lock_guard<std::mutex> lock(sleepMutex);
      sleeps.push_back(static_cast<long>(duration.count()));
    }
    if (onSleep) onSleep();
  }

 private:
  std::mutex sleepMutex;
  std::vector<long> sleeps;
};

class TestQzc : public QuietCollector<QzLogForQzc> {
 public:
  using QuietCollector::QuietCollector;
  using QzLogForQzc::CopyUmdLog;
  using QzLogForQzc::CollectSyslog;
  using QzLogForQzc::DecideUmdOwnNames;
  using QzLogForQzc::RefreshUmdPids;
  using QzLogForQzc::UmdLogFolder;
};

using TestQzn = QuietCollector<QzLogForQzn>;

// Answers of the device library members, per device.
class FakeDeviceApi : public QzLogDeviceApi {
 public:
  FakeDeviceApi() { SetLogDeviceApiForTesting(this); }
  ~FakeDeviceApi() override { SetLogDeviceApiForTesting(nullptr); }

  int GetMemoryUsage(int device, QzSmlMemoryUsageInfo* usage) override;
  int GetSgpuCount(int device) override;
  int GetSgpuGpuId(int device, unsigned index, unsigned* gpuId) override;
  int SetLogLevel(int device, unsigned core, unsigned level) override;
  int SetLogLevelByDie(int device, unsigned die, unsigned core, unsigned level) override;
  int GetLogLevelText(int device, char* text) override;
  int GetLogLevelTextByDie(int device, unsigned die, char* text) override;
  int GetLogModuleText(int device, char* text) override;
  int GetLogModuleTextByDie(int device, unsigned die, char* text) override;
  int SetLogModule(int device, unsigned module, uint64_t mask) override;
  int SetLogModuleByDie(int device, unsigned die, unsigned module, uint64_t mask) override;

  std::map<int, int> memoryCode;              // default 0
  std::map<int, QzSmlMemoryUsageInfo> memory;
  std::map<int, int> sliceCount;
  std::map<std::pair<int, unsigned>, unsigned> sliceIds;  // (device, index) -> id; others fail
  // Text and code per (device, die); die -1 for the whole-device members.
  std::map<std::pair<int, int>, std::string> levelText, moduleText;
  std::map<std::pair<int, int>, int> levelCode, moduleCode, setCode;
  std::vector<std::string> calls;             // "SetLogLevel 0 9 3", ...
};

// The platform tools library answered by a script: per port, whether
// zktxRpcInit connects and the replies (a missing reply is a null pointer).
struct FakeZktxService {
  bool connects = true;
  std::map<std::string, std::string> replies;  // "logdir", "loglevel", "loglevelset"
};

// It also answers for the sockets listening on each port: by default root's
// service listens on 50051.
class FakeZktx {
 public:
  FakeZktx();
  ~FakeZktx();
  std::map<int, FakeZktxService> services;
  // A test changes them between the findings before and after a reply from
  // onLogDir, which runs inside the log folder request.
  std::map<int, std::vector<QzListener>> listeners = {{50051, {{4300051, 0}}}};
  int listenerError = 0;  // an errno: the listening sockets cannot be read
  std::function<void()> onLogDir;
  std::vector<std::string> calls;  // "init 50052 -> 0", "free", "set APP info", ...
  int openConnections = 0;
  QzZktxFunctions table;
};

// A folder made the run's output folder, with kmd/ (unless `withKmd` is
// false), umd/ and firmware/GPU#<d>/, each held and published as
// CreateLogOutputDir publishes them.
class OutputRoot {
 public:
  explicit OutputRoot(const std::vector<int>& devices = {0}, bool withKmd = true);
  ~OutputRoot();
  std::string path;
};

// The files the process `pid` holds open directly in `folder`, as its
// descriptors show them: "<folder>/<name>", or "<folder>/#<inode> (deleted)"
// for a file without a name.
std::vector<std::string> FilesHeldIn(pid_t pid, const std::string& folder);

}  // namespace qzlogtest

#endif
