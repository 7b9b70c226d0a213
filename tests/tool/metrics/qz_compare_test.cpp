// The comparison of environment workbooks over workbooks held in memory:
// exact console output for each kind of difference.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/qz_output.h"
#include "metrics/qz_compare.h"
#include "support/qz_test_support.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
// One named worksheet, where rows[r][c] is the cell in row r+1 of column 'A'+c.
struct Sheet {
  std::string name;
  Rows rows;
};
using Book = std::vector<Sheet>;

// A cell text starting with '#' stands for a cell that holds a number.
class MemoryWorkbook : public QzEnvWorkbook {
 public:
  // Only a reference to the map is kept, so the map must outlive this workbook. RunCompare's
  // factory meets this because the map lives through the whole Compare call.
  explicit MemoryWorkbook(const std::map<std::string, Book>& books) : books_(books) {}
  // The descriptor is closed at once because the contents come from the map, not from the empty
  // file. "refused.xlsx" leaves book_ null so IsOpen reports false. A path not in the map throws,
  // which ReaderErrorsGoToTheCaller expects to reach the caller.
  void Open(int fd, const std::string& path) override {
    ::close(fd);
    if (path == "refused.xlsx") return;  // opens without error, reports not open
    auto found = books_.find(path);
    if (found == books_.end()) throw std::runtime_error("open " + path + " failed: No such file or directory");
    book_ = &found->second;
  }
  bool IsOpen() const override { return book_ != nullptr; }
  void Close() override { book_ = nullptr; }
  // WorksheetNames and Find dereference book_, so they need a successful Open first. Names come in
  // the order the Book lists its sheets.
  std::vector<std::string> WorksheetNames() const override {
    std::vector<std::string> names;
    for (const Sheet& sheet : *book_) names.push_back(sheet.name);
    return names;
  }
  bool HasWorksheet(const std::string& name) const override { return Find(name) != nullptr; }
  // A reference such as "B3" gives column 'B'-'A' = 1 and row 3-1 = 2. Only one-letter columns are
  // handled. A cell past the end of its row, or a row past the sheet, reads as "". A text
  // beginning with '#' throws, as a cell holding a number would.
  std::string CellText(const std::string& sheet, const std::string& reference) override {
    const Sheet* found = Find(sheet);
    if (found == nullptr) throw std::runtime_error("no worksheet named " + sheet);
    const size_t column = static_cast<size_t>(reference[0] - 'A');
    const size_t row = std::stoul(reference.substr(1)) - 1;
    // The count goes up before the range check, so reads past the data are counted too.
    ++reads;
    if (row >= found->rows.size() || column >= found->rows[row].size()) return "";
    const std::string& text = found->rows[row][column];
    if (!text.empty() && text[0] == '#') throw std::runtime_error("cell " + reference + " holds no text");
    return text;
  }
  static inline size_t reads = 0;

 private:
  // This is a linear search by exact name, and the first sheet with that name wins.
  const Sheet* Find(const std::string& name) const {
    for (const Sheet& sheet : *book_) {
      if (sheet.name == name) return &sheet;
    }
    return nullptr;
  }
  const std::map<std::string, Book>& books_;
  const Book* book_ = nullptr;
};

// These rows have three columns (section, key, value), unlike the two-column key/value rows of the
// other sheets. The parameters let a case change one value.
Rows Common(const std::string& sdk = "3.4.1", const std::string& kernel = "6.1.0-18-amd64") {
  return {{"ZUNA_info", "qzreport_version", "2.2.6"},
          {"ZUNA_info", "zuna_sdk_version", sdk},
          {"OS_info", "kernel_version", kernel}};
}

// A case changes mem_free, and the expected output shows that mem_free is never reported.
Rows Server(const std::string& memFree = "486550 MB", const std::string& bios = "2.3.7") {
  return {{"server_model", "QS-8G2U"}, {"mem_free", memFree}, {"bios_version", bios}};
}

