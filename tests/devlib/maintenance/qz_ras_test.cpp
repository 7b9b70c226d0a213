// RAS service through the flat members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qz_memory_test_support.h"
#include "qzsml.h"

namespace {

using memtest::DieRel;
using qztest::WriteFile;

// Die 0 folder of device 0 in real-machine form; At() places it under the copy's root.
const std::string kDev0 = "/sys/bus/pci/devices/0000:1a:00.0/smi/";

class Ras : public memtest::MemoryExampleTest {};
class RasGuards : public memtest::MemoryVariantsTest {};

constexpr uint32_t kCallerValue = 0xc0ffee;

TEST_F(Ras, ErrorCountsOfKnownBlocks) {
  WriteFile(At(kDev0 + "rasshowcount"),
            "block ce ue\nmc 0 0\ndma0 3 1\nVpud7 0 2\nnosuch 9 9\npcie 4 x\nccx1 5 6\n");
  QzSmlRasErrorCountInfo out{};
  // Marks every reserved field, so a write to any of them shows, including in entries past
  // entryCount.
  for (QzSmlRasErrorCountEntry& e : out.entries) e.reserved = kCallerValue;
  ASSERT_EQ(qzSmlExGetRasErrorCount(0, &out), QZ_SML_SUCCESS);
  // Six data lines after the header give four entries: "nosuch" is skipped and the "pcie 4 x"
  // entry is replaced by the next line.
  ASSERT_EQ(out.entryCount, 4u);
  struct Expected {
    int block, count1, count2;
  };
  const Expected expected[] = {{0, 0, 0}, {25, 3, 1}, {24, 0, 2}, {10, 5, 6}};  // "pcie 4 x" was overwritten
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out.entries[i].blockId, expected[i].block) << i;
    EXPECT_EQ(out.entries[i].count1, expected[i].count1) << i;
    EXPECT_EQ(out.entries[i].count2, expected[i].count2) << i;
    EXPECT_EQ(out.entries[i].reserved, kCallerValue) << i;  // never written
  }
}

// The status column is read as decimal and the value column as hexadecimal, with or without a 0x
// prefix.
TEST_F(Ras, StatusReadsDecimalThenHexadecimal) {
  WriteFile(At(kDev0 + "rasshowstatus"), "block status value\ndma2 5 1f\ndma2 0x5 1f\nmc 7 0x80000001\n");
  QzSmlRasStatusInfo out{};
  ASSERT_EQ(qzSmlExGetRasStatusByDie(0, 0, &out), QZ_SML_SUCCESS);
  ASSERT_EQ(out.entryCount, 2u);
  EXPECT_EQ(out.entries[0].blockId, 27u);
  EXPECT_EQ(out.entries[0].status, 5u);
  // "1f" read as hexadecimal: 0x1f = 31.
  EXPECT_EQ(out.entries[0].value, 31);
  EXPECT_EQ(out.entries[1].blockId, 0u);  // "dma2 0x5 1f" is not counted
  EXPECT_EQ(out.entries[1].status, 7u);
  // 0x80000001 does not fit a positive int32, so the value is its two's-complement
  // reinterpretation.
  EXPECT_EQ(out.entries[1].value, static_cast<int32_t>(0x80000001u));
}

// 130 data lines against a 128-entry record: entryCount stops at 128, and entries[127] holding 127
// shows the first 128 lines were kept in order.
TEST_F(Ras, EntriesStopAtTheRecordSize) {
  std::string text = "block ce ue\n";
  for (int i = 0; i < 130; ++i) text += "dma1 " + std::to_string(i) + " 0\n";
  WriteFile(At(kDev0 + "rasshowcount"), text);
  QzSmlRasErrorCountInfo out{};
  ASSERT_EQ(qzSmlExGetRasErrorCount(0, &out), QZ_SML_SUCCESS);
  EXPECT_EQ(out.entryCount, 128u);
  EXPECT_EQ(out.entries[127].count1, 127);
}

// Each text leaves no usable entry: header only, empty, or a header followed only by an unknown
// block; both readers must report a sysfs error rather than success with zero entries.
TEST_F(Ras, NothingToCountIsAFailure) {
  struct Row {
    const char* what;
    const char* text;
  };
  for (const Row& r : {Row{"header only", "block ce ue\n"}, Row{"empty", ""}, Row{"unknown blocks only", "h\nfoo 1 1\n"}}) {
    WriteFile(At(kDev0 + "rasshowcount"), r.text);
    WriteFile(At(kDev0 + "rasshowstatus"), r.text);
    QzSmlRasErrorCountInfo counts{};
    QzSmlRasStatusInfo status{};
    EXPECT_EQ(qzSmlExGetRasErrorCount(0, &counts), QZ_SML_ERROR_SYSFS) << r.what;
    EXPECT_EQ(qzSmlExGetRasStatus(0, &status), QZ_SML_ERROR_SYSFS) << r.what;
  }
}

// The flat member on two-die device 0 writes both dies, the by-die member writes only the die
// named, and text with a line end is refused before anything is written, so the log holds exactly
// three lines.
TEST_F(Ras, InjectionWritesEveryDieAndRefusesLineEnds) {
  EXPECT_EQ(qzSmlExInjectRasError(0, "dma0"), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExInjectRasErrorByDie(1, 0, "any text"), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExInjectRasError(0, "mc\nccx0"), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExInjectRasErrorByDie(0, 1, "mc\r"), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{DieRel("0000:1a:00.0", 0) + "rasinject\tdma0",
                                                    DieRel("0000:1a:00.0", 1) + "rasinject\tdma0",
                                                    DieRel("0000:3b:00.0", 0) + "rasinject\tany text"}));
}

// On the VF board all three members are refused and nothing is written, while the family 1 board's
// count read still succeeds.
TEST_F(RasGuards, VirtualFunction) {
  QzSmlRasErrorCountInfo counts{};
  QzSmlRasStatusInfo status{};
  EXPECT_EQ(qzSmlExGetRasErrorCount(memtest::kVfDevice, &counts), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetRasStatus(memtest::kVfDevice, &status), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExInjectRasError(memtest::kVfDevice, "mc"), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(log_->Lines().empty());
  EXPECT_EQ(qzSmlExGetRasErrorCount(memtest::kFamily1Device, &counts), QZ_SML_SUCCESS);
}

}  // namespace
