// Discovery on simulated machines through the flat API.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/qz_context.h"
#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

using qztest::SimBoard;
using qztest::SimMachineBuilder;
using qztest::SimNic;

// A copy of the example machine as the simulated root.
class ExampleMachine : public qztest::ExampleMachineTest {};

// A machine built by the test; Start() runs a forced discovery.
class BuiltMachine : public qztest::BuiltMachineTest {};

// Info starts from a zero-initialised record and tags any failed lookup with the index. A later
// string check on a failed index then sees empty fields rather than stale bytes.
QzSmlDeviceInfo Info(int index) {
  QzSmlDeviceInfo info{};
  EXPECT_EQ(qzSmlExGetDeviceInfo(index, &info), QZ_SML_SUCCESS) << index;
  return info;
}

// Board gives a SimBoard that differs from the builder's defaults only in its bus id. Tests set
// the flags they need on it before AddBoard.
SimBoard Board(const std::string& busId) {
  SimBoard b;
  b.busId = busId;
  return b;
}

// Slot 0 of the filled buffer holds the count and the next slots hold the indexes. For example,
// {2, 2, 101, -1, ...} becomes the vector {2, 101}. The call is given no size, so tests keep their
// record count well below the 64 slots.
std::vector<int> InactiveIndexes() {
  std::vector<int> out(64, -1);
  EXPECT_EQ(qzSmlExGetInactiveDeviceIndexes(out.data()), QZ_SML_SUCCESS);
  return std::vector<int>(out.begin() + 1, out.begin() + 1 + out[0]);
}