// The serial number differs between devices in every case, and no expected output reports
// board_sn.
Rows Device(const std::string& vbios, const std::string& serial, const std::string& page = "64MB") {
  return {{"device_id", "0x4001"},
          {"board_sn", serial},
          {"board_type", "PN-810-A02"},
          {"vbios_version", vbios},
          {"ycore_page_size", page}};
}

// The four fixed sheets come first, followed by the device sheets in the order given. By default
// there are two devices that agree.
Book Workbook(const Rows& env = {{"PATH", "/usr/bin"}}, const Rows& pip = {{"numpy", "1.26.4"}, {"torch", "2.1.0"}},
              std::vector<Sheet> devices = {{"deviceinfo_0_0", Device("V1", "SN1")},
                                            {"deviceinfo_1_0", Device("V1", "SN2")}}) {
  Book book = {{"commoninfo", Common()}, {"server_info", Server()}, {"env_variable_info", env}, {"pip_info", pip}};
  for (Sheet& sheet : devices) book.push_back(std::move(sheet));
  return book;
}

struct Printed {
  std::string out;
  std::string err;
};

// The comparison opens the files it is given: each workbook of `books` (and
// "refused.xlsx") is an empty file in a working folder of its own, where the
// comparison runs.
Printed RunCompare(const std::map<std::string, Book>& books, const std::string& first, const std::string& second) {
  // The folder is removed when files is destroyed. inFolder is declared after it, so it is
  // destroyed first and the process leaves the folder before the folder goes away.
  qztest::TempDir files;
  for (const auto& book : books) qztest::WriteFile(files / book.first, "");
  qztest::WriteFile(files / "refused.xlsx", "");
  // The old working folder is held as an O_PATH descriptor and restored with fchdir in the
  // destructor. This happens even when Compare throws, as it does in ReaderErrorsGoToTheCaller.
  struct InFolder {
    explicit InFolder(const std::string& folder) : back(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
      EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    ~InFolder() {
      EXPECT_EQ(::fchdir(back), 0);
      ::close(back);
    }
    const int back;
  } inFolder(files.path());
  std::ostringstream out;
  std::ostringstream err;
  // The first and third streams both write to out, so whatever goes to the third stream is checked
  // as part of the same text.
  auto output = std::make_shared<QzOutput>(&out, &err, &out);
  // Each call of the factory makes a fresh MemoryWorkbook over the same books.
  QzCompare compare(output, [&books] { return std::make_unique<MemoryWorkbook>(books); });
  // An empty second path selects the one-file comparison.
  compare.Compare(first, second);
  return {out.str(), err.str()};
}

TEST(Compare, PrintsEachKindOfDifference) {
  struct Case {
    const char* what;
    Book first;
    Book second;  // empty: the one-file comparison
    std::string out;
    std::string err;
  } cases[] = {
      {"identical workbooks", Workbook(), Workbook(), "no diff\n\n", ""},
      {"one workbook whose devices agree", Workbook(), {}, "no diff\n\n", ""},
      {"one workbook: the spread of a device key, serial numbers never",
       Workbook({}, {}, {{"deviceinfo_0_0", Device("V2", "SN1")}, {"deviceinfo_0_1", Device("V1", "SN2")},
                         {"deviceinfo_1_0", Device("V1", "SN3", "2MB")}}),
       {},
       "deviceinfo diff:\nvbios_version\nV1 V2 \nycore_page_size\n2MB 64MB \n",
       ""},
      {"four against two device sheets",
       Workbook({{"PATH", "/usr/bin"}}, {{"numpy", "1.26.4"}, {"torch", "2.1.0"}},
                {{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_0_1", Device("V1", "SN1")},
                 {"deviceinfo_1_0", Device("V1", "SN2")}, {"deviceinfo_2_0", Device("V1", "SN3")}}),
       Workbook(),
       "deviceinfo diff:\ndevice_num\n< 4\n> 2\n\n",
       "sheet deviceinfo_0_1 is not exist in file2\n\nsheet deviceinfo_2_0 is not exist in file2\n\n"},
      {"a device key that differs between the workbooks",
       Workbook(), Workbook({{"PATH", "/usr/bin"}}, {{"numpy", "1.26.4"}, {"torch", "2.1.0"}},
                            {{"deviceinfo_0_0", Device("V3", "SN1")}, {"deviceinfo_1_0", Device("V3", "SN2")}}),
       "deviceinfo diff:\nvbios_version\n< V1 \n> V3 \n\n", ""},
      {"a key spread alike in both workbooks is not reported",
       Workbook({{"PATH", "/usr/bin"}}, {{"numpy", "1.26.4"}, {"torch", "2.1.0"}},
                {{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_1_0", Device("V2", "SN2")}}),
       Workbook({{"PATH", "/usr/bin"}}, {{"numpy", "1.26.4"}, {"torch", "2.1.0"}},
                {{"deviceinfo_0_0", Device("V2", "SN1")}, {"deviceinfo_1_0", Device("V1", "SN2")}}),
       "no diff\n\n", ""},
      {"two sets of values that differ in one value",
       Workbook({{"PATH", "/usr/bin"}}, {{"numpy", "1.26.4"}, {"torch", "2.1.0"}},
                {{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_1_0", Device("V2", "SN2")}}),
       Workbook({{"PATH", "/usr/bin"}}, {{"numpy", "1.26.4"}, {"torch", "2.1.0"}},
                {{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_1_0", Device("V3", "SN2")}}),
       "deviceinfo diff:\nvbios_version\n< V1 V2 \n> V1 V3 \n\n", ""},
      {"one value against two",
       Workbook(),
       Workbook({{"PATH", "/usr/bin"}}, {{"numpy", "1.26.4"}, {"torch", "2.1.0"}},
                {{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_1_0", Device("V2", "SN2")}}),
       "deviceinfo diff:\nvbios_version\n< V1 \n> V1 V2 \n\n", ""},
      {"commoninfo rows compared by row; mem_free never",
       {{"commoninfo", Common("3.4.2")}, {"server_info", Server("1 MB", "2.4.0")}},
       {{"commoninfo", Common()}, {"server_info", Server("2 MB")}},
       "commoninfo diff:\nzuna_sdk_version\n< 3.4.2\n> 3.4.1\n\nserverinfo diff:\nbios_version\n< 2.4.0\n> 2.3.7\n\n",
       ""},
      {"a variable set only in the second workbook; variables outside the list are not compared",
       Workbook({{"PATH", "/usr/bin"}, {"MY_OWN", "1"}}),
       Workbook({{"PATH", "/usr/bin"}, {"ZUNA_LAUNCH_MODE", "1"}}),
       "envinfo diff:\nZUNA_LAUNCH_MODE\n< \n> 1\n\n", ""},
      {"packages only",
       Workbook({{"PATH", "/usr/bin"}}, {{"numpy", "1.26.4"}, {"torch", "2.1.0"}, {"scipy", "1.11"}}),
       Workbook({{"PATH", "/usr/bin"}}, {{"torch", "2.2.0"}, {"numpy", "1.26.4"}, {"einops", "0.7"}, {"accel", "1"}}),
       "pipinfo diff:\nscipy\n< 1.11\n> \n\ntorch\n< 2.1.0\n> 2.2.0\n\naccel\n< \n> 1\n\neinops\n< \n> 0.7\n\n", ""},
      {"a sheet missing in the second workbook",
       Workbook(), {{"commoninfo", Common()}, {"env_variable_info", {{"PATH", "/usr/bin"}}},
                    {"pip_info", {{"numpy", "1.26.4"}, {"torch", "2.1.0"}}},
                    {"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_1_0", Device("V1", "SN2")}},
       "no diff\n\n", "sheet server_info is not exist in file2\n\n"},
      {"a device sheet missing in the second workbook",
       Workbook(), Workbook({{"PATH", "/usr/bin"}}, {{"numpy", "1.26.4"}, {"torch", "2.1.0"}},
                            {{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_2_0", Device("V1", "SN2")}}),
       "no diff\n\n", "sheet deviceinfo_1_0 is not exist in file2\n\n"},
      {"device 100 and the sheets after it count but are not read",
       Workbook({}, {}, {{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_100_0", Device("V9", "SN9")},
                         {"deviceinfo_2_0", Device("V8", "SN8")}}),
       {}, "no diff\n\n", ""},
      {"device 100 in the count of two workbooks",
       Workbook(), Workbook({{"PATH", "/usr/bin"}}, {{"numpy", "1.26.4"}, {"torch", "2.1.0"}},
                            {{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_1_0", Device("V1", "SN2")},
                             {"deviceinfo_100_0", Device("V9", "SN9")}}),
       "deviceinfo diff:\ndevice_num\n< 2\n> 3\n\n", ""},
      {"a device sheet name that does not convert is left out",
       Workbook({}, {}, {{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_x_0", Device("V9", "SN9")}}),
       Workbook({}, {}, {{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_x_0", Device("V8", "SN9")}}),
       "no diff\n\n", ""},
  };
  // The map always holds b.xlsx, but when the second Book is empty only the first path is passed.
  for (const Case& c : cases) {
    std::map<std::string, Book> books = {{"a.xlsx", c.first}, {"b.xlsx", c.second}};
    const Printed printed = RunCompare(books, "a.xlsx", c.second.empty() ? "" : "b.xlsx");
    EXPECT_EQ(printed.out, c.out) << c.what;
    EXPECT_EQ(printed.err, c.err) << c.what;
  }
}

// The expected text replaces each control character, including DEL and the two-byte one, with a
// single '?'. The UTF-8 letter in the package name is kept. Keys, values and sheet names in error
// lines are all filtered this way.
TEST(Compare, TextsOfTheWorkbooksReachTheConsoleWithoutControlCharacters) {
  const std::string escape = "\x1b]0;owned\x07\x1b[2J\xC2\x9B" "1m";
  Book first = Workbook({{"PATH", "/a" + escape}}, {{"numpy", "1"}, {"torch", "1"}},
                        {{"deviceinfo_0_0", Device("V1\x1b[31m", "SN1")}, {"deviceinfo_1_0", Device("V1", "SN2")}});
  first.push_back({"sheet\x1b[K", {}});
  // first[3] is pip_info.
  first[3].rows.push_back({"t\xC3\xA9l\x7f", "1"});  // a package only the first has
  Book second = Workbook({{"PATH", "/b"}}, {{"numpy", "1"}, {"torch", "1"}});
  std::map<std::string, Book> books = {{"a.xlsx", first}, {"b.xlsx", second}};
  Printed printed = RunCompare(books, "a.xlsx", "b.xlsx");
  EXPECT_EQ(printed.out,
            "envinfo diff:\nPATH\n< /a?]0;owned??[2J?1m\n> /b\n\n"
            "pipinfo diff:\nt\xC3\xA9l?\n< 1\n> \n\n"
            "deviceinfo diff:\nvbios_version\n< V1 V1?[31m \n> V1 \n\n");
  EXPECT_EQ(printed.err, "sheet sheet?[K is not exist in file2\n\n");
  printed = RunCompare(books, "a.xlsx", "");
  EXPECT_EQ(printed.out, "deviceinfo diff:\nvbios_version\nV1 V1?[31m \n");
}

// HOME and PATH both differ, yet "envinfo diff:" appears once. The same holds for "pipinfo diff:"
// with numpy and torch.
TEST(Compare, SectionHeadersArePrintedOncePerRun) {
  std::map<std::string, Book> books = {
      {"a.xlsx", Workbook({{"PATH", "/a"}, {"HOME", "/a"}}, {{"numpy", "1"}, {"torch", "1"}})},
      {"b.xlsx", Workbook({{"PATH", "/b"}, {"HOME", "/b"}}, {{"numpy", "2"}, {"torch", "2"}})}};
  const Printed printed = RunCompare(books, "a.xlsx", "b.xlsx");
  EXPECT_EQ(printed.out,
            "envinfo diff:\nPATH\n< /a\n> /b\n\nHOME\n< /a\n> /b\n\n"
            "pipinfo diff:\nnumpy\n< 1\n> 2\n\ntorch\n< 1\n> 2\n\n");
}

// Whichever position the workbook that fails to open takes, out stays empty (not even "no diff"),
// and err holds one line naming that file.
TEST(Compare, AWorkbookThatIsNotOpenIsReportedAndNothingIsCompared) {
  std::map<std::string, Book> books = {{"a.xlsx", Workbook()}};
  Printed printed = RunCompare(books, "refused.xlsx", "a.xlsx");
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(printed.err, "open refused.xlsx failed\n");
  printed = RunCompare(books, "a.xlsx", "refused.xlsx");
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(printed.err, "open refused.xlsx failed\n");
}

TEST(Compare, ReaderErrorsGoToTheCaller) {
  Book numeric = Workbook();
  // numeric[1] is server_info, and rows[2][1] is its cell B3.
  numeric[1].rows[2][1] = "#42";  // bios_version of server_info holds a number
  std::map<std::string, Book> books = {{"a.xlsx", Workbook()}, {"n.xlsx", numeric}};
  // The first two calls throw from Open for a path missing from the map. The third throws from
  // CellText, reading the '#' cell.
  EXPECT_THROW(RunCompare(books, "missing.xlsx", ""), std::runtime_error);
  EXPECT_THROW(RunCompare(books, "a.xlsx", "missing.xlsx"), std::runtime_error);
  EXPECT_THROW(RunCompare(books, "n.xlsx", "a.xlsx"), std::runtime_error);
}

TEST(Compare, ReadingStopsAtTheFirstEmptyKey) {
  Book first = Workbook();
  // The inserted row has an empty key and pushes mem_free and bios_version down one row.
  first[1].rows.insert(first[1].rows.begin() + 1, {"", "gap"});  // server_info row 2 has no key
  first[1].rows.push_back({"later_key", "x"});
  Book second = Workbook();
  second[1].rows.push_back({"later_key", "y"});
  std::map<std::string, Book> books = {{"a.xlsx", first}, {"b.xlsx", second}};
  // later_key differs (x against y), yet the expected "no diff" shows it is not reported once
  // reading of the first workbook's sheet has stopped at the gap.
  EXPECT_EQ(RunCompare(books, "a.xlsx", "b.xlsx").out, "no diff\n\n");
}

// device and die start at -5, so a name that converts must write both. Worked values:
// "deviceinfo_3" gives die 0 when the die part is absent. "deviceinfo_ 7_1" accepts the space
// before the digits. A number too large for int, as in 99999999999, does not convert.
TEST(Compare, DeviceSheetNames) {
  struct Case {
    std::string name;
    bool converts;
    int device;
    int die;
  } cases[] = {
      {"deviceinfo_0_0", true, 0, 0},   {"deviceinfo_12_1", true, 12, 1}, {"deviceinfo_3", true, 3, 0},
      {"deviceinfo_100_0", true, 100, 0}, {"deviceinfo_ 7_1", true, 7, 1}, {"deviceinfo_x_0", false, 0, 0},
      {"deviceinfo_1_x", false, 0, 0},  {"deviceinfo", false, 0, 0},      {"deviceinfo_", false, 0, 0},
      {"deviceinfo_99999999999_0", false, 0, 0},
  };
  for (const Case& c : cases) {
    int device = -5;
    int die = -5;
    EXPECT_EQ(ParseDeviceSheetName(c.name, device, die), c.converts) << c.name;
    if (c.converts) {
      EXPECT_EQ(device, c.device) << c.name;
      EXPECT_EQ(die, c.die) << c.name;
    }
  }
}

// The set size equal to the list size shows that the 109 names hold no duplicates.
TEST(Compare, TheVariableListHasTheHundredAndNineNamesOnce) {
  EXPECT_EQ(kCompareEnvVariableNames.size(), 109u);
  EXPECT_EQ(std::set<std::string>(kCompareEnvVariableNames.begin(), kCompareEnvVariableNames.end()).size(), 109u);
  EXPECT_EQ(kCompareEnvVariableNames.front(), "ZKCL_DEBUG");
  EXPECT_EQ(kCompareEnvVariableNames.back(), "TEST_STG");
}

}  // namespace
