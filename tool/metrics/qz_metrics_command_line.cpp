#include "metrics/qz_metrics_command_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tclap/CmdLine.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/qz_json_writer.h"
#include "core/qz_platform.h"
#include "core/qz_run_state.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "metrics/qz_csv_file.h"
#include "metrics/qz_csv_workbook.h"
#include "metrics/qz_die_marks.h"
#include "metrics/qz_fixed_info.h"
#include "metrics/qz_manual_info.h"
#include "metrics/qz_runtime_info.h"
#include "metrics/qz_sampling_stop.h"
#include "qzsml.h"

std::set<int> gMetricsDevices;
QzDeviceDieMap gMetricsDeviceDies;
QzDieCountMap gMetricsDieCounts;
std::string gMetricsOutputDir;
QzFolder gMetricsOutputFolder;
QzFolder gMetricsTempFolder;

namespace {

const char kTempFolderName[] = "qzreport_temp";
const char kDefaultConfigFile[] = "metrics-config.json";
const char kWorkbookName[] = "result.xlsx";
const char kLockFileName[] = "qzreport.lock";
// More than any configuration file holds: the rest of a larger file (or a
// device that never ends) is not read.
constexpr size_t kMaxConfigBytes = size_t{1} << 20;

// How long the closing work of a signal lets the sampling threads finish the
// rows they are at.
constexpr std::chrono::seconds kRowGrace{1};

std::atomic<bool> gSelectionPublished{false};
std::mutex gBuildMutex;
bool gWorkbookBuilt = false;         // guarded by gBuildMutex
std::exception_ptr gBuildFailure;    // guarded by gBuildMutex
std::atomic<QzMetricsClosingHook> gClosingHook{nullptr};
std::mutex gClosingLineMutex;
bool gClosingLinePrinted = false;    // guarded by gClosingLineMutex

std::string SystemErrorText(int error) { return std::strerror(error); }

// Removes every entry directly inside the held folder; entries are removed
// as they are (a link as a link). 0, or the errno of the first failure.
int CleanTempFolder(const QzFolder& folder) {
  std::vector<std::string> names;
  const int error = ListFolder(folder, &names);
  if (error != 0) return error;
  std::sort(names.begin(), names.end());  // the same order on every file system
  for (const std::string& name : names) {
    if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) return errno;
  }
  return 0;
}

// The output folder of a run: one run at a time. The lock is an flock on
// kLockFileName in the folder, held while the object lives; the kernel drops
// it when the process ends, however it ends. The file itself stays.
class OutputFolderLock {
 public:
  OutputFolderLock() = default;
  ~OutputFolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputFolderLock(const OutputFolderLock&) = delete;
  OutputFolderLock& operator=(const OutputFolderLock&) = delete;

