// Flat API members of the temperature, voltage-monitor, fan, usage, PCIe,
// inter-GPU link, Ethernet, optical-module and harvest services.
#include "core/qz_api_frame.h"
#include "qzsml.h"

namespace frame = qzsml::frame;
using frame::NotNull;
using frame::Order;
using qzsml::IQzDevice;
using qzsml::QzEth;
using qzsml::QzFan;
using qzsml::QzHarvest;
using qzsml::QzOpticalModule;
using qzsml::QzPcie;
using qzsml::QzServiceManager;
using qzsml::QzTemperature;
using qzsml::QzUtilization;
using qzsml::QzVoltageMonitor;
using qzsml::QzVuroLink;

// ---- temperatures ----------------------------------------------------------------

QzSmlReturn qzSmlExGetTemperature(int device, unsigned sensor, int* value) {
  // The getter is written out at each call instead of being held in a named constant. sensor is
  // forwarded unchecked; only value is checked.
  return frame::Member(device, NotNull(value), &QzServiceManager::GetTemperature,
                       [&](QzTemperature& s, IQzDevice& d) { return s.GetTemperature(&d, sensor, value); });
}

// The die is checked by MemberByDie and forwarded before sensor.
QzSmlReturn qzSmlExGetTemperatureByDie(int device, unsigned die, unsigned sensor, int* value) {
  return frame::MemberByDie(
      device, die, NotNull(value), &QzServiceManager::GetTemperature,
      [&](QzTemperature& s, IQzDevice& d) { return s.GetTemperatureOnDie(&d, die, sensor, value); });
}

// Whole-record read with no sensor index, unlike the scalar reader above, which picks one sensor.
QzSmlReturn qzSmlExGetTemperatureInfo(int device, QzSmlTemperatureInfo* info) {
  return frame::Member(device, NotNull(info), &QzServiceManager::GetTemperature,
                       [&](QzTemperature& s, IQzDevice& d) { return s.GetTemperatureInfo(&d, info); });
}

// Die form of the temperature record read.
QzSmlReturn qzSmlExGetTemperatureInfoByDie(int device, unsigned die, QzSmlTemperatureInfo* info) {
  return frame::MemberByDie(device, die, NotNull(info), &QzServiceManager::GetTemperature,
                            [&](QzTemperature& s, IQzDevice& d) { return s.GetTemperatureInfoOnDie(&d, die, info); });
}

// Ts readings have their own record type and service method, separate from GetTemperatureInfo.
QzSmlReturn qzSmlExGetTsTemperature(int device, QzSmlTsTemperatureInfo* info) {
  return frame::Member(device, NotNull(info), &QzServiceManager::GetTemperature,
                       [&](QzTemperature& s, IQzDevice& d) { return s.GetTsTemperature(&d, info); });
}

// Die form of the Ts read.
QzSmlReturn qzSmlExGetTsTemperatureByDie(int device, unsigned die, QzSmlTsTemperatureInfo* info) {
  return frame::MemberByDie(device, die, NotNull(info), &QzServiceManager::GetTemperature,
                            [&](QzTemperature& s, IQzDevice& d) { return s.GetTsTemperatureOnDie(&d, die, info); });
}

// ---- voltage monitors, fan --------------------------------------------------------

QzSmlReturn qzSmlExGetVoltageMonitorInfo(int device, unsigned* count, QzSmlVoltageMonitorInfo* monitors) {
  // count and monitors are both required. The number of monitor records written is decided by
  // GetVoltageMonitorInfo.
  return frame::Member(device, NotNull(count, monitors), &QzServiceManager::GetVoltageMonitor,
                       [&](QzVoltageMonitor& s, IQzDevice& d) { return s.GetVoltageMonitorInfo(&d, count, monitors); });
}

QzSmlReturn qzSmlExGetVoltageMonitorInfoByDie(int device, unsigned die, unsigned* count,
                                              QzSmlVoltageMonitorInfo* monitors) {
  // The same two pointers, with the die checked and forwarded first.
  return frame::MemberByDie(
      device, die, NotNull(count, monitors), &QzServiceManager::GetVoltageMonitor,
      [&](QzVoltageMonitor& s, IQzDevice& d) { return s.GetVoltageMonitorInfoOnDie(&d, die, count, monitors); });
}

