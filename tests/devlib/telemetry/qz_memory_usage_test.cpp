// Memory use through qzSmlExGetMemoryUsage (the memory monitor's read) and
// its per-die twin.
#include <gtest/gtest.h>

#include "qz_sensors_fixture.h"
#include "qzsml.h"

namespace qztest {
namespace {

class MemoryUsageTest : public SensorsMachineTest {};

// Checks all six fields in one call, in the order HBM total and used, VRAM total and used, XTT
// total and used.
void ExpectMemory(const QzSmlMemoryUsageInfo& m, int64_t hbmTotal, int64_t hbmUsed, int64_t vramTotal, int64_t vramUsed,
                  int64_t xttTotal, int64_t xttUsed) {
  EXPECT_EQ(m.hbmVramTotal, hbmTotal);
  EXPECT_EQ(m.hbmVramUsed, hbmUsed);
  EXPECT_EQ(m.vramTotal, vramTotal);
  EXPECT_EQ(m.vramUsed, vramUsed);
  EXPECT_EQ(m.xttTotal, xttTotal);
  EXPECT_EQ(m.xttUsed, xttUsed);
}

TEST_F(MemoryUsageTest, OneDieDeviceIsItsFiles) {
  QzSmlMemoryUsageInfo m = Untouched<QzSmlMemoryUsageInfo>();
  ASSERT_EQ(qzSmlExGetMemoryUsage(kOneDie, &m), QZ_SML_SUCCESS);
  ExpectMemory(m, 16777216, 2097152, 8388608, 1048576, 33554432, 131072);
}

// The totals follow from the die values in the comment below. HBM is 8388608 + 8388608 = 16777216
// total and 1048576 + 1048576 = 2097152 used. VRAM used is 1048576 + 1572864 = 2621440. XTT total
// and used are die 0's alone and are not added.
TEST_F(MemoryUsageTest, TwoDiesAddVramAndKeepDieZeroXtt) {
  QzSmlMemoryUsageInfo m = Untouched<QzSmlMemoryUsageInfo>();
  ASSERT_EQ(qzSmlExGetMemoryUsage(kTwoDie, &m), QZ_SML_SUCCESS);
  // Die 0: 8388608/1048576 HBM, 8388608/1048576 VRAM, xtt 131072 used;
  // die 1: the same HBM, VRAM 8388608/1572864, xtt 262144 used.
  ExpectMemory(m, 16777216, 2097152, 16777216, 2621440, 33554432, 131072);
  QzSmlMemoryUsageInfo one{};
  ASSERT_EQ(qzSmlExGetMemoryUsageByDie(kTwoDie, 1, &one), QZ_SML_SUCCESS);
  ExpectMemory(one, 8388608, 1048576, 8388608, 1572864, 33554432, 262144);
}

TEST_F(MemoryUsageTest, VirtualisationHostIsRefusedUntouched) {
  QzSmlMemoryUsageInfo m = Untouched<QzSmlMemoryUsageInfo>();
  EXPECT_EQ(qzSmlExGetMemoryUsage(kGvm, &m), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetMemoryUsageByDie(kGvm, 0, &m), QZ_SML_ERROR_NOT_SUPPORTED);
  // The refused calls leave m byte for byte as Untouched gave it, so neither the device read nor
  // the per-die read writes a partial result.
  EXPECT_TRUE(SameBytes(m, Untouched<QzSmlMemoryUsageInfo>()));
}

// Only die 1's file of the two-die device is broken. The call returns that die's error, and m
// still holds die 0's HBM total of 8388608 rather than a sum, so die 0 is written before die 1
// fails.
TEST_F(MemoryUsageTest, SecondDieFailureIsTheResult) {
  struct Case {
    const char* file;
    const char* text;  // nullptr: the file is removed
    QzSmlReturn code;
  };
  const Case cases[] = {
      {"showmemuse", nullptr, QZ_SML_ERROR_SYSFS},
      {"showmemuse", "hbm vram used: 1\nvram used: 2\n", QZ_SML_ERROR_SYSFS},  // a line missing
      {"showmeminfo", "hbm vram total: not supported\n", QZ_SML_ERROR_NOT_SUPPORTED},
      {"showmeminfo", "hbm vram total: lots\n", QZ_SML_ERROR_SYSFS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.text ? c.text : "(removed)"));
    // Smi(kTwoDie, 1) is die 1's attribute directory. The file is saved here and written back at
    // the end of each pass, so the next case starts from the example file.
    const std::string path = Smi(kTwoDie, 1) + c.file;
    const std::string saved = ReadFile(path);
    if (c.text == nullptr) {
      std::remove(path.c_str());
    } else {
      WriteFile(path, c.text);
    }
    QzSmlMemoryUsageInfo m{};
    EXPECT_EQ(qzSmlExGetMemoryUsage(kTwoDie, &m), c.code);
    EXPECT_EQ(m.hbmVramTotal, 8388608) << "die 0 stays as read";
    WriteFile(path, saved);
  }
}

TEST_F(MemoryUsageTest, MemberChecks) {
  QzSmlMemoryUsageInfo m{};
  EXPECT_EQ(qzSmlExGetMemoryUsage(kOneDie, nullptr), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExGetMemoryUsage(kNoDevice, &m), QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
  // Die 1 on the one-die device equals the die count, so it is refused as an invalid die.
  EXPECT_EQ(qzSmlExGetMemoryUsageByDie(kOneDie, 1, &m), QZ_SML_ERROR_INVALID_DIE);
}

}  // namespace
}  // namespace qztest
