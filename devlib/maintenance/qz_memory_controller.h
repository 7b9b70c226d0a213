// Memory-controller service: the controller's AC timing text and its control
// byte.
#ifndef QZSML_MAINTENANCE_QZ_MEMORY_CONTROLLER_H
#define QZSML_MAINTENANCE_QZ_MEMORY_CONTROLLER_H

#include <cstdint>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

// No virtual destructor: nothing derives from it (the registry holds the
// object itself).
class QzMemoryController final {
 public:
  virtual QzSmlReturn GetMemoryControllerAcTiming(const IQzDevice& device, char* text);
  virtual QzSmlReturn GetMemoryControllerAcTimingOnDie(const IQzDevice& device, unsigned die, char* text);
  virtual QzSmlReturn SetMemoryControllerControl(const IQzDevice& device, uint8_t value);
  virtual QzSmlReturn SetMemoryControllerControlOnDie(const IQzDevice& device, unsigned die, uint8_t value);
};

}  // namespace qzsml

#endif
