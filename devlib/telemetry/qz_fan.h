// Fan service: the fan control attribute "fan_ctrl" of die 0 (C-class).
#ifndef QZSML_TELEMETRY_QZ_FAN_H
#define QZSML_TELEMETRY_QZ_FAN_H

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzFan {
 public:
  virtual ~QzFan() = default;
  // The two lines of "fan_ctrl"; 3 when either reads -1.
  virtual QzSmlReturn GetFanControl(IQzDevice* device, unsigned* value1, unsigned* value2);
  virtual QzSmlReturn SetFanControl(IQzDevice* device, unsigned value);
};

}  // namespace qzsml

#endif
