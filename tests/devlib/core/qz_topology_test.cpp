/*
 * Tests QzTopology, which Build turns from a QzTopologySource (layout nodes keyed by bus id,
 * device objects, cards and inactive bus ids) into link-type and distance matrices, NUMA node sets
 * and CPU lists, card link classes and switch links. Queries check their indices and answer with
 * codes, leaving outputs untouched on refusal. TopologyTest builds a simulated /sys tree under a
 * temporary root, each PCI function a folder under sys/devices linked from sys/bus/pci/devices.
 * Peer queries also need LoadSwitchGroups after Build. FakeSysUtils records affinity calls so the
 * test thread is never changed.
 */
#include "core/qz_topology.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/qz_test_support.h"

namespace {

using qzsml::QzTopology;
using qzsml::QzTopologyDevice;
using qzsml::QzLayoutLink;
using qzsml::QzLayoutNode;
using qzsml::QzNicInfo;
using qzsml::QzTopologySource;
using qztest::WriteFile;

// Records the affinity calls instead of changing the test thread.
class FakeSysUtils : public qzsml::QzSysUtils {
 public:
  // Owned by the fixture and reached through a pointer, so the records outlive the fake that the
  // topology owns; result is returned from every SetThreadAffinity call and processors from
  // GetProcessorCount.
  struct Log {
    std::vector<size_t> sizes;
    std::vector<std::vector<int>> sets;
    int result = 0;
    int processors = 4;
  };
  explicit FakeSysUtils(Log* log) : log_(log) {}
  int SetThreadAffinity(pthread_t, size_t size, const cpu_set_t* set) override {
    log_->sizes.push_back(size);
    std::vector<int> cpus;
    // Scanning every bit from 0 up records each set's CPUs in ascending order, so the tests can
    // compare them with a plain vector.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, set)) cpus.push_back(cpu);
    }
    log_->sets.push_back(cpus);
    return log_->result;
  }
  int GetProcessorCount() override { return log_->processors; }

 private:
  Log* log_;
};

QzLayoutNode Node(int index, int nodeId, std::vector<QzLayoutLink> direct = {},
                    std::vector<QzLayoutLink> indirect = {}) {
  QzLayoutNode node;
  node.deviceIndex = index;
  node.nodeId = nodeId;
  node.directLinks = std::move(direct);
  node.indirectLinks = std::move(indirect);
  return node;
}

class TopologyTest : public ::testing::Test {
 protected:
  qztest::TempDir root_;
  qztest::SimRootGuard guard_{root_.path()};
  FakeSysUtils::Log sys_;

  // Each topology gets a new fake that writes into the same sys_ log, so tests read the calls back
  // from sys_.
  std::unique_ptr<QzTopology> Make() { return std::make_unique<QzTopology>(std::make_unique<FakeSysUtils>(&sys_)); }

  // A PCI function whose real folder is /sys/devices/<devicePath>.
  void AddPci(const std::string& busId, const std::string& devicePath, int numa = 0,
              const std::string& cpulist = "") {
    qztest::MakeDirs(root_ / ("sys/devices/" + devicePath));
    // The relative target climbs from sys/bus/pci/devices to sys, so the bus-id link resolves to
    // the folder just made and the topology can see the device's parent path.
    qztest::MakeSymlink("../../../devices/" + devicePath, root_ / ("sys/bus/pci/devices/" + busId));
    WriteFile(root_ / ("sys/devices/" + devicePath + "/numa_node"), std::to_string(numa) + "\n");
    // local_cpulist is written only when given; numa_node is always written.
    if (!cpulist.empty()) WriteFile(root_ / ("sys/devices/" + devicePath + "/local_cpulist"), cpulist + "\n");
  }
  // A device object whose die-0 folder holds "showtopology".
  QzTopologyDevice Device(const std::string& busId, const std::string& showTopology, int dieCount = 1,
                          bool vf = false) {
    QzTopologyDevice device;
    device.busId = busId;
    device.dieCount = dieCount;
    device.isVirtualFunction = vf;
    // The die-0 folder is the simulated path ending in "/smi/"; with empty text no showtopology
    // file is written.
    device.dieDir0 = "/sys/bus/pci/devices/" + busId + "/smi/";
    if (!showTopology.empty()) {
      WriteFile(root_ / ("sys/bus/pci/devices/" + busId + "/smi/showtopology"), showTopology);
    }
    return device;
  }
};

