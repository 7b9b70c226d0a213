// HBM and memory-controller services through the flat members.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qz_memory_test_support.h"
#include "qzsml.h"
#include "support/qz_sim_files.h"

namespace {

using memtest::DieRel;
using qztest::WriteFile;

// Tests the HBM and memory-controller members of the flat qzSmlEx API against simulated sysfs
// attributes under each device's smi directory. The MemoryExampleTest and MemoryVariantsTest
// fixtures provide these attributes, and tests rewrite or delete them through At() to reach error
// paths. Readers parse "key: value" lines into structs or ';'-joined strings. Setters are checked
// through the fixture's write log, log_. The hbm_ctrl attribute acts as a command channel: each
// operation writes a numeric command and reads its reply, and tests can script replies in a
// ".replies" file. Across these members, a failed read leaves the caller's output as it was.
const std::string kDev0 = "/sys/bus/pci/devices/0000:1a:00.0/smi/";
// Die-0 directory of the ISA 15.0 variant board, used to append scripted hbm_ctrl replies.
const std::string kIsa150 = "/sys/bus/pci/devices/0000:20:00.0/smi/";

class Hbm : public memtest::MemoryExampleTest {};
class HbmVariants : public memtest::MemoryVariantsTest {};

TEST_F(Hbm, BandwidthLinesByChipFamily) {
  QzSmlHbmBandwidthInfo bw{};
  // Die 1 of device 0 and the N-class device hold different bandwidth files, so each pair of
  // values shows which attribute was read.
  ASSERT_EQ(qzSmlExGetHbmBandwidthByDie(0, 1, &bw), QZ_SML_SUCCESS);
  EXPECT_EQ(bw.value0, 2048);
  EXPECT_EQ(bw.value1, 1024);
  ASSERT_EQ(qzSmlExGetHbmBandwidth(memtest::kNClassDevice, &bw), QZ_SML_SUCCESS);  // lines 33 and 34
  EXPECT_EQ(bw.value0, 1720);
  EXPECT_EQ(bw.value1, 920);

  struct Row {
    const char* text;
    QzSmlReturn expected;
  };
  // Each row breaks the bandwidth file one way: the write line is missing, the write line says
  // "not supported", or the read value is not a number. Only the "not supported" text maps to
  // QZ_SML_ERROR_NOT_SUPPORTED; the other two are parse failures.
  for (const Row& r : {Row{"read: 1\n", QZ_SML_ERROR_SYSFS}, Row{"read: 1\nwrite: not supported\n", QZ_SML_ERROR_NOT_SUPPORTED},
                       Row{"read: x\nwrite: 1\n", QZ_SML_ERROR_SYSFS}}) {
    WriteFile(At(kDev0 + "showmcbandwidth"), r.text);
    // The -5 sentinels prove that no field is written when parsing fails part-way.
    QzSmlHbmBandwidthInfo untouched{-5, -5};
    EXPECT_EQ(qzSmlExGetHbmBandwidth(0, &untouched), r.expected) << r.text;
    EXPECT_EQ(untouched.value0, -5) << r.text;
  }
}

TEST_F(Hbm, Ratio) {
  struct Row {
    int a, b, c;
    float ratio;
  };
  // The expected ratios fit hit / (read + write - 2*hit) in 32-bit int arithmetic, and a zero
  // divisor yields 0.0. For example 10/(30-20)=1.0, 3/(2-6)=-0.75, and in the last row
  // 0x7fffffff+0x7fffffff-2 wraps to -4, giving 1/-4=-0.25.
  for (const Row& r : {Row{10, 15, 15, 1.0f}, Row{10, 12, 8, 0.0f}, Row{3, 1, 1, -0.75f},
                       Row{1, 0x7fffffff, 0x7fffffff, -0.25f}}) {  // the sum wraps to -4
    WriteFile(At(kDev0 + "showhbmratio"),
              "hit: " + std::to_string(r.a) + "\nread: " + std::to_string(r.b) + "\nwrite: " + std::to_string(r.c) + "\n");
    QzSmlHbmRatioInfo out{};
    ASSERT_EQ(qzSmlExGetHbmRatio(0, &out), QZ_SML_SUCCESS) << r.a;
    EXPECT_EQ(out.a, r.a);
    EXPECT_EQ(out.c, r.c);
    EXPECT_FLOAT_EQ(out.ratio, r.ratio) << r.a << " " << r.b << " " << r.c;
  }
}

TEST_F(Hbm, KeyValueTexts) {
  char text[QZ_SML_HBM_AC_TIMING_SIZE];
  // Every text here uses the AC timing size as its buffer, which the tests treat as large enough
  // for all three texts.
  ASSERT_EQ(qzSmlExGetHbmTrainStatusByDie(0, 1, text), QZ_SML_SUCCESS);
  EXPECT_STREQ(text, "hbm0 train status:pass;hbm1 train status:pass;");
  ASSERT_EQ(qzSmlExGetHbmTemperature(0, text), QZ_SML_SUCCESS);
  EXPECT_STREQ(text, "hbm0:45 C;hbm1:47 C;");  // the heading without ':' is skipped
  ASSERT_EQ(qzSmlExGetMemoryControllerAcTiming(0, text), QZ_SML_SUCCESS);
  EXPECT_STREQ(text, "tCL:22;tRCD:22;tRP:22;tRAS:52;");

  // For train status, a line without a colon fails the whole read with QZ_SML_ERROR_SYSFS, and the
  // "untouched" marker shows the buffer is not written.
  WriteFile(At(kDev0 + "showhbmtrainstatus"), "hbm0: pass\nno colon here\n");
  std::strcpy(text, "untouched");
  EXPECT_EQ(qzSmlExGetHbmTrainStatus(0, text), QZ_SML_ERROR_SYSFS);
  EXPECT_STREQ(text, "untouched");
  // A missing attribute reads as QZ_SML_ERROR_NOT_SUPPORTED. A directory in its place exists but
  // cannot be read as a file, so it gives QZ_SML_ERROR_SYSFS instead.
  std::filesystem::remove(At(kDev0 + "showhbmtemp"));
  EXPECT_EQ(qzSmlExGetHbmTemperature(0, text), QZ_SML_ERROR_NOT_SUPPORTED);
  std::filesystem::create_directory(At(kDev0 + "showhbmtemp"));
  EXPECT_EQ(qzSmlExGetHbmTemperature(0, text), QZ_SML_ERROR_SYSFS);
  std::filesystem::remove(At(kDev0 + "showmcac"));
  EXPECT_EQ(qzSmlExGetMemoryControllerAcTimingByDie(0, 0, text), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(Hbm, TextsAreCutToTheirSize) {
  struct Row {
    const char* file;
    size_t size;
    QzSmlReturn (*member)(int, char*);
  };
  for (const Row& r : {Row{"showhbmtemp", QZ_SML_HBM_TEMPERATURE_SIZE, qzSmlExGetHbmTemperature},
                       Row{"showhbmtrainstatus", QZ_SML_HBM_TRAIN_STATUS_SIZE, qzSmlExGetHbmTrainStatus}}) {
    // The value is three times the buffer size, so the output must be cut.
    WriteFile(At(kDev0 + r.file), "k: " + std::string(3 * r.size, 'v') + "\n");
    // The eight '#' bytes past the buffer size act as a guard. The checks below require the text
    // to end at size-1 and the byte at index size to stay '#', so nothing is written past the
    // stated size.
    std::vector<char> text(r.size + 8, '#');
    ASSERT_EQ(r.member(0, text.data()), QZ_SML_SUCCESS) << r.file;
    EXPECT_EQ(std::strlen(text.data()), r.size - 1) << r.file;
    EXPECT_EQ(text[r.size], '#') << r.file;
  }
}

TEST_F(Hbm, MemoryControllerControlWritesTheLowByte) {
  // 0x1ff keeps only its low byte, 255. The plain member writes every die of device 0, which is
  // why two log lines follow.
  EXPECT_EQ(qzSmlExSetMemoryControllerControl(0, 0x1ff), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetMemoryControllerControlByDie(1, 0, 7), QZ_SML_SUCCESS);
  // The N-class device is refused before any write, so it adds nothing to the log.
  EXPECT_EQ(qzSmlExSetMemoryControllerControl(memtest::kNClassDevice, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{DieRel("0000:1a:00.0", 0) + "mcctl\t255",
                                                    DieRel("0000:1a:00.0", 1) + "mcctl\t255",
                                                    DieRel("0000:3b:00.0", 0) + "mcctl\t7"}));
  // Once mcctl is gone, the ByDie setter reports QZ_SML_ERROR_NOT_SUPPORTED rather than a write
  // error.
  std::filesystem::remove(At(kDev0 + "mcctl"));
  EXPECT_EQ(qzSmlExSetMemoryControllerControlByDie(0, 0, 1), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(Hbm, MemoryTypeByIsa) {
  int type = -1;
  EXPECT_EQ(qzSmlExGetMemoryType(0, &type), QZ_SML_SUCCESS);
  EXPECT_EQ(type, 0);
}

TEST_F(HbmVariants, GuardsOfEveryOperation) {
  char text[QZ_SML_HBM_CONTROL_DUMP_SIZE];
  QzSmlHbmControlInfo info;
  QzSmlHbmBandwidthInfo bw;
  QzSmlHbmRatioInfo ratio;
  // Room for the counters layout checked in ControlAttributeCommands: one count, then two values
  // for each entry up to the maximum.
  unsigned values[1 + 2 * QZ_SML_HBM_CONTROL_MAX_ENTRIES];
  struct Row {
    int device;
    const char* name;
    QzSmlReturn control;  // every "hbm_ctrl" operation and the HBM AC timing
    QzSmlReturn mcTiming;
    QzSmlReturn mcControl;
    int memoryType;
  };
  const Row rows[] = {
      {memtest::kIsa150Device, "ISA 15.0", QZ_SML_SUCCESS, QZ_SML_ERROR_NOT_SUPPORTED, QZ_SML_ERROR_NOT_SUPPORTED, 1},
      {memtest::kIsa155Device, "ISA 15.5", QZ_SML_ERROR_NOT_SUPPORTED, QZ_SML_SUCCESS, QZ_SML_SUCCESS, 2},
      {memtest::kIsa16Device, "ISA 16", QZ_SML_ERROR_NOT_SUPPORTED, QZ_SML_SUCCESS, QZ_SML_SUCCESS, 2},
      {memtest::kIsa14Device, "ISA 14", QZ_SML_ERROR_NOT_SUPPORTED, QZ_SML_SUCCESS, QZ_SML_SUCCESS, 0},
      {memtest::kFamily1Device, "family 1", QZ_SML_ERROR_NOT_SUPPORTED, QZ_SML_SUCCESS, QZ_SML_ERROR_NOT_SUPPORTED, 0},
      {memtest::kVfDevice, "VF (ISA 15.0)", QZ_SML_ERROR_NOT_SUPPORTED, QZ_SML_ERROR_NOT_SUPPORTED,
       QZ_SML_ERROR_NOT_SUPPORTED, 1},
  };
  // Each board variant has its own row, and every operation in a row shares that variant's
  // expected result. The memory type always succeeds, with a value that depends on the ISA.
  for (const Row& r : rows) {
    EXPECT_EQ(qzSmlExGetHbmControlInfo(r.device, &info), r.control) << r.name;
    EXPECT_EQ(qzSmlExDumpHbmControl(r.device, text), r.control) << r.name;
    EXPECT_EQ(qzSmlExGetHbmControlCounters(r.device, values), r.control) << r.name;
    EXPECT_EQ(qzSmlExGetHbmControlValues(r.device, values), r.control) << r.name;
    EXPECT_EQ(qzSmlExClearHbmControlEntry(r.device, 1), r.control) << r.name;
    EXPECT_EQ(qzSmlExResetHbmControl(r.device), r.control) << r.name;
    EXPECT_EQ(qzSmlExGetHbmAcTiming(r.device, text), r.control) << r.name;
    EXPECT_EQ(qzSmlExGetMemoryControllerAcTiming(r.device, text), r.mcTiming) << r.name;
    EXPECT_EQ(qzSmlExSetMemoryControllerControl(r.device, 1), r.mcControl) << r.name;
    int type = -1;
    EXPECT_EQ(qzSmlExGetMemoryType(r.device, &type), QZ_SML_SUCCESS) << r.name;
    EXPECT_EQ(type, r.memoryType) << r.name;
    // No guard: the training status reads on every board.
    EXPECT_EQ(qzSmlExGetHbmTrainStatus(r.device, text), QZ_SML_SUCCESS) << r.name;
  }
  const int vf = memtest::kVfDevice;
  // On the VF, bandwidth and ratio are refused while temperature still reads.
  EXPECT_EQ(qzSmlExGetHbmBandwidth(vf, &bw), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetHbmRatio(vf, &ratio), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetHbmTemperature(vf, text), QZ_SML_SUCCESS);
}

TEST_F(HbmVariants, ControlAttributeCommands) {
  const int dev = memtest::kIsa150Device;
  const std::string ctrl = DieRel("0000:20:00.0") + "hbm_ctrl\t";
  QzSmlHbmControlInfo info{};
  ASSERT_EQ(qzSmlExGetHbmControlInfo(dev, &info), QZ_SML_SUCCESS);
  // Command "0" answers with the entry count and a status value.
  EXPECT_EQ(info.entryCount, 2u);
  EXPECT_EQ(info.value, 1u);
  char text[QZ_SML_HBM_CONTROL_DUMP_SIZE];
  ASSERT_EQ(qzSmlExDumpHbmControl(dev, text), QZ_SML_SUCCESS);
  EXPECT_STREQ(text, "entry 0: addr 0x1000 mask 0xffentry 1: addr 0x2000 mask 0x0f");

  unsigned values[8];
  // The 0xdeadbeef fill marks elements the call must leave alone.
  std::fill(values, values + 8, 0xdeadbeef);
  log_->Clear();
  ASSERT_EQ(qzSmlExGetHbmControlCounters(dev, values), QZ_SML_SUCCESS);
  // Layout: values[0] holds the count (2), then two numbers for each entry from command "2 <index>
  // 0". values[5] keeps 0xdeadbeef, so exactly 1+2n elements are written.
  EXPECT_EQ(std::vector<unsigned>(values, values + 6), (std::vector<unsigned>{2, 1200, 3, 45, 0, 0xdeadbeef}));
  // The count query "0" always comes before the per-entry commands, one command for each index in
  // ascending order.
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{ctrl + "0", ctrl + "2 0 0", ctrl + "2 1 0"}));

  log_->Clear();
  ASSERT_EQ(qzSmlExGetHbmControlValues(dev, values), QZ_SML_SUCCESS);
  EXPECT_EQ(std::vector<unsigned>(values, values + 4), (std::vector<unsigned>{2, 77, 5, 45}));
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{ctrl + "0", ctrl + "3 0 1", ctrl + "3 1 1"}));

  // The set command needs a scripted reply because the simulator has none for an arbitrary value.
  // The full 64-bit value travels in decimal.
  qztest::AppendReplies(At(kIsa150 + "hbm_ctrl"), "> 2 1 1 18446744073709551615\nset\n");
  log_->Clear();
  // The log at the end shows the sequence: set and clear each query the count first, then send "2
  // <i> 1 <value>" or "3 <i> 2". Reset sends "4" with no count query.
  EXPECT_EQ(qzSmlExSetHbmControlEntry(dev, 1, UINT64_MAX), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExClearHbmControlEntry(dev, 0), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExResetHbmControl(dev), QZ_SML_SUCCESS);
  // Indexes outside 0 .. n-1: 9 and nothing but the count query written.
  EXPECT_EQ(qzSmlExSetHbmControlEntry(dev, 2, 1), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qzSmlExClearHbmControlEntry(dev, 0xffffffffu), QZ_SML_ERROR_INVALID_ARGUMENT);
  // 0x80000000 would be negative if read as a signed 32-bit index, and it is rejected like
  // 0xffffffff.
  EXPECT_EQ(qzSmlExClearHbmControlEntry(dev, 0x80000000u), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{ctrl + "0", ctrl + "2 1 1 18446744073709551615", ctrl + "0",
                                                    ctrl + "3 0 2", ctrl + "4", ctrl + "0", ctrl + "0", ctrl + "0"}));
}

