// Flat API members of the power and internal power-management services.
// Each member is the common frame (9 null pointer, 6 no device, 7 die not
// below the die count) and one service operation; the few that fix an
// argument or hand out one value of a record say so.
#include "core/qz_api_frame.h"
#include "core/qz_service_manager.h"
#include "qzsml.h"

using qzsml::IQzDevice;
using qzsml::QzPower;
using qzsml::QzPowerInternal;
using qzsml::QzServiceManager;
namespace frame = qzsml::frame;

namespace {

// Member-function pointer to the manager's GetPower getter. Each member that passes it gets the
// QzPower object as its lambda's first argument, so those lambdas take QzPower&.
constexpr auto kPower = &QzServiceManager::GetPower;
// The same for GetPowerInternal: members that pass kInternal write lambdas taking
// QzPowerInternal&. Moving a member from one service to the other means changing both this
// constant and the lambda's parameter type.
constexpr auto kInternal = &QzServiceManager::GetPowerInternal;

// The DDC value members read the whole DDC configuration into a record of
// their own (value-initialised) and hand out its fourth value on success;
// on failure *value stays as it was.
QzSmlReturn HandOutDdcValue(QzSmlReturn rc, const QzSmlDidtInfo& ddc, unsigned* value) {
  // rc goes back unchanged, so the caller sees exactly the code that GetDidtDdcConfig or its OnDie
  // form returned. values[3] is always read from the caller's local record, never from caller
  // memory. Because that record was value-initialised, a successful read that leaves index 3
  // untouched still hands out 0 rather than leftover stack contents.
  if (rc == QZ_SML_SUCCESS) *value = static_cast<unsigned>(ddc.values[3]);
  return rc;
}

}  // namespace

extern "C" {

// rail reaches GetPmbusRailInfo unchecked. Only values is listed in NotNull, so a null values is
// the one pointer error the frame can raise. How many ints values must hold is the service's
// business, not this layer's.
QzSmlReturn qzSmlExGetPmbusRailInfo(int device, unsigned rail, int* values) {
  return frame::Member(device, frame::NotNull(values), kPower,
                       [&](QzPower& s, IQzDevice& d) { return s.GetPmbusRailInfo(&d, rail, values); });
}

// die is used twice. MemberByDie checks it against the device, and the lambda passes the same die
// on to GetPmbusRailInfoOnDie. rail and values follow as in the plain member.
QzSmlReturn qzSmlExGetPmbusRailInfoByDie(int device, unsigned die, unsigned rail, int* values) {
  return frame::MemberByDie(device, die, frame::NotNull(values), kPower,
                            [&](QzPower& s, IQzDevice& d) { return s.GetPmbusRailInfoOnDie(&d, die, rail, values); });
}

// Both count and ways are listed, so either being null fails the call. The number of
// QzSmlBoardWayElectricInfo entries written is decided by GetBoardPowerInfo. The internal-service
// board readers further down take no count at all.
QzSmlReturn qzSmlExGetBoardPowerInfo(int device, unsigned* count, QzSmlBoardWayElectricInfo* ways) {
  return frame::Member(device, frame::NotNull(count, ways), kPower,
                       [&](QzPower& s, IQzDevice& d) { return s.GetBoardPowerInfo(&d, count, ways); });
}

// NotNull lists values before count, following this parameter list, which is the reverse of
// qzSmlExGetBoardPowerInfo. ip goes to the service as given.
QzSmlReturn qzSmlExGetIpPowerState(int device, unsigned ip, int* values, unsigned* count) {
  return frame::Member(device, frame::NotNull(values, count), kPower,
                       [&](QzPower& s, IQzDevice& d) { return s.GetIpPowerState(&d, ip, values, count); });
}

QzSmlReturn qzSmlExGetIpPowerStateByDie(int device, unsigned die, unsigned ip, int* values, unsigned* count) {
  // The die form of the IP power-state read. The die passes MemberByDie's check and is then
  // forwarded ahead of ip.
  return frame::MemberByDie(device, die, frame::NotNull(values, count), kPower, [&](QzPower& s, IQzDevice& d) {
    return s.GetIpPowerStateOnDie(&d, die, ip, values, count);
  });
}

// The frame writes nothing here; capability is filled only by GetCapability. When the frame
// rejects the call, the caller's value stays as it was.
QzSmlReturn qzSmlExGetCapability(int device, unsigned* capability) {
  return frame::Member(device, frame::NotNull(capability), kPower,
                       [&](QzPower& s, IQzDevice& d) { return s.GetCapability(&d, capability); });
}

// enabled is an out-parameter read back from GetHighPowerMode. The setters below take the flag by
// value instead.
QzSmlReturn qzSmlExGetHighPowerMode(int device, unsigned* enabled) {
  return frame::Member(device, frame::NotNull(enabled), kPower,
                       [&](QzPower& s, IQzDevice& d) { return s.GetHighPowerMode(&d, enabled); });
}

// Die-scoped read of the same flag. The die must pass MemberByDie before GetHighPowerModeOnDie
// receives it.
QzSmlReturn qzSmlExGetHighPowerModeByDie(int device, unsigned die, unsigned* enabled) {
  return frame::MemberByDie(device, die, frame::NotNull(enabled), kPower,
                            [&](QzPower& s, IQzDevice& d) { return s.GetHighPowerModeOnDie(&d, die, enabled); });
}

// NotNull() with no arguments: a setter has no pointer to check, so the device is the frame's only
// guard. enable is forwarded as given, so 2 reaches the service as 2. qzSmlExSetApUsageSwitch, by
// contrast, folds its flag to a bool first.
QzSmlReturn qzSmlExSetHighPowerMode(int device, unsigned enable) {
  return frame::Member(device, frame::NotNull(), kPower,
                       [&](QzPower& s, IQzDevice& d) { return s.SetHighPowerMode(&d, enable); });
}

// Die-scoped setter with no pointers, so the frame checks only the device and the die. enable
// passes through unconverted.
QzSmlReturn qzSmlExSetHighPowerModeByDie(int device, unsigned die, unsigned enable) {
  return frame::MemberByDie(device, die, frame::NotNull(), kPower,
                            [&](QzPower& s, IQzDevice& d) { return s.SetHighPowerModeOnDie(&d, die, enable); });
}

// The first member on the internal service. Both outputs are required to be non-null, even when a
// caller needs only one of them.
QzSmlReturn qzSmlExGetCoarseClockGating(int device, unsigned* value1, unsigned* value2) {
  return frame::Member(device, frame::NotNull(value1, value2), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetCoarseClockGating(&d, value1, value2); });
}

