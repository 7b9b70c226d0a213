// Firmware log control: the log levels of the board firmware's cores
// ("loglevel" in a die folder) and the log-module masks of those cores
// ("logmodule").
//
// "loglevel" reads as one line per core ("SMP0: INFO") and takes one line
// "<module word> <LEVEL>" per write; "logmodule" reads as label and value
// lines and takes "<module word> <mask in hex>". Which modules a board has
// depends on its chip family and ISA version (the module tables of
// qz_service_tables.h). A virtual function has no firmware log: every per-die
// operation answers 3 before touching a file.
#ifndef QZSML_MAINTENANCE_QZ_LOG_H
#define QZSML_MAINTENANCE_QZ_LOG_H

#include <cstdint>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzLog {
 public:
  QzLog() = default;
  virtual ~QzLog() = default;

  // Die 0 of the OnDie operations below.
  virtual QzSmlReturn GetLogLevelInfo(IQzDevice* device, QzSmlLogLevelInfo* out);
  virtual QzSmlReturn GetLogLevelText(IQzDevice* device, char* text);
  // Levels of the SMP and CCX cores, in file order: at most two SMP and four
  // CCX lines are kept, and the counts say how many. 4 (counts 0) when
  // "loglevel" cannot be read.
  virtual QzSmlReturn GetLogLevelInfoOnDie(IQzDevice* device, unsigned die, QzSmlLogLevelInfo* out);
  // "core:level;" items of "loglevel" in lower case, cut to 256 characters;
  // text holds QZ_SML_LOG_LEVEL_TEXT_SIZE bytes. 4 (text untouched) when the
  // file cannot be read.
  virtual QzSmlReturn GetLogLevelTextOnDie(IQzDevice* device, unsigned die, char* text);
  // Every die; the last failure, else 0.
  virtual QzSmlReturn SetLogLevel(IQzDevice* device, unsigned module, unsigned level);
  // Writes the level of one module, or of every module of the board for
  // module 9 (one write per module; the first failure stops with 5).
  virtual QzSmlReturn SetLogLevelOnDie(IQzDevice* device, unsigned die, unsigned module, unsigned level);
  virtual QzSmlReturn GetModuleLogLevel(IQzDevice* device, unsigned core, int* level);
  // Level of one core (0 SMP0 ... 8 DISP): 9 for an unknown core or one
  // without a line; 7 for a level word that is not known.
  virtual QzSmlReturn GetModuleLogLevelOnDie(IQzDevice* device, unsigned die, unsigned core, int* level);
  virtual QzSmlReturn GetLogModuleText(IQzDevice* device, char* text);
  // "label:value;" items of "logmodule" as they stand, cut to 1023
  // characters; text holds QZ_SML_LOG_MODULE_TEXT_SIZE bytes.
  virtual QzSmlReturn GetLogModuleTextOnDie(IQzDevice* device, unsigned die, char* text);
  // Die 0 only.
  virtual QzSmlReturn SetLogModule(IQzDevice* device, unsigned module, uint64_t mask);
  // Writes the mask (at most 28 bits) of one module: 3 for a module the
  // board has not, 9 for a wider mask.
  virtual QzSmlReturn SetLogModuleOnDie(IQzDevice* device, unsigned die, unsigned module, uint64_t mask);
};

}  // namespace qzsml

#endif
