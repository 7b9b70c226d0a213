/*
 * Exercises the listing and killing of GPU processes against a fake driver tree. Each process is a
 * numbered folder holding nspid, name, vram_<gpu id> files and ringbuf/<ring>/{type,gpuid}.
 * ProcessTreeTest builds that tree in a temporary root that SimRootGuard installs as the simulated
 * root. It also builds a manager with fixed GPU maps and a VRAM threshold. GetProcesses,
 * GetProcessesV2 and GetProcessesV3 are driven with a capacity and a count out-parameter, and
 * their records are compared field by field. KillAllProcesses runs with injected signal
 * operations, so no real signal is sent.
 */
#include "core/qz_gpu_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/qz_test_support.h"

namespace {

using qzsml::QzProcessGpuMaps;
using qzsml::QzProcessManagement;
using qzsml::QzProcessSignalOps;
using qztest::WriteFile;

constexpr uint64_t kMiB = 1024 * 1024;
// The threshold test shows that a process at exactly this value is not counted, so memory must be
// strictly above it.
constexpr uint64_t kFamily2Threshold = 0x8000000;  // 128 MiB

// A driver process tree below "/sys/class/tavren/qzcd/proc" of a sim root.
class ProcessTreeTest : public ::testing::Test {
 protected:
  qztest::TempDir root_;
  qztest::SimRootGuard guard_{root_.path()};

  // Gives the host path inside the temporary root; the manager itself is given the unmapped /sys
  // path.
  std::string Proc(const std::string& rel) const { return root_ / ("sys/class/tavren/qzcd/proc/" + rel); }

  // One process folder: nspid and name are written when not empty.
  void AddProcess(const std::string& folder, const std::string& nspid, const std::string& name,
                  const std::vector<std::pair<uint32_t, uint64_t>>& vram) {
    // The folder is made even when no file follows, so a process with no nspid, name or VRAM still
    // exists as an entry.
    qztest::MakeDirs(Proc(folder));
    if (!nspid.empty()) WriteFile(Proc(folder + "/nspid"), nspid + "\n");
    if (!name.empty()) WriteFile(Proc(folder + "/name"), name + "\n");
    // Each pair becomes vram_<gpu id> holding a byte count; ids above 0xffff carry high bits, e.g.
    // 65537 is layout GPU 1 with high part 1.
    for (const auto& v : vram) WriteFile(Proc(folder + "/vram_" + std::to_string(v.first)), std::to_string(v.second) + "\n");
  }
  // A ring of type 2 lets a small process through the threshold filter, while one of type 1 does
  // not.
  void AddRing(const std::string& folder, const std::string& ring, int type, uint32_t gpuId) {
    WriteFile(Proc(folder + "/ringbuf/" + ring + "/type"), std::to_string(type) + "\n");
    WriteFile(Proc(folder + "/ringbuf/" + ring + "/gpuid"), std::to_string(gpuId) + "\n");
  }

