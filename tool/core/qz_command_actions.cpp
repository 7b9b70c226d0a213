// Action handlers of the command line.
#include "core/qz_command_line.h"

#include <memory>

#include "core/qz_process_info.h"
#include "core/qz_queue_dump.h"

void QzCommandLine::ListDevices() {
  for (const auto& entry : devices) output->PrintDeviceEntry(entry.first, entry.second);
  output->PrintInfo("");
}

int QzCommandLine::DumpQueues(const std::string& pid) {
  processInfo = std::make_shared<QzProcessInfo>(pid);
  QzQueueDumpPrinterFor<QzOutput> printer(*output);
  unsigned status = 0;
  for (const auto& entry : devices) {
    const int device = entry.first;
    if (IsMultiDie(device)) {
      DumpQueueOnDies(*processInfo, device, entry.second, deviceDies[device], printer, status);
    } else {
      DumpQueueOnDevice(*processInfo, device, entry.second, printer, status);
    }
  }
  return static_cast<int>(status);
}
