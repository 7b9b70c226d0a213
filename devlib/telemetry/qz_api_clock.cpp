// Members of the flat API over the clock and DPM services.
#include "core/qz_api_frame.h"
#include "core/qz_service_manager.h"
#include "qzsml.h"

using qzsml::IQzDevice;
using qzsml::QzClock;
using qzsml::QzDpm;
using qzsml::QzServiceManager;
namespace frame = qzsml::frame;

namespace {

// Plain and ByDie members of each service: body(Service&, IQzDevice*).
template <class Body>
QzSmlReturn Clock(int device, const frame::Args& args, Body&& body) {
  // Hands device and args to frame::Member together with the manager's clock getter. The lambda
  // turns the device reference it receives into the pointer that every QzClock method here takes.
  return frame::Member(device, args, &QzServiceManager::GetClock,
                       [&](QzClock& s, IQzDevice& d) { return body(s, &d); });
}
// Same as Clock but through frame::MemberByDie. The die reaches the frame here and the service
// method again through each body, so both must get the same value.
template <class Body>
QzSmlReturn ClockByDie(int device, unsigned die, const frame::Args& args, Body&& body) {
  return frame::MemberByDie(device, die, args, &QzServiceManager::GetClock,
                            [&](QzClock& s, IQzDevice& d) { return body(s, &d); });
}
// Same adapter for the DPM service, reached through QzServiceManager::GetDpm.
template <class Body>
QzSmlReturn Dpm(int device, const frame::Args& args, Body&& body) {
  return frame::Member(device, args, &QzServiceManager::GetDpm, [&](QzDpm& s, IQzDevice& d) { return body(s, &d); });
}
// DPM form of ClockByDie; the die again goes both to the frame and to the OnDie method.
template <class Body>
QzSmlReturn DpmByDie(int device, unsigned die, const frame::Args& args, Body&& body) {
  return frame::MemberByDie(device, die, args, &QzServiceManager::GetDpm,
                            [&](QzDpm& s, IQzDevice& d) { return body(s, &d); });
}

}  // namespace

