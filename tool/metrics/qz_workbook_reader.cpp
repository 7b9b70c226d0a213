/*
 * Reads an xlsx workbook, a zip archive of XML parts, through libzip and pugixml within the limits
 * it is given. Open maps each worksheet name to its part through the workbook's relationships and
 * loads the shared strings at once. Worksheet parses a sheet only when first asked for and keeps
 * it; QzWorksheetReader answers lookups from a table keyed by row and column. ReadEntry charges
 * each part's bytes to one total, and each kept cell is charged to a second total under the same
 * workbook limit.
 */
#include "metrics/qz_workbook_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pugixml.hpp>

#include "metrics/qz_utf8.h"

namespace {

// The largest row and column that ParseReference accepts.
const uint32_t kMaxRow = 1048576;
const uint32_t kMaxColumn = 16384;

// What one kept cell costs in memory besides its text, at most: its entry in
// the worksheet's hash table (key, kind, string index, an empty string, the
// node's link and allocation header: 64 bytes), its share of the bucket array
// (up to 16), and the allocation of a text too long to be held in the string
// itself (up to 32 beyond the text).
constexpr uint64_t kCellCost = 128;

// Whitespace-only text of an element that has no other text (a cell of
// blanks) is kept; whitespace between elements is not.
const unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// A text of the file in a message: control characters as '?', cut short.
std::string Shown(const std::string& text) { return PrintableCellText(text, 40); }

// "8 MiB", or the number of bytes when that is not a whole number of MiB.
std::string SizeText(uint64_t bytes) {
  // 8388608 bytes is 8 << 20 and reads "8 MiB"; 1000 bytes is no whole MiB and reads "1000 bytes".
  if (bytes % (uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Row in the upper 32 bits, column in the lower, so each pair gets its own key: row 2, column 3
// gives 0x0000000200000003.
uint64_t CellKey(uint32_t row, uint32_t column) {
  return (static_cast<uint64_t>(row) << 32) | column;
}

// Element and attribute names without their namespace prefix.
const char* LocalName(const char* name) {
  // The last colon decides, so a name without one is returned whole and "x:id" gives "id".
  const char* colon = std::strrchr(name, ':');
  return colon == nullptr ? name : colon + 1;
}

bool IsNamed(const pugi::xml_node& node, const char* local) {
  return std::strcmp(LocalName(node.name()), local) == 0;
}

// Returns the first element child of that local name in document order. When there is none, it
// returns pugixml's empty node, whose children and text are empty, so chained lookups through a
// missing element find nothing instead of failing.
pugi::xml_node Child(const pugi::xml_node& node, const char* local) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && IsNamed(child, local)) return child;
  }
  return pugi::xml_node();
}

// The attribute of that local name; with `prefixedOnly` only one that has a
// namespace prefix (the relationship id "r:id" beside a plain "id").
pugi::xml_attribute Attribute(const pugi::xml_node& node, const char* local,
                              bool prefixedOnly = false) {
  // The first matching attribute in document order wins; with prefixedOnly set, unprefixed names
  // are skipped before the comparison.
  for (pugi::xml_attribute attribute : node.attributes()) {
    const char* name = attribute.name();
    if (prefixedOnly && std::strchr(name, ':') == nullptr) continue;
    if (std::strcmp(LocalName(name), local) == 0) return attribute;
  }
  return pugi::xml_attribute();
}

// Text of a string item: its own <t>, or the <t> of every run; phonetic runs
// are not part of the text.
std::string ItemText(const pugi::xml_node& item) {
  std::string text;
  // Only element children count, and of those only <t> and <r>, so phonetic runs and any other
  // element add nothing; escapes are undone once, on the joined text.
  for (pugi::xml_node child : item.children()) {
    if (child.type() != pugi::node_element) continue;
    if (IsNamed(child, "t")) {
      text += child.text().get();
    } else if (IsNamed(child, "r")) {
      text += Child(child, "t").text().get();
    }
  }
  return UnescapeCellText(text);
}

// The value of one hex digit of either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as UTF-8 in one, two or three bytes; UnescapeCellText passes at most four
// hex digits, so no code reaches 0x10000. For example, 0xE9 gives the bytes C3 A9.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// "B12" -> row 12, column 2; false when malformed or beyond the format.
bool ParseReference(const std::string& reference, uint32_t& row, uint32_t& column) {
  // Reads up to four letters, folded to upper case, as a base-26 number with A as 1: "AB" is 1 *
  // 26 + 2 = 28, and "XFD" is 16384, the last column allowed.
  size_t i = 0;
  uint64_t col = 0;
  while (i < reference.size() && i < 4) {
    char c = reference[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<uint64_t>(c - 'A' + 1);
    ++i;
  }
  if (i == 0 || col > kMaxColumn) return false;
  // From here on, digits holds the index where the row number starts, which is also the count of
  // letters read.
  const size_t digits = i;
  uint64_t r = 0;
  // At most eight digits are read, and any non-digit fails at once. Anything after the eighth
  // digit leaves i short of the end, and no digits at all leaves i equal to digits; both are
  // refused below.
  while (i < reference.size() && i - digits < 8) {
    const char c = reference[i];
    if (c < '0' || c > '9') return false;
    r = r * 10 + static_cast<uint64_t>(c - '0');
    ++i;
  }
  // Row 0 is refused as well, so "B0" and "B1048577" fail while "B1048576" passes.
  if (i != reference.size() || i == digits || r == 0 || r > kMaxRow) return false;
  row = static_cast<uint32_t>(r);
  column = static_cast<uint32_t>(col);
  return true;
}

// "xl/" + "worksheets/sheet1.xml", or an absolute "/xl/..." target.
std::string ResolveTarget(const std::string& target) {
  // A leading slash marks a path from the archive root; anything else is taken relative to xl/, so
  // "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" both give "xl/worksheets/sheet1.xml".
  if (!target.empty() && target[0] == '/') return target.substr(1);
  return "xl/" + target;
}

}  // namespace

// Undoes the _xHHHH_ escapes: an underscore, x, four hex digits of either case and an underscore
// become the character of that code, so "_x000A_" gives a line feed. Decoded output is not scanned
// again: "_x005F_x0041_" gives "_x0041_", because the escaped underscore leaves the rest literal.
std::string UnescapeCellText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // i + 6 < size makes sure all seven characters of an escape exist before any of them is read.
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      uint32_t code = 0;
      bool hex = true;
      for (size_t k = 2; k < 6; ++k) {
        const int v = HexValue(text[i + k]);
        // A character that is not a hex digit means this is no escape: its leading underscore is
        // then copied as an ordinary character, and scanning goes on from the next one.
        if (v < 0) hex = false;
        code = code * 16 + static_cast<uint32_t>(v < 0 ? 0 : v);
      }
      if (hex) {
        AppendUtf8(out, code);
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// ---- worksheet -----------------------------------------------------------------

std::string QzWorksheetReader::CellText(const std::string& reference) const {
  uint32_t row = 0;
  uint32_t column = 0;
  if (!ParseReference(reference, row, column)) {
    throw QzWorkbookError("invalid cell reference \"" + Shown(reference) + "\"");
  }
  return CellText(row, column);
}

// Absent cells read as an empty text, blank styled cells included, since Worksheet never keeps
// them. A kept cell of any kind other than text throws with its kind named.
std::string QzWorksheetReader::CellText(uint32_t row, uint32_t column) const {
  auto found = cells_.find(CellKey(row, column));
  if (found == cells_.end()) return "";
  // Indexed by the Kind value, so the names must stay in the order of Kind's values.
  static const char* const kKindNames[] = {"text", "number", "boolean", "error", "date"};
  if (found->second.kind != Kind::kText) {
    throw QzWorkbookError("cell at row " + std::to_string(row) + ", column " +
                          std::to_string(column) + " of worksheet " + Shown(name_) + " holds a " +
                          kKindNames[static_cast<int>(found->second.kind)] + ", not a text");
  }
  const Cell& cell = found->second;
  // A shared cell reads through the pointer to the workbook's shared-string list, which stays
  // valid until the workbook reader is closed or opens another file.
  return cell.shared == kOwnText ? cell.text : (*sharedStrings_)[cell.shared];
}

// ---- workbook ------------------------------------------------------------------

zip_t* OpenArchiveDescriptor(int fd, std::string* why) {
  int error = 0;
  zip_t* zip = zip_fdopen(fd, ZIP_RDONLY, &error);
  if (zip != nullptr) return zip;
  ::close(fd);
  zip_error_t zipError;
  zip_error_init_with_code(&zipError, error);
  *why = zip_error_strerror(&zipError);
  zip_error_fini(&zipError);
  return nullptr;
}

// Owns the libzip handle; zip_discard drops it without writing anything back, which fits an
// archive opened read-only.
struct QzWorkbookReader::Archive {
  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
  }
  zip_t* zip = nullptr;
};

QzWorkbookReader::QzWorkbookReader(const QzWorkbookReadLimits& limits) : limits_(limits) {}

QzWorkbookReader::~QzWorkbookReader() = default;

bool QzWorkbookReader::IsOpen() const { return archive_ != nullptr; }

// Brings the reader back to its unopened state, keeping only the limits; every worksheet reader
// handed out before is destroyed with sheets_.
void QzWorkbookReader::Close() {
  archive_.reset();
  bytesRead_ = 0;
  cellBytes_ = 0;
  path_.clear();
  names_.clear();
  sheetEntries_.clear();
  sharedStrings_.clear();
  sheets_.clear();
}

// Reads a whole part into memory and charges its size to bytesRead_ only after reading it
// completely, so a part that fails adds nothing to the total.
std::string QzWorkbookReader::ReadEntry(const std::string& entry) {
  const std::string part = path_ + ": part " + Shown(entry);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive_->zip, entry.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    throw QzWorkbookError(part + " is missing");
  }
  // The declared size is checked first, the bytes actually inflated as they
  // come (a damaged or crafted archive may declare less than it holds).
  auto tooLarge = [&](uint64_t size) {
    // Names the part limit when that one is exceeded and the workbook limit otherwise; the size
    // allowed is the smaller of the two.
    if (size > limits_.partBytes) {
      return QzWorkbookError(part + " holds more than " + SizeText(limits_.partBytes) +
                             ", the most a part may hold");
    }
    return QzWorkbookError(path_ + ": the parts read hold more than " + SizeText(limits_.workbookBytes) +
                           ", the most a workbook may hold");
  };
  // bytesRead_ never exceeds workbookBytes, since each part adds at most allowed, so the
  // subtraction cannot wrap. With parts limited to 8 MiB, the workbook to 20 MiB and 15 MiB read
  // already, 5 MiB are allowed, and a part declaring 6 MiB fails with the workbook message.
  const uint64_t allowed = std::min(limits_.partBytes, limits_.workbookBytes - bytesRead_);
  if (stat.size > allowed) throw tooLarge(stat.size);
  zip_file_t* file = zip_fopen(archive_->zip, entry.c_str(), 0);
  if (file == nullptr) throw QzWorkbookError(part + " cannot be read");
  std::string data;
  // The reserve is bounded by the check on the declared size above.
  data.reserve(static_cast<size_t>(stat.size));
  char buffer[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      zip_fclose(file);
      throw QzWorkbookError(part + " is damaged");
    }
    if (n == 0) break;
    // Compared against the room left rather than summing the sizes, so the test itself cannot
    // overflow.
    if (static_cast<uint64_t>(n) > allowed - data.size()) {
      zip_fclose(file);
      throw tooLarge(data.size() + static_cast<uint64_t>(n));
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  zip_fclose(file);
  bytesRead_ += data.size();
  return data;
}

namespace {

// A parse error throws with pugixml's description after the name given for the part.
pugi::xml_document ParseXml(const std::string& data, const std::string& what) {
  pugi::xml_document document;
  const pugi::xml_parse_result result = document.load_buffer(data.data(), data.size(), kParseOptions);
  if (!result) throw QzWorkbookError(what + " is not well-formed: " + result.description());
  return document;
}

}  // namespace

void QzWorkbookReader::Open(const std::string& path) {
  // Closing first means a failed open leaves the reader empty rather than still holding the
  // previous workbook.
  Close();
  // Opened without waiting (a FIFO would block the open) and taken only
  // when it is a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw QzWorkbookError("open " + path + " failed: " + std::strerror(errno));
  Open(fd, path);
}

// Takes ownership of fd: it is closed here when fstat fails or it is not a regular file, and
// otherwise handed to libzip.
void QzWorkbookReader::Open(int fd, const std::string& path) {
  Close();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw QzWorkbookError("open " + path + " failed: not a regular file");
  }
  std::string why;
  zip_t* zip = OpenArchiveDescriptor(fd, &why);
  if (zip == nullptr) throw QzWorkbookError("open " + path + " failed: " + why);
  archive_ = std::make_unique<Archive>();
  archive_->zip = zip;
  path_ = path;
  // From here on, any failure, whether a missing part, bad XML or a limit, closes the reader again
  // before the exception goes on, so IsOpen is false after a failed Open.
  try {
    // Relationship id -> part, and where the shared strings lie.
    std::map<std::string, std::string> targets;
    std::string sharedEntry;
    const pugi::xml_document rels =
        ParseXml(ReadEntry("xl/_rels/workbook.xml.rels"), path + ": workbook relationships");
    for (pugi::xml_node rel : Child(rels, "Relationships").children()) {
      if (rel.type() != pugi::node_element || !IsNamed(rel, "Relationship")) continue;
      // Every relationship is recorded by its Id, with its target resolved under xl/; a type
      // ending in /sharedStrings marks the shared-strings part, and the last such one wins.
      const std::string target = ResolveTarget(Attribute(rel, "Target").value());
      targets[Attribute(rel, "Id").value()] = target;
      const std::string type = Attribute(rel, "Type").value();
      const std::string suffix = "/sharedStrings";
      if (type.size() >= suffix.size() &&
          type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0) {
        sharedEntry = target;
      }
    }
    const pugi::xml_document workbook = ParseXml(ReadEntry("xl/workbook.xml"), path + ": workbook");
    // Worksheets keep the workbook's order in names_, and each must name a relationship found
    // above or the open fails.
    for (pugi::xml_node sheet : Child(Child(workbook, "workbook"), "sheets").children()) {
      if (sheet.type() != pugi::node_element || !IsNamed(sheet, "sheet")) continue;
      const std::string name = Attribute(sheet, "name").value();
      auto target = targets.find(Attribute(sheet, "id", true).value());
      if (target == targets.end()) {
        throw QzWorkbookError(path + ": worksheet " + Shown(name) + " has no part");
      }
      names_.push_back(name);
      sheetEntries_[name] = target->second;
    }
    // Without a shared-strings relationship the list stays empty, and any cell of type s then
    // fails as out of range.
    if (!sharedEntry.empty()) ReadSharedStrings(sharedEntry);
  } catch (...) {
    Close();
    throw;
  }
}

