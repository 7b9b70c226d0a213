/*
 * Runs the --dump-queue step over the chosen devices. DumpQueues checks the pid and builds one
 * QzProcessInfo that every dump shares. It then goes through the devices in ascending index and
 * sends each one to DumpQueueOnDies when its die count is above 1, else to DumpQueueOnDevice. Each
 * dump prints one line and folds its code into a single status, so a later failure overwrites an
 * earlier one.
 */
#include "core/qz_queue_dump.h"

#include <cstring>

#include "core/qz_utils.h"

namespace {

const char kDumpQueueWhat[] = "--dump-queue";

// The record's bus id text (NUL-terminated within its field).
std::string BusIdOf(const QzSmlDeviceInfo& info) {
  // strnlen stops at the field's size, so a bus id that fills the whole field with no NUL is still
  // taken whole and is never read past.
  return std::string(info.busId, ::strnlen(info.busId, sizeof info.busId));
}

// Folds one dump result into the status: an empty dump is no failure.
void FoldResult(int code, unsigned& status) {
  // Any code other than done or empty sets 1, which overwrites an earlier 3; a success never
  // clears a status that is already set.
  if (code != kQueueDumpDone && code != kQueueDumpEmpty) status = 1;
}

}  // namespace

void DumpQueueOnDevice(QzProcessInfo& processInfo, int device, const QzSmlDeviceInfo& info,
                       QzQueueDumpPrinter& printer, unsigned& status) {
  if (info.kind == QZ_SML_DEVICE_KIND_GVM) {
    printer.PrintDeviceResult(device, kDumpQueueWhat, 3);
    status = 3;
    return;
  }
  const int code = processInfo.DumpQueues(static_cast<unsigned>(device), 0, BusIdOf(info), false);
  FoldResult(code, status);
  printer.PrintDeviceKeyValue(device, kDumpQueueWhat, processInfo.GetResultText(code));
}

void DumpQueueOnDies(QzProcessInfo& processInfo, int device, const QzSmlDeviceInfo& info,
                     const std::set<unsigned>& dies, QzQueueDumpPrinter& printer, unsigned& status) {
  for (unsigned die : dies) {
    if (info.kind == QZ_SML_DEVICE_KIND_GVM) {
      printer.PrintDieResult(device, static_cast<int>(die), kDumpQueueWhat, 3);
      status = 3;
      continue;
    }
    const int code = processInfo.DumpQueues(static_cast<unsigned>(device), die, BusIdOf(info), true);
    FoldResult(code, status);
    printer.PrintDieKeyValue(device, static_cast<int>(die), kDumpQueueWhat, processInfo.GetResultText(code));
  }
}

unsigned DumpQueues(const std::map<int, QzSmlDeviceInfo>& devices,
                    const std::map<int, std::set<unsigned>>& deviceDies,
                    const std::unordered_map<int, unsigned>& dieCounts, const std::string& pid,
                    QzQueueDumpPrinter& printer, const std::string& outputDir) {
  if (!IsDecimalPid(pid)) {
    printer.PrintError("error: Invalid pid: " + PrintableText(pid) + ", --dump-queue needs a decimal process id");
    return 1;
  }
  QzProcessInfo processInfo(pid, outputDir);
  unsigned status = 0;
  for (const auto& entry : devices) {
    const int device = entry.first;
    auto count = dieCounts.find(device);
    if (count != dieCounts.end() && count->second > 1) {
      auto dies = deviceDies.find(device);
      // A multi-die device with no entry in deviceDies gets this empty set, so it is skipped: no
      // line is printed and the status is left as it was.
      static const std::set<unsigned> kNone;
      DumpQueueOnDies(processInfo, device, entry.second, dies == deviceDies.end() ? kNone : dies->second, printer,
                      status);
    } else {
      DumpQueueOnDevice(processInfo, device, entry.second, printer, status);
    }
  }
  return status;
}
