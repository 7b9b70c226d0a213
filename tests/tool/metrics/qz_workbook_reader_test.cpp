/*
 * Exercises QzWorkbookReader against small xlsx archives that libzip builds from in-memory XML
 * parts. The fixture writes a well-formed two-sheet workbook before each test, and the
 * damaged-workbook cases rebuild it from GoodParts with one part dropped or replaced. The tests
 * cover sheet-name order, the text each cell type yields, cell-reference parsing, and errors from
 * missing or broken parts. They also cover the size and count limits in QzWorkbookReadLimits and
 * refusal of anything but regular files. DeclareSize patches the archive bytes so an entry
 * declares a size its data does not match.
 */
#include "metrics/qz_workbook_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/qz_test_support.h"

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Writes a zip archive of the given parts (name, content).
void MakeZip(const std::string& path, const Parts& parts) {
  int error = 0;
  // ZIP_TRUNCATE lets the same path be rebuilt on every loop iteration.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // An ASSERT inside this void helper only returns from MakeZip, so the calling test keeps running
  // unless it checks for fatal failures.
  ASSERT_NE(zip, nullptr);
  for (const auto& part : parts) {
    // With freep 0, libzip neither copies nor frees the buffer and reads it at zip_close, so
    // `parts` must stay alive until the close below.
    zip_source_t* source = zip_source_buffer(zip, part.second.data(), part.second.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(zip, part.first.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// The relationship targets mix a path relative to xl/ with an absolute one, and the shared strings
// part is named strings.xml, so the reader has to resolve parts through these relationships.
const char kRels[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/second.xml"/>
<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="strings.xml"/>
</Relationships>)";

// Prefixed elements, the second sheet listed first.
const char kWorkbook[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:rel="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<x:sheets><x:sheet name="second" sheetId="2" rel:id="rId2"/><x:sheet name="first" sheetId="1" rel:id="rId1"/></x:sheets>
</x:workbook>)";

// Entry 1 mixes rich-text runs with a phonetic rPh block, and entry 2 uses _xHHHH_ escapes, where
// _x005F_ escapes the underscore itself.
const char kStrings[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3">
<si><t>plain</t></si>
<si><r><t>rich </t></r><r><rPr><b/></rPr><t xml:space="preserve">text</t></r><rPh sb="0" eb="1"><t>phonetic</t></rPh></si>
<si><t>line_x000D__x000A_end _x005F_x0041_</t></si>
</sst>)";

// Row 3 holds one cell of each non-text type, and row 4 has neither row nor cell references, so
// its positions follow on from row 3.
const char kFirst[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>
<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>
<row r="2"><c r="A2" t="inlineStr"><is><t>inline</t></is></c><c r="B2" t="str"><f>A1</f><v>formula_x0009_text</v></c><c r="D2" t="inlineStr"><is><r><t>in</t></r><r><t>runs</t></r></is></c></row>
<row r="3"><c r="A3"><v>12</v></c><c r="B3" t="n"><v>1.5</v></c><c r="C3" t="b"><v>1</v></c><c r="D3" t="e"><v>#DIV/0!</v></c><c r="E3" t="d"><v>2024-01-01</v></c><c r="F3" s="1"/></row>
<row><c t="inlineStr"><is><t>r4a</t></is></c><c t="inlineStr"><is><t>r4b</t></is></c></row>
</sheetData></worksheet>)";

// AB is column 28: A to Z give 1 to 26, AA is 27 and AB is 28.
const char kSecond[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>
<row r="7"><c r="AB7" t="inlineStr"><is><t>far</t></is></c></row>
</sheetData></worksheet>)";

// Later tests index this list, with [2] as the shared strings and [3] as sheet1, so its order must
// stay as it is.
Parts GoodParts() {
  return {{"xl/_rels/workbook.xml.rels", kRels},
          {"xl/workbook.xml", kWorkbook},
          {"xl/strings.xml", kStrings},
          {"xl/worksheets/sheet1.xml", kFirst},
          {"xl/worksheets/second.xml", kSecond}};
}

class WorkbookReader : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir / "book.xlsx";
    MakeZip(path, GoodParts());
  }
  qztest::TempDir dir;
  std::string path;
};

// Names follow the order of the sheet elements, not sheetId, and Close empties them.
TEST_F(WorkbookReader, NamesInWorkbookOrder) {
  QzWorkbookReader reader;
  EXPECT_FALSE(reader.IsOpen());
  reader.Open(path);
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.WorksheetNames(), (std::vector<std::string>{"second", "first"}));
  EXPECT_TRUE(reader.HasWorksheet("first"));
  EXPECT_FALSE(reader.HasWorksheet("third"));
  EXPECT_THROW(reader.Worksheet("third"), QzWorkbookError);
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_TRUE(reader.WorksheetNames().empty());
}

TEST_F(WorkbookReader, CellTypes) {
  QzWorkbookReader reader;
  reader.Open(path);
  const QzWorksheetReader& ws = reader.Worksheet("first");
  const struct {
    const char* reference;
    // A nullptr expects CellText to throw, because numbers, booleans, errors and dates are not
    // read as text.
    const char* text;  // nullptr: reading raises
  } cases[] = {
      {"A1", "plain"},
      {"B1", "rich text"},  // runs joined, phonetic text left out
      {"C1", "line\r\nend _x0041_"},
      {"A2", "inline"},
      {"B2", "formula\ttext"},
      {"D2", "inruns"},
      {"C2", ""},  // absent
      {"A3", nullptr},  // number without a type
      {"B3", nullptr},  // number
      {"C3", nullptr},  // boolean
      {"D3", nullptr},  // error
      {"E3", nullptr},  // date
      {"F3", ""},       // styled but blank
      {"A4", "r4a"},    // positions without references follow on
      {"B4", "r4b"},
      {"a1", "plain"},
      {"XFD1048576", ""},
  };
  for (const auto& c : cases) {
    if (c.text == nullptr) {
      EXPECT_THROW(ws.CellText(c.reference), QzWorkbookError) << c.reference;
    } else {
      EXPECT_EQ(ws.CellText(c.reference), c.text) << c.reference;
    }
  }
  EXPECT_EQ(reader.Worksheet("second").CellText("AB7"), "far");
  // The (row, column) form of the AB7 lookup above: row 7, column 28.
  EXPECT_EQ(reader.Worksheet("second").CellText(7, 28), "far");
}

TEST_F(WorkbookReader, MalformedReferencesRaise) {
  QzWorkbookReader reader;
  reader.Open(path);
  const QzWorksheetReader& ws = reader.Worksheet("first");
  // Each is off by one step from valid: row 0, column XFE just past XFD, row 1048577 just past
  // 1048576, four letters, trailing letters, or a sign.
  for (const char* reference : {"", "1A", "A", "A0", "XFE1", "A1048577", "A1B", "AAAA1", "A-1"}) {
    EXPECT_THROW(ws.CellText(reference), QzWorkbookError) << reference;
  }
}

TEST_F(WorkbookReader, MissingOrDamagedWorkbooksRaise) {
  QzWorkbookReader reader;
  // A failed Open leaves the reader closed.
  EXPECT_THROW(reader.Open(dir / "missing.xlsx"), QzWorkbookError);
  EXPECT_FALSE(reader.IsOpen());
  qztest::WriteFile(dir / "text.xlsx", "not a zip archive");
  EXPECT_THROW(reader.Open(dir / "text.xlsx"), QzWorkbookError);

  const struct {
    const char* what;
    std::string drop;        // part left out
    std::string replace;     // part whose content is replaced
    std::string content;
    // Decides whether the fault surfaces in Open or only when Worksheet("first") loads that sheet.
    bool atOpen;             // raises at Open (else when the sheet is read)
  } cases[] = {
      {"no workbook part", "xl/workbook.xml", "", "", true},
      {"no relationships", "xl/_rels/workbook.xml.rels", "", "", true},
      {"broken workbook xml", "", "xl/workbook.xml", "<x:workbook", true},
      {"no shared strings part", "xl/strings.xml", "", "", true},
      {"no worksheet part", "xl/worksheets/sheet1.xml", "", "", false},
      {"broken worksheet xml", "", "xl/worksheets/sheet1.xml", "<worksheet><sheetData>", false},
      {"shared index out of range", "", "xl/worksheets/sheet1.xml",
       R"(<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>9</v></c></row></sheetData></worksheet>)",
       false},
  };
  // One reader is reused, so the later cases call Open on a reader that an earlier case left open.
  for (const auto& c : cases) {
    Parts parts;
    for (const auto& part : GoodParts()) {
      if (part.first == c.drop) continue;
      parts.emplace_back(part.first, part.first == c.replace ? c.content : part.second);
    }
    const std::string broken = dir / "broken.xlsx";
    MakeZip(broken, parts);
    if (c.atOpen) {
      EXPECT_THROW(reader.Open(broken), QzWorkbookError) << c.what;
      EXPECT_FALSE(reader.IsOpen()) << c.what;
    } else {
      reader.Open(broken);
      EXPECT_THROW(reader.Worksheet("first"), QzWorkbookError) << c.what;
      // A bad sheet does not stop the other sheet of the same workbook from being read.
      EXPECT_EQ(reader.Worksheet("second").CellText("AB7"), "far") << c.what;
    }
  }
}

// Makes the archive at `path` declare `size` inflated bytes for `entry`, in
// its local header and in the central directory, whatever the part holds.
void DeclareSize(const std::string& path, const std::string& entry, uint32_t size) {
  // Patches fixed ZIP header offsets, read little-endian. In the central directory, the
  // uncompressed size is at 24, the name length at 28, the local header offset at 42 and the name
  // at 46. In the local header, the uncompressed size is at 22.
  std::string zip = qztest::ReadFile(path);
  auto put = [&zip](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  auto get = [&zip](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(zip[at + i]);
    return value;
  };
  bool found = false;
  // Walks every central directory signature and changes only the entry whose stored name equals
  // `entry`.
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    if (zip.compare(at + 46, get(at + 28, 2), entry) != 0) continue;
    put(at + 24, size);            // central directory
    put(get(at + 42, 4) + 22, size);  // local header
    found = true;
  }
  ASSERT_TRUE(found) << entry;
  qztest::WriteFile(path, zip);
}

TEST_F(WorkbookReader, WhatAWorkbookHoldsIsBounded) {
  // 100,000 spaces inflate past the 65536-byte partBytes limit, although the patched header
  // declares 100 bytes.
  const std::string padded = "<worksheet>" + std::string(100000, ' ') + "</worksheet>";
  QzWorkbookReadLimits smallParts;
  smallParts.partBytes = 65536;
  // The limit equals the sum of every part except sheet1, so Open and sheet "second" fit exactly,
  // and reading sheet1 goes past it.
  QzWorkbookReadLimits ofThisBook;
  ofThisBook.workbookBytes = 0;
  for (const auto& part : GoodParts()) {
    if (part.first != "xl/worksheets/sheet1.xml") ofThisBook.workbookBytes += part.second.size();
  }
  QzWorkbookReadLimits twoStrings;
  // kStrings holds 3 entries, so the count check fails during Open.
  twoStrings.sharedStrings = 2;
  // A string of 64 KiB named by 600 cells: a small sheet whose cells give
  // more text than a workbook may hold.
  const std::string longString = "<sst><si><t>" + std::string(65536, 'x') + "</t></si></sst>";
  std::string namingIt = "<worksheet><sheetData><row>";
  for (int i = 0; i < 600; ++i) namingIt += "<c t=\"s\"><v>0</v></c>";
  namingIt += "</row></sheetData></worksheet>";
  // 400,000 cells without text in a part of 7 MB (a few KiB deflated): each
  // costs memory, so each counts.
  std::string emptyCells = "<worksheet><sheetData><row>";
  // 4 cells × 100,000 = 400,000 cells, and at 128 bytes each that is 51,200,000 bytes, beyond 32
  // MiB with no text at all.
  for (int i = 0; i < 100000; ++i) {
    emptyCells += "<c t=\"str\"/><c t=\"inlineStr\"><is/></c><c t=\"b\"><v>1</v></c><c><v>1</v></c>";
  }
  emptyCells += "</row></sheetData></worksheet>";
  const struct {
    const char* what;
    std::string content;      // of sheet "first"; empty: as it is
    std::string strings;      // of the shared strings part; empty: as it is
    uint32_t declared;        // size given in the archive; 0: the true one
    QzWorkbookReadLimits limits;
    bool atOpen;
    std::string error;
  } cases[] = {
      {"a part that declares 3 GiB", "", "", 3u << 30, {}, false,
       ": part xl/worksheets/sheet1.xml holds more than 8 MiB, the most a part may hold"},
      {"a part that inflates beyond what it declares", padded, "", 100, smallParts, false,
       ": part xl/worksheets/sheet1.xml holds more than 65536 bytes, the most a part may hold"},
      {"every part within the limit, together beyond", "", "", 0, ofThisBook, false,
       ": the parts read hold more than " + std::to_string(ofThisBook.workbookBytes) +
           " bytes, the most a workbook may hold"},
      {"more shared strings than the limit", "", "", 0, twoStrings, true,
       ": more than 2 shared strings, the most a workbook may hold"},
      {"many cells naming one long string", namingIt, longString, 0, {}, false,
       ": the cells read take more than 32 MiB (their text and 128 bytes each), the most a workbook may hold"},
      {"many cells without text", emptyCells, "", 0, {}, false,
       ": the cells read take more than 32 MiB (their text and 128 bytes each), the most a workbook may hold"},
  };
  for (const auto& c : cases) {
    Parts parts = GoodParts();
    // Replaces sheet1 or the shared strings in place, keeping GoodParts' order.
    if (!c.content.empty()) parts[3].second = c.content;
    if (!c.strings.empty()) parts[2].second = c.strings;
    const std::string crafted = dir / "crafted.xlsx";
    MakeZip(crafted, parts);
    if (c.declared != 0) DeclareSize(crafted, "xl/worksheets/sheet1.xml", c.declared);
    QzWorkbookReader reader(c.limits);
    // Every case is expected to throw by the time sheet "first" is read, and sheet "second" must
    // still read first. The message is the archive path followed by the case's suffix.
    try {
      reader.Open(crafted);
      EXPECT_FALSE(c.atOpen) << c.what;
      EXPECT_EQ(reader.Worksheet("second").CellText("AB7"), "far") << c.what;
      reader.Worksheet("first");
      ADD_FAILURE() << c.what << ": no error";
    } catch (const QzWorkbookError& error) {
      EXPECT_EQ(error.what(), crafted + c.error) << c.what;
    }
  }
}

// The FIFO, a directory and /dev/zero must all fail at once with the same message.
TEST_F(WorkbookReader, AnythingButARegularFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir / "fifo.xlsx").c_str(), 0600), 0);
  QzWorkbookReader reader;
  for (const std::string& path : {dir / "fifo.xlsx", dir.path(), std::string("/dev/zero")}) {
    try {
      reader.Open(path);
      ADD_FAILURE() << path;
    } catch (const QzWorkbookError& error) {
      EXPECT_EQ(error.what(), "open " + path + " failed: not a regular file");
    }
  }
}

