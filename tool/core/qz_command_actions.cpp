// Action handlers of the command line.
#include "core/qz_command_line.h"

void QzCommandLine::ListDevices() {
  for (const auto& entry : devices) output->PrintDeviceEntry(entry.first, entry.second);
  output->PrintInfo("");
}