TEST(TopologyMapping, LayoutLinkTypes) {
  // Layout codes 101 to 104 map to 1 to 4, 105 to 6 and 4 to 5; every other code, negative ones
  // too, maps to 7.
  const std::vector<std::pair<int, int>> cases = {{101, 1}, {102, 2}, {103, 3}, {104, 4}, {105, 6},
                                                  {4, 5},   {3, 7},   {0, 7},   {106, 7}, {-1, 7}};
  for (const auto& c : cases) EXPECT_EQ(QzTopology::MapLinkType(c.first), c.second) << c.first;
}

TEST_F(TopologyTest, LinkTypesAndDistancesFromTheLayout) {
  QzTopologySource source;
  // Node 10 (device 0) has an indirect 103 and a direct inter-GPU link to node 11.
  source.layout["0000:3b:00.0"] = Node(0, 10, {{11, 4, 20}}, {{11, 103, 40}});
  source.layout["0000:5e:00.0"] = Node(1, 11, {{10, 102, 15}});
  source.layout["0000:86:00.0"] = Node(2, 12);
  auto topology = Make();
  topology->Build(source);

  int value = -5;
  // From node 10 to node 11 both a direct code 4 and an indirect 103 exist; the direct one gives
  // type 5 and distance 20. Each row comes from its own node's links, so 1 to 0 reads node 11's
  // direct 102 and gives 2.
  EXPECT_EQ(topology->GetLinkType(0, 1, &value), 0);
  EXPECT_EQ(value, 5);  // the direct link wins
  EXPECT_EQ(topology->GetLinkDistance(0, 1, &value), 0);
  EXPECT_EQ(value, 20);
  EXPECT_EQ(topology->GetLinkType(1, 0, &value), 0);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(topology->GetLinkType(2, 2, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(topology->GetLinkDistance(2, 2, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(topology->GetLinkType(0, 2, &value), 0);
  EXPECT_EQ(value, 7);
  // With no link the distance call returns 1 yet still writes 9999, while the type call returns 0
  // with type 7.
  EXPECT_EQ(topology->GetLinkDistance(0, 2, &value), 1);  // no path known
  EXPECT_EQ(value, 9999);

  // Out of range: 6 and the caller's value stays.
  value = 7;
  // Any index at or above the three devices gives 6, and 4294967295 does not wrap to a valid
  // column.
  EXPECT_EQ(topology->GetLinkType(3, 0, &value), 6);
  EXPECT_EQ(topology->GetLinkType(0, 3, &value), 6);
  EXPECT_EQ(topology->GetLinkDistance(0, 4294967295u, &value), 6);
  EXPECT_EQ(value, 7);
}

TEST_F(TopologyTest, NodesWithoutAUsableIndexLeaveFilledRowsAndAreNoColumn) {
  QzTopologySource source;
  // A bound board's node (index 100), a node that got no index (-1), and an
  // index beyond the number of nodes: none of them may be read or written as a row or column.
  source.layout["0000:10:00.0"] = Node(0, 1, {{2, 104, 5}, {3, 104, 5}, {4, 104, 5}});
  source.layout["0000:20:00.0"] = Node(100, 2, {{1, 101, 1}});
  source.layout["0000:30:00.0"] = Node(-1, 3, {{1, 101, 1}});
  source.layout["0000:40:00.0"] = Node(7, 4, {{1, 101, 1}});
  auto topology = Make();
  topology->Build(source);
  // The matrix is sized by the node count, 4, so indices 100, -1 and 7 name no row; node 1's links
  // to nodes 2, 3 and 4 find no column, and every off-diagonal entry stays type 7 with distance
  // 9999.
  ASSERT_EQ(topology->LinkTypes().size(), 4u);
  for (unsigned r = 0; r < 4; ++r) {
    ASSERT_EQ(topology->LinkTypes()[r].size(), 4u);
    for (unsigned c = 0; c < 4; ++c) {
      int type = -1;
      int distance = -1;
      EXPECT_EQ(topology->GetLinkType(r, c, &type), 0);
      EXPECT_EQ(topology->GetLinkDistance(r, c, &distance), r == c ? 0 : 1);
      EXPECT_EQ(type, r == c ? 0 : 7) << r << "," << c;
      EXPECT_EQ(distance, r == c ? 0 : 9999);
    }
  }
  unsigned mask = 0;
  // Index 3 is below the node count, so a row exists for it even though no node filled it.
  EXPECT_EQ(topology->GetNumaNodeMask(3, 1, &mask), 0);
}

TEST_F(TopologyTest, NumaNodesAndCpuLists) {
  AddPci("0000:3b:00.0", "pci0000:3a/0000:3a:00.0/0000:3b:00.0", 0, "0-3,8,10-11");
  AddPci("0000:5e:00.0", "pci0000:5d/0000:5d:00.0/0000:5e:00.0", 1, "32-63");
  // A later device of NUMA node 0 does not change that node's CPU list.
  AddPci("0000:86:00.0", "pci0000:85/0000:85:00.0/0000:86:00.0", 0, "100-101");
  QzTopologySource source;
  // CPU nodes 0 and 1 are NUMA node numbers; node 5 is not.
  source.layout["0000:3b:00.0"] = Node(0, 10, {{0, 3, 0}, {1, 3, 0}, {11, 103, 3}});
  source.layout["0000:5e:00.0"] = Node(1, 11, {{1, 3, 0}, {5, 3, 0}});
  source.layout["0000:86:00.0"] = Node(2, 12);
  auto topology = Make();
  topology->Build(source);

  // A direct link counts as a CPU-side link only when its target node id is a NUMA node number
  // read from numa_node (0 or 1), so node 5 is dropped; device 2 has no such links and so no NUMA
  // nodes.
  EXPECT_EQ(topology->DeviceNumaNodes()[0], (std::set<uint32_t>{0, 1}));
  EXPECT_EQ(topology->DeviceNumaNodes()[1], (std::set<uint32_t>{1}));
  EXPECT_TRUE(topology->DeviceNumaNodes()[2].empty());
  int type = 0;
  EXPECT_EQ(topology->GetLinkType(0, 1, &type), 0);
  EXPECT_EQ(type, 3);  // the CPU-node links changed no matrix entry
  EXPECT_EQ(topology->NumaNodes().at(0).cpus, (std::set<uint32_t>{0, 1, 2, 3, 8, 10, 11}));

  char buf[64];
  // The list joins the CPU lists of the device's NUMA nodes, node 0 then node 1, with ','. It
  // needs strlen + 1 bytes; one byte less gives 10 and leaves "keep" in place.
  EXPECT_EQ(topology->GetCpuList(0, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "0-3,8,10-11,32-63");
  const unsigned needed = static_cast<unsigned>(std::strlen("0-3,8,10-11,32-63")) + 1;
  std::strcpy(buf, "keep");
  EXPECT_EQ(topology->GetCpuList(0, needed - 1, buf), 10);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(topology->GetCpuList(0, needed, buf), 0);
  // A device with no NUMA nodes writes an empty string; index 3 is beyond the devices and gives 6.
  EXPECT_EQ(topology->GetCpuList(2, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(topology->GetCpuList(3, sizeof buf, buf), 6);

  unsigned mask[3] = {0xffffffff, 0xffffffff, 0xffffffff};
  // Bit n of word n / 32 is set for each NUMA node, so nodes 0 and 1 give 0x3; only the given
  // number of words are written.
  EXPECT_EQ(topology->GetNumaNodeMask(0, 2, mask), 0);
  EXPECT_EQ(mask[0], 0x3u);
  EXPECT_EQ(mask[1], 0u);
  EXPECT_EQ(mask[2], 0xffffffffu);  // beyond the given words
  EXPECT_EQ(topology->GetCpuAffinityMask(1, 1, mask), 0);
  EXPECT_EQ(mask[0], 0u);  // CPUs 32-63 lie beyond one word
  EXPECT_EQ(topology->GetCpuAffinityMask(1, 2, mask), 0);
  EXPECT_EQ(mask[1], 0xffffffffu);
  // CPUs 0-3, 8 and 10-11 give 0xf + 0x100 + 0xc00 = 0xd0f; device 0's CPUs 32-63 fall outside one
  // word.
  EXPECT_EQ(topology->GetCpuAffinityMask(0, 1, mask), 0);
  EXPECT_EQ(mask[0], 0xd0fu);
  // A mask of no words is refused.
  EXPECT_EQ(topology->GetCpuAffinityMask(0, 0, mask), 9);
  EXPECT_EQ(topology->GetNumaNodeMask(0, 0, mask), 9);
  EXPECT_EQ(topology->GetCpuAffinityMask(3, 1, mask), 6);
}

TEST(TopologyCpuList, ParsesItemsRangesAndCapsThem) {
  struct Case {
    std::string line;
    bool accepted;
    size_t count;
    uint32_t first;
    uint32_t last;
  };
  // Empty text is refused; any other text is accepted even if nothing in it parses. Items are
  // split at ',', and unparsable items and reversed ranges are skipped. A range past kMaxCpuNumber
  // is clipped to it, and a single CPU past it, such as 70000, is dropped.
  const std::vector<Case> cases = {
      {"", false, 0, 0, 0},
      {"0-3,8,10-11", true, 7, 0, 11},
      {"x,5,,7-y", true, 1, 5, 5},
      {"3-1", true, 0, 0, 0},
      {"nothing", true, 0, 0, 0},
      {"0-2147483647", true, QzTopology::kMaxCpuNumber, 0, QzTopology::kMaxCpuNumber - 1},
      {"70000,2", true, 1, 2, 2},
      {"65534-99999999999", true, 0, 0, 0},  // the upper end does not parse
  };
  for (const Case& c : cases) {
    std::set<uint32_t> cpus;
    EXPECT_EQ(QzTopology::ParseCpuList(c.line, &cpus), c.accepted) << c.line;
    ASSERT_EQ(cpus.size(), c.count) << c.line;
    if (c.count > 0) {
      EXPECT_EQ(*cpus.begin(), c.first) << c.line;
      EXPECT_EQ(*cpus.rbegin(), c.last) << c.line;
    }
  }
}

TEST_F(TopologyTest, ThreadAffinityUsesTheLocalCpusBelow1024) {
  AddPci("0000:3b:00.0", "pci0000:3a/0000:3a:00.0/0000:3b:00.0", 0, "2,1023-1025");
  QzTopologySource source;
  source.layout["0000:3b:00.0"] = Node(0, 10, {{0, 3, 0}});
  auto topology = Make();
  topology->Build(source);

  // Only CPUs below 1024 are passed, so 1024 and 1025 are dropped, and the set size is 128 bytes,
  // enough for 1024 CPUs.
  EXPECT_EQ(topology->SetCpuAffinity(0), 0);
  ASSERT_EQ(sys_.sets.size(), 1u);
  EXPECT_EQ(sys_.sizes[0], 128u);
  EXPECT_EQ(sys_.sets[0], (std::vector<int>{2, 1023}));

  EXPECT_EQ(topology->ClearCpuAffinity(0), 0);
  // Clearing allows CPUs 0 to GetProcessorCount() - 1, capped at 1024, so 2000 processors give
  // 1024 entries.
  EXPECT_EQ(sys_.sets[1], (std::vector<int>{0, 1, 2, 3}));
  sys_.processors = 2000;
  EXPECT_EQ(topology->ClearCpuAffinity(0), 0);
  EXPECT_EQ(sys_.sets[2].size(), 1024u);

  sys_.result = 22;
  // A non-zero result from the system call gives 1; device 1 does not exist, so 6 comes back
  // without a call, leaving five recorded calls.
  EXPECT_EQ(topology->SetCpuAffinity(0), 1);
  EXPECT_EQ(topology->ClearCpuAffinity(0), 1);
  EXPECT_EQ(topology->SetCpuAffinity(1), 6);
  EXPECT_EQ(sys_.sets.size(), 5u);
}

TEST(TopologyPaths, BridgeIdsAndRootComponents) {
  // The parent is the component before the last, with its device and function set to "00.0" when
  // it is a bus id; a component without ':' is kept as is, and a parent right under '/' or a path
  // without '/' gives "".
  EXPECT_EQ(QzTopology::GetParentBridgeId("/sys/devices/pci0000:3a/0000:3a:02.0/0000:3b:00.0"), "0000:3a:00.0");
  EXPECT_EQ(QzTopology::GetParentBridgeId("/sys/devices/pci0000:3a/0000:3a:03.0/0000:3c:00.0"), "0000:3a:00.0");
  EXPECT_EQ(QzTopology::GetParentBridgeId("/a/b"), "");
  EXPECT_EQ(QzTopology::GetParentBridgeId("/abc/d"), "");
  EXPECT_EQ(QzTopology::GetParentBridgeId("x/abc/d"), "abc");
  EXPECT_EQ(QzTopology::GetParentBridgeId("nothing"), "");

  std::string complex, port;
  // Below /sys/devices, the first component is the root complex and the second the root port; each
  // is set only when another component follows it, else it is "".
  QzTopology::SplitRootPath("/sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0", &complex, &port);
  EXPECT_EQ(complex, "pci0000:3a");
  EXPECT_EQ(port, "0000:3a:00.0");
  QzTopology::SplitRootPath("/sys/devices/pci0000:3a/0000:3a:00.0", &complex, &port);
  EXPECT_EQ(complex, "pci0000:3a");
  EXPECT_EQ(port, "");
  QzTopology::SplitRootPath("/sys/devices/pci0000:3a", &complex, &port);
  EXPECT_EQ(complex, "");
  EXPECT_EQ(port, "");

  // Lists the components after the root complex under /sys/devices, skipping empty ones from "//";
  // a path elsewhere gives none.
  EXPECT_EQ(QzTopology::SplitPathComponents("/sys/devices/pci0000:3a/0000:3a:00.0//0000:3b:00.0"),
            (std::vector<std::string>{"0000:3a:00.0", "0000:3b:00.0"}));
  EXPECT_TRUE(QzTopology::SplitPathComponents("/sys/bus/other/x").empty());
}

// A card and five GPUs of one NUMA node and one GPU of another.
class NicTopologyTest : public TopologyTest {
 protected:
  void SetUp() override {
    AddPci("0000:3d:00.0", "pci0000:3a/0000:3a:00.0/0000:3b:00.0/0000:3c:01.0/0000:3d:00.0");  // NIC 0
    AddPci("0000:3e:00.0", "pci0000:3a/0000:3a:00.0/0000:3b:00.0/0000:3c:02.0/0000:3e:00.0");  // same switch
    AddPci("0000:41:00.0", "pci0000:3a/0000:3a:00.0/0000:3b:00.0/0000:41:00.0");  // same root port
    AddPci("0000:51:00.0", "pci0000:3a/0000:3a:04.0/0000:50:00.0/0000:51:00.0");  // other root port
    AddPci("0000:81:00.0", "pci0000:80/0000:80:00.0/0000:81:00.0");  // other root complex
    AddPci("0000:91:00.0", "pci0000:90/0000:90:00.0/0000:91:00.0");  // other root complex
    AddPci("0000:c1:00.0", "pci0000:c0/0000:c0:00.0/0000:c1:00.0", 1);  // other NUMA node
    AddPci("0000:c2:00.0", "pci0000:c0/0000:c0:00.0/0000:c2:00.0", 1);  // NIC 1
    source_.layout["0000:3e:00.0"] = Node(0, 1);
    source_.layout["0000:41:00.0"] = Node(1, 2);
    source_.layout["0000:51:00.0"] = Node(2, 3);
    source_.layout["0000:81:00.0"] = Node(3, 4);
    source_.layout["0000:91:00.0"] = Node(4, 5);
    source_.layout["0000:c1:00.0"] = Node(5, 6);
    source_.nics = {QzNicInfo{0, 0, "0000:3d:00.0", "mlx5_0"}, QzNicInfo{1, 1, "0000:c2:00.0", "mlx5_1"}};
  }
  QzTopologySource source_;
};

TEST_F(NicTopologyTest, LinkClassesOfACard) {
  auto topology = Make();
  topology->Build(source_);
  ASSERT_EQ(topology->NicLinkTypes().size(), 2u);
  // One row per card; columns are the six GPU indices, then the cards. Card 0 sees 1 through its
  // switch, 2 on its root port, 3 on another port of its root complex, 4 in another root complex
  // of its NUMA node, 6 across NUMA nodes, 0 for itself and 6 for the other card.
  EXPECT_EQ(topology->NicLinkTypes()[0], (std::vector<int>{1, 2, 3, 4, 4, 6, 0, 6}));
  EXPECT_EQ(topology->NicLinkTypes()[1], (std::vector<int>{6, 6, 6, 6, 6, 1, 6, 0}));

  int type = -1;
  // A target of 10000 or more names card target - 10000, smaller ones a GPU index; 10002, GPU 6,
  // 9999 and card 2 are out of range and give 6 with the type left at 7.
  EXPECT_EQ(topology->GetLinkTypeWithNic(0, 10000, &type), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(topology->GetLinkTypeWithNic(1, 10000, &type), 0);
  EXPECT_EQ(type, 6);
  EXPECT_EQ(topology->GetLinkTypeWithNic(0, 2, &type), 0);
  EXPECT_EQ(type, 3);
  type = 7;
  EXPECT_EQ(topology->GetLinkTypeWithNic(0, 10002, &type), 6);
  EXPECT_EQ(topology->GetLinkTypeWithNic(0, 6, &type), 6);
  EXPECT_EQ(topology->GetLinkTypeWithNic(0, 9999, &type), 6);
  EXPECT_EQ(topology->GetLinkTypeWithNic(2, 0, &type), 6);
  EXPECT_EQ(type, 7);
}

TEST_F(NicTopologyTest, VirtualSwitchLinksJoinRootComplexes) {
  // Below the link folder of the card's switch port: a nested folder with the
  // linked GPU, a link that must not be followed, and an unrelated file.
  const std::string links = root_ / "sys/kernel/pci_switch_link/virtual_switch_links";
  WriteFile(links + "/0000:3b:00.0/down/0000:81:00.0", "");
  WriteFile(links + "/0000:3b:00.0/a-file", "");
  qztest::MakeSymlink("../../../../devices", links + "/0000:3b:00.0/loop");
  WriteFile(links + "/0000:99:00.0/0000:91:00.0", "");
  qztest::MakeDirs(links + "/0000:aa:00.0");  // empty: no entry
  auto topology = Make();
  topology->Build(source_);
  // The card's switch port folder names GPU 0000:81:00.0, which joins its root complex, so its
  // class drops from 4 to 3; GPU 0000:91:00.0 is named under another port and keeps 4.
  EXPECT_EQ(topology->NicLinkTypes()[0], (std::vector<int>{1, 2, 3, 3, 4, 6, 0, 6}));
  ASSERT_EQ(topology->SwitchLinks().size(), 2u);
  // Names are gathered from nested folders too; the symbolic link is not listed or followed, and
  // the empty folder gives no map entry.
  EXPECT_EQ(topology->SwitchLinks().at("0000:3b:00.0"), (std::vector<std::string>{"a-file", "down", "0000:81:00.0"}));
}

TEST_F(NicTopologyTest, SwitchLinksFallBackToTheOptFolderAndStopAtTheDepthLimit) {
  // Only the /opt folder exists here, so the links are read from it.
  std::string deep = root_ / "opt/pci_switch_link/virtual_switch_links/0000:3b:00.0";
  for (int level = 1; level <= 20; ++level) deep += "/d" + std::to_string(level);
  WriteFile(deep + "/0000:81:00.0", "");
  auto topology = Make();
  topology->Build(source_);
  const std::vector<std::string>& names = topology->SwitchLinks().at("0000:3b:00.0");
  // The walk stops at kMaxSwitchLinkDepth, so only that many nested folder names, starting at d1,
  // are listed and the GPU file below level 20 is never seen.
  EXPECT_EQ(names.size(), static_cast<size_t>(QzTopology::kMaxSwitchLinkDepth));
  EXPECT_EQ(names.front(), "d1");
  EXPECT_EQ(topology->NicLinkTypes()[0][3], 4);  // too deep to be seen
}

// Devices with inter-GPU links and "showtopology" files.
class PeerTopologyTest : public TopologyTest {
 protected:
  // LoadSwitchGroups reads the showtopology files of the device objects and is called after Build.
  void Load(QzTopology* topology) {
    topology->Build(source_);
    topology->LoadSwitchGroups();
  }
  QzTopologySource source_;
};

TEST_F(PeerTopologyTest, SwitchGroupsAndLinkedPeers) {
  source_.layout["0000:10:00.0"] = Node(0, 1, {{2, 4, 1}});
  source_.layout["0000:20:00.0"] = Node(1, 2, {{1, 4, 1}});
  source_.layout["0000:30:00.0"] = Node(2, 3);
  source_.layout["0000:40:00.0"] = Node(3, 4);
  source_.layout["0000:50:00.0"] = Node(4, 5);
  source_.devices[0] = Device("0000:10:00.0", "topology_kind: 1\ngroup_id: 0\n");
  source_.devices[1] = Device("0000:20:00.0", "topology_kind: 1\ngroup_id: 1\n");
  source_.devices[2] = Device("0000:30:00.0", "topology_kind: 4\ngroup_id: 0\n");
  source_.devices[3] = Device("0000:40:00.0", "topology_kind: not supported\n");
  source_.devices[4] = Device("0000:50:00.0", "topology_kind: 2\ngroup_id: 3\n", 1, true);
  source_.deviceCount = 5;
  auto topology = Make();
  Load(topology.get());

  // Groups map group_id to device indices; device 3 has no usable kind and device 4 is a virtual
  // function, so neither joins, while kind 4 still puts device 2 in group 0.
  EXPECT_EQ(topology->SwitchGroups().at(0), (std::vector<int>{0, 2}));
  EXPECT_EQ(topology->SwitchGroups().at(1), (std::vector<int>{1}));
  EXPECT_EQ(topology->SwitchGroups().size(), 2u);

  QzSmlPeerInfo peer{};
  peer.flag = 42;
  // Port 4 of kind 1, group 0 leads to group 1, whose member with a direct code-4 layout link to
  // device 0 is device 1; flag keeps 42.
  EXPECT_EQ(topology->GetLinkedPeer(0, 4, &peer), 0);
  EXPECT_EQ(peer.index, 1);
  EXPECT_STREQ(peer.busId, "0000:20:00.0");
  EXPECT_EQ(peer.flag, 42);
  EXPECT_EQ(topology->GetLinkedPeer(1, 5, &peer), 0);
  EXPECT_EQ(peer.index, 0);

  peer.index = 55;
  // Ports 0 and 8 give 9 with the peer untouched, so ports 1 to 7 are accepted; failures past that
  // check set index to -1.
  EXPECT_EQ(topology->GetLinkedPeer(0, 0, &peer), 9);
  EXPECT_EQ(topology->GetLinkedPeer(0, 8, &peer), 9);
  EXPECT_EQ(peer.index, 55);
  EXPECT_EQ(topology->GetLinkedPeer(0, 1, &peer), 2);  // the table has no port 1 for kind 1
  EXPECT_EQ(peer.index, -1);
  EXPECT_EQ(topology->GetLinkedPeer(2, 4, &peer), 2);   // kind 4 has no table entry
  EXPECT_EQ(topology->GetLinkedPeer(3, 4, &peer), 3);   // in no switch group
  EXPECT_EQ(topology->GetLinkedPeer(4, 4, &peer), 3);   // virtual function
  EXPECT_EQ(topology->GetLinkedPeer(9, 4, &peer), 6);   // no device object

  // Kind 1 gives 2 ports; kind 4 and the virtual function give 0.
  EXPECT_EQ(topology->GetPortCount(0), 2);
  EXPECT_EQ(topology->GetPortCount(2), 0);
  EXPECT_EQ(topology->GetPortCount(4), 0);
}

TEST_F(PeerTopologyTest, PeerSearchNeedsTheTargetGroupAndADirectLink) {
  source_.layout["0000:10:00.0"] = Node(0, 1, {{2, 103, 1}});
  source_.layout["0000:20:00.0"] = Node(1, 2);
  source_.devices[0] = Device("0000:10:00.0", "topology_kind: 2\ngroup_id: 0\n");
  source_.devices[1] = Device("0000:20:00.0", "topology_kind: 2\ngroup_id: 2\n");
  source_.deviceCount = 2;
  auto topology = Make();
  Load(topology.get());
  QzSmlPeerInfo peer{};
  // An empty target group gives 1; group 2 holds device 1, but only an indirect 103 joins them,
  // which gives 2.
  EXPECT_EQ(topology->GetLinkedPeer(0, 5, &peer), 1);  // target group 3 is empty
  EXPECT_EQ(topology->GetLinkedPeer(0, 4, &peer), 2);  // group 2 holds device 1, but no inter-GPU link
}

TEST_F(PeerTopologyTest, LinkedPeersOfTheDiesOfATwoDieBoard) {
  // Device 0 has two dies (kind 3, group 0); device 1 (group 5) is linked to it.
  source_.layout["0000:10:00.0"] = Node(0, 1, {{2, 4, 1}});
  source_.layout["0000:20:00.0"] = Node(1, 2, {{1, 4, 1}});
  source_.devices[0] = Device("0000:10:00.0", "topology_kind: 3\ngroup_id: 0\n", 2);
  source_.devices[1] = Device("0000:20:00.0", "topology_kind: 3\ngroup_id: 5\n");
  source_.deviceCount = 2;
  auto topology = Make();
  Load(topology.get());

  QzSmlPeerInfo peer{};
  // Port 5 of either die leads back to the board itself; die 0 gives flag 1 and die 1 flag 0.
  EXPECT_EQ(topology->GetLinkedPeerOnDie(0, 0, 5, &peer), 0);
  EXPECT_EQ(peer.index, 0);
  EXPECT_STREQ(peer.busId, "0000:10:00.0");
  EXPECT_EQ(peer.flag, 1);
  EXPECT_EQ(topology->GetLinkedPeerOnDie(0, 1, 5, &peer), 0);
  EXPECT_EQ(peer.index, 0);
  EXPECT_EQ(peer.flag, 0);

  // Port 8 of die 1 is port 7 of the table: kind 3, group 0, port 7 -> group 5.
  EXPECT_EQ(topology->GetLinkedPeerOnDie(0, 1, 8, &peer), 0);
  EXPECT_EQ(peer.index, 1);
  EXPECT_STREQ(peer.busId, "0000:20:00.0");
  EXPECT_EQ(peer.flag, 1);
  peer.index = 33;
  // Die 0 accepts ports 1 to 7 and die 1 up to 8, so die 0 port 8 and die 1 port 9 give 9 with the
  // peer untouched.
  EXPECT_EQ(topology->GetLinkedPeerOnDie(0, 0, 8, &peer), 9);
  EXPECT_EQ(topology->GetLinkedPeerOnDie(0, 1, 9, &peer), 9);
  EXPECT_EQ(peer.index, 33);
  // Die 0 keeps port 1: group 4, which holds no device.
  EXPECT_EQ(topology->GetLinkedPeerOnDie(0, 0, 1, &peer), 1);
  EXPECT_EQ(peer.index, -1);

  // A single-die board answers as GetLinkedPeer with flag 0: kind 3 group 5 port 6 -> group 3 (empty).
  EXPECT_EQ(topology->GetLinkedPeerOnDie(1, 0, 6, &peer), 1);
  peer.flag = 9;
  // flag is set to 9 first to show a single-die answer always writes flag 0.
  EXPECT_EQ(topology->GetLinkedPeerOnDie(1, 0, 7, &peer), 0);  // port 7 -> group 0, which holds device 0
  EXPECT_EQ(peer.index, 0);
  EXPECT_EQ(peer.flag, 0);
  // Index 5 has no device object and gives 6.
  EXPECT_EQ(topology->GetLinkedPeerOnDie(5, 0, 1, &peer), 6);
}

TEST_F(PeerTopologyTest, TopologyIdOfDevicesAndUnusableBoards) {
  QzLayoutNode node = Node(0, 1);
  // node is copied into the layout map on assignment, so changing it afterwards gives the second
  // entry its own topologyId and index.
  node.topologyId = 7;
  source_.layout["0000:10:00.0"] = node;
  node.topologyId = 9;
  node.deviceIndex = 1;
  source_.layout["0000:30:00.0"] = node;
  source_.devices[0] = Device("0000:10:00.0", "");
  source_.devices[100] = Device("0000:20:00.0", "");  // bound board without node
  source_.inactiveBusIds[1] = "0000:30:00.0";
  auto topology = Make();
  Load(topology.get());
  // The id comes from the device's layout node; board 100 has a device object but no node and
  // gives -1, while index 1 has no device object yet is found through inactiveBusIds, giving 9.
  EXPECT_EQ(topology->GetTopologyId(0), 7);
  EXPECT_EQ(topology->GetTopologyId(100), -1);
  EXPECT_EQ(topology->GetTopologyId(1), 9);
  EXPECT_EQ(topology->GetTopologyId(5), -1);
}

}  // namespace
