// Discovery on simulated machines through the flat API.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

using qztest::SimBoard;
using qztest::SimMachineBuilder;
using qztest::SimNic;

// A copy of the example machine as the simulated root.
class ExampleMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    qztest::CopyTree(qztest::ExampleMachine(), dir_.path());
    guard_ = std::make_unique<qztest::SimRootGuard>(dir_.path());
    ASSERT_EQ(qzSmlExInitWithFlags(1), QZ_SML_SUCCESS);
  }
  qztest::TempDir dir_;
  std::unique_ptr<qztest::SimRootGuard> guard_;
};

// A machine built by the test; Start() runs a forced discovery.
class BuiltMachine : public ::testing::Test {
 protected:
  QzSmlReturn Start() {
    guard_ = std::make_unique<qztest::SimRootGuard>(dir_.path());
    return qzSmlExInitWithFlags(1);
  }
  qztest::TempDir dir_;
  SimMachineBuilder sim_{dir_.path()};
  std::unique_ptr<qztest::SimRootGuard> guard_;
};

QzSmlDeviceInfo Info(int index) {
  QzSmlDeviceInfo info{};
  EXPECT_EQ(qzSmlExGetDeviceInfo(index, &info), QZ_SML_SUCCESS) << index;
  return info;
}

[[maybe_unused]] SimBoard Board(const std::string& busId) {
  SimBoard b;
  b.busId = busId;
  return b;
}

std::vector<int> InactiveIndexes() {
  std::vector<int> out(64, -1);
  EXPECT_EQ(qzSmlExGetInactiveDeviceIndexes(out.data()), QZ_SML_SUCCESS);
  return std::vector<int>(out.begin() + 1, out.begin() + 1 + out[0]);
}

TEST_F(ExampleMachine, NumbersDevicesAndRecords) {
  EXPECT_EQ(qzSmlExGetDeviceCount(), 3);
  EXPECT_EQ(qzSmlExGetGvmDeviceCount(), 1);
  struct Row {
    int index;
    const char* busId;
    unsigned family;
    unsigned kind;
    const char* model;
    unsigned dies;
  } rows[] = {
      {0, "0000:1a:00.0", 2, QZ_SML_DEVICE_KIND_NATIVE, "QZC810", 2},
      {1, "0000:3b:00.0", 2, QZ_SML_DEVICE_KIND_NATIVE, "QZC850", 1},
      {2, "0000:5c:00.0", 1, QZ_SML_DEVICE_KIND_NATIVE, "QZN410", 1},
      {100, "0000:af:00.0", 2, QZ_SML_DEVICE_KIND_GVM, "QZC810", 1},
  };
  for (const Row& r : rows) {
    QzSmlDeviceInfo info = Info(r.index);
    EXPECT_EQ(info.index, r.index);
    EXPECT_STREQ(info.busId, r.busId);
    EXPECT_EQ(info.chipFamily, r.family) << r.busId;
    EXPECT_EQ(info.kind, r.kind) << r.busId;
    EXPECT_STREQ(info.modelName, r.model);
    unsigned dies = 0;
    EXPECT_EQ(qzSmlExGetDieCount(r.index, &dies), QZ_SML_SUCCESS);
    EXPECT_EQ(dies, r.dies) << r.busId;
  }
  QzSmlDeviceInfo first = Info(0);
  EXPECT_EQ(std::string(first.uuid).rfind("GPU-", 0), 0u);
  EXPECT_NE(first.gpuId, 0u);
  QzSmlDeviceInfo gvm = Info(100);
  EXPECT_EQ(gvm.gpuId, 0u);
  EXPECT_STREQ(gvm.uuid, "");

  // The unusable board follows the device objects on the ordinary counter.
  EXPECT_EQ(InactiveIndexes(), std::vector<int>{3});
  QzSmlDeviceInfo bad{};
  EXPECT_EQ(qzSmlExGetInactiveDeviceInfo(3, &bad), QZ_SML_SUCCESS);
  EXPECT_STREQ(bad.busId, "0000:86:00.0");
  EXPECT_STREQ(bad.modelName, "QZC810");
  EXPECT_EQ(bad.chipFamily, 0u);
  QzSmlDeviceInfo none{};
  EXPECT_EQ(qzSmlExGetDeviceInfo(3, &none), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetDeviceInfo(4, &none), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);

  EXPECT_EQ(qzSmlExGetNicCount(), 1u);
  char name[16];
  EXPECT_EQ(qzSmlExGetNicName(0, sizeof name, name), QZ_SML_SUCCESS);
  EXPECT_STREQ(name, "mlx5_0");
}

