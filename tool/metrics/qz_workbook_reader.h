// Reads the texts of a workbook (Office Open XML spreadsheet): its worksheet
// names in workbook order and the text of a cell by its reference. Used to
// compare environment workbooks and to check the workbooks the tool writes.
#ifndef QZTOOL_METRICS_QZ_WORKBOOK_READER_H
#define QZTOOL_METRICS_QZ_WORKBOOK_READER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// A workbook that cannot be opened or read, or a cell that holds no text.
class QzWorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class QzWorksheetReader {
 public:
  // The text of the cell at a reference such as "B12" (column letters, then
  // the row number from 1). Shared, inline and formula-result strings are
  // texts, with "_xHHHH_" turned back into the character it stands for; an
  // absent or blank cell is "". A number, boolean, date or error cell, or a
  // malformed reference, throws QzWorkbookError.
  std::string CellText(const std::string& reference) const;
  // The same by row and column, both counted from 1.
  std::string CellText(uint32_t row, uint32_t column) const;
  const std::string& name() const { return name_; }

 private:
  friend class QzWorkbookReader;
  enum class Kind { kText, kNumber, kBoolean, kError, kDate };
  static constexpr uint32_t kOwnText = UINT32_MAX;
  // A shared-string cell names its string in the workbook's table instead of
  // holding a copy: many cells may name one long string.
  struct Cell {
    Kind kind = Kind::kText;
    uint32_t shared = kOwnText;  // index into *sharedStrings_, or its own text
    std::string text;
  };
  std::string name_;
  const std::vector<std::string>* sharedStrings_ = nullptr;  // the workbook's, outlives the sheet
  std::unordered_map<uint64_t, Cell> cells_;
};

// What the reader takes from one workbook, so that a small crafted archive
// cannot make it inflate or hold gigabytes; the environment workbook of any
// machine holds a small fraction of each. Beyond a limit, reading raises
// QzWorkbookError. Tests lower them.
struct QzWorkbookReadLimits {
  uint64_t partBytes = uint64_t{8} << 20;  // one part, inflated
  // Every part read, inflated; and, on its own count, the cells of the
  // worksheets read: 128 bytes for each cell kept (what it costs in memory)
  // and its text (a shared string counted in each cell that names it, as
  // much as the callers may take out of the cells).
  uint64_t workbookBytes = uint64_t{32} << 20;
  size_t sharedStrings = size_t{1} << 20;
};

// One open workbook. Not for use from several threads at once.
class QzWorkbookReader {
 public:
  explicit QzWorkbookReader(const QzWorkbookReadLimits& limits = QzWorkbookReadLimits());
  ~QzWorkbookReader();
  QzWorkbookReader(const QzWorkbookReader&) = delete;
  QzWorkbookReader& operator=(const QzWorkbookReader&) = delete;

  // Opens the workbook at `path` and reads its worksheet list (a workbook
  // already open is closed first). Throws QzWorkbookError when the file is
  // missing or is not a readable workbook.
  void Open(const std::string& path);
  // The same for the file open at `fd` (taken over, closed on a failure
  // too), named `shown` in messages.
  void Open(int fd, const std::string& shown);
  bool IsOpen() const;
  void Close();

  // Worksheet names in workbook order.
  const std::vector<std::string>& WorksheetNames() const { return names_; }
  bool HasWorksheet(const std::string& name) const;
  // The worksheet of that name, read on first use. Throws QzWorkbookError
  // when there is none or it cannot be read.
  const QzWorksheetReader& Worksheet(const std::string& name);

 private:
  struct Archive;
  // The inflated content of a part, within the limits.
  std::string ReadEntry(const std::string& entry);
  void ReadSharedStrings(const std::string& entry);

  QzWorkbookReadLimits limits_;
  std::unique_ptr<Archive> archive_;
  std::string path_;
  uint64_t bytesRead_ = 0;  // inflated bytes of every part read so far
  uint64_t cellBytes_ = 0;  // text of the cells of every worksheet read so far
  std::vector<std::string> names_;
  std::map<std::string, std::string> sheetEntries_;  // worksheet name -> zip entry
  std::vector<std::string> sharedStrings_;
  std::map<std::string, std::unique_ptr<QzWorksheetReader>> sheets_;
};

// Turns every "_xHHHH_" of a cell text back into the character it stands for.
std::string UnescapeCellText(const std::string& text);

// Opens the archive at `fd` for reading; the descriptor is taken over (closed
// on a failure too). The archive, or nullptr with `why` set to the archive
// library's text for the failure. Shared by the reader and the writer's
// read-back of what it saved.
struct zip;
struct zip* OpenArchiveDescriptor(int fd, std::string* why);

#endif
