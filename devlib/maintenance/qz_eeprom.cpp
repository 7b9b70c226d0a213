/*
 * Reads board data from the EEPROM in two ways. The first is the driver's text dump, where
 * BuildBoardInfo and its decoders turn the key/value lines into "key" + value + ";" entries. The
 * second is direct byte and dword reads through the "reade2prom" attribute by EepromReader, which
 * the log and record readers use under one attribute lock. The reader throws its failure codes,
 * and frame::Guard turns them into return values. The whole-device wrappers work on die 0, hand
 * each die to memory::OnEveryDie, or loop over the dies themselves, stopping at the first failure.
 */
#include "maintenance/qz_eeprom.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/qz_api_frame.h"
#include "core/qz_attr_lock.h"
#include "core/qz_sysfs_value.h"
#include "maintenance/qz_memory_common.h"

namespace qzsml {

namespace {

constexpr unsigned kEepromInfoId = 155;  // "showe2prominfo"
constexpr size_t kInfoSize = QZ_SML_EEPROM_INFO_SIZE;
constexpr size_t kSerialSize = QZ_SML_PCBA_SERIAL_SIZE;
constexpr char kReadAttribute[] = "reade2prom";
constexpr char kResetAttribute[] = "e2promreset";

// EEPROM layout as used by the reads below. The byte at 0x1ffc is the count of full log blocks.
// 128-byte blocks start at 0x400, each with 30 dwords after a 4-byte head. The two record counts
// are dwords at 0x2000 and 0x2004, and 64-byte records start 16 bytes later.
constexpr uint32_t kLogBlockCountAddress = 0x1ffc;
constexpr uint32_t kLogBase = 0x400;
constexpr uint32_t kLogBlockBytes = 128;
constexpr unsigned kWordsPerBlock = 30;
constexpr uint32_t kRecordCountAddress = 0x2000;
constexpr uint32_t kRecordBase = 0x2000 + 16;
constexpr uint32_t kRecordBytes = 64;

// Keys are compared exactly, with the trailing colon included.
bool IsCounterKey(const std::string& key) {
  return key == "total reset times:" || key == "cold reset times:" || key == "power on hours:" ||
         key == "warm reset times:";
}

// The hexadecimal numbers at the start of `text`, separated by white space;
// reading stops at the first word that does not begin with a number (a word
// that begins with one gives that number and ends the reading).
std::vector<unsigned long long> ReadHexNumbers(const std::string& text) {
  std::vector<unsigned long long> numbers;
  const char* p = text.c_str();
  for (;;) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // A leading minus stops the reading, because strtoull would accept it and return the negated
    // value.
    if (*p == '\0' || *p == '-') break;
    // The caller's errno is saved and restored. ERANGE marks a number too large for 64 bits, which
    // also stops the reading.
    const int saved = errno;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(p, &end, 16);
    const bool ok = end != p && errno != ERANGE;
    errno = saved;
    if (!ok) break;
    numbers.push_back(value);
    p = end;
    if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) break;
  }
  return numbers;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Address in hex, byte count in decimal: HexCommand(0x1ffc, 1) gives "1ffc 1\n".
std::string HexCommand(uint32_t address, unsigned bytes) {
  char line[32];
  std::snprintf(line, sizeof line, "%x %u\n", address, bytes);
  return line;
}

// Byte reads and dword reads of the EEPROM through "reade2prom". An erased
// byte (255) reads as 0. Failures are thrown as their code.
class EepromReader {
 public:
  explicit EepromReader(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  uint32_t Byte(uint32_t address) const {
    const std::string reply = Query(HexCommand(address, 1));
    const std::vector<std::string> lines = memory::SplitLines(reply);
    std::string key;
    std::string value;
    if (lines.empty() || !SplitSysfsKeyValue(lines[0], &key, &value)) throw QZ_SML_ERROR_SYSFS;
    const int byte = ParseSysfsInt(value, 16);
    // A byte read answers one byte; anything else is not a reply to it.
    if (byte < 0 || byte > 0xff) throw QZ_SML_ERROR_SYSFS;
    return byte == 0xff ? 0 : static_cast<uint32_t>(byte);
  }

  uint32_t Dword(uint32_t address) const {
    const std::string reply = Query(HexCommand(address, 4));
    const std::vector<std::string> lines = memory::SplitLines(reply);
    if (lines.empty()) throw QZ_SML_ERROR_SYSFS;
    const std::vector<std::string> words = Words(TextAfterColon(lines[0]));
    uint32_t dword = 0;
    // Up to four words after the colon are taken as bytes, least significant first, and missing
    // words count as 0: "12 34 ff 56" gives 0x56003412.
    for (size_t i = 0; i < 4 && i < words.size(); ++i) {
      const std::vector<unsigned long long> n = ReadHexNumbers(words[i]);
      // A word with no leading hex number counts as 0.
      uint32_t byte = n.empty() ? 0 : static_cast<uint32_t>(n[0]);
      if (byte == 0xff) byte = 0;
      dword += byte << (8 * i);  // unsigned, wraps like the driver's sum
    }
    return dword;
  }

 private:
  std::string Query(const std::string& command) const {
    std::string reply;
    const QzSmlReturn rc = memory::QueryAttribute(path_, command, &reply);
    if (rc != QZ_SML_SUCCESS) throw rc;
    return reply;
  }

  std::string path_;
};

// Log and record reads are offered only on a physical function of chip family 2.
bool LogAndRecordsSupported(const IQzDevice& device) {
  return !device.IsVirtualFunction() && device.GetChipFamily() == 2;
}

}  // namespace

namespace eeprom {

std::string DecodeHexText(const std::string& raw) {
  const std::string value = memory::TrimBlanksAndTabs(raw);
  std::string text;
  // "0x41 0x42 0xff 0x43" gives "AB". A 0xff ends the text even when nothing has been collected
  // yet, so a leading 0xff gives an empty string. A value with no printable byte and no 0xff comes
  // back as the trimmed raw text.
  for (unsigned long long n : ReadHexNumbers(value)) {
    if (n == 0xff) return text;
    if (n >= 32 && n <= 126) text.push_back(static_cast<char>(n));
  }
  return text.empty() ? value : text;
}

std::string DecodeCounter(const std::string& raw) {
  const std::vector<unsigned long long> numbers = ReadHexNumbers(memory::TrimBlanksAndTabs(raw));
  uint32_t total = 0;
  for (size_t k = 0; k < numbers.size(); ++k) {
    // Bytes are assembled least significant first: "0x10 0x01" gives 272. The shift wraps every
    // four numbers, so a fifth number is added at bit 0 again.
    total += static_cast<uint32_t>(numbers[k]) << ((8 * k) % 32);
  }
  // A total with the top bit set becomes an empty string, and BuildBoardInfo then leaves that
  // entry out.
  if (static_cast<int32_t>(total) < 0) return std::string();
  return std::to_string(total);
}

std::string DecodeMacAddress(const std::string& raw) {
  const std::string value = memory::TrimBlanksAndTabs(raw);
  std::string mac;
  // "0x0 0x1b 0xA" gives "00-1b-0A". The 0x prefix is stripped, single digits get a leading zero
  // and the letter case is kept.
  for (std::string word : Words(value)) {
    if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.erase(0, 2);
    if (word.size() == 1) word.insert(0, 1, '0');
    if (!mac.empty()) mac.push_back('-');
    mac += word;
  }
  return mac.empty() ? value : mac;
}

std::string BuildBoardInfo(const std::string& dump) {
  std::string info;
  std::string key;
  std::string value;
  for (const std::string& line : memory::SplitLines(dump)) {
    if (!SplitSysfsKeyValue(line, &key, &value)) continue;
    // Identity lines and the exception part lines are left out of the info text.
    if (key == "asic assembley id:" || key == "asic serial number:" ||
        key.find("exception part") != std::string::npos) {
      continue;
    }
    std::string decoded;
    if (IsCounterKey(key)) {
      decoded = DecodeCounter(value);
    } else if (key.find("mac addr") != std::string::npos) {
      decoded = DecodeMacAddress(value);
    } else {
      decoded = DecodeHexText(value);
    }
    if (!decoded.empty()) info.append(key).append(decoded).append(1, ';');
  }
  return info;
}

}  // namespace eeprom

QzSmlReturn QzEeprom::GetEepromInfo(const IQzDevice& device, char* text) {
  return GetEepromInfoOnDie(device, 0, text);
}

QzSmlReturn QzEeprom::GetEepromInfoOnDie(const IQzDevice& device, unsigned die, char* text) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
    std::string dump;
    const QzSmlReturn rc = device.ReadDriverData(static_cast<int>(die), kEepromInfoId, &dump);
    if (rc != QZ_SML_SUCCESS) return rc;
    // The text is cut to QZ_SML_EEPROM_INFO_SIZE by CopyCapped.
    memory::CopyCapped(eeprom::BuildBoardInfo(dump), text, kInfoSize);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzEeprom::GetPcbaSerialNumber(const IQzDevice& device, char* buf, unsigned* len) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
    std::string dump;
    // The serial is taken from die 0's dump only.
    const QzSmlReturn rc = device.ReadDriverData(0, kEepromInfoId, &dump);
    if (rc != QZ_SML_SUCCESS) return rc;
    for (const std::string& line : memory::SplitLines(dump)) {
      // The first line carrying the key decides the result. A dump without such a line is a SYSFS
      // error.
      if (line.find("pcba serial number:") == std::string::npos) continue;
      const std::string serial = eeprom::DecodeHexText(TextAfterColon(line));
      if (serial.empty()) return QZ_SML_ERROR_SYSFS;
      return memory::CopySized(serial, buf, len, kSerialSize);
    }
    return QZ_SML_ERROR_SYSFS;
  });
}