TEST_F(ExampleMachine, IdentityMembers) {
  int vendor = 0;
  int device = 0;
  EXPECT_EQ(qzSmlExGetVendorId(2, &vendor), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetPciDeviceId(2, &device), QZ_SML_SUCCESS);
  EXPECT_EQ(vendor, 0x7a31);
  EXPECT_EQ(device, 0x0a01);
  unsigned major = 0;
  EXPECT_EQ(qzSmlExGetIsaMajorVersion(0, &major), QZ_SML_SUCCESS);
  EXPECT_EQ(major, 10u);

  char path[256];
  unsigned len = sizeof path;
  EXPECT_EQ(qzSmlExGetDevicePath(0, path, &len), QZ_SML_SUCCESS);
  const std::string real = "/sys/devices/pci0000:00/0000:00:01.0/0000:1a:00.0";
  EXPECT_EQ(std::string(path), real);
  EXPECT_EQ(len, real.size() + 1);
  unsigned small = static_cast<unsigned>(real.size());
  path[0] = 'x';
  EXPECT_EQ(qzSmlExGetDevicePath(0, path, &small), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(small, real.size() + 1);
  EXPECT_EQ(path[0], 'x');

  QzSmlDeviceInfo info = Info(1);
  int index = -1;
  EXPECT_EQ(qzSmlExGetDeviceIndexByGpuId(static_cast<int>(info.gpuId | 0x10000), &index), QZ_SML_SUCCESS);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(qzSmlExGetDeviceIndexByGpuId(4242, &index), QZ_SML_SUCCESS);
  EXPECT_EQ(index, 9999);

  int minor = 0;
  EXPECT_EQ(qzSmlExGetDrmRenderMinor(0, &minor), QZ_SML_SUCCESS);
  EXPECT_GT(minor, 0);
  EXPECT_EQ(qzSmlExGetDrmRenderMinor(100, &minor), QZ_SML_SUCCESS);
  EXPECT_EQ(minor, 0);

  int dieId = -1;
  EXPECT_EQ(qzSmlExGetDieId(0, &dieId), QZ_SML_SUCCESS);
  EXPECT_EQ(dieId, 0);

  int active = -1;
  EXPECT_EQ(qzSmlExGetDeviceActiveState(0, &active), QZ_SML_SUCCESS);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(qzSmlExGetDeviceActiveState(100, &active), QZ_SML_SUCCESS);
  EXPECT_EQ(active, 1);
  active = 7;
  // The unusable board has neither a node nor the binding: unreadable.
  EXPECT_EQ(qzSmlExGetDeviceActiveState(3, &active), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(active, 7);
  EXPECT_EQ(qzSmlExGetDeviceActiveState(5, &active), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
}

TEST_F(ExampleMachine, DpcInformation) {
  QzSmlDpcInfo dpc{};
  EXPECT_EQ(qzSmlExGetDpcInfo(0, &dpc), QZ_SML_SUCCESS);
  EXPECT_EQ(dpc.dpcCount, 2);
  EXPECT_EQ(dpc.apMask[0], 15);
  EXPECT_EQ(dpc.apMask[1], 240);
  EXPECT_EQ(dpc.apPerDpc, 4);
  QzSmlDpcInfo other{};
  // Die 1 reads properties1, which the example does not have.
  EXPECT_EQ(qzSmlExGetDpcInfoByDie(0, 1, &other), QZ_SML_ERROR_SYSFS);
  // N-class boards and bound boards have no DPC information.
  EXPECT_EQ(qzSmlExGetDpcInfo(2, &other), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetDpcInfo(100, &other), QZ_SML_ERROR_NOT_SUPPORTED);
  // A C-class board whose properties hold no dpc_count line: 4.
  EXPECT_EQ(qzSmlExGetDpcInfo(1, &other), QZ_SML_ERROR_SYSFS);
}

TEST_F(ExampleMachine, PciePowerStateAlsoForUnusableBoard) {
  int state = -1;
  EXPECT_EQ(qzSmlExGetPciePowerState(0, &state), QZ_SML_SUCCESS);
  EXPECT_EQ(state, 0);
  qztest::WriteFile(dir_ / "sys/devices/pci0000:00/0000:00:04.0/0000:86:00.0/smi/pcipowerstate",
                    "power state: \tD3cold \n");
  EXPECT_EQ(qzSmlExGetPciePowerState(3, &state), QZ_SML_SUCCESS);
  EXPECT_EQ(state, 2);
  qztest::WriteFile(dir_ / "sys/devices/pci0000:00/0000:00:02.0/0000:3b:00.0/smi/pcipowerstate", "D2\n");
  state = 9;
  EXPECT_EQ(qzSmlExGetPciePowerState(1, &state), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_EQ(state, 9);
  EXPECT_EQ(qzSmlExGetPciePowerState(7, &state), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetPciePowerState(0, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
}

}  // namespace
