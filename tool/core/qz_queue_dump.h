// --dump-queue --pid: one queue dump per selected device (or per selected die
// of a device with more than one die), each result printed on its own line,
// folded into the run's status.
#ifndef QZTOOL_CORE_QZ_QUEUE_DUMP_H
#define QZTOOL_CORE_QZ_QUEUE_DUMP_H

#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "core/qz_process_info.h"
#include "qzsml.h"

// The console lines of the dump, in the forms of the tool's console printer.
class QzQueueDumpPrinter {
 public:
  virtual ~QzQueueDumpPrinter() = default;
  virtual void PrintDeviceKeyValue(int device, const std::string& key, const std::string& value) = 0;
  virtual void PrintDieKeyValue(int device, int die, const std::string& key, const std::string& value) = 0;
  virtual void PrintDeviceResult(int device, const std::string& what, unsigned code) = 0;
  virtual void PrintDieResult(int device, int die, const std::string& what, unsigned code) = 0;
  virtual void PrintError(const std::string& text) = 0;
};

// Adapts any printer object with operations of these names (the tool's
// console printer) to QzQueueDumpPrinter.
template <class Output>
class QzQueueDumpPrinterFor : public QzQueueDumpPrinter {
 public:
  explicit QzQueueDumpPrinterFor(Output& out) : out_(out) {}
  void PrintDeviceKeyValue(int device, const std::string& key, const std::string& value) override {
    out_.PrintDeviceKeyValue(device, key, value);
  }
  void PrintDieKeyValue(int device, int die, const std::string& key, const std::string& value) override {
    out_.PrintDieKeyValue(device, die, key, value);
  }
  void PrintDeviceResult(int device, const std::string& what, unsigned code) override {
    out_.PrintDeviceResult(device, what, code);
  }
  void PrintDieResult(int device, int die, const std::string& what, unsigned code) override {
    out_.PrintDieResult(device, die, what, code);
  }
  void PrintError(const std::string& text) override { out_.PrintError(text); }

 private:
  Output& out_;
};

// Dumps the queues of process `pid` on every device of `devices` (ascending
// index): per selected die of `deviceDies` when `dieCounts` gives the device
// more than one die, else once for the device. Returns the status: 0, 3 when
// the last device that failed is bound to the virtualisation driver, 1 when a
// dump failed otherwise (an empty dump is no failure); 1 without dumping
// anything when `pid` is not a decimal process id. Files go into `outputDir`.
unsigned DumpQueues(const std::map<int, QzSmlDeviceInfo>& devices,
                    const std::map<int, std::set<unsigned>>& deviceDies,
                    const std::unordered_map<int, unsigned>& dieCounts, const std::string& pid,
                    QzQueueDumpPrinter& printer, const std::string& outputDir = ".");

// The dump of one single-die device; folds its result into `status`.
void DumpQueueOnDevice(QzProcessInfo& processInfo, int device, const QzSmlDeviceInfo& info,
                       QzQueueDumpPrinter& printer, unsigned& status);
// The dumps of the selected dies of one device; folds each result into `status`.
void DumpQueueOnDies(QzProcessInfo& processInfo, int device, const QzSmlDeviceInfo& info,
                     const std::set<unsigned>& dies, QzQueueDumpPrinter& printer, unsigned& status);

#endif
