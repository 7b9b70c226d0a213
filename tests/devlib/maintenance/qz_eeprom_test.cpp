// EEPROM service through the flat members, on simulated machines.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "maintenance/qz_eeprom.h"
#include "qz_memory_test_support.h"
#include "qzsml.h"

namespace {

using memtest::DieRel;
using qztest::ReadFile;
using qztest::WriteFile;

const std::string kDev0 = "/sys/bus/pci/devices/0000:1a:00.0/smi/";
const std::string kDev0Die1 = "/sys/bus/pci/devices/0000:1a:00.0/smi1/";

class Eeprom : public memtest::MemoryExampleTest {};
class EepromGuards : public memtest::MemoryVariantsTest {};

TEST(EepromDecoding, ValuesOfTheBoardInformation) {
  struct Row {
    const char* what;
    std::string (*decode)(const std::string&);
    const char* value;
    const char* expected;
  };
  const Row rows[] = {
      {"text", qzsml::eeprom::DecodeHexText, " 0x41 0x42 0x31 0x32 0xff 0x43", "AB12"},
      {"text skips unprintable bytes", qzsml::eeprom::DecodeHexText, "0x41 0x7 0x42", "AB"},
      {"not a byte list passes through", qzsml::eeprom::DecodeHexText, "\tN/A ", "N/A"},
      {"first byte erased", qzsml::eeprom::DecodeHexText, "0xff 0x41", ""},
      {"counter", qzsml::eeprom::DecodeCounter, "0x10 0x27 0x0 0x0", "10000"},
      {"counter all erased", qzsml::eeprom::DecodeCounter, "0xff 0xff 0xff 0xff", ""},
      {"counter, shift taken modulo 32", qzsml::eeprom::DecodeCounter, "0x1 0x0 0x0 0x0 0x2", "3"},
      {"counter sum wraps in 32 bits", qzsml::eeprom::DecodeCounter, "0x80000000 0x0 0x0 0x0 0x80000000", "0"},
      {"mac", qzsml::eeprom::DecodeMacAddress, "0x8 0x0 0x27 0xab 0xcd 0xef", "08-00-27-ab-cd-ef"},
      {"mac keeps case", qzsml::eeprom::DecodeMacAddress, "0x0 0x1b 0xA", "00-1b-0A"},
      {"mac of nothing", qzsml::eeprom::DecodeMacAddress, "  ", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(r.decode(r.value), r.expected) << r.what;
}

TEST_F(Eeprom, BoardInformationOfEveryDevice) {
  struct Row {
    int device;
    unsigned die;
    const char* card;
    const char* bus;
  };
  // Every device and die yields the same "key:value;" text except the card name and the serial's
  // last two characters. The text also includes device 100.
  for (const Row& r : {Row{0, 0, "QZC810", "1a"}, Row{0, 1, "QZC810", "1a"}, Row{1, 0, "QZC850", "3b"},
                       Row{2, 0, "QZN410", "5c"}, Row{100, 0, "QZC810", "af"}}) {
    char text[QZ_SML_EEPROM_INFO_SIZE];
    ASSERT_EQ(qzSmlExGetEepromInfoByDie(r.device, r.die, text), QZ_SML_SUCCESS) << r.device;
    EXPECT_EQ(std::string(text), std::string("board type:") + r.card +
                                     ";pcba part number:PN-810-A02;pcba serial number:SN81023000" + r.bus +
                                     ";total reset times:10000;cold reset times:5;power on hours:316;"
                                     "mac addr:08-00-27-ab-cd-ef;manufacture date:N/A;")
        << r.device << "/" << r.die;
  }
}

TEST_F(Eeprom, LongInformationIsCutWithItsTerminator) {
  // A 2000-character line is cut to 1023 characters plus the terminator. The '#' at index 1024
  // shows nothing past the info size is written.
  WriteFile(At(kDev0 + "showe2prominfo"), "note: " + std::string(2000, 'x') + "\n");
  std::vector<char> text(QZ_SML_EEPROM_INFO_SIZE + 16, '#');
  ASSERT_EQ(qzSmlExGetEepromInfo(0, text.data()), QZ_SML_SUCCESS);
  EXPECT_EQ(std::strlen(text.data()), 1023u);
  EXPECT_EQ(text[1024], '#');
}

TEST_F(Eeprom, InformationFailuresOfTheDump) {
  char text[QZ_SML_EEPROM_INFO_SIZE] = "untouched";
  // A missing dump maps to NOT_SUPPORTED. A directory in its place opens but fails to read, giving
  // SYSFS. Neither failure changes the caller's buffer.
  std::filesystem::remove(At(kDev0 + "showe2prominfo"));
  EXPECT_EQ(qzSmlExGetEepromInfo(0, text), QZ_SML_ERROR_NOT_SUPPORTED);
  std::filesystem::create_directory(At(kDev0 + "showe2prominfo"));  // opens, cannot be read
  EXPECT_EQ(qzSmlExGetEepromInfo(0, text), QZ_SML_ERROR_SYSFS);
  EXPECT_STREQ(text, "untouched");
}

TEST_F(Eeprom, PcbaSerialNumber) {
  char buf[64] = "untouched";
  unsigned len = 0;
  // With *len 0 the call only reports the 13 bytes needed: "SN810230001a" is 12 characters plus
  // the terminator. The buffer stays untouched, and the second call succeeds with that 13.
  EXPECT_EQ(qzSmlExGetPcbaSerialNumber(0, buf, &len), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(len, 13u);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(qzSmlExGetPcbaSerialNumber(0, buf, &len), QZ_SML_SUCCESS);
  EXPECT_STREQ(buf, "SN810230001a");

  // 40 characters: *len says 41, the copy stops at 31 and the terminator.
  std::string longSerial;
  // The alternating "0x42" and "0x41" tokens decode to 40 characters "BABA…". *len reports 41, yet
  // only 31 characters are copied although 64 bytes are offered.
  for (int i = 0; i < 40; ++i) longSerial += " 0x" + std::string(i % 2 ? "41" : "42");
  WriteFile(At(kDev0 + "showe2prominfo"), "pcba serial number:" + longSerial + "\n");
  len = sizeof buf;
  EXPECT_EQ(qzSmlExGetPcbaSerialNumber(0, buf, &len), QZ_SML_SUCCESS);
  EXPECT_EQ(len, 41u);
  EXPECT_EQ(std::string(buf), std::string("BABABABABABABABABABABABABABABAB"));

  struct Row {
    const char* dump;
    QzSmlReturn expected;
  };
  // A dump without the serial key, and a serial whose first byte is erased (so it decodes to ""),
  // are both SYSFS failures that leave *len at 77.
  for (const Row& r : {Row{"board type: 0x41\n", QZ_SML_ERROR_SYSFS},
                       Row{"pcba serial number: 0xff 0x41\n", QZ_SML_ERROR_SYSFS}}) {
    WriteFile(At(kDev0 + "showe2prominfo"), r.dump);
    len = 77;
    EXPECT_EQ(qzSmlExGetPcbaSerialNumber(0, buf, &len), r.expected) << r.dump;
    EXPECT_EQ(len, 77u) << r.dump;
  }
}

TEST_F(Eeprom, ResetWritesEveryDie) {
  // The device-wide reset writes the same value to each die of device 0. The by-die call writes
  // only die 0 of device 1.
  EXPECT_EQ(qzSmlExResetEeprom(0, 7), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExResetEepromByDie(1, 0, 3), QZ_SML_SUCCESS);
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{DieRel("0000:1a:00.0", 0) + "e2promreset\t7",
                                                    DieRel("0000:1a:00.0", 1) + "e2promreset\t7",
                                                    DieRel("0000:3b:00.0", 0) + "e2promreset\t3"}));
}

TEST_F(Eeprom, LogOfTwoBlocksAndFiveWords) {
  std::vector<unsigned> words(80, 0xdeadbeef);
  unsigned count = 64;
  // Room for 64 words still costs the two one-byte header reads at 1ffc and 500. *count is set to
  // the 65 needed, and no word is stored.
  EXPECT_EQ(qzSmlExGetEepromLog(0, &count, words.data()), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 65u);
  const std::string attr = DieRel("0000:1a:00.0") + "reade2prom\t";
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{attr + "1ffc 1", attr + "500 1"}));
  EXPECT_EQ(words[0], 0xdeadbeefu);

