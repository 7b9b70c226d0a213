// Threads on the shared attribute files and the shared debugfs register
// window (run under ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qz_memory_test_support.h"
#include "qzsml.h"

namespace {

using qztest::WriteFile;

// Rounds per thread; the log check below needs every round of every thread to leave exactly two
// lines.
constexpr int kRounds = 25;

class MemoryConcurrent : public memtest::MemoryExampleTest {};
class CxlConcurrent : public memtest::MemoryVariantsTest {};

// Two config-id readers on different boards and one register reader share the debugfs selection
// file and register window; each call writes a selection and then its access, and the log shows
// whether another thread's write ever landed between such a pair.
TEST_F(MemoryConcurrent, ConcurrentSelectionsNeverInterleave) {
  std::atomic<int> failures{0};
  auto ycore = [&](int device) {
    for (int i = 0; i < kRounds; ++i) {
      int id = 0;
      // Each failed round adds one; the counter is atomic because all three threads update it.
      if (qzSmlExGetYcoreConfigId(device, &id) != QZ_SML_SUCCESS || id != 0xc1f) ++failures;
    }
  };
  auto registers = [&] {
    for (int i = 0; i < kRounds; ++i) {
      uint32_t value = 0;
      unsigned count = 1;
      // Die 1 of device 0, the two-die board, one value at offset 0x62c00.
      if (qzSmlExReadRegisterByDie(0, 1, 0x62c00, &value, &count) != QZ_SML_SUCCESS || value != 0xbeef) ++failures;
    }
  };
  std::thread a(ycore, memtest::kTwoDieDevice);
  std::thread b(ycore, memtest::kOneDieDevice);
  std::thread c(registers);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures.load(), 0);
  // Every selection is followed at once by the one access made for it.
  const std::vector<std::string> lines = log_->Lines();
  // Two lines per call, three threads, kRounds calls each: 2 × 3 × 25 = 150 lines.
  ASSERT_EQ(lines.size(), 2u * 3 * kRounds);
  int selections[3] = {};
  // Pairs start at even indexes, so one stray line shifts every later pair and fails many checks
  // at once.
  for (size_t i = 0; i < lines.size(); i += 2) {
    const std::string& select = lines[i];
    const std::string& access = lines[i + 1];
    // The selection value tells which thread wrote the pair; both config-id threads expect the
    // same reg_dump access.
    if (select == "sys/kernel/debug/qzcd/select_gpu_id\t1001") {
      ++selections[0];
      EXPECT_EQ(access, "sys/kernel/debug/qzcd/reg_dump\t0x00400be0") << i;
    } else if (select == "sys/kernel/debug/qzcd/select_gpu_id\t1002") {
      ++selections[1];
      EXPECT_EQ(access, "sys/kernel/debug/qzcd/reg_dump\t0x00400be0") << i;
    } else if (select == "sys/kernel/debug/qzcd/select_gpu_id\t66537") {
      ++selections[2];
      // The register read's access carries its offset 0x62c00, padded to eight hex digits.
      EXPECT_EQ(access, "sys/kernel/debug/qzcd/reg_dump\t0x00062c00") << i;
    } else {
      ADD_FAILURE() << "line " << i << " is no selection: " << select;
    }
  }
  // Each count equal to kRounds shows that no call lost its selection line.
  EXPECT_EQ(selections[0], kRounds);
  EXPECT_EQ(selections[1], kRounds);
  EXPECT_EQ(selections[2], kRounds);
}

// Two threads dump all 32 bits of row 10 or row 11 while two others reread device 0's
// coefficients, all through the one replies file, so a mixed-up exchange would hand a thread
// another request's reply.
TEST_F(MemoryConcurrent, ConcurrentFuseRequestsGetTheirOwnReplies) {
  // Rows 10 and 11 get distinct values so that a swapped reply shows as a wrong value.
  qztest::SimFuseRows rows = qztest::DefaultFuseRows();
  rows[10] = 0xaaaa0a0a;
  rows[11] = 0xbbbb0b0b;
  WriteFile(At("/sys/bus/pci/devices/0000:1a:00.0/smi/fusedump.replies"),
            qztest::FuseReplies(rows, {{10, 0, 10, 31}, {11, 0, 11, 31}}));
  QzSmlFuseCoefficientInfo reference{};
  // Read before any thread starts; it is the single-threaded result that every coefficient thread
  // must match.
  ASSERT_EQ(qzSmlExGetFuseCoefficients(0, &reference), QZ_SML_SUCCESS);

  std::atomic<int> failures{0};
  auto dump = [&](int row, uint64_t expected) {
    for (int i = 0; i < kRounds; ++i) {
      uint64_t out[QZ_SML_FUSE_DUMP_SIZE] = {};
      // A round passes only with the first word 1 and the second equal to that row's value.
      if (qzSmlExDumpFuseBits(0, row, 0, row, 31, out) != QZ_SML_SUCCESS || out[0] != 1 || out[1] != expected) {
        ++failures;
      }
    }
  };
  auto coefficients = [&] {
    for (int i = 0; i < 3; ++i) {
      QzSmlFuseCoefficientInfo c{};
      // Whole-struct byte comparison; both structs start zero-initialised.
      if (qzSmlExGetFuseCoefficients(0, &c) != QZ_SML_SUCCESS || std::memcmp(&c, &reference, sizeof c) != 0) {
        ++failures;
      }
    }
  };
  std::thread a(dump, 10, 0xaaaa0a0au);
  std::thread b(dump, 11, 0xbbbb0b0bu);
  std::thread c(coefficients);
  std::thread d(coefficients);
  a.join();
  b.join();
  c.join();
  d.join();
  EXPECT_EQ(failures.load(), 0);
}

// Identity reads on two boards run beside repeated config reads on one of them; each thread checks
// only its own expected result.
TEST_F(CxlConcurrent, ConcurrentCxlCallsRunClean) {
  std::atomic<int> failures{0};
  auto identity = [&](int device) {
    for (int i = 0; i < 10; ++i) {
      char status[QZ_SML_CXL_STATUS_SIZE];
      QzSmlCxlDeviceInfo info{};
      if (qzSmlExGetCxlDeviceIdentity(device, status, &info) != QZ_SML_SUCCESS ||
          std::strcmp(info.serial, "04-03-02-01-08-07-06-05") != 0) {
        ++failures;
      }
    }
  };
  auto config = [&] {
    for (int i = 0; i < 10; ++i) {
      char status[QZ_SML_CXL_STATUS_SIZE];
      int out[2];
      // The mailbox holds an identity response: the header check fails.
      if (qzSmlExGetCxlConfig(memtest::kIsa150Device, status, out) != QZ_SML_ERROR_UNEXPECTED ||
          std::strcmp(status, "Cxl wait check header failed") != 0) {
        ++failures;
      }
    }
  };
  std::thread a(identity, memtest::kIsa150Device);
  std::thread b(identity, memtest::kIsa16Device);
  std::thread c(config);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
