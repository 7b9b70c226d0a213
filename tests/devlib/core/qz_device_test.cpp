// The device object on simulated PCI folders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "core/qz_context.h"
#include "core/qz_device.h"
#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

using qzsml::IQzDevice;
using qzsml::QzDeviceFactory;
using qztest::SimBoard;

// Each test owns a temporary folder that the simulated machine builder fills. Members initialise
// in declaration order, so dir_ must come before sim_ and guard_, which are both built from its
// path.
class DeviceObject : public ::testing::Test {
 protected:
  // Adds the board to the simulated folders first, then creates the device on its PCI folder with
  // the board's vendor and device ids.
  std::shared_ptr<IQzDevice> Make(const SimBoard& board) {
    sim_.AddBoard(board);
    return QzDeviceFactory().Create("/sys/bus/pci/devices/" + board.busId, board.vendor, board.device);
  }
  static SimBoard Board(const std::string& busId) {
    SimBoard b;
    b.busId = busId;
    return b;
  }
  qztest::TempDir dir_;
  qztest::SimMachineBuilder sim_{dir_.path()};
  qztest::SimRootGuard guard_{dir_.path()};
};

TEST_F(DeviceObject, IsaVersionAndFamily) {
  struct Row {
    int major;  // -1: no showisaversion
    int minor;
    int device;
    int family;
    bool isa15, isa15m5, isa16, isa15or16;
  } rows[] = {
      {15, 0, 0x4001, 2, true, false, false, true},  {15, 5, 0x4001, 2, false, true, false, true},
      {15, 3, 0x4001, 2, false, false, false, false}, {16, 7, 0x4001, 2, false, false, true, true},
      {20, 0, 0x4001, 3, false, false, false, false}, {0, 0, 0x4001, 1, false, false, false, false},
      {-1, 0, 0x4083, 2, false, false, false, false}, {-1, 0, 0x4100, 0, false, false, false, false},
  };
  int n = 0;
  for (const Row& r : rows) {
    char bus[16];
    // Each row gets its own bus number (0000:01:00.0, 0000:02:00.0 and so on), so the boards never
    // share a folder.
    std::snprintf(bus, sizeof bus, "0000:%02x:00.0", ++n);
    SimBoard b = Board(bus);
    b.device = r.device;
    b.family = r.major < 0 ? 0 : 2;
    b.isaMajor = r.major;
    b.isaMinor = r.minor;
    auto d = Make(b);
    // With showisaversion present, the family follows the major: 0 gives 1, 15 and 16 give 2, and
    // 20 gives 3. Without it the id table decides, and 0x4100, which has no family there, gives 0.
    // Only 15.0 counts as ISA 15 and only 15.5 as 15 minor 5, so 15.3 matches none of the checks.
    EXPECT_EQ(d->GetIsaMajor(), r.major) << bus;
    EXPECT_EQ(d->GetChipFamily(), r.family) << bus;
    EXPECT_EQ(d->IsIsa15(), r.isa15) << bus;
    EXPECT_EQ(d->IsIsa15Minor5(), r.isa15m5) << bus;
    EXPECT_EQ(d->IsIsa16(), r.isa16) << bus;
    EXPECT_EQ(d->IsIsa15Or16(), r.isa15or16) << bus;
  }
}

// A card name from the board wins. Without one the id table gives the name, and an id absent from
// the table (0x0a05) is shown as hex without leading zeros.
TEST_F(DeviceObject, ModelNameFallbacks) {
  SimBoard named = Board("0000:01:00.0");
  named.cardName = "Custom Card";
  EXPECT_EQ(Make(named)->GetModelName(), "Custom Card");
  SimBoard table = Board("0000:02:00.0");
  table.device = 0x4100;
  EXPECT_EQ(Make(table)->GetModelName(), "QZC900");
  SimBoard unknown = Board("0000:03:00.0");
  unknown.device = 0x0a05;
  EXPECT_EQ(Make(unknown)->GetModelName(), "0xa05");
}

