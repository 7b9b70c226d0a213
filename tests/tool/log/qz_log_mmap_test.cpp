// Firmware log ring mapping: which device file and request each ring takes,
// the keys, where the ring lies in the mapping, the retries and the failures.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/qz_driver_ioctl.h"
#include "core/qz_platform.h"
#include "core/qz_tool_constants.h"
#include "qz_log_test_support.h"

namespace {

using qzlogtest::TestQzc;

// Device operations scripted by the test: requests are recorded and answered
// from `answers`; mappings point into one buffer at the answered offset.
class ScriptedOps : public qzsml::platform::IQzDeviceOps {
 public:
  // A scripted reply; the default length 0x200000 is one ring, the size a region mapping must at
  // least cover.
  struct Answer {
    uint64_t offset = 0;
    uint64_t length = 0x200000;
    uint64_t window = 0;
  };

  // Sixteen MiB of zeroed memory backs every mapping; installing itself on construction and
  // removing itself on destruction scopes it to one case.
  ScriptedOps() : memory(0x1000000 / 4, 0) { qzsml::platform::SetDeviceOpsForTesting(this); }
  ~ScriptedOps() override { qzsml::platform::SetDeviceOpsForTesting(nullptr); }

  // A nonzero openErrno makes every open fail with that errno.
  int Open(const std::string& path, int) override {
    calls.push_back("open " + path);
    if (openErrno != 0) {
      errno = openErrno;
      return -1;
    }
    // Descriptors start at 11 and are remembered by path so later ioctl and close calls can be
    // logged by file name.
    nodes[++lastFd] = path;
    return lastFd;
  }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    std::string what;
    const Answer* answer = nullptr;
    // Each request is turned into a lookup key such as "region 0x3e9 ring 1 count 1", and a
    // matching answer is written back into the request.
    if (request == qzsml::kQzcdIoctlMapRingRegions) {
      auto* r = static_cast<qzsml::QzRingRegionRequest*>(arg);
      // Only the first entry is read, which is why keys always carry count 1 in these tests.
      auto* entry = reinterpret_cast<qzsml::QzRingEntry*>(r->entries);
      what = "region " + Hex(r->key) + " ring " + std::to_string(entry->ringId) + " count " +
             std::to_string(r->entryCount);
      answer = Find(what);
      if (answer != nullptr) {
        entry->mapOffset = answer->offset;
        entry->mapLength = static_cast<uint32_t>(answer->length);
        entry->windowStart = answer->window;
      }
    } else if (request == qzsml::kQzcdIoctlMapRingByGpuId) {
      auto* r = static_cast<qzsml::QzGpuRingMapRequest*>(arg);
      what = "gpuid " + Hex(r->key);
      answer = Find(what);
      if (answer != nullptr) {
        r->mapOffset = answer->offset;
        r->mapLength = static_cast<uint32_t>(answer->length);
        r->windowStart = answer->window;
      }
    } else if (request == qzsml::kQzgvmIoctlMapRing) {
      auto* r = static_cast<qzsml::QzGvmRingMapRequest*>(arg);
      what = "gvm " + Hex(r->key) + " die " + std::to_string(r->die) + " smp " + std::to_string(r->smpId);
      answer = Find(what);
      if (answer != nullptr) {
        r->mapOffset = answer->offset;
        r->mapLength = answer->length;
      }
    }
    // The call is logged with its key before any scripted failure, so retried requests show up
    // once per attempt.
    calls.push_back("ioctl " + nodes[fd] + " " + what);
    // Queued errnos fail the next calls in order even when an answer exists; once they run out,
    // the answer is used.
    if (!failures.empty()) {
      errno = failures.front();
      failures.erase(failures.begin());
      return -1;
    }
    // A request with no scripted answer fails with EINVAL.
    if (answer == nullptr) {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }
  // Maps to Base() plus the offset; a range past the sixteen MiB buffer fails like a real mmap
  // with EINVAL.
  void* Mmap(void*, size_t length, int, int, int, off_t offset) override {
    calls.push_back("mmap " + Hex(length) + " at " + Hex(static_cast<uint64_t>(offset)));
    if (static_cast<uint64_t>(offset) + length > memory.size() * 4) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    return Base() + offset;
  }
  // Logged as the offset from Base(), so "munmap 0x0 0xc00000" means the whole window mapped at
  // offset 0.
  int Munmap(void* address, size_t length) override {
    calls.push_back("munmap " + Hex(static_cast<uint64_t>(static_cast<uint8_t*>(address) - Base())) +
                    " " + Hex(length));
    return 0;
  }
  // Every read is answered as a failure.
  ssize_t Pread(int, void*, size_t, off_t) override { return -1; }
  int Close(int fd) override {
    calls.push_back("close " + nodes[fd]);
    return 0;
  }