TEST_F(HbmVariants, ControlRepliesThatFail) {
  const int dev = memtest::kIsa150Device;
  struct Row {
    const char* what;
    const char* replies;
    QzSmlReturn expected;
    // Some rows expect 0xdeadbeef here and others expect 1. This shows the count is stored into
    // values[0] only after the count reply has been accepted, before the entries are read.
    unsigned first;  // values[0] afterwards
  };
  const Row rows[] = {
      {"count above the documented maximum", "> 0\nentry count: 257\nstatus: 1\n", QZ_SML_ERROR_SYSFS, 0xdeadbeef},
      {"count not supported", "> 0\nentry count: not supported\n", QZ_SML_ERROR_NOT_SUPPORTED, 0xdeadbeef},
      {"no status line", "> 0\nentry count: 1\n", QZ_SML_ERROR_SYSFS, 0xdeadbeef},
      {"entry without its label", "> 0\nentry count: 1\nstatus: 0\n> 2 0 0\nentry 0: counter_lo = 5\n",
       QZ_SML_ERROR_SYSFS, 1},
      {"entry not supported", "> 0\nentry count: 1\nstatus: 0\n> 2 0 0\nnot supported\n",
       QZ_SML_ERROR_NOT_SUPPORTED, 1},
      {"entry command refused", "> 0\nentry count: 1\nstatus: 0\n", QZ_SML_ERROR_SYSFS_WRITE, 1},
  };
  for (const Row& r : rows) {
    WriteFile(At(kIsa150 + "hbm_ctrl.replies"), r.replies);
    unsigned values[3] = {0xdeadbeef, 0xdeadbeef, 0xdeadbeef};
    EXPECT_EQ(qzSmlExGetHbmControlCounters(dev, values), r.expected) << r.what;
    EXPECT_EQ(values[0], r.first) << r.what;
    // values[1] stays untouched in every row, so no entry value is written when an entry fails.
    EXPECT_EQ(values[1], 0xdeadbeefu) << r.what;
  }
}

}  // namespace
