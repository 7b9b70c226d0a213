// Actions that this build does not carry yet. Each one says so on standard
// error and answers a failure status; none of them claims success.
#include <stdexcept>
#include <string>
#include <vector>

#include "core/qz_command_line.h"
#include "core/qz_run_state.h"

namespace {

std::string Unavailable(const std::string& what) {
  NoteUnavailableStep();
  return what + " is not available in this build";
}

}  // namespace

int QzCommandLine::CollectEnvInfo() {
  output->PrintError("error: " + Unavailable("environment information"));
  return 1;
}

int QzCommandLine::Compare(const std::vector<std::string>&) {
  throw std::runtime_error(Unavailable("--compare"));
}

int QzCommandLine::UploadFile(const std::vector<std::string>&, const std::string&) {
  throw std::runtime_error(Unavailable("--upload"));
}

int QzCommandLine::UploadCollected(const std::vector<std::string>&) {
  throw std::runtime_error(Unavailable("--upload"));
}