  // GPUs 1 and 2 have device indexes 0 and 1. GPU 3 has a bus id but no index, so it reports
  // deviceIndex 9999, and it alone has a local id (2).
  static QzProcessGpuMaps Maps() {
    QzProcessGpuMaps maps;
    maps.gpuLocations = {{1, "0000:3b:00.0"}, {2, "0000:5e:00.0"}, {3, "0000:86:00.0"}};
    maps.gpuLocalIds = {{3, 2}};
    maps.indexByBusId = {{"0000:3b:00.0", 0}, {"0000:5e:00.0", 1}};
    return maps;
  }
  // The base path ends in a slash here and has none in a later test; both reach the same proc
  // folder.
  QzProcessManagement Manager(uint64_t threshold = kFamily2Threshold) const {
    return QzProcessManagement("/sys/class/tavren/qzcd/", threshold, Maps());
  }
};

TEST_F(ProcessTreeTest, MissingTreeGives3AndEmptyTreeGivesNoProcess) {
  QzProcessManagement manager = Manager();
  unsigned count = 77;
  // Before the proc folder exists the call returns 3 and leaves count untouched, so 77 remains.
  EXPECT_EQ(manager.GetProcesses(nullptr, 0, &count, -1, false), 3);
  EXPECT_EQ(count, 77u);
  qztest::MakeDirs(Proc(""));
  // A null buffer with capacity 0 only counts, and an empty folder counts 0.
  EXPECT_EQ(manager.GetProcesses(nullptr, 0, &count, -1, false), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(ProcessTreeTest, V3RecordsHoldEveryGpuInBusIdAndKeyOrder) {
  // GPU 65537 is layout GPU 1 with high bits 1; GPU 3 is a slice with local id 2.
  AddProcess("100", "4100", "train", {{1, 200 * kMiB}, {65537, 300 * kMiB}, {3, 129 * kMiB}});
  // Two slots for one process, so the second slot shows how unused records are left.
  std::vector<QzSmlProcessInfoV3> out(2);
  unsigned count = 0;
  ASSERT_EQ(Manager().GetProcessesV3(out.data(), 2, &count, -1, false), 0);
  ASSERT_EQ(count, 1u);
  const QzSmlProcessInfoV3& p = out[0];
  EXPECT_EQ(p.pid, 4100);
  EXPECT_STREQ(p.name, "train");
  ASSERT_EQ(p.gpuCount, 3u);
  // The entries are sorted by bus id with the key breaking ties: 3b/key 1, 3b/key 65537, 86/key 3.
  // Only the low 16 bits pick the layout GPU, which is why 65537 shares GPU 1's bus id.
  EXPECT_STREQ(p.gpus[0].busId, "0000:3b:00.0");
  EXPECT_EQ(p.gpus[0].deviceIndex, 0);
  EXPECT_EQ(p.gpus[0].vramBytes, 200 * kMiB);
  EXPECT_EQ(p.gpus[0].gpuIdHigh, 0u);
  EXPECT_EQ(p.gpus[0].localId, -1);
  EXPECT_STREQ(p.gpus[1].busId, "0000:3b:00.0");
  EXPECT_EQ(p.gpus[1].gpuIdHigh, 1u);
  EXPECT_EQ(p.gpus[1].vramBytes, 300 * kMiB);
  EXPECT_STREQ(p.gpus[2].busId, "0000:86:00.0");
  // Bus 86 is missing from indexByBusId, so deviceIndex falls back to 9999.
  EXPECT_EQ(p.gpus[2].deviceIndex, 9999);
  EXPECT_EQ(p.gpus[2].localId, 2);
  // Unused entries and records are cleared, with no slice id.
  EXPECT_EQ(p.gpus[3].localId, -1);
  EXPECT_EQ(out[1].pid, 0);
  EXPECT_EQ(out[1].gpus[0].localId, -1);
}

TEST_F(ProcessTreeTest, ThresholdCountsOnlyLargeMemoryOrAnActiveRing) {
  // Each of these processes uses 4 MiB on GPU 2, except "exact", which sits right at the
  // threshold; only the type 2 ring passes.
  AddProcess("10", "", "small", {{2, 4 * kMiB}});
  AddProcess("11", "", "ring2", {{2, 4 * kMiB}});
  AddRing("11", "0", 2, 2);
  AddProcess("12", "", "ring1", {{2, 4 * kMiB}});
  AddRing("12", "0", 1, 2);
  AddProcess("13", "", "exact", {{2, kFamily2Threshold}});

  std::vector<QzSmlProcessInfoV3> out(8);
  unsigned count = 0;
  ASSERT_EQ(Manager().GetProcessesV3(out.data(), 8, &count, -1, false), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0].pid, 11);
  // The ring admits the process, but the reported VRAM is still its real 4 MiB.
  EXPECT_EQ(out[0].gpus[0].vramBytes, 4 * kMiB);

  // Without the filter every GPU with a VRAM file counts.
  ASSERT_EQ(Manager().GetProcessesV3(out.data(), 8, &count, -1, true), 0);
  // With the last argument true, all four processes are listed.
  EXPECT_EQ(count, 4u);
  // A family-1 threshold (12 MiB) is still above 4 MiB.
  ASSERT_EQ(Manager(0xc00000).GetProcessesV3(out.data(), 8, &count, -1, false), 0);
  // 0xc00000 is 12 MiB: "exact" (128 MiB) now passes and ring2 still does, which gives 2.
  EXPECT_EQ(count, 2u);
}

TEST_F(ProcessTreeTest, VramFilesOfNoLayoutGpuAreIgnored) {
  // Low 16 bits 0, no layout GPU, and a name whose number does not parse.
  AddProcess("20", "", "p", {{0, 500 * kMiB}, {65536, 500 * kMiB}, {9, 500 * kMiB}});
  // A suffix that isn't a number is skipped, and an oldvram_ prefix is not a VRAM file. Ids 0 and
  // 65536 both have low bits 0, and id 9 has no location.
  WriteFile(Proc("20/vram_x1"), "999999999999\n");
  WriteFile(Proc("20/oldvram_1"), "999999999999\n");
  unsigned count = 9;
  // Even unfiltered the count is 0, because no file names a GPU with a location.
  ASSERT_EQ(Manager().GetProcesses(nullptr, 0, &count, -1, true), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(ProcessTreeTest, GpuFilterTakesOnlyThatGpuId) {
  AddProcess("30", "", "a", {{1, 500 * kMiB}, {2, 500 * kMiB}});
  AddProcess("31", "", "b", {{1, 500 * kMiB}});
  std::vector<QzSmlProcessInfoV3> out(4);
  unsigned count = 0;
  // Filtering on GPU 2 drops process 31, which has none, and cuts process 30 down to its GPU 2
  // entry.
  ASSERT_EQ(Manager().GetProcessesV3(out.data(), 4, &count, 2, false), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0].pid, 30);
  ASSERT_EQ(out[0].gpuCount, 1u);
  EXPECT_STREQ(out[0].gpus[0].busId, "0000:5e:00.0");
}

TEST_F(ProcessTreeTest, MissingFilesFallBackToFolderNumberAndNA) {
  AddProcess("40", "", "", {{1, 500 * kMiB}});
  // An 80-character name is cut to 63 characters plus a terminator, and "0x30" parses to 48.
  AddProcess("41", "0x30", std::string(80, 'n'), {{1, 500 * kMiB}});
  // The empty name file is written first and AddProcess leaves it alone, so process 42 gets ""
  // where a missing file (process 40) gets "N/A".
  WriteFile(Proc("42/name"), "");
  AddProcess("42", "", "", {{1, 500 * kMiB}});
  std::vector<QzSmlProcessInfoV3> out(3);
  unsigned count = 0;
  ASSERT_EQ(Manager().GetProcessesV3(out.data(), 3, &count, -1, false), 0);
  ASSERT_EQ(count, 3u);
  // Records follow folder-number order: 40, 41, 42. Process 40 has no nspid, so its pid is the
  // folder number.
  EXPECT_EQ(out[0].pid, 40);
  EXPECT_STREQ(out[0].name, "N/A");
  EXPECT_EQ(out[1].pid, 0x30);  // nspid is read with base 0
  EXPECT_EQ(std::strlen(out[1].name), 63u);
  EXPECT_EQ(out[1].name[63], '\0');
  EXPECT_STREQ(out[2].name, "");
}

TEST_F(ProcessTreeTest, CapacityKeepsTheLowestPidFoldersInNumericOrder) {
  // The folders are created out of order, and textual sorting would put "10" before "9".
  for (const char* pid : {"100", "9", "25", "1000", "10"}) AddProcess(pid, "", pid, {{1, 500 * kMiB}});
  QzProcessManagement manager = Manager();
  unsigned count = 0;
  ASSERT_EQ(manager.GetProcesses(nullptr, 0, &count, -1, false), 0);
  EXPECT_EQ(count, 5u);

  std::vector<QzSmlProcessInfo> out(3);
  // The 0xab fill shows which records the call actually wrote.
  std::memset(out.data(), 0xab, sizeof(out[0]) * out.size());
  // With capacity 2, the two lowest pids (9 and 10) are kept, and count becomes the number
  // written, not the total of 5.
  ASSERT_EQ(manager.GetProcesses(out.data(), 2, &count, -1, false), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(out[0].pid, 9);
  EXPECT_EQ(out[1].pid, 10);
  EXPECT_STREQ(out[1].name, "10");
  // The V1 form writes only the records found.
  EXPECT_EQ(out[2].pid, static_cast<int32_t>(0xabababab));
}

TEST_F(ProcessTreeTest, V1AndV2ConvertOnlyTheFoundEntries) {
  // 65538 is layout GPU 2 with high part 1 (bus 5e), so it sorts before GPU 3 (bus 86) despite its
  // larger key.
  AddProcess("50", "", "p", {{3, 500 * kMiB}, {65538, 600 * kMiB}});
  std::vector<QzSmlProcessInfoV2> v2(2);
  // The 0xcd fill marks every byte the V2 conversion leaves untouched.
  std::memset(v2.data(), 0xcd, sizeof(v2[0]) * v2.size());
  unsigned count = 0;
  ASSERT_EQ(Manager().GetProcessesV2(v2.data(), 2, &count, -1, false), 0);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(v2[0].gpuCount, 2u);
  EXPECT_STREQ(v2[0].gpus[0].busId, "0000:5e:00.0");
  EXPECT_EQ(v2[0].gpus[0].gpuIdHigh, 1u);
  EXPECT_EQ(v2[0].gpus[0].vramBytes, 600 * kMiB);
  EXPECT_STREQ(v2[0].gpus[1].busId, "0000:86:00.0");
  EXPECT_EQ(v2[0].gpus[1].localId, static_cast<int32_t>(0xcdcdcdcd));  // V2 leaves localId alone
  // Entries past gpuCount, and records past count, are not written.
  EXPECT_EQ(v2[0].gpus[2].deviceIndex, static_cast<int32_t>(0xcdcdcdcd));
  EXPECT_EQ(v2[1].pid, static_cast<int32_t>(0xcdcdcdcd));

  std::vector<QzSmlProcessInfo> v1(1);
  ASSERT_EQ(Manager().GetProcesses(v1.data(), 1, &count, -1, false), 0);
  // The V1 record still carries deviceIndex 9999 and the VRAM of the unindexed GPU 3.
  EXPECT_EQ(v1[0].gpus[1].deviceIndex, 9999);
  EXPECT_EQ(v1[0].gpus[1].vramBytes, 500 * kMiB);
}

TEST_F(ProcessTreeTest, AProcessRecordHoldsAtMost64Gpus) {
  QzProcessGpuMaps maps;
  std::vector<std::pair<uint32_t, uint64_t>> vram;
  // 70 GPUs with bus ids 01 through 46 hex, each with id MiB of VRAM.
  for (uint32_t id = 1; id <= 70; ++id) {
    char bus[32];
    std::snprintf(bus, sizeof bus, "0000:%02x:00.0", id);
    maps.gpuLocations[id] = bus;
    vram.push_back({id, id * kMiB});
  }
  AddProcess("60", "", "big", vram);
  // Threshold 0 lets every GPU count, and no GPU has a device index.
  QzProcessManagement manager("/sys/class/tavren/qzcd", 0, maps);
  std::vector<QzSmlProcessInfoV3> out(1);
  unsigned count = 0;
  ASSERT_EQ(manager.GetProcessesV3(out.data(), 1, &count, -1, false), 0);
  // Only the first 64 by bus id are kept; the last one is id 64, bus 0x40, with 64 MiB.
  ASSERT_EQ(out[0].gpuCount, 64u);
  EXPECT_STREQ(out[0].gpus[0].busId, "0000:01:00.0");
  EXPECT_STREQ(out[0].gpus[63].busId, "0000:40:00.0");
  EXPECT_EQ(out[0].gpus[63].vramBytes, 64 * kMiB);
}

// Records the signals instead of sending them.
struct KillLog {
  std::vector<std::pair<pid_t, int>> calls;
  std::vector<pid_t> gone;  // processes for which signal 0 fails
};

// The real user and own pid are fixed. kill records every call and fails for pids in gone, so the
// signal 0 probe reports them absent.
QzProcessSignalOps FakeOps(KillLog* log, uid_t uid, pid_t self) {
  QzProcessSignalOps ops;
  ops.realUserId = [uid] { return uid; };
  ops.ownProcessId = [self] { return self; };
  ops.kill = [log](pid_t pid, int sig) {
    log->calls.push_back({pid, sig});
    for (pid_t g : log->gone) {
      if (g == pid) return -1;
    }
    return 0;
  };
  return ops;
}

TEST_F(ProcessTreeTest, KillAllSignalsOnlyRealOtherProcesses) {
  AddProcess("100", "200", "a", {});
  AddProcess("101", "300", "b", {});
  // In kill, pid -1 and pid 0 would address every process or the caller's group, so these entries
  // must never be signalled.
  AddProcess("102", "-1", "every process", {});
  AddProcess("103", "0", "group", {});
  AddProcess("104", "4242", "the tool itself", {});
  AddProcess("105", "200", "duplicate", {});
  KillLog log;
  log.gone = {300};
  QzProcessManagement manager = Manager();
  manager.SetSignalOpsForTesting(FakeOps(&log, 0, 4242));
  ASSERT_EQ(manager.KillAllProcesses(), 0);
  // Pid 200 is probed and killed once despite the duplicate folder. Pid 300 fails the probe, so it
  // gets no SIGKILL. Pids -1, 0 and the tool's own 4242 are never signalled.
  const std::vector<std::pair<pid_t, int>> expected = {{200, 0}, {200, SIGKILL}, {300, 0}};
  EXPECT_EQ(log.calls, expected);
}

TEST_F(ProcessTreeTest, KillAllRefusesNonRootAndUnreadablePids) {
  AddProcess("100", "200", "a", {});
  KillLog log;
  QzProcessManagement manager = Manager();
  manager.SetSignalOpsForTesting(FakeOps(&log, 1000, 1));
  // A real user other than root is refused with 8 before any signal.
  EXPECT_EQ(manager.KillAllProcesses(), 8);

  manager.SetSignalOpsForTesting(FakeOps(&log, 0, 1));
  AddProcess("101", "", "no nspid", {});
  // Folder 100 has a valid pid, yet nothing is signalled, so every pid is read before the first
  // kill, and one unreadable nspid fails the whole call with 4.
  EXPECT_EQ(manager.KillAllProcesses(), 4);
  EXPECT_TRUE(log.calls.empty());

  // A missing tree also gives 4; this constructor takes no GPU maps.
  QzProcessManagement noTree("/sys/class/missing", kFamily2Threshold);
  noTree.SetSignalOpsForTesting(FakeOps(&log, 0, 1));
  EXPECT_EQ(noTree.KillAllProcesses(), 4);
  EXPECT_TRUE(log.calls.empty());
}

TEST(ProcessThreshold, FamilyOneIsSmallerAndEveryOtherFamilyUses128MiB) {
  // Family 1 uses 12 MiB (0xc00000), and families 0, 2, 3 and 7 all use 128 MiB.
  EXPECT_EQ(qzsml::VramThresholdForChipFamily(1), 0xc00000u);
  for (int family : {0, 2, 3, 7}) EXPECT_EQ(qzsml::VramThresholdForChipFamily(family), 0x8000000u) << family;
}

}  // namespace