  uint8_t* Base() { return reinterpret_cast<uint8_t*>(memory.data()); }
  // Lowercase hex with 0x, matching the keys in answers.
  static std::string Hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
  }
  const Answer* Find(const std::string& what) const {
    auto found = answers.find(what);
    return found == answers.end() ? nullptr : &found->second;
  }

  std::vector<uint32_t> memory;
  std::map<std::string, Answer> answers;
  // Each failing ioctl removes the front errno, so {EINTR, EINTR} fails exactly two calls.
  std::vector<int> failures;  // errno of the next ioctl calls, which fail
  int openErrno = 0;
  int lastFd = 10;
  std::map<int, std::string> nodes;
  std::vector<std::string> calls;
};

// Builds a device entry; busId defaults to a valid PCI address, 0000:af:00.0, whose key is 0xaf00.
QzLogDeviceEntry Entry(int index, uint32_t kind, uint32_t family, uint32_t gpuId,
                       const char* busId = "0000:af:00.0") {
  QzSmlDeviceInfo info{};
  info.kind = kind;
  info.chipFamily = family;
  info.gpuId = gpuId;
  std::strncpy(info.busId, busId, sizeof info.busId - 1);
  return QzLogDeviceEntry(index, info);
}

// Each case maps one ring and checks the exact device calls and where the ring base sits in the
// mapping; a successful mapping keeps its device file open, so no close is logged.
TEST(RingMapping, DeviceFileRequestAndKeyFollowKindFamilyAndRegion) {
  struct Case {
    const char* what;
    uint32_t kind;
    uint32_t family;
    uint32_t gpuId;
    const char* region;
    unsigned char die;
    bool nClassTable;
    std::vector<std::string> calls;  // device file calls, in order
    long baseOffset;                 // ring base - mapping start; -1: not mapped
  } cases[] = {
      {"C-class smp0", 0, 2, 1001, "smp0", 0, false,
       {"open /dev/qzcd", "ioctl /dev/qzcd region 0x3e9 ring 1 count 1", "mmap 0x200000 at 0x0"}, 0},
      {"C-class ccx2 of die 1", 0, 2, 1001, "ccx2", 1, false,
       {"open /dev/qzcd", "ioctl /dev/qzcd region 0x103e9 ring 5 count 1", "mmap 0x200000 at 0x0"}, 0},
      {"N-class smp1", 0, 1, 1003, "smp1", 0, true,
       {"open /dev/qzcd", "ioctl /dev/qzcd region 0x3eb ring 2 count 1", "mmap 0x200000 at 0x0"}, 0},
      {"N-class ccx3 inside its window", 0, 1, 1003, "ccx3", 0, true,
       {"open /dev/qzcd", "ioctl /dev/qzcd gpuid 0x3eb", "mmap 0xc00000 at 0x0"}, 0xA00000},
      {"N-class device with C-class addresses", 0, 1, 1003, "ccx0", 0, false,
       {"open /dev/qzcd", "ioctl /dev/qzcd gpuid 0x3eb", "mmap 0xc00000 at 0x0", "munmap 0x0 0xc00000",
        "close /dev/qzcd"},
       -1},
      {"other family through the window", 0, 3, 1005, "smp1", 0, true,
       {"open /dev/qzcd", "ioctl /dev/qzcd gpuid 0x3ed", "mmap 0xc00000 at 0x0"}, 0x200000},
      {"bound device smp1", 1, 2, 0, "smp1", 0, false,
       {"open /dev/qzgvm", "ioctl /dev/qzgvm gvm 0xaf00 die 0 smp 1", "mmap 0x200000 at 0x400000"}, 0},
      {"bound device ccx0: none", 1, 2, 0, "ccx0", 0, false, {}, -1},
      {"virtual function smp0: none", 2, 2, 1004, "smp0", 0, false, {}, -1},
      {"virtual function ccx1", 2, 2, 1004, "ccx1", 0, false,
       {"open /dev/qzcd", "ioctl /dev/qzcd region 0x3ec ring 4 count 1", "mmap 0x200000 at 0x0"}, 0},
      {"unknown kind: none", 7, 2, 1001, "smp0", 0, false, {}, -1},
  };
  for (const Case& c : cases) {
    ScriptedOps ops;
    // GPU ids 1003 and 1005 answer whole-window requests: a 0xC00000 mapping at offset 0 covering
    // the window starting at 0x1f4200000.
    ops.answers["gpuid 0x3eb"] = {0, 0xC00000, 0x1f4200000};
    ops.answers["gpuid 0x3ed"] = {0, 0xC00000, 0x1f4200000};
    // Region keys: 0x3e9 is GPU id 1001, 0x103e9 the same id on die 1, 0x3eb id 1003, 0x3ec id
    // 1004.
    for (const char* key : {"0x3e9", "0x103e9", "0x3eb", "0x3ec"}) {
      for (int ring = 1; ring <= 5; ++ring) {
        ops.answers["region " + std::string(key) + " ring " + std::to_string(ring) + " count 1"] = {};
      }
    }
    // The bound device's request is keyed by its PCI address and answered at offset 0x400000, so
    // its mmap is logged at 0x400000.
    ops.answers["gvm 0xaf00 die 0 smp 1"] = {0x400000, 0x200000, 0};
    TestQzc collector;
    QzLogRingState state;
    QzLogRingFile file;
    // The N-class flag picks which region table the device is mapped with, independent of its
    // family.
    const int rc = collector.MapFirmwareLogRing(state, file, c.region, Entry(3, c.kind, c.family, c.gpuId),
                                                c.die, c.nClassTable ? kQznFirmwareLogRegions
                                                                     : kQzcFirmwareLogRegions);
    // An empty list means the kind or region was refused before any device call.
    EXPECT_EQ(ops.calls, c.calls) << c.what;
    if (c.baseOffset < 0) {
      EXPECT_EQ(rc, -1) << c.what;
    } else {
      ASSERT_EQ(rc, 0) << c.what;
      // Window mappings put the ring inside: ccx3 of GPU id 1003 lies 0xA00000 in, smp1 of GPU id
      // 1005 lies 0x200000 in.
      EXPECT_EQ(reinterpret_cast<uint8_t*>(state.ringBase) - file.mapping, c.baseOffset) << c.what;
      // Without a version header, the header is 4 bytes and reading starts at the data's start.
      EXPECT_EQ(state.headerSize, 4u) << c.what;
      EXPECT_EQ(state.readPos, state.dataStart) << c.what;
      EXPECT_EQ(collector.Err(), "") << c.what;
    }
  }
}