TEST_F(DeviceObject, IdentityFields) {
  SimBoard b = Board("0001:3b:1f.7");
  b.boardType = 23;
  b.device = 0x0a19;
  auto d = Make(b);
  // 0x13bff is domain 1 shifted by 16, bus 0x3b by 8, device 0x1f by 3, plus function 7: 0x10000 +
  // 0x3b00 + 0xf8 + 7.
  EXPECT_EQ(d->GetBdfNumber(), 0x13bffu);
  EXPECT_EQ(d->GetSubsystemDeviceId(), 0x100u);
  EXPECT_EQ(d->GetSubsystemVendorId(), 0x7a31u);
  EXPECT_TRUE(d->IsSingleWayBoard());
  EXPECT_TRUE(d->IsNSeriesVariant());
  EXPECT_FALSE(d->IsNSeriesEVariant());
  // Die 0 uses smi/, and every other die number tried, including 7 and -1, uses smi1/.
  EXPECT_EQ(d->GetDieDir(0), "/sys/bus/pci/devices/0001:3b:1f.7/smi/");
  EXPECT_EQ(d->GetDieDir(7), "/sys/bus/pci/devices/0001:3b:1f.7/smi1/");
  EXPECT_EQ(d->GetDieDir(-1), "/sys/bus/pci/devices/0001:3b:1f.7/smi1/");
  // The folders are built once and handed out by reference.
  static_assert(std::is_same<decltype(d->GetDieDir(0)), const std::string&>::value, "die folder by reference");
  EXPECT_EQ(&d->GetDieDir(1), &d->GetDieDir(5));
  // The plain board ids 0x0a01 and 0x0a18 are not the variant, unlike 0x0a19 above.
  for (int id : {0x0a01, 0x0a18}) {
    qzsml::QzDevice plain("/sys/bus/pci/devices/0000:99:00.0", 0x7a31, id);
    EXPECT_FALSE(plain.IsNSeriesVariant()) << id;
  }
  d->SetGpuId(0);
  // Die 1 keeps 0x1ffff whatever was set, while die 0 returns the value given to SetGpuId.
  EXPECT_EQ(d->GetGpuId(1), 0x1ffffu);
  d->SetGpuId(0x10000);
  EXPECT_EQ(d->GetGpuId(1), 0x1ffffu);
  EXPECT_EQ(d->GetGpuId(0), 0x10000u);

  // The path ends in a 16-character id, and only its last 12 characters are taken as the legacy
  // bus id.
  qzsml::QzDevice longId("/x/abcd0000:03:00.0", 0x7a31, 0x4001);
  QzSmlPciInfo pci{};
  EXPECT_EQ(longId.GetPciInfo(&pci), QZ_SML_SUCCESS);
  EXPECT_STREQ(pci.busIdLegacy, "0000:03:00.0");
  EXPECT_EQ(pci.pciDeviceId, 0x7a314001u);

  QzSmlDeviceInfo info{};
  EXPECT_EQ(qzsml::QzDevice().GetDeviceInfo(&info), QZ_SML_ERROR_NO_DEVICE);
}