// The die variant of the coarse-gating read. The die is both checked by the frame and forwarded to
// GetCoarseClockGatingOnDie.
QzSmlReturn qzSmlExGetCoarseClockGatingByDie(int device, unsigned die, unsigned* value1, unsigned* value2) {
  return frame::MemberByDie(
      device, die, frame::NotNull(value1, value2), kInternal,
      [&](QzPowerInternal& s, IQzDevice& d) { return s.GetCoarseClockGatingOnDie(&d, die, value1, value2); });
}

// ip, value1 and value2 are forwarded as given. The reader above takes no ip, so reads and writes
// are not shaped alike.
QzSmlReturn qzSmlExSetCoarseClockGating(int device, unsigned ip, unsigned value1, unsigned value2) {
  return frame::Member(device, frame::NotNull(), kInternal, [&](QzPowerInternal& s, IQzDevice& d) {
    return s.SetCoarseClockGating(&d, ip, value1, value2);
  });
}

// The argument order die, ip, value1, value2 is the plain setter's order with the die put first.
// Nothing here is range-checked apart from the die.
QzSmlReturn qzSmlExSetCoarseClockGatingByDie(int device, unsigned die, unsigned ip, unsigned value1, unsigned value2) {
  return frame::MemberByDie(device, die, frame::NotNull(), kInternal, [&](QzPowerInternal& s, IQzDevice& d) {
    return s.SetCoarseClockGatingOnDie(&d, die, ip, value1, value2);
  });
}

// rail and millivolts go straight to SetRailVoltage. This layer enforces no range on either.
QzSmlReturn qzSmlExSetRailVoltage(int device, unsigned rail, unsigned millivolts) {
  return frame::Member(device, frame::NotNull(), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetRailVoltage(&d, rail, millivolts); });
}

// The by-die member sets rail 1 (core).
QzSmlReturn qzSmlExSetRailVoltageByDie(int device, unsigned die, unsigned millivolts) {
  // The literal 1 takes the place of the rail that the plain member accepts from its caller. A
  // die-scoped write to any other rail has no member in this file.
  return frame::MemberByDie(device, die, frame::NotNull(), kInternal, [&](QzPowerInternal& s, IQzDevice& d) {
    return s.SetRailVoltageOnDie(&d, die, 1, millivolts);
  });
}

