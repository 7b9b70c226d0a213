// ECC service through the flat members, on simulated machines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qz_memory_test_support.h"
#include "qzsml.h"

namespace {

using memtest::DieRel;
using qztest::WriteFile;

// The sysfs attribute directories of die 0 and die 1 of device 0, and the device's own directory.
// Tests pass them through At() and rewrite files there to script what the simulated driver
// returns.
const std::string kDev0 = "/sys/bus/pci/devices/0000:1a:00.0/smi/";
const std::string kDev0Die1 = "/sys/bus/pci/devices/0000:1a:00.0/smi1/";
const std::string kDev0Pci = "/sys/bus/pci/devices/0000:1a:00.0/";

class Ecc : public memtest::MemoryExampleTest {};
class EccGuards : public memtest::MemoryVariantsTest {};

// Builds `lines` lines of the form "fieldN: value", with values 100 + i. Four lines make one scrub
// entry, so Groups(12) gives 3 entries with first values 100, 104 and 108. Groups(6) gives one
// full entry and two leftover lines.
std::string Groups(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += "field" + std::to_string(i) + ": " + std::to_string(100 + i) + "\n";
  return text;
}

// Selector 3 on die 1 yields the fixture's two entries. The single logged write shows the selector
// goes to die 1's attribute before its reply is read, and nothing is sent to die 0.
TEST_F(Ecc, ScrubEntriesOfASelector) {
  QzSmlEccScrubInfo items[4] = {};
  unsigned count = 4;
  ASSERT_EQ(qzSmlExGetEccScrubByDie(0, 1, 3, items, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(items[0].values[0], 1u);
  EXPECT_EQ(items[0].values[1], 34u);
  EXPECT_EQ(items[0].values[2], 256u);
  EXPECT_EQ(items[0].values[3], 8192u);
  EXPECT_EQ(items[1].values[3], 16384u);
  EXPECT_EQ(log_->Lines(), std::vector<std::string>{DieRel("0000:1a:00.0", 1) + "get_ecc_scrub\t3"});
}

TEST_F(Ecc, ScrubCountsAndFailures) {
  struct Row {
    const char* what;
    std::string reply;  // the reply to selector 0
    unsigned room;
    QzSmlReturn expected;
    unsigned count;  // *count afterwards
  };
  // On INSUFFICIENT_SIZE, *count becomes the number of entries available (3) while only the room
  // (1) is filled. After SYSFS or NOT_SUPPORTED failures *count keeps the caller's 4. An empty
  // reply succeeds with 0 entries.
  const Row rows[] = {
      {"room for 1 of 3 groups", Groups(12), 1, QZ_SML_ERROR_INSUFFICIENT_SIZE, 3},
      {"six lines: the half group is dropped", Groups(6), 4, QZ_SML_SUCCESS, 1},
      {"a line without ':'", "a: 1\nb 2\n", 4, QZ_SML_ERROR_SYSFS, 4},
      {"driver says not supported", "a: not supported\n", 4, QZ_SML_ERROR_NOT_SUPPORTED, 4},
      {"empty reply", "", 4, QZ_SML_SUCCESS, 0},
  };
  for (const Row& r : rows) {
    // The ".replies" script pairs the selector line "> 0" with the text the simulated attribute
    // hands back after that write.
    WriteFile(At(kDev0 + "get_ecc_scrub.replies"), "> 0\n" + r.reply);
    QzSmlEccScrubInfo items[4] = {};
    unsigned count = r.room;
    EXPECT_EQ(qzSmlExGetEccScrub(0, 0, items, &count), r.expected) << r.what;
    EXPECT_EQ(count, r.count) << r.what;
    // items is zeroed on each pass, so items[1] still being 0 proves the copy stopped at the one
    // slot offered.
    if (r.room == 1) {
      EXPECT_EQ(items[0].values[0], 100u) << r.what;
      EXPECT_EQ(items[1].values[0], 0u) << r.what;  // nothing past the room
    }
  }
}

TEST_F(Ecc, ScrubArgumentsAndUnreadableReply) {
  QzSmlEccScrubInfo items[2];
  unsigned count = 0;
  EXPECT_EQ(qzSmlExGetEccScrub(0, 0, items, &count), QZ_SML_ERROR_INVALID_ARGUMENT);
  count = 2;
  // Zero room and selector 8 are both refused before any driver write, as the empty log checks.
  EXPECT_EQ(qzSmlExGetEccScrub(0, 8, items, &count), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(log_->Lines().empty());
  // The selector is taken, but the reply cannot be read: a failure, not an
  // empty list.
  std::filesystem::remove(At(kDev0 + "get_ecc_scrub"));
  std::filesystem::remove(At(kDev0 + "get_ecc_scrub.replies"));
  std::filesystem::create_directory(At(kDev0 + "get_ecc_scrub"));
  EXPECT_EQ(qzSmlExGetEccScrub(0, 0, items, &count), QZ_SML_ERROR_SYSFS);
  // The failed read leaves *count at the 2 the caller passed.
  EXPECT_EQ(count, 2u);
}

TEST_F(Ecc, ScrubSettingLines) {
  // Values are written in hex with a flag between them. Enabling 31, 256, 8192 becomes "0x1f 1
  // 0x100 0x2000". The device-wide call writes that same line to die 0 and die 1. Disabling writes
  // the fixed line "0xf 0 0xf 0xf".
  EXPECT_EQ(qzSmlExEnableEccScrub(0, 31, 256, 8192), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExDisableEccScrubByDie(1, 0), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExEnableEccScrubByDie(1, 0, 0x1ffff, 0, 0x3fffffe0), QZ_SML_SUCCESS);
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{
                               DieRel("0000:1a:00.0", 0) + "set_ecc_scrub\t0x1f 1 0x100 0x2000",
                               DieRel("0000:1a:00.0", 1) + "set_ecc_scrub\t0x1f 1 0x100 0x2000",
                               DieRel("0000:3b:00.0", 0) + "set_ecc_scrub\t0xf 0 0xf 0xf",
                               DieRel("0000:3b:00.0", 0) + "set_ecc_scrub\t0x1ffff 1 0x0 0x3fffffe0",
                           }));
  log_->Clear();
  struct Row {
    unsigned a, b, c;
  };
  // Each row moves one argument just outside what is accepted. The first argument is tried at 0
  // and 0x20000 (0x1ffff passed above). The second is tried at 0x3fffffe1 (0 passed above). The
  // third is tried at 0 and 0x3fffffe1. None of them reaches the driver.
  for (const Row& r : {Row{0, 1, 1}, Row{0x20000, 1, 1}, Row{1, 0x3fffffe1, 1}, Row{1, 1, 0}, Row{1, 1, 0x3fffffe1}}) {
    EXPECT_EQ(qzSmlExEnableEccScrub(1, r.a, r.b, r.c), QZ_SML_ERROR_INVALID_ARGUMENT) << r.a << " " << r.b << " " << r.c;
  }
  EXPECT_TRUE(log_->Lines().empty());
  std::filesystem::remove(At(kDev0 + "set_ecc_scrub"));
  EXPECT_EQ(qzSmlExEnableEccScrubByDie(0, 0, 1, 1, 1), QZ_SML_ERROR_SYSFS);
}

TEST_F(Ecc, PcieAerCounters) {
  // Counters fill in file order, one per "name value" line. So correctable[0] is 4, correctable[2]
  // is 2, and the ninth line, the total, lands in correctable[8] as 6.
  WriteFile(At(kDev0Pci + "aer_dev_correctable"), "RxErr 4\nBadTLP 0\nBadDLLP 2\nRollover 0\nTimeout 0\n"
                                                  "NonFatalErr 0\nCorrIntErr 0\nHeaderOF 0\nTOTAL_ERR_COR 6\n");
  QzSmlPcieAerInfo aer{};
  ASSERT_EQ(qzSmlExGetPcieAerCounters(0, &aer), QZ_SML_SUCCESS);
  EXPECT_EQ(aer.correctable[0], 4);
  EXPECT_EQ(aer.correctable[2], 2);
  EXPECT_EQ(aer.correctable[8], 6);
  EXPECT_EQ(aer.fatal[17], 0);

  // The fixture's fatal and nonfatal texts are saved so every row starts from intact files and
  // breaks only one.
  const std::string fatal = qztest::ReadFile(At(kDev0Pci + "aer_dev_fatal"));
  const std::string nonFatal = qztest::ReadFile(At(kDev0Pci + "aer_dev_nonfatal"));
  struct Row {
    const char* what;
    const char* file;
    const char* text;  // nullptr removes the file
    QzSmlReturn expected;
  };
  for (const Row& r : {Row{"missing file", "aer_dev_fatal", nullptr, QZ_SML_ERROR_SYSFS},
                       Row{"short file", "aer_dev_fatal", "Undefined 0\n", QZ_SML_ERROR_SYSFS},
                       Row{"not supported", "aer_dev_nonfatal", "Undefined not supported\n", QZ_SML_ERROR_NOT_SUPPORTED}}) {
    WriteFile(At(kDev0Pci + "aer_dev_fatal"), fatal);
    WriteFile(At(kDev0Pci + "aer_dev_nonfatal"), nonFatal);
    if (r.text == nullptr) {
      std::filesystem::remove(At(kDev0Pci + r.file));
    } else {
      WriteFile(At(kDev0Pci + r.file), r.text);
    }
    QzSmlPcieAerInfo filled{};
    // The -7 is replaced by 4 even when the call fails. The correctable file is parsed before the
    // broken one, and its counts are not rolled back.
    filled.correctable[0] = -7;
    EXPECT_EQ(qzSmlExGetPcieAerCounters(0, &filled), r.expected) << r.what;
    EXPECT_EQ(filled.correctable[0], 4) << r.what;  // what was read before stays
  }
}

TEST_F(Ecc, HbmEccSwitch) {
  int enabled = -1;
  ASSERT_EQ(qzSmlExGetHbmEccEnabled(0, &enabled), QZ_SML_SUCCESS);
  EXPECT_EQ(enabled, 1);
  // Die 1's control reads "0x0" as disabled, while die 0 keeps the fixture's enabled value.
  WriteFile(At(kDev0Die1 + "hbmeccctrl"), "0x0\n");
  ASSERT_EQ(qzSmlExGetHbmEccEnabledByDie(0, 1, &enabled), QZ_SML_SUCCESS);
  EXPECT_EQ(enabled, 0);
  // Any nonzero value is written as 1, so 5 becomes "hbmeccctrl\t1" on both dies of the device.
  EXPECT_EQ(qzSmlExSetHbmEccEnabled(0, 5), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetHbmEccEnabledByDie(0, 1, 0), QZ_SML_SUCCESS);
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{DieRel("0000:1a:00.0", 0) + "hbmeccctrl\t1",
                                                    DieRel("0000:1a:00.0", 1) + "hbmeccctrl\t1",
                                                    DieRel("0000:1a:00.0", 1) + "hbmeccctrl\t0"}));
  // An empty control file is a SYSFS failure, while a "not supported" reply maps to NOT_SUPPORTED.
  WriteFile(At(kDev0 + "hbmeccctrl"), "");
  EXPECT_EQ(qzSmlExGetHbmEccEnabled(0, &enabled), QZ_SML_ERROR_SYSFS);
  WriteFile(At(kDev0 + "hbmeccctrl"), "not supported\n");
  EXPECT_EQ(qzSmlExGetHbmEccEnabled(0, &enabled), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(Ecc, MemoryEccCountersSumOverDies) {
  QzSmlMemoryEccInfo sum{};
  ASSERT_EQ(qzSmlExGetMemoryEccCounters(0, &sum), QZ_SML_SUCCESS);
  // The device-wide call adds each of the five counters over both dies. Die 0's first counter 1
  // plus die 1's "10", read as hex 16, gives 17.
  EXPECT_EQ(std::vector<uint32_t>(sum.counters, sum.counters + 5), (std::vector<uint32_t>{17, 2, 3, 4, 6}));
  QzSmlMemoryEccInfo die1{};
  ASSERT_EQ(qzSmlExGetMemoryEccCountersByDie(0, 1, &die1), QZ_SML_SUCCESS);
  EXPECT_EQ(die1.counters[0], 16u);  // "10" is hexadecimal

  // 0xffffffff from die 0 plus 2 from die 1 gives 0x100000001, which is kept as 1 in 32 bits.
  WriteFile(At(kDev0 + "ras_show_mem_ecc_info"), "a: ffffffff\nb: 0\nc: 0\nd: 0\ne: 0\n");
  WriteFile(At(kDev0Die1 + "ras_show_mem_ecc_info"), "a: 2\nb: 0\nc: 0\nd: 0\ne: 0\n");
  ASSERT_EQ(qzSmlExGetMemoryEccCounters(0, &sum), QZ_SML_SUCCESS);
  EXPECT_EQ(sum.counters[0], 1u);  // unsigned sums wrap
}

TEST_F(Ecc, MemoryEccCounterFailures) {
  struct Row {
    const char* what;
    const char* text;  // nullptr removes the file of die 1
    QzSmlReturn expected;
  };
  // Only die 1's file is broken. Die 0's counters are already added into sum when die 1 fails, so
  // counters[0] stays 1. A missing attribute maps to NOT_SUPPORTED, only the exact spelling "Not
  // Supported" counts as that reply, and four lines instead of five is SYSFS.
  const Row rows[] = {
      {"no such attribute", nullptr, QZ_SML_ERROR_NOT_SUPPORTED},
      {"driver's Not Supported", "a: 1\nb: Not Supported\n", QZ_SML_ERROR_NOT_SUPPORTED},
      {"lower-case not supported is a bad value", "a: 1\nb: not supported\n", QZ_SML_ERROR_SYSFS},
      {"four lines", "a: 1\nb: 1\nc: 1\nd: 1\n", QZ_SML_ERROR_SYSFS},
  };
  for (const Row& r : rows) {
    if (r.text == nullptr) {
      std::filesystem::remove(At(kDev0Die1 + "ras_show_mem_ecc_info"));
    } else {
      WriteFile(At(kDev0Die1 + "ras_show_mem_ecc_info"), r.text);
    }
    QzSmlMemoryEccInfo sum{};
    EXPECT_EQ(qzSmlExGetMemoryEccCounters(0, &sum), r.expected) << r.what;
    EXPECT_EQ(sum.counters[0], 1u) << r.what;  // die 0's counters stay
  }
}

TEST_F(EccGuards, VirtualFunctionAndIsa15) {
  QzSmlEccScrubInfo items[1];
  unsigned count = 1;
  QzSmlPcieAerInfo aer;
  QzSmlMemoryEccInfo ecc;
  int enabled = 0;
  const int vf = memtest::kVfDevice;
  // Every call on the virtual-function device is refused without touching the driver. The HBM
  // switch is also refused on kIsa150Device, but it answers on kIsa155Device and kIsa16Device.
  EXPECT_EQ(qzSmlExGetEccScrub(vf, 0, items, &count), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExEnableEccScrub(vf, 1, 1, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExDisableEccScrub(vf), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetPcieAerCounters(vf, &aer), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetMemoryEccCounters(vf, &ecc), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetHbmEccEnabled(vf, &enabled), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetHbmEccEnabled(vf, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetHbmEccEnabled(memtest::kIsa150Device, &enabled), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetHbmEccEnabled(memtest::kIsa150Device, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(log_->Lines().empty());
  EXPECT_EQ(qzSmlExGetHbmEccEnabled(memtest::kIsa155Device, &enabled), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExGetHbmEccEnabled(memtest::kIsa16Device, &enabled), QZ_SML_SUCCESS);
}

}  // namespace