  log_->Clear();
  count = 65;
  ASSERT_EQ(qzSmlExGetEepromLog(0, &count, words.data()), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 65u);
  std::vector<std::string> expected = {attr + "1ffc 1", attr + "500 1"};
  char command[32];
  // The words are read 4 bytes at a time from three blocks 0x80 apart: 30 words from 0x404, 30
  // from 0x484 and 5 from 0x504. Those 65 reads plus the 2 header reads make 67 lines. Word i
  // comes from block i/30, position i%30.
  for (unsigned a = 0x404; a <= 0x478; a += 4) expected.push_back(attr + (std::snprintf(command, sizeof command, "%x 4", a), command));
  for (unsigned a = 0x484; a <= 0x4f8; a += 4) expected.push_back(attr + (std::snprintf(command, sizeof command, "%x 4", a), command));
  for (unsigned a = 0x504; a <= 0x514; a += 4) expected.push_back(attr + (std::snprintf(command, sizeof command, "%x 4", a), command));
  EXPECT_EQ(log_->Lines(), expected);
  EXPECT_EQ(log_->Lines().size(), 67u);
  for (unsigned i = 0; i < 65; ++i) EXPECT_EQ(words[i], qztest::SimLogWord(i / 30, i % 30)) << i;
  EXPECT_EQ(words[65], 0xdeadbeefu);  // nothing past the count
}