// Two outputs from one call, while the setter below takes a single value, so reads and writes do
// not mirror each other one to one.
QzSmlReturn qzSmlExGetFanControl(int device, unsigned* value1, unsigned* value2) {
  return frame::Member(device, NotNull(value1, value2), &QzServiceManager::GetFan,
                       [&](QzFan& s, IQzDevice& d) { return s.GetFanControl(&d, value1, value2); });
}

// No pointer to check. The fan members have no die forms in this file.
QzSmlReturn qzSmlExSetFanControl(int device, unsigned value) {
  return frame::Member(device, NotNull(), &QzServiceManager::GetFan,
                       [&](QzFan& s, IQzDevice& d) { return s.SetFanControl(&d, value); });
}

// ---- usage ---------------------------------------------------------------------------

QzSmlReturn qzSmlExGetMemoryUsage(int device, QzSmlMemoryUsageInfo* info) {
  // Whole memory-usage record written to info.
  return frame::Member(device, NotNull(info), &QzServiceManager::GetUtilization,
                       [&](QzUtilization& s, IQzDevice& d) { return s.GetMemoryUsage(&d, info); });
}

QzSmlReturn qzSmlExGetMemoryUsageByDie(int device, unsigned die, QzSmlMemoryUsageInfo* info) {
  // Die form of the memory-usage read.
  return frame::MemberByDie(device, die, NotNull(info), &QzServiceManager::GetUtilization,
                            [&](QzUtilization& s, IQzDevice& d) { return s.GetMemoryUsageOnDie(&d, die, info); });
}

QzSmlReturn qzSmlExGetIpUsage(int device, QzSmlIpUsageInfo* info) {
  // Whole IP usage record.
  return frame::Member(device, NotNull(info), &QzServiceManager::GetUtilization,
                       [&](QzUtilization& s, IQzDevice& d) { return s.GetIpUsage(&d, info); });
}

QzSmlReturn qzSmlExGetIpUsageByDie(int device, unsigned die, QzSmlIpUsageInfo* info) {
  // Die form of the IP usage read.
  return frame::MemberByDie(device, die, NotNull(info), &QzServiceManager::GetUtilization,
                            [&](QzUtilization& s, IQzDevice& d) { return s.GetIpUsageOnDie(&d, die, info); });
}

QzSmlReturn qzSmlExGetDeviceUsage(int device, QzSmlDeviceUsageInfo* info) {
  // Device-level usage record.
  return frame::Member(device, NotNull(info), &QzServiceManager::GetUtilization,
                       [&](QzUtilization& s, IQzDevice& d) { return s.GetDeviceUsage(&d, info); });
}

QzSmlReturn qzSmlExGetDeviceUsageByDie(int device, unsigned die, QzSmlDeviceUsageInfo* info) {
  // Die form of the device usage read.
  return frame::MemberByDie(device, die, NotNull(info), &QzServiceManager::GetUtilization,
                            [&](QzUtilization& s, IQzDevice& d) { return s.GetDeviceUsageOnDie(&d, die, info); });
}

QzSmlReturn qzSmlExGetApUsage(int device, int* values, unsigned* valueCount, unsigned* rowCount) {
  // Three required pointers: the values array and two counts. NotNull lists them in parameter
  // order, and the shape of values is up to GetApUsage.
  return frame::Member(device, NotNull(values, valueCount, rowCount), &QzServiceManager::GetUtilization,
                       [&](QzUtilization& s, IQzDevice& d) { return s.GetApUsage(&d, values, valueCount, rowCount); });
}

QzSmlReturn qzSmlExGetApUsageByDie(int device, unsigned die, int* values, unsigned* valueCount, unsigned* rowCount) {
  // Same three pointers, with the die checked and put first.
  return frame::MemberByDie(
      device, die, NotNull(values, valueCount, rowCount), &QzServiceManager::GetUtilization,
      [&](QzUtilization& s, IQzDevice& d) { return s.GetApUsageOnDie(&d, die, values, valueCount, rowCount); });
}