TEST_F(DeviceObject, PciAndDeviceRecords) {
  struct Row {
    const char* path;
    int vendor;
    int device;
    const char* legacy;
    unsigned domain, bus, dev;
    unsigned pciDeviceId;
    const char* busId;
  } rows[] = {
      {"/p/0000:03:00.0", 0x7a31, 0x4001, "0000:03:00.0", 0, 3, 0, 0x7a314001u, "0000:03:00.0"},
      // the vendor half is the maker's id also for the alternate vendor
      {"/p/0001:3b:1f.7", 0x2020, 0x0a07, "0001:3b:1f.7", 1, 0x3b, 0x1f, 0x7a310a07u, "0001:3b:1f.7"},
      // longer than 12: the last 12 characters (a domain beyond int parses as 0)
      {"/p/abcd0000:03:00.0", 0x7a31, 0x4001, "0000:03:00.0", 0, 3, 0, 0x7a314001u, "abcd0000:03:00.0"},
      // one ':' only: the bus (between the first and the last ':') is empty
      {"/p/03:1f.0", 0x7a31, 0x4001, "03:1f.0", 3, 0, 0x1f, 0x7a314001u, "03:1f.0"},
      {"/p/10000:04:02.1", 0x7a31, 0x4001, "0000:04:02.1", 0x10000, 4, 2, 0x7a314001u, "10000:04:02.1"},
      // fields that do not parse are 0; longer than the field: cut to 31
      {"/p/zz:yy:xx.w-0123456789abcdefghijklmnop", 0x7a31, 0x4001, "efghijklmnop", 0, 0, 0, 0x7a314001u,
       "zz:yy:xx.w-0123456789abcdefghij"},
  };
  // These devices are built directly on paths with no simulated board behind them, so only the
  // path text and the given ids feed the record. In the 10000:04:02.1 row the domain reads 0x10000
  // while the legacy id is its last 12 characters. The 37-character id in the last row keeps its
  // last 12 characters for the legacy field and its first 31 for busId.
  for (const Row& r : rows) {
    qzsml::QzDevice d(r.path, r.vendor, r.device);
    QzSmlPciInfo pci;
    // Filling the record with 0x5a first makes any field the call leaves unwritten show up as a
    // mismatch. The subsystem id must therefore read 0 even without subsystem files.
    std::memset(&pci, 0x5a, sizeof pci);
    EXPECT_EQ(d.GetPciInfo(&pci), QZ_SML_SUCCESS) << r.path;
    EXPECT_STREQ(pci.busIdLegacy, r.legacy) << r.path;
    EXPECT_EQ(pci.domain, r.domain) << r.path;
    EXPECT_EQ(pci.bus, r.bus) << r.path;
    EXPECT_EQ(pci.device, r.dev) << r.path;
    EXPECT_EQ(pci.pciDeviceId, r.pciDeviceId) << r.path;
    EXPECT_EQ(pci.pciSubsystemId, 0u) << r.path;  // no subsystem files
    EXPECT_STREQ(pci.busId, r.busId) << r.path;
  }
  // Subsystem id: vendor in the high half, device in the low half.
  SimBoard b = Board("0000:21:00.0");
  b.cardName = std::string(40, 'm');
  auto d = Make(b);
  QzSmlPciInfo pci{};
  EXPECT_EQ(d->GetPciInfo(&pci), QZ_SML_SUCCESS);
  // 0x7a310100 puts subsystem vendor 0x7a31 above subsystem device 0x100, the values
  // IdentityFields reads from a default board.
  EXPECT_EQ(pci.pciSubsystemId, 0x7a310100u);
  // Device record: texts cut to the field, the unnamed field untouched.
  QzSmlDeviceInfo info;
  std::memset(&info, 0x5a, sizeof info);
  EXPECT_EQ(d->GetDeviceInfo(&info), QZ_SML_SUCCESS);
  // The 40-character card name is cut to 31 characters plus the terminator. reserved keeps the
  // 0x5a fill because the call never writes it.
  EXPECT_EQ(std::string(info.modelName), std::string(31, 'm'));
  EXPECT_STREQ(info.busId, "0000:21:00.0");
  EXPECT_STREQ(info.uuid, "");
  EXPECT_EQ(info.reserved, 0x5a5a5a5a);
}

