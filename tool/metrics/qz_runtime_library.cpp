/*
 * Adapts the device library's flat qzSmlEx functions to QzRuntimeLibrary and supplies a
 * steady-clock QzRuntimeClock, both handed out as shared pointers by the two factories at the end.
 * Most operations pass their arguments and return code straight through. Three translate: the drm
 * state turns the feature array into a bool, rail power copies three per-slot groups into
 * QzRuntimeRailPower, and board power reads into a local buffer before copying the ways out. The
 * clock sleeps through WaitUnlessSamplingStopped, so the base class's SleepUntil also ends early
 * when sampling stops.
 */
#include "metrics/qz_runtime_library.h"

#include <algorithm>
#include <vector>

#include "metrics/qz_sampling_stop.h"
#include "qzsml_api.h"

namespace {

constexpr int kDrmStateIndex = 4;

class QzFlatRuntimeLibrary final : public QzRuntimeLibrary {
 public:
  // On failure *on is left untouched, so callers must check the result before reading it;
  // SuspendDrmFeature starts with false and returns on failure.
  QzSmlReturn GetDrmFeatureState(int device, unsigned die, bool* on) override {
    QzSmlDpmFeatureInfo info{};
    const QzSmlReturn result = qzSmlExGetDpmFeaturesByDie(device, die, &info);
    // The drm state is the fifth value of the feature group.
    if (result == QZ_SML_SUCCESS) *on = info.features[kDrmStateIndex] == 1;
    return result;
  }
  QzSmlReturn SetDpmFeatureByDie(int device, unsigned die, unsigned feature, unsigned ip,
                                 unsigned enable) override {
    return qzSmlExSetDpmFeatureByDie(device, die, feature, ip, enable);
  }
  // On failure *info keeps its old contents. On success slots 0 to QZ_SML_RAIL_SLOTS - 1 of the
  // library's voltages, currents and powers go to the same slot of the matching array.
  QzSmlReturn GetRailPowerInfoByDie(int device, unsigned die, QzRuntimeRailPower* info) override {
    QzSmlRailPowerInfo read{};
    const QzSmlReturn result = qzSmlExGetRailPowerInfoByDie(device, die, &read);
    if (result != QZ_SML_SUCCESS) return result;
    for (int slot = 0; slot < QZ_SML_RAIL_SLOTS; ++slot) {
      info->voltage[slot] = read.voltages.values[slot];
      info->current[slot] = read.currents.values[slot];
      info->power[slot] = read.powers.values[slot];
    }
    return result;
  }
  // *count is in and out: on entry it is the room the caller offers, and the library may rewrite
  // it with the number of ways it reports.
  QzSmlReturn GetBoardPowerInfo(int device, unsigned* count, QzRuntimeBoardWay* ways) override {
    // At least one entry is allocated, so data() points at real storage even when *count is 0 on
    // entry (0 gives a buffer of 1).
    std::vector<QzSmlBoardWayElectricInfo> read(std::max(*count, 1u));
    const QzSmlReturn result = qzSmlExGetBoardPowerInfo(device, count, read.data());
    if (result != QZ_SML_SUCCESS) return result;
    // Copies no more than the buffer holds: with a buffer of 4 and a reported count of 6, ways 0
    // to 3 are copied while *count still says 6.
    for (unsigned way = 0; way < std::min<size_t>(*count, read.size()); ++way) {
      ways[way] = {read[way].voltage, read[way].current, read[way].power};
    }
    return result;
  }
  QzSmlReturn GetDidtDdcValueByDie(int device, unsigned die, unsigned* value) override {
    return qzSmlExGetDidtDdcValueByDie(device, die, value);
  }

