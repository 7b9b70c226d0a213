// Every type of the public headers, with a layout entry that a C and a C++
// translation unit both build from the same list, so that the test sees
// the sizes and alignments each language gives the types.
#ifndef QZ_TESTS_DEVLIB_CORE_QZ_C_HEADER_TYPES_H
#define QZ_TESTS_DEVLIB_CORE_QZ_C_HEADER_TYPES_H

#include <stddef.h>

#include "qzsml.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QzTypeLayout {
  const char* name;
  size_t size;
  size_t align;
} QzTypeLayout;

// The layouts as the C compiler sees them (qz_c_header_check.c).
extern const QzTypeLayout kQzCTypeLayouts[];
extern const size_t kQzCTypeLayoutCount;
// A member called from C: the message of the code C knows as
// QZ_SML_ERROR_INSUFFICIENT_SIZE.
const char* QzCInsufficientSizeMessage(void);

#ifdef __cplusplus
}
#endif

// X(type) for every type of qzsml_return.h and qzsml.h, in header order.
#define QZ_PUBLIC_TYPES(X) \
  X(QzSmlReturn) \
  X(QzSmlDeviceInfo) \
  X(QzSmlPciInfo) \
  X(QzSmlDpcInfo) \
  X(QzSmlInactiveReason) \
  X(QzSmlPeerInfo) \
  X(QzSmlProcessGpuUsage) \
  X(QzSmlProcessGpuUsageV2) \
  X(QzSmlProcessInfo) \
  X(QzSmlProcessInfoV2) \
  X(QzSmlProcessInfoV3) \
  X(QzSmlPmbusRailInfo) \
  X(QzSmlBoardWayElectricInfo) \
  X(QzSmlIpPowerState) \
  X(QzSmlIpPowerStateInfo) \
  X(QzSmlDrmInfo) \
  X(QzSmlRailValueInfo) \
  X(QzSmlRailPowerInfo) \
  X(QzSmlDidtInfo) \
  X(QzSmlDidtParamInfo) \
  X(QzSmlDidtExtParamInfo) \
  X(QzSmlDpmControlInfo) \
  X(QzSmlDpmUsageInfo) \
  X(QzSmlDpmFeatureInfo) \
  X(QzSmlEepromMarginInfo) \
  X(QzSmlClockGroup) \
  X(QzSmlClockInfo) \
  X(QzSmlClockStatusInfo) \
  X(QzSmlSpreadSpectrumInfo) \
  X(QzSmlSpreadSpectrumSettingInfo) \
  X(QzSmlDpmSlot) \
  X(QzSmlDpmLevelGroup) \
  X(QzSmlDpmTableInfo) \
  X(QzSmlPerfLevelInfo) \
  X(QzSmlDpmLevelCountInfo) \
  X(QzSmlDpmLevelCountInfoV2) \
  X(QzSmlTemperatureInfo) \
  X(QzSmlTsTemperatureRow) \
  X(QzSmlTsTemperatureInfo) \
  X(QzSmlVoltageMonitorInfo) \
  X(QzSmlEthSerdesSnrInfo) \
  X(QzSmlEthBandwidthInfo) \
  X(QzSmlMemoryUsageInfo) \
  X(QzSmlIpUsageGroup) \
  X(QzSmlIpUsageInfo) \
  X(QzSmlDeviceUsageInfo) \
  X(QzSmlVpuStatusInfo) \
  X(QzSmlUsageSwitchInfo) \
  X(QzSmlXpuUsageDebugGroup) \
  X(QzSmlXpuUsageDebugInfo) \
  X(QzSmlXpuUsageDebugMaxGroup) \
  X(QzSmlXpuUsageDebugMaxInfo) \
  X(QzSmlPcieLinkInfo) \
  X(QzSmlPcieUpstreamBandwidthInfo) \
  X(QzSmlPcieThroughputInfo) \
  X(QzSmlPcieDmaBandwidthInfo) \
  X(QzSmlVuroLinkBandwidthInfo) \
  X(QzSmlVuroLinkTrafficInfo) \
  X(QzSmlVuroLinkInfo) \
  X(QzSmlOpticalModuleStatusInfo) \
  X(QzSmlOpticalModuleInfo) \
  X(QzSmlOpticalModuleRegisterInfo) \
  X(QzSmlEepromRecordInfo) \
  X(QzSmlExceptionPartInfo) \
  X(QzSmlEccScrubInfo) \
  X(QzSmlMemoryEccInfo) \
  X(QzSmlPcieAerInfo) \
  X(QzSmlHbmBandwidthInfo) \
  X(QzSmlHbmRatioInfo) \
  X(QzSmlHbmControlInfo) \
  X(QzSmlRasErrorCountEntry) \
  X(QzSmlRasErrorCountInfo) \
  X(QzSmlRasStatusEntry) \
  X(QzSmlRasStatusInfo) \
  X(QzSmlFuseCoefficientGroup) \
  X(QzSmlFuseCoefficientInfo) \
  X(QzSmlCxlLinkModeInfo) \
  X(QzSmlCxlDeviceInfo) \
  X(QzSmlCxlPortInfo) \
  X(QzSmlBusAccessInfo) \
  X(QzSmlCtfInfo) \
  X(QzSmlFirmwareUpdateInfo) \
  X(QzSmlSgpuInfo) \
  X(QzSmlSgpuPoolInfo) \
  X(QzSmlSgpuMemoryInfo) \
  X(QzSmlLogLevelInfo) \
  X(QzSmlVersionInfo) \
  X(QzSmlPciEventInfo) \
  X(QzSmlMmioInvalidInfo) \
  X(QzSmlEventInfo) \
  X(QzSmlEventDataInfo)

#endif