void QzWorkbookReader::ReadSharedStrings(const std::string& entry) {
  const pugi::xml_document document = ParseXml(ReadEntry(entry), path_ + ": shared strings");
  for (pugi::xml_node item : Child(document, "sst").children()) {
    if (item.type() == pugi::node_element && IsNamed(item, "si")) {
      // The check comes before each push, so exactly limits_.sharedStrings items are accepted and
      // the next one throws; only <si> elements count.
      if (sharedStrings_.size() == limits_.sharedStrings) {
        throw QzWorkbookError(path_ + ": more than " + std::to_string(limits_.sharedStrings) +
                              " shared strings, the most a workbook may hold");
      }
      sharedStrings_.push_back(ItemText(item));
    }
  }
}

bool QzWorkbookReader::HasWorksheet(const std::string& name) const {
  return sheetEntries_.count(name) != 0;
}

// Parses a worksheet on its first request and caches it by name; the returned reference stays
// valid until Close or the next Open, which clear the cache.
const QzWorksheetReader& QzWorkbookReader::Worksheet(const std::string& name) {
  auto loaded = sheets_.find(name);
  if (loaded != sheets_.end()) return *loaded->second;
  auto entry = sheetEntries_.find(name);
  if (entry == sheetEntries_.end()) {
    throw QzWorkbookError(path_ + ": no worksheet named " + Shown(name));
  }
  const std::string what = path_ + ": worksheet " + Shown(name);
  const pugi::xml_document document = ParseXml(ReadEntry(entry->second), what);
  auto sheet = std::make_unique<QzWorksheetReader>();
  sheet->name_ = name;
  sheet->sharedStrings_ = &sharedStrings_;
  // The text the cells give counts as it is added, so that a sheet of many
  // cells naming one long string stops at the limit; so does every cell kept,
  // with or without text, at what its entry costs in memory.
  uint64_t cellBytes = cellBytes_;
  using Kind = QzWorksheetReader::Kind;
  uint32_t rowNumber = 0;
  for (pugi::xml_node row : Child(Child(document, "worksheet"), "sheetData").children()) {
    if (row.type() != pugi::node_element || !IsNamed(row, "row")) continue;
    const pugi::xml_attribute r = Attribute(row, "r");
    // A row without an r attribute follows the one before it, so three unnumbered rows become 1, 2
    // and 3.
    rowNumber = r ? r.as_uint() : rowNumber + 1;
    // The column restarts with each row. A cell with a reference takes its row and column from it;
    // one without takes the current row and the next column, so after "E3" an unreferenced cell
    // lands at row 3, column 6. A reference's row applies to that cell only and leaves rowNumber
    // alone.
    uint32_t columnNumber = 0;
    for (pugi::xml_node cell : row.children()) {
      if (cell.type() != pugi::node_element || !IsNamed(cell, "c")) continue;
      const pugi::xml_attribute ref = Attribute(cell, "r");
      uint32_t cellRow = rowNumber;
      if (ref) {
        if (!ParseReference(ref.value(), cellRow, columnNumber)) {
          throw QzWorkbookError(what + ": invalid cell reference \"" + Shown(ref.value()) + "\"");
        }
      } else {
        ++columnNumber;
      }
      const std::string type = Attribute(cell, "t").value();
      const pugi::xml_node value = Child(cell, "v");
      QzWorksheetReader::Cell content;
      // A shared cell stores only its index; the decimal text must be whole and below the number
      // of shared strings.
      if (type == "s") {
        const std::string text = value.text().get();
        char* end = nullptr;
        const unsigned long index = std::strtoul(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || index >= sharedStrings_.size()) {
          throw QzWorkbookError(what + ": shared string index \"" + Shown(text) + "\" out of range");
        }
        content.shared = static_cast<uint32_t>(index);
      } else if (type == "inlineStr") {
        content.text = ItemText(Child(cell, "is"));
      } else if (type == "str") {
        content.text = UnescapeCellText(value.text().get());
      } else if (type == "b") {
        content.kind = Kind::kBoolean;
      } else if (type == "e") {
        content.kind = Kind::kError;
      } else if (type == "d") {
        content.kind = Kind::kDate;
      } else if (value) {
        content.kind = Kind::kNumber;
      } else {
        continue;  // a blank (styled) cell reads as absent
      }
      // Each cell is charged kCellCost plus the length of its text, and a shared text is counted
      // again for every cell that names it: three cells naming one 1000-byte shared string add 3 *
      // (128 + 1000) = 3384 bytes.
      cellBytes += kCellCost + (content.shared == QzWorksheetReader::kOwnText
                                    ? content.text.size()
                                    : sharedStrings_[content.shared].size());
      if (cellBytes > limits_.workbookBytes) {
        throw QzWorkbookError(path_ + ": the cells read take more than " + SizeText(limits_.workbookBytes) +
                              " (their text and " + std::to_string(kCellCost) +
                              " bytes each), the most a workbook may hold");
      }
      sheet->cells_[CellKey(cellRow, columnNumber)] = std::move(content);
    }
  }
  cellBytes_ = cellBytes;
  // The reference is taken before the unique_ptr moves into the cache; the object itself stays
  // where it is.
  const QzWorksheetReader& result = *sheet;
  sheets_[name] = std::move(sheet);
  return result;
}