// Each case misses by one byte: a window starting one byte past ccx0's ring, or a window one byte
// too short to hold it; both are refused with the mmap input error.
TEST(RingMapping, RingsOutsideTheMappingGiveCodeFifteen) {
  struct Case {
    const char* what;
    ScriptedOps::Answer gpuIdAnswer;
  } cases[] = {
      {"window after the ring", {0, 0xC00000, 0x1f4600000 + 1}},
      {"window too short for the ring", {0, 0x200000 + 0x400000 - 1, 0x1f4200000}},
  };
  for (const Case& c : cases) {
    ScriptedOps ops;
    ops.answers["gpuid 0x3eb"] = c.gpuIdAnswer;
    TestQzc collector;
    QzLogRingState state;
    QzLogRingFile file;
    EXPECT_EQ(collector.MapFirmwareLogRing(state, file, "ccx0", Entry(2, 0, 1, 1003), 0,
                                           kQznFirmwareLogRegions),
              -1)
        << c.what;
    // No device calls are checked here; only the single error line naming device and region.
    EXPECT_EQ(collector.Err(), "device: 2 ip: ccx0 Invalid input for mmap\n") << c.what;
  }
  // A single ring answered shorter than a ring.
  ScriptedOps ops;
  // A region answer shorter than the 0x200000 ring is refused the same way.
  ops.answers["region 0x3e9 ring 1 count 1"] = {0, 0x100000, 0};
  TestQzc collector;
  QzLogRingState state;
  QzLogRingFile file;
  EXPECT_EQ(collector.MapFirmwareLogRing(state, file, "smp0", Entry(0, 0, 2, 1001), 0,
                                         kQzcFirmwareLogRegions),
            -1);
  EXPECT_EQ(collector.Err(), "device: 0 ip: smp0 Invalid input for mmap\n");
}

