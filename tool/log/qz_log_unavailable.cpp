// Collection work that this build does not carry yet. Each operation reports
// that it is not available (thread bodies on the collector's error stream)
// or answers QZ_SML_ERROR_NOT_SUPPORTED; none of them claims success.
#include <iostream>
#include <string>

#include "core/qz_run_state.h"
#include "log/qz_log_common.h"
#include "log/qz_log_for_qzc.h"
#include "log/qz_log_for_qzn.h"
#include "qzsml.h"

namespace {

// Every operation here uses this helper. It notes the step before writing the line, and it writes
// to the caller's stream, so members write to their own err and the free functions below write to
// std::cerr.
void ReportUnavailable(std::ostream& err, const char* what) {
  NoteUnavailableStep();
  // One insertion per line, so notes of threads running side by side do not interleave.
  err << (std::string("error: ") + what + " is not available in this build\n") << std::flush;
}

}  // namespace

// The flag is ignored, so the note is the same whichever collection mode is asked for.
void QzLogCommon::CollectKmdLog(bool) { ReportUnavailable(*err, "kmd log collection"); }

void QzLogCommon::RunKmdScript(const std::string&) {
  ReportUnavailable(*err, "the kmd diagnostic script");
}

void QzLogCommon::LinkKmdLogFiles() { ReportUnavailable(*err, "kmd log links"); }

void QzLogCommon::FollowKmdLog() { ReportUnavailable(*err, "kmd log follow"); }

void QzLogCommon::CollectFirmwareLog(bool, const QzDeviceInfoMap&, const QzLogRegionTable&) {
  ReportUnavailable(*err, "firmware log collection");
}

// An empty pid returns before the note, so asking for no monitor is neither reported nor counted
// as an unavailable step.
void QzLogCommon::MonitorProcessMemory(bool, const std::string& pid, int) {
  if (pid.empty()) return;  // nothing to monitor
  ReportUnavailable(*err, "the process memory monitor");
}

// The getters fill nothing, so out-parameters keep whatever the caller put in them and must not be
// read unless the code is checked first.
int QzLogCommon::GetKmdLogLevel(unsigned*) { return QZ_SML_ERROR_NOT_SUPPORTED; }
int QzLogCommon::SetKmdLogLevel(unsigned) { return QZ_SML_ERROR_NOT_SUPPORTED; }
int QzLogCommon::SetFirmwareLogLevel(int, unsigned, unsigned) {
  return QZ_SML_ERROR_NOT_SUPPORTED;
}
int QzLogCommon::SetFirmwareLogLevelOnDie(int, unsigned, unsigned, unsigned) {
  return QZ_SML_ERROR_NOT_SUPPORTED;
}
int QzLogCommon::SetFirmwareLogCapacity(int, int) { return QZ_SML_ERROR_NOT_SUPPORTED; }
int QzLogCommon::GetFirmwareLogLevel(int, char*) { return QZ_SML_ERROR_NOT_SUPPORTED; }
int QzLogCommon::GetFirmwareLogLevelOnDie(int, unsigned, char*) {
  return QZ_SML_ERROR_NOT_SUPPORTED;
}

void QzLogForQzc::CollectUmdLog(bool) { ReportUnavailable(*err, "umd log collection"); }

// Every argument is ignored, and the vectors and the map are left as they were.
int QzLogForQzc::GetUmdLogLevels(std::vector<QzKeyValueList>&, std::vector<std::string>&,
                                 const QzUmdProcessMap&) {
  return QZ_SML_ERROR_NOT_SUPPORTED;
}
int QzLogForQzc::GetUmdProcesses(QzUmdProcessMap&) { return QZ_SML_ERROR_NOT_SUPPORTED; }
int QzLogForQzc::SetUmdLogLevel(const std::string&, int, const std::string&,
                                const QzUmdProcessMap&) {
  return QZ_SML_ERROR_NOT_SUPPORTED;
}
void QzLogForQzc::LoadUmdPids() { ReportUnavailable(*err, "reading the umd port file"); }

void QzLogForQzn::CollectUmdJournal(bool) { ReportUnavailable(*err, "umd journal collection"); }

// Unlike the members, this answers 1 instead of an SML code, after the note, so a caller testing
// for nonzero sees the failure.
int ClearUmdLogDir(const std::string&) {
  ReportUnavailable(std::cerr, "clearing the umd log folder");
  return 1;
}

// Free functions have no collector stream, so their note goes to std::cerr.
void ClearCollectedUmdLogs() { ReportUnavailable(std::cerr, "clearing the collected umd logs"); }

void CollectUmdJournalWindow() { ReportUnavailable(std::cerr, "the umd journal window"); }
