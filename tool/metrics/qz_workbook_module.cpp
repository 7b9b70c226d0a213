// The entry of the workbook module (qzreport-workbook.so): its only exported
// symbol.
#include "metrics/qz_workbook_module.h"

extern "C" __attribute__((visibility("default"))) const QzWorkbookModule* QzWorkbookModuleEntry() {
  static const QzWorkbookModule module = {kWorkbookModuleVersion, sizeof(QzWorkbookModule),
                                          sizeof(QzWorkbookOptions), WriteCsvWorkbook,
                                          MakeEnvWorkbookReader};
  return &module;
}