QzSmlReturn qzSmlExGetEngineUsage(int device, unsigned engine, unsigned* usage) {
  // Goes through ServiceMember with Order::kLookupFirst and NoDie instead of Member, so the order
  // of the frame's checks is chosen here. engine is forwarded unchecked.
  return frame::ServiceMember(Order::kLookupFirst, NotNull(usage), device, frame::NoDie(),
                              &QzServiceManager::GetUtilization,
                              [&](QzUtilization& s, IQzDevice& d) { return s.GetEngineUsage(&d, engine, usage); });
}

QzSmlReturn qzSmlExGetEngineUsageByDie(int device, unsigned die, unsigned engine, int* usage) {
  // The same explicit order, with OnDie(die). usage is int* here but unsigned* in the plain
  // member, each matching its service method, so callers cannot share one variable between the
  // two.
  return frame::ServiceMember(
      Order::kLookupFirst, NotNull(usage), device, frame::OnDie(die), &QzServiceManager::GetUtilization,
      [&](QzUtilization& s, IQzDevice& d) { return s.GetEngineUsageOnDie(&d, die, engine, usage); });
}

// Per-unit VPU status record.
QzSmlReturn qzSmlExGetVpuStatus(int device, QzSmlVpuStatusInfo* info) {
  return frame::Member(device, NotNull(info), &QzServiceManager::GetUtilization,
                       [&](QzUtilization& s, IQzDevice& d) { return s.GetVpuStatus(&d, info); });
}

// The total variant fills the same record type as qzSmlExGetVpuStatus and has no die form.
QzSmlReturn qzSmlExGetVpuStatusTotal(int device, QzSmlVpuStatusInfo* info) {
  return frame::Member(device, NotNull(info), &QzServiceManager::GetUtilization,
                       [&](QzUtilization& s, IQzDevice& d) { return s.GetVpuStatusTotal(&d, info); });
}

// Die form of the VPU status read.
QzSmlReturn qzSmlExGetVpuStatusByDie(int device, unsigned die, QzSmlVpuStatusInfo* info) {
  return frame::MemberByDie(device, die, NotNull(info), &QzServiceManager::GetUtilization,
                            [&](QzUtilization& s, IQzDevice& d) { return s.GetVpuStatusOnDie(&d, die, info); });
}

// Whole switch record read into info.
QzSmlReturn qzSmlExGetUsageSwitch(int device, QzSmlUsageSwitchInfo* info) {
  return frame::Member(device, NotNull(info), &QzServiceManager::GetUtilization,
                       [&](QzUtilization& s, IQzDevice& d) { return s.GetUsageSwitch(&d, info); });
}

// Die form of the switch read.
QzSmlReturn qzSmlExGetUsageSwitchByDie(int device, unsigned die, QzSmlUsageSwitchInfo* info) {
  return frame::MemberByDie(device, die, NotNull(info), &QzServiceManager::GetUtilization,
                            [&](QzUtilization& s, IQzDevice& d) { return s.GetUsageSwitchOnDie(&d, die, info); });
}

// enable is already a bool, so it passes unchanged. qzSmlExSetApUsageSwitch, by contrast, takes an
// unsigned and converts it.
QzSmlReturn qzSmlExSetUsageSwitch(int device, unsigned sw, bool enable) {
  return frame::Member(device, NotNull(), &QzServiceManager::GetUtilization,
                       [&](QzUtilization& s, IQzDevice& d) { return s.SetUsageSwitch(&d, sw, enable); });
}

// Die-scoped switch write; sw goes unchecked.
QzSmlReturn qzSmlExSetUsageSwitchByDie(int device, unsigned die, unsigned sw, bool enable) {
  return frame::MemberByDie(device, die, NotNull(), &QzServiceManager::GetUtilization,
                            [&](QzUtilization& s, IQzDevice& d) { return s.SetUsageSwitchOnDie(&d, die, sw, enable); });
}

