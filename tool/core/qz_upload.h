// The upload: a given file, or a freshly collected and packed output folder,
// handed with the user's credentials to the platform's upload script.
#ifndef QZTOOL_CORE_QZ_UPLOAD_H
#define QZTOOL_CORE_QZ_UPLOAD_H

#include <functional>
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
  // a new output folder first; the script gets that archive while it is
  // still in its private folder, by a path through this process's
  // descriptor of that folder, and the archive goes into place beside the
  // folder once the script has ended. A given `file` is opened once and
  // handed over as it was opened, under its own name (HandOverFile). An
  // empty credential throws TCLAP::ArgException before anything is made or
  // run. The script's exit status is not looked at. 0, or 1 when no package
  // could be made or the file cannot be opened (the script is not run then)
  // or the package could not be put in place.
  int Upload(const std::vector<std::string>& userInfo, const std::string& file);
  // Makes a new output folder holding the environment information, packs it
  // and runs `use` with a path to the finished archive before it goes into
  // place. 1 when the folder cannot be made or packed.
  int CollectAndPack(const std::function<void(const std::string& package)>& use);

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
