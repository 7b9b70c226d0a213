// Fuse service through the flat members.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "maintenance/qz_fuse.h"
#include "qz_memory_test_support.h"
#include "qzsml.h"

namespace {

using memtest::DieRel;
using qztest::FuseReplies;
using qztest::SimFuseRequest;
using qztest::SimFuseRows;
using qztest::WriteFile;

// Die 0 folder of device 0 in the example machine, below the simulated root that At adds.
const std::string kDev0 = "/sys/bus/pci/devices/0000:1a:00.0/smi/";

class Fuse : public memtest::MemoryExampleTest {
 protected:
  // The simulated fusedump answers only the requests listed in its replies file; `extra` adds
  // multi-row requests beside the ones FuseReplies makes from `rows`.
  void SetRows(const SimFuseRows& rows, const std::vector<SimFuseRequest>& extra = {}) {
    WriteFile(At(kDev0 + "fusedump.replies"), FuseReplies(rows, extra));
  }
  // The log line the simulated driver writes for one request: start row, start bit, end row and
  // end bit.
  std::string Request(const SimFuseRequest& r) const {
    return DieRel("0000:1a:00.0") + "fusedump\t" + std::to_string(r[0]) + " " + std::to_string(r[1]) + " " +
           std::to_string(r[2]) + " " + std::to_string(r[3]);
  }
};
class FuseGuards : public memtest::MemoryVariantsTest {};

TEST(FuseDecoding, ChipSerialAndSignRule) {
  // The first six hex fields come out reversed and joined, 'a' becomes decimal 10, and 0x85
  // becomes -5 because the top bit is a sign over a seven-bit magnitude; 0xff below gives -127 in
  // the same way.
  EXPECT_EQ(qzsml::fuse::DecodeChipSerial("1-2-3-4-5-6-a-85-7"), "654321_10_-5_7");
  EXPECT_EQ(qzsml::fuse::DecodeChipSerial("11-12-13-14-15-16-0-0-ff-99"), "FEDCBA_0_0_-127");
  // Eight fields are too few to decode, so the text is returned as it stands; a non-hex field
  // throws the QzSmlReturn code.
  EXPECT_EQ(qzsml::fuse::DecodeChipSerial("1-2-3-4-5-6-7-8"), "1-2-3-4-5-6-7-8");
  EXPECT_THROW(qzsml::fuse::DecodeChipSerial("1-2-3-zz-5-6-7-8-9"), QzSmlReturn);
  struct Row {
    uint32_t half;
    int32_t value;
  };
  // The 0x8000 sign bit sits over a 15-bit magnitude, so 0x8003 is -3 and 0xffff is -32767, but
  // the sign with a zero magnitude gives -65536 rather than zero.
  for (const Row& r : {Row{0x8003, -3}, Row{0x8000, -65536}, Row{0x7fff, 32767}, Row{0xffff, -32767}}) {
    EXPECT_EQ(qzsml::fuse::SignedHalfRow(r.half), r.value) << r.half;
  }
}

TEST_F(Fuse, InformationAndChipSerial) {
  char text[QZ_SML_FUSE_INFO_SIZE];
  ASSERT_EQ(qzSmlExGetFuseInfoByDie(0, 1, text), QZ_SML_SUCCESS);
  EXPECT_STREQ(text, "chip serial:654321_10_-5_7;chip id:0x4001;yield grade:A;");

  char serial[32] = "untouched";
  unsigned len = 5;
  // "654321_10_-5_7" has 14 characters, so with its terminator the call needs 15; it reports that
  // in len and leaves the buffer untouched.
  EXPECT_EQ(qzSmlExGetChipSerial(0, serial, &len), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(len, 15u);
  EXPECT_STREQ(serial, "untouched");
  EXPECT_EQ(qzSmlExGetChipSerialByDie(0, 1, serial, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(serial, "654321_10_-5_7");

  // A serial too short to decode passes through both calls unchanged.
  WriteFile(At(kDev0 + "showfuseinfo"), "chip serial: 1-2-3-4-5-6-7-8\n");
  len = sizeof serial;
  ASSERT_EQ(qzSmlExGetChipSerial(0, serial, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(serial, "1-2-3-4-5-6-7-8");
  ASSERT_EQ(qzSmlExGetFuseInfo(0, text), QZ_SML_SUCCESS);
  EXPECT_STREQ(text, "chip serial:1-2-3-4-5-6-7-8;");
}

TEST_F(Fuse, InformationFailures) {
  struct Row {
    const char* what;
    const char* text;
    QzSmlReturn info;
    QzSmlReturn serial;
  };
  // Each failure leaves the text buffer and len as the caller set them; a field reading "not
  // supported" maps to NOT_SUPPORTED instead of SYSFS.
  const Row rows[] = {
      {"line without ':'", "chip id: 1\nbroken line\n", QZ_SML_ERROR_SYSFS, QZ_SML_ERROR_SYSFS},
      {"field not hex", "chip serial: 1-2-3-4-5-6-zz-1-1\n", QZ_SML_ERROR_SYSFS, QZ_SML_ERROR_SYSFS},
      {"field not supported", "chip serial: 1-2-3-4-5-6-not supported-1-1\n", QZ_SML_ERROR_NOT_SUPPORTED,
       QZ_SML_ERROR_NOT_SUPPORTED},
  };
  for (const Row& r : rows) {
    WriteFile(At(kDev0 + "showfuseinfo"), r.text);
    char text[QZ_SML_FUSE_INFO_SIZE] = "untouched";
    unsigned len = 32;
    EXPECT_EQ(qzSmlExGetFuseInfo(0, text), r.info) << r.what;
    EXPECT_STREQ(text, "untouched") << r.what;
    EXPECT_EQ(qzSmlExGetChipSerial(0, text, &len), r.serial) << r.what;
    EXPECT_EQ(len, 32u) << r.what;
  }
}

TEST_F(Fuse, BitDumpPieces) {
  SimFuseRows rows;
  // Row r holds r+1 in each byte, so every piece read back is different.
  for (int row = 0; row <= 100; ++row) rows[row] = 0x01010101u * static_cast<uint32_t>(row + 1);
  const std::vector<SimFuseRequest> pieces64 = [] {
    std::vector<SimFuseRequest> r;
    // Pieces of two whole rows, 64 bits each, covering rows 0 to 79.
    for (int row = 0; row < 80; row += 2) r.push_back({row, 0, row + 1, 31});
    return r;
  }();
  std::vector<SimFuseRequest> extra = {{10, 0, 10, 31}, {0, 5, 2, 4}, {2, 5, 3, 4}};
  extra.insert(extra.end(), pieces64.begin(), pieces64.end());
  SetRows(rows, extra);

  struct Row {
    const char* what;
    int startRow;
    unsigned startBit;
    int endRow;
    unsigned endBit;
    std::vector<SimFuseRequest> requests;
  };
  // From row 0 bit 5 to row 3 bit 4 is 27 + 32 + 32 + 5 = 96 bits, so the first piece takes 64
  // bits, ending at row 2 bit 4, and the second takes the 32 left. Rows 0 to 100 would need 51
  // pieces, but only 40 are read.
  const Row cases[] = {
      {"one row", 10, 0, 10, 31, {{10, 0, 10, 31}}},
      {"64 bits, then the rest", 0, 5, 3, 4, {{0, 5, 2, 4}, {2, 5, 3, 4}}},
      {"40 pieces at most", 0, 0, 100, 31, pieces64},
  };
  for (const Row& c : cases) {
    log_->Clear();
    uint64_t out[QZ_SML_FUSE_DUMP_SIZE + 1];
    // The pattern shows any write past the last piece or into the high half of out[0].
    std::fill(out, out + QZ_SML_FUSE_DUMP_SIZE + 1, 0xabababababababab);
    ASSERT_EQ(qzSmlExDumpFuseBits(0, c.startRow, c.startBit, c.endRow, c.endBit, out), QZ_SML_SUCCESS) << c.what;
    EXPECT_EQ(out[0], 0xabababab00000000ull | c.requests.size()) << c.what;  // high half untouched
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.requests.size(); ++i) {
      expected.push_back(Request(c.requests[i]));
      EXPECT_EQ(out[1 + i], qztest::FuseBits(rows, c.requests[i])) << c.what << " piece " << i;
    }
    EXPECT_EQ(out[1 + c.requests.size()], 0xabababababababab) << c.what;
    EXPECT_EQ(log_->Lines(), expected) << c.what;
  }
}

TEST_F(Fuse, BitDumpChecksAndFailures) {
  uint64_t out[QZ_SML_FUSE_DUMP_SIZE] = {};
  struct Row {
    int startRow;
    unsigned startBit;
    int endRow;
    unsigned endBit;
  };
  // These are refused before any request: a bit above 31, an end row before the start row, a
  // negative row, and an end bit before the start bit in the same row.
  for (const Row& r : {Row{0, 32, 1, 0}, Row{0, 0, 1, 32}, Row{5, 0, 4, 31}, Row{-1, 0, 1, 0}, Row{0, 0, -1, 0},
                       Row{3, 9, 3, 8}}) {
    EXPECT_EQ(qzSmlExDumpFuseBits(0, r.startRow, r.startBit, r.endRow, r.endBit, out), QZ_SML_ERROR_INVALID_ARGUMENT)
        << r.startRow << " " << r.startBit << " " << r.endRow << " " << r.endBit;
  }
  EXPECT_TRUE(log_->Lines().empty());

  // A failing last piece is counted; a failing earlier piece ends the dump.
  SetRows({{0, 7}}, {{0, 0, 1, 31}});
  std::fill(out, out + QZ_SML_FUSE_DUMP_SIZE, 0);
  EXPECT_EQ(qzSmlExDumpFuseBits(0, 0, 0, 2, 3, out), QZ_SML_ERROR_SYSFS_WRITE);  // "2 0 2 3" has no reply
  // The failing last piece is still counted, giving 2, and out[1] holds the first piece's 7.
  EXPECT_EQ(out[0], 2u);
  EXPECT_EQ(out[1], 7u);
  EXPECT_EQ(qzSmlExDumpFuseBits(0, 1, 0, 4, 3, out), QZ_SML_ERROR_SYSFS_WRITE);  // "1 0 2 31" has no reply
  // Starting at row 1, the first piece is 1.0–2.31, which has no reply, so no piece is counted.
  EXPECT_EQ(out[0], 0u);

  // A reply line that is not a number gives SYSFS rather than SYSFS_WRITE.
  WriteFile(At(kDev0 + "fusedump.replies"), "> 0 0 0 31\nno number\n");
  EXPECT_EQ(qzSmlExDumpFuseBits(0, 0, 0, 0, 31, out), QZ_SML_ERROR_SYSFS);
}

TEST_F(Fuse, BitPositionsOfTheLastRowsFitSixtyFourBits) {
  const int last = 0x7fffffff;
  // At row × 32, row 2147483647 lies at bit 68719476704, beyond 32 bits, and the 33-bit reply
  // 0x123456789 must come back whole.
  WriteFile(At(kDev0 + "fusedump.replies"), "> 2147483646 0 2147483647 31\n0x123456789\n");
  uint64_t out[QZ_SML_FUSE_DUMP_SIZE] = {};
  ASSERT_EQ(qzSmlExDumpFuseBits(0, last - 1, 0, last, 31, out), QZ_SML_SUCCESS);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 0x123456789u);
}

TEST_F(Fuse, CoefficientsOfTheRows) {
  SimFuseRows rows;
  rows[764] = 1u << 14 | 2u << 16;  // group 6 divides by 10, group 7 by 1000
  rows[774] = 0x80031234;           // f0 0x1234, f1 0x8003 -> -3
  rows[775] = 0x7fff0010;           // f2 16, f3 32767
  rows[776] = 0x00028000;           // f4 0x8000 -> -65536, f5 2
  rows[792] = 0x00050064;           // group 6: f0 100, f1 5
  rows[798] = 0x000a07d0;           // group 7: f0 2000, f1 10
  rows[803] = 0x00090000;           // group 8: f5 9
  rows[795] = 0xffffffff;           // never read
  SetRows(rows);
  QzSmlFuseCoefficientInfo c{};
  // Group 0 divides f0 and f3 by 1e9, f1 and f4 by 1e7, and f2 and f5 by 1e4; groups 6 and 7 take
  // the divisors set in row 764.
  ASSERT_EQ(qzSmlExGetFuseCoefficientsByDie(0, 0, &c), QZ_SML_SUCCESS);
  EXPECT_FLOAT_EQ(c.groups[0].f0, 4660.0f / 1e9f);
  EXPECT_FLOAT_EQ(c.groups[0].f1, -3.0f / 1e7f);
  EXPECT_FLOAT_EQ(c.groups[0].f2, 16.0f / 1e4f);
  EXPECT_FLOAT_EQ(c.groups[0].f3, 32767.0f / 1e9f);
  EXPECT_FLOAT_EQ(c.groups[0].f4, -65536.0f / 1e7f);
  EXPECT_FLOAT_EQ(c.groups[0].f5, 2.0f / 1e4f);
  EXPECT_FLOAT_EQ(c.groups[6].f0, 10.0f);
  EXPECT_FLOAT_EQ(c.groups[6].f1, 0.5f);
  EXPECT_FLOAT_EQ(c.groups[7].f0, 2.0f);
  EXPECT_FLOAT_EQ(c.groups[7].f1, 0.01f);
  EXPECT_FLOAT_EQ(c.groups[8].f5, 9.0f / 1e4f);
  EXPECT_FLOAT_EQ(c.groups[5].f0, 0.0f);
  const std::vector<std::string> lines = log_->Lines();
  EXPECT_EQ(lines.size(), 56u);  // the first half row once, 53 more, two factor reads
  EXPECT_EQ(lines.front(), Request({774, 0, 774, 15}));
  for (const std::string& line : lines) {
    // Rows 795 to 797 are never requested.
    for (const char* skipped : {"\t795 ", "\t796 ", "\t797 "}) EXPECT_EQ(line.find(skipped), std::string::npos) << line;
  }
}

TEST_F(Fuse, CoefficientRequestsThatFail) {
  SimFuseRows rows;
  rows[774] = 0x1;
  rows[775] = 0x00010000;
  QzSmlFuseCoefficientInfo c{};
  c.groups[0].f3 = 5e9f;
  c.groups[3].f0 = 7.0f;

  // The first request fails: its code, the record untouched.
  WriteFile(At(kDev0 + "fusedump.replies"), "> 775 0 775 15\n0x0\n");
  EXPECT_EQ(qzSmlExGetFuseCoefficients(0, &c), QZ_SML_ERROR_SYSFS_WRITE);
  EXPECT_FLOAT_EQ(c.groups[0].f3, 5e9f);
  EXPECT_FLOAT_EQ(c.groups[3].f0, 7.0f);

  // A later request fails: that field keeps the caller's value, scaled.
  std::string replies = FuseReplies(rows);
  const std::string block = "> 775 16 775 31\n0x1\n";
  replies.erase(replies.find(block), block.size());
  WriteFile(At(kDev0 + "fusedump.replies"), replies);
  ASSERT_EQ(qzSmlExGetFuseCoefficients(0, &c), QZ_SML_SUCCESS);
  EXPECT_FLOAT_EQ(c.groups[0].f0, 1.0f / 1e9f);
  EXPECT_FLOAT_EQ(c.groups[0].f3, 5.0f);
}

TEST_F(Fuse, ComputeCoreConfigurationId) {
  int id = -1;
  ASSERT_EQ(qzSmlExGetYcoreConfigIdByDie(0, 1, &id), QZ_SML_SUCCESS);
  EXPECT_EQ(id, 0xc1f);
  // Die 1 is selected through select_gpu_id before the register is read through reg_dump.
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{"sys/kernel/debug/qzcd/select_gpu_id\t66537",
                                                    "sys/kernel/debug/qzcd/reg_dump\t0x00400be0"}));
  log_->Clear();
  ASSERT_EQ(qzSmlExGetYcoreConfigId(memtest::kBoundDevice, &id), QZ_SML_SUCCESS);
  EXPECT_EQ(id, 0xa1f);
  // The bound device reads its own regdump file instead.
  EXPECT_EQ(log_->Lines(), std::vector<std::string>{"sys/bus/pci/devices/0000:af:00.0/regdump\t0x00400be0"});

  EXPECT_EQ(qzSmlExGetYcoreConfigId(memtest::kNClassDevice, &id), QZ_SML_ERROR_NOT_SUPPORTED);
  struct Row {
    const char* what;
    const char* reply;
  };
  // A reply without "val", without hex digits, or above 32 bits gives SYSFS and leaves id
  // untouched.
  for (const Row& r : {Row{"no val", "0x00400be0: 0x1\n"}, Row{"no digits", "0x00400be0: val zz\n"},
                       Row{"out of range", "0x00400be0: val 0x1ffffffff\n"}}) {
    WriteFile(At("/sys/kernel/debug/qzcd/reg_dump.replies"), std::string("> 0x00400be0\n") + r.reply);
    id = -1;
    EXPECT_EQ(qzSmlExGetYcoreConfigId(0, &id), QZ_SML_ERROR_SYSFS) << r.what;
    EXPECT_EQ(id, -1) << r.what;
  }
}

TEST_F(FuseGuards, VirtualFunctionAndChipFamily) {
  char text[QZ_SML_FUSE_INFO_SIZE];
  unsigned len = 32;
  uint64_t out[QZ_SML_FUSE_DUMP_SIZE];
  QzSmlFuseCoefficientInfo c{};
  const int vf = memtest::kVfDevice;
  // The fuse calls refuse a virtual function, and the coefficient call also refuses a family 1
  // chip, before any request is written.
  EXPECT_EQ(qzSmlExGetFuseInfo(vf, text), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetChipSerial(vf, text, &len), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExDumpFuseBits(vf, 0, 0, 0, 31, out), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetFuseCoefficients(vf, &c), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetFuseCoefficients(memtest::kFamily1Device, &c), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(log_->Lines().empty());
  // The configuration id guards the chip family only: a VF reads its own
  // register file.
  int id = 0;
  EXPECT_EQ(qzSmlExGetYcoreConfigId(vf, &id), QZ_SML_SUCCESS);
  EXPECT_EQ(id, 0xa1f);
  EXPECT_EQ(log_->Lines(), std::vector<std::string>{"sys/bus/pci/devices/0000:10:00.0/regdump\t0x00400be0"});
}

}  // namespace