TEST_F(DeviceObject, DieCountAndDieId) {
  SimBoard b = Board("0000:05:00.0");
  b.dies = 2;
  b.dieId = 1;
  auto d = Make(b);
  // The count stays 1 until DetectDieCount is called, even on a two-die board.
  EXPECT_EQ(d->GetDieCount(), 1);  // until configured
  d->DetectDieCount();
  EXPECT_EQ(d->GetDieCount(), 2);
  EXPECT_TRUE(d->IsMultiDie());
  EXPECT_EQ(d->ReadDieId(), QZ_SML_SUCCESS);
  EXPECT_EQ(d->GetDieId(), 1);
  // As a VF the die id is not supported, whereas a board with no smi folder fails with a sysfs
  // error instead.
  d->SetKind(QZ_SML_DEVICE_KIND_VF);
  EXPECT_EQ(d->ReadDieId(), QZ_SML_ERROR_NOT_SUPPORTED);
  SimBoard none = Board("0000:06:00.0");
  none.smi = SimBoard::kNoSmi;
  EXPECT_EQ(Make(none)->ReadDieId(), QZ_SML_ERROR_SYSFS);
}

TEST_F(DeviceObject, DpcInformation) {
  SimBoard b = Board("0000:07:00.0");
  b.layoutNode = 4;
  auto d = Make(b);
  // The class folder is given with the temporary folder's prefix cut off, so the node root is a
  // path from the simulated root.
  d->SetLayoutNodeRoot(sim_.ClassDir().substr(dir_.path().size()) + "layout/nodes/");
  d->SetLayoutNodeId(4);
  const std::string props = sim_.NodeDir(4) + "/properties";
  struct Row {
    const char* text;
    QzSmlReturn rc;
    int count, mask0, mask1, mask2, perDpc;
  } rows[] = {
      // two masks taken, the third skipped; reading stops after ap_per_dpc
      {"dpc_count 2\nap_mask 3\nap_mask 12\nap_mask 48\nap_per_dpc 3\ndpc_count 5\n", QZ_SML_SUCCESS, 2, 3, 12, 0, 4},
      // no dpc_count line: 4, mask lines bounded by the zero count
      {"ap_mask 3\nap_per_dpc 1\n", QZ_SML_ERROR_SYSFS, 0, 0, 0, 0, 2},
      {"dpc_count 0\n", QZ_SML_ERROR_SYSFS, 0, 0, 0, 0, 0},
      {"", QZ_SML_ERROR_SYSFS, 0, 0, 0, 0, 0},
      // no room for the increment: 4, the count stays as it was
      {"dpc_count 2\nap_per_dpc 2147483647\n", QZ_SML_ERROR_SYSFS, 2, 0, 0, 0, 0},
  };
  // The rows share one properties file that is rewritten each time. In the first row, dpc_count 2
  // lets two masks in, ap_per_dpc 3 is reported as 4, and the later dpc_count 5 is never read.
  // 2147483647 leaves no room for that increment, so the call fails and apPerDpc stays 0.
  for (const Row& r : rows) {
    qztest::WriteFile(props, r.text);
    QzSmlDpcInfo dpc{};
    EXPECT_EQ(d->GetDpcInfo(&dpc, 0), r.rc) << r.text;
    EXPECT_EQ(dpc.dpcCount, r.count) << r.text;
    EXPECT_EQ(dpc.apMask[0], r.mask0) << r.text;
    EXPECT_EQ(dpc.apMask[1], r.mask1) << r.text;
    EXPECT_EQ(dpc.apMask[2], r.mask2) << r.text;
    EXPECT_EQ(dpc.apPerDpc, r.perDpc) << r.text;
  }
  // Die 1 reads properties1 instead of properties.
  qztest::WriteFile(sim_.NodeDir(4) + "/properties1", "dpc_count 1\nap_mask 9\n");
  QzSmlDpcInfo dpc{};
  EXPECT_EQ(d->GetDpcInfo(&dpc, 1), QZ_SML_SUCCESS);
  EXPECT_EQ(dpc.apMask[0], 9);
  d->SetChipFamily(1);
  // A device of chip family 1 has no DPC information.
  EXPECT_EQ(d->GetDpcInfo(&dpc, 0), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(DeviceObject, InactiveReasonFile) {
  SimBoard b = Board("0000:08:00.0");
  b.layoutNode = 6;
  auto d = Make(b);
  d->SetLayoutNodeRoot(sim_.ClassDir().substr(dir_.path().size()) + "layout/nodes/");
  d->SetLayoutNodeId(6);
  const std::string file = sim_.NodeDir(6) + "/inactive_reason";
  QzSmlInactiveReason r{};
  EXPECT_EQ(d->GetInactiveReasonOnDie(0, &r), QZ_SML_ERROR_NOT_SUPPORTED);  // missing
  struct Row {
    const char* text;
    QzSmlReturn rc;
    int code;
    const char* reason;
  } rows[] = {
      {"", QZ_SML_SUCCESS, 0, ""},
      {"abc\nx\n", QZ_SML_ERROR_SYSFS, -1, ""},
      {"5\n", QZ_SML_ERROR_SYSFS, 5, ""},  // code written, text missing: 4
      {"1\ndriver says no\n", QZ_SML_SUCCESS, 1, "driver says no"},
  };
  for (const Row& row : rows) {
    qztest::WriteFile(file, row.text);
    QzSmlInactiveReason out{};
    // code starts at -1, so a row can tell a code left alone ("abc") from one written before the
    // failure ("5").
    out.code = -1;
    EXPECT_EQ(d->GetInactiveReasonOnDie(0, &out), row.rc) << row.text;
    EXPECT_EQ(out.code, row.code) << row.text;
    EXPECT_STREQ(out.text, row.reason) << row.text;
  }
  // Die 1 reads inactive_reason1; a text longer than the field is cut.
  qztest::WriteFile(file + "1", "7\n" + std::string(100, 'z') + "\n");
  QzSmlInactiveReason out{};
  EXPECT_EQ(d->GetInactiveReasonOnDie(1, &out), QZ_SML_SUCCESS);
  EXPECT_EQ(out.code, 7);
  // The 100-character text is cut to 63 characters.
  EXPECT_EQ(std::string(out.text), std::string(63, 'z'));
  // As a GVM kind the call succeeds and sets the code to 0, not the 1 still written in die 0's
  // file.
  d->SetKind(QZ_SML_DEVICE_KIND_GVM);
  out.code = 9;
  EXPECT_EQ(d->GetInactiveReasonOnDie(0, &out), QZ_SML_SUCCESS);
  EXPECT_EQ(out.code, 0);
}

TEST_F(DeviceObject, VfRelationsThroughTheContext) {
  SimBoard parent = Board("0000:80:00.0");
  parent.bound = true;
  parent.layoutNode = SimBoard::kNoNode;
  parent.vfs = {{3, "0000:80:00.1", true}};
  sim_.AddBoard(parent);
  SimBoard vf = Board("0000:80:00.1");
  vf.isVf = true;
  vf.rootPort = "0000:00:01.0";
  sim_.AddBoard(vf);
  qzsml::QzSmlContext& c = qzsml::QzSmlContext::Instance();
  c.SetSysfsRoot("");
  c.SetManagerPath("");
  ASSERT_EQ(qzSmlExInitWithFlags(1), QZ_SML_SUCCESS);  // under this fixture's root guard
  auto p = c.GetDevice(100);
  auto child = c.GetDevice(0);
  ASSERT_TRUE(p && child);
  // GetVfNumber maps a VF index to the number in the parent's vfs entry, 3, and an unknown index
  // such as 55 gives -1.
  EXPECT_EQ(p->GetVfNumber(0), 3);
  EXPECT_EQ(p->GetVfNumber(55), -1);
  // The VF links to the same parent object the context returns, and the parent itself has no
  // parent.
  EXPECT_EQ(child->GetParentDevice(), p.get());
  EXPECT_EQ(p->GetParentDevice(), nullptr);
  EXPECT_EQ(p->GetChildCount(), 1u);
  EXPECT_EQ(p->GetVfTable().at("0000:80:00.1").state, 2);
  int active = 0;
  // A bound parent is expected to report active state 1.
  EXPECT_EQ(p->GetActiveState(&active), QZ_SML_SUCCESS);
  EXPECT_EQ(active, 1);
}

}  // namespace
