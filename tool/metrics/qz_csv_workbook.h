// The CSV files of a metrics run and of the environment information, and the
// workbook (Office Open XML spreadsheet) that joins them: one worksheet per
// CSV file, every cell a text.
#ifndef QZTOOL_METRICS_QZ_CSV_WORKBOOK_H
#define QZTOOL_METRICS_QZ_CSV_WORKBOOK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using QzCsvRow = std::vector<std::string>;
using QzCsvRows = std::vector<QzCsvRow>;

// Splits one line at every comma as stream extraction does: a trailing comma
// adds no empty last field, a leading comma gives an empty first field, two
// adjacent commas an empty field between them, an empty line no field. A
// carriage return stays part of the last field.
void SplitCsvLine(const std::string& line, QzCsvRow& fields);

// Appends the rows of the file (lines split at '\n'). A file that cannot be
// opened adds nothing.
void ReadCsvRows(const std::string& path, QzCsvRows& rows);

// A folder of a call's paths as messages name it.
struct QzShownFolder {
  std::string path;   // as the paths of the call begin (/proc/self/fd/<n> of a held folder)
  std::string shown;  // as the user knows it
};

struct QzWorkbookOptions {
  // Shared strings (one table of distinct texts, the whole workbook kept in
  // memory until it is saved) instead of streaming each worksheet to a
  // temporary file row by row with the texts inline.
  bool sharedStrings = false;
  // Limits of the format; tests lower them.
  uint32_t maxRows = 1048576;
  uint32_t maxColumns = 16384;
  size_t maxCellChars = 32767;
  // Messages name a path that begins with the `path` of an entry (up to a
  // '/' or its end) by the entry's `shown` name instead.
  std::vector<QzShownFolder> shownFolders;
};

// Writes `folder`/`name` with one worksheet per CSV path (relative to
// `folder`, or absolute when it begins with '/'), in list order; the
// worksheet is named by the file's base name without ".csv". A missing CSV
// file gives an empty worksheet; an empty field leaves its cell absent. Rows
// beyond the format's row limit, fields beyond its column limit and text
// beyond its cell length are left out, each with one line on standard error.
// `folder` is opened once for the workbook: it is made under a temporary
// name in a private folder made inside it, held by descriptor from the
// moment it is made (a folder of the effective user, not a link); everything
// in it, up to the rename over `name` in `folder`, goes through the two
// descriptors, so renaming either folder during the build changes nothing of
// what it writes. (A caller that holds its folders gives their
// /proc/self/fd paths, with `shownFolders` for the messages.)
// The new workbook takes the place of `name` only when it reads back whole
// (every part inflates to its end with its checksum right, every XML part
// ends with its root element's closing tag, every worksheet holds the cells
// written to it): the writer does not see its own files cut short by a full
// disk or a file-size limit. The writer library's own lines on standard
// error name the paths of `shownFolders` as shown, and the private folder
// where it stands in `folder`.
// On any failure the previous file is left as it was and a
// std::runtime_error tells why ("save <name> failed: …" for a workbook that
// cannot be saved whole). An empty list is refused before anything is
// written.
void WriteCsvWorkbook(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& paths,
                      const QzWorkbookOptions& options = QzWorkbookOptions());

// The worksheet name of a CSV path: its base name up to the first ".csv".
std::string WorksheetNameOf(const std::string& path);

// Text as a worksheet cell may hold it: a byte sequence that is not valid
// UTF-8, and a character XML cannot carry (U+FFFE, U+FFFF), become U+FFFD; a
// literal "_xHHHH" followed by '_' or by a control character (which the file
// holds as an escape "_xHHHH_") is escaped as "_x005F_xHHHH", so that
// readers, which unescape "_xHHHH_", give the text back unchanged. Cut to at
// most `maxChars` characters; `cut` tells whether text was left out.
std::string CellText(const char* text, size_t length, size_t maxChars, bool* cut);

#endif