// Debug maximum record, a type of its own apart from the plain debug record.
QzSmlReturn qzSmlExGetXpuUsageDebugMax(int device, QzSmlXpuUsageDebugMaxInfo* info) {
  return frame::Member(device, NotNull(info), &QzServiceManager::GetUtilization,
                       [&](QzUtilization& s, IQzDevice& d) { return s.GetXpuUsageDebugMax(&d, info); });
}

// Die form of the debug maximum read.
QzSmlReturn qzSmlExGetXpuUsageDebugMaxByDie(int device, unsigned die, QzSmlXpuUsageDebugMaxInfo* info) {
  return frame::MemberByDie(device, die, NotNull(info), &QzServiceManager::GetUtilization,
                            [&](QzUtilization& s, IQzDevice& d) { return s.GetXpuUsageDebugMaxOnDie(&d, die, info); });
}

// Debug usage record.
QzSmlReturn qzSmlExGetXpuUsageDebug(int device, QzSmlXpuUsageDebugInfo* info) {
  return frame::Member(device, NotNull(info), &QzServiceManager::GetUtilization,
                       [&](QzUtilization& s, IQzDevice& d) { return s.GetXpuUsageDebug(&d, info); });
}

// Die form of the debug usage read.
QzSmlReturn qzSmlExGetXpuUsageDebugByDie(int device, unsigned die, QzSmlXpuUsageDebugInfo* info) {
  return frame::MemberByDie(device, die, NotNull(info), &QzServiceManager::GetUtilization,
                            [&](QzUtilization& s, IQzDevice& d) { return s.GetXpuUsageDebugOnDie(&d, die, info); });
}

// Like the engine-usage readers, this is spelled with Order::kLookupFirst rather than Member.
QzSmlReturn qzSmlExGetApUsageSwitch(int device, unsigned* enabled) {
  return frame::ServiceMember(Order::kLookupFirst, NotNull(enabled), device, frame::NoDie(),
                              &QzServiceManager::GetUtilization,
                              [&](QzUtilization& s, IQzDevice& d) { return s.GetApUsageSwitch(&d, enabled); });
}

// The same explicit order, with OnDie(die) carrying the die.
QzSmlReturn qzSmlExGetApUsageSwitchByDie(int device, unsigned die, unsigned* enabled) {
  return frame::ServiceMember(
      Order::kLookupFirst, NotNull(enabled), device, frame::OnDie(die), &QzServiceManager::GetUtilization,
      [&](QzUtilization& s, IQzDevice& d) { return s.GetApUsageSwitchOnDie(&d, die, enabled); });
}

// enable != 0 turns the unsigned into the bool the service takes: 0 gives false, while 1 and 2
// both give true.
QzSmlReturn qzSmlExSetApUsageSwitch(int device, unsigned enable) {
  return frame::Member(device, NotNull(), &QzServiceManager::GetUtilization,
                       [&](QzUtilization& s, IQzDevice& d) { return s.SetApUsageSwitch(&d, enable != 0); });
}

// The same folding to bool for the die-scoped write.
QzSmlReturn qzSmlExSetApUsageSwitchByDie(int device, unsigned die, unsigned enable) {
  return frame::MemberByDie(
      device, die, NotNull(), &QzServiceManager::GetUtilization,
      [&](QzUtilization& s, IQzDevice& d) { return s.SetApUsageSwitchOnDie(&d, die, enable != 0); });
}

// ---- PCIe ------------------------------------------------------------------------------

QzSmlReturn qzSmlExGetPcieLinkInfo(int device, QzSmlPcieLinkInfo* info) {
  return frame::Member(device, NotNull(info), &QzServiceManager::GetPcie,
                       [&](QzPcie& s, IQzDevice& d) { return s.GetPcieLinkInfo(&d, info); });
}

