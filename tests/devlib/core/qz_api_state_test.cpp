// The flat API before any start-up, and read members from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/qz_api_frame.h"
#include "core/qz_context.h"
#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

using qzsml::QzPower;
using qzsml::QzServiceManager;
namespace frame = qzsml::frame;

// Runs in a fresh process of this program: the library was never started.
TEST(BeforeStartUp, MembersAnswerWithCodesOnly) {
  // When this returns true, the checks below are left to the fresh process, where no start-up took
  // place.
  if (qztest::RanInFreshProcess("BeforeStartUp.*")) return;
  EXPECT_FALSE(QzServiceManager::Instance().GetPower());
  // Count members have no code to return, so they report 0 before start-up.
  EXPECT_EQ(qzSmlExGetDeviceCount(), 0);
  EXPECT_EQ(qzSmlExGetGvmDeviceCount(), 0);
  EXPECT_EQ(qzSmlExGetNicCount(), 0u);
  const int sentinel = -7;
  int value = sentinel;
  unsigned count = 99;
  QzSmlDeviceInfo info{};
  QzSmlInactiveReason reason{};
  // Every device-indexed member refuses with k6, since no device is registered.
  EXPECT_EQ(qzSmlExGetDeviceInfo(0, &info), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetDieCount(0, &count), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetPciePowerState(0, &value), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetDeviceActiveState(0, &value), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetInactiveReason(0, &reason), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetInactiveReasonByDie(0, 0, &reason), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(qzSmlExGetInactiveDeviceInfo(0, &info), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  char name[8] = "x";
  EXPECT_EQ(qzSmlExGetNicName(0, sizeof name, name), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  char local[8] = "x";
  char remote[8] = "x";
  unsigned len = sizeof local;
  // These members read system files rather than the device registry, so they fail with
  // QZ_SML_ERROR_SYSFS instead.
  EXPECT_EQ(qzSmlExGetLayoutUuid(local, remote, &len), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(qzSmlExGetSystemMaintenanceMode(&count), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(qzSmlExSetSystemMaintenanceMode(1), QZ_SML_ERROR_SYSFS);
  int index = 0;
  // Success with index 9999 is the expected answer for a GPU id no device carries.
  EXPECT_EQ(qzSmlExGetDeviceIndexByGpuId(5, &index), QZ_SML_SUCCESS);
  EXPECT_EQ(index, 9999);
  int indexes[4] = {-1, -1, -1, -1};
  // Succeeds with an empty registry and writes 0 into the first entry.
  EXPECT_EQ(qzSmlExGetInactiveDeviceIndexes(indexes), QZ_SML_SUCCESS);
  EXPECT_EQ(indexes[0], 0);
  // A member without device lookup meets the empty registry: a code.
  EXPECT_EQ(frame::RawServiceMember(frame::NotNull(&value), &QzServiceManager::GetPower,
                                    [&](QzPower& p) { return p.GetPciePowerState("0000:03:00.0", &value); }),
            QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  // Every refused call left its outputs as they were before.
  EXPECT_EQ(value, sentinel);
  EXPECT_EQ(count, 99u);
}

TEST(ConcurrentReads, ReadMembersFromSeveralThreads) {
  qztest::TempDir dir;
  // The example machine is copied so the library reads a private tree for this test only.
  qztest::CopyTree(qztest::ExampleMachine(), dir.path());
  qztest::SimLibraryGuard library(dir.path());
  ASSERT_EQ(library.startCode(), QZ_SML_SUCCESS);

  // Index 100 is the board bound to the virtualisation driver; index 3, the unusable one, is asked
  // only for its inactive reason.
  const int indexes[] = {0, 1, 2, 100};
  // Atomic because all six reader threads may count at once.
  std::atomic<int> mismatches{0};
  auto reader = [&] {
    for (int round = 0; round < 50; ++round) {
      if (qzSmlExGetDeviceCount() != 3 || qzSmlExGetGvmDeviceCount() != 1) ++mismatches;
      for (int index : indexes) {
        QzSmlDeviceInfo info{};
        unsigned dies = 0;
        int state = -1;
        if (qzSmlExGetDeviceInfo(index, &info) != QZ_SML_SUCCESS || info.index != index) ++mismatches;
        // Index 0 is the two-die board; each other listed device has one die.
        if (qzSmlExGetDieCount(index, &dies) != QZ_SML_SUCCESS || dies != (index == 0 ? 2u : 1u)) ++mismatches;
        if (qzSmlExGetPciePowerState(index, &state) != QZ_SML_SUCCESS || state != 0) ++mismatches;
      }
      QzSmlInactiveReason reason{};
      if (qzSmlExGetInactiveReason(3, &reason) != QZ_SML_SUCCESS || reason.code != 102) ++mismatches;
      QzSmlDpcInfo dpc{};
      if (qzSmlExGetDpcInfo(0, &dpc) != QZ_SML_SUCCESS || dpc.dpcCount != 2) ++mismatches;
      char name[16];
      if (qzSmlExGetNicName(0, sizeof name, name) != QZ_SML_SUCCESS || std::string(name) != "mlx5_0") ++mismatches;
      unsigned mode = 7;
      if (qzSmlExGetSystemMaintenanceMode(&mode) != QZ_SML_SUCCESS || mode != 0) ++mismatches;
    }
  };
  std::vector<std::thread> threads;
  // Six threads each make 50 rounds of reads with no locking in the test, so any shared state the
  // library mutates would show up as mismatches.
  for (int t = 0; t < 6; ++t) threads.emplace_back(reader);
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
