// What the runtime sampling needs of the device library and of time, behind
// two small interfaces: the sampling threads call the library only through
// QzRuntimeLibrary (one operation per reading, so a test can count the reads
// of each source) and wait only through QzRuntimeClock.
#ifndef QZTOOL_METRICS_QZ_RUNTIME_LIBRARY_H
#define QZTOOL_METRICS_QZ_RUNTIME_LIBRARY_H

#include <chrono>
#include <cstdint>
#include <memory>

#include "qzsml.h"

// Power rails of one die: voltages (mV), currents (mA), powers (mW); -1 where
// the driver gave no value.
struct QzRuntimeRailPower {
  int32_t voltage[6];
  int32_t current[6];
  int32_t power[6];
};

// One power input ("way") of a board: voltage, current, power in milli-units.
struct QzRuntimeBoardWay {
  uint32_t voltage;
  uint32_t current;
  uint32_t power;
};

class QzRuntimeLibrary {
 public:
  virtual ~QzRuntimeLibrary() = default;

  // State of the drm feature of a die (true: on).
  virtual QzSmlReturn GetDrmFeatureState(int device, unsigned die, bool* on) = 0;
  virtual QzSmlReturn SetDpmFeatureByDie(int device, unsigned die, unsigned feature, unsigned ip,
                                         unsigned enable) = 0;

  virtual QzSmlReturn GetTemperatureInfo(int device, QzSmlTemperatureInfo* info) = 0;
  virtual QzSmlReturn GetTemperatureInfoByDie(int device, unsigned die,
                                              QzSmlTemperatureInfo* info) = 0;
  virtual QzSmlReturn GetTsTemperatureByDie(int device, unsigned die,
                                            QzSmlTsTemperatureInfo* info) = 0;
  virtual QzSmlReturn GetVoltageMonitorInfoByDie(int device, unsigned die, unsigned* count,
                                                 QzSmlVoltageMonitorInfo* lines) = 0;
  virtual QzSmlReturn GetRailPowerInfoByDie(int device, unsigned die, QzRuntimeRailPower* info) = 0;
  virtual QzSmlReturn GetBoardPowerInfo(int device, unsigned* count, QzRuntimeBoardWay* ways) = 0;
  virtual QzSmlReturn GetDeviceUsage(int device, QzSmlDeviceUsageInfo* info) = 0;
  virtual QzSmlReturn GetDeviceUsageByDie(int device, unsigned die, QzSmlDeviceUsageInfo* info) = 0;
  virtual QzSmlReturn GetApUsageByDie(int device, unsigned die, int* values, unsigned* valueCount,
                                      unsigned* rowCount) = 0;
  virtual QzSmlReturn GetMemoryUsageByDie(int device, unsigned die, QzSmlMemoryUsageInfo* info) = 0;

  virtual QzSmlReturn GetClockInfo(int device, QzSmlClockInfo* info) = 0;
  virtual QzSmlReturn GetClockInfoByDie(int device, unsigned die, QzSmlClockInfo* info) = 0;
  virtual QzSmlReturn GetPerfLevels(int device, QzSmlPerfLevelInfo* info) = 0;
  virtual QzSmlReturn GetPerfLevelsByDie(int device, unsigned die, QzSmlPerfLevelInfo* info) = 0;
  virtual QzSmlReturn GetFuseCoefficientsByDie(int device, unsigned die,
                                               QzSmlFuseCoefficientInfo* info) = 0;
  virtual QzSmlReturn GetCounterByDie(int device, unsigned die, unsigned kind, uint64_t* value) = 0;
  virtual QzSmlReturn GetDidtDdcValueByDie(int device, unsigned die, unsigned* value) = 0;
  virtual QzSmlReturn GetHbmBandwidthByDie(int device, unsigned die, QzSmlHbmBandwidthInfo* info) = 0;
  virtual QzSmlReturn GetPcieUpstreamBandwidth(int device, QzSmlPcieUpstreamBandwidthInfo* info) = 0;
  virtual QzSmlReturn GetPcieLinkInfo(int device, QzSmlPcieLinkInfo* info) = 0;
  virtual QzSmlReturn GetVuroLinkBandwidthByDie(int device, unsigned die, unsigned direction,
                                                unsigned* count, QzSmlVuroLinkBandwidthInfo* ports) = 0;
  virtual QzSmlReturn GetVuroLinkInfoByDie(int device, unsigned die, QzSmlVuroLinkInfo* ports,
                                           unsigned* count) = 0;
};

// The device library's flat API.
std::shared_ptr<QzRuntimeLibrary> MakeFlatRuntimeLibrary();

class QzRuntimeClock {
 public:
  virtual ~QzRuntimeClock() = default;
  // A steady time in milliseconds (never goes back, unaffected by changes of
  // the wall clock).
  virtual int64_t SteadyMs() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // Sleeps until SteadyMs() reaches `steadyMs` (returns at once when it has);
  // through Sleep, so it ends whenever Sleep ends.
  virtual void SleepUntil(int64_t steadyMs) {
    const int64_t now = SteadyMs();
    if (steadyMs > now) Sleep(std::chrono::milliseconds(steadyMs - now));
  }
};

std::shared_ptr<QzRuntimeClock> MakeSteadyRuntimeClock();

#endif
