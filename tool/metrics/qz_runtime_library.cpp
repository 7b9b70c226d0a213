#include "metrics/qz_runtime_library.h"

#include <thread>

#include "qzsml_api.h"

namespace {

class QzFlatRuntimeLibrary final : public QzRuntimeLibrary {
 public:
  // The DPM feature record, its setter, the rail readings, the board ways and
  // the DDC value come with the power management members.
  QzSmlReturn GetDrmFeatureState(int, unsigned, bool*) override { return QZ_SML_ERROR_NOT_SUPPORTED; }
  QzSmlReturn SetDpmFeatureByDie(int, unsigned, unsigned, unsigned, unsigned) override {
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  QzSmlReturn GetRailPowerInfoByDie(int, unsigned, QzRuntimeRailPower*) override {
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  QzSmlReturn GetBoardPowerInfo(int, unsigned*, QzRuntimeBoardWay*) override {
    return QZ_SML_ERROR_NOT_SUPPORTED;
  }
  QzSmlReturn GetDidtDdcValueByDie(int, unsigned, unsigned*) override {
    return QZ_SML_ERROR_NOT_SUPPORTED;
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
  int64_t SteadyMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::shared_ptr<QzRuntimeLibrary> MakeFlatRuntimeLibrary() {
  return std::make_shared<QzFlatRuntimeLibrary>();
}

std::shared_ptr<QzRuntimeClock> MakeSteadyRuntimeClock() {
  return std::make_shared<QzSteadyRuntimeClock>();
}
