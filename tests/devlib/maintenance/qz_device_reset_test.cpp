// Warm reset with a fake clock, the busy test, slice counts and the
// function-level resets.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/qz_wait_clock.h"
#include "maintenance/qz_device_reset.h"
#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"
#include "devlib/maintenance/qz_maint_test_util.h"

namespace qztest {
namespace {

using qzsml::QzDeviceReset;

// A clock that moves only when the code sleeps; each sleep may change the
// machine (what the driver does meanwhile).
class FakeClock : public qzsml::IQzWaitClock {
 public:
  FakeClock() { qzsml::SetWaitClockForTesting(this); }
  ~FakeClock() override { qzsml::SetWaitClockForTesting(nullptr); }
  std::chrono::steady_clock::time_point Now() override { return now_; }
  void SleepFor(std::chrono::milliseconds d) override {
    now_ += d;
    ++sleeps;
    if (onSleep) onSleep(sleeps);
  }
  double Seconds() const { return std::chrono::duration<double>(now_ - start_).count(); }
  int sleeps = 0;
  std::function<void(int)> onSleep;

 private:
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point now_{};
};

constexpr char kNative[] = "0000:03:00.0";   // index 0, layout node 1
constexpr char kGvm[] = "0000:af:00.0";      // index 100, lists VFs 0 and 1
constexpr char kListedVf[] = "0000:af:00.2";  // index 1, VF 1 of the bound board
constexpr char kOrphanVf[] = "0000:b0:00.1";  // index 2, listed by no board

class ResetTest : public MaintMachineTest {
 protected:
  void SetUp() override {
    MaintMachineTest::SetUp();
    SimBoard native;
    native.busId = kNative;
    sim_->AddBoard(native);
    SimBoard gvm;
    gvm.busId = kGvm;
    gvm.bound = true;
    gvm.layoutNode = SimBoard::kNoNode;
    gvm.vfs = {{0, "0000:af:00.1", true}, {1, kListedVf, true}};
    sim_->AddBoard(gvm);
    SimBoard vf;
    vf.busId = kListedVf;
    vf.isVf = true;
    vf.rootPort = "0000:00:02.0";
    sim_->AddBoard(vf);
    SimBoard orphan;
    orphan.busId = kOrphanVf;
    orphan.isVf = true;
    sim_->AddBoard(orphan);
    Start();
    nodes_ = sim_->ClassDir() + "layout/nodes/";
  }
  // Sets the number of entries of the layout-nodes folder.
  void SetNodeCount(int count) {
    std::filesystem::remove_all(nodes_);
    for (int i = 0; i < count; ++i) WriteFile(nodes_ + "n" + std::to_string(i) + "/gpu_id", "0\n");
  }
  std::string Log() { return TakeWriteLog(dir_.path()); }
  std::string nodes_;
  FakeClock clock_;
};

TEST_F(ResetTest, GuardsBeforeAnyWrite) {
  QzDeviceReset reset;
  struct Case {
    uint32_t kind;
    uint32_t family;
    int force;
    QzSmlReturn expected;
  };
  const Case cases[] = {
      {QZ_SML_DEVICE_KIND_VF, 2, 0, QZ_SML_ERROR_NOT_SUPPORTED},
      {QZ_SML_DEVICE_KIND_NATIVE, 1, 0, QZ_SML_ERROR_NOT_SUPPORTED},
      {QZ_SML_DEVICE_KIND_NATIVE, 3, 0, QZ_SML_ERROR_NOT_SUPPORTED},
      {QZ_SML_DEVICE_KIND_NATIVE, 2, 1, QZ_SML_ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    QzSmlDeviceInfo info{};
    info.kind = c.kind;
    info.chipFamily = c.family;
    std::snprintf(info.busId, sizeof info.busId, "%s", kNative);
    EXPECT_EQ(reset.ForceWarmReset(info, "/sys/class/tavren/qzcd/layout/nodes/", c.force), c.expected);
  }
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(clock_.sleeps, 0);
}

TEST_F(ResetTest, BusyTest) {
  EXPECT_EQ(qzsml::ProcessManagerKey("0000:03:00.0"), "300");
  EXPECT_EQ(qzsml::ProcessManagerKey("0000:1b:00.0"), "1b00");
  QzDeviceReset reset;
  QzSmlDeviceInfo info{};
  info.kind = QZ_SML_DEVICE_KIND_GVM;
  info.index = 555;  // no device object: no VF to look at
  std::snprintf(info.busId, sizeof info.busId, "%s", kNative);
  const std::string mgr = dir_ / "sys/module/qzgvm/parameters/process_mgr";
  const std::pair<const char*, bool> cases[] = {
      {"gpu\tpid\tbus\n0\t4711\t300\n", true}, {"0\t4711\t0300\n", false}, {"0 4711 300 \t \n", true},
      {"300 4711\n", false},                    {"", false},
  };
  for (const auto& c : cases) {
    WriteFile(mgr, c.first);
    EXPECT_EQ(reset.IsBusy(info), c.second) << c.first;
  }
  std::remove(mgr.c_str());
  EXPECT_FALSE(reset.IsBusy(info));
  info.kind = QZ_SML_DEVICE_KIND_NATIVE;
  WriteFile(mgr, "300\n");
  EXPECT_FALSE(reset.IsBusy(info));  // only boards bound to the virtualisation driver are busy
  // The bound board is busy while one of its VFs has a driver.
  info.kind = QZ_SML_DEVICE_KIND_GVM;
  info.index = 100;
  std::snprintf(info.busId, sizeof info.busId, "%s", kGvm);
  EXPECT_TRUE(reset.IsBusy(info));  // the listed VF's folder has a driver link
  std::filesystem::remove(sim_->PciDir(kListedVf) + "/driver");
  EXPECT_FALSE(reset.IsBusy(info));
  MakeSymlink("../nowhere", sim_->PciDir(kListedVf) + "/driver");
  EXPECT_TRUE(reset.IsBusy(info));
  EXPECT_EQ(qzSmlExForceWarmReset(100), QZ_SML_ERROR_DEVICE_BUSY);
  EXPECT_EQ(Log(), "");
}

TEST_F(ResetTest, DoneAfterOnePoll) {
  std::filesystem::remove(sim_->PciDir(kListedVf) + "/driver");
  ASSERT_EQ(qzSmlExForceWarmReset(100), QZ_SML_SUCCESS);  // 3 nodes, no slices: target 3
  EXPECT_EQ(clock_.sleeps, 1);
  EXPECT_EQ(clock_.Seconds(), 2.0);
  EXPECT_EQ(Log(), "sys/bus/pci/devices/0000:af:00.0/smi/forcewarmreset\tnop\n");
  ASSERT_EQ(qzSmlExForceWarmResetIgnoreBusy(100), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExForceWarmResetIgnoreBusy(0), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExForceWarmReset(kUnknownDevice), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
}

TEST_F(ResetTest, TargetWhenEveryNodeIsASlice) {
  // 3 nodes and 3 slices in use: after the reset the driver lists the NUMA
  // nodes (2) and, per bound board (1), the board's VFs (sriov_numvfs 2).
  WriteFile(sim_->PciDir(kNative) + "/sgpu/available_devcnt", "13\n");
  WriteFile(sim_->PciDir(kNative) + "/sriov_numvfs", "2\n");
  clock_.onSleep = [this](int poll) { SetNodeCount(poll == 1 ? 1 : 4); };
  ASSERT_EQ(qzSmlExForceWarmReset(0), QZ_SML_SUCCESS);
  EXPECT_EQ(clock_.sleeps, 2);
  // Otherwise the target is the count less the slices.
  WriteFile(sim_->PciDir(kNative) + "/sgpu/available_devcnt", "15\n");
  SetNodeCount(3);
  clock_.sleeps = 0;
  clock_.onSleep = [this](int poll) { SetNodeCount(poll < 3 ? 0 : 2); };
  ASSERT_EQ(qzSmlExForceWarmReset(0), QZ_SML_SUCCESS);
  EXPECT_EQ(clock_.sleeps, 3);
}

TEST_F(ResetTest, StallEndsTheWait) {
  clock_.onSleep = [this](int poll) {
    if (poll <= 2) SetNodeCount(poll == 1 ? 5 : 6);
  };
  EXPECT_EQ(qzSmlExForceWarmReset(0), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_EQ(clock_.Seconds(), 64.0);  // changed at 2 s and 4 s, then 60 s without change
  clock_ = FakeClock();
  qzsml::SetWaitClockForTesting(&clock_);
  clock_.onSleep = [this](int poll) {
    if (poll == 1) SetNodeCount(7);
  };
  EXPECT_EQ(qzSmlExForceWarmReset(0), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_EQ(clock_.Seconds(), 62.0);
  std::remove((sim_->PciDir(kNative) + "/smi/forcewarmreset").c_str());
  EXPECT_EQ(qzSmlExForceWarmReset(0), QZ_SML_ERROR_SYSFS);
}

TEST_F(ResetTest, SliceCounts) {
  QzDeviceReset reset;
  QzSmlDeviceInfo info{};
  info.index = 0;
  std::snprintf(info.busId, sizeof info.busId, "%s", kNative);
  const std::string file = sim_->PciDir(kNative) + "/sgpu/available_devcnt";
  EXPECT_EQ(reset.GetSliceCount(info), 0);
  const std::pair<const char*, int> cases[] = {{"12\n", 4}, {"16\n", 0}, {"20\n", 0}, {"-5\n", 16}, {"x\n", 16}};
  for (const auto& c : cases) {
    WriteFile(file, c.first);
    EXPECT_EQ(reset.GetSliceCount(info), c.second) << c.first;
  }
  EXPECT_EQ(reset.GetNumaNodeCount(), 2);
  std::filesystem::remove_all(dir_ / "sys/devices/system/node");
  EXPECT_EQ(reset.GetNumaNodeCount(), 1);
}

TEST_F(ResetTest, FunctionLevelResets) {
  const std::string flr = sim_->PciDir(kNative) + "/smi/flr";
  struct Case {
    const char* state;
    QzSmlReturn expected;
  };
  const Case cases[] = {{"0\n", QZ_SML_SUCCESS},   {"0x0\n", QZ_SML_SUCCESS}, {"1\n", QZ_SML_ERROR_FLR_IN_PROGRESS},
                        {"010\n", QZ_SML_ERROR_FLR_IN_PROGRESS}, {"busy\n", QZ_SML_ERROR_FLR_IN_PROGRESS},
                        {"", QZ_SML_ERROR_FLR_IN_PROGRESS}};
  for (const Case& c : cases) {
    WriteFile(flr, c.state);
    EXPECT_EQ(qzSmlExTriggerFlr(0), c.expected) << c.state;
    EXPECT_EQ(Log(), c.expected == QZ_SML_SUCCESS ? DieDir(kNative, 0) + "flr\t1\n" : "") << c.state;
  }
  std::remove(flr.c_str());
  EXPECT_EQ(qzSmlExTriggerFlr(0), QZ_SML_ERROR_FLR_IN_PROGRESS);
  // The bound board resets through "pfflr".
  EXPECT_EQ(qzSmlExTriggerFlr(100), QZ_SML_SUCCESS);
  EXPECT_EQ(Log(), DieDir(kGvm, 0) + "pfflr\t1\n");
  // A VF through its parent's "vfflr" line.
  const std::string vfflr = sim_->PciDir(kGvm) + "/smi/vfflr";
  EXPECT_EQ(qzSmlExTriggerVfFlr(1), QZ_SML_SUCCESS);
  EXPECT_EQ(Log(), DieDir(kGvm, 0) + "vfflr\t1\n");
  WriteFile(vfflr, "vf0: 0\nvf1: 1\n");
  EXPECT_EQ(qzSmlExTriggerVfFlr(1), QZ_SML_ERROR_FLR_IN_PROGRESS);
  WriteFile(vfflr, "vf0: 0\n");
  EXPECT_EQ(qzSmlExTriggerVfFlr(1), QZ_SML_ERROR_FLR_IN_PROGRESS);
  EXPECT_EQ(qzSmlExTriggerVfFlr(2), QZ_SML_ERROR_VF_NOT_FOUND);
  EXPECT_EQ(qzSmlExTriggerVfFlr(0), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExTriggerFlr(1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExTriggerFlr(kUnknownDevice), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace qztest

namespace qztest {
namespace {

// Slices of a board joined to this one by the inter-GPU link count too.
TEST_F(MaintMachineTest, SlicesOfLinkedBoardsCount) {
  SimBoard a;
  a.busId = "0000:03:00.0";
  const int na = sim_->AddBoard(a);
  SimBoard b;
  b.busId = "0000:04:00.0";
  const int nb = sim_->AddBoard(b);
  SimBoard c;
  c.busId = "0000:05:00.0";
  sim_->AddBoard(c);
  sim_->AddLink(na, nb, 4, 20);  // layout link type 4: the inter-GPU link
  sim_->AddLink(nb, na, 4, 20);
  WriteFile(sim_->PciDir("0000:04:00.0") + "/sgpu/available_devcnt", "12\n");
  WriteFile(sim_->PciDir("0000:05:00.0") + "/sgpu/available_devcnt", "10\n");
  WriteFile(sim_->PciDir("0000:03:00.0") + "/sgpu/available_devcnt", "15\n");
  Start();
  int type = 0;
  ASSERT_EQ(qzSmlExGetTopologyLinkType(0, 1, &type), QZ_SML_SUCCESS);
  ASSERT_EQ(type, 5);
  qzsml::QzDeviceReset reset;
  QzSmlDeviceInfo info{};
  info.index = 0;
  std::snprintf(info.busId, sizeof info.busId, "0000:03:00.0");
  EXPECT_EQ(reset.GetSliceCount(info), 1 + 4);  // its own and the linked board's, not the third board's
}

}  // namespace
}  // namespace qztest