QzSmlReturn QzEeprom::ResetEeprom(const IQzDevice& device, unsigned value) {
  return memory::OnEveryDie(device, [&](unsigned die) { return ResetEepromOnDie(device, die, value); });
}

QzSmlReturn QzEeprom::ResetEepromOnDie(const IQzDevice& device, unsigned die, unsigned value) {
  if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WriteFileValue(device.GetDieDir(static_cast<int>(die)) + kResetAttribute, value);
}

QzSmlReturn QzEeprom::GetEepromLog(const IQzDevice& device, unsigned* count, unsigned* words) {
  return GetEepromLogOnDie(device, 0, count, words);
}

QzSmlReturn QzEeprom::GetEepromLogOnDie(const IQzDevice& device, unsigned /*die*/, unsigned* count,
                                        unsigned* words) {
  return frame::Guard([&]() -> QzSmlReturn {
    // The die argument is ignored, and the log is always read from die 0.
    if (!LogAndRecordsSupported(device)) return QZ_SML_ERROR_NOT_SUPPORTED;
    const EepromReader eeprom(device.GetDieDir(0) + kReadAttribute);
    // The whole log is one sequence on the attribute: counts and words of
    // one state of the EEPROM.
    auto hold = AttributeLock(eeprom.path());
    // The count byte is read through Byte, which turns 0xff into 0, so blocks is at most 254 and
    // needed at most 7874.
    const uint32_t blocks = eeprom.Byte(kLogBlockCountAddress);
    // (blocks + 8) * 128 equals 0x400 + 128 * blocks, the first byte of the block after the last
    // full one. For blocks 2 that is 0x500.
    const uint32_t partial = eeprom.Byte((blocks + 8) * kLogBlockBytes);
    const unsigned needed = blocks * kWordsPerBlock + partial;
    const unsigned room = *count;
    *count = needed;
    if (room < needed) return QZ_SML_ERROR_INSUFFICIENT_SIZE;
    // A partial count of 30 or more names words that no read fills.
    std::fill(words, words + needed, 0u);
    // With blocks 2 and partial 5, needed is 65. Words 0..59 come from 0x404.. and 0x484.., and
    // words 60..64 from 0x504 through 0x514.
    for (uint32_t j = 0; j < blocks; ++j) {
      for (unsigned k = 0; k < kWordsPerBlock; ++k) {
        words[kWordsPerBlock * j + k] = eeprom.Dword(kLogBase + kLogBlockBytes * j + 4 + 4 * k);
      }
    }
    for (unsigned i = 0; i < needed % kWordsPerBlock; ++i) {
      words[kWordsPerBlock * blocks + i] = eeprom.Dword(kLogBase + kLogBlockBytes * blocks + 4 + 4 * i);
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzEeprom::GetEepromRecords(const IQzDevice& device, unsigned* count1, unsigned* count2,
                                       QzSmlEepromRecordInfo* records) {
  return GetEepromRecordsOnDie(device, 0, count1, count2, records);
}

QzSmlReturn QzEeprom::GetEepromRecordsOnDie(const IQzDevice& device, unsigned die, unsigned* count1,
                                            unsigned* count2, QzSmlEepromRecordInfo* records) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (!LogAndRecordsSupported(device)) return QZ_SML_ERROR_NOT_SUPPORTED;
    const EepromReader eeprom(device.GetDieDir(static_cast<int>(die)) + kReadAttribute);
    // Both counts and every record are read under one hold of the attribute lock.
    auto hold = AttributeLock(eeprom.path());
    *count1 = eeprom.Dword(kRecordCountAddress);
    *count2 = eeprom.Dword(kRecordCountAddress + 4);
    // The sum is taken in 64 bits so two large counts cannot wrap, then capped at
    // QZ_SML_EEPROM_RECORD_COUNT. records needs room for that many entries, while *count1 and
    // *count2 stay uncapped.
    const uint64_t total = std::min<uint64_t>(uint64_t{*count1} + *count2, QZ_SML_EEPROM_RECORD_COUNT);
    for (uint32_t i = 0; i < total; ++i) {
      // Record i starts at 0x2010 + 64 * i, so record 1 is at 0x2050. Only its first 36 bytes are
      // read: two words, a 64-bit value split into low and high dwords, and five words.
      const uint32_t at = kRecordBase + kRecordBytes * i;
      QzSmlEepromRecordInfo record{};
      record.word0 = eeprom.Dword(at);
      record.word1 = eeprom.Dword(at + 4);
      const uint64_t low = eeprom.Dword(at + 8);
      const uint64_t high = eeprom.Dword(at + 12);
      record.value = low | high << 32;
      for (uint32_t w = 0; w < 5; ++w) record.words[w] = eeprom.Dword(at + 16 + 4 * w);
      records[i] = record;
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzEeprom::GetExceptionPart(const IQzDevice& device, int* empty, QzSmlExceptionPartInfo* out) {
  // Every die writes the same *empty and *out, so the last die's answer stands. When the last die
  // is empty, out keeps an earlier die's values.
  const int dies = device.GetDieCount();
  for (int die = 0; die < dies; ++die) {
    const QzSmlReturn rc = GetExceptionPartOnDie(device, static_cast<unsigned>(die), empty, out);
    if (rc != QZ_SML_SUCCESS) return rc;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzEeprom::GetExceptionPartOnDie(const IQzDevice& device, unsigned die, int* empty,
                                            QzSmlExceptionPartInfo* out) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
    std::string dump;
    const QzSmlReturn rc = device.ReadDriverData(static_cast<int>(die), kEepromInfoId, &dump);
    if (rc != QZ_SML_SUCCESS) return rc;
    std::string joined;
    bool found = false;
    std::string key;
    std::string value;
    for (const std::string& line : memory::SplitLines(dump)) {
      // The values of all exception part lines are joined in dump order.
      if (!SplitSysfsKeyValue(line, &key, &value) || key.find("exception part") == std::string::npos) continue;
      joined += value;
      found = true;
    }
    if (!found) return QZ_SML_ERROR_NOT_SUPPORTED;
    const std::vector<unsigned long long> numbers = ReadHexNumbers(joined);
    // Anything other than exactly 32 numbers is UNEXPECTED.
    if (numbers.size() != 32) return QZ_SML_ERROR_UNEXPECTED;
    uint8_t bytes[32];
    for (size_t i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(numbers[i] & 0xff);
    // An all-0xff area is reported as empty, and out is not touched.
    if (std::all_of(bytes, bytes + 32, [](uint8_t b) { return b == 0xff; })) {
      *empty = 1;
      return QZ_SML_SUCCESS;
    }
    *empty = 0;
    out->value0 = memory::LoadU32(bytes, 0);
    out->value1 = memory::LoadU32(bytes, 4);
    // The three bytes are read as signed, so 0xfe gives -2.
    out->value2 = static_cast<int8_t>(bytes[8]);
    out->value3 = static_cast<int8_t>(bytes[9]);
    out->value4 = static_cast<int8_t>(bytes[10]);
    return QZ_SML_SUCCESS;
  });
}

}  // namespace qzsml
