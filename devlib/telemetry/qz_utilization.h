// Utilisation service: memory use, per-engine and per-IP usage, the device
// usage summary, AP usage, VPU status, the usage-counting switches and the
// usage-debug tables, from the die folders' attribute files.
//
// Operations without "OnDie" work on die 0, except where noted: the memory,
// device-usage, engine-usage and VPU totals loop over the dies and stop at
// the first failing die; the switch setters write every die and return the
// last non-zero result.
#ifndef QZSML_TELEMETRY_QZ_UTILIZATION_H
#define QZSML_TELEMETRY_QZ_UTILIZATION_H

#include "core/qz_device_iface.h"
#include "qzsml.h"

namespace qzsml {

class QzUtilization {
 public:
  virtual ~QzUtilization() = default;
  // Die 0, then hbmVramTotal..vramUsed of every further die added; the xtt
  // values stay die 0's.
  virtual QzSmlReturn GetMemoryUsage(IQzDevice* device, QzSmlMemoryUsageInfo* out);
  // 3 on a device bound to the virtualisation driver; the record zeroed, then
  // "showmeminfo" (totals) and "showmemuse" (use).
  virtual QzSmlReturn GetMemoryUsageOnDie(IQzDevice* device, unsigned die, QzSmlMemoryUsageInfo* out);
  virtual QzSmlReturn GetIpUsage(IQzDevice* device, QzSmlIpUsageInfo* out);
  virtual QzSmlReturn GetIpUsageOnDie(IQzDevice* device, unsigned die, QzSmlIpUsageInfo* out);
  // Die 0; fields 1-3 averaged over the dies (-1 when any die has none).
  virtual QzSmlReturn GetDeviceUsage(IQzDevice* device, QzSmlDeviceUsageInfo* out);
  virtual QzSmlReturn GetDeviceUsageOnDie(IQzDevice* device, unsigned die, QzSmlDeviceUsageInfo* out);
  virtual QzSmlReturn GetApUsage(IQzDevice* device, int* values, unsigned* valueCount, unsigned* rowCount);
  virtual QzSmlReturn GetApUsageOnDie(IQzDevice* device, unsigned die, int* values, unsigned* valueCount,
                                      unsigned* rowCount);
  // Mean over the dies (-1 as 0xffffffff when any die has none).
  virtual QzSmlReturn GetEngineUsage(IQzDevice* device, unsigned engine, unsigned* usage);
  virtual QzSmlReturn GetEngineUsageOnDie(IQzDevice* device, unsigned die, unsigned engine, int* usage);
  virtual QzSmlReturn GetVpuStatus(IQzDevice* device, QzSmlVpuStatusInfo* out);
  // The three fields set to 0, then each die's fields added.
  virtual QzSmlReturn GetVpuStatusTotal(IQzDevice* device, QzSmlVpuStatusInfo* out);
  virtual QzSmlReturn GetVpuStatusOnDie(IQzDevice* device, unsigned die, QzSmlVpuStatusInfo* out);
  virtual QzSmlReturn GetUsageSwitch(IQzDevice* device, QzSmlUsageSwitchInfo* out);
  virtual QzSmlReturn GetUsageSwitchOnDie(IQzDevice* device, unsigned die, QzSmlUsageSwitchInfo* out);
  virtual QzSmlReturn SetUsageSwitch(IQzDevice* device, unsigned sw, bool enable);
  virtual QzSmlReturn SetUsageSwitchOnDie(IQzDevice* device, unsigned die, unsigned sw, bool enable);
  virtual QzSmlReturn GetXpuUsageDebugMax(IQzDevice* device, QzSmlXpuUsageDebugMaxInfo* out);
  virtual QzSmlReturn GetXpuUsageDebug(IQzDevice* device, QzSmlXpuUsageDebugInfo* out);
  virtual QzSmlReturn GetXpuUsageDebugMaxOnDie(IQzDevice* device, unsigned die, QzSmlXpuUsageDebugMaxInfo* out);
  virtual QzSmlReturn GetXpuUsageDebugOnDie(IQzDevice* device, unsigned die, QzSmlXpuUsageDebugInfo* out);
  virtual QzSmlReturn GetApUsageSwitch(IQzDevice* device, unsigned* enabled);
  virtual QzSmlReturn GetApUsageSwitchOnDie(IQzDevice* device, unsigned die, unsigned* enabled);
  virtual QzSmlReturn SetApUsageSwitch(IQzDevice* device, bool enable);
  virtual QzSmlReturn SetApUsageSwitchOnDie(IQzDevice* device, unsigned die, bool enable);
};

}  // namespace qzsml

#endif