TEST_F(Eeprom, LogIsDieZerosWhateverDie) {
  unsigned words[65];
  unsigned count = 65;
  log_->Clear();
  // Asking for die 1 still sends every read to die 0's attribute.
  ASSERT_EQ(qzSmlExGetEepromLogByDie(0, 1, &count, words), QZ_SML_SUCCESS);
  for (const std::string& line : log_->Lines()) EXPECT_EQ(line.rfind(DieRel("0000:1a:00.0", 0), 0), 0u) << line;
}

TEST_F(Eeprom, PartialCountOfThirtyOrMoreLeavesZerosNotStaleWords) {
  qztest::SimEepromImage image;
  qztest::PutEepromLog(image, 2, 31);  // byte 0 of block 2 says 31
  WriteFile(At(kDev0 + "reade2prom.replies"), qztest::EepromReplies(image));
  std::vector<unsigned> words(91, 0xdeadbeef);
  unsigned count = 91;
  ASSERT_EQ(qzSmlExGetEepromLog(0, &count, words.data()), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 91u);
  EXPECT_EQ(words[60], qztest::SimLogWord(2, 0));  // 91 mod 30 = 1 word of block 2 is read
  // The tail after the one word read from block 2 is zero-filled, so the 0xdeadbeef preset never
  // survives in words 61 to 90.
  for (unsigned i = 61; i < 91; ++i) EXPECT_EQ(words[i], 0u) << i;
}

