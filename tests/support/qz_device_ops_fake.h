// Device operations for the tests of services that open device nodes: every
// open goes to the simulated root (a path outside it fails the test and is
// refused), and every ioctl is recorded (request number and the bytes of
// its record) and answered from a script (errno values to fail with first,
// then a callback that fills the out fields). Calls from several threads are
// recorded one at a time.
#ifndef QZ_TESTS_SUPPORT_QZ_DEVICE_OPS_FAKE_H
#define QZ_TESTS_SUPPORT_QZ_DEVICE_OPS_FAKE_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/qz_platform.h"

namespace qztest {

struct RecordedIoctl {
  unsigned long request = 0;
  std::vector<unsigned char> bytes;  // the record as handed to the driver
};

class RecordingDeviceOps : public qzsml::platform::IQzDeviceOps {
 public:
  RecordingDeviceOps() { qzsml::platform::SetDeviceOpsForTesting(this); }
  ~RecordingDeviceOps() override { qzsml::platform::SetDeviceOpsForTesting(nullptr); }

  std::vector<std::string> opens;
  std::vector<RecordedIoctl> ioctls;
  std::deque<int> ioctlErrnos;  // each ioctl first takes one: non-zero fails with it
  std::function<void(unsigned long, void*)> answer;  // fills the out fields of a successful ioctl
  std::set<std::string> missing;                    // paths that do not open
  int closes = 0;
  bool failClose = false;

  int Open(const std::string& path, int flags) override {
    std::lock_guard<std::mutex> hold(mutex_);
    opens.push_back(path);
    if (!qzsml::platform::SimActive() || path.empty() || path[0] != '/') {
      ADD_FAILURE() << "device node opened outside the simulated root: " << path;
      errno = EACCES;
      return -1;
    }
    if (missing.count(path) != 0) {
      errno = ENOENT;
      return -1;
    }
    return ::open(qzsml::platform::MapPath(path).c_str(), flags | O_CLOEXEC);
  }
  int Ioctl(int, unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> hold(mutex_);
    RecordedIoctl call;
    call.request = request;
    const auto* bytes = static_cast<const unsigned char*>(arg);
    call.bytes.assign(bytes, bytes + _IOC_SIZE(request));
    ioctls.push_back(call);
    if (!ioctlErrnos.empty()) {
      const int e = ioctlErrnos.front();
      ioctlErrnos.pop_front();
      if (e != 0) {
        errno = e;
        return -1;
      }
    }
    if (answer) answer(request, arg);
    return 0;
  }
  void* Mmap(void*, size_t, int, int, int, off_t) override {
    ADD_FAILURE() << "unexpected mmap";
    return MAP_FAILED;
  }
  int Munmap(void*, size_t) override { return -1; }
  ssize_t Pread(int fd, void* buf, size_t count, off_t offset) override { return ::pread(fd, buf, count, offset); }
  int Close(int fd) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++closes;
    ::close(fd);
    return failClose ? -1 : 0;
  }

 private:
  std::mutex mutex_;  // services may call from several threads
};

}  // namespace qztest

#endif
