// Action handlers of the command line: environment information, workbook
// comparison and upload.
#include <memory>
#include <string>
#include <vector>

#include "core/qz_command_line.h"
#include "core/qz_upload.h"
#include "log/qz_log_interface.h"
#include "log/qz_output_dir.h"
#include "metrics/qz_compare.h"
#include "metrics/qz_env_info.h"

// Builds a new environment collector over the selected devices and dies on each call, replacing
// any earlier one, and points it at the log root folder. It returns 0 without looking at what
// Collect did.
int QzCommandLine::CollectEnvInfo() {
  envInfo = std::make_shared<QzEnvInfo>(devices, deviceDies);
  envInfo->Collect(GetLogRootFolder());
  return 0;
}

// userInfo is empty unless all four credential options were given, because Run fills it only in
// that case.
int QzCommandLine::UploadFile(const std::vector<std::string>& userInfo, const std::string& file) {
  upload = std::make_shared<QzUpload>();
  return upload->Upload(userInfo, file);
}

// Passes no file name; this upload is built on the collector and the selected devices and dies.
int QzCommandLine::UploadCollected(const std::vector<std::string>& userInfo) {
  upload = std::make_shared<QzUpload>(collector, devices, deviceDies);
  return upload->Upload(userInfo, "");
}

int QzCommandLine::Compare(const std::vector<std::string>& files) {
  compare = std::make_shared<QzCompare>(output);
  // RunParsed has already checked for one or two files; a missing second file goes in as an empty
  // string.
  compare->Compare(files.front(), files.size() > 1 ? files[1] : std::string());
  return 0;
}
