/*
 * Reads status, identity and register data of the kModules optical modules through die 0's
 * attributes. Each public method first runs CheckModules, which rejects family 1 and virtual
 * functions and reports the module count through *count, then parses inside CatchCode so that
 * return codes thrown by the helpers become the result. Status and identity are text attributes
 * parsed line by line. Registers are read by writing command words to "qsfpctl" and reading its
 * reply, each exchange under that attribute's lock.
 */
#include "telemetry/qz_optical_module.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "core/qz_attr_lock.h"
#include "telemetry/qz_sensor_read.h"

namespace qzsml {

namespace {

constexpr unsigned kModules = QZ_SML_OPTICAL_MODULES;
constexpr uint32_t kPresenceCommand = 0x10550000u;
constexpr uint32_t kRegisterCommand = 0x80b91100u;
constexpr uint32_t kSecondRegisterStep = 0x80000u;
constexpr int kInfoLines = 10;

// The common steps: 3 for N-class boards and VFs; *count set to 3, 10 when
// it was below.
QzSmlReturn CheckModules(const IQzDevice& device, unsigned* count) {
  // *count is overwritten before the size check, so a caller whose array is too small still learns
  // the required count from the same call.
  if (device.GetChipFamily() == 1 || device.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  const unsigned given = *count;
  *count = kModules;
  return given < kModules ? QZ_SML_ERROR_INSUFFICIENT_SIZE : QZ_SML_SUCCESS;
}

// First line of a module attribute: 4 when there is none, 3 when it says
// "not support".
void CheckSupported(std::istream& in) {
  if (HoldsNotSupport(TextAfterColon(NextLineOrThrow(in)))) throw QZ_SML_ERROR_NOT_SUPPORTED;
}

std::string CommandWord(uint32_t word) {
  char text[16];
  // Formatted as lowercase hex with a 0x prefix, e.g. 0x80b91100; 16 bytes hold any 32-bit word
  // with its terminator.
  std::snprintf(text, sizeof text, "0x%x", word);
  return text;
}

// Writes a command word to "qsfpctl" (any failure 5) and returns the reply.
std::unique_ptr<std::istream> SendCommand(const std::string& path, uint32_t word) {
  if (WriteFileValue<std::string>(path, CommandWord(word)) != QZ_SML_SUCCESS) throw QZ_SML_ERROR_SYSFS_WRITE;
  return OpenAttributeOrThrow(path);
}

// The first blank-separated word after the line's ':' as a hexadecimal number.
uint64_t ReplyWord(std::istream& in) {
  const std::string line = NextLineOrThrow(in);
  const size_t colon = line.find(':');
  if (colon == std::string::npos) throw QZ_SML_ERROR_SYSFS;
  const size_t start = line.find_first_not_of(" \t", colon + 1);
  if (start == std::string::npos) throw QZ_SML_ERROR_SYSFS;
  const size_t end = line.find_first_of(" \t", start);
  // end - start keeps just the first word; when no blank follows it, npos takes the rest of the
  // line.
  return ParseSysfsUlong(line.substr(start, end == std::string::npos ? std::string::npos : end - start), 16);
}

// A register command and its two reply words, under the attribute's lock.
void ReadRegisterPair(const std::string& path, uint32_t word, uint32_t* halves) {
  // The lock covers both the write and the read-back, so another caller's command cannot replace
  // the reply in between.
  auto hold = AttributeLock(path);
  auto reply = SendCommand(path, word);
  for (int w = 0; w < 2; ++w) {
    const uint64_t value = ReplyWord(*reply);
    // Each reply word yields two 16-bit halves, low half first: 0x12345678 gives 0x5678, then
    // 0x1234.
    halves[2 * w] = static_cast<uint32_t>(value & 0xffff);
    halves[2 * w + 1] = static_cast<uint32_t>((value >> 16) & 0xffff);
  }
}

// The presence query: the reply's first line, unsigned decimal after its ':'.
unsigned ReadPresence(const std::string& path, uint32_t word) {
  auto hold = AttributeLock(path);
  auto reply = SendCommand(path, word);
  std::string line;
  unsigned present = 0;
  if (!std::getline(*reply, line) || !sysfs_detail::ExtractValue(TextAfterColon(line), &present)) {
    throw QZ_SML_ERROR_SYSFS;
  }
  return present;
}

// The joined identity bytes of "qsfpinfo": values are taken in turn; once
// the text runs out or meets a word that is not hexadecimal, every further
// value is 0.
class ByteStream {
 public:
  // p_ is taken from text_ after the move; this is valid because text_ is declared, and so
  // initialised, before p_.
  explicit ByteStream(std::string text) : text_(std::move(text)), p_(text_.c_str()) {}
  unsigned long Next() {
    if (failed_) return 0;
    while (*p_ == ' ' || *p_ == '\t') ++p_;
    // errno is saved and cleared so that strtoul's ERANGE can be checked, then restored so the
    // caller's errno is unchanged.
    const int saved = errno;
    errno = 0;
    char* end = nullptr;
    // A leading '-' is refused outright because strtoul would accept it and negate the result; end
    // stays null, so ok becomes false.
    const unsigned long value = *p_ == '-' ? 0 : std::strtoul(p_, &end, 16);
    const bool ok = end != nullptr && end != p_ && errno != ERANGE;
    errno = saved;
    if (!ok) {
      failed_ = true;
      return 0;
    }
    p_ = end;
    return value;
  }

 private:
  std::string text_;
  const char* p_;
  bool failed_ = false;
};

void FillText(ByteStream& bytes, char* field, int length) {
  // Each character is the low byte of one parsed value; field must hold length + 1 bytes for the
  // terminator.
  for (int i = 0; i < length; ++i) field[i] = static_cast<char>(bytes.Next());
  field[length] = '\0';
}

}  // namespace

QzSmlReturn QzOpticalModule::GetOpticalModuleStatus(IQzDevice* device, QzSmlOpticalModuleStatusInfo* modules,
                                                    unsigned* count) {
  QzSmlReturn rc = CheckModules(*device, count);
  if (rc != QZ_SML_SUCCESS) return rc;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, 0, "qsfpstatus"));
    CheckSupported(*in);
    // CheckSupported consumed the first line; clearing the stream state and rewinding makes the
    // loop below parse from that line again.
    in->clear();
    in->seekg(0);
    for (unsigned m = 0; m < kModules; ++m) {
      int32_t* v = modules[m].values;
      // Both places are zeroed first, so any place ExtractInts does not set reads 0.
      auto pairLine = [&](int32_t* places) {
        places[0] = 0;
        places[1] = 0;
        ExtractInts(TextAfterColon(NextLineOrThrow(*in)), places, 2, QzBadItem::kZero);
      };
      // Each module consumes five lines and fills eight values: a pair into 0-1, single values
      // into 2 and 3, then pairs into 4-5 and 6-7.
      pairLine(&v[0]);
      v[2] = static_cast<int32_t>(ReadUintAfterColon(*in, 10));
      v[3] = static_cast<int32_t>(ReadUintAfterColon(*in, 10));
      pairLine(&v[4]);
      pairLine(&v[6]);
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzOpticalModule::GetOpticalModuleInfo(IQzDevice* device, QzSmlOpticalModuleInfo* modules, unsigned* count) {
  QzSmlReturn rc = CheckModules(*device, count);
  if (rc != QZ_SML_SUCCESS) return rc;
  return CatchCode([&] {
    auto in = OpenAttributeOrThrow(DieFile(*device, 0, "qsfpinfo"));
    std::string joined;
    // The first kInfoLines lines are joined with single blanks into one text; only the first line
    // is checked for the not-supported marker.
    for (int i = 0; i < kInfoLines; ++i) {
      const std::string text = TextAfterColon(NextLineOrThrow(*in));
      if (i == 0 && HoldsNotSupport(text)) return QZ_SML_ERROR_NOT_SUPPORTED;
      if (i > 0) joined += ' ';
      joined += TrimBlanksTabs(text);
    }
    ByteStream bytes(joined);
    // The fields of all modules are drawn back to back from one stream: 16 name bytes, the
    // vendorOui values, 16 part-number bytes, 2 revision bytes and 16 serial bytes, so each module
    // starts where the previous one's serial number ended.
    for (unsigned m = 0; m < kModules; ++m) {
      QzSmlOpticalModuleInfo& info = modules[m];
      FillText(bytes, info.vendorName, 16);
      for (int32_t& oui : info.vendorOui) oui = static_cast<int32_t>(bytes.Next());
      FillText(bytes, info.partNumber, 16);
      FillText(bytes, info.revision, 2);
      FillText(bytes, info.serialNumber, 16);
    }
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn QzOpticalModule::ReadOpticalModuleRegisters(IQzDevice* device, QzSmlOpticalModuleRegisterInfo* modules,
                                                        unsigned* count) {
  QzSmlReturn rc = CheckModules(*device, count);
  if (rc != QZ_SML_SUCCESS) return rc;
  const std::string path = DieFile(*device, 0, "qsfpctl");
  return CatchCode([&] {
    for (unsigned m = 0; m < kModules; ++m) {
      // The module index goes into the top byte of each command word; for module 2 this ORs
      // 0x02000000 into the word.
      const uint32_t module = m << 24;
      const unsigned present = ReadPresence(path, kPresenceCommand | module);
      QzSmlOpticalModuleRegisterInfo record{};
      // Registers are read only for presence values other than 0 and 3; otherwise the record keeps
      // the zeros from its {} initialiser.
      if (present != 0 && present != 3) {
        ReadRegisterPair(path, kRegisterCommand | module, &record.values[0]);
        // The second command word is the first plus kSecondRegisterStep, and its four halves go
        // into values[4] to values[7].
        ReadRegisterPair(path, (kRegisterCommand | module) + kSecondRegisterStep, &record.values[4]);
      }
      modules[m] = record;
    }
    return QZ_SML_SUCCESS;
  });
}

}  // namespace qzsml
