/*
 * Tests the per-path attribute locks. AttributeMutex hands back one object for each path string,
 * and a thread already holding AttributeLock or DebugfsSelectionLock can take it again. A
 * concurrent case has eight threads lock one path 200 times each and checks that no two are ever
 * inside at once.
 */
#include "core/qz_attr_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "maintenance/qz_debugfs_lock.h"

namespace {

TEST(AttributeLock, OneMutexPerPath) {
  EXPECT_EQ(&qzsml::AttributeMutex("/sys/a/smi/showvc"), &qzsml::AttributeMutex("/sys/a/smi/showvc"));
  EXPECT_NE(&qzsml::AttributeMutex("/sys/a/smi/showvc"), &qzsml::AttributeMutex("/sys/a/smi1/showvc"));
}

TEST(AttributeLock, ASequenceMayTakeItsLockAgain) {
  auto outer = qzsml::AttributeLock("/sys/a/smi/showclocks");
  auto inner = qzsml::AttributeLock("/sys/a/smi/showclocks");
  EXPECT_TRUE(inner.owns_lock());
  auto debugfs = qzsml::DebugfsSelectionLock();
  auto again = qzsml::DebugfsSelectionLock();
  EXPECT_TRUE(again.owns_lock());
}

TEST(AttributeLockConcurrent, HoldersOfOnePathNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto hold = qzsml::AttributeLock(std::string("/sys/b/smi/didtctl"));
        // A nonzero count before the increment means another thread held the same path's lock at
        // that moment.
        if (inside.fetch_add(1) != 0) overlap = true;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlap);
}

}  // namespace