// A whole-record read into the caller's out. No size travels with it, so the record type alone
// fixes how much is written.
QzSmlReturn qzSmlExGetIpPowerStateInfo(int device, QzSmlIpPowerStateInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetIpPowerStateInfo(&d, out); });
}

// The die form of the record read. The die is checked, then forwarded with the same out pointer.
QzSmlReturn qzSmlExGetIpPowerStateInfoByDie(int device, unsigned die, QzSmlIpPowerStateInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.GetIpPowerStateInfoOnDie(&d, die, out); });
}

// Medium gating takes a single value per ip, where coarse gating takes two.
QzSmlReturn qzSmlExSetMediumClockGating(int device, unsigned ip, unsigned value) {
  return frame::Member(device, frame::NotNull(), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetMediumClockGating(&d, ip, value); });
}

// The die-scoped medium-gating write, in the order die, ip, value.
QzSmlReturn qzSmlExSetMediumClockGatingByDie(int device, unsigned die, unsigned ip, unsigned value) {
  return frame::MemberByDie(device, die, frame::NotNull(), kInternal, [&](QzPowerInternal& s, IQzDevice& d) {
    return s.SetMediumClockGatingOnDie(&d, die, ip, value);
  });
}

// request is input (const) and value is output. Both must be non-null, so a caller cannot pass a
// null request to mean "no request".
QzSmlReturn qzSmlExReadPd(int device, const int* request, unsigned* value) {
  return frame::Member(device, frame::NotNull(request, value), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.ReadPd(&d, request, value); });
}

// Same checks as the plain read, plus the die test. request is forwarded without being read here.
QzSmlReturn qzSmlExReadPdByDie(int device, unsigned die, const int* request, unsigned* value) {
  return frame::MemberByDie(device, die, frame::NotNull(request, value), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.ReadPdOnDie(&d, die, request, value); });
}

// Each plain and by-die pair that follows shares one record type, so a caller can switch between
// the two without changing its buffer.
QzSmlReturn qzSmlExGetDrmInfo(int device, QzSmlDrmInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDrmInfo(&d, out); });
}

// Die-scoped form, writing the same QzSmlDrmInfo record.
QzSmlReturn qzSmlExGetDrmInfoByDie(int device, unsigned die, QzSmlDrmInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDrmInfoOnDie(&d, die, out); });
}

// A single Didt value, read by its own service method. qzSmlExGetDidtDdcValue below instead
// extracts its value from a full record.
QzSmlReturn qzSmlExGetDidtValue(int device, unsigned* value) {
  return frame::Member(device, frame::NotNull(value), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDidtValue(&d, value); });
}

// Die form of the single-value read. The die is checked by MemberByDie.
QzSmlReturn qzSmlExGetDidtValueByDie(int device, unsigned die, unsigned* value) {
  return frame::MemberByDie(device, die, frame::NotNull(value), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDidtValueOnDie(&d, die, value); });
}

// value goes through unchanged. This layer does not compare it with what a later GetDidtValue
// returns.
QzSmlReturn qzSmlExSetDidtValue(int device, unsigned value) {
  return frame::Member(device, frame::NotNull(), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDidtValue(&d, value); });
}

// Die-scoped write of the single Didt value.
QzSmlReturn qzSmlExSetDidtValueByDie(int device, unsigned die, unsigned value) {
  return frame::MemberByDie(device, die, frame::NotNull(), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDidtValueOnDie(&d, die, value); });
}

// request is const and is only forwarded. The number of entries filled in values is decided by
// GetIpVoltageCurrent.
QzSmlReturn qzSmlExGetIpVoltageCurrent(int device, const unsigned* request, unsigned* values) {
  return frame::Member(device, frame::NotNull(request, values), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetIpVoltageCurrent(&d, request, values); });
}

// The same pair of pointers with the die checked and put first.
QzSmlReturn qzSmlExGetIpVoltageCurrentByDie(int device, unsigned die, const unsigned* request, unsigned* values) {
  return frame::MemberByDie(
      device, die, frame::NotNull(request, values), kInternal,
      [&](QzPowerInternal& s, IQzDevice& d) { return s.GetIpVoltageCurrentOnDie(&d, die, request, values); });
}

// A whole-record read of the DPM control info.
QzSmlReturn qzSmlExGetDpmControl(int device, QzSmlDpmControlInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDpmControl(&d, out); });
}

// Die form, writing the same record type.
QzSmlReturn qzSmlExGetDpmControlByDie(int device, unsigned die, QzSmlDpmControlInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDpmControlOnDie(&d, die, out); });
}

