#include "core/qz_upload.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <tclap/ArgException.h>

#include "core/qz_platform.h"
#include "core/qz_process.h"
#include "core/qz_utils.h"
#include "log/qz_log_interface.h"
#include "log/qz_output_dir.h"
#include "metrics/qz_env_info.h"

namespace {

const char kDefaultPlatformFolder[] = "/opt/zuna/";
const char kUploadScript[] = "/bin/swvantor_upload_file.py";
// The credentials in the order of the user information list.
const char* const kCredentialNames[] = {"username", "password", "project", "comment"};
constexpr size_t kCredentialCount = 4;

// The four credentials, asked for at the console when none were given. The
// password is read without echo and never shown.
std::vector<std::string> Credentials(const std::vector<std::string>& given) {
  if (given.size() != kCredentialCount) {
    std::vector<std::string> typed;
    for (const char* name : kCredentialNames) typed.push_back(PromptInput(name));
    return typed;
  }
  for (size_t i = 0; i < kCredentialCount; ++i) {
    if (given[i].empty()) {
      throw TCLAP::ArgException(std::string("invalid parameters: ") + kCredentialNames[i] +
                                ", can not be empty");
    }
  }
  return given;
}

}  // namespace

QzUploadScript FindUploadScript() {
  const char* zunaPath = std::getenv("ZUNA_PATH");
  QzUploadScript script;
  if (zunaPath != nullptr) {
    // A folder named by the environment is used as it stands.
    script.path = std::string(zunaPath) + kUploadScript;
    script.runPath = script.path;
  } else {
    script.path = std::string(kDefaultPlatformFolder) + kUploadScript;
    script.runPath = qzsml::platform::MapPath(script.path);
  }
  return script;
}

std::vector<std::string> UploadScriptArguments(const std::string& script,
                                               const std::vector<std::string>& userInfo,
                                               const std::string& file) {
  return {"python3",   script,      "-name",    userInfo.at(0), "-password", userInfo.at(1),
          "-filepath", file,        "-project", userInfo.at(2), "-comment",  userInfo.at(3)};
}

QzUpload::QzUpload() = default;

QzUpload::QzUpload(std::shared_ptr<QzLogInterface> collector, const QzDeviceInfoMap& devices,
                   const QzDeviceDieMap& deviceDies)
    : collector_(std::move(collector)), devices_(devices), deviceDies_(deviceDies) {}

QzUpload::~QzUpload() = default;

int QzUpload::Upload(const std::vector<std::string>& userInfo, const std::string& file) {
  const QzUploadScript script = FindUploadScript();
  const std::vector<std::string> credentials = Credentials(userInfo);

  const auto send = [&](const std::string& package) {
    // The script takes the console as it is: it may report and ask itself.
    QzProcessOptions options;
    options.stdinNull = false;
    const pid_t pid = QzStartProcess(UploadScriptArguments(script.runPath, credentials, package), options);
    if (pid < 0) {
      std::cerr << ("upload: python3 " + script.path + " could not be started, " + std::strerror(errno) + "\n")
                << std::flush;
      return;
    }
    QzWaitProcess(pid);
  };
  // A given file is handed over as it was opened, under its own name.
  if (!file.empty()) return HandOverFile(file, std::cerr, send);
  return CollectAndPack(send);
}

int QzUpload::CollectAndPack(const std::function<void(const std::string& package)>& use) {
  if (!collector_ || collector_->CreateOutputDir(devices_, "") != 0) {
    std::cerr << "create output dir failed" << std::endl;
    return 1;
  }
  collector_->Collect(false, devices_, "", -1, "");
  // The folder this run made and holds is packed, beside it in the folder it
  // was made in, whatever their names lead to by now.
  const QzLogFolders folders = GetLogFolders();
  envInfo_ = std::make_shared<QzEnvInfo>(devices_, deviceDies_);
  envInfo_->Collect(folders.root);
  // Without an archive there is nothing to hand over; the pack said why. The
  // archive is handed over from its private folder, where no other user can
  // put a link or a file of their own in its place.
  return collector_->PackLog(folders.root, folders.place, use) != 0 ? 1 : 0;
}