// Same record type as the current-link read, from a separate service method.
QzSmlReturn qzSmlExGetPcieMaxLinkInfo(int device, QzSmlPcieLinkInfo* info) {
  return frame::Member(device, NotNull(info), &QzServiceManager::GetPcie,
                       [&](QzPcie& s, IQzDevice& d) { return s.GetPcieMaxLinkInfo(&d, info); });
}

// Throughput record written to info.
QzSmlReturn qzSmlExGetPcieThroughput(int device, QzSmlPcieThroughputInfo* info) {
  return frame::Member(device, NotNull(info), &QzServiceManager::GetPcie,
                       [&](QzPcie& s, IQzDevice& d) { return s.GetPcieThroughput(&d, info); });
}

// Upstream bandwidth record.
QzSmlReturn qzSmlExGetPcieUpstreamBandwidth(int device, QzSmlPcieUpstreamBandwidthInfo* info) {
  return frame::Member(device, NotNull(info), &QzServiceManager::GetPcie,
                       [&](QzPcie& s, IQzDevice& d) { return s.GetPcieUpstreamBandwidth(&d, info); });
}

// NotNull(items, count) is extended with PositiveAt(count), a further condition on count. The die
// form below lists the same two pointers without PositiveAt, so the two members do not apply the
// same checks to count.
QzSmlReturn qzSmlExGetPcieDmaBandwidth(int device, QzSmlPcieDmaBandwidthInfo* items, unsigned* count) {
  return frame::Member(device, NotNull(items, count).PositiveAt(count), &QzServiceManager::GetPcie,
                       [&](QzPcie& s, IQzDevice& d) { return s.GetPcieDmaBandwidth(&d, items, count); });
}

// Only the non-null check and the die test apply to count here.
QzSmlReturn qzSmlExGetPcieDmaBandwidthByDie(int device, unsigned die, QzSmlPcieDmaBandwidthInfo* items,
                                            unsigned* count) {
  return frame::MemberByDie(device, die, NotNull(items, count), &QzServiceManager::GetPcie,
                            [&](QzPcie& s, IQzDevice& d) { return s.GetPcieDmaBandwidthOnDie(&d, die, items, count); });
}

// generation is forwarded unchecked, with no die form.
QzSmlReturn qzSmlExSetPcieSpeed(int device, unsigned generation) {
  return frame::Member(device, NotNull(), &QzServiceManager::GetPcie,
                       [&](QzPcie& s, IQzDevice& d) { return s.SetPcieSpeed(&d, generation); });
}

// delay is read as int, while the setter below takes unsigned, so the two types differ between the
// read and the write.
QzSmlReturn qzSmlExGetPcieDelay(int device, int* delay) {
  return frame::Member(device, NotNull(delay), &QzServiceManager::GetPcie,
                       [&](QzPcie& s, IQzDevice& d) { return s.GetPcieDelay(&d, delay); });
}

// delay is forwarded unchecked.
QzSmlReturn qzSmlExSetPcieDelay(int device, unsigned delay) {
  return frame::Member(device, NotNull(), &QzServiceManager::GetPcie,
                       [&](QzPcie& s, IQzDevice& d) { return s.SetPcieDelay(&d, delay); });
}

// The slot id is read as int through slotId.
QzSmlReturn qzSmlExGetPcieSlotId(int device, int* slotId) {
  return frame::Member(device, NotNull(slotId), &QzServiceManager::GetPcie,
                       [&](QzPcie& s, IQzDevice& d) { return s.GetPcieSlotId(&d, slotId); });
}

// ---- inter-GPU link ------------------------------------------------------------------------

QzSmlReturn qzSmlExGetVuroLinkBandwidth(int device, unsigned direction, unsigned* count,
                                        QzSmlVuroLinkBandwidthInfo* ports) {
  // direction goes straight to the service. The frame checks only count and ports.
  return frame::Member(device, NotNull(count, ports), &QzServiceManager::GetVuroLink, [&](QzVuroLink& s, IQzDevice& d) {
    return s.GetVuroLinkBandwidth(&d, direction, count, ports);
  });
}