// The example machine has three ordinary device objects numbered 0 to 2 and one bound board
// numbered from 100. Each row is checked against bus id, chip family, kind, model name and die
// count, so a change in discovery order or in how the model is chosen shows up on a named bus id.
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
  // rfind with position 0 is a prefix test for "GPU-". The bound board at 100 carries neither a
  // uuid nor a gpu id, so both fields stay zero or empty.
  EXPECT_EQ(std::string(first.uuid).rfind("GPU-", 0), 0u);
  EXPECT_NE(first.gpuId, 0u);
  QzSmlDeviceInfo gvm = Info(100);
  EXPECT_EQ(gvm.gpuId, 0u);
  EXPECT_STREQ(gvm.uuid, "");

  // The unusable board follows the device objects on the ordinary counter.
  EXPECT_EQ(InactiveIndexes(), std::vector<int>{3});
  // Record 3 can be read only through the inactive-info call, and its family is 0. The device-info
  // call answers DEVICE_NOT_AVAILABLE for 3 just as it does for the unused 4. Records and device
  // objects share the counter but not the lookup.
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
  // Board 2's vendor and PCI device id come back as plain ints.
  EXPECT_EQ(qzSmlExGetVendorId(2, &vendor), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetPciDeviceId(2, &device), QZ_SML_SUCCESS);
  EXPECT_EQ(vendor, 0x7a31);
  EXPECT_EQ(device, 0x0a01);
  unsigned major = 0;
  EXPECT_EQ(qzSmlExGetIsaMajorVersion(0, &major), QZ_SML_SUCCESS);
  EXPECT_EQ(major, 10u);

  // On success len reports the size including the terminator, which is the string length plus one.
  char path[256];
  unsigned len = sizeof path;
  EXPECT_EQ(qzSmlExGetDevicePath(0, path, &len), QZ_SML_SUCCESS);
  const std::string real = "/sys/devices/pci0000:00/0000:00:01.0/0000:1a:00.0";
  EXPECT_EQ(std::string(path), real);
  EXPECT_EQ(len, real.size() + 1);
  // This buffer is exactly the string length, leaving no room for the terminator. The call fails
  // and reports the size it needs. The 'x' placed in path[0] proves nothing was written.
  unsigned small = static_cast<unsigned>(real.size());
  path[0] = 'x';
  EXPECT_EQ(qzSmlExGetDevicePath(0, path, &small), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(small, real.size() + 1);
  EXPECT_EQ(path[0], 'x');

  QzSmlDeviceInfo info = Info(1);
  int index = -1;
  // Setting bit 0x10000 on a gpu id still finds board 1. An unknown id does not fail: it succeeds
  // with index 9999, so callers must check the value and not only the code.
  EXPECT_EQ(qzSmlExGetDeviceIndexByGpuId(static_cast<int>(info.gpuId | 0x10000), &index), QZ_SML_SUCCESS);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(qzSmlExGetDeviceIndexByGpuId(4242, &index), QZ_SML_SUCCESS);
  EXPECT_EQ(index, 9999);

  int minor = 0;
  // A native board has a positive render minor. The bound board at 100 succeeds with 0.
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
  // The sentinel 7 shows that a failed read leaves the output untouched. Index 5 is neither a
  // device object nor a record.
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
  // The masks 15 and 240 set bits 0-3 and 4-7. That is one group of four per DPC, matching
  // dpcCount 2 and apPerDpc 4.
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

// Board 3 is only a record, but it still has its driver file, so the power state can be read for
// it. The "power state:" label, the tab and the trailing space around D3cold are tolerated, and
// the value reads as 2.
TEST_F(ExampleMachine, PciePowerStateAlsoForUnusableBoard) {
  int state = -1;
  EXPECT_EQ(qzSmlExGetPciePowerState(0, &state), QZ_SML_SUCCESS);
  EXPECT_EQ(state, 0);
  qztest::WriteFile(dir_ / "sys/devices/pci0000:00/0000:00:04.0/0000:86:00.0/smi/pcipowerstate",
                    "power state: \tD3cold \n");
  EXPECT_EQ(qzSmlExGetPciePowerState(3, &state), QZ_SML_SUCCESS);
  EXPECT_EQ(state, 2);
  // The value "D2" is not accepted. The call fails as UNEXPECTED and leaves the sentinel 9 in
  // place.
  qztest::WriteFile(dir_ / "sys/devices/pci0000:00/0000:00:02.0/0000:3b:00.0/smi/pcipowerstate", "D2\n");
  state = 9;
  EXPECT_EQ(qzSmlExGetPciePowerState(1, &state), QZ_SML_ERROR_UNEXPECTED);
  EXPECT_EQ(state, 9);
  // An index with neither an object nor a record, and a null output, are refused before any file
  // is read.
  EXPECT_EQ(qzSmlExGetPciePowerState(7, &state), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetPciePowerState(0, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
}

// Ordinary boards are numbered in bus-id order, not in the order they were added: 03 becomes 0 and
// 0a becomes 1, though 0a was added first. Records follow the objects on each counter. The broken
// 05 becomes record 2. The bound 02 becomes device 100 and the broken bound 01 becomes record 101,
// even though 01 sorts before 02.
TEST_F(BuiltMachine, NumbersInBusIdOrderWithBoundFrom100AndRecordsLast) {
  SimBoard late = Board("0000:0a:00.0");
  sim_.AddBoard(late);
  SimBoard bound = Board("0000:02:00.0");
  bound.bound = true;
  bound.layoutNode = SimBoard::kNoNode;
  sim_.AddBoard(bound);
  SimBoard broken = Board("0000:05:00.0");  // between the two: unreadable driver files
  broken.smi = SimBoard::kUnreadable;
  sim_.AddBoard(broken);
  SimBoard brokenBound = Board("0000:01:00.0");
  brokenBound.bound = true;
  brokenBound.smi = SimBoard::kNoSmi;
  brokenBound.layoutNode = SimBoard::kNoNode;
  sim_.AddBoard(brokenBound);
  sim_.AddBoard(Board("0000:03:00.0"));
  // Start runs a forced discovery over every board added so far.
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);

  EXPECT_EQ(qzSmlExGetDeviceCount(), 2);
  EXPECT_EQ(qzSmlExGetGvmDeviceCount(), 1);
  EXPECT_STREQ(Info(0).busId, "0000:03:00.0");
  EXPECT_STREQ(Info(1).busId, "0000:0a:00.0");
  EXPECT_STREQ(Info(100).busId, "0000:02:00.0");
  EXPECT_EQ(Info(100).kind, static_cast<unsigned>(QZ_SML_DEVICE_KIND_GVM));
  // Records: the ordinary one after the device objects (2), the bound one
  // on the virtualisation counter (101).
  EXPECT_EQ(InactiveIndexes(), (std::vector<int>{2, 101}));
  QzSmlDeviceInfo rec{};
  ASSERT_EQ(qzSmlExGetInactiveDeviceInfo(2, &rec), QZ_SML_SUCCESS);
  EXPECT_STREQ(rec.busId, "0000:05:00.0");
  EXPECT_NE(rec.gpuId, 0u);  // its layout node is known
  ASSERT_EQ(qzSmlExGetInactiveDeviceInfo(101, &rec), QZ_SML_SUCCESS);
  EXPECT_STREQ(rec.busId, "0000:01:00.0");
  EXPECT_EQ(rec.kind, 1u);
}

// A bound board that has a layout node takes the node's kind, here VF, instead of GVM. It is not
// counted as an ordinary device. Die ids are not supported for it, and the output keeps its
// sentinel 5.
TEST_F(BuiltMachine, BoundBoardWithLayoutNodeTakesNodeKind) {
  SimBoard vf = Board("0000:04:00.0");
  vf.bound = true;
  vf.isVf = true;
  sim_.AddBoard(vf);
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetDeviceCount(), 0);
  EXPECT_EQ(Info(100).kind, static_cast<unsigned>(QZ_SML_DEVICE_KIND_VF));
  int dieId = 5;
  EXPECT_EQ(qzSmlExGetDieId(100, &dieId), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(dieId, 5);
}

TEST_F(BuiltMachine, NodesWithoutIndexMatchNoIndex) {
  // The bound board's layout node gets no index (the board is 100); an
  // ordinary board's node gets 0.
  SimBoard bound = Board("0000:02:00.0");
  bound.bound = true;
  // AddBoard returns the node number. In the simulation, gpu ids are 1000 plus that number, as the
  // rows below rely on.
  const int boundNode = sim_.AddBoard(bound);
  const int plainNode = sim_.AddBoard(Board("0000:03:00.0"));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  struct Row {
    int gpuId;
    int index;
  } rows[] = {
      {1000 + plainNode, 0},
      {(1000 + plainNode) | 0x10000, 0},
      {1000 + boundNode, 9999},
      {4242, 9999},
  };
  // The plain node's id maps to index 0 with or without bit 0x10000. The bound node's id maps to
  // 9999, the same as the unknown 4242.
  for (const Row& r : rows) {
    int index = -7;
    EXPECT_EQ(qzSmlExGetDeviceIndexByGpuId(r.gpuId, &index), QZ_SML_SUCCESS) << r.gpuId;
    EXPECT_EQ(index, r.index) << r.gpuId;
  }
  // Process lists by device index: no node has index -1 or 100.
  std::vector<QzSmlProcessInfo> list(2);
  // Process lists are refused for -1, for the bound index 100 and for the unused 7, and the count
  // keeps its input value 2.
  for (int device : {-1, 100, 7}) {
    unsigned count = 2;
    EXPECT_EQ(qzSmlExGetDeviceProcessList(device, &count, list.data()), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE) << device;
    EXPECT_EQ(count, 2u) << device;
  }
}

// Discovery gives: the good board 06 becomes device 0, the ordinary records in bus order 01, 02,
// 03, 05 become 1 to 4, and the bound 04 becomes record 100.
TEST_F(BuiltMachine, InactiveReasons) {
  SimBoard noNode = Board("0000:01:00.0");  // ready, driver loaded, no node: 101
  noNode.layoutNode = SimBoard::kNoNode;
  noNode.dies = 2;
  sim_.AddBoard(noNode);
  SimBoard unreadable = Board("0000:02:00.0");  // empty pcipowerstate: 102
  unreadable.layoutNode = SimBoard::kNoNode;
  unreadable.smi = SimBoard::kUnreadable;
  sim_.AddBoard(unreadable);
  SimBoard noSmi = Board("0000:03:00.0");  // pcipowerstate absent: 101
  noSmi.layoutNode = SimBoard::kNoNode;
  noSmi.smi = SimBoard::kNoSmi;
  sim_.AddBoard(noSmi);
  SimBoard bound = Board("0000:04:00.0");  // bound, no node: 103
  bound.bound = true;
  bound.layoutNode = SimBoard::kNoNode;
  bound.smi = SimBoard::kNoSmi;
  sim_.AddBoard(bound);
  SimBoard withNode = Board("0000:05:00.0");  // node says code 1
  withNode.smi = SimBoard::kNoSmi;
  withNode.inactiveReason = "1\nvbios 3.2 needs driver 5.1\n";
  const int withNodeId = sim_.AddBoard(withNode);
  SimBoard good = Board("0000:06:00.0");  // device object, same file
  good.inactiveReason = "1\nvbios 3.2 needs driver 5.1\n";
  sim_.AddBoard(good);
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  ASSERT_EQ(InactiveIndexes(), (std::vector<int>{1, 2, 3, 4, 100}));

  struct Row {
    int index;
    int code;
    const char* text;
  } rows[] = {
      {1, 101, "Layout Node Not Found"},
      {2, 102, "Tavren Sysfs File Unaccessible"},
      {3, 101, "Layout Node Not Found"},
      {4, 1, "Driver And Vbios Compatibility Check Failed"},  // node record: code kept
      {100, 103, "Driver And Vbios Compatibility Check Failed"},
      {0, 1, "vbios 3.2 needs driver 5.1"},
  };
  // For the device object at 0, the node file's code and text are passed through verbatim. Record
  // 4 reads the same file but keeps only the code and takes the fixed text for code 1.
  for (const Row& r : rows) {
    QzSmlInactiveReason reason{};
    EXPECT_EQ(qzSmlExGetInactiveReason(r.index, &reason), QZ_SML_SUCCESS) << r.index;
    EXPECT_EQ(reason.code, r.code) << r.index;
    EXPECT_STREQ(reason.text, r.text) << r.index;
  }
  // The die count of a record follows "smi1"; die 1 exists only there.
  unsigned dies = 0;
  // Record 1 was built with two dies. Die 1 is valid for it, but not for record 2 or device 0,
  // which have a single die. The sentinel -5 survives every failed call.
  EXPECT_EQ(qzSmlExGetDieCount(1, &dies), QZ_SML_SUCCESS);
  EXPECT_EQ(dies, 2u);
  QzSmlInactiveReason reason{};
  EXPECT_EQ(qzSmlExGetInactiveReasonByDie(1, 1, &reason), QZ_SML_SUCCESS);
  EXPECT_EQ(reason.code, 101);
  reason.code = -5;
  EXPECT_EQ(qzSmlExGetInactiveReasonByDie(2, 1, &reason), QZ_SML_ERROR_INVALID_DIE);
  EXPECT_EQ(qzSmlExGetInactiveReasonByDie(0, 1, &reason), QZ_SML_ERROR_INVALID_DIE);
  EXPECT_EQ(qzSmlExGetInactiveReasonByDie(9, 0, &reason), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(reason.code, -5);

  // Without the driver's module line: 100; without /proc/modules: 4.
  sim_.SetDriverLoaded(false);
  EXPECT_EQ(qzSmlExGetInactiveReason(1, &reason), QZ_SML_SUCCESS);
  EXPECT_EQ(reason.code, 100);
  EXPECT_STREQ(reason.text, "Tavren Kernel Driver Not Found");
  // With /proc/modules gone, record 2's reason cannot be decided. The call fails and the sentinel
  // is kept.
  sim_.RemoveProcModules();
  reason.code = -5;
  EXPECT_EQ(qzSmlExGetInactiveReason(2, &reason), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(reason.code, -5);
  // Bound records and node records do not need /proc/modules.
  EXPECT_EQ(qzSmlExGetInactiveReason(4, &reason), QZ_SML_SUCCESS);
  EXPECT_EQ(reason.code, 1);
  EXPECT_EQ(qzSmlExGetInactiveReason(100, &reason), QZ_SML_SUCCESS);
  EXPECT_EQ(reason.code, 103);
  // A node file with a code but without the driver's text: 4, the code stands.
  qztest::WriteFile(sim_.NodeDir(withNodeId) + "/inactive_reason", "7\n");
  reason.code = -5;
  EXPECT_EQ(qzSmlExGetInactiveReason(4, &reason), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(reason.code, 7);
}

// Vendor 0x2020 is accepted only together with device 0x0a07. The board with 0x0a01 is dropped
// entirely: it becomes neither a device object nor a record. Without an ISA file, family 1 and
// model QZN410E come from the device id.
TEST_F(BuiltMachine, AlternateVendorOnlyForOneBoardModel) {
  SimBoard accepted = Board("0000:03:00.0");
  accepted.vendor = 0x2020;
  accepted.device = 0x0a07;
  accepted.family = 0;  // no ISA file: family from the device id
  sim_.AddBoard(accepted);
  SimBoard other = Board("0000:04:00.0");
  other.vendor = 0x2020;
  other.device = 0x0a01;
  sim_.AddBoard(other);
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetDeviceCount(), 1);
  QzSmlDeviceInfo info = Info(0);
  EXPECT_STREQ(info.busId, "0000:03:00.0");
  EXPECT_STREQ(info.modelName, "QZN410E");
  EXPECT_EQ(info.chipFamily, 1u);
  EXPECT_EQ(InactiveIndexes(), std::vector<int>{});
}

// ScopedEnv sets or unsets a variable for one scope. On destruction it restores the earlier value
// or its absence.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because the pointer from getenv may not stay valid once setenv
    // changes the variable.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
  }
 private:
  // Only the pointer is kept, so the name must outlive the object. The string literals used here
  // do.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Without the variable, the default-vendor card mlx5_0 and the 0x14e4 card bnxt_re0 are recorded.
// The 0x8086 card counts only when QZ_SMI_NIC_VENDOR names it. Cards without an InfiniBand name
// are never listed, even when RoCE is on. Names come out in bus order.
TEST_F(BuiltMachine, NetworkCardRules) {
  sim_.AddBoard(Board("0000:03:00.0"));
  SimNic ib;  // default vendor with an InfiniBand entry
  ib.busId = "0000:10:00.0";
  ib.ibName = "mlx5_0";
  ib.numaNode = 1;
  sim_.AddNic(ib);
  SimNic roceOnly;  // RoCE on, no InfiniBand entry: passes the test, not recorded
  roceOnly.busId = "0000:11:00.0";
  roceOnly.ibName = "";
  roceOnly.roce = true;
  sim_.AddNic(roceOnly);
  SimNic intel;  // vendor only known through QZ_SMI_NIC_VENDOR
  intel.busId = "0000:12:00.0";
  intel.vendor = 0x8086;
  intel.ibName = "irdma0";
  sim_.AddNic(intel);
  SimNic broadcom;
  broadcom.busId = "0000:13:00.0";
  broadcom.vendor = 0x14e4;
  broadcom.ibName = "bnxt_re0";
  sim_.AddNic(broadcom);
  SimNic plain;  // no InfiniBand, no RoCE
  plain.busId = "0000:14:00.0";
  plain.ibName = "";
  sim_.AddNic(plain);

  // The lambda collects every recorded name after the Start it follows.
  auto names = [] {
    std::vector<std::string> out;
    for (unsigned i = 0; i < qzSmlExGetNicCount(); ++i) {
      char buf[32];
      EXPECT_EQ(qzSmlExGetNicName(static_cast<int>(i), sizeof buf, buf), QZ_SML_SUCCESS);
      out.push_back(buf);
    }
    return out;
  };
  {
    // The variable is set before Start because discovery reads it at start-up. Each later scope
    // restores the environment when it ends.
    ScopedEnv env("QZ_SMI_NIC_VENDOR", nullptr);
    ASSERT_EQ(Start(), QZ_SML_SUCCESS);
    EXPECT_EQ(names(), (std::vector<std::string>{"mlx5_0", "bnxt_re0"}));
  }
  // "8086" and "0x8086" give the same result, so the value is read as hexadecimal whether or not
  // it has the prefix.
  for (const char* value : {"8086", "0x8086"}) {
    ScopedEnv env("QZ_SMI_NIC_VENDOR", value);
    ASSERT_EQ(Start(), QZ_SML_SUCCESS);
    EXPECT_EQ(names(), (std::vector<std::string>{"mlx5_0", "irdma0", "bnxt_re0"})) << value;
  }
  {
    // The unparsable "zz" adds no vendor and leaves the defaults in place.
    ScopedEnv env("QZ_SMI_NIC_VENDOR", "zz");
    ASSERT_EQ(Start(), QZ_SML_SUCCESS);
    EXPECT_EQ(names(), (std::vector<std::string>{"mlx5_0", "bnxt_re0"}));
  }
  // Name bounds: cut to len - 1; len 0 or below and null buffers refused.
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // A length of 4 leaves room for three characters and the terminator, so the result is "mlx".
  EXPECT_EQ(qzSmlExGetNicName(0, 4, buf), QZ_SML_SUCCESS);
  EXPECT_STREQ(buf, "mlx");
  for (int len : {0, -1, INT_MIN}) {
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(qzSmlExGetNicName(0, len, buf), QZ_SML_ERROR_INVALID_ARGUMENT) << len;
    EXPECT_EQ(buf[0], 'x');
  }
  EXPECT_EQ(qzSmlExGetNicName(0, 8, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  // After the "zz" run only two names are recorded, so index 2 is out of range.
  EXPECT_EQ(qzSmlExGetNicName(2, 8, buf), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetNicName(-1, 8, buf), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
}

TEST_F(BuiltMachine, VirtualFunctionsOfBoundBoard) {
  SimBoard parent = Board("0000:80:00.0");
  parent.bound = true;
  parent.layoutNode = SimBoard::kNoNode;
  parent.cardName = "QZC810";
  parent.vfs = {{0, "0000:80:00.1", true}, {1, "0000:80:00.2", false}, {2, "0000:80:00.3", true}};
  sim_.AddBoard(parent);
  SimBoard vfWithObject = Board("0000:80:00.1");  // usable VF with a layout node
  vfWithObject.device = 0x4019;
  vfWithObject.isVf = true;
  vfWithObject.rootPort = "0000:00:01.0";
  sim_.AddBoard(vfWithObject);
  SimBoard vfUnusable = Board("0000:80:00.2");
  vfUnusable.device = 0x4019;
  vfUnusable.smi = SimBoard::kNoSmi;
  vfUnusable.layoutNode = SimBoard::kNoNode;
  vfUnusable.rootPort = "0000:00:01.0";
  sim_.AddBoard(vfUnusable);
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);

  EXPECT_EQ(Info(0).kind, static_cast<unsigned>(QZ_SML_DEVICE_KIND_VF));
  int children[8] = {};
  // Slot 0 of the child list is the count and the indexes follow. Board 100 has one child, device
  // 0, while device 0 has none.
  ASSERT_EQ(qzSmlExGetChildDeviceIndexes(100, children), QZ_SML_SUCCESS);
  EXPECT_EQ(children[0], 1);
  EXPECT_EQ(children[1], 0);
  ASSERT_EQ(qzSmlExGetChildDeviceIndexes(0, children), QZ_SML_SUCCESS);
  EXPECT_EQ(children[0], 0);
  // The unusable VF takes the VF kind and the parent's model name.
  ASSERT_EQ(InactiveIndexes(), std::vector<int>{1});
  QzSmlDeviceInfo rec{};
  ASSERT_EQ(qzSmlExGetInactiveDeviceInfo(1, &rec), QZ_SML_SUCCESS);
  EXPECT_EQ(rec.kind, static_cast<unsigned>(QZ_SML_DEVICE_KIND_VF));
  EXPECT_STREQ(rec.modelName, "QZC810");
}

// The 104 ordinary boards take indexes 0 to 103. The bound board's counter cannot start at 100, so
// it takes 104, the next free index. Bus ids are printed with %02x of i+1, so the 101st board (i =
// 100) is 0000:65:00.0.
TEST_F(BuiltMachine, BoundBoardsFollowMoreThanAHundredOrdinaryFunctions) {
  for (int i = 0; i < 104; ++i) {
    char bus[16];
    std::snprintf(bus, sizeof bus, "0000:%02x:00.0", i + 1);
    sim_.AddBoard(Board(bus));
  }
  SimBoard bound = Board("0000:f0:00.0");
  bound.bound = true;
  bound.layoutNode = SimBoard::kNoNode;
  sim_.AddBoard(bound);
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetDeviceCount(), 104);
  EXPECT_EQ(qzSmlExGetGvmDeviceCount(), 1);
  EXPECT_STREQ(Info(100).busId, "0000:65:00.0");  // the 101st ordinary board keeps its index
  EXPECT_STREQ(Info(104).busId, "0000:f0:00.0");
  EXPECT_EQ(Info(104).kind, static_cast<unsigned>(QZ_SML_DEVICE_KIND_GVM));
}

// Both bound boards list 80:00.0, which is board 100 itself, as their child.
TEST_F(BuiltMachine, ABoundBoardListingItselfOwnsNothing) {
  // Under LeakSanitizer a device that owned itself would be reported at exit.
  SimBoard self = Board("0000:80:00.0");
  self.bound = true;
  self.layoutNode = SimBoard::kNoNode;
  self.vfs = {{0, "0000:80:00.0", true}};
  sim_.AddBoard(self);
  SimBoard other = Board("0000:81:00.0");
  other.bound = true;
  other.layoutNode = SimBoard::kNoNode;
  other.vfs = {{0, "0000:80:00.0", true}};
  sim_.AddBoard(other);
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  int children[8] = {};
  ASSERT_EQ(qzSmlExGetChildDeviceIndexes(100, children), QZ_SML_SUCCESS);
  EXPECT_EQ(children[0], 1);
  EXPECT_EQ(children[1], 100);
  ASSERT_EQ(qzSmlExGetChildDeviceIndexes(101, children), QZ_SML_SUCCESS);
  EXPECT_EQ(children[1], 100);
  // The fixture's library is shut down first. A new guard over an empty simulated root then starts
  // again and finds no device.
  library_.reset();
  qztest::TempDir empty;
  qztest::SimMachineBuilder none(empty.path());
  qztest::SimLibraryGuard again(empty.path());  // a new start-up drops the old devices
  EXPECT_EQ(again.startCode(), QZ_SML_ERROR_NO_DEVICE);
}

// The file mixes valid entries with lines the parser must skip. Fields are not trimmed, so "
// 0000:80:00.2" keeps its leading space and is stored under that key.
TEST_F(BuiltMachine, VfListingLines) {
  SimBoard parent = Board("0000:80:00.0");
  parent.bound = true;
  parent.layoutNode = SimBoard::kNoNode;
  sim_.AddBoard(parent);
  qztest::WriteFile(sim_.PciDir("0000:80:00.0") + "/gpuvf",
                    "header\n"
                    "VF #x\n"                       // no number: skipped
                    "  BusId:0000:80:00.9\n"        // outside an entry: skipped
                    "VF #1\n  VF State:Active\n  BusId:0000:80:00.1\n"
                    "VF #2\n  BusId: 0000:80:00.2\n  VF State: Active\n"  // texts not trimmed
                    "VF #3\n  VF State:Idle\n  VF #4\n  BusId:0000:80:00.3\n"
                    "VF #5\n  BusId:0000:80:00.5\n");  // file ends before the state
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  // The VF table is read straight from the context's device object at 100.
  auto device = qzsml::QzSmlContext::Instance().GetDevice(100);
  ASSERT_TRUE(device);
  struct Row {
    const char* busId;
    int vfNumber;
    int state;
  } rows[] = {
      {"0000:80:00.1", 1, 2},
      {" 0000:80:00.2", 2, 1},
      {"0000:80:00.3", 3, 1},  // the "VF #4" line inside the entry is skipped
      {"0000:80:00.5", 5, 0},
  };
  const qzsml::QzVfTable& table = device->GetVfTable();
  EXPECT_EQ(table.size(), sizeof rows / sizeof rows[0]);
  for (const Row& r : rows) {
    auto it = table.find(r.busId);
    ASSERT_NE(it, table.end()) << r.busId;
    EXPECT_EQ(it->second.vfNumber, r.vfNumber) << r.busId;
    EXPECT_EQ(it->second.state, r.state) << r.busId;
    EXPECT_EQ(it->second.busId, r.busId);
  }
}

// With the fallback class folder, discovery still finds the board and the layout uuids. An empty
// remote list yields an empty remote string.
TEST_F(BuiltMachine, FallbackClassFolder) {
  sim_.UseFallbackClassFolder();
  sim_.AddBoard(Board("0000:03:00.0"));
  sim_.SetLayoutUuids("local-1", {});
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetDeviceCount(), 1);
  char local[32];
  char remote[32];
  unsigned len = sizeof local;
  EXPECT_EQ(qzSmlExGetLayoutUuid(local, remote, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(local, "local-1");
  EXPECT_STREQ(remote, "");
}

// Without a layout, both ordinary boards become records 0 and 1 in bus order, with reason code
// 101, and start-up reports NO_DEVICE.
TEST_F(BuiltMachine, NoLayoutMeansNoDeviceObjectUnlessBound) {
  sim_.AddBoard(Board("0000:0a:00.0"));
  sim_.AddBoard(Board("0000:03:00.0"));
  sim_.RemoveLayout();
  EXPECT_EQ(Start(), QZ_SML_ERROR_NO_DEVICE);
  EXPECT_EQ(qzSmlExGetDeviceCount(), 0);
  EXPECT_EQ(InactiveIndexes(), (std::vector<int>{0, 1}));
  QzSmlDeviceInfo rec{};
  ASSERT_EQ(qzSmlExGetInactiveDeviceInfo(0, &rec), QZ_SML_SUCCESS);
  EXPECT_STREQ(rec.busId, "0000:03:00.0");
  QzSmlInactiveReason reason{};
  EXPECT_EQ(qzSmlExGetInactiveReason(0, &reason), QZ_SML_SUCCESS);
  EXPECT_EQ(reason.code, 101);

  // A bound board needs no layout node, so adding one is enough for start-up to succeed.
  SimBoard bound = Board("0000:50:00.0");
  bound.bound = true;
  bound.layoutNode = SimBoard::kNoNode;
  sim_.AddBoard(bound);
  EXPECT_EQ(Start(), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetGvmDeviceCount(), 1);
}

// The folder 99999999999 does not fit an int, so it is skipped. Board 04 then has no node and
// becomes record 1.
TEST_F(BuiltMachine, OversizedLayoutNodeNameIsSkipped) {
  sim_.AddBoard(Board("0000:03:00.0"));
  SimBoard huge = Board("0000:04:00.0");
  huge.layoutNode = SimBoard::kNoNode;
  sim_.AddBoard(huge);
  // A node folder whose number does not fit an int, for the second board.
  const std::string node = sim_.ClassDir() + "layout/nodes/99999999999";
  qztest::WriteFile(node + "/gpu_id", "77\n");
  qztest::WriteFile(node + "/type", "gpu\n");
  qztest::WriteFile(node + "/location", "0000:04:00.0\n");
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetDeviceCount(), 1);
  EXPECT_EQ(InactiveIndexes(), std::vector<int>{1});
}

TEST_F(BuiltMachine, RepeatedAndForcedStartUp) {
  sim_.AddBoard(Board("0000:03:00.0"));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  ASSERT_EQ(qzSmlExGetDeviceCount(), 1);
  sim_.AddBoard(Board("0000:04:00.0"));
  // A repeated start-up keeps the discovered devices.
  EXPECT_EQ(qzSmlExInit(), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExInitWithFlags(0), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetDeviceCount(), 1);
  // A forced one discovers again.
  EXPECT_EQ(qzSmlExInitWithFlags(1), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetDeviceCount(), 2);
  // A forced one that finds nothing leaves empty maps and stays started.
  std::filesystem::remove_all(dir_ / "sys/bus/pci/devices");
  EXPECT_EQ(qzSmlExInitWithFlags(1), QZ_SML_ERROR_NO_DEVICE);
  EXPECT_EQ(qzSmlExGetDeviceCount(), 0);
  QzSmlDeviceInfo info{};
  EXPECT_EQ(qzSmlExGetDeviceInfo(0, &info), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExInit(), QZ_SML_SUCCESS);
}

TEST_F(BuiltMachine, LayoutUuids) {
  sim_.AddBoard(Board("0000:03:00.0"));
  sim_.SetLayoutUuids("abcdef", {"r-one", "r-two-longer"});
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);

  char local[16] = "untouched";
  char remote[16] = "untouched";
  // "abcdef" needs 7 bytes with its terminator. The first call reports 7 and writes nothing. The
  // retry with len 7 succeeds, and only the first remote is returned.
  unsigned len = 6;  // the local length: one short
  EXPECT_EQ(qzSmlExGetLayoutUuid(local, remote, &len), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(len, 7u);
  EXPECT_STREQ(local, "untouched");
  EXPECT_EQ(qzSmlExGetLayoutUuid(local, remote, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(local, "abcdef");
  EXPECT_STREQ(remote, "r-one");
  EXPECT_EQ(qzSmlExGetLayoutUuid(local, nullptr, &len), QZ_SML_ERROR_INVALID_ARGUMENT);

  char r0[16] = "";
  char r1[16] = "";
  char* remotes[2] = {r0, r1};
  // With count 0 the call fails, but it reports 2 remotes and a needed length of 7. A null entry
  // among the remote buffers is refused.
  unsigned count = 0;
  len = 16;
  EXPECT_EQ(qzSmlExGetLayoutUuidList(local, remotes, &count, &len), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(len, 7u);
  len = 16;
  remotes[1] = nullptr;
  EXPECT_EQ(qzSmlExGetLayoutUuidList(local, remotes, &count, &len), QZ_SML_ERROR_INVALID_ARGUMENT);
  remotes[1] = r1;
  EXPECT_EQ(qzSmlExGetLayoutUuidList(local, remotes, &count, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(r0, "r-one");
  EXPECT_STREQ(r1, "r-two-longer");
  EXPECT_EQ(count, 2u);
  // With len 7, "r-two-longer" keeps six characters plus the terminator.
  len = 7;  // remote texts are cut to the same bound
  EXPECT_EQ(qzSmlExGetLayoutUuidList(local, remotes, &count, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(r1, "r-two-");

  // Remote lines only: 4.
  sim_.SetLayoutUuids("", {"r-one"});
  // The properties file now holds only a remote line, so there is no local uuid and the read
  // fails.
  qztest::WriteFile(sim_.ClassDir() + "layout/properties", "remote_uuid r-one\n");
  len = 16;
  EXPECT_EQ(qzSmlExGetLayoutUuid(local, remote, &len), QZ_SML_ERROR_SYSFS);
}

TEST_F(BuiltMachine, SystemMaintenanceReadAndWrite) {
  sim_.AddBoard(Board("0000:03:00.0"));
  ASSERT_EQ(Start(), QZ_SML_SUCCESS);
  unsigned mode = 9;
  EXPECT_EQ(qzSmlExGetSystemMaintenanceMode(&mode), QZ_SML_SUCCESS);
  EXPECT_EQ(mode, 0u);
  // Each simulated write is logged as a root-relative path, a tab and the value. The file itself
  // is updated too, so the following read returns 1.
  EXPECT_EQ(qzSmlExSetSystemMaintenanceMode(1), QZ_SML_SUCCESS);
  EXPECT_EQ(qztest::ReadFile(dir_ / "sim-writes.log"),
            "sys/devices/virtual/qzcd/qzcd/manager/system_maintenance\t1\n");
  EXPECT_EQ(qzSmlExGetSystemMaintenanceMode(&mode), QZ_SML_SUCCESS);
  EXPECT_EQ(mode, 1u);
  // The text "not supported" maps to NOT_SUPPORTED. A missing file is SYSFS on read and
  // PERMISSION_DENIED on write.
  qztest::WriteFile(sim_.ManagerDir() + "/system_maintenance", "not supported\n");
  EXPECT_EQ(qzSmlExGetSystemMaintenanceMode(&mode), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetSystemMaintenanceMode(nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  std::filesystem::remove(sim_.ManagerDir() + "/system_maintenance");
  EXPECT_EQ(qzSmlExGetSystemMaintenanceMode(&mode), QZ_SML_ERROR_SYSFS);
  // A file that is not there cannot be written (and is not created).
  EXPECT_EQ(qzSmlExSetSystemMaintenanceMode(0), QZ_SML_ERROR_PERMISSION_DENIED);
  EXPECT_FALSE(qztest::FileExists(sim_.ManagerDir() + "/system_maintenance"));
}

}  // namespace