  // 0, EWOULDBLOCK when another run holds the folder, or the errno of the
  // failing open (Opened() false) or lock.
  int Take(const QzFolder& folder) {
    // A link in its place is not followed; no program the run starts keeps
    // it. Only the run's user may open it: whoever holds an flock on it keeps
    // every run out of the folder.
    fd_ = ::openat(folder.fd(), kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return errno;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }
  bool Opened() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

// ---- selection and workbook ----------------------------------------------------

void PublishMetricsSelection() { gSelectionPublished.store(true, std::memory_order_release); }

bool MetricsSelectionPublished() { return gSelectionPublished.load(std::memory_order_acquire); }

void ResetMetricsSelection() {
  std::lock_guard<std::mutex> lock(gBuildMutex);
  gSelectionPublished.store(false);
  gWorkbookBuilt = false;
  gBuildFailure = nullptr;
  gMetricsDevices.clear();
  gMetricsDeviceDies.clear();
  gMetricsDieCounts.clear();
  gMetricsOutputDir.clear();
  gMetricsOutputFolder = QzFolder();
  gMetricsTempFolder = QzFolder();
  ResetCsvFileWriteFailures();
}

void SetMetricsClosingHook(QzMetricsClosingHook hook) { gClosingHook.store(hook); }

void RunMetricsClosingHook() {
  // Every sampling thread ends the row it is at and writes no more; from now
  // on no thread switches anything off.
  StopSampling(kRowGrace);
  const QzMetricsClosingHook hook = gClosingHook.load();
  if (hook != nullptr) {
    try {
      hook();
    } catch (const std::exception& e) {
      std::cerr << std::string("closing work failed: ") + e.what() + "\n";
    }
  }
  // The workbook is built from files that nothing changes any more.
  StopCsvFileWrites();
}

void PrintMetricsClosingLine(const std::function<void(const std::string&)>& print) {
  std::lock_guard<std::mutex> lock(gClosingLineMutex);
  if (gClosingLinePrinted) return;
  print("Collect metrics data done");
  gClosingLinePrinted = true;
}

void BuildMetricsWorkbook() {
  // Before the selection is complete there is nothing to join.
  if (!MetricsSelectionPublished()) return;
  // One build per run: a second caller (the closing work of a signal during
  // the normal build) waits for the first and then leaves it at that.
  std::lock_guard<std::mutex> lock(gBuildMutex);
  if (gWorkbookBuilt) {
    // The first build's failure is this call's failure too.
    if (gBuildFailure) std::rethrow_exception(gBuildFailure);
    return;
  }
  gWorkbookBuilt = true;
  try {
    // The files and the workbook are reached through the run's held folders
    // only, whatever now stands under their names; messages name them as
    // the user does.
    const QzFolder& output = gMetricsOutputFolder;
    const QzFolder& temp = gMetricsTempFolder;
    if (!output.IsOpen() || !temp.IsOpen()) {
      throw std::runtime_error(std::string("save ") + kWorkbookName + " failed: no output folder");
    }
    std::vector<std::string> paths{temp.ProcPath("fixedinfo_common.csv")};
    for (int device : gMetricsDevices) {
      auto dies = gMetricsDeviceDies.find(device);
      if (dies == gMetricsDeviceDies.end()) continue;
      for (unsigned die : dies->second) {
        const std::string suffix = std::to_string(device) + "_" + std::to_string(die) + ".csv";
        paths.push_back(temp.ProcPath("fixedinfo_" + suffix));
        paths.push_back(temp.ProcPath("runtimeinfo_" + suffix));
      }
    }
    QzWorkbookOptions options;
    options.shownFolders = {{output.ProcPath(), output.shown()}, {temp.ProcPath(), temp.shown()}};
    WriteCsvWorkbook(output.ProcPath(), kWorkbookName, paths, options);
  } catch (...) {
    gBuildFailure = std::current_exception();
    throw;
  }
}

// ---- command line ----------------------------------------------------------------

QzMetricsCommandLine::QzMetricsCommandLine(std::unique_ptr<QzMetricsOutput>& printer)
    : printer_(std::move(printer)) {}

QzMetricsCommandLine::~QzMetricsCommandLine() = default;

void QzMetricsCommandLine::EnumerateDevices() {
  const int count = qzSmlExGetDeviceCount();
  for (int i = 0; i < count; ++i) allDevices_.insert(i);
  const int gvmCount = qzSmlExGetGvmDeviceCount();
  for (int i = 0; i < gvmCount; ++i) allDevices_.insert(100 + i);
}

bool QzMetricsCommandLine::IsIsa15Device(int device) const {
  auto found = isaMajors_.find(device);
  return found != isaMajors_.end() && found->second == 15;
}

int QzMetricsCommandLine::Run(std::vector<std::string> args) {
  ResetMetricsSelection();

  TCLAP::CmdLine cmd(kProductTitle, ' ', kToolVersion, true);
  cmd.setExceptionHandling(false);
  TCLAP::ValueArg<std::string> indexArg("i", "index", kDeviceOptionHelp, false, "", "deviceId",
                                        cmd);
  TCLAP::ValueArg<unsigned> dieArg("d", "die", "Target specific die index.", false, 0, "dieId",
                                   cmd);
  TCLAP::ValueArg<std::string> outputArg("o", "output", "specify output dir", false, "", "path",
                                         cmd);
  TCLAP::ValueArg<std::string> configArg(
      "c", "configfile", "Path to the configuration file in json format.", false, "", "file", cmd);
  TCLAP::SwitchArg jsonArg("j", "json", "generate default json config file", cmd, false);
  try {
    try {
      cmd.parse(args);
    } catch (TCLAP::ArgException& e) {
      cmd.getOutput()->failure(cmd, e);
      return 1;  // failure() always asks to exit
    }
  } catch (TCLAP::ExitException& e) {
    return e.getExitStatus();
  }

  printer_->PrintVersion();
  const QzSmlReturn code = qzSmlExInit();
  if (code != QZ_SML_SUCCESS) {
    printer_->PrintError(qzSmlExGetErrorString(code));
    return code;
  }
  EnumerateDevices();

  try {
    int result = 0;
    if (indexArg.isSet()) ParseDeviceList(gMetricsDevices, indexArg.getValue(), allDevices_);
    if (!gMetricsDevices.empty()) {
      for (int device : gMetricsDevices) {
        QzSmlDeviceInfo& info = devices_[device];
        info = QzSmlDeviceInfo{};
        if (qzSmlExGetDeviceInfo(device, &info) != QZ_SML_SUCCESS) {
          throw TCLAP::ArgException("Get device info failed");
        }
      }
    } else {
      for (int device : allDevices_) {
        gMetricsDevices.insert(device);
        // A device whose record cannot be read stays selected with an empty record.
        QzSmlDeviceInfo& info = devices_[device];
        info = QzSmlDeviceInfo{};
        const QzSmlReturn infoCode = qzSmlExGetDeviceInfo(device, &info);
        if (infoCode != QZ_SML_SUCCESS) {
          info = QzSmlDeviceInfo{};
          result = infoCode;
        }
      }
    }

    for (const auto& entry : devices_) {
      unsigned major = 0;
      isaMajors_[entry.first] = qzSmlExGetIsaMajorVersion(entry.first, &major) == QZ_SML_SUCCESS
                                    ? static_cast<int>(major)
                                    : 0;
    }

    for (const auto& entry : devices_) {
      const int device = entry.first;
      unsigned count = 0;
      if (qzSmlExGetDieCount(device, &count) != QZ_SML_SUCCESS) count = 0;  // no dies
      if (dieArg.isSet()) {
        if (dieArg.getValue() >= count) throw TCLAP::ArgException("Invalid die id");
        gMetricsDeviceDies[device].insert(dieArg.getValue());
        gMetricsDieCounts[device] = count;
      } else {
        gMetricsDieCounts[device] = count;
        std::set<unsigned>& dies = gMetricsDeviceDies[device];
        for (unsigned die = 0; die < count; ++die) dies.insert(die);
      }
    }

    if (outputArg.isSet() && configArg.isSet()) {
      // An empty folder name would put the temp folder and the workbook at
      // the root of the file system.
      if (outputArg.getValue().empty()) {
        throw TCLAP::ArgException("output dir can not be empty", outputArg.longID());
      }
      gMetricsOutputDir = outputArg.getValue();
      if (CollectMetrics(configArg.getValue()) != 0) result = 1;
    } else if (outputArg.isSet() || configArg.isSet()) {
      printer_->PrintError("-o and -c need to be used simultaneously");
      return 1;
    }

    if (jsonArg.isSet() && WriteDefaultConfig() != 0) result = 1;
    return result;
  } catch (TCLAP::ArgException& e) {
    std::string line = "error: " + e.error();
    const std::string argument = e.argId();
    if (argument != " ") line += " for " + argument;
    printer_->PrintError(line);
    return 1;
  } catch (const std::exception& e) {
    printer_->PrintError(std::string("error: ") + e.what());
    return 1;
  }
}

void QzMetricsCommandLine::LoadConfig(const std::string& file, QzMetricsConfig& config) {
  auto failed = [&file](const std::string& why) {
    return TCLAP::ArgException("Open " + file + " failed, " + why);
  };
  // A regular file only, opened without waiting (for a FIFO's writer), and
  // read no further than a configuration can be: one byte more tells a file
  // beyond the limit.
  std::string text;
  if (!qzsml::platform::ReadRegularFile(file, kMaxConfigBytes + 1, &text)) {
    const int error = errno;
    if (error == EINVAL) {
      // Not a regular file: what it is, for the message.
      struct stat st;
      const bool folder = qzsml::platform::StatOutsidePath(file, 0, &st) == 0 && S_ISDIR(st.st_mode);
      throw failed(folder ? SystemErrorText(EISDIR) : "not a regular file");
    }
    throw failed(qzsml::platform::OutsidePathErrorText(error));
  }
  if (text.size() > kMaxConfigBytes) throw failed(SystemErrorText(EFBIG));
  if (ParseMetricsConfig(text, config) != 0) throw TCLAP::ArgException("Parse configfile failed");
}

int QzMetricsCommandLine::WriteDefaultConfig() {
  errno = 0;
  if (!WriteJsonTextFile(kDefaultConfigFile, BuildDefaultMetricsConfig())) {
    printer_->PrintError(std::string("open ") + kDefaultConfigFile + " failed, " +
                         SystemErrorText(errno));
    return 1;
  }
  printer_->PrintInfo(std::string("generate config file: ") + kDefaultConfigFile + " successfully");
  return 0;
}

int QzMetricsCommandLine::CollectMetrics(const std::string& configFile) {
  QzMetricsConfig config;
  LoadConfig(configFile, config);

  auto mkdirFailed = [this](int error) {
    printer_->PrintError(std::string("mkdir dir ") + kTempFolderName + " failed, " +
                         qzsml::platform::OutsidePathErrorText(error));
    return 1;
  };
  // The output folder first (the temp folder's parent): the user's place,
  // walked part by part and made as named (links on the way are the user's
  // choice, another user's link leads only to a folder of theirs), then
  // held; everything of the run below it is reached through that descriptor
  // only. Then it is this run's alone: a second run into it would clean the
  // temp folder under this one and write its workbook over this one's.
  QzFolder outputFolder;
  int error = OpenGivenFolder(gMetricsOutputDir, &outputFolder, true);
  if (error != 0) return mkdirFailed(error);
  OutputFolderLock folderLock;
  const std::string lockFile = outputFolder.Shown(kLockFileName);
  error = folderLock.Take(outputFolder);
  if (error == EWOULDBLOCK) {
    printer_->PrintError("error: output dir " + gMetricsOutputDir +
                         " is in use by another metrics run");
    return 1;
  }
  if (error != 0) {
    printer_->PrintError(std::string("error: ") + (folderLock.Opened() ? "lock " : "open ") + lockFile +
                         " failed, " + SystemErrorText(error));
    return 1;
  }

  // The temp folder: made when missing; one that exists must be a folder of
  // the run's user. A link or another user's folder in its place is refused
  // and left as it is. Held from here on: renamed during the run, it stays
  // the one the run writes into and builds the workbook from.
  QzFolder tempFolder;
  error = MakeHeldFolder(outputFolder, kTempFolderName, true, &tempFolder);
  if (error != 0) return mkdirFailed(error);
  error = CleanTempFolder(tempFolder);
  if (error != 0) {
    printer_->PrintError(std::string("clean ") + kTempFolderName + "/ failed, " +
                         SystemErrorText(error));
    return 1;
  }
  gMetricsOutputFolder = outputFolder;
  gMetricsTempFolder = tempFolder;

  manualInfo_ = std::make_shared<QzManualInfo>(config.manual);
  manualInfo_->Publish();

  const bool isa15 = !devices_.empty() && IsIsa15Device(devices_.begin()->first);
  auto featureMarks = std::make_shared<QzDieMarks>();
  fixedInfo_ = std::make_shared<QzFixedInfo>(tempFolder, config.fixed, devices_,
                                             gMetricsDeviceDies, isa15, featureMarks);
  runtimeInfo_ =
      std::make_shared<QzRuntimeInfo>(tempFolder, config.runtime, devices_,
                                      gMetricsDeviceDies, gMetricsDieCounts, isa15, featureMarks);
  runtimeInfo_->SetFixedRecords(fixedInfo_->Records());

  // From here on a signal builds the workbook from what has been written.
  PublishMetricsSelection();
  std::shared_ptr<QzFixedInfo> fixed = fixedInfo_;
  std::shared_ptr<QzRuntimeInfo> runtime = runtimeInfo_;
  std::thread fixedThread([fixed] { fixed->Run(); });
  std::thread runtimeThread;
  try {
    runtimeThread = std::thread([runtime] { runtime->Run(); });
  } catch (...) {
    fixedThread.join();
    throw;
  }
  fixedThread.join();
  runtimeThread.join();
  // The closing work of a signal has stopped the sampling: it builds the
  // workbook and ends the run.
  if (SamplingStopped()) StayUntilTheEnd();

  BuildMetricsWorkbook();
  PrintMetricsClosingLine([this](const std::string& line) { printer_->PrintInfo(line); });
  // Rows that did not fit are missing from the files and the workbook (each
  // file said so): the run failed.
  return CsvFileWritesFailed() ? 1 : 0;
}
