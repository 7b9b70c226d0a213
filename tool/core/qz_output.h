// Console printers: every console line of the command line, its action
// handlers and the workbook comparison has one fixed form here.
#ifndef QZTOOL_CORE_QZ_OUTPUT_H
#define QZTOOL_CORE_QZ_OUTPUT_H

#include <iostream>
#include <string>
#include <vector>

#include "core/qz_tool_types.h"
#include "qzsml.h"

class QzCommonOutput {
 public:
  // Streams default to standard output and standard error; tests pass their own.
  explicit QzCommonOutput(std::ostream* out = &std::cout, std::ostream* err = &std::cerr);
  virtual ~QzCommonOutput();

  // "qz-report  version: 2.2.6"
  virtual void PrintVersion();
  virtual void PrintInfo(const std::string& text);
  virtual void PrintError(const std::string& text);

 protected:
  std::ostream* out;
  std::ostream* err;
};

class QzOutput : public QzCommonOutput {
 public:
  explicit QzOutput(std::ostream* out = &std::cout, std::ostream* err = &std::cerr,
                    std::ostream* report = &std::cout);

  virtual void PrintResult(const std::string& what, int code);
  virtual void PrintDeviceKeyValue(int device, const std::string& key, const std::string& value);
  virtual void PrintDieKeyValue(int device, int die, const std::string& key,
                                const std::string& value);
  virtual void PrintDeviceResult(int device, const std::string& what, unsigned code);
  virtual void PrintDieResult(int device, int die, const std::string& what, unsigned code);
  virtual void PrintBanner(unsigned deviceCount);
  virtual void PrintTimestamp();
  virtual void PrintAttachedGpus(int count);
  virtual void PrintSection(const std::string& title);
  virtual void PrintFirmwareLogLevels(const QzKeyValueList& pairs, int device);
  virtual void PrintFirmwareLogLevelsOnDie(const QzKeyValueList& pairs, int device, int die);
  virtual void PrintKmdLogLevel(unsigned level);
  virtual void PrintUmdLogLevels(const std::vector<QzKeyValueList>& levels,
                                 const std::vector<std::string>& status,
                                 const QzUmdProcessMap& processes);
  virtual void PrintUmdLogLevelMessage(const std::string& text);
  virtual void PrintDeviceEntry(int index, const QzSmlDeviceInfo& info);
  virtual void PrintLogModuleStates(unsigned device, const QzKeyValueList& pairs);
  virtual void PrintLogModuleStatesOnDie(unsigned device, unsigned die, const QzKeyValueList& pairs);
  virtual void PrintDiff(const std::string& key, const std::string& first,
                         const std::string& second);

  // Twelve blanks and the name padded to 50 characters, ": ", value, " ", unit.
  void PrintRow(const std::string& name, const std::string& value, const std::string& unit);

 protected:
  std::ostream* report;
};

// The metrics subcommand's printer: the common lines only.
class QzMetricsOutput : public QzCommonOutput {
 public:
  using QzCommonOutput::QzCommonOutput;
};

#endif
