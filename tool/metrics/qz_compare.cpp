/*
 * Compares environment workbooks through the QzEnvWorkbook interface: Compare opens each file from
 * the factory, then with two workbooks walks the first one's sheets (general rows, environment
 * variables, pip packages) and afterwards gathers every device sheet of each into per-key sets of
 * values and compares those sets; with one workbook it reports keys whose values differ among its
 * devices. Every difference goes through PrintDiff, which prints a section header once per section
 * and sets that section's flag. Compare prints "no diff" when none of the five flags is set.
 * firstValues_ and secondValues_ are scratch maps, refilled by each key-value sheet read.
 */
#include "metrics/qz_compare.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "core/qz_platform.h"
#include "metrics/qz_utf8.h"

// Only these names are compared, in this order; a variable outside the list is never reported, and
// one that a sheet lacks reads as an empty value.
const std::vector<std::string> kCompareEnvVariableNames = {
    "ZKCL_DEBUG", "ZKCL_DEBUG_SUBSYS", "PATH", "LIBRARY_PATH", "LD_LIBRARY_PATH", "USER", "HOME", "PWD",
    "LANG", "SHELL", "ZUNA_MPS_MODE", "ZUNA_DIRECT_DISPATCH", "ZUNA_TRAP_HANDLER", "ZUNA_LAUNCH_MODE",
    "ZUNA_FINE_TUNING_POLICY", "ZUNA_MODULE_LOADING", "ZUNA_LAUNCH_BLOCKING", "ZUNA_GRAPH_LAUNCH_MODE",
    "ZUNA_BACK_TRACE", "ZUNA_CONTEXT_COMPATIBILITY", "MODULE_LOADING_EAGER", "DYNAMIC_QUEUE_SCHEDULE",
    "RECT_COPY_BY_KERNEL", "WAVES_PER_DPC", "WGS_PER_AP", "APS_PER_DPC", "MALLOC_THRESHOLD",
    "MEMSET_IN_MALLOC", "ZKTX_TARGET_INIT", "INSERT_LAUNCH_DELAY", "FORCE_API_SERIAL_EXEC",
    "VL1_CACHE_POLICY", "GPU_SIGNAL_WAIT", "GPU_EVENT_WAIT", "FORCE_ACTIVE_WAIT", "FEATURE_MASK_TEST",
    "USE_NULL_HARDWARE", "USE_NULL_COMPUTE", "FORCE_COMP_PERF_ENABLE", "PRIVATE_MEMORY_INIT_METHOD",
    "DEVICE_MEMORY_POOL_BLOCK_SIZE", "PAGEABLE_MEMCPY_ASYNC", "COMMAND_MEM_LEAK_TEMP_FIX",
    "DEBUG_TRACE_WAVE", "SET_DEVICE_NUMA_PREFERRED", "KERNEL_ARGS_BUFFER_ON_DEVICE",
    "EXTEND_SDMA_CHANNEL", "STREAM_THREAD_AFFINITY", "LEGACY_IMPLICIT_SYNC", "CYCLE_TRACE_MODE",
    "ENABLE_CE_DMA_BLIT", "DEVICE_MEM_HOST_ACCESS", "PIN_MEMORY_POOL_SIZE", "KERNEL_BLIT_FILL_SELECT",
    "KERNEL_BLIT_SELECT", "DEVICE_MALLOC_HEAP_SIZE", "GTT_CPU_CACHE_ENABLED", "SAVE_GRAPH_DOT_FILE",
    "FEATURE_MASK_CUSTOMIZE", "HOTSPOT_BUFFER_SIZE", "HOTSPOT_MEM_STACK_LAYER", "FEATURE_MASK_PROFILE",
    "HOTSPOT_API_LEVEL0", "HOTSPOT_API_LEVEL1", "HOTSPOT_API_LEVEL2", "HOTSPOT_API_LEVEL3",
    "HOTSPOT_HOSTQUEUE_LEVEL0", "HOTSPOT_HOSTQUEUE_LEVEL1", "HOTSPOT_HOSTQUEUE_LEVEL2",
    "HOTSPOT_HOSTQUEUE_LEVEL3", "HOTSPOT_COMMAND_LEVEL0", "HOTSPOT_COMMAND_LEVEL1",
    "HOTSPOT_COMMAND_LEVEL2", "HOTSPOT_COMMAND_LEVEL3", "HOTSPOT_DEVICE_LEVEL0", "HOTSPOT_DEVICE_LEVEL1",
    "HOTSPOT_DEVICE_LEVEL2", "HOTSPOT_DEVICE_LEVEL3", "HOTSPOT_SIGNAL_LEVEL0", "HOTSPOT_SIGNAL_LEVEL1",
    "HOTSPOT_SIGNAL_LEVEL2", "HOTSPOT_SIGNAL_LEVEL3", "HOTSPOT_BASIC_LEVEL0", "HOTSPOT_BASIC_LEVEL1",
    "HOTSPOT_BASIC_LEVEL2", "HOTSPOT_BASIC_LEVEL3", "HOTSPOT_QZKW_LEVEL0", "HOTSPOT_QZKW_LEVEL1",
    "HOTSPOT_QZKW_LEVEL2", "HOTSPOT_QZKW_LEVEL3", "HOTSPOT_MEMORY_LEVEL0", "HOTSPOT_MEMORY_LEVEL1",
    "HOTSPOT_MEMORY_LEVEL2", "HOTSPOT_MEMORY_LEVEL3", "HOTSPOT_CUSTOMIZE_LEVEL0",
    "HOTSPOT_CUSTOMIZE_LEVEL1", "HOTSPOT_CUSTOMIZE_LEVEL2", "HOTSPOT_CUSTOMIZE_LEVEL3",
    "HOTSPOT_MEMSTACK_LEVEL0", "HOTSPOT_MEMSTACK_LEVEL1", "HOTSPOT_MEMSTACK_LEVEL2",
    "HOTSPOT_MEMSTACK_LEVEL3", "HOTSPOT_FOLLOW_PTI_ACTIVITY", "HOTSPOT_REAL_TIME_DUMP_WHEN_FULL",
    "HOTSPOT_REAL_TIME_DUMP", "FEATURE_MASK_DEBUG", "DEBUG_TEST_FLAG", "DEBUG_TEST_FLAG_UINT64",
    "TEST_STG"};

