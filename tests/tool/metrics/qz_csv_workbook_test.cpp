#include "metrics/qz_csv_workbook.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "metrics/qz_workbook_reader.h"
#include "support/qz_test_support.h"

// Run after the next temporary folder made with mkdtemp (its path); true
// when it acted, which disarms it.
std::function<bool(const std::string& made)> gAfterMakingATemporaryFolder;

// The build makes its private folder with mkdtemp: taken over here, so that
// a test can act as another user does in the instant after the folder is
// made.
extern "C" char* mkdtemp(char* pattern) noexcept {
  using Real = char* (*)(char*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "mkdtemp"));
  char* made = real(pattern);
  if (made != nullptr && gAfterMakingATemporaryFolder && gAfterMakingATemporaryFolder(made)) {
    gAfterMakingATemporaryFolder = nullptr;
  }
  return made;
}

namespace {

using qztest::ReadFile;
using qztest::TempDir;
using qztest::WriteFile;

// ---- CSV lines ---------------------------------------------------------------

TEST(CsvLines, SplitFollowsTheStreamExtractionRule) {
  const struct {
    std::string line;
    QzCsvRow fields;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {",x,y", {"", "x", "y"}},
      {"x,y,", {"x", "y"}},
      {"x,,y", {"x", "", "y"}},
      {"x,y,,", {"x", "y", ""}},
      {"", {}},
      {",", {""}},
      {",,", {"", ""}},
      {"a\r", {"a\r"}},
      {"a,b\r", {"a", "b\r"}},
      {"one", {"one"}},
  };
  for (const auto& c : cases) {
    QzCsvRow fields;
    SplitCsvLine(c.line, fields);
    EXPECT_EQ(fields, c.fields) << "line: " << ::testing::PrintToString(c.line);
  }
}

TEST(CsvLines, ReadAppendsRowsAndKeepsCarriageReturns) {
  TempDir dir;
  WriteFile(dir / "a.csv", "g,k,v\n\n,k2,v2\r\nlast,line");
  QzCsvRows rows{{"before"}};
  ReadCsvRows(dir / "a.csv", rows);
  const QzCsvRows expected{{"before"}, {"g", "k", "v"}, {}, {"", "k2", "v2\r"}, {"last", "line"}};
  EXPECT_EQ(rows, expected);
  ReadCsvRows(dir / "missing.csv", rows);
  EXPECT_EQ(rows, expected);
}

// ---- cell texts ----------------------------------------------------------------

TEST(CellTexts, InvalidBytesEscapesAndLength) {
  const struct {
    std::string in;
    size_t maxChars;
    std::string out;
    bool cut;
  } cases[] = {
      {"plain", 100, "plain", false},
      {"caf\xC3\xA9", 100, "caf\xC3\xA9", false},
      {"bad\xFF\xFE!", 100, "bad\xEF\xBF\xBD\xEF\xBF\xBD!", false},
      {"\xC3", 100, "\xEF\xBF\xBD", false},                  // cut-off sequence
      {"\xC0\xAF", 100, "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // overlong
      {"\xED\xA0\x80", 100, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
      {"\xEF\xBF\xBF", 100, "\xEF\xBF\xBD", false},                          // U+FFFF
      {"\xF0\x9F\x98\x80", 100, "\xF0\x9F\x98\x80", false},
      {"a_x0041_b", 100, "a_x005F_x0041_b", false},
      {"a_x00G1_b _x12345", 100, "a_x00G1_b _x12345", false},
      {"_x0041\x01", 100, "_x005F_x0041\x01", false},  // the file holds "\x01" as "_x0001_"
      {std::string("_x0041\0", 7), 100, "_x005F_x0041_x0000_", false},
      {std::string("n\0l", 3), 100, "n_x0000_l", false},
      {"abcdef", 4, "abcd", true},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9", true},  // whole characters
      {"_x0041_", 3, "", true},                                  // the escape is one unit
  };
  for (const auto& c : cases) {
    bool cut = false;
    EXPECT_EQ(CellText(c.in.data(), c.in.size(), c.maxChars, &cut), c.out)
        << ::testing::PrintToString(c.in);
    EXPECT_EQ(cut, c.cut) << ::testing::PrintToString(c.in);
  }
}

TEST(CellTexts, WorksheetNameIsTheBaseNameUpToCsv) {
  EXPECT_EQ(WorksheetNameOf("qzreport_temp/fixedinfo_common.csv"), "fixedinfo_common");
  EXPECT_EQ(WorksheetNameOf("runtimeinfo_0_1.csv"), "runtimeinfo_0_1");
  EXPECT_EQ(WorksheetNameOf("a/b/pip_info.csv.bak"), "pip_info");
  EXPECT_EQ(WorksheetNameOf("notes"), "notes");
}

// ---- workbooks -----------------------------------------------------------------

class Workbook : public ::testing::Test {
 protected:
  std::string Target() const { return dir / "result.xlsx"; }
  // Every row of the CSV file read back from the worksheet (fields up to the
  // row's last one), and nothing beyond.
  void ExpectSheetEquals(QzWorkbookReader& reader, const std::string& sheet,
                         const std::string& csv) {
    QzCsvRows rows;
    ReadCsvRows(csv, rows);
    const QzWorksheetReader& ws = reader.Worksheet(sheet);
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < rows[r].size(); ++c) {
        EXPECT_EQ(ws.CellText(r + 1, c + 1), rows[r][c]) << sheet << " row " << r + 1;
      }
      EXPECT_EQ(ws.CellText(r + 1, rows[r].size() + 1), "") << sheet << " row " << r + 1;
    }
    EXPECT_EQ(ws.CellText(rows.size() + 1, 1), "") << sheet;
  }
  // Names in the target folder other than the workbook, the CSV files and the
  // link target of a test.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.path().c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const bool csv = name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0;
        if (name != "." && name != ".." && name != "result.xlsx" && name != "qzreport_temp" &&
            name != "victim" && !csv) {
          names.push_back(name);
        }
      }
      ::closedir(d);
    }
    return names;
  }

  TempDir dir;
};