// The rail readers of die 0.
QzSmlReturn qzSmlExGetRailVoltages(int device, QzSmlRailValueInfo* out) {
  // Member checks no die, so the literal 0 reaches GetRailVoltages without the die test that
  // MemberByDie would apply.
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetRailVoltages(&d, 0, out); });
}

// The same fixed die 0 as qzSmlExGetRailVoltages. These three readers share QzSmlRailValueInfo and
// have no by-die members.
QzSmlReturn qzSmlExGetRailCurrents(int device, QzSmlRailValueInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetRailCurrents(&d, 0, out); });
}

// The third fixed-die-0 reader. Currents, voltages and powers each fill their own record in
// separate calls, so they are not read together in one service call.
QzSmlReturn qzSmlExGetRailPowers(int device, QzSmlRailValueInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetRailPowers(&d, 0, out); });
}

// Unlike the three rail readers above, no die literal is passed here. The die form follows as its
// own member.
QzSmlReturn qzSmlExGetRailPowerInfo(int device, QzSmlRailPowerInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetRailPowerInfo(&d, out); });
}

// Die form of the rail power record, checked by MemberByDie.
QzSmlReturn qzSmlExGetRailPowerInfoByDie(int device, unsigned die, QzSmlRailPowerInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.GetRailPowerInfoOnDie(&d, die, out); });
}

// Only ways is passed, without the count that qzSmlExGetBoardPowerInfo takes. The number of
// entries written is set by the service alone.
QzSmlReturn qzSmlExGetBoardElectricInfo(int device, QzSmlBoardWayElectricInfo* ways) {
  return frame::Member(device, frame::NotNull(ways), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetBoardElectricInfo(&d, ways); });
}

// V2 fills the same record type as the first version. In this layer the only difference is which
// service method runs.
QzSmlReturn qzSmlExGetBoardElectricInfoV2(int device, QzSmlBoardWayElectricInfo* ways) {
  return frame::Member(device, frame::NotNull(ways), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetBoardElectricInfoV2(&d, ways); });
}

// A device-wide setter with no die form. state is forwarded unchecked.
QzSmlReturn qzSmlExSetPciePowerState(int device, unsigned state) {
  return frame::Member(device, frame::NotNull(), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetPciePowerState(&d, state); });
}

// Reads the full Didt configuration record into out.
QzSmlReturn qzSmlExGetDidtConfig(int device, QzSmlDidtInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDidtConfig(&d, out); });
}

// Die form of the configuration read.
QzSmlReturn qzSmlExGetDidtConfigByDie(int device, unsigned die, QzSmlDidtInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDidtConfigOnDie(&d, die, out); });
}

// The enable flag is forwarded as given, not folded to 0 or 1.
QzSmlReturn qzSmlExSetDidtEnable(int device, unsigned enable) {
  return frame::Member(device, frame::NotNull(), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDidtEnable(&d, enable); });
}

// Die-scoped enable write.
QzSmlReturn qzSmlExSetDidtEnableByDie(int device, unsigned die, unsigned enable) {
  return frame::MemberByDie(device, die, frame::NotNull(), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDidtEnableOnDie(&d, die, enable); });
}

// Reads the DDC record directly. qzSmlExGetDidtDdcValue below reads the same record into a local
// copy and hands out one value.
QzSmlReturn qzSmlExGetDidtDdcConfig(int device, QzSmlDidtInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDidtDdcConfig(&d, out); });
}

// Die form of the DDC record read, with the die checked by MemberByDie.
QzSmlReturn qzSmlExGetDidtDdcConfigByDie(int device, unsigned die, QzSmlDidtInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDidtDdcConfigOnDie(&d, die, out); });
}

QzSmlReturn qzSmlExGetDidtDdcValue(int device, unsigned* value) {
  return frame::Member(device, frame::NotNull(value), kInternal, [&](QzPowerInternal& s, IQzDevice& d) {
    // A local record, so the caller receives only values[3] and never the rest. The {} zeroes
    // every field before the service fills any of them.
    QzSmlDidtInfo ddc{};
    // The service call is evaluated as HandOutDdcValue's first argument, so it has run before rc
    // is tested. Its code becomes the member's result.
    return HandOutDdcValue(s.GetDidtDdcConfig(&d, &ddc), ddc, value);
  });
}

