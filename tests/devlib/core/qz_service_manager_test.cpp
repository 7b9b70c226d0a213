// The service registry across start-ups.
#include <gtest/gtest.h>

#include <memory>

#include "core/qz_service_manager.h"
#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

using qzsml::QzServiceManager;

TEST(ServiceRegistry, EveryStartUpMakesNewServicesAndOldCopiesKeepWorking) {
  qztest::TempDir dir;
  qztest::CopyTree(qztest::ExampleMachine(), dir.path());
  qztest::SimLibraryGuard library(dir.path());
  ASSERT_EQ(library.startCode(), QZ_SML_SUCCESS);

  std::shared_ptr<qzsml::QzPower> before = QzServiceManager::Instance().GetPower();
  ASSERT_TRUE(before);
  EXPECT_EQ(QzServiceManager::Instance().GetPower(), before);  // the same until the next start-up
  ASSERT_EQ(qzSmlExInit(), QZ_SML_SUCCESS);                    // not forced: services still renewed
  std::shared_ptr<qzsml::QzPower> after = QzServiceManager::Instance().GetPower();
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  int state = -1;
  EXPECT_EQ(before->GetPciePowerState("0000:1a:00.0", &state), QZ_SML_SUCCESS);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(before.use_count(), 1);  // the registry let go of it
}

}  // namespace
