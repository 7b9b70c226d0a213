/*
 * Implements the shared parts of QzLogCommon: the log-level path, console lines written to the out
 * and err streams (the per-device lines under consoleMutex), the output folder and packing passed
 * on to their helpers, and CollectWith, which runs each chosen log kind on its own thread and
 * joins them all before printing the closing line. Three guarded values at file scope hold
 * user-mode collection state that other code reads and writes.
 */
#include "log/qz_log_common.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/qz_run_state.h"
#include "core/qz_tool_constants.h"
#include "log/qz_log_state.h"
#include "log/qz_output_dir.h"
#include "qzsml.h"

QzGuardedValue<std::set<std::string>> gUmdLivePids;
QzGuardedValue<std::string> gUmdPortFileFailure;
QzGuardedValue<std::string> gUmdJournalStartTime;

QzLogCommon::QzLogCommon(const std::string& parametersDir, const std::string& outputPath)
    : logLevelPath(parametersDir + "log_level"), outputDir(outputPath) {}

QzLogCommon::~QzLogCommon() = default;

void QzLogCommon::PrintInfo(const std::string& line) { *out << line << std::endl; }

void QzLogCommon::PrintErrno(const std::string& line) {
  // errno is saved first because writing to the stream may change it before strerror reads it.
  const int savedErrno = errno;
  *err << line << ", " << std::strerror(savedErrno) << std::endl;
}

void QzLogCommon::PrintIpResult(int device, const std::string& name, int code) {
  std::lock_guard<std::mutex> lock(consoleMutex);
  // A nonzero code goes to the error stream and zero to the normal one; the text for either comes
  // from qzSmlExGetErrorString.
  std::ostream& stream = code != 0 ? *err : *out;
  stream << "device: " << device << " ip: " << name << " "
         << qzSmlExGetErrorString(static_cast<QzSmlReturn>(code)) << std::endl;
}

void QzLogCommon::PrintDeviceErrno(int device, const std::string& first,
                                   const std::string& second) {
  // errno is saved before taking the lock, so nothing run in between can change it.
  const int savedErrno = errno;
  std::lock_guard<std::mutex> lock(consoleMutex);
  *err << kGpuLabel << device << " " << first << " " << second << " "
       << std::strerror(savedErrno) << std::endl;
}

void QzLogCommon::SetDeviceDies(const QzDeviceDieMap& dies, const QzDieCountMap& counts) {
  deviceDies = dies;
  dieCounts = counts;
}

int QzLogCommon::CreateOutputDir(const QzDeviceInfoMap& devices, const std::string& logModule) {
  return CreateLogOutputDir(outputDir, outputFolder, devices, logModule);
}

const std::string& QzLogCommon::GetOutputDir() { return outputDir; }

int QzLogCommon::PackLog(const std::string& folder) { return PackLogFolder(folder, *out, *err); }

int QzLogCommon::PackLog(const QzFolder& folder, const QzFolder& place,
                         const std::function<void(const std::string& archive)>& use) {
  return PackLogFolder(folder, *out, *err, place, use);
}

void QzLogCommon::CollectWith(bool continuous, const QzDeviceInfoMap& devices,
                              const std::string& pid, int device, const std::string& logModule,
                              const std::function<void(bool)>& umdThread,
                              const QzLogRegionTable& regions) {
  if (continuous) {
    *out << "collecting log continuously, Press Ctrl + c to exit" << std::endl;
  }
  std::vector<std::thread> threads;
  // A thread that cannot be started is reported and left out; the others still run, and only the
  // threads actually made are joined.
  auto start = [&](const char* what, std::function<void()> body) {
    try {
      threads.emplace_back(std::move(body));
    } catch (const std::system_error& e) {
      *err << "start " << what << " thread failed, " << e.what() << std::endl;
    }
  };
  // "all" starts every kind; any other module starts at most its own threads, and an unknown one
  // starts none but still prints the closing line.
  const bool all = logModule == "all";
  if (all || logModule == kLogTypeKmd) {
    start("kmd log", [this, continuous] { CollectKmdLog(continuous); });
    start("kmd script", [this] { RunKmdScript(kKmdDiagnosticScript); });
  }
  if (all || logModule == kLogTypeUmd) {
    // umdThread, devices and regions are captured by reference, which holds because every thread
    // is joined before CollectWith returns.
    start("umd log", [&umdThread, continuous] { umdThread(continuous); });
    start("memory monitor",
          [this, continuous, pid, device] { MonitorProcessMemory(continuous, pid, device); });
  }
  if (all || logModule == kLogTypeFirmware) {
    start("firmware log", [this, continuous, &devices, &regions] {
      CollectFirmwareLog(continuous, devices, regions);
    });
  }
  // Joining before the closing line means a continuous collection prints it only after every
  // thread has ended.
  for (std::thread& thread : threads) thread.join();
  PrintCollectDone(GetOutputDir(), [this](const std::string& line) { PrintInfo(line); });
}

void QzLogCommon::SleepFor(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

int StoiOrThrow(const std::string& text, int base) {
  try {
    return std::stoi(text, nullptr, base);
  } catch (const std::logic_error&) {
    // The error code is thrown as a plain QzSmlReturn value, so callers must catch that type
    // rather than an exception class.
    throw QZ_SML_ERROR_SYSFS;
  }
}