TEST(RingMapping, AVersionHeaderMovesTheDataByFourBytes) {
  ScriptedOps ops;
  ops.answers["region 0x3e9 ring 1 count 1"] = {0x200000, 0x200000, 0};
  // "v01\n" placed 4 bytes into the ring makes it count as versioned.
  std::memcpy(ops.Base() + 0x200000 + 4, "v01\n", 4);
  TestQzc collector;
  QzLogRingState state;
  QzLogRingFile file;
  ASSERT_EQ(collector.MapFirmwareLogRing(state, file, "smp0", Entry(0, 0, 2, 1001), 0,
                                         kQzcFirmwareLogRegions),
            0);
  // With the header, data starts 8 bytes into the ring and the header pointer sits 4 bytes in.
  EXPECT_TRUE(state.hasHeader);
  EXPECT_EQ(state.headerSize, 8u);
  EXPECT_EQ(state.dataStart, ops.Base() + 0x200000 + 8);
  EXPECT_EQ(state.headerPtr, ops.Base() + 0x200000 + 4);
}

TEST(RingMapping, ADeviceWithoutGpuIdTakesItsFirstSliceThatAnswers) {
  qzlogtest::FakeDeviceApi api;
  api.sliceCount[0] = 2;
  // Device 0 has two slices; only slice 1 has an id, 77, which as a key is 0x4d.
  api.sliceIds[{0, 1}] = 77;
  {
    ScriptedOps ops;
    ops.answers["region 0x4d ring 3 count 1"] = {};
    TestQzc collector;
    QzLogRingState state;
    QzLogRingFile file;
    EXPECT_EQ(collector.MapFirmwareLogRing(state, file, "ccx0", Entry(0, 0, 2, 0), 0,
                                           kQzcFirmwareLogRegions),
              0);
    // Slices are asked in order until one gives an id; slice 0 gives none, so slice 1 is asked
    // too.
    EXPECT_EQ(api.calls, (std::vector<std::string>{"GetSgpuGpuId 0 0", "GetSgpuGpuId 0 1"}));
  }
  // No slices: the key carries GPU id 0.
  ScriptedOps ops;
  // Device 5 has no slices, so the key falls back to GPU id 0.
  ops.answers["region 0x0 ring 3 count 1"] = {};
  TestQzc collector;
  QzLogRingState state;
  QzLogRingFile file;
  EXPECT_EQ(collector.MapFirmwareLogRing(state, file, "ccx0", Entry(5, 0, 2, 0), 0,
                                         kQzcFirmwareLogRegions),
            0);
}

TEST(RingMapping, RequestsAreRepeatedOnInterruptsOnlyOnTheComputeDriver) {
  for (int again : {EINTR, EAGAIN}) {
    ScriptedOps ops;
    ops.answers["region 0x3e9 ring 2 count 1"] = {};
    // Two failures with EINTR or EAGAIN are retried, and the third attempt succeeds, giving three
    // logged requests.
    ops.failures = {again, again};
    TestQzc collector;
    QzLogRingState state;
    QzLogRingFile file;
    EXPECT_EQ(collector.MapFirmwareLogRing(state, file, "smp1", Entry(0, 0, 2, 1001), 0,
                                           kQzcFirmwareLogRegions),
              0);
    EXPECT_EQ(std::count(ops.calls.begin(), ops.calls.end(),
                         "ioctl /dev/qzcd region 0x3e9 ring 2 count 1"),
              3);
  }
  // The virtualisation driver's request is made once.
  ScriptedOps ops;
  // The bound device's request uses the virtualisation driver, where one EINTR already fails the
  // mapping and closes the file.
  ops.answers["gvm 0xaf00 die 0 smp 0"] = {};
  ops.failures = {EINTR};
  TestQzc collector;
  QzLogRingState state;
  QzLogRingFile file;
  EXPECT_EQ(collector.MapFirmwareLogRing(state, file, "smp0", Entry(100, 1, 2, 0), 0,
                                         kQzcFirmwareLogRegions),
            -1);
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"open /dev/qzgvm", "ioctl /dev/qzgvm gvm 0xaf00 die 0 smp 0",
                                                 "close /dev/qzgvm"}));
  EXPECT_EQ(collector.Err(), "device: 100 ip: smp0 Ioctl failed\n");
}