// No die check: the die goes to the service as it is.
QzSmlReturn qzSmlExGetDidtDdcValueByDie(int device, unsigned die, unsigned* value) {
  // ServiceMember is spelled out here to choose Order::kNoDieCheck with OnDie(die). The frame
  // still handles the device and value, but the die reaches GetDidtDdcConfigOnDie untested, and
  // that call's code becomes the result. Example: die 5 on a device with fewer dies is answered by
  // the service, whereas qzSmlExGetDidtDdcConfigByDie, which goes through MemberByDie, stops it
  // first.
  return frame::ServiceMember(frame::Order::kNoDieCheck, frame::NotNull(value), device, frame::OnDie(die), kInternal,
                              [&](QzPowerInternal& s, IQzDevice& d) {
                                QzSmlDidtInfo ddc{};
                                // Same hand-out as the plain member, this time reading the die's
                                // DDC record.
                                return HandOutDdcValue(s.GetDidtDdcConfigOnDie(&d, die, &ddc), ddc, value);
                              });
}

// values is const and holds the whole DDC record. No per-field DDC setter exists in this file.
QzSmlReturn qzSmlExSetDidtDdcConfig(int device, const QzSmlDidtInfo* values) {
  return frame::Member(device, frame::NotNull(values), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDidtDdcConfig(&d, values); });
}

// Die-scoped write of the whole DDC record.
QzSmlReturn qzSmlExSetDidtDdcConfigByDie(int device, unsigned die, const QzSmlDidtInfo* values) {
  return frame::MemberByDie(device, die, frame::NotNull(values), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDidtDdcConfigOnDie(&d, die, values); });
}

// Whole DPM usage record. The setters below change one ip's value at a time.
QzSmlReturn qzSmlExGetDpmUsage(int device, QzSmlDpmUsageInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDpmUsage(&d, out); });
}

// Die form of the usage read.
QzSmlReturn qzSmlExGetDpmUsageByDie(int device, unsigned die, QzSmlDpmUsageInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDpmUsageOnDie(&d, die, out); });
}

// ip and value are forwarded unchecked.
QzSmlReturn qzSmlExSetDpmUsage(int device, unsigned ip, unsigned value) {
  return frame::Member(device, frame::NotNull(), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDpmUsage(&d, ip, value); });
}

// Die-scoped usage write, in the order die, ip, value.
QzSmlReturn qzSmlExSetDpmUsageByDie(int device, unsigned die, unsigned ip, unsigned value) {
  return frame::MemberByDie(device, die, frame::NotNull(), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDpmUsageOnDie(&d, die, ip, value); });
}

// Whole feature record. Individual features are changed through qzSmlExSetDpmFeature.
QzSmlReturn qzSmlExGetDpmFeatures(int device, QzSmlDpmFeatureInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDpmFeatures(&d, out); });
}

// Die form of the feature read.
QzSmlReturn qzSmlExGetDpmFeaturesByDie(int device, unsigned die, QzSmlDpmFeatureInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDpmFeaturesOnDie(&d, die, out); });
}

// Three plain values in the order feature, ip, enable. The die form keeps that order with the die
// put first.
QzSmlReturn qzSmlExSetDpmFeature(int device, unsigned feature, unsigned ip, unsigned enable) {
  return frame::Member(device, frame::NotNull(), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDpmFeature(&d, feature, ip, enable); });
}

// Die-scoped feature write, with every plain value forwarded unchecked.
QzSmlReturn qzSmlExSetDpmFeatureByDie(int device, unsigned die, unsigned feature, unsigned ip, unsigned enable) {
  return frame::MemberByDie(device, die, frame::NotNull(), kInternal, [&](QzPowerInternal& s, IQzDevice& d) {
    return s.SetDpmFeatureOnDie(&d, die, feature, ip, enable);
  });
}

// Whole EEPROM margin record read into out.
QzSmlReturn qzSmlExGetEepromMarginControl(int device, QzSmlEepromMarginInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetEepromMarginControl(&d, out); });
}

// Die form of the margin read.
QzSmlReturn qzSmlExGetEepromMarginControlByDie(int device, unsigned die, QzSmlEepromMarginInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kInternal, [&](QzPowerInternal& s, IQzDevice& d) {
    return s.GetEepromMarginControlOnDie(&d, die, out);
  });
}

// item selects the entry. The enable flag and the value are set by two separate members, and each
// forwards item unchecked.
QzSmlReturn qzSmlExSetEepromMarginEnable(int device, unsigned item, unsigned enable) {
  return frame::Member(device, frame::NotNull(), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetEepromMarginEnable(&d, item, enable); });
}