TEST_F(Eeprom, RecordsFifteenAndNineReadTwenty) {
  QzSmlEepromRecordInfo records[QZ_SML_EEPROM_RECORD_COUNT + 1] = {};
  records[20].word0 = 0xabcd;
  unsigned count1 = 0;
  unsigned count2 = 0;
  // The header counts 15 and 9 add to 24, which is capped at QZ_SML_EEPROM_RECORD_COUNT, 20.
  // records[20] keeps 0xabcd. Each record costs nine 4-byte reads: value joins dword 3 (high) and
  // dword 2 (low), and words takes dwords 4 to 8.
  ASSERT_EQ(qzSmlExGetEepromRecords(0, &count1, &count2, records), QZ_SML_SUCCESS);
  EXPECT_EQ(count1, 15u);
  EXPECT_EQ(count2, 9u);
  for (unsigned i = 0; i < 20; ++i) {
    EXPECT_EQ(records[i].word0, qztest::SimRecordDword(i, 0)) << i;
    EXPECT_EQ(records[i].word1, qztest::SimRecordDword(i, 1)) << i;
    EXPECT_EQ(records[i].value, uint64_t{qztest::SimRecordDword(i, 3)} << 32 | qztest::SimRecordDword(i, 2)) << i;
    for (unsigned w = 0; w < 5; ++w) EXPECT_EQ(records[i].words[w], qztest::SimRecordDword(i, 4 + w)) << i;
  }
  EXPECT_EQ(records[20].word0, 0xabcdu);
  const std::vector<std::string> lines = log_->Lines();
  ASSERT_EQ(lines.size(), 2u + 20 * 9);
  const std::string attr = DieRel("0000:1a:00.0") + "reade2prom\t";
  EXPECT_EQ(lines[0], attr + "2000 4");
  EXPECT_EQ(lines[1], attr + "2004 4");
  // The last record's nine reads run from 0x24d0 to 0x24f0 in steps of 4.
  EXPECT_EQ(lines[2 + 19 * 9], attr + "24d0 4");  // the last record
  EXPECT_EQ(lines.back(), attr + "24f0 4");
}

TEST_F(Eeprom, RecordCountsThatWouldWrapStayAtTwenty) {
  qztest::SimEepromImage image;
  // The sum wraps to 1 in 32 bits (bytes of 0xff would read as 0).
  qztest::PutEepromRecords(image, 0xfefefefeu, 0x01010103u);
  WriteFile(At(kDev0 + "reade2prom.replies"), qztest::EepromReplies(image));
  QzSmlEepromRecordInfo records[QZ_SML_EEPROM_RECORD_COUNT] = {};
  unsigned count1 = 0;
  unsigned count2 = 0;
  ASSERT_EQ(qzSmlExGetEepromRecords(0, &count1, &count2, records), QZ_SML_SUCCESS);
  EXPECT_EQ(log_->Lines().size(), 2u + 20 * 9);
}

TEST_F(Eeprom, ReadBackFailures) {
  unsigned words[65];
  struct Row {
    const char* what;
    const char* replies;  // "" removes the attribute
    QzSmlReturn expected;
  };
  // A "not supported" reply maps to NOT_SUPPORTED. A reply without ':' or with a value above 0xff
  // is SYSFS. A command that differs from the script's line is refused as SYSFS_WRITE, and a
  // missing attribute is SYSFS. Every failure leaves *count at 65.
  const Row rows[] = {
      {"driver says not supported", "> 1ffc 1\n0x1ffc: not supported\n", QZ_SML_ERROR_NOT_SUPPORTED},
      {"reply without ':'", "> 1ffc 1\n0x02\n", QZ_SML_ERROR_SYSFS},
      {"reply that is no byte", "> 1ffc 1\n0x1ffc: 0x102\n", QZ_SML_ERROR_SYSFS},
      {"command refused", "> 1ffc 4\n0x1ffc: 0x02\n", QZ_SML_ERROR_SYSFS_WRITE},
      {"attribute missing", "", QZ_SML_ERROR_SYSFS},
  };
  for (const Row& r : rows) {
    if (*r.replies == '\0') {
      std::filesystem::remove(At(kDev0 + "reade2prom"));
    } else {
      WriteFile(At(kDev0 + "reade2prom.replies"), r.replies);
    }
    unsigned count = 65;
    EXPECT_EQ(qzSmlExGetEepromLog(0, &count, words), r.expected) << r.what;
    EXPECT_EQ(count, 65u) << r.what;
  }
}

TEST_F(Eeprom, DwordRepliesCountMissingAndErasedBytesAsZero) {
  WriteFile(At(kDev0 + "reade2prom.replies"),
            "> 2000 4\n0x2000: 0x01 0xff zz\n> 2004 4\nnone here\n");
  unsigned count1 = 0;
  unsigned count2 = 0;
  QzSmlEepromRecordInfo records[QZ_SML_EEPROM_RECORD_COUNT];
  // Two records to read, but no reply block for them: the write is refused.
  EXPECT_EQ(qzSmlExGetEepromRecords(0, &count1, &count2, records), QZ_SML_ERROR_SYSFS_WRITE);
  EXPECT_EQ(count1, 1u);
  EXPECT_EQ(count2, 0u);  // no ':' and no number in the line
}