  QzSmlReturn GetTemperatureInfo(int device, QzSmlTemperatureInfo* info) override {
    return qzSmlExGetTemperatureInfo(device, info);
  }
  QzSmlReturn GetTemperatureInfoByDie(int device, unsigned die, QzSmlTemperatureInfo* info) override {
    return qzSmlExGetTemperatureInfoByDie(device, die, info);
  }
  QzSmlReturn GetTsTemperatureByDie(int device, unsigned die, QzSmlTsTemperatureInfo* info) override {
    return qzSmlExGetTsTemperatureByDie(device, die, info);
  }
  QzSmlReturn GetVoltageMonitorInfoByDie(int device, unsigned die, unsigned* count,
                                         QzSmlVoltageMonitorInfo* lines) override {
    return qzSmlExGetVoltageMonitorInfoByDie(device, die, count, lines);
  }
  QzSmlReturn GetDeviceUsage(int device, QzSmlDeviceUsageInfo* info) override {
    return qzSmlExGetDeviceUsage(device, info);
  }
  QzSmlReturn GetDeviceUsageByDie(int device, unsigned die, QzSmlDeviceUsageInfo* info) override {
    return qzSmlExGetDeviceUsageByDie(device, die, info);
  }
  QzSmlReturn GetApUsageByDie(int device, unsigned die, int* values, unsigned* valueCount,
                              unsigned* rowCount) override {
    return qzSmlExGetApUsageByDie(device, die, values, valueCount, rowCount);
  }
  QzSmlReturn GetMemoryUsageByDie(int device, unsigned die, QzSmlMemoryUsageInfo* info) override {
    return qzSmlExGetMemoryUsageByDie(device, die, info);
  }
  QzSmlReturn GetClockInfo(int device, QzSmlClockInfo* info) override {
    return qzSmlExGetClockInfo(device, info);
  }
  QzSmlReturn GetClockInfoByDie(int device, unsigned die, QzSmlClockInfo* info) override {
    return qzSmlExGetClockInfoByDie(device, die, info);
  }
  QzSmlReturn GetPerfLevels(int device, QzSmlPerfLevelInfo* info) override {
    return qzSmlExGetPerfLevels(device, info);
  }
  QzSmlReturn GetPerfLevelsByDie(int device, unsigned die, QzSmlPerfLevelInfo* info) override {
    return qzSmlExGetPerfLevelsByDie(device, die, info);
  }
  QzSmlReturn GetFuseCoefficientsByDie(int device, unsigned die,
                                       QzSmlFuseCoefficientInfo* info) override {
    return qzSmlExGetFuseCoefficientsByDie(device, die, info);
  }
  QzSmlReturn GetCounterByDie(int device, unsigned die, unsigned kind, uint64_t* value) override {
    return qzSmlExGetCounterByDie(device, die, kind, value);
  }
  QzSmlReturn GetHbmBandwidthByDie(int device, unsigned die, QzSmlHbmBandwidthInfo* info) override {
    return qzSmlExGetHbmBandwidthByDie(device, die, info);
  }
  QzSmlReturn GetPcieUpstreamBandwidth(int device, QzSmlPcieUpstreamBandwidthInfo* info) override {
    return qzSmlExGetPcieUpstreamBandwidth(device, info);
  }
  QzSmlReturn GetPcieLinkInfo(int device, QzSmlPcieLinkInfo* info) override {
    return qzSmlExGetPcieLinkInfo(device, info);
  }
  QzSmlReturn GetVuroLinkBandwidthByDie(int device, unsigned die, unsigned direction,
                                        unsigned* count, QzSmlVuroLinkBandwidthInfo* ports) override {
    return qzSmlExGetVuroLinkBandwidthByDie(device, die, direction, count, ports);
  }
  QzSmlReturn GetVuroLinkInfoByDie(int device, unsigned die, QzSmlVuroLinkInfo* ports,
                                   unsigned* count) override {
    return qzSmlExGetVuroLinkInfoByDie(device, die, ports, count);
  }
};

class QzSteadyRuntimeClock final : public QzRuntimeClock {
 public:
  // Milliseconds since the steady clock's own epoch; only differences mean anything, as in Sample,
  // which adds the window's offsets to its first reading.
  int64_t SteadyMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // Ends at once when the run's sampling stops.
  void Sleep(std::chrono::milliseconds duration) override { WaitUnlessSamplingStopped(duration); }
};

}  // namespace

// Each call makes a new instance; QzRuntimeInfo takes one when it is given no library.
std::shared_ptr<QzRuntimeLibrary> MakeFlatRuntimeLibrary() {
  return std::make_shared<QzFlatRuntimeLibrary>();
}

// Each call makes a new instance; QzRuntimeInfo takes one when it is given no clock.
std::shared_ptr<QzRuntimeClock> MakeSteadyRuntimeClock() {
  return std::make_shared<QzSteadyRuntimeClock>();
}