namespace {

const char kCommonInfoSheet[] = "commoninfo";
const char kEnvVariableSheet[] = "env_variable_info";
const char kPipSheet[] = "pip_info";
// Matched anywhere in a sheet name, not only as its prefix.
const char kDeviceSheetWord[] = "deviceinfo";
// Devices from this index on are bound to the virtualisation driver; they
// are counted but their values are not compared.
constexpr int kFirstGvmDevice = 100;

// A cell reference from a column letter and a 1-based row: Cell('B', 12) gives "B12".
std::string Cell(char column, size_t row) { return column + std::to_string(row); }

// Host values that change from one minute to the next.
bool IsVolatileServerKey(const std::string& key) {
  // Rows with these keys are skipped in every general sheet, commoninfo included.
  return key == "mem_used" || key == "mem_free" || key == "mem_buff" || key == "mem_available";
}

// Device keys that differ between boards by nature.
bool IsBoardIdentityKey(const std::string& key) { return key == "board_type" || key == "board_sn"; }

// Every value followed by one blank.
std::string JoinValues(const std::set<std::string>& values) {
  // The set's sorted order fixes the text, e.g. {"16GB", "8GB"} gives "16GB 8GB ".
  std::string text;
  for (const std::string& value : values) text += value + " ";
  return text;
}

// std::stoi without exceptions: leading white space, an optional sign, at
// least one digit; what follows the digits is ignored.
bool ToInt(const std::string& text, int& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno only on error, so it is cleared first to tell a range error from a stale
  // errno.
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  // long may be wider than int, hence the extra bounds. "12ab" gives 12 and " -3" gives -3, while
  // "", "ab" and "99999999999" give false and leave value untouched.
  if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

// Only the text after the first '_' is read; the word before it is not checked, so "x_2" also
// parses as device 2.
bool ParseDeviceSheetName(const std::string& name, int& device, int& die) {
  const size_t first = name.find('_');
  if (first == std::string::npos) return false;
  const std::string rest = name.substr(first + 1);
  const size_t split = rest.find('_');
  // "deviceinfo_3" leaves rest "3": device 3, die 0. die is set before the device converts, so a
  // false return may still have changed it.
  if (split == std::string::npos) {
    die = 0;
    return ToInt(rest, device);
  }
  // "deviceinfo_3_1" gives device 3, die 1; with "deviceinfo_3_1_2" the die text is "1_2", read as
  // 1. When the device converts and the die does not, device is written and false comes back.
  return ToInt(rest.substr(0, split), device) && ToInt(rest.substr(split + 1), die);
}

// The factory is called once for each workbook that Compare opens.
QzCompare::QzCompare(std::shared_ptr<QzOutput> output, QzEnvWorkbookFactory workbooks)
    : output_(std::move(output)), workbooks_(std::move(workbooks)) {}

QzCompare::~QzCompare() = default;

namespace {

// Opens the workbook file `path` names (a path from outside, walked part by
// part) and hands it to `book`.
void OpenWorkbook(QzEnvWorkbook& book, const std::string& path) {
  // A negative descriptor means the open failed, with errno giving the reason for the message.
  const int fd = qzsml::platform::OpenRegularFile(path);
  if (fd < 0) throw std::runtime_error("open " + path + " failed: " + qzsml::platform::OpenRegularFileErrorText(errno));
  // The workbook takes the descriptor over; Open may itself throw for a file that is not a
  // readable workbook.
  book.Open(fd, path);
}

}  // namespace

void QzCompare::Compare(const std::string& first, const std::string& second) {
  std::unique_ptr<QzEnvWorkbook> firstBook = workbooks_();
  OpenWorkbook(*firstBook, first);
  if (!firstBook->IsOpen()) {
    output_->PrintError("open " + first + " failed");
    return;
  }
  std::unique_ptr<QzEnvWorkbook> secondBook;
  if (!second.empty()) {
    secondBook = workbooks_();
    OpenWorkbook(*secondBook, second);
    if (!secondBook->IsOpen()) {
      output_->PrintError("open " + second + " failed");
      // The first workbook is closed before returning, as on the normal path below.
      firstBook->Close();
      return;
    }
    // Device sheets are skipped by CompareSheets and compared here as whole value sets, after all
    // other sheets.
    CompareSheets(*firstBook, *secondBook);
    CompareDeviceInfos(*firstBook, *secondBook);
    secondBook->Close();
  } else {
    CompareDevicesInFile(*firstBook);
  }
  firstBook->Close();
  // Only PrintSectionHeaderOnce sets these flags, so any printed header, device_num included,
  // suppresses "no diff"; a missing sheet goes through PrintError and sets none, so "no diff" can
  // still follow it.
  if (!commonInfoPrinted_ && !deviceInfoPrinted_ && !serverInfoPrinted_ && !envInfoPrinted_ &&
      !pipInfoPrinted_) {
    output_->PrintInfo("no diff\n");
  }
}

// Only sheets of the first workbook are walked; a sheet found only in the second is not reported.
void QzCompare::CompareSheets(QzEnvWorkbook& first, QzEnvWorkbook& second) {
  for (const std::string& name : first.WorksheetNames()) {
    if (!second.HasWorksheet(name)) {
      output_->PrintError("sheet " + PrintableCellText(name) + " is not exist in file2\n");
      continue;
    }
    // The missing-sheet check comes first, so a device sheet absent from file2 is still reported.
    if (name.find(kDeviceSheetWord) != std::string::npos) continue;  // compared by device below
    if (name == kEnvVariableSheet) {
      CompareEnvVariables(first, second);
    } else if (name == kPipSheet) {
      ComparePipPackages(first, second);
    } else {
      CompareSheetRows(first, second, name);
    }
  }
}

void QzCompare::CompareSheetRows(QzEnvWorkbook& first, QzEnvWorkbook& second, const std::string& sheet) {
  // commoninfo keeps its key in column B and its value in C; every other sheet uses A and B and is
  // reported as serverinfo.
  const bool common = sheet == kCommonInfoSheet;
  const char keyColumn = common ? 'B' : 'A';
  const char valueColumn = common ? 'C' : 'B';
  bool& flag = common ? commonInfoPrinted_ : serverInfoPrinted_;
  const std::string header = common ? "commoninfo diff:" : "serverinfo diff:";
  // Rows run from 1 until the first empty key in the first workbook; rows of the second beyond
  // that point are never read.
  for (size_t row = 1;; ++row) {
    const std::string key = first.CellText(sheet, Cell(keyColumn, row));
    if (IsVolatileServerKey(key)) continue;
    if (key.empty()) break;
    // The second workbook is read by row, not by key.
    const std::string value1 = first.CellText(sheet, Cell(valueColumn, row));
    // So if the second workbook orders its rows differently, unrelated values are compared under
    // the first one's key.
    const std::string value2 = second.CellText(sheet, Cell(valueColumn, row));
    if (value1 != value2) PrintDiff(flag, header, key, value1, value2);
  }
}

void QzCompare::ReadKeyValueSheet(QzEnvWorkbook& workbook, const std::string& sheet, KeyValueMap& map) {
  // Cleared first since the member maps are reused across sheets; a key that appears twice keeps
  // its later row's value.
  map.clear();
  for (size_t row = 1;; ++row) {
    const std::string key = workbook.CellText(sheet, Cell('A', row));
    if (key.empty()) break;
    map[key] = workbook.CellText(sheet, Cell('B', row));
  }
}

void QzCompare::CompareEnvVariables(QzEnvWorkbook& first, QzEnvWorkbook& second) {
  ReadKeyValueSheet(first, kEnvVariableSheet, firstValues_);
  ReadKeyValueSheet(second, kEnvVariableSheet, secondValues_);
  for (const std::string& name : kCompareEnvVariableNames) {
    auto one = firstValues_.find(name);
    auto two = secondValues_.find(name);
    // An absent variable and an empty one read alike, so they never count as different.
    const std::string value1 = one == firstValues_.end() ? std::string() : one->second;
    const std::string value2 = two == secondValues_.end() ? std::string() : two->second;
    if (value1 != value2) PrintDiff(envInfoPrinted_, "envinfo diff:", name, value1, value2);
  }
}

void QzCompare::ComparePipPackages(QzEnvWorkbook& first, QzEnvWorkbook& second) {
  ReadKeyValueSheet(first, kPipSheet, firstValues_);
  ReadKeyValueSheet(second, kPipSheet, secondValues_);
  // Each package matched in the second map is erased from it, so what remains afterwards exists
  // only in the second workbook.
  for (const auto& [package, version] : firstValues_) {
    auto other = secondValues_.find(package);
    if (other == secondValues_.end()) {
      // A package missing from the second is shown with an empty second value; the loop below
      // shows the reverse case.
      PrintDiff(pipInfoPrinted_, "pipinfo diff:", package, version, "");
      continue;
    }
    if (other->second != version) PrintDiff(pipInfoPrinted_, "pipinfo diff:", package, version, other->second);
    secondValues_.erase(other);
  }
  for (const auto& [package, version] : secondValues_) {
    PrintDiff(pipInfoPrinted_, "pipinfo diff:", package, "", version);
  }
}

int QzCompare::CollectDeviceValues(QzEnvWorkbook& workbook, DeviceValueSets& sets) {
  sets.clear();
  // Sheets are listed first in workbook order; every sheet whose name contains the word and parses
  // counts toward the return, whether or not its rows are read.
  struct DeviceSheet {
    int device;
    std::string name;
  };
  std::vector<DeviceSheet> sheets;
  for (const std::string& name : workbook.WorksheetNames()) {
    if (name.find(kDeviceSheetWord) == std::string::npos) continue;
    int device = 0;
    int die = 0;
    if (ParseDeviceSheetName(name, device, die)) sheets.push_back({device, name});
  }
  for (const DeviceSheet& sheet : sheets) {
    // This stops at the first sheet, in workbook order, whose device is 100 or more; no sheet
    // after it is read, even one with a lower device.
    if (sheet.device >= kFirstGvmDevice) break;
    for (size_t row = 1;; ++row) {
      const std::string key = workbook.CellText(sheet.name, Cell('A', row));
      // board_type and board_sn differ by nature and would make every set of boards look
      // different.
      if (IsBoardIdentityKey(key)) continue;
      if (key.empty()) break;
      // Values of all read devices for one key merge into one set, so a key that is the same on
      // every device keeps a single value.
      sets[key].insert(workbook.CellText(sheet.name, Cell('B', row)));
    }
  }
  // The number of device sheets, not of distinct devices: deviceinfo_0_0 and deviceinfo_0_1 count
  // as 2.
  return static_cast<int>(sheets.size());
}

void QzCompare::CompareDevicesInFile(QzEnvWorkbook& workbook) {
  DeviceValueSets sets;
  CollectDeviceValues(workbook, sets);
  PrintDeviceValueSpread(sets);
}

void QzCompare::PrintDeviceValueSpread(const DeviceValueSets& sets) {
  for (const auto& [key, values] : sets) {
    // One distinct value means the key is the same on every device that has it; two or more means
    // the devices differ.
    if (values.size() < 2) continue;
    PrintSectionHeaderOnce(deviceInfoPrinted_, "deviceinfo diff:");
    // The key and its joined values go out as two separate info lines.
    output_->PrintInfo(PrintableCellText(key));
    output_->PrintInfo(PrintableCellText(JoinValues(values)));
  }
}

void QzCompare::CompareDeviceInfos(QzEnvWorkbook& first, QzEnvWorkbook& second) {
  DeviceValueSets firstSets;
  DeviceValueSets secondSets;
  const int firstCount = CollectDeviceValues(first, firstSets);
  const int secondCount = CollectDeviceValues(second, secondSets);
  CompareDeviceValues(firstCount, firstSets, secondCount, secondSets);
}

void QzCompare::CompareDeviceValues(int firstCount, const DeviceValueSets& first, int secondCount,
                                    const DeviceValueSets& second) {
  // device_num is the sheet count from CollectDeviceValues, compared before any key.
  if (firstCount != secondCount) {
    PrintDiff(deviceInfoPrinted_, "deviceinfo diff:", "device_num", std::to_string(firstCount),
              std::to_string(secondCount));
  }
  for (const auto& [key, values] : first) {
    auto other = second.find(key);
    // Whole sets are compared: first {"16GB"} against second {"16GB", "32GB"} prints "16GB "
    // against "16GB 32GB "; keys found only in the second are not reported.
    if (other != second.end() && other->second == values) continue;  // the same set of values
    PrintDiff(deviceInfoPrinted_, "deviceinfo diff:", key, JoinValues(values),
              other == second.end() ? std::string() : JoinValues(other->second));
  }
}

void QzCompare::PrintSectionHeaderOnce(bool& flag, const std::string& header) {
  // Nothing in this class clears a flag again, and the flags are what Compare checks before
  // printing "no diff".
  if (flag) return;
  flag = true;
  output_->PrintInfo(header);
}

void QzCompare::PrintDiff(bool& flag, const std::string& header, const std::string& key,
                          const std::string& first, const std::string& second) {
  PrintSectionHeaderOnce(flag, header);
  // Texts of a workbook may come from anywhere: no control character reaches
  // the console.
  output_->PrintDiff(PrintableCellText(key), PrintableCellText(first), PrintableCellText(second));
}