TEST_F(Eeprom, ExceptionPart) {
  int empty = -1;
  QzSmlExceptionPartInfo part{};
  // Die 0's exception part fills all five fields and reports *empty as 0.
  ASSERT_EQ(qzSmlExGetExceptionPartByDie(0, 0, &empty, &part), QZ_SML_SUCCESS);
  EXPECT_EQ(empty, 0);
  EXPECT_EQ(part.value0, 0x04030201u);
  EXPECT_EQ(part.value1, 0x12345678u);
  EXPECT_EQ(part.value2, -2);
  EXPECT_EQ(part.value3, 5);
  EXPECT_EQ(part.value4, -128);

  // An erased second die: *empty = 1 and the record keeps die 0's values.
  const std::string erased(std::string("exception part 0:") + std::string(16 * 5, ' '));
  std::string dump = "exception part 0:";
  // Thirty-two 0xff bytes make die 1 erased. The device-wide call then sets *empty to 1 but still
  // returns die 0's values.
  for (int i = 0; i < 32; ++i) dump += " 0xff";
  WriteFile(At(kDev0Die1 + "showe2prominfo"), dump + "\n");
  QzSmlExceptionPartInfo all{};
  ASSERT_EQ(qzSmlExGetExceptionPart(0, &empty, &all), QZ_SML_SUCCESS);
  EXPECT_EQ(empty, 1);
  EXPECT_EQ(all.value1, 0x12345678u);

  struct Row {
    const char* what;
    std::string dump;
    QzSmlReturn expected;
  };
  std::string thirtyOne = "exception part 0:";
  for (int i = 0; i < 31; ++i) thirtyOne += " 0x1";
  // Thirty-one bytes is UNEXPECTED, and a dump with no exception part is NOT_SUPPORTED. Both leave
  // *empty and the record untouched.
  for (const Row& r : {Row{"31 bytes", thirtyOne + "\n", QZ_SML_ERROR_UNEXPECTED},
                       Row{"no exception part", "board type: 0x41\n", QZ_SML_ERROR_NOT_SUPPORTED}}) {
    WriteFile(At(kDev0 + "showe2prominfo"), r.dump);
    QzSmlExceptionPartInfo untouched{};
    untouched.value0 = 99;
    empty = -1;
    EXPECT_EQ(qzSmlExGetExceptionPartByDie(0, 0, &empty, &untouched), r.expected) << r.what;
    EXPECT_EQ(empty, -1) << r.what;
    EXPECT_EQ(untouched.value0, 99u) << r.what;
  }
}

TEST_F(EepromGuards, VirtualFunctionAndChipFamily) {
  char text[QZ_SML_EEPROM_INFO_SIZE];
  unsigned len = 32;
  unsigned count = 100;
  unsigned words[100];
  unsigned c1 = 0;
  unsigned c2 = 0;
  QzSmlEepromRecordInfo records[QZ_SML_EEPROM_RECORD_COUNT];
  int empty = 0;
  QzSmlExceptionPartInfo part{};
  const int vf = memtest::kVfDevice;
  // The virtual-function device refuses every EEPROM call. kFamily1Device refuses the log and
  // records but still serves the info dump. No write reaches the driver in any of these calls.
  EXPECT_EQ(qzSmlExGetEepromInfo(vf, text), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetPcbaSerialNumber(vf, text, &len), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExResetEeprom(vf, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetEepromLog(vf, &count, words), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetEepromRecords(vf, &c1, &c2, records), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetExceptionPart(vf, &empty, &part), QZ_SML_ERROR_NOT_SUPPORTED);
  const int n = memtest::kFamily1Device;
  EXPECT_EQ(qzSmlExGetEepromLog(n, &count, words), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetEepromRecords(n, &c1, &c2, records), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetEepromInfo(n, text), QZ_SML_SUCCESS);
  EXPECT_TRUE(log_->Lines().empty());
}

}  // namespace
