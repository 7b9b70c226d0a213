// The upload: a given file, or a freshly collected and packed output folder,
// handed with the user's credentials to the platform's upload script.
#ifndef QZTOOL_CORE_QZ_UPLOAD_H
#define QZTOOL_CORE_QZ_UPLOAD_H

#include <memory>
#include <string>
#include <vector>

#include "core/qz_tool_types.h"

class QzLogInterface;
class QzEnvInfo;

class QzUpload {
 public:
  // For a given file: no collector, nothing to collect.
  QzUpload();
  // For an upload without a file: the collector makes and packs the folder.
  QzUpload(std::shared_ptr<QzLogInterface> collector, const QzDeviceInfoMap& devices,
           const QzDeviceDieMap& deviceDies);
  virtual ~QzUpload();
  QzUpload(const QzUpload&) = delete;
  QzUpload& operator=(const QzUpload&) = delete;

  // `userInfo`: empty (each credential is asked for at the console) or user
  // name, password, project and comment. An empty `file` collects and packs
  // a new output folder first. An empty credential throws
  // TCLAP::ArgException before anything is made or run. The script's exit
  // status is not looked at. 0, or 1 when no package could be made (the
  // script is not run then).
  int Upload(const std::vector<std::string>& userInfo, const std::string& file);
  // Makes a new output folder holding the environment information and packs
  // it; `package` is the archive's path. 1 when the folder cannot be made or
  // packed.
  int CollectAndPack(std::string& package);

 private:
  std::shared_ptr<QzLogInterface> collector_;
  QzDeviceInfoMap devices_;
  QzDeviceDieMap deviceDies_;
  std::shared_ptr<QzEnvInfo> envInfo_;
};

// The upload script: the platform folder (ZUNA_PATH when set, else
// "/opt/zuna/") followed directly by "/bin/swvantor_upload_file.py".
struct QzUploadScript {
  std::string path;     // as the user would name it
  std::string runPath;  // where it lies now (the default folder is a fixed path)
};
QzUploadScript FindUploadScript();

// The argument list of the script run: python3, the script, then the five
// options "-name", "-password", "-filepath", "-project", "-comment", each
// followed by its value as one argument.
std::vector<std::string> UploadScriptArguments(const std::string& script,
                                               const std::vector<std::string>& userInfo,
                                               const std::string& file);

#endif
