// Action handlers of the command line.
#include "core/qz_command_line.h"

#include <memory>

#include "core/qz_process_info.h"
#include "core/qz_queue_dump.h"

// Prints one entry for each record LoadDeviceInfo put in devices, then an empty info line.
void QzCommandLine::ListDevices() {
  for (const auto& entry : devices) output->PrintDeviceEntry(entry.first, entry.second);
  output->PrintInfo("");
}

// Passes the selected devices, their dies and die counts to the free DumpQueues, printing through
// output; the result is narrowed to the exit code.
int QzCommandLine::DumpQueues(const std::string& pid) {
  QzQueueDumpPrinterFor<QzOutput> printer(*output);
  return static_cast<int>(::DumpQueues(devices, deviceDies, dieCounts, pid, printer));
}
