// EEPROM service (not built yet: no operations).
#ifndef QZSML_MAINTENANCE_QZ_EEPROM_H
#define QZSML_MAINTENANCE_QZ_EEPROM_H

namespace qzsml {

class QzEeprom {
 public:
  virtual ~QzEeprom() = default;
};

}  // namespace qzsml

#endif
