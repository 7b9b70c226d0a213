// The comparison of environment workbooks (envinfo.xlsx): the devices inside
// one workbook, or a second workbook against a first one, sheet by sheet and
// then device by device. Differences go to the console printer.
#ifndef QZTOOL_METRICS_QZ_COMPARE_H
#define QZTOOL_METRICS_QZ_COMPARE_H

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/qz_output.h"

// What the comparison reads of one workbook. Every cell is a text.
class QzEnvWorkbook {
 public:
  // Defined here: the workbook module makes its reader without the rest of
  // the comparison.
  virtual ~QzEnvWorkbook() = default;
  // Takes over `fd`, the workbook's file opened for reading, named `shown`
  // in messages. Throws (a std::exception) when it is not a readable
  // workbook.
  virtual void Open(int fd, const std::string& shown) = 0;
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  // Worksheet names in workbook order.
  virtual std::vector<std::string> WorksheetNames() const = 0;
  virtual bool HasWorksheet(const std::string& name) const = 0;
  // The text of the cell at `reference` ("B12") of the worksheet `sheet`; ""
  // for an absent cell. Throws when the worksheet cannot be read or the cell
  // holds no text (a number, a boolean, an error).
  virtual std::string CellText(const std::string& sheet, const std::string& reference) = 0;
};

using QzEnvWorkbookFactory = std::function<std::unique_ptr<QzEnvWorkbook>()>;

// The project's workbook reader behind the interface above (in the program,
// through the workbook module: see metrics/qz_workbook_module.h).
std::unique_ptr<QzEnvWorkbook> MakeEnvWorkbookReader();

// The environment variables that the comparison looks at, in its order.
extern const std::vector<std::string> kCompareEnvVariableNames;

class QzCompare {
 public:
  explicit QzCompare(std::shared_ptr<QzOutput> output,
                     QzEnvWorkbookFactory workbooks = MakeEnvWorkbookReader);
  virtual ~QzCompare();
  QzCompare(const QzCompare&) = delete;
  QzCompare& operator=(const QzCompare&) = delete;

  // An empty `second` compares the devices inside `first`. Exceptions of the
  // workbook reader (missing or damaged file, a cell that holds no text) go
  // to the caller.
  void Compare(const std::string& first, const std::string& second);

 private:
  using KeyValueMap = std::map<std::string, std::string>;
  // Device key -> its distinct values over the compared devices (sorted, so
  // every listing comes out in one order).
  using DeviceValueSets = std::map<std::string, std::set<std::string>>;

  void CompareSheets(QzEnvWorkbook& first, QzEnvWorkbook& second);
  void CompareSheetRows(QzEnvWorkbook& first, QzEnvWorkbook& second, const std::string& sheet);
  void CompareEnvVariables(QzEnvWorkbook& first, QzEnvWorkbook& second);
  void ComparePipPackages(QzEnvWorkbook& first, QzEnvWorkbook& second);
  static void ReadKeyValueSheet(QzEnvWorkbook& workbook, const std::string& sheet, KeyValueMap& map);
  void CompareDeviceInfos(QzEnvWorkbook& first, QzEnvWorkbook& second);
  void CompareDevicesInFile(QzEnvWorkbook& workbook);
  static int CollectDeviceValues(QzEnvWorkbook& workbook, DeviceValueSets& sets);
  void CompareDeviceValues(int firstCount, const DeviceValueSets& first, int secondCount,
                           const DeviceValueSets& second);
  void PrintDeviceValueSpread(const DeviceValueSets& sets);
  void PrintSectionHeaderOnce(bool& flag, const std::string& header);
  void PrintDiff(bool& flag, const std::string& header, const std::string& key,
                 const std::string& first, const std::string& second);

  std::shared_ptr<QzOutput> output_;
  QzEnvWorkbookFactory workbooks_;
  KeyValueMap firstValues_;
  KeyValueMap secondValues_;
  bool commonInfoPrinted_ = false;
  bool deviceInfoPrinted_ = false;
  bool serverInfoPrinted_ = false;
  bool envInfoPrinted_ = false;
  bool pipInfoPrinted_ = false;
};

// Device and die of a deviceinfo worksheet name ("deviceinfo_<dev>_<die>",
// or "deviceinfo_<dev>" for die 0), read as std::stoi reads a number; false
// when a number does not convert.
bool ParseDeviceSheetName(const std::string& name, int& device, int& die);

#endif