TEST_F(WorkbookReader, TextsFromTheFileInMessagesShowControlCharactersAsQuestionMarks) {
  Parts parts = GoodParts();
  // The cell reference holds the control bytes \x1b and \x9b, and each must appear as '?' in the
  // message.
  parts[3].second = "<worksheet><sheetData><row><c r=\"\x1b[2J\x9b\"/></row></sheetData></worksheet>";
  // Overwrites the fixture's book.xlsx with this altered workbook.
  MakeZip(path, parts);
  QzWorkbookReader reader;
  reader.Open(path);
  try {
    reader.Worksheet("first");
    ADD_FAILURE() << "no error";
  } catch (const QzWorkbookError& error) {
    EXPECT_EQ(error.what(), path + ": worksheet first: invalid cell reference \"?[2J?\"");
  }
}

TEST(CellTextEscapes, UnescapeTurnsHexEscapesIntoCharacters) {
  // _xHHHH_ becomes the UTF-8 bytes of that code point: 0x00e9 gives the two bytes C3 A9, and
  // 0x20AC gives the three bytes E2 82 AC.
  EXPECT_EQ(UnescapeCellText("a_x0041_b"), "aAb");
  EXPECT_EQ(UnescapeCellText("_x00e9_"), "\xC3\xA9");
  EXPECT_EQ(UnescapeCellText("_x20AC_"), "\xE2\x82\xAC");
  // _x005F_ yields an underscore, and the text after it is not rescanned as a new escape.
  EXPECT_EQ(UnescapeCellText("_x005F_x0041_"), "_x0041_");
  // A non-hex digit, only three digits, or a missing closing underscore leaves the text unchanged.
  EXPECT_EQ(UnescapeCellText("_x00G1_ _x004 _x0041"), "_x00G1_ _x004 _x0041");
}

}  // namespace
