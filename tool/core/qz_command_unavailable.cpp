// Actions that this build does not carry yet. Each one says so on standard
// error and answers a failure status; none of them claims success.
#include <string>

#include "core/qz_command_line.h"
#include "core/qz_run_state.h"

namespace {

std::string Unavailable(const std::string& what) {
  NoteUnavailableStep();
  return what + " is not available in this build";
}

}  // namespace

void QzCommandLine::SetFirmwareLogCapacity(const std::string&) {
  output->PrintError("error: " + Unavailable("--set-fwlog-capacity"));
}

int QzCommandLine::ShowLogLevel() {
  output->PrintError("error: " + Unavailable("--show-loglevel"));
  return 1;
}

int QzCommandLine::SetLogLevel(const std::string&, const std::string&) {
  output->PrintError("error: " + Unavailable("--set-loglevel"));
  return 1;
}

int QzCommandLine::ShowLogModule() {
  output->PrintError("error: " + Unavailable("--show-logmodule"));
  return 1;
}

int QzCommandLine::SetLogModule(const std::string&) {
  output->PrintError("error: " + Unavailable("--set-logmodule"));
  return 1;
}


