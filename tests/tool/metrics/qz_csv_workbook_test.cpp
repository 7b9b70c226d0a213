#include "metrics/qz_csv_workbook.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "metrics/qz_workbook_reader.h"
#include "support/qz_test_support.h"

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
