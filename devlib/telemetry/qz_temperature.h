// Temperature service: die temperatures from "showtemp" (hundredths of a
// degree Celsius) and the thermal-sensor array from "showtstemp".
#ifndef QZSML_TELEMETRY_QZ_TEMPERATURE_H
#define QZSML_TELEMETRY_QZ_TEMPERATURE_H

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzTemperature {
 public:
  virtual ~QzTemperature() = default;
  // Thermal-sensor array (chip family 2, not a VF): one row per line, at
  // most 35.
  QzSmlReturn GetTsTemperatureOnDie(IQzDevice* device, unsigned die, QzSmlTsTemperatureInfo* out);
  QzSmlReturn GetTsTemperature(IQzDevice* device, QzSmlTsTemperatureInfo* out);
  // One sensor of kTemperatureSensorNames, in the chip family's set.
  QzSmlReturn GetTemperatureOnDie(IQzDevice* device, unsigned die, unsigned sensor, int* value);
  // Die 0; for sensor 0 ("hotspot") the largest over the dies.
  QzSmlReturn GetTemperature(IQzDevice* device, unsigned sensor, int* value);
  QzSmlReturn GetTemperatureInfoOnDie(IQzDevice* device, unsigned die, QzSmlTemperatureInfo* out);
  // Per value, the largest of the dies' values not above 65535 (a held
  // 65535 gives way to any such value); INT32_MAX when no die has one.
  QzSmlReturn GetTemperatureInfo(IQzDevice* device, QzSmlTemperatureInfo* out);
};

}  // namespace qzsml

#endif