extern "C" {

// ---- clocks ----------------------------------------------------------------

QzSmlReturn qzSmlExGetClockInfo(int device, QzSmlClockInfo* out) {
  // Every member below lists exactly its pointer parameters in frame::NotNull, and members without
  // pointers pass an empty NotNull(). A new output parameter must be added there as well.
  return Clock(device, frame::NotNull(out), [&](QzClock& s, IQzDevice* d) { return s.GetClockInfo(d, out); });
}

// Unlike the other clock ByDie members, this one does not go through ClockByDie.
QzSmlReturn qzSmlExGetClockInfoByDie(int device, unsigned die, QzSmlClockInfo* out) {
  // Calls frame::ServiceMember directly with Order::kNoDieCheck and OnDie(die). Its die handling
  // therefore differs from MemberByDie's.
  return frame::ServiceMember(frame::Order::kNoDieCheck, frame::NotNull(out), device, frame::OnDie(die),
                              &QzServiceManager::GetClock,
                              [&](QzClock& s, IQzDevice& d) { return s.GetClockInfoOnDie(&d, die, out); });
}

QzSmlReturn qzSmlExGetClockStatus(int device, QzSmlClockInfo* clocks, QzSmlClockStatusInfo* status) {
  // Both records are listed because the service fills clocks and status in one call.
  return Clock(device, frame::NotNull(clocks, status),
               [&](QzClock& s, IQzDevice* d) { return s.GetClockStatus(d, clocks, status); });
}

QzSmlReturn qzSmlExGetClockStatusByDie(int device, unsigned die, QzSmlClockInfo* clocks, QzSmlClockStatusInfo* status) {
  return ClockByDie(device, die, frame::NotNull(clocks, status),
                    [&](QzClock& s, IQzDevice* d) { return s.GetClockStatusOnDie(d, die, clocks, status); });
}

QzSmlReturn qzSmlExGetDomainClocks(int device, unsigned domain, unsigned* count, int* values) {
  // Here count comes before values. The DPM level members take values before count, and NotNull
  // follows each signature's order.
  return Clock(device, frame::NotNull(count, values),
               [&](QzClock& s, IQzDevice* d) { return s.GetDomainClocks(d, domain, count, values); });
}

QzSmlReturn qzSmlExGetDomainClocksByDie(int device, unsigned die, unsigned domain, unsigned* count, int* values) {
  return ClockByDie(device, die, frame::NotNull(count, values),
                    [&](QzClock& s, IQzDevice* d) { return s.GetDomainClocksOnDie(d, die, domain, count, values); });
}

QzSmlReturn qzSmlExGetPmDecreaseSources(int device, unsigned long* mask) {
  // The mask is an unsigned long, whose width follows the platform's C ABI.
  return Clock(device, frame::NotNull(mask), [&](QzClock& s, IQzDevice* d) { return s.GetPmDecreaseSources(d, mask); });
}

QzSmlReturn qzSmlExGetPmDecreaseSourcesByDie(int device, unsigned die, unsigned long* mask) {
  return ClockByDie(device, die, frame::NotNull(mask),
                    [&](QzClock& s, IQzDevice* d) { return s.GetPmDecreaseSourcesOnDie(d, die, mask); });
}

QzSmlReturn qzSmlExSetClock(int device, unsigned domain, unsigned frequency, int* achieved) {
  // The frequency is passed on unchanged, and the service writes its outcome into achieved.
  return Clock(device, frame::NotNull(achieved),
               [&](QzClock& s, IQzDevice* d) { return s.SetClock(d, domain, frequency, achieved); });
}

QzSmlReturn qzSmlExSetClockByDie(int device, unsigned die, unsigned domain, unsigned frequency, int* achieved) {
  return ClockByDie(device, die, frame::NotNull(achieved),
                    [&](QzClock& s, IQzDevice* d) { return s.SetClockOnDie(d, die, domain, frequency, achieved); });
}

QzSmlReturn qzSmlExSetLevelClock(int device, unsigned domain, unsigned level, unsigned frequency, int* achieved,
                                 int* vco) {
  // Two outputs, achieved and vco, must both be given.
  return Clock(device, frame::NotNull(achieved, vco),
               [&](QzClock& s, IQzDevice* d) { return s.SetLevelClock(d, domain, level, frequency, achieved, vco); });
}

QzSmlReturn qzSmlExSetLevelClockByDie(int device, unsigned die, unsigned domain, unsigned level, unsigned frequency,
                                      int* achieved, int* vco) {
  // The level form adds both the level and the frequency to the die-specific call.
  return ClockByDie(device, die, frame::NotNull(achieved, vco), [&](QzClock& s, IQzDevice* d) {
    return s.SetLevelClockOnDie(d, die, domain, level, frequency, achieved, vco);
  });
}

QzSmlReturn qzSmlExRunClockDebug(int device, unsigned domain, unsigned level, int* result) {
  // result is the only output and is written by the service.
  return Clock(device, frame::NotNull(result),
               [&](QzClock& s, IQzDevice* d) { return s.RunClockDebug(d, domain, level, result); });
}

QzSmlReturn qzSmlExRunClockDebugByDie(int device, unsigned die, unsigned domain, unsigned level, int* result) {
  // Die-specific debug run; domain and level are passed through as given.
  return ClockByDie(device, die, frame::NotNull(result),
                    [&](QzClock& s, IQzDevice* d) { return s.RunClockDebugOnDie(d, die, domain, level, result); });
}

QzSmlReturn qzSmlExGetSpreadSpectrum(int device, QzSmlSpreadSpectrumInfo* out) {
  // Reads spread-spectrum settings through frame::ServiceMember with Order::kLookupFirst and
  // NoDie() instead of the Clock helper.
  return frame::ServiceMember(frame::Order::kLookupFirst, frame::NotNull(out), device, frame::NoDie(),
                              &QzServiceManager::GetClock,
                              [&](QzClock& s, IQzDevice& d) { return s.GetSpreadSpectrum(&d, out); });
}

QzSmlReturn qzSmlExGetSpreadSpectrumByDie(int device, unsigned die, QzSmlSpreadSpectrumInfo* out) {
  // Same order as the plain read, with OnDie(die) in place of NoDie().
  return frame::ServiceMember(frame::Order::kLookupFirst, frame::NotNull(out), device, frame::OnDie(die),
                              &QzServiceManager::GetClock,
                              [&](QzClock& s, IQzDevice& d) { return s.GetSpreadSpectrumOnDie(&d, die, out); });
}

QzSmlReturn qzSmlExSetSpreadSpectrum(int device, unsigned domain, QzSmlSpreadSpectrumSettingInfo setting) {
  // The setting record is passed by value, so no pointer is listed.
  return Clock(device, frame::NotNull(),
               [&](QzClock& s, IQzDevice* d) { return s.SetSpreadSpectrum(d, domain, setting); });
}

QzSmlReturn qzSmlExSetSpreadSpectrumByDie(int device, unsigned die, unsigned domain,
                                          QzSmlSpreadSpectrumSettingInfo setting) {
  // Die-specific write of the same by-value setting.
  return ClockByDie(device, die, frame::NotNull(),
                    [&](QzClock& s, IQzDevice* d) { return s.SetSpreadSpectrumOnDie(d, die, domain, setting); });
}

QzSmlReturn qzSmlExResetSpreadSpectrum(int device, unsigned domain) {
  // A reset takes only the domain.
  return Clock(device, frame::NotNull(), [&](QzClock& s, IQzDevice* d) { return s.ResetSpreadSpectrum(d, domain); });
}

QzSmlReturn qzSmlExResetSpreadSpectrumByDie(int device, unsigned die, unsigned domain) {
  // Die-specific reset, again with no outputs.
  return ClockByDie(device, die, frame::NotNull(),
                    [&](QzClock& s, IQzDevice* d) { return s.ResetSpreadSpectrumOnDie(d, die, domain); });
}

// ---- DPM ----------------------------------------------------------------------

QzSmlReturn qzSmlExGetDpmClockTable(int device, QzSmlDpmTableInfo* out) {
  // The DPM members mirror the clock members, going through Dpm and DpmByDie.
  return Dpm(device, frame::NotNull(out), [&](QzDpm& s, IQzDevice* d) { return s.GetDpmClockTable(d, out); });
}

QzSmlReturn qzSmlExGetDpmClockTableByDie(int device, unsigned die, QzSmlDpmTableInfo* out) {
  return DpmByDie(device, die, frame::NotNull(out),
                  [&](QzDpm& s, IQzDevice* d) { return s.GetDpmClockTableOnDie(d, die, out); });
}

QzSmlReturn qzSmlExGetDpmVoltageTable(int device, QzSmlDpmTableInfo* out) {
  return Dpm(device, frame::NotNull(out), [&](QzDpm& s, IQzDevice* d) { return s.GetDpmVoltageTable(d, out); });
}

QzSmlReturn qzSmlExGetDpmVoltageTableByDie(int device, unsigned die, QzSmlDpmTableInfo* out) {
  return DpmByDie(device, die, frame::NotNull(out),
                  [&](QzDpm& s, IQzDevice* d) { return s.GetDpmVoltageTableOnDie(d, die, out); });
}

QzSmlReturn qzSmlExGetDpmClockLevels(int device, unsigned domain, int* values, unsigned* count) {
  // values before count, in the reverse order of qzSmlExGetDomainClocks.
  return Dpm(device, frame::NotNull(values, count),
             [&](QzDpm& s, IQzDevice* d) { return s.GetDpmClockLevels(d, domain, values, count); });
}

QzSmlReturn qzSmlExGetDpmClockLevelsByDie(int device, unsigned die, unsigned domain, int* values, unsigned* count) {
  return DpmByDie(device, die, frame::NotNull(values, count),
                  [&](QzDpm& s, IQzDevice* d) { return s.GetDpmClockLevelsOnDie(d, die, domain, values, count); });
}

QzSmlReturn qzSmlExGetDpmVoltageLevels(int device, unsigned domain, int* values, unsigned* count) {
  // Voltage levels share the clock-level signature and order.
  return Dpm(device, frame::NotNull(values, count),
             [&](QzDpm& s, IQzDevice* d) { return s.GetDpmVoltageLevels(d, domain, values, count); });
}

QzSmlReturn qzSmlExGetDpmVoltageLevelsByDie(int device, unsigned die, unsigned domain, int* values, unsigned* count) {
  return DpmByDie(device, die, frame::NotNull(values, count),
                  [&](QzDpm& s, IQzDevice* d) { return s.GetDpmVoltageLevelsOnDie(d, die, domain, values, count); });
}

QzSmlReturn qzSmlExGetPerfLevels(int device, QzSmlPerfLevelInfo* out) {
  // Fills the whole performance-level record of the device.
  return Dpm(device, frame::NotNull(out), [&](QzDpm& s, IQzDevice* d) { return s.GetPerfLevels(d, out); });
}

QzSmlReturn qzSmlExGetPerfLevelsByDie(int device, unsigned die, QzSmlPerfLevelInfo* out) {
  return DpmByDie(device, die, frame::NotNull(out),
                  [&](QzDpm& s, IQzDevice* d) { return s.GetPerfLevelsOnDie(d, die, out); });
}

QzSmlReturn qzSmlExGetPerfLevel(int device, unsigned domain, int* level) {
  // The level is read through an int pointer but written by SetPerfLevel as an unsigned.
  return Dpm(device, frame::NotNull(level), [&](QzDpm& s, IQzDevice* d) { return s.GetPerfLevel(d, domain, level); });
}

QzSmlReturn qzSmlExGetPerfLevelByDie(int device, unsigned die, unsigned domain, int* level) {
  return DpmByDie(device, die, frame::NotNull(level),
                  [&](QzDpm& s, IQzDevice* d) { return s.GetPerfLevelOnDie(d, die, domain, level); });
}

QzSmlReturn qzSmlExSetPerfLevel(int device, unsigned domain, unsigned level) {
  // The set form has no outputs, so NotNull() is empty.
  return Dpm(device, frame::NotNull(), [&](QzDpm& s, IQzDevice* d) { return s.SetPerfLevel(d, domain, level); });
}

QzSmlReturn qzSmlExSetPerfLevelByDie(int device, unsigned die, unsigned domain, unsigned level) {
  return DpmByDie(device, die, frame::NotNull(),
                  [&](QzDpm& s, IQzDevice* d) { return s.SetPerfLevelOnDie(d, die, domain, level); });
}

QzSmlReturn qzSmlExGetDpmLevelCountInfo(int device, QzSmlDpmLevelCountInfo* out) {
  // Among these members only the V2 record also has a ByDie form.
  return Dpm(device, frame::NotNull(out), [&](QzDpm& s, IQzDevice* d) { return s.GetDpmLevelCountInfo(d, out); });
}

QzSmlReturn qzSmlExGetDpmLevelCountInfoV2(int device, QzSmlDpmLevelCountInfoV2* out) {
  // The V2 record goes to its own service method, separate from the first record's.
  return Dpm(device, frame::NotNull(out), [&](QzDpm& s, IQzDevice* d) { return s.GetDpmLevelCountInfoV2(d, out); });
}

QzSmlReturn qzSmlExGetDpmLevelCountInfoV2ByDie(int device, unsigned die, QzSmlDpmLevelCountInfoV2* out) {
  return DpmByDie(device, die, frame::NotNull(out),
                  [&](QzDpm& s, IQzDevice* d) { return s.GetDpmLevelCountInfoV2OnDie(d, die, out); });
}

QzSmlReturn qzSmlExGetDpmLevelCount(int device, unsigned domain, int* count) {
  // The count here is an int pointer, unlike the unsigned count of the level lists.
  return Dpm(device, frame::NotNull(count),
             [&](QzDpm& s, IQzDevice* d) { return s.GetDpmLevelCount(d, domain, count); });
}

QzSmlReturn qzSmlExGetDpmLevelCountByDie(int device, unsigned die, unsigned domain, int* count) {
  return DpmByDie(device, die, frame::NotNull(count),
                  [&](QzDpm& s, IQzDevice* d) { return s.GetDpmLevelCountOnDie(d, die, domain, count); });
}

QzSmlReturn qzSmlExSetDpmLevelCount(int device, unsigned domain, unsigned maxLevel) {
  // maxLevel is passed on as given.
  return Dpm(device, frame::NotNull(), [&](QzDpm& s, IQzDevice* d) { return s.SetDpmLevelCount(d, domain, maxLevel); });
}

QzSmlReturn qzSmlExSetDpmLevelCountByDie(int device, unsigned die, unsigned domain, unsigned maxLevel) {
  return DpmByDie(device, die, frame::NotNull(),
                  [&](QzDpm& s, IQzDevice* d) { return s.SetDpmLevelCountOnDie(d, die, domain, maxLevel); });
}

QzSmlReturn qzSmlExGetDpmInterval(int device, unsigned short* interval) {
  // Reading the interval takes no domain, while setting it does.
  return Dpm(device, frame::NotNull(interval), [&](QzDpm& s, IQzDevice* d) { return s.GetDpmInterval(d, interval); });
}

QzSmlReturn qzSmlExGetDpmIntervalByDie(int device, unsigned die, unsigned short* interval) {
  return DpmByDie(device, die, frame::NotNull(interval),
                  [&](QzDpm& s, IQzDevice* d) { return s.GetDpmIntervalOnDie(d, die, interval); });
}

QzSmlReturn qzSmlExSetDpmInterval(int device, unsigned domain, unsigned short interval) {
  // The interval is an unsigned short on both the read and the write side.
  return Dpm(device, frame::NotNull(), [&](QzDpm& s, IQzDevice* d) { return s.SetDpmInterval(d, domain, interval); });
}

QzSmlReturn qzSmlExSetDpmIntervalByDie(int device, unsigned die, unsigned domain, unsigned short interval) {
  return DpmByDie(device, die, frame::NotNull(),
                  [&](QzDpm& s, IQzDevice* d) { return s.SetDpmIntervalOnDie(d, die, domain, interval); });
}

QzSmlReturn qzSmlExGetDpmCounters(int device, unsigned long* counters, unsigned* counts) {
  // Both counters and counts are outputs.
  return Dpm(device, frame::NotNull(counters, counts),
             [&](QzDpm& s, IQzDevice* d) { return s.GetDpmCounters(d, counters, counts); });
}

QzSmlReturn qzSmlExGetDpmCountersByDie(int device, unsigned die, unsigned long* counters, unsigned* counts) {
  return DpmByDie(device, die, frame::NotNull(counters, counts),
                  [&](QzDpm& s, IQzDevice* d) { return s.GetDpmCountersOnDie(d, die, counters, counts); });
}

QzSmlReturn qzSmlExSetDpmCounterDomain(int device, unsigned domain) {
  // Selects the counter domain and has no outputs.
  return Dpm(device, frame::NotNull(), [&](QzDpm& s, IQzDevice* d) { return s.SetDpmCounterDomain(d, domain); });
}

QzSmlReturn qzSmlExSetDpmCounterDomainByDie(int device, unsigned die, unsigned domain) {
  // Die-specific counterpart of qzSmlExSetDpmCounterDomain.
  return DpmByDie(device, die, frame::NotNull(),
                  [&](QzDpm& s, IQzDevice* d) { return s.SetDpmCounterDomainOnDie(d, die, domain); });
}

}  // extern "C"
