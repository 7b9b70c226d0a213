// HBM service: memory bandwidth, HBM ratio, training status, AC timing,
// temperatures, the memory type, and the driver's HBM control attribute
// "hbm_ctrl" (a command is written, the reply read back from the file).
#ifndef QZSML_MAINTENANCE_QZ_HBM_H
#define QZSML_MAINTENANCE_QZ_HBM_H

#include <cstdint>

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzHbm {
 public:
  virtual ~QzHbm() = default;

  virtual QzSmlReturn GetHbmBandwidth(const IQzDevice& device, QzSmlHbmBandwidthInfo* out);
  virtual QzSmlReturn GetHbmBandwidthOnDie(const IQzDevice& device, unsigned die, QzSmlHbmBandwidthInfo* out);
  virtual QzSmlReturn GetHbmRatio(const IQzDevice& device, QzSmlHbmRatioInfo* out);
  virtual QzSmlReturn GetHbmTrainStatus(const IQzDevice& device, char* text);
  virtual QzSmlReturn GetHbmTrainStatusOnDie(const IQzDevice& device, unsigned die, char* text);
  virtual QzSmlReturn GetHbmAcTiming(const IQzDevice& device, char* text);
  virtual QzSmlReturn GetHbmAcTimingOnDie(const IQzDevice& device, unsigned die, char* text);
  // The "hbm_ctrl" operations act on die 0 of an ISA 15.0 device.
  virtual QzSmlReturn GetHbmControlInfo(const IQzDevice& device, QzSmlHbmControlInfo* out);
  virtual QzSmlReturn DumpHbmControl(const IQzDevice& device, char* text);
  // values[0] = entry count n, then two counters per entry (1 + 2n values).
  virtual QzSmlReturn GetHbmControlCounters(const IQzDevice& device, unsigned* values);
  virtual QzSmlReturn SetHbmControlEntry(const IQzDevice& device, int index, uint64_t value);
  virtual QzSmlReturn ResetHbmControl(const IQzDevice& device);
  // values[0] = entry count n, then one value per entry (1 + n values).
  virtual QzSmlReturn GetHbmControlValues(const IQzDevice& device, unsigned* values);
  virtual QzSmlReturn ClearHbmControlEntry(const IQzDevice& device, int index);
  virtual QzSmlReturn GetMemoryType(const IQzDevice& device, int* type);
  virtual QzSmlReturn GetHbmTemperature(const IQzDevice& device, char* text);
};

}  // namespace qzsml

#endif
