// A report CSV file of a metrics run, written row by row into the run's held
// folder. Each row reaches the file in one write as soon as it is written, so
// a workbook built while the run goes on holds whole rows. A link in the
// file's place is not followed.
#ifndef QZTOOL_METRICS_QZ_CSV_FILE_H
#define QZTOOL_METRICS_QZ_CSV_FILE_H

#include <string>

#include "core/qz_file_io.h"

class QzCsvFile {
 public:
  QzCsvFile() = default;
  ~QzCsvFile();
  QzCsvFile(const QzCsvFile&) = delete;
  QzCsvFile& operator=(const QzCsvFile&) = delete;

  // Creates or truncates the file `name` in `folder` (mode 0644). False with
  // errno set when it cannot be opened, also when a symbolic link stands in
  // its place.
  bool Open(const QzFolder& folder, const std::string& name);
  // Writes the text as it is; false when it could not be written whole.
  bool Write(const std::string& text);
  // Closes the file; false when the close reported an error.
  bool Close();

 private:
  int fd_ = -1;
};

// The closing work of a signal, before it builds the workbook: from now on
// no file of the run is opened or written, so every worksheet holds its file
// as it stands; a thread that tries stays where it is until the process ends.
// Returns once no open or write is under way.
void StopCsvFileWrites();
// Test-only: lets files be opened and written again.
void AllowCsvFileWritesForTesting();

// "open file <path> failed, <system error text>": the one-line note of a
// metrics thread whose file cannot be opened (errno as the open left it).
std::string OpenFileFailedText(const std::string& path);

#endif