QzSmlReturn qzSmlExGetVuroLinkBandwidthByDie(int device, unsigned die, unsigned direction, unsigned* count,
                                             QzSmlVuroLinkBandwidthInfo* ports) {
  // Die form of the bandwidth read, in the order die, direction, count, ports.
  return frame::MemberByDie(
      device, die, NotNull(count, ports), &QzServiceManager::GetVuroLink,
      [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkBandwidthOnDie(&d, die, direction, count, ports); });
}

QzSmlReturn qzSmlExGetVuroLinkTrafficStat(int device, unsigned direction, unsigned* count,
                                          QzSmlVuroLinkTrafficInfo* ports) {
  // Same shape as the bandwidth read, but it fills traffic records.
  return frame::Member(device, NotNull(count, ports), &QzServiceManager::GetVuroLink, [&](QzVuroLink& s, IQzDevice& d) {
    return s.GetVuroLinkTrafficStat(&d, direction, count, ports);
  });
}

QzSmlReturn qzSmlExGetVuroLinkTrafficStatByDie(int device, unsigned die, unsigned direction, unsigned* count,
                                               QzSmlVuroLinkTrafficInfo* ports) {
  // Die form of the traffic read.
  return frame::MemberByDie(
      device, die, NotNull(count, ports), &QzServiceManager::GetVuroLink,
      [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkTrafficStatOnDie(&d, die, direction, count, ports); });
}

// counters are unsigned long, unlike the other outputs here, and count is checked along with them.
QzSmlReturn qzSmlExGetVuroLinkAerCount(int device, unsigned* count, unsigned long* counters) {
  return frame::Member(device, NotNull(count, counters), &QzServiceManager::GetVuroLink,
                       [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkAerCount(&d, count, counters); });
}

// Die form of the AER count read.
QzSmlReturn qzSmlExGetVuroLinkAerCountByDie(int device, unsigned die, unsigned* count, unsigned long* counters) {
  return frame::MemberByDie(
      device, die, NotNull(count, counters), &QzServiceManager::GetVuroLink,
      [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkAerCountOnDie(&d, die, count, counters); });
}

// The plain reader fills an int array, while the die form below fills QzSmlVuroLinkInfo records
// with a count, so the two are not interchangeable.
QzSmlReturn qzSmlExGetVuroLinkInfo(int device, int* values) {
  return frame::Member(device, NotNull(values), &QzServiceManager::GetVuroLink,
                       [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkInfo(&d, values); });
}

// Here NotNull lists ports before count, following the parameter order.
QzSmlReturn qzSmlExGetVuroLinkInfoByDie(int device, unsigned die, QzSmlVuroLinkInfo* ports, unsigned* count) {
  return frame::MemberByDie(device, die, NotNull(ports, count), &QzServiceManager::GetVuroLink,
                            [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkInfoOnDie(&d, die, ports, count); });
}

// Topology values come back as unsigned.
QzSmlReturn qzSmlExGetVuroLinkTopology(int device, unsigned* values) {
  return frame::Member(device, NotNull(values), &QzServiceManager::GetVuroLink,
                       [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkTopology(&d, values); });
}

// Die form of the topology read.
QzSmlReturn qzSmlExGetVuroLinkTopologyByDie(int device, unsigned die, unsigned* values) {
  return frame::MemberByDie(device, die, NotNull(values), &QzServiceManager::GetVuroLink,
                            [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkTopologyOnDie(&d, die, values); });
}

// Three outputs (value, a text buffer and its length), all required to be non-null. How len is
// used is up to GetVuroLinkControl.
QzSmlReturn qzSmlExGetVuroLinkControl(int device, int* value, char* text, unsigned* len) {
  return frame::Member(device, NotNull(value, text, len), &QzServiceManager::GetVuroLink,
                       [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkControl(&d, value, text, len); });
}

// Die form with the same three pointers.
QzSmlReturn qzSmlExGetVuroLinkControlByDie(int device, unsigned die, int* value, char* text, unsigned* len) {
  return frame::MemberByDie(
      device, die, NotNull(value, text, len), &QzServiceManager::GetVuroLink,
      [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkControlOnDie(&d, die, value, text, len); });
}

