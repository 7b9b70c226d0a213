// Topology and GPU-process members of the flat API on simulated machines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/qz_context.h"
#include "core/qz_gpu_process.h"
#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

using qzsml::QzSmlContext;

constexpr QzSmlReturn k0 = QZ_SML_SUCCESS;
constexpr QzSmlReturn k6 = QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
constexpr QzSmlReturn k9 = QZ_SML_ERROR_INVALID_ARGUMENT;

void Start() {
  QzSmlContext::Instance().SetSysfsRoot("");
  QzSmlContext::Instance().SetManagerPath("");
  ASSERT_EQ(qzSmlExInitWithFlags(1), QZ_SML_SUCCESS);
}

// The example machine: devices 0 (two dies) and 1 on NUMA node 0, device 2
// (N-class) and the network card on NUMA node 1, device 100 bound to the
// virtualisation driver, index 3 unusable.
class ExampleTopology : public ::testing::Test {
 protected:
  void SetUp() override {
    qztest::CopyTree(qztest::ExampleMachine(), dir_.path());
    guard_ = std::make_unique<qztest::SimRootGuard>(dir_.path());
    Start();
  }
  std::string ProcDir() const { return dir_ / "sys/class/tavren/qzcd/proc/"; }
  qztest::TempDir dir_;
  std::unique_ptr<qztest::SimRootGuard> guard_;
};

TEST_F(ExampleTopology, LinkTypesDistancesAndNicClasses) {
  struct Case {
    int a, b;
    QzSmlReturn typeResult;
    int type;
    QzSmlReturn distanceResult;
    int distance;
  };
  const Case cases[] = {
      {0, 1, k0, 2, k0, 20},  {1, 0, k0, 2, k0, 20}, {0, 0, k0, 0, k0, 0},
      {0, 2, k0, 7, QZ_SML_ERROR_UNEXPECTED, 9999},  {3, 0, k6, -5, k6, -5},
      {0, 100, k6, -5, k6, -5}, {-1, 0, k6, -5, k6, -5},
  };
  for (const Case& c : cases) {
    int type = -5;
    int distance = -5;
    EXPECT_EQ(qzSmlExGetTopologyLinkType(c.a, c.b, &type), c.typeResult) << c.a << "," << c.b;
    EXPECT_EQ(type, c.type) << c.a << "," << c.b;
    EXPECT_EQ(qzSmlExGetTopologyLinkDistance(c.a, c.b, &distance), c.distanceResult) << c.a << "," << c.b;
    EXPECT_EQ(distance, c.distance) << c.a << "," << c.b;
  }
  EXPECT_EQ(qzSmlExGetTopologyLinkType(0, 1, nullptr), k9);
  EXPECT_EQ(qzSmlExGetTopologyLinkDistance(0, 1, nullptr), k9);

  // The card (NUMA node 1) against devices 0 and 1 (NUMA node 0), device 2
  // (root ports on the same bus: the same bridge id), and itself.
  const std::vector<std::pair<int, int>> nic = {{0, 6}, {1, 6}, {2, 1}, {10000, 0}};
  for (const auto& c : nic) {
    int type = -5;
    EXPECT_EQ(qzSmlExGetTopologyLinkTypeWithNic(0, c.first, &type), k0) << c.first;
    EXPECT_EQ(type, c.second) << c.first;
  }
  int type = -5;
  EXPECT_EQ(qzSmlExGetTopologyLinkTypeWithNic(0, 3, &type), k6);
  EXPECT_EQ(qzSmlExGetTopologyLinkTypeWithNic(0, 10001, &type), k6);
  EXPECT_EQ(qzSmlExGetTopologyLinkTypeWithNic(1, 0, &type), k6);
  EXPECT_EQ(type, -5);
}

