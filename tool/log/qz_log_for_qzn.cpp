// The N-class collector: the user-mode driver logs to the system journal
// under two identifiers; there are no per-process log levels.
#include "log/qz_log_for_qzn.h"

#include <cerrno>
#include <iostream>

#include "core/qz_process.h"
#include "core/qz_tool_constants.h"
#include "core/qz_utils.h"
#include "log/qz_log_files.h"
#include "log/qz_log_state.h"

namespace {

const char kJournalFileName[] = "umd.log";

// The entries of both identifiers (with `window` arguments added) into the
// journal file in the held umd/, the first written anew, the second
// appended. `run` starts and waits for one command.
template <typename Runner>
void WriteJournal(const std::vector<std::string>& window, Runner run, std::ostream& err) {
  const QzFolder umd = GetLogFolders().umd;
  QzProcessOptions options;
  options.stdoutTarget = {QzRedirect::kTruncate, kJournalFileName};
  std::vector<std::string> first = {"journalctl", "--identifier=QZSDK"};
  first.insert(first.end(), window.begin(), window.end());
  QzProcessEnd end;
  int status = StartInFolder(umd, options, &end) ? run(first, options, &end) : -1;
  if (status == 0) {
    options.stdoutTarget.mode = QzRedirect::kAppend;
    std::vector<std::string> second = {"journalctl", "--identifier=QZCOMPUTE"};
    second.insert(second.end(), window.begin(), window.end());
    status = run(second, options, &end);
  }
  if (status != 0) {
    WriteLine(err, "get umd log failed: execute journalctl cmd failed " + end.Describe());
  }
}

}  // namespace

void QzLogForQzn::Collect(bool continuous, const QzDeviceInfoMap& devices, const std::string& pid,
                          int device, const std::string& logModule) {
  CollectWith(continuous, devices, pid, device, logModule,
              [this](bool follow) { CollectUmdJournal(follow); }, kQznFirmwareLogRegions);
}

void QzLogForQzn::CollectUmdJournal(bool continuous) {
  if (continuous) {
    // The entries are written by the closing work, from this moment on.
    gUmdJournalStartTime.Set(FormatDateTime());
    for (;;) SleepFor(std::chrono::seconds(3));
  }
  WriteJournal({}, [](const std::vector<std::string>& argv, const QzProcessOptions& options,
                      QzProcessEnd* end) { return QzRunTracked(argv, options, end); },
               *err);
}

void CollectUmdJournalWindow() {
  const std::string now = FormatDateTime();
  // The closing work runs these itself: its own children, not the collection's.
  WriteJournal({"--since=" + gUmdJournalStartTime.Get(), "--until=" + now},
               [](const std::vector<std::string>& argv, const QzProcessOptions& options,
                  QzProcessEnd* end) { return QzRunProcess(argv, options, end); },
               std::cerr);
}

int QzLogForQzn::GetUmdLogLevels(std::vector<QzKeyValueList>&, std::vector<std::string>&,
                                 const QzUmdProcessMap&) {
  return 0;
}

int QzLogForQzn::GetUmdProcesses(QzUmdProcessMap&) { return 0; }

int QzLogForQzn::SetUmdLogLevel(const std::string&, int, const std::string&,
                                const QzUmdProcessMap&) {
  return 0;
}

void QzLogForQzn::LoadUmdPids() {}