TEST(RingMapping, AStaleDescriptorIsNamed) {
  ScriptedOps ops;
  // EBADF on the request prints a line of its own to stderr besides the usual device error.
  ops.failures = {EBADF};
  TestQzc collector;
  QzLogRingState state;
  QzLogRingFile file;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(collector.MapFirmwareLogRing(state, file, "smp0", Entry(0, 0, 2, 1001), 0,
                                         kQzcFirmwareLogRegions),
            -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "QZCD file descriptor not valid in this process\n");
  EXPECT_EQ(collector.Err(), "device: 0 ip: smp0 Ioctl failed\n");
}

TEST(RingMapping, FailuresBeforeTheRequest) {
  {
    ScriptedOps ops;
    // A failing open is reported with GPU number, region, device file and the system text for
    // ENOENT.
    ops.openErrno = ENOENT;
    TestQzc collector;
    QzLogRingState state;
    QzLogRingFile file;
    EXPECT_EQ(collector.MapFirmwareLogRing(state, file, "ccx1", Entry(1, 0, 2, 1002), 0,
                                           kQzcFirmwareLogRegions),
              -1);
    EXPECT_EQ(collector.Err(), "GPU#1 ccx1 open /dev/qzcd failed " + std::string(std::strerror(ENOENT)) + "\n");
  }
  {
    // A bus id that is no PCI address: code 4, the device file closed.
    ScriptedOps ops;
    TestQzc collector;
    QzLogRingState state;
    QzLogRingFile file;
    // The bus id lacks its function field, so parsing fails after the open; no request is made and
    // the file is closed.
    EXPECT_EQ(collector.MapFirmwareLogRing(state, file, "smp0", Entry(100, 1, 2, 0, "0000:af:00"), 0,
                                           kQzcFirmwareLogRegions),
              -1);
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"open /dev/qzgvm", "close /dev/qzgvm"}));
    EXPECT_EQ(collector.Err(), std::string("device: 100 ip: smp0 ") +
                                   qzSmlExGetErrorString(QZ_SML_ERROR_SYSFS) + "\n");
  }
  {
    // A region without ring id is refused before any request.
    ScriptedOps ops;
    uint8_t* mapping = nullptr;
    const uint32_t id = 1001;
    const uint8_t die = 0;
    const int fd = 3;
    uint32_t length = 0;
    uint64_t window = 0;
    // ccx3 has no ring id for this call, so it returns INVALID_ARGUMENT; a null mapping pointer
    // returns the mmap argument error; neither touches the device.
    EXPECT_EQ(QzLogMmap::MapRingByRegion(&mapping, &id, &die, &fd, &length, &window, "ccx3"),
              QZ_SML_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(QzLogMmap::MapRingByRegion(nullptr, &id, &die, &fd, &length, &window, "smp0"),
              QZ_SML_ERROR_INVALID_MMAP_ARGUMENT);
    EXPECT_TRUE(ops.calls.empty());
  }
}

// The bus id is domain:bus:device.function in hex, packed as domain << 16 | bus << 8 | device << 3
// | function; "0001:5C:01.2" gives 0x10000 + 0x5c00 + 8 + 2 = 0x15c0a.
TEST(PciAddress, FieldsAreHexadecimalWithinTheirRanges) {
  struct Case {
    const char* busId;
    int code;
    uint32_t value;
  } cases[] = {
      {"0000:03:00.0", 0, 0x300},
      {"0000:af:00.0", 0, 0xaf00},
      {"ffff:ff:1f.7", 0, 0xffffffff},
      {"0001:5C:01.2", 0, 0x15c0a},
      {"10000:00:00.0", 4, 0},  // domain above 0xffff
      {"0000:100:00.0", 4, 0},  // bus above 0xff
      {"0000:00:20.0", 4, 0},   // device above 0x1f
      {"0000:00:00.8", 4, 0},   // function above 7
      {"0000:-1:00.0", 4, 0},
      {"0000:+1:00.0", 4, 0},
      {"0000: 1:00.0", 4, 0},
      {"0000::00.0", 4, 0},
      {"03:00.0", 4, 0},  // one ':' leaves the bus empty
      {"0000:03:00", 4, 0},
      {"", 4, 0},
      {"zzzz:03:00.0", 4, 0},
  };
  for (const Case& c : cases) {
    // The sentinel shows the output is written only when parsing succeeds.
    uint32_t value = 0xdeadbeef;
    EXPECT_EQ(QzLogMmap::ParsePciAddress(&value, c.busId), c.code) << c.busId;
    if (c.code == 0) {
      EXPECT_EQ(value, c.value) << c.busId;
    } else {
      EXPECT_EQ(value, 0xdeadbeefu) << c.busId;
    }
  }
}

}  // namespace
