// The MMIO window check over memory-map fixtures.
#include <gtest/gtest.h>

#include <string>

#include "maintenance/qz_vbios_check_mmio.h"
#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"
#include "devlib/maintenance/qz_maint_test_util.h"

namespace qztest {
namespace {

using qzsml::QzVbiosCheckMmio;

// Bus ids of the two boards added in SetUp.
constexpr char kGpuA[] = "0000:1a:00.0";
constexpr char kGpuB[] = "0000:3b:00.0";

class MmioCheckTest : public MaintMachineTest {
 protected:
  // Two GPUs on the machine. The checked device is A, with chip family 2, whose need the table's
  // figures use.
  void SetUp() override {
    MaintMachineTest::SetUp();
    SimBoard a;
    a.busId = kGpuA;
    sim_->AddBoard(a);
    SimBoard b;
    b.busId = kGpuB;
    sim_->AddBoard(b);
    Start();
    info_.chipFamily = 2;
    std::snprintf(info_.busId, sizeof info_.busId, "%s", kGpuA);
  }
  // Writes the memory map under the test root, then checks it with a fresh checker.
  QzSmlReturn Check(const std::string& iomem) {
    WriteFile(dir_ / "proc/iomem", iomem);
    QzVbiosCheckMmio check;
    return check.CheckMmioSpace(info_);
  }
  QzSmlDeviceInfo info_{};
};

// 512 GiB window (0x8000000000 bytes); one GPU needs 0x4004800000.
TEST_F(MmioCheckTest, WindowTable) {
  struct Case {
    const char* name;
    const char* iomem;
    QzSmlReturn expected;
  };
  // Window 0x38000000000-0x3ffffffffff is 0x8000000000 bytes. Room is the window less its non-GPU
  // entries. Two GPUs need 2 × 0x4004800000 = 0x8009000000, over the window. 256 GiB
  // (0x4000000000) of other devices leaves less than 0x4004800000. A 16 MiB last window is checked
  // and fails. An other-device size past the window leaves 0. Lines that do not parse are skipped.
  const Case cases[] = {
      {"one GPU in 512 GiB, bridge and a 1 MiB device below it",
       "38000000000-3ffffffffff : PCI Bus 0000:00\n"
       "  38000000000-380ffffffff : 0000:1a:00.0\n"
       "  38100000000-381ffffffff : PCI Bus 0000:3c\n"
       "    38100000000-381000fffff : 0000:3c:00.0\n",
       QZ_SML_SUCCESS},
      {"two GPUs need twice the room",
       "38000000000-3ffffffffff : PCI Bus 0000:00\n"
       "  38000000000-380ffffffff : 0000:1a:00.0\n"
       "  38100000000-381ffffffff : 0000:3b:00.0\n",
       QZ_SML_ERROR_MMIO_SPACE_INSUFFICIENT},
      {"other devices take the room",
       "38000000000-3ffffffffff : PCI Bus 0000:00\n"
       "  38000000000-380ffffffff : 0000:1a:00.0\n"
       "  3a000000000-3dfffffffff : 0000:99:00.0\n",
       QZ_SML_ERROR_MMIO_SPACE_INSUFFICIENT},
      {"a window without GPUs never fails",
       "e0000000-efffffff : PCI Bus 0000:00\n"
       "  e0000000-efffffff : 0000:99:00.0\n",
       QZ_SML_SUCCESS},
      {"GPU in the last window of the file",
       "00000000-00000fff : Reserved\n"
       "e0000000-e0ffffff : PCI Bus 0000:00\n"
       "  e0000000-e00fffff : 0000:1a:00.0\n",
       QZ_SML_ERROR_MMIO_SPACE_INSUFFICIENT},
      {"deeper children count like direct ones",
       "38000000000-3ffffffffff : PCI Bus 0000:00\n"
       "  38000000000-381ffffffff : PCI Bus 0000:1a\n"
       "    38000000000-380ffffffff : PCI Bus 0000:1b\n"
       "      38000000000-380ffffffff : 0000:1a:00.0\n"
       "      3c000000000-3ffffffffff : 0000:99:00.0\n",
       QZ_SML_ERROR_MMIO_SPACE_INSUFFICIENT},
      {"a sum of other entries beyond the window saturates at 0",
       "e0000000-efffffff : PCI Bus 0000:00\n"
       "  e0000000-e00fffff : 0000:1a:00.0\n"
       "  0-fffffffffffffffe : 0000:99:00.0\n",
       QZ_SML_ERROR_MMIO_SPACE_INSUFFICIENT},
      {"malformed and out-of-range lines are skipped",
       "38000000000-3ffffffffff : PCI Bus 0000:00\n"
       "  38000000000-380ffffffff : 0000:1a:00.0\n"
       "  zz-yy : 0000:99:00.0\n"
       "  10000000000000000-10000000000000001 : 0000:99:00.1\n"
       "  38100000000 : 0000:99:00.2\n",
       QZ_SML_SUCCESS},
      {"an unreadable map passes", nullptr, QZ_SML_SUCCESS},
  };
  for (const Case& c : cases) {
    // The unreadable case removes the map instead of writing one.
    if (c.iomem == nullptr) {
      std::remove((dir_ / "proc/iomem").c_str());
      QzVbiosCheckMmio check;
      EXPECT_EQ(check.CheckMmioSpace(info_), c.expected) << c.name;
      continue;
    }
    EXPECT_EQ(Check(c.iomem), c.expected) << c.name;
  }
}

TEST_F(MmioCheckTest, WindowsOfOneNameAreMerged) {
  WriteFile(dir_ / "proc/iomem",
            "e0000000-efffffff : PCI Bus 0000:00\n"
            "  e0000000-e00fffff : 0000:1a:00.0\n"
            "  e0100000-e01fffff : other\n"
            "f0000000-f0ffffff : Reserved\n"
            "e0000000-efffffff : PCI Bus 0000:00\n"
            "  e0000000-e000ffff : 0000:1a:00.0\n"
            "    e0200000-e02fffff : 0000:3b:00.0\n");
  // A checker given the map path and the GPU bus ids directly, so ParseIomem can be called alone.
  QzVbiosCheckMmio check("/proc/iomem", {kGpuA, kGpuB});
  auto windows = check.ParseIomem();
  // Only one window results: both "PCI Bus 0000:00" entries merge, and the Reserved entry adds
  // none.
  ASSERT_EQ(windows.size(), 1u);
  const qzsml::QzMmioWindow& w = windows.at("PCI Bus 0000:00");
  // Room is summed over both copies, 2 × 0x10000000, less the one non-GPU entry of 0x100000.
  EXPECT_EQ(w.freeSpace, 2 * 0x10000000ull - 0x100000);
  // GPU A's two entries add up: 0x100000 + 0x10000.
  EXPECT_EQ(w.gpuSizes.at(kGpuA), 0x100000ull + 0x10000);
  // GPU B counts even though nested under GPU A.
  EXPECT_EQ(w.gpuSizes.at(kGpuB), 0x100000ull);
}

TEST_F(MmioCheckTest, SkippedWithSriovOrAVirtualisationBoard) {
  const std::string tight =
      "e0000000-efffffff : PCI Bus 0000:00\n"
      "  e0000000-e00fffff : 0000:1a:00.0\n";
  // A 256 MiB window with GPU A fails as long as nothing skips the check.
  EXPECT_EQ(Check(tight), QZ_SML_ERROR_MMIO_SPACE_INSUFFICIENT);
  WriteFile(sim_->PciDir(kGpuA) + "/sriov_totalvfs", "4\n");
  // An sriov_totalvfs file of 4 on the checked board skips the check.
  EXPECT_EQ(Check(tight), QZ_SML_SUCCESS);
  std::remove((sim_->PciDir(kGpuA) + "/sriov_totalvfs").c_str());
  SimBoard gvm;
  gvm.busId = "0000:af:00.0";
  gvm.bound = true;
  gvm.layoutNode = SimBoard::kNoNode;
  // A bound board without a layout node added to the machine also makes the check pass, once the
  // library restarts.
  sim_->AddBoard(gvm);
  ASSERT_EQ(library_->Restart(), QZ_SML_SUCCESS);
  EXPECT_EQ(Check(tight), QZ_SML_SUCCESS);
}

}  // namespace
}  // namespace qztest
