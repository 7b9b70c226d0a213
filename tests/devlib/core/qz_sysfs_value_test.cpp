/*
 * Tests the sysfs value helpers: splitting "key: value" lines, the line transforms, the int, long,
 * ulong and float parsers with their thrown QzSmlReturn codes, the one-line stream readers, the
 * stream and file read and write templates, and the formatting helpers. Most tests are tables run
 * in a loop under SCOPED_TRACE, so a failing row names its own input. File tests point the
 * simulated root at a temporary folder through SimRootGuard, so absolute /sys paths resolve under
 * it, and each write is also appended to sim-writes.log in that root. ThrownCode turns a thrown
 * code into an int so throwing and returning rows share one column.
 */
#include "core/qz_sysfs_value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/qz_platform.h"
#include "support/qz_test_support.h"

namespace {

using namespace qzsml;
using qztest::ReadFile;
using qztest::WriteFile;

// Lies outside every code these tests compare (0 and above), so it marks rows where no exception
// is expected.
constexpr int kNoThrow = -1;

// The code a call throws, or kNoThrow.
template <typename F>
int ThrownCode(F&& call) {
  // Only a QzSmlReturn is caught; any other exception type leaves this function and fails the
  // test.
  try {
    call();
  } catch (QzSmlReturn code) {
    return static_cast<int>(code);
  }
  return kNoThrow;
}

// ---- splitting and transforms --------------------------------------------------

TEST(SysfsSplit, KeyKeepsItsColonAndNeitherSideIsTrimmed) {
  // The outputs start as "k0" and "v0" so the checks show both are overwritten; the split is at
  // the first ':', the key keeps that colon, and leading and trailing blanks stay on both sides.
  std::string key = "k0";
  std::string value = "v0";
  ASSERT_TRUE(SplitSysfsKeyValue(" clock : 800 MHz: x", &key, &value));
  EXPECT_EQ(key, " clock :");
  EXPECT_EQ(value, " 800 MHz: x");
  ASSERT_TRUE(SplitSysfsKeyValue(":", &key, &value));
  EXPECT_EQ(key, ":");
  EXPECT_EQ(value, "");
}

// On a line without ':' the call returns false and leaves both outputs as the caller had them.
TEST(SysfsSplit, LineWithoutColonLeavesOutputsUntouched) {
  std::string key = "k0";
  std::string value = "v0";
  EXPECT_FALSE(SplitSysfsKeyValue("no separator here", &key, &value));
  EXPECT_EQ(key, "k0");
  EXPECT_EQ(value, "v0");
}

TEST(SysfsTransforms, Table) {
  struct Case {
    std::string (*transform)(const std::string&);
    std::string line;
    std::string expected;
  };
  // TextAfterColon takes everything after the first ':', keeping the leading blank, and gives the
  // whole line when there is no ':'; TextAfterSpace splits only at a ' ', so a tab leaves the line
  // whole; KeepLine returns the line unchanged.
  const std::vector<Case> cases = {
      {TextAfterColon, "temp: 45 C", " 45 C"},
      {TextAfterColon, "a:b:c", "b:c"},
      {TextAfterColon, "bare 12", "bare 12"},
      {TextAfterColon, "end:", ""},
      {TextAfterSpace, "pcie 16 lanes", "16 lanes"},
      {TextAfterSpace, "a\tb", "a\tb"},  // only a blank separates
      {TextAfterSpace, "single", "single"},
      {KeepLine, " as is: 1 ", " as is: 1 "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.transform(c.line), c.expected) << c.line;
}

TEST(SysfsProbes, DotEntries) {
  EXPECT_TRUE(IsDotEntry("."));
  EXPECT_TRUE(IsDotEntry(".."));
  // Only exactly "." and ".." count; other names made of or ending in dots do not.
  for (const char* name : {"...", ".a", "", "smi", "a."}) EXPECT_FALSE(IsDotEntry(name)) << name;
}

TEST(SysfsProbes, PathsAreMappedIntoTheSimulatedRoot) {
  qztest::TempDir root;
  // The file is created under the temporary root, yet the probes take the absolute /sys path,
  // showing the mapping; a folder path with a trailing slash exists, and a missing attribute fails
  // all three probes.
  qztest::SimRootGuard guard(root.path());
  WriteFile(root / "sys/bus/pci/devices/0000:3b:00.0/smi/showtemp", "t: 1\n");
  const std::string attr = "/sys/bus/pci/devices/0000:3b:00.0/smi/showtemp";
  EXPECT_TRUE(PathExists(attr));
  EXPECT_TRUE(PathReadable(attr));
  EXPECT_TRUE(PathWritable(attr));
  EXPECT_TRUE(PathExists("/sys/bus/pci/devices/0000:3b:00.0/smi/"));
  EXPECT_FALSE(PathExists("/sys/bus/pci/devices/0000:3b:00.0/smi/showclocks"));
  EXPECT_FALSE(PathReadable("/sys/bus/pci/devices/0000:3b:00.0/smi/showclocks"));
  EXPECT_FALSE(PathWritable("/sys/bus/pci/devices/0000:3b:00.0/smi/showclocks"));
}

// ---- parsers -------------------------------------------------------------------------

struct IntCase {
  // One row checks both ParseSysfsInt and TryParseSysfsInt; base follows strtol rules, so 0 picks
  // the base from a "0x" or "0" prefix and 16 accepts an optional "0x".
  std::string text;
  int base;
  int value;  // when code is kNoThrow
  int code;
};

TEST(SysfsParse, IntTable) {
  // Leading blanks and a sign are accepted and text after the number is ignored, so "12 not
  // support" gives 12. Values outside int give 4 in any base ("0xffffffff" exceeds INT_MAX). When
  // no number parses, a lowercase "not support" anywhere gives 3, and it wins over overflow
  // ("99999999999 not support" gives 3); otherwise 4. Bases 1 and 37 give 4, so only 2 to 36 and 0
  // are accepted.
  const std::vector<IntCase> cases = {
      {"42", 10, 42, kNoThrow},
      {" \t-7 C", 10, -7, kNoThrow},
      {"+8", 10, 8, kNoThrow},
      {"12 not support", 10, 12, kNoThrow},  // a value that parses is taken
      {"0x10", 0, 16, kNoThrow},
      {"010", 0, 8, kNoThrow},
      {"10", 0, 10, kNoThrow},
      {"0x1f", 16, 31, kNoThrow},
      {"1F", 16, 31, kNoThrow},
      {"101", 2, 5, kNoThrow},
      {"2147483647", 10, INT_MAX, kNoThrow},
      {"-2147483648", 10, INT_MIN, kNoThrow},
      {"2147483648", 10, 0, 4},
      {"-2147483649", 10, 0, 4},
      {"0xffffffff", 16, 0, 4},
      {"99999999999999999999", 10, 0, 4},
      {"", 10, 0, 4},
      {"N/A", 10, 0, 4},
      {"Not Support", 10, 0, 4},  // the match is case-sensitive
      {"not support", 10, 0, 3},
      {" this board does not support it", 10, 0, 3},
      {"not supported", 10, 0, 3},
      {"99999999999 not support", 10, 0, 3},
      {"12", 1, 0, 4},
      {"12", 37, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text '" + c.text + "' base " + std::to_string(c.base));
    int value = 0;
    EXPECT_EQ(ThrownCode([&] { value = ParseSysfsInt(c.text, c.base); }), c.code);
    if (c.code == kNoThrow) {
      EXPECT_EQ(value, c.value);
    }

    // TryParseSysfsInt never throws: it returns false, including on the "not support" rows, and
    // writes the output only on success, so the 12345 sentinel must survive every failing row.
    int tried = 12345;
    EXPECT_EQ(TryParseSysfsInt(c.text, &tried, c.base), c.code == kNoThrow);
    EXPECT_EQ(tried, c.code == kNoThrow ? c.value : 12345);
  }
}

TEST(SysfsParse, ParsersKeepErrno) {
  // errno is preset so the check shows the overflow the parser meets is not left in errno for the
  // caller.
  errno = 42;
  EXPECT_EQ(ThrownCode([] { ParseSysfsInt("99999999999"); }), 4);
  EXPECT_EQ(errno, 42);
}

TEST(SysfsParse, LongAndUlongTable) {
  struct Case {
    std::string text;
    bool isLong;
    int base;
    std::string value;
    int code;
  };
  // Long rows call ParseSysfsLong without the base column, so "0x10" stops at the 'x' and gives 0.
  // Neither parser answers 3 for "not support". ParseSysfsUlong refuses any minus sign, even "
  // -0", rather than letting "-1" wrap to the largest value.
  const std::vector<Case> cases = {
      {"-9223372036854775808", true, 10, "-9223372036854775808", kNoThrow},
      {"9223372036854775807 W", true, 10, "9223372036854775807", kNoThrow},
      {"9223372036854775808", true, 10, "", 4},
      {"x", true, 10, "", 4},
      {"not support", true, 10, "", 4},  // only the int parser answers 3
      {"0x10", true, 10, "0", kNoThrow},
      {"18446744073709551615", false, 10, "18446744073709551615", kNoThrow},
      {" 5 MB", false, 10, "5", kNoThrow},
      {"ff", false, 16, "255", kNoThrow},
      {"0xffffffffffffffff", false, 16, "18446744073709551615", kNoThrow},
      {"18446744073709551616", false, 10, "", 4},
      {"-1", false, 10, "", 4},  // refused rather than wrapped
      {" -0", false, 10, "", 4},
      {"", false, 10, "", 4},
      {"not support", false, 10, "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string value;
    int code = c.isLong ? ThrownCode([&] { value = std::to_string(ParseSysfsLong(c.text)); })
                        : ThrownCode([&] { value = std::to_string(ParseSysfsUlong(c.text, c.base)); });
    EXPECT_EQ(code, c.code);
    if (c.code == kNoThrow) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(SysfsParse, FloatTable) {
  struct Case {
    std::string text;
    float value;
    bool ok;
  };
  // Units after the number are ignored; "1e99" is beyond float range and fails with 4, as do empty
  // and unparsable text, with no separate code for "not support".
  const std::vector<Case> cases = {
      {"1.5", 1.5f, true},     {" -2.25W", -2.25f, true}, {"3", 3.0f, true},
      {"x", 0.0f, false},      {"", 0.0f, false},         {"1e99", 0.0f, false},
      {"not support", 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    float value = 0.0f;
    EXPECT_EQ(ThrownCode([&] { value = ParseSysfsFloat(c.text); }), c.ok ? kNoThrow : 4);
    if (c.ok) {
      EXPECT_FLOAT_EQ(value, c.value);
    }
    // The sentinel 7.0 must survive every failing row, since TryParseSysfsFloat writes only on
    // success.
    float tried = 7.0f;
    EXPECT_EQ(TryParseSysfsFloat(c.text, &tried), c.ok);
    EXPECT_FLOAT_EQ(tried, c.ok ? c.value : 7.0f);
  }
}

TEST(SysfsParse, DecimalText) {
  // Only a non-empty run of the digits 0 to 9 passes: no sign, blank or "0x", but no length limit
  // either, so "4294967296" passes though it exceeds 32 bits.
  for (const char* text : {"0", "0123", "4294967296"}) EXPECT_TRUE(IsDecimalText(text)) << text;
  for (const char* text : {"", "-1", "+1", " 1", "1 ", "12a", "0x1"}) EXPECT_FALSE(IsDecimalText(text)) << text;
}

// ---- line readers ----------------------------------------------------------------------

// Each reader by name, its result printed as decimal text.
const std::map<std::string, std::function<std::string(std::istream&)>>& Readers() {
  // Built once as a static; each entry wraps one reader and turns its result into decimal text, so
  // the table can name a reader by string and compare every result type in one column.
  static const std::map<std::string, std::function<std::string(std::istream&)>> readers = {
      {"TextAfterColon", [](std::istream& in) { return ReadTextAfterColon(in); }},
      {"IntAfterColon", [](std::istream& in) { return std::to_string(ReadIntAfterColon(in)); }},
      {"IntAfterSpace", [](std::istream& in) { return std::to_string(ReadIntAfterSpace(in)); }},
      {"UintAfterColon10", [](std::istream& in) { return std::to_string(ReadUintAfterColon(in, 10)); }},
      {"UintAfterColon16", [](std::istream& in) { return std::to_string(ReadUintAfterColon(in, 16)); }},
      {"ShortAfterColon", [](std::istream& in) { return std::to_string(ReadShortAfterColon(in)); }},
      {"IntLine", [](std::istream& in) { return std::to_string(ReadIntLine(in)); }},
      {"IntLineForNuma", [](std::istream& in) { return std::to_string(ReadIntLineForNuma(in)); }},
      {"LongAfterColon", [](std::istream& in) { return std::to_string(ReadLongAfterColon(in)); }},
      {"UlongAfterColon", [](std::istream& in) { return std::to_string(ReadUlongAfterColon(in)); }},
      {"UlongLine", [](std::istream& in) { return std::to_string(ReadUlongLine(in)); }},
  };
  return readers;
}

TEST(SysfsLineReaders, Table) {
  struct Case {
    std::string reader;
    std::string input;
    std::string value;
    int code;
  };
  // Each reader takes one line and parses it; empty input, and for numeric readers a blank line,
  // gives 4. IntAfterColon also accepts a line without ':', UintAfterColon requires one.
  // UintAfterColon covers 0 to 4294967295, and base 16 accepts an optional "0x". ShortAfterColon
  // covers 0 to 65535. IntLine and IntLineForNuma use the prefix rules, so "0x10" is 16 and "010"
  // is 8. Lowercase "not support" gives 3 only from the int, uint and short readers.
  const std::vector<Case> cases = {
      {"TextAfterColon", "name: abc def\n", " abc def", kNoThrow},
      {"TextAfterColon", "bare\n", "bare", kNoThrow},
      {"TextAfterColon", "", "", 4},
      {"IntAfterColon", "temp: 45 C\n", "45", kNoThrow},
      {"IntAfterColon", "temp: not support\n", "", 3},
      {"IntAfterColon", "temp: N/A\n", "", 4},
      {"IntAfterColon", "45\n", "45", kNoThrow},
      {"IntAfterColon", "last: 7", "7", kNoThrow},  // a last line without line end
      {"IntAfterColon", "", "", 4},
      {"IntAfterColon", "\n", "", 4},
      {"IntAfterSpace", "pcie 16\n", "16", kNoThrow},
      {"IntAfterSpace", "pcie x16\n", "", 4},
      {"IntAfterSpace", "width not support\n", "", 3},
      {"UintAfterColon10", "id 5\n", "", 4},  // a ':' is required
      {"UintAfterColon10", "id: 4294967295\n", "4294967295", kNoThrow},
      {"UintAfterColon10", "id: 4294967296\n", "", 4},
      {"UintAfterColon10", "id: -1\n", "", 4},
      {"UintAfterColon10", "id: not support\n", "", 3},
      {"UintAfterColon10", "id: 12 lanes\n", "12", kNoThrow},
      {"UintAfterColon16", "id: 0x1f\n", "31", kNoThrow},
      {"UintAfterColon16", "id: ffffffff\n", "4294967295", kNoThrow},
      {"UintAfterColon16", "id: 0xffffffff\n", "4294967295", kNoThrow},
      {"UintAfterColon16", "id: 0x100000000\n", "", 4},
      {"UintAfterColon16", "", "", 4},
      {"ShortAfterColon", "x: 65535\n", "65535", kNoThrow},
      {"ShortAfterColon", "x: 0\n", "0", kNoThrow},
      {"ShortAfterColon", "x: 65536\n", "", 4},
      {"ShortAfterColon", "x: -1\n", "", 4},
      {"ShortAfterColon", "x: not support\n", "", 3},
      {"IntLine", "0x10\n", "16", kNoThrow},
      {"IntLine", "010\n", "8", kNoThrow},
      {"IntLine", "-1\n", "-1", kNoThrow},
      {"IntLine", "", "", 4},
      {"IntLineForNuma", "0x10\n", "16", kNoThrow},
      {"IntLineForNuma", "010\n", "8", kNoThrow},
      {"LongAfterColon", "e: -5000000000\n", "-5000000000", kNoThrow},
      {"LongAfterColon", "e: x\n", "", 4},
      {"UlongAfterColon", "c: 18446744073709551615\n", "18446744073709551615", kNoThrow},
      {"UlongAfterColon", "c: -1\n", "", 4},
      {"UlongLine", "123\n", "123", kNoThrow},
      {"UlongLine", "", "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader + " on '" + c.input + "'");
    std::istringstream in(c.input);
    std::string value;
    // Readers().at throws if a row names a reader missing from the map, which fails the test
    // rather than hiding the row.
    EXPECT_EQ(ThrownCode([&] { value = Readers().at(c.reader)(in); }), c.code);
    if (c.code == kNoThrow) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// A failed read still consumes its line, so the second call sees "b: 2"; after three lines the
// stream is empty and the fourth call gives 4.
TEST(SysfsLineReaders, EachReadsExactlyOneLineEvenWhenItFails) {
  std::istringstream in("a: x\nb: 2\nc: 3\n");
  EXPECT_EQ(ThrownCode([&] { ReadIntAfterColon(in); }), 4);
  EXPECT_EQ(ReadIntAfterColon(in), 2);
  EXPECT_EQ(ReadUintAfterColon(in, 10), 3u);
  EXPECT_EQ(ThrownCode([&] { ReadIntAfterColon(in); }), 4);
}

// ---- stream and file templates -----------------------------------------------------------

TEST(SysfsStreamValue, Table) {
  struct Case {
    std::string input;
    std::function<QzSmlReturn(std::istream&, std::string*)> read;
    int code;
    std::string value;
  };
  // Builds a reader for the type of the sample; the output starts at the sample and is printed
  // through an ostream whatever the result, so the value column also shows whether a failed read
  // left the output unchanged.
  auto as = [](auto sample, QzLineTransform transform) {
    return [sample, transform](std::istream& in, std::string* printed) {
      decltype(sample) value = sample;
      QzSmlReturn rc = ReadStreamValue(in, transform, &value);
      std::ostringstream text;
      text << value;
      *printed = text.str();
      return rc;
    };
  };
  // ReadStreamValue transforms one line and parses it into the output's type, leaving the output
  // as it was on failure (0 or "old"). For std::string it takes the first blank-separated word
  // ("gpu0", "not"), a blank-only remainder gives 4, and "not support" is not special. An unsigned
  // refuses a sign, and int64_t and float rows show the wider and fractional types.
  const std::vector<Case> cases = {
      {"t: 45 C\n", as(0, TextAfterColon), 0, "45"},
      {"t: not support\n", as(0, TextAfterColon), 3, "0"},
      {"t: N/A\n", as(0, TextAfterColon), 4, "0"},
      {"t: 2147483648\n", as(0, TextAfterColon), 4, "0"},
      {"", as(0, TextAfterColon), 4, "0"},
      {"-1\n", as(0u, KeepLine), 4, "0"},  // an unsigned refuses a sign rather than wrapping
      {"4294967295\n", as(0u, KeepLine), 0, "4294967295"},
      {"4294967296\n", as(0u, KeepLine), 4, "0"},
      {"name gpu0 extra\n", as(std::string("old"), TextAfterSpace), 0, "gpu0"},
      {"name:   \n", as(std::string("old"), TextAfterColon), 4, "old"},
      {"name: not support\n", as(std::string("old"), TextAfterColon), 0, "not"},
      {"x: -5000000000\n", as(int64_t{0}, TextAfterColon), 0, "-5000000000"},
      {"p: 12.5 W\n", as(0.0f, TextAfterColon), 0, "12.5"},
      {"p: W\n", as(0.0f, TextAfterColon), 4, "0"},
      {"head: not support: 1\n", as(0, TextAfterColon), 3, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    std::string value;
    EXPECT_EQ(c.read(in, &value), c.code);
    EXPECT_EQ(value, c.value);
  }
}

TEST(SysfsStreamValue, EmptyTransformIsRefused) {
  std::istringstream in("1\n");
  int value = 9;
  // A default-constructed QzLineTransform, holding no function, gives 1 and the output keeps 9.
  EXPECT_EQ(ReadStreamValue(in, QzLineTransform(), &value), 1);
  EXPECT_EQ(value, 9);
}

TEST(SysfsStreamValue, SeveralValuesOneLineEach) {
  struct Case {
    std::string input;
    int code;
    std::vector<std::string> values;
  };
  // ReadStreamValues reads one line per output in order and stops at the first failure, so that
  // output and all later ones keep 7; running out of lines gives 4 for the first output left.
  const std::vector<Case> cases = {
      {"a: 1\nb: 2\nc: -3\n", 0, {"1", "2", "-3"}},
      {"a: 1\nb: x\nc: 3\n", 4, {"1", "7", "7"}},
      {"a: 1\nb: not support\nc: 3\n", 3, {"1", "7", "7"}},
      {"a: 1\nb: 2\n", 4, {"1", "2", "7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    int a = 7;
    unsigned b = 7;
    int64_t d = 7;
    EXPECT_EQ(ReadStreamValues(in, TextAfterColon, &a, &b, &d), c.code);
    EXPECT_EQ((std::vector<std::string>{std::to_string(a), std::to_string(b), std::to_string(d)}), c.values);
  }
}

class SysfsFileTest : public ::testing::Test {
 protected:
  qztest::TempDir root_;
  // Declared after root_, so the guard is built once the temporary folder exists and is destroyed
  // before that folder goes.
  qztest::SimRootGuard guard_{root_.path()};
  const std::string dir_ = "/sys/bus/pci/devices/0000:3b:00.0/smi/";
  // Maps a simulated attribute name to its real file under the temporary root; dir_ ends in '/',
  // so names append directly.
  std::string Real(const std::string& name) const { return root_.path() + dir_ + name; }
};

TEST_F(SysfsFileTest, ReadFileValueCodes) {
  WriteFile(Real("showtemp"), "temperature: 45 C\nhotspot: 50 C\n");
  WriteFile(Real("empty"), "");
  WriteFile(Real("unsupported"), "temperature: not support\n");
  struct Case {
    std::string name;
    QzLineTransform transform;
    int code;
    int value;
  };
  // ReadFileValue reads only the first line, and KeepLine fails because that whole line is not a
  // number. A missing file gives 4, but an empty transform gives 1 even for a missing file, so the
  // transform is checked before the file is read. The output keeps -1 on every failure.
  const std::vector<Case> cases = {
      {"showtemp", TextAfterColon, 0, 45},  // the first line only
      {"showtemp", KeepLine, 4, -1},
      {"unsupported", TextAfterColon, 3, -1},
      {"empty", TextAfterColon, 4, -1},
      {"missing", TextAfterColon, 4, -1},
      {"showtemp", QzLineTransform(), 1, -1},
      {"missing", QzLineTransform(), 1, -1},
      {"", TextAfterColon, 4, -1},  // the die folder itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int value = -1;
    EXPECT_EQ(ReadFileValue(dir_ + c.name, c.transform, &value), c.code);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(SysfsFileTest, CommandWriteThenReplyRead) {
  WriteFile(Real("showpll"), "");
  // The .replies file pairs each "> " command with the line the simulated attribute holds after
  // that command is written; a command with no reply listed, such as "get 0x5", gives 5.
  WriteFile(Real("showpll.replies"), "> get 0x3\npll3: 1600 MHz\n> get 0x4\npll4: not support\n");
  // WriteFileValues joins its values with one blank, so "get" and "0x3" are written as "get 0x3",
  // as the log below shows.
  ASSERT_EQ((WriteFileValues<std::string, std::string>(dir_ + "showpll", "get", "0x3")), 0);
  unsigned mhz = 0;
  EXPECT_EQ(ReadFileValue(dir_ + "showpll", TextAfterColon, &mhz), 0);
  EXPECT_EQ(mhz, 1600u);
  ASSERT_EQ(WriteFileValue<std::string>(dir_ + "showpll", "get 0x4"), 0);
  EXPECT_EQ(ReadFileValue(dir_ + "showpll", TextAfterColon, &mhz), 3);
  // A command the driver refuses.
  EXPECT_EQ(WriteFileValue<std::string>(dir_ + "showpll", "get 0x5"), 5);
  // Every write is logged, the refused one too, as the path relative to the root, a tab, then the
  // bytes written.
  EXPECT_EQ(ReadFile(root_ / "sim-writes.log"),
            "sys/bus/pci/devices/0000:3b:00.0/smi/showpll\tget 0x3\n"
            "sys/bus/pci/devices/0000:3b:00.0/smi/showpll\tget 0x4\n"
            "sys/bus/pci/devices/0000:3b:00.0/smi/showpll\tget 0x5\n");
}

TEST_F(SysfsFileTest, WritersExactBytes) {
  struct Case {
    std::function<QzSmlReturn(const std::string&)> write;
    std::string bytes;
  };
  // Each value is written as its text followed by one '\n', with bool as "1" or "0"; the attribute
  // is first filled with longer content, so comparing the whole file shows the write truncates.
  // The log is removed each round so it holds only this write.
  const std::vector<Case> cases = {
      {[](const std::string& p) { return WriteFileValue<bool>(p, true); }, "1\n"},
      {[](const std::string& p) { return WriteFileValue<bool>(p, false); }, "0\n"},
      {[](const std::string& p) { return WriteFileValue<int>(p, -5); }, "-5\n"},
      {[](const std::string& p) { return WriteFileValue<unsigned>(p, 4294967295u); }, "4294967295\n"},
      {[](const std::string& p) { return WriteFileValue<std::string>(p, "reset 0x1f"); }, "reset 0x1f\n"},
      {[](const std::string& p) { return WriteFileValue<std::string>(p, ""); }, "\n"},
      {[](const std::string& p) { return WriteFileValues<std::string, std::string>(p, "set", "7"); }, "set 7\n"},
  };
  const std::string path = dir_ + "setperflevel";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    WriteFile(Real("setperflevel"), "previous content, longer than any value\n");
    std::remove((root_ / "sim-writes.log").c_str());
    EXPECT_EQ(c.write(path), 0);
    EXPECT_EQ(ReadFile(Real("setperflevel")), c.bytes);
    EXPECT_EQ(ReadFile(root_ / "sim-writes.log"),
              "sys/bus/pci/devices/0000:3b:00.0/smi/setperflevel\t" + c.bytes);
  }
}

TEST_F(SysfsFileTest, WritesNeverCreateAnAttribute) {
  // Writing to a missing attribute gives 4 and must not create it; a folder in its place also
  // gives 4.
  EXPECT_EQ(WriteFileValue<int>(dir_ + "setperflevel", 1), 4);
  EXPECT_FALSE(qztest::FileExists(Real("setperflevel")));
  qztest::MakeDirs(Real("folder"));
  EXPECT_EQ((WriteFileValues<std::string, std::string>(dir_ + "folder", "a", "b")), 4);
}

TEST(SysfsWrite, FailedWriteGivesFive) {
  // Clears the simulated root so "/dev/full" is opened for real; where it is not writable the test
  // is skipped.
  qzsml::platform::SetSimRootForTesting("");
  if (!qzsml::PathWritable("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The device accepts the open and refuses every byte.
  EXPECT_EQ(WriteFileValue<int>("/dev/full", 1), 5);
}

TEST_F(SysfsFileTest, NumaNode) {
  const std::string pci = "/sys/bus/pci/devices/0000:3b:00.0";
  struct Case {
    const char* content;  // nullptr: no file
    int node;
  };
  // ReadNumaNode reads numa_node with prefix rules, so "0x2" gives 2; a negative, empty,
  // unparsable or "not support" value, or a missing file, gives 0. Each round removes the file
  // first so the missing-file row starts clean.
  const std::vector<Case> cases = {
      {"1\n", 1}, {"0\n", 0}, {"-1\n", 0}, {"0x2\n", 2}, {"", 0}, {"x\n", 0}, {"not support\n", 0}, {nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(missing)");
    std::remove((root_.path() + pci + "/numa_node").c_str());
    if (c.content != nullptr) WriteFile(root_.path() + pci + "/numa_node", c.content);
    EXPECT_EQ(ReadNumaNode(pci), c.node);
  }
}

// ---- formatters and helpers ---------------------------------------------------------------

TEST(SysfsFormat, KeyValueListTable) {
  struct Case {
    std::string text;
    int len;
    int code;
    std::string written;  // "" with code != 0: the buffer stays untouched
  };
  const std::string two = "a: 1\nb:\t2 \n";
  // Each "key: value" line becomes the key with its colon plus the value with outer blanks
  // trimmed, then ';'; " k : v w " gives " k :v w;". len counts the terminator and longer text is
  // cut, not refused: len 8 writes the 7 characters "a:1;b:2" and a NUL. A line without ':', empty
  // ones too, gives 4; len 0 or below gives 9; on any failure the buffer is untouched.
  const std::vector<Case> cases = {
      {two, 64, 0, "a:1;b:2;"},
      {two + "c\n", 64, 4, ""},
      {two, 4, 0, "a:1"},
      {two, 1, 0, ""},
      {two, 9, 0, "a:1;b:2;"},
      {two, 8, 0, "a:1;b:2"},
      {"", 64, 0, ""},
      {" k : v w \n", 64, 0, " k :v w;"},
      {"a: 1\n\nb: 2\n", 64, 4, ""},  // an empty line holds no ':'
      {two, 0, 9, ""},
      {two, -1, 9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " len " + std::to_string(c.len));
    char buf[64];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(FormatKeyValueList(c.text, buf, c.len), c.code);
    if (c.code == 0) {
      EXPECT_STREQ(buf, c.written.c_str());
    } else {
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'X'));
    }

    std::memset(buf, 'X', sizeof buf);
    std::istringstream in(c.text);
    // FormatKeyValueStream keeps the same rules but throws the code instead of returning it.
    EXPECT_EQ(ThrownCode([&] { FormatKeyValueStream(in, buf, c.len); }), c.code == 0 ? kNoThrow : c.code);
    if (c.code == 0) {
      EXPECT_STREQ(buf, c.written.c_str());
    } else {
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'X'));
    }
  }
}

TEST(SysfsFormat, NullBufferIsRefused) {
  // A null buffer gives 9 from both forms.
  EXPECT_EQ(FormatKeyValueList("a: 1\n", nullptr, 8), 9);
  std::istringstream in("a: 1\n");
  EXPECT_EQ(ThrownCode([&] { FormatKeyValueStream(in, nullptr, 8); }), 9);
}

TEST(SysfsFormat, HexId) {
  // The int's 32-bit pattern is printed as lowercase hex after "0x" with no padding, so -1 gives
  // "0xffffffff" and 0 gives "0x0".
  const std::vector<std::pair<int, std::string>> cases = {
      {255, "0xff"}, {-1, "0xffffffff"}, {0, "0x0"}, {0x1234abcd, "0x1234abcd"}, {INT_MIN, "0x80000000"}};
  for (const auto& c : cases) EXPECT_EQ(FormatHexId(c.first), c.second);
}

TEST(SysfsHelpers, ListMapKeysCountThenAscendingKeys) {
  // out[0] gets the count and out[1] onward the keys in ascending order: {3, -2, 3, 5}, with
  // out[4] left at 9. The empty map writes only out[0], so out[1] keeps -2 from the first call.
  const std::map<int, std::string> map = {{5, "e"}, {-2, "x"}, {3, "c"}};
  int out[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(ListMapKeys(map, out), 0);
  EXPECT_EQ((std::vector<int>(out, out + 5)), (std::vector<int>{3, -2, 3, 5, 9}));
  const std::map<int, int> none;
  EXPECT_EQ(ListMapKeys(none, out), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], -2);
}

TEST(SysfsHelpers, AddToEachTouchesOnlyCountValues) {
  int values[4] = {1, 2, 3, INT_MAX};
  // Only the first count entries change, so INT_MAX is never touched and cannot overflow; a count
  // of 0 changes nothing.
  AddToEach(values, 2, -1);
  EXPECT_EQ((std::vector<int>(values, values + 4)), (std::vector<int>{0, 1, 3, INT_MAX}));
  AddToEach(values, 0, 100);
  EXPECT_EQ(values[0], 0);
}

TEST(SysfsHelpers, BitFlagsTable) {
  struct Case {
    std::string text;
    int count;
    std::vector<int> values;
    int code;
  };
  // The text is parsed as an int and bit i is written as 0 or 1 to values[i] for i below count:
  // "5" with count 4 gives 1, 0, 1, 0, and "-1" sets every bit. Entries at count and beyond keep
  // 7; "not support" gives 3 and other text 4, with nothing written.
  const std::vector<Case> cases = {
      {"5", 4, {1, 0, 1, 0, 7}, kNoThrow},
      {"0", 4, {0, 0, 0, 0, 7}, kNoThrow},
      {"6 flags", 2, {0, 1, 7, 7, 7}, kNoThrow},
      {"-1", 3, {1, 1, 1, 7, 7}, kNoThrow},
      {"255", 5, {1, 1, 1, 1, 1}, kNoThrow},
      {"not support", 4, {7, 7, 7, 7, 7}, 3},
      {"x", 4, {7, 7, 7, 7, 7}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> values(5, 7);
    EXPECT_EQ(ThrownCode([&] { ParseBitFlags(c.text, values.data(), c.count); }), c.code);
    EXPECT_EQ(values, c.values);
  }
}

TEST(SysfsHelpers, BusIdNumberTable) {
  // The number is domain << 16 | bus << 8 | device << 3 | function: "0001:03:1f.7" gives 0x10000 +
  // 0x300 + 0xf8 + 7 = 0x103ff. A field that does not parse adds 0, and text without the
  // separators gives 0.
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"0000:3b:00.0", 0x3b00},
      {"0001:03:1f.7", 0x103ff},
      {"0000:ff:1f.7", 0xffff},
      {"0000:zz:01.1", 0x9},  // an unparsable bus counts as 0
      {"", 0},
      {":.", 0},
      {"no separators", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseBusIdNumber(c.first), c.second) << c.first;
}

}  // namespace