TEST_F(ExampleTopology, CpuListsAndMasks) {
  char buf[32] = "x";
  EXPECT_EQ(qzSmlExGetCpuList(0, sizeof buf, buf), k0);
  EXPECT_STREQ(buf, "0-15");
  EXPECT_EQ(qzSmlExGetCpuList(2, sizeof buf, buf), k0);  // no CPU-node link
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(qzSmlExGetCpuList(1, 4, buf), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(qzSmlExGetCpuList(1, 0, buf), k9);
  EXPECT_EQ(qzSmlExGetCpuList(1, sizeof buf, nullptr), k9);
  EXPECT_EQ(qzSmlExGetCpuList(5, sizeof buf, buf), k6);

  unsigned mask[2] = {0, 0xdead};
  EXPECT_EQ(qzSmlExGetCpuAffinityMask(1, 1, mask), k0);
  EXPECT_EQ(mask[0], 0xffffu);
  EXPECT_EQ(mask[1], 0xdeadu);
  EXPECT_EQ(qzSmlExGetNumaNodeMask(1, 2, mask), k0);
  EXPECT_EQ(mask[0], 1u);
  EXPECT_EQ(mask[1], 0u);
  EXPECT_EQ(qzSmlExGetNumaNodeMask(1, 0, mask), k9);
  EXPECT_EQ(qzSmlExGetCpuAffinityMask(1, 1, nullptr), k9);
  EXPECT_EQ(qzSmlExSetCpuAffinity(9), k6);
  EXPECT_EQ(qzSmlExClearCpuAffinity(-1), k6);
}

TEST_F(ExampleTopology, LinkedPeersAndTopologyIds) {
  QzSmlPeerInfo peer{};
  // Every board is topology kind 1 in switch group 0; port 4 leads to group 1, which is empty.
  EXPECT_EQ(qzSmlExGetLinkedPeer(0, 4, &peer), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_EQ(peer.index, -1);
  EXPECT_EQ(qzSmlExGetLinkedPeer(0, 8, &peer), k9);
  EXPECT_EQ(qzSmlExGetLinkedPeer(0, 4, nullptr), k9);
  // Ports 4 to 7 of a two-die board join its dies.
  EXPECT_EQ(qzSmlExGetLinkedPeerByDie(0, 0, 5, &peer), k0);
  EXPECT_EQ(peer.index, 0);
  EXPECT_STREQ(peer.busId, "0000:1a:00.0");
  EXPECT_EQ(peer.flag, 1);
  EXPECT_EQ(qzSmlExGetLinkedPeerByDie(0, 1, 6, &peer), k0);
  EXPECT_EQ(peer.flag, 0);
  // Lookup first, then the pointer, then the die.
  EXPECT_EQ(qzSmlExGetLinkedPeerByDie(9, 0, 1, nullptr), k6);
  EXPECT_EQ(qzSmlExGetLinkedPeerByDie(1, 0, 1, nullptr), k9);
  EXPECT_EQ(qzSmlExGetLinkedPeerByDie(1, 1, 1, &peer), QZ_SML_ERROR_INVALID_DIE);

  EXPECT_EQ(qzSmlExGetTopologyId(0), 1);  // the layout node's topology_id
  EXPECT_EQ(qzSmlExGetTopologyId(2), 3);
  EXPECT_EQ(qzSmlExGetTopologyId(100), -1);
  EXPECT_EQ(qzSmlExGetTopologyId(3), 6);  // unusable: no device object
}

TEST_F(ExampleTopology, ProcessListsFromTheDriverTree) {
  unsigned count = 0;
  ASSERT_EQ(qzSmlExGetProcessCount(&count), k0);
  EXPECT_EQ(count, 1u);  // 4 MiB without a ring stays below the family-2 threshold
  ASSERT_EQ(qzSmlExGetAllProcessCount(&count), k0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(qzSmlExGetProcessCount(nullptr), k9);

  std::vector<QzSmlProcessInfoV3> v3(2);
  ASSERT_EQ(qzSmlExGetProcessListV3(2, v3.data()), k0);
  EXPECT_EQ(v3[0].pid, 4300001);
  EXPECT_STREQ(v3[0].name, "python3");
  ASSERT_EQ(v3[0].gpuCount, 2u);
  EXPECT_STREQ(v3[0].gpus[0].busId, "0000:1a:00.0");
  EXPECT_EQ(v3[0].gpus[0].deviceIndex, 0);
  EXPECT_EQ(v3[0].gpus[0].vramBytes, 2147483648ull);
  EXPECT_STREQ(v3[0].gpus[1].busId, "0000:3b:00.0");  // counted through its ring
  EXPECT_EQ(v3[0].gpus[1].deviceIndex, 1);
  EXPECT_EQ(v3[1].pid, 0);

  std::vector<QzSmlProcessInfo> v1(2);
  ASSERT_EQ(qzSmlExGetAllProcessList(2, v1.data()), k0);
  EXPECT_EQ(v1[1].pid, 4300002);
  EXPECT_STREQ(v1[1].gpus[0].busId, "0000:5c:00.0");
  EXPECT_EQ(qzSmlExGetProcessList(2, nullptr), k9);

  // Per device: *count is the capacity in and the number found out.
  std::vector<QzSmlProcessInfoV2> v2(4);
  count = 4;
  ASSERT_EQ(qzSmlExGetDeviceProcessListV2(1, &count, v2.data()), k0);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(v2[0].gpuCount, 1u);
  EXPECT_STREQ(v2[0].gpus[0].busId, "0000:3b:00.0");
  count = 4;
  ASSERT_EQ(qzSmlExGetDeviceProcessListV2(2, &count, v2.data()), k0);
  EXPECT_EQ(count, 0u);
  count = 4;
  EXPECT_EQ(qzSmlExGetDeviceProcessList(100, &count, v1.data()), k6);  // no layout GPU id
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(qzSmlExGetDeviceProcessListV3(0, nullptr, v3.data()), k9);

  // A driver without the process tree.
  std::filesystem::remove_all(ProcDir());
  count = 4;
  EXPECT_EQ(qzSmlExGetDeviceProcessListV3(0, &count, v3.data()), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(qzSmlExGetAllProcessCount(&count), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(ExampleTopology, KillAllReadsEveryProcessIdFirst) {
  // The example's process ids lie above the kernel's largest pid, so the
  // signal-0 probe finds no process and nothing is killed.
  EXPECT_EQ(qzSmlExKillAllProcesses(), ::getuid() == 0 ? k0 : QZ_SML_ERROR_PERMISSION_DENIED);
  qztest::WriteFile(ProcDir() + "4300003/name", "no nspid\n");
  EXPECT_EQ(qzSmlExKillAllProcesses(),
            ::getuid() == 0 ? QZ_SML_ERROR_SYSFS : QZ_SML_ERROR_PERMISSION_DENIED);
}

// The process memory threshold follows the device with the lowest index.
TEST(ProcessThresholdAtStartUp, TheLowestIndexDecides) {
  struct Case {
    int firstFamily;
    int secondFamily;
    uint64_t threshold;
  };
  const Case cases[] = {{1, 2, 0xc00000}, {2, 1, 0x8000000}, {3, 1, 0x8000000}, {1, 3, 0xc00000}};
  for (const Case& c : cases) {
    qztest::TempDir dir;
    qztest::SimMachineBuilder sim(dir.path());
    qztest::SimBoard first;
    first.busId = "0000:03:00.0";
    first.family = c.firstFamily;
    sim.AddBoard(first);
    qztest::SimBoard second;
    second.busId = "0000:0a:00.0";
    second.family = c.secondFamily;
    sim.AddBoard(second);
    qztest::SimRootGuard guard(dir.path());
    Start();
    auto processes = QzSmlContext::Instance().GetProcessManagement();
    ASSERT_TRUE(processes);
    EXPECT_EQ(processes->VramThreshold(), c.threshold) << c.firstFamily << "," << c.secondFamily;
    EXPECT_EQ(processes->ProcRoot(), "/sys/class/tavren/qzcd/proc");
  }
}

// Runs in a fresh process of this program: the library was never started.
TEST(TopologyBeforeStartUp, MembersGive6) {
  if (qztest::RanInFreshProcess("TopologyBeforeStartUp.*")) return;
  int value = -5;
  unsigned count = 7;
  unsigned mask = 3;
  char buf[8] = "x";
  QzSmlPeerInfo peer{};
  QzSmlProcessInfo info{};
  EXPECT_EQ(qzSmlExGetTopologyLinkType(0, 0, &value), k6);
  EXPECT_EQ(qzSmlExGetTopologyLinkDistance(0, 0, &value), k6);
  EXPECT_EQ(qzSmlExGetTopologyLinkTypeWithNic(0, 10000, &value), k6);
  EXPECT_EQ(qzSmlExGetCpuAffinityMask(0, 1, &mask), k6);
  EXPECT_EQ(qzSmlExGetNumaNodeMask(0, 1, &mask), k6);
  EXPECT_EQ(qzSmlExGetCpuList(0, sizeof buf, buf), k6);
  EXPECT_EQ(qzSmlExSetCpuAffinity(0), k6);
  EXPECT_EQ(qzSmlExClearCpuAffinity(0), k6);
  EXPECT_EQ(qzSmlExGetLinkedPeer(0, 1, &peer), k6);
  EXPECT_EQ(qzSmlExGetLinkedPeerByDie(0, 0, 1, &peer), k6);
  EXPECT_EQ(qzSmlExGetTopologyId(0), 6);
  EXPECT_EQ(qzSmlExGetProcessCount(&count), k6);
  EXPECT_EQ(qzSmlExGetAllProcessList(1, &info), k6);
  EXPECT_EQ(qzSmlExGetDeviceProcessList(0, &count, &info), k6);
  EXPECT_EQ(qzSmlExKillAllProcesses(), k6);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(mask, 3u);
  EXPECT_EQ(count, 7u);
  EXPECT_STREQ(buf, "x");
}

}  // namespace