// value is forwarded unchecked.
QzSmlReturn qzSmlExSetVuroLinkControl(int device, unsigned value) {
  return frame::Member(device, NotNull(), &QzServiceManager::GetVuroLink,
                       [&](QzVuroLink& s, IQzDevice& d) { return s.SetVuroLinkControl(&d, value); });
}

// Die-scoped control write.
QzSmlReturn qzSmlExSetVuroLinkControlByDie(int device, unsigned die, unsigned value) {
  return frame::MemberByDie(device, die, NotNull(), &QzServiceManager::GetVuroLink,
                            [&](QzVuroLink& s, IQzDevice& d) { return s.SetVuroLinkControlOnDie(&d, die, value); });
}

// status and count are both required.
QzSmlReturn qzSmlExGetVuroLinkStatus(int device, int* status, unsigned* count) {
  return frame::Member(device, NotNull(status, count), &QzServiceManager::GetVuroLink,
                       [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkStatus(&d, status, count); });
}

// Die form of the status read.
QzSmlReturn qzSmlExGetVuroLinkStatusByDie(int device, unsigned die, int* status, unsigned* count) {
  return frame::MemberByDie(
      device, die, NotNull(status, count), &QzServiceManager::GetVuroLink,
      [&](QzVuroLink& s, IQzDevice& d) { return s.GetVuroLinkStatusOnDie(&d, die, status, count); });
}

// ---- Ethernet, optical modules, harvest -----------------------------------------------------

QzSmlReturn qzSmlExGetEthBandwidth(int device, QzSmlEthBandwidthInfo* info) {
  // Ethernet members have no die forms in this file.
  return frame::Member(device, NotNull(info), &QzServiceManager::GetEth,
                       [&](QzEth& s, IQzDevice& d) { return s.GetEthBandwidth(&d, info); });
}

// cells goes with rows and cols, and all three must be non-null.
QzSmlReturn qzSmlExGetEthSerdesSnr(int device, QzSmlEthSerdesSnrInfo* cells, unsigned* rows, unsigned* cols) {
  return frame::Member(device, NotNull(cells, rows, cols), &QzServiceManager::GetEth,
                       [&](QzEth& s, IQzDevice& d) { return s.GetEthSerdesSnr(&d, cells, rows, cols); });
}

// modules and count are required. The number of entries written is decided by the service.
QzSmlReturn qzSmlExGetOpticalModuleStatus(int device, QzSmlOpticalModuleStatusInfo* modules, unsigned* count) {
  return frame::Member(device, NotNull(modules, count), &QzServiceManager::GetOpticalModule,
                       [&](QzOpticalModule& s, IQzDevice& d) { return s.GetOpticalModuleStatus(&d, modules, count); });
}

// Same shape as the status read, filling info records.
QzSmlReturn qzSmlExGetOpticalModuleInfo(int device, QzSmlOpticalModuleInfo* modules, unsigned* count) {
  return frame::Member(device, NotNull(modules, count), &QzServiceManager::GetOpticalModule,
                       [&](QzOpticalModule& s, IQzDevice& d) { return s.GetOpticalModuleInfo(&d, modules, count); });
}

// Register reads for the modules, with the same pointer pair checked.
QzSmlReturn qzSmlExReadOpticalModuleRegisters(int device, QzSmlOpticalModuleRegisterInfo* modules, unsigned* count) {
  return frame::Member(
      device, NotNull(modules, count), &QzServiceManager::GetOpticalModule,
      [&](QzOpticalModule& s, IQzDevice& d) { return s.ReadOpticalModuleRegisters(&d, modules, count); });
}

// Only text is checked and passed. Unlike qzSmlExGetVuroLinkControl, no length goes with the
// buffer.
QzSmlReturn qzSmlExGetHarvestInfo(int device, char* text) {
  return frame::Member(device, NotNull(text), &QzServiceManager::GetHarvest,
                       [&](QzHarvest& s, IQzDevice& d) { return s.GetHarvestInfo(&d, text); });
}
