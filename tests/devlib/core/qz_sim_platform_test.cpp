// The simulated platform's own files: its logs stay inside the root, and the
// ring tables and texts beside the driver nodes are read without waiting and
// without end.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "core/qz_driver_ioctl.h"
#include "core/qz_platform.h"
#include "qz_sim_device_ops.h"
#include "support/qz_test_support.h"

namespace {

namespace platform = qzsml::platform;
using qztest::ReadFile;
using qztest::WriteFile;

// The simulated driver's operations for one test; the system's own again afterwards.
class SimOps {
 public:
  SimOps() { qzsim::InstallSimDeviceOps(); }
  ~SimOps() { platform::SetDeviceOpsForTesting(nullptr); }
};

// The GPU-id ring request for `key` on the root's /dev/qzcd: 0 and the
// answer's offset, or -1 and errno.
int AskGpuRing(uint32_t key, uint64_t* offset) {
  platform::IQzDeviceOps& ops = platform::DeviceOps();
  const int fd = ops.Open("/dev/qzcd", O_RDWR);
  if (fd < 0) return -1;
  qzsml::QzGpuRingMapRequest request{};
  request.key = key;
  const int rc = ops.Ioctl(fd, qzsml::kQzcdIoctlMapRingByGpuId, &request);
  const int error = errno;
  ops.Close(fd);
  errno = error;
  *offset = request.mapOffset;
  return rc;
}

// Every log of the simulated platform, written by what writes it: a link in
// its place (even to a file outside the root) is not followed and a FIFO is
// not waited for; the work itself goes on.
TEST(SimLogs, NeverFollowALinkNorWaitForAFifo) {
  const struct {
    const char* log;
    std::function<void(const std::string& root)> write;
  } writers[] = {
      {"sim-writes.log",
       [](const std::string& root) {
         WriteFile(root + "/sys/attr", "0\n");
         qztest::SimRootGuard guard(root);
         EXPECT_EQ(platform::WriteAttribute("/sys/attr", "1\n"), 0);
         EXPECT_EQ(ReadFile(root + "/sys/attr"), "1\n");
       }},
      {"sim-ioctl.log",
       [](const std::string& root) {
         WriteFile(root + "/dev/qzcd", "");
         WriteFile(root + "/dev/qzcd.rings", "gpuid key=0x7 offset=0x1000 length=0x1000 window=0\n");
         qztest::SimRootGuard guard(root);
         SimOps ops;
         uint64_t offset = 0;
         EXPECT_EQ(AskGpuRing(7, &offset), 0);
         EXPECT_EQ(offset, 0x1000u);
       }},
      {"sim-zktx.log",
       [](const std::string& root) {
         const std::string library = root + "/opt/zuna/lib/libzkToolsExt_lite.so";
         WriteFile(library, ReadFile(QZ_ZKTX_STAND_IN));
         qztest::MakeDirs(root + "/zktx/50051");
         void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
         ASSERT_NE(handle, nullptr) << ::dlerror();
         auto init = reinterpret_cast<int (*)(const char*, int, int, int)>(::dlsym(handle, "zktxRpcInit"));
         auto release = reinterpret_cast<void (*)()>(::dlsym(handle, "zktxRpcFree"));
         ASSERT_TRUE(init != nullptr && release != nullptr);
         EXPECT_EQ(init("127.0.0.1", 50051, 1, 1), 0);
         release();
         ::dlclose(handle);
       }},
      {"sim-commands.log",
       [](const std::string& root) {
         qztest::RunOptions options;
         options.env["QZ_SIM_ROOT"] = root;
         auto result = qztest::RunProgram(qztest::SourceDir() + "/sim/bin/top", {"-bn", "1", "-p", "1"}, options);
         EXPECT_EQ(result.status, 0) << result.err;
         EXPECT_EQ(result.out.rfind("top - ", 0), 0u) << result.out;
       }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.log);
    {
      qztest::TempDir root;
      w.write(root.path());
      EXPECT_NE(ReadFile(root / w.log), "");  // the log is written where nothing stands
    }
    {
      qztest::TempDir root;
      qztest::TempDir outside;
      WriteFile(outside / "canary", "keep");
      qztest::MakeSymlink(outside / "canary", root / w.log);
      w.write(root.path());
      EXPECT_EQ(ReadFile(outside / "canary"), "keep");
      struct stat st;
      EXPECT_TRUE(::lstat((root / w.log).c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    }
    {
      qztest::TempDir root;
      ASSERT_EQ(::mkfifo((root / w.log).c_str(), 0600), 0);
      w.write(root.path());  // returns
    }
  }
}

// What stands beside a node in a sim tree is read, if at all, as a regular
// file: a ring text, a table or a node that is a folder, a FIFO or a device
// neither ends the run nor stalls it. A ring that cannot be read is not laid;
// a table that cannot be read answers nothing.
TEST(SimRings, HostileFilesNeitherAbortNorStall) {
  const std::string table =
      "gpuid key=0x7 offset=0x200000 length=0x200000 window=0\n"
      "ring offset=0 text=qzcd-rings/a\n"
      "ring offset=0x200000 text=qzcd-rings/b\n";
  const struct {
    const char* what;
    std::function<void(const qztest::TempDir& root)> spoil;
    bool answered;
    const char* laid;  // "both" rings, "second" only, "none" (the node stays empty); "" not looked at
  } cases[] = {
      {"nothing spoilt", [](const qztest::TempDir&) {}, true, "both"},
      {"ring text is a folder",
       [](const qztest::TempDir& root) {
         ::unlink((root / "dev/qzcd-rings/a").c_str());
         qztest::MakeDirs(root / "dev/qzcd-rings/a");
       },
       true, "second"},
      {"ring text is a FIFO",
       [](const qztest::TempDir& root) {
         ::unlink((root / "dev/qzcd-rings/a").c_str());
         ASSERT_EQ(::mkfifo((root / "dev/qzcd-rings/a").c_str(), 0600), 0);
       },
       true, "second"},
      {"ring text links to /dev/zero",
       [](const qztest::TempDir& root) {
         ::unlink((root / "dev/qzcd-rings/a").c_str());
         qztest::MakeSymlink("/dev/zero", root / "dev/qzcd-rings/a");
       },
       true, "second"},
      {"table links to /dev/zero",
       [](const qztest::TempDir& root) {
         ::unlink((root / "dev/qzcd.rings").c_str());
         qztest::MakeSymlink("/dev/zero", root / "dev/qzcd.rings");
       },
       false, "none"},
      {"table is a FIFO",
       [](const qztest::TempDir& root) {
         ::unlink((root / "dev/qzcd.rings").c_str());
         ASSERT_EQ(::mkfifo((root / "dev/qzcd.rings").c_str(), 0600), 0);
       },
       false, "none"},
      {"node is a FIFO",
       [](const qztest::TempDir& root) {
         ::unlink((root / "dev/qzcd").c_str());
         ASSERT_EQ(::mkfifo((root / "dev/qzcd").c_str(), 0600), 0);
       },
       true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::TempDir root;
    WriteFile(root / "dev/qzcd", "");
    WriteFile(root / "dev/qzcd.rings", table);
    WriteFile(root / "dev/qzcd-rings/a", "end\nv01\nfirst ring\n");
    WriteFile(root / "dev/qzcd-rings/b", "5\nsecond ring\n");
    c.spoil(root);
    qztest::SimRootGuard guard(root.path());
    SimOps ops;
    uint64_t offset = 0;
    EXPECT_EQ(AskGpuRing(7, &offset), c.answered ? 0 : -1);
    if (c.answered) {
      EXPECT_EQ(offset, 0x200000u);
    } else {
      EXPECT_EQ(errno, EINVAL);
    }
    const std::string laid = c.laid;
    if (laid.empty()) continue;
    const std::string node = ReadFile(root / "dev/qzcd");
    if (laid == "none") {
      EXPECT_EQ(node, "");
      continue;
    }
    ASSERT_EQ(node.size(), 0x400000u);
    EXPECT_EQ(node.substr(0, 19), laid == "both" ? std::string("\x0b\0\0\0v01\nfirst ring\n", 19) : std::string(19, '\0'));
    EXPECT_EQ(node.substr(0x200000, 16), std::string("\x05\0\0\0second ring\n", 16));
  }
}

}  // namespace