TEST_F(Workbook, OneWorksheetPerCsvInListOrderWithoutSheet1) {
  WriteFile(dir / "qzreport_temp/fixedinfo_common.csv", "g,k,v\n");
  WriteFile(dir / "qzreport_temp/runtimeinfo_0_0.csv", "time,x\n1,2\n");
  WriteCsvWorkbook(dir.path(), "result.xlsx",
                   {"qzreport_temp/fixedinfo_common.csv", "qzreport_temp/runtimeinfo_0_0.csv"});
  QzWorkbookReader reader;
  reader.Open(Target());
  EXPECT_EQ(reader.WorksheetNames(),
            (std::vector<std::string>{"fixedinfo_common", "runtimeinfo_0_0"}));
  EXPECT_FALSE(reader.HasWorksheet("Sheet1"));
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
}

TEST_F(Workbook, CellsHoldTheFieldsAsTexts) {
  const std::string text =
      ",a,b\n"         // empty first field: column A absent
      "x,y,\n"         // trailing comma: columns A and B only
      "\n"             // empty line: an empty row
      "12,0x4001,1.50,-3,1e5,TRUE\n"  // numbers and words stay texts
      "  lead, trail  ,\xC3\xA9t\xC3\xA9\n"
      "ctl\x01,cr\r\n"
      "lit_x0041_,bad\xFF\n";
  for (bool shared : {false, true}) {
    WriteFile(dir / "qzreport_temp/s.csv", text);
    QzWorkbookOptions options;
    options.sharedStrings = shared;
    WriteCsvWorkbook(dir.path(), "result.xlsx", {"qzreport_temp/s.csv"}, options);
    QzWorkbookReader reader;
    reader.Open(Target());
    const QzWorksheetReader& ws = reader.Worksheet("s");
    EXPECT_EQ(ws.CellText("A1"), "");
    EXPECT_EQ(ws.CellText("B1"), "a");
    EXPECT_EQ(ws.CellText("C1"), "b");
    EXPECT_EQ(ws.CellText("B2"), "y");
    EXPECT_EQ(ws.CellText("C2"), "");
    EXPECT_EQ(ws.CellText("A3"), "");
    for (const char* ref : {"A4", "B4", "C4", "D4", "E4", "F4"}) {
      EXPECT_NO_THROW(ws.CellText(ref)) << ref << " shared " << shared;
    }
    EXPECT_EQ(ws.CellText("A4"), "12");
    EXPECT_EQ(ws.CellText("C4"), "1.50");
    EXPECT_EQ(ws.CellText("F4"), "TRUE");
    EXPECT_EQ(ws.CellText("A5"), "  lead");
    EXPECT_EQ(ws.CellText("B5"), " trail  ");
    EXPECT_EQ(ws.CellText("C5"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(ws.CellText("A6"), "ctl\x01");
    EXPECT_EQ(ws.CellText("B6"), "cr\r");
    EXPECT_EQ(ws.CellText("A7"), "lit_x0041_");
    EXPECT_EQ(ws.CellText("B7"), "bad\xEF\xBF\xBD");
  }
}

// Texts that are easy to lose on the way: blanks only, literal escapes next
// to characters the file holds as escapes, control characters, UTF-8. The
// first six hold no escape in the file.
const std::vector<std::string> kRoundTripTexts = {
    " ", "  ", "\t", " \t ", "  lead", "trail  ", "\r", "12", "TRUE", "=1+1",
    "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
    "_x0041\x01", std::string("_x0041\0", 7), "_x0041\t", "_x0041\x1f", "_x0041\r", "_x0041_",
    "_x005F_", "a_x0041_b", "_x0041", "_X0041_", "_x004G_", "__x0041__", "_x0041_x0042_",
    "\x01", std::string("\0", 1), "\x7f", std::string("a\0_x0041_\x02", 10)};

TEST_F(Workbook, EveryTextReadsBackAsWritten) {
  std::string csv;
  for (const std::string& text : kRoundTripTexts) csv += "key " + std::to_string(csv.size()) + "," + text + "\n";
  WriteFile(dir / "texts.csv", csv);
  for (bool shared : {false, true}) {
    QzWorkbookOptions options;
    options.sharedStrings = shared;
    const std::string name = shared ? "shared.xlsx" : "streamed.xlsx";
    WriteCsvWorkbook(dir.path(), name, {"texts.csv"}, options);
    QzWorkbookReader reader;
    reader.Open(dir / name);
    const QzWorksheetReader& ws = reader.Worksheet("texts");
    for (size_t row = 0; row < kRoundTripTexts.size(); ++row) {
      EXPECT_EQ(ws.CellText(row + 1, 2), kRoundTripTexts[row])
          << ::testing::PrintToString(kRoundTripTexts[row]) << " in " << name;
    }
  }
  // Another reader finds the blanks too. (python3-openpyxl gives texts
  // without turning "_xHHHH_" back into characters, so only the rows without
  // escapes are compared.)
  const auto read = qztest::RunProgram(
      "/usr/bin/python3",
      {"-c",
       "import sys, openpyxl\n"
       "for path in sys.argv[1:]:\n"
       "    for row in openpyxl.load_workbook(path).worksheets[0].iter_rows(max_row=6, values_only=True):\n"
       "        sys.stdout.write(repr(row[1]) + '\\n')\n",
       dir / "streamed.xlsx", dir / "shared.xlsx"});
  ASSERT_EQ(read.status, 0) << read.err;
  const std::string rows = "' '\n'  '\n'\\t'\n' \\t '\n'  lead'\n'trail  '\n";
  EXPECT_EQ(read.out, rows + rows);
}

// Descriptors open in this process.
size_t OpenDescriptors() { return qztest::FolderEntries("/proc/self/fd").size(); }

TEST_F(Workbook, EmptyAndMissingCsvFilesLeaveNoDescriptorOpen) {
  WriteFile(dir / "empty.csv", "");
  WriteFile(dir / "blank.csv", "\n,\n");
  WriteFile(dir / "full.csv", "a,b\n");
  const std::vector<std::string> list = {"empty.csv", "missing.csv", "blank.csv", "full.csv"};
  for (bool shared : {false, true}) {
    QzWorkbookOptions options;
    options.sharedStrings = shared;
    const size_t before = OpenDescriptors();
    WriteCsvWorkbook(dir.path(), "result.xlsx", list, options);
    EXPECT_EQ(OpenDescriptors(), before) << "shared " << shared;
  }
  QzWorkbookReader reader;
  reader.Open(Target());
  EXPECT_EQ(reader.WorksheetNames(), (std::vector<std::string>{"empty", "missing", "blank", "full"}));
  EXPECT_EQ(reader.Worksheet("full").CellText("B1"), "b");
  // Nor a workbook that fails after a worksheet got its rows.
  const size_t before = OpenDescriptors();
  EXPECT_THROW(WriteCsvWorkbook(dir.path(), "result.xlsx", {"full.csv", "full.csv"}), std::runtime_error);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(Workbook, MissingCsvGivesAnEmptyWorksheet) {
  WriteFile(dir / "t/a.csv", "1\n");
  WriteCsvWorkbook(dir.path(), "result.xlsx", {"t/missing.csv", "t/a.csv"});
  QzWorkbookReader reader;
  reader.Open(Target());
  EXPECT_EQ(reader.WorksheetNames(), (std::vector<std::string>{"missing", "a"}));
  EXPECT_EQ(reader.Worksheet("missing").CellText("A1"), "");
  EXPECT_EQ(reader.Worksheet("a").CellText("A1"), "1");
}

// What stands in place of a CSV file and is not a regular file (a FIFO
// without a writer, a device that never ends, a folder) is taken as missing:
// the build neither waits nor grows.
TEST_F(Workbook, OnlyRegularCsvFilesAreRead) {
  WriteFile(dir / "a.csv", "1\n");
  ASSERT_EQ(::mkfifo((dir / "fifo.csv").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.csv").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder.csv").c_str(), 0700), 0);
  WriteCsvWorkbook(dir.path(), "result.xlsx", {"fifo.csv", "zero.csv", "folder.csv", "a.csv"});
  QzWorkbookReader reader;
  reader.Open(Target());
  EXPECT_EQ(reader.WorksheetNames(), (std::vector<std::string>{"fifo", "zero", "folder", "a"}));
  for (const char* sheet : {"fifo", "zero", "folder"}) {
    EXPECT_EQ(reader.Worksheet(sheet).CellText("A1"), "") << sheet;
  }
  EXPECT_EQ(reader.Worksheet("a").CellText("A1"), "1");
}

TEST_F(Workbook, ASecondWriteReplacesTheFirstWorkbook) {
  WriteFile(dir / "a.csv", "first\n");
  WriteCsvWorkbook(dir.path(), "result.xlsx", {"a.csv"});
  WriteFile(dir / "b.csv", "second\n");
  WriteCsvWorkbook(dir.path(), "result.xlsx", {"b.csv"});
  QzWorkbookReader reader;
  reader.Open(Target());
  EXPECT_EQ(reader.WorksheetNames(), std::vector<std::string>{"b"});
  EXPECT_EQ(reader.Worksheet("b").CellText("A1"), "second");
}

TEST_F(Workbook, FailuresLeaveThePreviousWorkbookAndNoTemporaryFiles) {
  WriteFile(dir / "a.csv", "old\n");
  WriteCsvWorkbook(dir.path(), "result.xlsx", {"a.csv"});
  const std::string before = ReadFile(Target());
  const std::vector<std::vector<std::string>> lists = {
      {},                     // nothing to write
      {"a.csv", "a.csv"},     // a name twice
      {"bad[1].csv"},         // a name the format does not allow
      {"a_name_longer_than_thirty_one_chars.csv"},
  };
  for (const auto& list : lists) {
    EXPECT_THROW(WriteCsvWorkbook(dir.path(), "result.xlsx", list), std::runtime_error)
        << ::testing::PrintToString(list);
    EXPECT_EQ(ReadFile(Target()), before) << ::testing::PrintToString(list);
    EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  }
  EXPECT_THROW(WriteCsvWorkbook(dir / "missing", "result.xlsx", {"a.csv"}), std::runtime_error);
  // A failure once the new workbook is complete: a folder holds the name.
  WriteFile(dir / "sub/result.xlsx/keep", "x");
  EXPECT_THROW(WriteCsvWorkbook(dir / "sub", "result.xlsx", {"../a.csv"}), std::runtime_error);
  EXPECT_EQ(qztest::FolderEntries(dir / "sub"), std::vector<std::string>{"result.xlsx"});
  EXPECT_EQ(ReadFile(dir / "sub/result.xlsx/keep"), "x");
}

// The writer does not see its own files cut short by a file-size limit (or
// a full disk): the workbook is read back before it takes its place. Run in
// a child process, which alone has the limit.
TEST_F(Workbook, AWorkbookCutShortIsNotSaved) {
  std::string text;
  for (int r = 0; r < 2000; ++r) {
    text += "row" + std::to_string(r);
    for (int c = 0; c < 10; ++c) text += "," + std::to_string(r * 100 + c);
    text += "\n";
  }
  WriteFile(dir / "small.csv", "a,b\n");
  WriteFile(dir / "big.csv", text);
  for (const bool sharedStrings : {false, true}) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      std::string what = "no failure";
      try {
        qztest::FileSizeLimit full(32768);
        QzWorkbookOptions options;
        options.sharedStrings = sharedStrings;
        WriteCsvWorkbook(dir.path(), "result.xlsx", {"small.csv", "big.csv"}, options);
      } catch (const std::exception& e) {
        what = e.what();
      }
      const ssize_t written = ::write(pipeFds[1], what.data(), what.size());
      ::_exit(written == static_cast<ssize_t>(what.size()) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string what;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) what.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(what, "save result.xlsx failed: part xl/worksheets/sheet2.xml of the written file is cut short")
        << "shared strings: " << sharedStrings;
    EXPECT_FALSE(qztest::FileExists(Target()));
    EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  }
  // Without the limit the same workbook is saved whole.
  WriteCsvWorkbook(dir.path(), "result.xlsx", {"small.csv", "big.csv"});
  QzWorkbookReader reader;
  reader.Open(Target());
  ExpectSheetEquals(reader, "big", dir / "big.csv");
}

TEST_F(Workbook, ALinkInPlaceOfTheWorkbookIsReplacedNotFollowed) {
  WriteFile(dir / "victim", "keep");
  qztest::MakeSymlink(dir / "victim", Target());
  WriteFile(dir / "a.csv", "x\n");
  WriteCsvWorkbook(dir.path(), "result.xlsx", {"a.csv"});
  EXPECT_EQ(ReadFile(dir / "victim"), "keep");
  struct stat st;
  ASSERT_EQ(::lstat(Target().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Standard error that keeps the first thread writing to it there until the
// test lets it go: a hold point inside a build, at its first line.
class HoldingStream : public std::streambuf {
 public:
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    text_.append(data, static_cast<size_t>(size));
    return size;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    xsputn(&one, 1);
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::string text_;
};

// The private folder of a build is renamed while the build runs and a folder
// holding a link named like the workbook takes its place: the build goes on
// in its own folder, writes nothing through the link and moves the workbook
// from there into the target folder.
TEST_F(Workbook, PrivateFolderRenamedDuringTheBuildStaysTheBuildsOwn) {
  WriteFile(dir / "a.csv", "1\n2\n");
  WriteFile(dir / "victim", "keep");
  QzWorkbookOptions options;
  options.maxRows = 1;  // the row cut prints a line while the sheet is written
  HoldingStream hold;
  std::streambuf* const standardError = std::cerr.rdbuf(&hold);
  std::string failure;
  std::thread build([&] {
    try {
      WriteCsvWorkbook(dir.path(), "result.xlsx", {"a.csv"}, options);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  hold.WaitUntilHeld();
  std::vector<std::string> made;
  for (const std::string& name : qztest::FolderEntries(dir.path())) {
    if (name.rfind(".result.xlsx.", 0) == 0) made.push_back(name);
  }
  ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(qztest::FolderEntries(dir.path()));
  const std::string planted = dir / made[0];
  const bool swapped = ::rename(planted.c_str(), (dir / "moved").c_str()) == 0 &&
                       ::mkdir(planted.c_str(), 0777) == 0 &&
                       ::symlink((dir / "victim").c_str(), (planted + "/result.xlsx").c_str()) == 0;
  hold.Release();
  build.join();
  std::cerr.rdbuf(standardError);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(hold.Text(), "result.xlsx: worksheet a stops at row 1, later rows of " + dir.path() +
                             "/a.csv are left out\n");
  EXPECT_TRUE(ReadFile(dir / "victim") == "keep") << "written through the planted link";
  struct stat st;
  ASSERT_EQ(::lstat(Target().c_str(), &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode));
  QzWorkbookReader reader;
  reader.Open(Target());
  EXPECT_EQ(reader.Worksheet("a").CellText("A1"), "1");
  EXPECT_EQ(reader.Worksheet("a").CellText("A2"), "");
  // The planted folder is left as it stands; the build's own one is emptied.
  EXPECT_EQ(qztest::FolderEntries(planted), std::vector<std::string>{"result.xlsx"});
  EXPECT_TRUE(qztest::FolderEntries(dir / "moved").empty());
}

// Another user renames the private folder away the moment it is made and
// puts something of theirs under its name: that name is passed over for a
// new one, and the build goes on in a folder of its own.
TEST_F(Workbook, APrivateFolderReplacedTheMomentItIsMadeIsPassedOver) {
  const bool asRoot = ::geteuid() == 0;
  const struct {
    const char* what;
    std::function<int(const std::string& path)> put;
    bool needsRoot;
  } cases[] = {
      {"a link", [&](const std::string& path) { return ::symlink((dir / "elsewhere").c_str(), path.c_str()); }, false},
      {"a file", [](const std::string& path) { return ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0666)); },
       false},
      {"another user's folder",
       [](const std::string& path) { return ::mkdir(path.c_str(), 0777) != 0 ? -1 : ::chown(path.c_str(), 65534, 65534); },
       true},
  };
  WriteFile(dir / "a.csv", "1\n2\n");
  qztest::MakeDirs(dir / "elsewhere");
  for (const auto& c : cases) {
    if (c.needsRoot && !asRoot) continue;
    ::unlink(Target().c_str());
    std::string replaced;
    gAfterMakingATemporaryFolder = [&](const std::string& made) {
      const std::string name = made.substr(made.rfind('/') + 1);
      if (name.rfind(".result.xlsx.", 0) != 0) return false;
      replaced = dir / name;
      EXPECT_EQ(::rename(replaced.c_str(), (dir / "moved").c_str()), 0) << c.what;
      EXPECT_EQ(c.put(replaced), 0) << c.what;
      return true;
    };
    std::string failure;
    try {
      WriteCsvWorkbook(dir.path(), "result.xlsx", {"a.csv"}, QzWorkbookOptions{});
    } catch (const std::exception& e) {
      failure = e.what();
    }
    gAfterMakingATemporaryFolder = nullptr;
    EXPECT_EQ(failure, "") << c.what;
    ASSERT_FALSE(replaced.empty()) << c.what;
    QzWorkbookReader reader;
    reader.Open(Target());
    EXPECT_EQ(reader.Worksheet("a").CellText("A2"), "2") << c.what;
    // What was put there stays as it was; the folder moved away is not used.
    struct stat st;
    EXPECT_EQ(::lstat(replaced.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(qztest::FolderEntries(dir / "moved").empty()) << c.what;
    EXPECT_TRUE(qztest::FolderEntries(dir / "elsewhere").empty()) << c.what;
    ::unlink(replaced.c_str());
    ::rmdir(replaced.c_str());
    ::rmdir((dir / "moved").c_str());
  }
}

TEST_F(Workbook, FormatLimitsCutTheSheetWithOneLineEach) {
  WriteFile(dir / "big.csv", "1,2,3,4\nabcdefgh,b\n3\n4\n5\n");
  QzWorkbookOptions options;
  options.maxRows = 3;
  options.maxColumns = 2;
  options.maxCellChars = 5;
  ::testing::internal::CaptureStderr();
  WriteCsvWorkbook(dir.path(), "result.xlsx", {"big.csv"}, options);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "result.xlsx: worksheet big stops at column 2, later fields of " + dir.path() +
                "/big.csv are left out\n"
                "result.xlsx: worksheet big row 2 column 1: text cut to 5 characters\n"
                "result.xlsx: worksheet big stops at row 3, later rows of " +
                dir.path() + "/big.csv are left out\n");
  QzWorkbookReader reader;
  reader.Open(Target());
  const QzWorksheetReader& ws = reader.Worksheet("big");
  EXPECT_EQ(ws.CellText("B1"), "2");
  EXPECT_EQ(ws.CellText("C1"), "");
  EXPECT_EQ(ws.CellText("A2"), "abcde");
  EXPECT_EQ(ws.CellText("A3"), "3");
  EXPECT_EQ(ws.CellText("A4"), "");
}

// A text cut before its first character leaves its cell out, as an empty
// field does, and the workbook is saved.
TEST_F(Workbook, ATextCutToNothingLeavesItsCellOut) {
  WriteFile(dir / "a.csv", "_x0041_,b\n");
  QzWorkbookOptions options;
  options.maxCellChars = 3;  // the escape "_x005F_" is one unit of 7
  ::testing::internal::CaptureStderr();
  WriteCsvWorkbook(dir.path(), "result.xlsx", {"a.csv"}, options);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "result.xlsx: worksheet a row 1 column 1: text cut to 3 characters\n");
  QzWorkbookReader reader;
  reader.Open(Target());
  EXPECT_EQ(reader.Worksheet("a").CellText("A1"), "");
  EXPECT_EQ(reader.Worksheet("a").CellText("B1"), "b");
}

// Paths that lead through descriptors the caller holds (/proc/self/fd/<n>)
// are named in messages as the user knows the folders.
TEST_F(Workbook, MessagesNameHeldFoldersAsShown) {
  WriteFile(dir / "qzreport_temp/big.csv", "1\n2\n");
  const int outFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int tempFd = ::open((dir / "qzreport_temp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(outFd, 0);
  ASSERT_GE(tempFd, 0);
  const std::string outPath = "/proc/self/fd/" + std::to_string(outFd);
  const std::string tempPath = "/proc/self/fd/" + std::to_string(tempFd);
  QzWorkbookOptions options;
  options.maxRows = 1;
  options.shownFolders = {{outPath, "m/"}, {tempPath, "m/qzreport_temp"}};
  ::testing::internal::CaptureStderr();
  WriteCsvWorkbook(outPath, "result.xlsx", {tempPath + "/big.csv"}, options);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "result.xlsx: worksheet big stops at row 1, later rows of m/qzreport_temp/big.csv are "
            "left out\n");
  QzWorkbookReader reader;
  reader.Open(Target());
  EXPECT_EQ(reader.Worksheet("big").CellText("A1"), "1");
  // A folder in the workbook's place: the rename into it fails.
  ASSERT_EQ(::unlink(Target().c_str()), 0);
  qztest::MakeDirs(dir / "result.xlsx/keep");
  try {
    ::testing::internal::CaptureStderr();
    WriteCsvWorkbook(outPath, "result.xlsx", {tempPath + "/big.csv"}, options);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "save m/result.xlsx failed: Is a directory");
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  ::close(outFd);
  ::close(tempFd);
}

TEST_F(Workbook, LargeStreamedSheetReadsBackWhole) {
  std::string text;
  for (int r = 0; r < 2000; ++r) {
    text += std::to_string(r);
    for (int c = 0; c < 20; ++c) text += "," + std::to_string(r * c) + ".25";
    text += "\n";
  }
  WriteFile(dir / "runtimeinfo_0_0.csv", text);
  WriteCsvWorkbook(dir.path(), "result.xlsx", {"runtimeinfo_0_0.csv"});
  QzWorkbookReader reader;
  reader.Open(Target());
  ExpectSheetEquals(reader, "runtimeinfo_0_0", dir / "runtimeinfo_0_0.csv");
}

}  // namespace
