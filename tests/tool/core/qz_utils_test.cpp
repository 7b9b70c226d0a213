/*
 * Exercises the tool's core helpers with GoogleTest: time formatting, directory creation, small
 * file and link helpers, shell command capture, text splitting and validation, device-list parsing
 * and the interactive prompt. Each test calls a helper directly and checks its return code, its
 * out parameters and what it prints, including that failures leave out parameters as they were.
 * Around calls that read or write the standard streams, those streams are swapped for string
 * streams and put back before any expectation runs. For the password prompt, standard input is
 * moved onto a pseudo terminal so the terminal's echo flag can be read after each way out of the
 * prompt.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <tclap/ArgException.h>

#include "core/qz_utils.h"
#include "support/qz_test_support.h"

namespace {

// Builds a time_t from calendar fields read as local time, so the formatters, which also work in
// local time, give back the same fields; for example 2025, 3 becomes tm_year 125 and tm_mon 2.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight saving applies, so the given wall-clock hour
  // survives in either season.
  fields.tm_isdst = -1;
  return mktime(&fields);
}

// Fields must not be zero padded, so 9:05:03 prints as "9_5_3", and the second argument is
// appended after the dot as it stands, so 5 gives ".5", not ".000005".
TEST(Utils, TimestampFormsAreUnpadded) {
  const time_t moment = LocalTime(2025, 3, 7, 9, 5, 3);
  EXPECT_EQ(FormatFileTimestampAt(moment, 41), "2025_3_7-9_5_3.41");
  EXPECT_EQ(FormatFileTimestampAt(moment, 5), "2025_3_7-9_5_3.5");
  EXPECT_EQ(FormatDateTimeAt(moment), "2025-3-7 9:5:3");
  // The largest field values and a six-digit fraction check that nothing is cut or wraps.
  const time_t late = LocalTime(2024, 12, 31, 23, 59, 58);
  EXPECT_EQ(FormatFileTimestampAt(late, 999999), "2024_12_31-23_59_58.999999");
  EXPECT_EQ(FormatDateTimeAt(late), "2024-12-31 23:59:58");
}

// The current time can't be predicted, so only the shape is matched: a four-digit year, one or two
// digits per other field and one to six fraction digits.
TEST(Utils, NowFormsHaveTheirShape) {
  EXPECT_TRUE(std::regex_match(FormatFileTimestamp(),
                               std::regex("^[0-9]{4}_[0-9]{1,2}_[0-9]{1,2}-[0-9]{1,2}_[0-9]{1,2}_[0-9]{1,2}\\.[0-9]{1,6}$")));
  EXPECT_TRUE(std::regex_match(FormatDateTime(),
                               std::regex("^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2} [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}$")));
  const int64_t ms = GetNowMs();
  const int64_t seconds = static_cast<int64_t>(std::time(nullptr));
  // A tolerance of one second either way covers the two clock reads falling on either side of a
  // second boundary.
  EXPECT_LE(ms / 1000 - seconds, 1);
  EXPECT_GE(ms / 1000 - seconds, -1);
}

// MakeDirs treats the text after the last slash as a file name, so only the folders before a slash
// are created.
TEST(Utils, MakeDirsCreatesOnlyComponentsFollowedBySlash) {
  qztest::TempDir dir;
  // "out/a/b" has no trailing slash, so out and out/a are made and b is not.
  EXPECT_EQ(MakeDirs(dir / "out/a/b"), 0);
  EXPECT_TRUE(qztest::FileExists(dir / "out/a"));
  EXPECT_FALSE(qztest::FileExists(dir / "out/a/b"));
  EXPECT_EQ(MakeDirs(dir / "out/a/b/"), 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "out/a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Clearing the umask shows the mode MakeDirs itself asks for (0755) unmasked; the old mask is
  // put back at once so later tests aren't affected.
  const mode_t old = umask(0);
  EXPECT_EQ(MakeDirs(dir / "out/c/"), 0);
  umask(old);
  ASSERT_EQ(stat((dir / "out/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(MakeDirs(dir / "out/a/b/"), 0);  // existing folders are fine
}

// "file" is a regular file, so creating "file/sub" fails with ENOTDIR; MakeDirs must return -1 and
// print exactly that error's text and a newline on standard error.
TEST(Utils, MakeDirsReportsTheSystemErrorText) {
  qztest::TempDir dir;
  qztest::WriteFile(dir / "file", "x");
  std::ostringstream captured;
  // Standard error is redirected only around the call and restored before the expectations, so
  // failure messages still reach the real stream.
  std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
  const int rc = MakeDirs(dir / "file/sub/");
  std::cerr.rdbuf(old);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(captured.str(), std::string(strerror(ENOTDIR)) + "\n");
}

// ReadFirstLine returns 0 and stores the line without its newline, or returns 1 and leaves the out
// parameter untouched.
TEST(Utils, FileHelpers) {
  qztest::TempDir dir;
  qztest::WriteFile(dir / "two", "first\nsecond\n");
  qztest::WriteFile(dir / "emptyfirst", "\nmore\n");
  qztest::WriteFile(dir / "empty", "");
  qztest::WriteFile(dir / "noend", "only");
  std::string line = "keep";
  EXPECT_EQ(ReadFirstLine(dir / "two", line), 0);
  EXPECT_EQ(line, "first");
  // An empty first line is a success with an empty result, unlike an empty file, which counts as
  // no line.
  EXPECT_EQ(ReadFirstLine(dir / "emptyfirst", line), 0);
  EXPECT_EQ(line, "");
  line = "keep";
  EXPECT_EQ(ReadFirstLine(dir / "empty", line), 1);
  EXPECT_EQ(ReadFirstLine(dir / "missing", line), 1);
  EXPECT_EQ(line, "keep");
  EXPECT_EQ(ReadFirstLine(dir / "noend", line), 0);
  EXPECT_EQ(line, "only");
  // A first line that never ends (a host name file linked to /dev/zero) or
  // is longer than a line may be reads as no line, at once.
  qztest::MakeSymlink("/dev/zero", dir / "zero");
  // A line of 4097 characters before its newline must be refused, and /dev/zero must be refused
  // without the read running forever.
  qztest::WriteFile(dir / "long", std::string(4097, 'n') + "\n");
  line = "keep";
  EXPECT_EQ(ReadFirstLine(dir / "zero", line), 1);
  EXPECT_EQ(ReadFirstLine(dir / "long", line), 1);
  EXPECT_EQ(line, "keep");

  qztest::MakeDirs(dir / "d");
  EXPECT_TRUE(IsDirEmpty(dir / "d"));
  // A missing folder is not reported as empty, and the temporary folder itself holds the files
  // written above.
  EXPECT_FALSE(IsDirEmpty(dir / "missing"));
  EXPECT_FALSE(IsDirEmpty(dir.path()));

  // The link is examined as a link, so IsSymlink and ReadLink report it from the stored target
  // text.
  qztest::MakeSymlink("/var/log/kern.log", dir / "link");
  EXPECT_TRUE(IsSymlink(dir / "link"));
  EXPECT_FALSE(IsSymlink(dir / "two"));
  EXPECT_FALSE(IsSymlink(dir / "missing"));
  std::string target = "keep";
  EXPECT_EQ(ReadLink(dir / "link", target), 0);
  EXPECT_EQ(target, "/var/log/kern.log");
  target = "keep";
  // ReadLink on a regular file returns -1 and must leave the out string as it was.
  EXPECT_EQ(ReadLink(dir / "two", target), -1);
  EXPECT_EQ(target, "keep");
}

// RunCommandCapture runs a shell command and returns only its standard output, with line ends
// kept.
TEST(Utils, RunCommandCaptureKeepsLineEndsAndDropsErrors) {
  // The text written to standard error is not part of the result.
  EXPECT_EQ(RunCommandCapture("printf 'a\\nb\\n'; echo oops >&2"), "a\nb\n");
  const std::string longLine(3000, 'z');
  // A single 3000-character line must come back whole, so the capture can't be limited to one
  // fixed-size read.
  EXPECT_EQ(RunCommandCapture("printf '%s\\n' " + longLine), longLine + "\n");
  // A command that prints nothing and exits with status 3 yields an empty string.
  EXPECT_EQ(RunCommandCapture("exit 3"), "");
  // Endless output stops at the limit: the pipe is closed and the command
  // ends on its next write.
  const std::string endless = RunCommandCapture("yes");
  EXPECT_EQ(endless.size(), kMaxCommandCaptureBytes);
  EXPECT_EQ(endless.substr(0, 4), "y\ny\n");
}

// SplitAtColon splits at the first colon only, so "a:b:c" gives key "a" and value "b:c".
TEST(Utils, TextSplitting) {
  std::string key = "k0";
  std::string value = "v0";
  EXPECT_TRUE(SplitAtColon("a:b:c", key, value));
  EXPECT_EQ(key, "a");
  EXPECT_EQ(value, "b:c");
  // Without a colon it returns false and leaves both out strings as they were; key is still "a".
  EXPECT_FALSE(SplitAtColon("abc", key, value));
  EXPECT_EQ(key, "a");

  struct TrimCase {
    std::string in;
    bool result;
    std::string out;
  };
  // TrimAfterColon keeps only the text after the first colon, with spaces and tabs trimmed from
  // both ends, and returns false, changing nothing, when there is no colon.
  const TrimCase trims[] = {
      {"label\t: value  ", true, "value"},
      {"no colon here ", false, "no colon here "},
      {"k:", true, ""},
      {"k: \t ", true, ""},
      {"k:\t a: b\t", true, "a: b"},
  };
  for (const auto& c : trims) {
    std::string text = c.in;
    EXPECT_EQ(TrimAfterColon(text), c.result) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }

  struct SplitCase {
    std::string in;
    std::vector<std::string> items;
  };
  // SplitString appends to the vector rather than replacing it, keeps empty items in the middle
  // and at the start, drops a single trailing empty item, and adds nothing for empty input.
  const SplitCase splits[] = {
      {"", {"pre"}},
      {"a,b", {"pre", "a", "b"}},
      {"a,,b", {"pre", "a", "", "b"}},
      {"a,b,", {"pre", "a", "b"}},
      {",a", {"pre", "", "a"}},
  };
  for (const auto& c : splits) {
    std::vector<std::string> items = {"pre"};
    SplitString(c.in, items, ',');
    EXPECT_EQ(items, c.items) << c.in;
  }

  QzKeyValueList pairs = {{"x", "y"}};
  // Items are split at ';' and each at its first ':'; "bad" has no colon and is skipped, and the
  // pairs are appended after the existing one.
  ParseKeyValueList("smp0:1;bad;ccx0:0", pairs);
  EXPECT_EQ(pairs, (QzKeyValueList{{"x", "y"}, {"smp0", "1"}, {"ccx0", "0"}}));

  std::string mixed = "ZUNA.EiD";
  EXPECT_EQ(ToLower(mixed), "zuna.eid");
  // ToLower changes its argument in place as well as returning the result.
  EXPECT_EQ(mixed, "zuna.eid");

  // IsNumber accepts only a non-empty run of ASCII digits, so leading zeros pass while a sign, a
  // space or a newline fails.
  EXPECT_TRUE(IsNumber("007"));
  EXPECT_TRUE(IsNumber("0"));
  EXPECT_FALSE(IsNumber(""));
  EXPECT_FALSE(IsNumber("1a"));
  EXPECT_FALSE(IsNumber("+1"));
  EXPECT_FALSE(IsNumber(" 1"));
  EXPECT_FALSE(IsNumber("1\n"));
  EXPECT_TRUE(IsNumber(std::string(100000, '9')));  // no recursion per character
}

// An empty result means the text is a valid process ID; otherwise the reason is returned.
TEST(Utils, ProcessIdProblems) {
  // "0000000001" is accepted but "00000000001" is refused as too large, so the check must reject
  // texts over ten characters before it looks at their value; the 30000-digit case shows that no
  // overflowing conversion runs first.
  const std::pair<std::string, std::string> cases[] = {
      {"1", ""},
      {"2147483647", ""},
      {"0000000001", ""},
      {"0", "must be at least 1"},
      {"2147483648", "must be at most 2147483647"},
      {"00000000001", "must be at most 2147483647"},
      {std::string(30000, '1'), "must be at most 2147483647"},
      {"", "must be a decimal number"},
      {"-3", "must be a decimal number"},
      {"1/2", "must be a decimal number"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessIdProblem(c.first), c.second) << c.first.substr(0, 20);
  // PrintableText replaces control characters, here ESC and the newline, with '?', and the second
  // argument cuts the text to that many characters followed by "...".
  EXPECT_EQ(PrintableText("ab\x1b[2J\n"), "ab?[2J?");
  EXPECT_EQ(PrintableText(std::string(50, 'x'), 4), "xxxx...");
}

// IsNotNativeDevice must hold for 1 and 2, the values that IsGvmDevice and IsVfDevice accept, and
// fail for 0.
TEST(Utils, DeviceClassPredicates) {
  EXPECT_TRUE(IsGvmDevice(1));
  EXPECT_FALSE(IsGvmDevice(2));
  EXPECT_TRUE(IsVfDevice(2));
  EXPECT_FALSE(IsVfDevice(0));
  EXPECT_FALSE(IsNotNativeDevice(0));
  EXPECT_TRUE(IsNotNativeDevice(1));
  EXPECT_TRUE(IsNotNativeDevice(2));
  EXPECT_TRUE(IsNSeries(1));
  EXPECT_FALSE(IsNSeries(2));
  EXPECT_TRUE(IsCSeries(2));
  EXPECT_FALSE(IsCSeries(3));
}

// Each case lists the set ParseDeviceList leaves behind and the exact error text it throws, if
// any.
TEST(Utils, ParseDeviceListTable) {
  const std::set<int> available = {0, 1, 2, 3};
  struct Case {
    std::string text;
    std::set<int> result;
    std::string error;  // "" when it succeeds
  };
  // A reversed range such as "3-1" is accepted, duplicates merge, and a single trailing comma is
  // ignored, while an empty item elsewhere fails with an empty name; "1-5" fails at 4 after 1 to 3
  // were already added, and "007" is reported by its value, 7, while texts too large for an int
  // are echoed as typed.
  const Case cases[] = {
      {"all", {0, 1, 2, 3}, ""},
      {"0,2", {0, 2}, ""},
      {"3-1", {1, 2, 3}, ""},
      {"0-2,1", {0, 1, 2}, ""},
      {"2-2", {2}, ""},
      {"", {}, ""},
      {"0,1,", {0, 1}, ""},
      {"5", {}, "Invalid deviceId 5"},
      {"1-5", {1, 2, 3}, "Invalid deviceId 4"},
      {"a", {}, "Invalid deviceId a"},
      {"-1", {}, "Invalid deviceId -1"},
      {"1-2-3", {}, "Invalid deviceId 1-2-3"},
      {" 1", {}, "Invalid deviceId  1"},
      {",1", {}, "Invalid deviceId "},
      {"1,,2", {1}, "Invalid deviceId "},
      {"007", {}, "Invalid deviceId 7"},
      {"99999999999", {}, "Invalid deviceId 99999999999"},
      {"2147483648", {}, "Invalid deviceId 2147483648"},
      {"1-99999999999", {}, "Invalid deviceId 1-99999999999"},
      // A long item is refused without recursion and echoed cut.
      {std::string(30000, '7'), {}, "Invalid deviceId " + std::string(40, '7') + "..."},
      {"1\x1b[2J", {}, "Invalid deviceId 1?[2J"},
  };
  // A fresh set per case makes the result check show exactly what a single call added before it
  // finished or threw.
  for (const auto& c : cases) {
    std::set<int> result;
    if (c.error.empty()) {
      EXPECT_NO_THROW(ParseDeviceList(result, c.text, available)) << c.text;
    } else {
      try {
        ParseDeviceList(result, c.text, available);
        ADD_FAILURE() << "no error for " << c.text;
      } catch (const TCLAP::ArgException& e) {
        EXPECT_EQ(e.error(), c.error) << c.text;
        // The error is expected as a plain TCLAP::ArgException, whose type description is the
        // library's default.
        EXPECT_EQ(e.typeDescription(), "Generic ArgException") << c.text;
      }
    }
    EXPECT_EQ(result, c.result) << c.text;
  }
  std::set<int> gvm;
  // Device numbers need not run from zero; the range is checked against the available set, not
  // against a count.
  ParseDeviceList(gvm, "100-101", {0, 100, 101});
  EXPECT_EQ(gvm, (std::set<int>{100, 101}));
}

// Runs PromptInput with `input` as standard input; returns what it wrote.
std::string Prompt(const std::string& name, const std::string& input, std::string* entered,
                   std::string* error) {
  std::istringstream in(input);
  std::ostringstream out;
  std::streambuf* oldIn = std::cin.rdbuf(in.rdbuf());
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  // PromptInput's exception is caught so the streams are always put back before returning.
  try {
    *entered = PromptInput(name);
  } catch (const TCLAP::ArgException& e) {
    *error = e.error();
  }
  std::cin.rdbuf(oldIn);
  std::cout.rdbuf(oldOut);
  // Reading to the end of the input sets the end and fail flags on std::cin, which would make the
  // next prompt see no input.
  std::cin.clear();
  return out.str();
}

// Backspace and DEL each remove the last typed character and echo "\b \b"; with nothing left to
// remove they echo nothing.
TEST(Utils, PromptInputEditsAndReportsEmptyInput) {
  std::string entered;
  std::string error;
  EXPECT_EQ(Prompt("username", "bobx\b\n", &entered, &error), "Enter username: \b \b");
  EXPECT_EQ(entered, "bob");
  EXPECT_EQ(error, "");

  entered.clear();
  // Only two characters exist for the three DELs, so two erasures are echoed; '\r' is kept as an
  // ordinary character, and the line ends at the first '\n', leaving "next" unread.
  EXPECT_EQ(Prompt("password", "s3\x7f\x7f\x7f" "cr\r\nnext\n", &entered, &error),
            "Enter password: \b \b\b \b\n");
  EXPECT_EQ(entered, "cr\r");

  entered.clear();
  EXPECT_EQ(Prompt("password", "\b\b\n", &entered, &error), "Enter password: \n");
  EXPECT_EQ(error, "password can not be empty");
  EXPECT_EQ(entered, "");

  error.clear();
  Prompt("username", "", &entered, &error);
  EXPECT_EQ(error, "username can not be empty");

  // Input that ends before the line end gives what was typed.
  error.clear();
  // When input ends before any line end, the characters read so far are returned with no error.
  EXPECT_EQ(Prompt("project", "abc", &entered, &error), "Enter project: ");
  EXPECT_EQ(entered, "abc");
  EXPECT_EQ(error, "");
}

// Standard input on a pseudo terminal for the life of the object.
class PtyStdin {
 public:
  // Opens a pseudo terminal pair and duplicates its slave side onto standard input, keeping a copy
  // of the old standard input; any failing step returns early with ok_ still false.
  PtyStdin() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    saved_ = dup(STDIN_FILENO);
    ok_ = saved_ >= 0 && dup2(slave_, STDIN_FILENO) == STDIN_FILENO;
  }
  // Standard input is restored from the saved copy before the slave and master are closed.
  ~PtyStdin() {
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return ok_; }
  // Reads the ECHO flag from the slave side, the terminal that standard input now refers to.
  bool Echo() const {
    struct termios t;
    return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  int saved_ = -1;
  bool ok_ = false;
};

// Echo must be back on after a normal line, after input that ends without a line end, and after
// the empty-input error.
TEST(Utils, PasswordPromptRestoresEchoOnEveryWayOut) {
  PtyStdin pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(pty.Echo());
  std::string entered;
  std::string error;
  Prompt("password", "secret\n", &entered, &error);
  EXPECT_EQ(entered, "secret");
  EXPECT_TRUE(pty.Echo());
  Prompt("password", "half", &entered, &error);  // input ends without a line end
  EXPECT_EQ(entered, "half");
  EXPECT_TRUE(pty.Echo());
  Prompt("password", "", &entered, &error);  // empty: the error path
  EXPECT_EQ(error, "password can not be empty");
  EXPECT_TRUE(pty.Echo());

  // DisableEcho turns echo off, and RestoreTerminalEcho brings it back.
  DisableEcho();
  EXPECT_FALSE(pty.Echo());
  RestoreTerminalEcho();
  EXPECT_TRUE(pty.Echo());
  // A second restore finds nothing saved and must leave echo on.
  RestoreTerminalEcho();  // nothing to restore: no change
  EXPECT_TRUE(pty.Echo());
  DisableEcho();
  EnableEcho();
  EXPECT_TRUE(pty.Echo());
}

}  // namespace
