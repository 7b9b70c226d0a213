// The project's workbook reader behind the comparison's workbook interface.
#include <memory>
#include <string>
#include <vector>

#include "metrics/qz_compare.h"
#include "metrics/qz_workbook_reader.h"

namespace {

// Adapts QzWorkbookReader to QzEnvWorkbook, forwarding every call unchanged.
class ReaderWorkbook : public QzEnvWorkbook {
 public:
  void Open(int fd, const std::string& shown) override { reader_.Open(fd, shown); }
  bool IsOpen() const override { return reader_.IsOpen(); }
  void Close() override { reader_.Close(); }
  std::vector<std::string> WorksheetNames() const override { return reader_.WorksheetNames(); }
  bool HasWorksheet(const std::string& name) const override { return reader_.HasWorksheet(name); }
  std::string CellText(const std::string& sheet, const std::string& reference) override {
    // The worksheet is looked up by name on each cell read; any exception the reader throws passes
    // through to the comparison.
    return reader_.Worksheet(sheet).CellText(reference);
  }

 private:
  QzWorkbookReader reader_;
};

}  // namespace

// The default factory of QzCompare: each call makes a fresh reader, so each workbook that Compare
// opens has its own.
std::unique_ptr<QzEnvWorkbook> MakeEnvWorkbookReader() { return std::make_unique<ReaderWorkbook>(); }
