// The workbook writer and reader, with the libraries they need (libxlsxwriter,
// libzip, pugixml), form a module of their own: qzreport-workbook.so in the
// program's folder. The program loads it only in the runs that write or read a
// workbook, so every other run starts without those libraries. In the program,
// WriteCsvWorkbook and MakeEnvWorkbookReader load the module on first use and
// hand the call to it; a module that cannot be loaded makes them throw a
// std::runtime_error that names it. Tests and benchmarks link the writer and
// the reader directly.
#ifndef QZTOOL_METRICS_QZ_WORKBOOK_MODULE_H
#define QZTOOL_METRICS_QZ_WORKBOOK_MODULE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "metrics/qz_compare.h"
#include "metrics/qz_csv_workbook.h"

// What the module offers. Its calls pass C++ objects, so program and module
// must come from one build: the program checks the version and the sizes.
struct QzWorkbookModule {
  uint32_t version;
  size_t size;         // sizeof(QzWorkbookModule)
  size_t optionsSize;  // sizeof(QzWorkbookOptions)
  void (*writeCsvWorkbook)(const std::string& folder, const std::string& name,
                           const std::vector<std::string>& paths, const QzWorkbookOptions& options);
  std::unique_ptr<QzEnvWorkbook> (*makeEnvWorkbookReader)();
};

constexpr uint32_t kWorkbookModuleVersion = 2;
// The module's file, in the folder of the running program.
constexpr char kWorkbookModuleFile[] = "qzreport-workbook.so";
// The module's one exported symbol: const QzWorkbookModule* (void).
constexpr char kWorkbookModuleEntry[] = "QzWorkbookModuleEntry";

#endif
