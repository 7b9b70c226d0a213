// EEPROM service: the board information text of the driver's EEPROM dump,
// the PCBA serial number, EEPROM reset, the EEPROM event log and error
// records read byte by byte, and the exception-part record.
#ifndef QZSML_MAINTENANCE_QZ_EEPROM_H
#define QZSML_MAINTENANCE_QZ_EEPROM_H

#include <cstdint>
#include <string>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzEeprom {
 public:
  virtual ~QzEeprom() = default;

  virtual QzSmlReturn GetEepromInfo(const IQzDevice& device, char* text);
  // "<key>:<value>;" board information of the die, at most 1024 bytes.
  virtual QzSmlReturn GetEepromInfoOnDie(const IQzDevice& device, unsigned die, char* text);
  // *len in: room, out: length + 1 (10 when the room was smaller).
  virtual QzSmlReturn GetPcbaSerialNumber(const IQzDevice& device, char* buf, unsigned* len);
  virtual QzSmlReturn ResetEeprom(const IQzDevice& device, unsigned value);
  virtual QzSmlReturn ResetEepromOnDie(const IQzDevice& device, unsigned die, unsigned value);
  // *count in: room in words, out: words needed (10 when the room was smaller).
  virtual QzSmlReturn GetEepromLog(const IQzDevice& device, unsigned* count, unsigned* words);
  // Always reads die 0's EEPROM attribute, whatever die is given.
  virtual QzSmlReturn GetEepromLogOnDie(const IQzDevice& device, unsigned die, unsigned* count, unsigned* words);
  virtual QzSmlReturn GetEepromRecords(const IQzDevice& device, unsigned* count1, unsigned* count2,
                                       QzSmlEepromRecordInfo* records);
  // records must hold QZ_SML_EEPROM_RECORD_COUNT entries.
  virtual QzSmlReturn GetEepromRecordsOnDie(const IQzDevice& device, unsigned die, unsigned* count1,
                                            unsigned* count2, QzSmlEepromRecordInfo* records);
  // Every die in turn into the same record; the first failure stops.
  virtual QzSmlReturn GetExceptionPart(const IQzDevice& device, int* empty, QzSmlExceptionPartInfo* out);
  virtual QzSmlReturn GetExceptionPartOnDie(const IQzDevice& device, unsigned die, int* empty,
                                            QzSmlExceptionPartInfo* out);
};

namespace eeprom {
// Value decodings of the board information text (the value is trimmed of
// blanks and tabs first).
std::string DecodeHexText(const std::string& value);
std::string DecodeCounter(const std::string& value);
std::string DecodeMacAddress(const std::string& value);
// The whole board information text built from the driver's dump.
std::string BuildBoardInfo(const std::string& dump);
}  // namespace eeprom

}  // namespace qzsml

#endif