// Die-scoped enable write for one item.
QzSmlReturn qzSmlExSetEepromMarginEnableByDie(int device, unsigned die, unsigned item, unsigned enable) {
  return frame::MemberByDie(device, die, frame::NotNull(), kInternal, [&](QzPowerInternal& s, IQzDevice& d) {
    return s.SetEepromMarginEnableOnDie(&d, die, item, enable);
  });
}

// Sets the margin value for item. The enable flag is left to qzSmlExSetEepromMarginEnable.
QzSmlReturn qzSmlExSetEepromMarginValue(int device, unsigned item, unsigned value) {
  return frame::Member(device, frame::NotNull(), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetEepromMarginValue(&d, item, value); });
}

// Die-scoped margin value write.
QzSmlReturn qzSmlExSetEepromMarginValueByDie(int device, unsigned die, unsigned item, unsigned value) {
  return frame::MemberByDie(device, die, frame::NotNull(), kInternal, [&](QzPowerInternal& s, IQzDevice& d) {
    return s.SetEepromMarginValueOnDie(&d, die, item, value);
  });
}

// A single unsigned read back through value.
QzSmlReturn qzSmlExGetPowerPersistControl(int device, unsigned* value) {
  return frame::Member(device, frame::NotNull(value), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetPowerPersistControl(&d, value); });
}

// Die form of the persist read.
QzSmlReturn qzSmlExGetPowerPersistControlByDie(int device, unsigned die, unsigned* value) {
  return frame::MemberByDie(device, die, frame::NotNull(value), kInternal, [&](QzPowerInternal& s, IQzDevice& d) {
    return s.GetPowerPersistControlOnDie(&d, die, value);
  });
}

// value is forwarded as given.
QzSmlReturn qzSmlExSetPowerPersistControl(int device, unsigned value) {
  return frame::Member(device, frame::NotNull(), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetPowerPersistControl(&d, value); });
}

// Die-scoped persist write.
QzSmlReturn qzSmlExSetPowerPersistControlByDie(int device, unsigned die, unsigned value) {
  return frame::MemberByDie(device, die, frame::NotNull(), kInternal, [&](QzPowerInternal& s, IQzDevice& d) {
    return s.SetPowerPersistControlOnDie(&d, die, value);
  });
}

// Didt parameters have their own record type, separate from the Didt configuration read.
QzSmlReturn qzSmlExGetDidtParams(int device, QzSmlDidtParamInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDidtParams(&d, out); });
}

// Die form of the parameter read.
QzSmlReturn qzSmlExGetDidtParamsByDie(int device, unsigned die, QzSmlDidtParamInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDidtParamsOnDie(&d, die, out); });
}

// values is const and the whole record is written at once.
QzSmlReturn qzSmlExSetDidtParams(int device, const QzSmlDidtParamInfo* values) {
  return frame::Member(device, frame::NotNull(values), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDidtParams(&d, values); });
}

// Die-scoped whole-record parameter write.
QzSmlReturn qzSmlExSetDidtParamsByDie(int device, unsigned die, const QzSmlDidtParamInfo* values) {
  return frame::MemberByDie(device, die, frame::NotNull(values), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDidtParamsOnDie(&d, die, values); });
}

// Extended parameters use a record type of their own.
QzSmlReturn qzSmlExGetDidtExtParams(int device, QzSmlDidtExtParamInfo* out) {
  return frame::Member(device, frame::NotNull(out), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDidtExtParams(&d, out); });
}

// Die form of the extended parameter read.
QzSmlReturn qzSmlExGetDidtExtParamsByDie(int device, unsigned die, QzSmlDidtExtParamInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.GetDidtExtParamsOnDie(&d, die, out); });
}

// Writing the extended record does not go through qzSmlExSetDidtParams; each record has its own
// setter.
QzSmlReturn qzSmlExSetDidtExtParams(int device, const QzSmlDidtExtParamInfo* values) {
  return frame::Member(device, frame::NotNull(values), kInternal,
                       [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDidtExtParams(&d, values); });
}

// Die-scoped write of the extended record.
QzSmlReturn qzSmlExSetDidtExtParamsByDie(int device, unsigned die, const QzSmlDidtExtParamInfo* values) {
  return frame::MemberByDie(device, die, frame::NotNull(values), kInternal,
                            [&](QzPowerInternal& s, IQzDevice& d) { return s.SetDidtExtParamsOnDie(&d, die, values); });
}

}  // extern "C"
