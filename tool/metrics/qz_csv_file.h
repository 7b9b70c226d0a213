// A report CSV file of a metrics run, written row by row into the run's held
// folder. Each row reaches the file in one write as soon as it is written, so
// a workbook built while the run goes on holds whole rows. A row is in the
// file whole or not at all, also on a full disk. A link in the file's place
// is not followed.
#ifndef QZTOOL_METRICS_QZ_CSV_FILE_H
#define QZTOOL_METRICS_QZ_CSV_FILE_H

#include <sys/types.h>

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
  // Writes `rows` (whole rows, each ending with '\n') as they are; false when
  // they could not be written whole. Then nothing of them stays in the file:
  // it is cut back to where they began, so it ends with its last whole row,
  // and a later call may write again once there is room. The first failure
  // of the file prints one line on standard error, "write file <path>
  // failed, <system error text>", and counts for CsvFileWritesFailed.
  bool Write(const std::string& rows);
  // Closes the file; false when the close reported an error (a failure of
  // the file as a write's is).
  bool Close();

 private:
  // Says the file's first failure (errno as the failing call left it).
  void Failed();

  int fd_ = -1;
  off_t size_ = 0;       // the whole rows in the file: where the next row begins
  std::string path_;     // as messages name the file
  bool failed_ = false;  // its failure has been said
  bool stuck_ = false;   // a cut back failed: the file takes no more rows
};

// Whether a write of any CSV file failed since the last reset: rows of the
// run are missing, and the run has failed. Final once StopCsvFileWrites has
// returned.
bool CsvFileWritesFailed();
// A new run begins: no write has failed.
void ResetCsvFileWriteFailures();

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
