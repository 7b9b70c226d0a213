// Members of the flat API for the memory and reliability services: EEPROM,
// ECC, HBM, memory controller, RAS, fuses, registers and CXL.
#include "core/qz_api_frame.h"
#include "core/qz_service_manager.h"
#include "qzsml.h"

using qzsml::IQzDevice;
using qzsml::QzCxl;
using qzsml::QzEcc;
using qzsml::QzEeprom;
using qzsml::QzFuse;
using qzsml::QzHbm;
using qzsml::QzMemoryController;
using qzsml::QzRas;
using qzsml::QzRegister;
using qzsml::QzServiceManager;
namespace frame = qzsml::frame;

namespace {

// Pointers to the QzServiceManager getters, one per service. Each member passes one of these to
// the frame together with a lambda whose first parameter is that service's type. The getter and
// the lambda must therefore name the same service: pairing kEcc with a QzHbm lambda would not
// match.
constexpr auto kEeprom = &QzServiceManager::GetEeprom;
constexpr auto kEcc = &QzServiceManager::GetEcc;
constexpr auto kHbm = &QzServiceManager::GetHbm;
constexpr auto kMemoryController = &QzServiceManager::GetMemoryController;
constexpr auto kRas = &QzServiceManager::GetRas;
constexpr auto kFuse = &QzServiceManager::GetFuse;
constexpr auto kRegister = &QzServiceManager::GetRegister;
constexpr auto kCxl = &QzServiceManager::GetCxl;

// The disable members hand these to the scrub setting.
constexpr unsigned kScrubDisabledValue = 15;

// An HBM control index as the service takes it: one above INT_MAX is out of
// range there as well.
int ControlIndex(unsigned index) { return index > 0x7fffffffu ? -1 : static_cast<int>(index); }

}  // namespace

extern "C" {

// ---- EEPROM ----

QzSmlReturn qzSmlExGetEepromInfo(int device, char* text) {
  // Every device member has this shape: the device number, the pointers named in frame::NotNull,
  // the service getter, and a lambda. The lambda receives the service and an IQzDevice and returns
  // the service's own QzSmlReturn. It captures by reference, so text here is the caller's buffer
  // itself, passed straight through.
  return frame::Member(device, frame::NotNull(text), kEeprom,
                       [&](QzEeprom& s, IQzDevice& d) { return s.GetEepromInfo(d, text); });
}

// By-die members hand die to MemberByDie and again to the OnDie method inside the lambda, so the
// frame and the service each see the same die value.
QzSmlReturn qzSmlExGetEepromInfoByDie(int device, unsigned die, char* text) {
  return frame::MemberByDie(device, die, frame::NotNull(text), kEeprom,
                            [&](QzEeprom& s, IQzDevice& d) { return s.GetEepromInfoOnDie(d, die, text); });
}

// buf and len are both listed for the frame and both forwarded as they are; this layer does not
// size buf from len.
QzSmlReturn qzSmlExGetPcbaSerialNumber(int device, char* buf, unsigned* len) {
  return frame::Member(device, frame::NotNull(buf, len), kEeprom,
                       [&](QzEeprom& s, IQzDevice& d) { return s.GetPcbaSerialNumber(d, buf, len); });
}

// With no pointer arguments, NotNull() gets an empty list, and value reaches ResetEeprom
// unchanged, with no range check here.
QzSmlReturn qzSmlExResetEeprom(int device, unsigned value) {
  return frame::Member(device, frame::NotNull(), kEeprom,
                       [&](QzEeprom& s, IQzDevice& d) { return s.ResetEeprom(d, value); });
}

QzSmlReturn qzSmlExResetEepromByDie(int device, unsigned die, unsigned value) {
  return frame::MemberByDie(device, die, frame::NotNull(), kEeprom,
                            [&](QzEeprom& s, IQzDevice& d) { return s.ResetEepromOnDie(d, die, value); });
}

// count and words go to the service together; no length for words travels with them, so this layer
// cannot bound what the service writes there.
QzSmlReturn qzSmlExGetEepromLog(int device, unsigned* count, unsigned* words) {
  return frame::Member(device, frame::NotNull(count, words), kEeprom,
                       [&](QzEeprom& s, IQzDevice& d) { return s.GetEepromLog(d, count, words); });
}

QzSmlReturn qzSmlExGetEepromLogByDie(int device, unsigned die, unsigned* count, unsigned* words) {
  return frame::MemberByDie(device, die, frame::NotNull(count, words), kEeprom, [&](QzEeprom& s, IQzDevice& d) {
    return s.GetEepromLogOnDie(d, die, count, words);
  });
}

// All three outputs are listed in NotNull in parameter order, and records is the caller's array,
// forwarded with both counts.
QzSmlReturn qzSmlExGetEepromRecords(int device, unsigned* count1, unsigned* count2,
                                    QzSmlEepromRecordInfo* records) {
  return frame::Member(device, frame::NotNull(count1, count2, records), kEeprom,
                       [&](QzEeprom& s, IQzDevice& d) { return s.GetEepromRecords(d, count1, count2, records); });
}

QzSmlReturn qzSmlExGetEepromRecordsByDie(int device, unsigned die, unsigned* count1, unsigned* count2,
                                         QzSmlEepromRecordInfo* records) {
  return frame::MemberByDie(device, die, frame::NotNull(count1, count2, records), kEeprom,
                            [&](QzEeprom& s, IQzDevice& d) {
                              return s.GetEepromRecordsOnDie(d, die, count1, count2, records);
                            });
}

QzSmlReturn qzSmlExGetExceptionPart(int device, int* empty, QzSmlExceptionPartInfo* out) {
  return frame::Member(device, frame::NotNull(empty, out), kEeprom,
                       [&](QzEeprom& s, IQzDevice& d) { return s.GetExceptionPart(d, empty, out); });
}

QzSmlReturn qzSmlExGetExceptionPartByDie(int device, unsigned die, int* empty, QzSmlExceptionPartInfo* out) {
  // Unlike the other by-die members, this one calls ServiceMember directly, naming
  // Order::kDieFirst and frame::OnDie(die) and placing the device number after the NotNull list.
  // The HBM ECC getter and the chip serial members use Order::kLookupFirst instead, so keep
  // kDieFirst here unless the frame's order handling is checked.
  return frame::ServiceMember(frame::Order::kDieFirst, frame::NotNull(empty, out), device, frame::OnDie(die),
                              kEeprom,
                              [&](QzEeprom& s, IQzDevice& d) { return s.GetExceptionPartOnDie(d, die, empty, out); });
}

// ---- ECC ----

QzSmlReturn qzSmlExGetEccScrub(int device, unsigned selector, QzSmlEccScrubInfo* items, unsigned* count) {
  // selector is not checked here; it reaches GetEccScrub unchanged, with items and count for the
  // service to fill.
  return frame::Member(device, frame::NotNull(items, count), kEcc,
                       [&](QzEcc& s, IQzDevice& d) { return s.GetEccScrub(d, selector, items, count); });
}

QzSmlReturn qzSmlExGetEccScrubByDie(int device, unsigned die, unsigned selector, QzSmlEccScrubInfo* items,
                                    unsigned* count) {
  return frame::MemberByDie(device, die, frame::NotNull(items, count), kEcc, [&](QzEcc& s, IQzDevice& d) {
    return s.GetEccScrubOnDie(d, die, selector, items, count);
  });
}

// Disabling is the same SetEccScrub call used for enabling, with enable flag 0 and
// kScrubDisabledValue in all three setting slots.
QzSmlReturn qzSmlExDisableEccScrub(int device) {
  return frame::Member(device, frame::NotNull(), kEcc, [&](QzEcc& s, IQzDevice& d) {
    return s.SetEccScrub(d, 0, kScrubDisabledValue, kScrubDisabledValue, kScrubDisabledValue);
  });
}

// The by-die disable sends exactly the same flag and three values, only through SetEccScrubOnDie
// with die.
QzSmlReturn qzSmlExDisableEccScrubByDie(int device, unsigned die) {
  return frame::MemberByDie(device, die, frame::NotNull(), kEcc, [&](QzEcc& s, IQzDevice& d) {
    return s.SetEccScrubOnDie(d, die, 0, kScrubDisabledValue, kScrubDisabledValue, kScrubDisabledValue);
  });
}

// Enabling uses flag 1 and passes a, b and c through unchanged, in that order, with no range check
// at this layer. A caller passing 15 in each sends the same three values as the disable member,
// differing only in the flag.
QzSmlReturn qzSmlExEnableEccScrub(int device, unsigned a, unsigned b, unsigned c) {
  return frame::Member(device, frame::NotNull(), kEcc,
                       [&](QzEcc& s, IQzDevice& d) { return s.SetEccScrub(d, 1, a, b, c); });
}

QzSmlReturn qzSmlExEnableEccScrubByDie(int device, unsigned die, unsigned a, unsigned b, unsigned c) {
  return frame::MemberByDie(device, die, frame::NotNull(), kEcc,
                            [&](QzEcc& s, IQzDevice& d) { return s.SetEccScrubOnDie(d, die, 1, a, b, c); });
}

// PCIe AER counters are read through the ECC service (kEcc); moving this member to another service
// means changing the getter and the lambda's QzEcc type together.
QzSmlReturn qzSmlExGetPcieAerCounters(int device, QzSmlPcieAerInfo* out) {
  return frame::Member(device, frame::NotNull(out), kEcc,
                       [&](QzEcc& s, IQzDevice& d) { return s.GetPcieAerCounters(d, out); });
}

// This getter calls ServiceMember with Order::kLookupFirst and frame::NoDie() rather than Member,
// while its by-die form and both setters use Member and MemberByDie.
QzSmlReturn qzSmlExGetHbmEccEnabled(int device, int* enabled) {
  return frame::ServiceMember(frame::Order::kLookupFirst, frame::NotNull(enabled), device, frame::NoDie(), kEcc,
                              [&](QzEcc& s, IQzDevice& d) { return s.GetHbmEccEnabled(d, enabled); });
}

QzSmlReturn qzSmlExGetHbmEccEnabledByDie(int device, unsigned die, int* enabled) {
  return frame::MemberByDie(device, die, frame::NotNull(enabled), kEcc,
                            [&](QzEcc& s, IQzDevice& d) { return s.GetHbmEccEnabledOnDie(d, die, enabled); });
}

// enable is not folded to 0 or 1 here, so any nonzero value, say 2, reaches SetHbmEccEnabled as
// given.
QzSmlReturn qzSmlExSetHbmEccEnabled(int device, unsigned enable) {
  return frame::Member(device, frame::NotNull(), kEcc,
                       [&](QzEcc& s, IQzDevice& d) { return s.SetHbmEccEnabled(d, enable); });
}

QzSmlReturn qzSmlExSetHbmEccEnabledByDie(int device, unsigned die, unsigned enable) {
  return frame::MemberByDie(device, die, frame::NotNull(), kEcc,
                            [&](QzEcc& s, IQzDevice& d) { return s.SetHbmEccEnabledOnDie(d, die, enable); });
}

QzSmlReturn qzSmlExGetMemoryEccCounters(int device, QzSmlMemoryEccInfo* out) {
  return frame::Member(device, frame::NotNull(out), kEcc,
                       [&](QzEcc& s, IQzDevice& d) { return s.GetMemoryEccCounters(d, out); });
}

QzSmlReturn qzSmlExGetMemoryEccCountersByDie(int device, unsigned die, QzSmlMemoryEccInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kEcc,
                            [&](QzEcc& s, IQzDevice& d) { return s.GetMemoryEccCountersOnDie(d, die, out); });
}

// ---- HBM ----

QzSmlReturn qzSmlExGetHbmBandwidth(int device, QzSmlHbmBandwidthInfo* out) {
  // HBM members keep the Member and MemberByDie pairing; out is the caller's struct and is filled
  // by the service.
  return frame::Member(device, frame::NotNull(out), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.GetHbmBandwidth(d, out); });
}

QzSmlReturn qzSmlExGetHbmBandwidthByDie(int device, unsigned die, QzSmlHbmBandwidthInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kHbm,
                            [&](QzHbm& s, IQzDevice& d) { return s.GetHbmBandwidthOnDie(d, die, out); });
}

QzSmlReturn qzSmlExGetHbmRatio(int device, QzSmlHbmRatioInfo* out) {
  return frame::Member(device, frame::NotNull(out), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.GetHbmRatio(d, out); });
}

QzSmlReturn qzSmlExGetHbmTrainStatus(int device, char* text) {
  return frame::Member(device, frame::NotNull(text), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.GetHbmTrainStatus(d, text); });
}

QzSmlReturn qzSmlExGetHbmTrainStatusByDie(int device, unsigned die, char* text) {
  return frame::MemberByDie(device, die, frame::NotNull(text), kHbm,
                            [&](QzHbm& s, IQzDevice& d) { return s.GetHbmTrainStatusOnDie(d, die, text); });
}

QzSmlReturn qzSmlExGetHbmAcTiming(int device, char* text) {
  return frame::Member(device, frame::NotNull(text), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.GetHbmAcTiming(d, text); });
}

QzSmlReturn qzSmlExGetHbmAcTimingByDie(int device, unsigned die, char* text) {
  return frame::MemberByDie(device, die, frame::NotNull(text), kHbm,
                            [&](QzHbm& s, IQzDevice& d) { return s.GetHbmAcTimingOnDie(d, die, text); });
}

QzSmlReturn qzSmlExGetHbmControlInfo(int device, QzSmlHbmControlInfo* out) {
  return frame::Member(device, frame::NotNull(out), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.GetHbmControlInfo(d, out); });
}

// No size travels with text, so this layer cannot bound what DumpHbmControl writes into it.
QzSmlReturn qzSmlExDumpHbmControl(int device, char* text) {
  return frame::Member(device, frame::NotNull(text), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.DumpHbmControl(d, text); });
}

// values has no count beside it, so the number of entries written is set by GetHbmControlCounters
// alone.
QzSmlReturn qzSmlExGetHbmControlCounters(int device, unsigned* values) {
  return frame::Member(device, frame::NotNull(values), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.GetHbmControlCounters(d, values); });
}

// ControlIndex turns the unsigned index into the int the service takes. For example, 7 stays 7 and
// 0x7fffffff stays 2147483647, while 0x80000000 and above become -1 rather than being cast. value
// is passed as the full 64 bits.
QzSmlReturn qzSmlExSetHbmControlEntry(int device, unsigned index, uint64_t value) {
  return frame::Member(device, frame::NotNull(), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.SetHbmControlEntry(d, ControlIndex(index), value); });
}

// Reset needs nothing but the device, so NotNull lists no pointers.
QzSmlReturn qzSmlExResetHbmControl(int device) {
  return frame::Member(device, frame::NotNull(), kHbm, [&](QzHbm& s, IQzDevice& d) { return s.ResetHbmControl(d); });
}

QzSmlReturn qzSmlExGetHbmControlValues(int device, unsigned* values) {
  return frame::Member(device, frame::NotNull(values), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.GetHbmControlValues(d, values); });
}

// Clearing uses the same ControlIndex mapping as setting, so an index above 0x7fffffff arrives as
// -1 here too.
QzSmlReturn qzSmlExClearHbmControlEntry(int device, unsigned index) {
  return frame::Member(device, frame::NotNull(), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.ClearHbmControlEntry(d, ControlIndex(index)); });
}

// The memory type is read from the HBM service (kHbm) into *type.
QzSmlReturn qzSmlExGetMemoryType(int device, int* type) {
  return frame::Member(device, frame::NotNull(type), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.GetMemoryType(d, type); });
}

QzSmlReturn qzSmlExGetHbmTemperature(int device, char* text) {
  return frame::Member(device, frame::NotNull(text), kHbm,
                       [&](QzHbm& s, IQzDevice& d) { return s.GetHbmTemperature(d, text); });
}

// ---- memory controller ----

QzSmlReturn qzSmlExGetMemoryControllerAcTiming(int device, char* text) {
  // Memory controller members wrap QzMemoryController the same way, with text forwarded as the
  // caller's buffer.
  return frame::Member(device, frame::NotNull(text), kMemoryController,
                       [&](QzMemoryController& s, IQzDevice& d) { return s.GetMemoryControllerAcTiming(d, text); });
}

QzSmlReturn qzSmlExGetMemoryControllerAcTimingByDie(int device, unsigned die, char* text) {
  return frame::MemberByDie(device, die, frame::NotNull(text), kMemoryController,
                            [&](QzMemoryController& s, IQzDevice& d) {
                              return s.GetMemoryControllerAcTimingOnDie(d, die, text);
                            });
}

// Only the low eight bits of value reach the service. For example, 0x1a5 is sent as 0xa5 and 0x100
// as 0, with no error for the dropped bits.
QzSmlReturn qzSmlExSetMemoryControllerControl(int device, unsigned value) {
  return frame::Member(device, frame::NotNull(), kMemoryController, [&](QzMemoryController& s, IQzDevice& d) {
    return s.SetMemoryControllerControl(d, static_cast<uint8_t>(value & 0xff));
  });
}

// The by-die form masks value the same way before calling SetMemoryControllerControlOnDie.
QzSmlReturn qzSmlExSetMemoryControllerControlByDie(int device, unsigned die, unsigned value) {
  return frame::MemberByDie(device, die, frame::NotNull(), kMemoryController,
                            [&](QzMemoryController& s, IQzDevice& d) {
                              return s.SetMemoryControllerControlOnDie(d, die, static_cast<uint8_t>(value & 0xff));
                            });
}

// ---- RAS ----

QzSmlReturn qzSmlExGetRasErrorCount(int device, QzSmlRasErrorCountInfo* out) {
  // RAS counts and status fill caller structs through QzRas, with the by-die forms adding die to
  // both the frame and the method.
  return frame::Member(device, frame::NotNull(out), kRas,
                       [&](QzRas& s, IQzDevice& d) { return s.GetRasErrorCount(d, out); });
}

QzSmlReturn qzSmlExGetRasErrorCountByDie(int device, unsigned die, QzSmlRasErrorCountInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kRas,
                            [&](QzRas& s, IQzDevice& d) { return s.GetRasErrorCountOnDie(d, die, out); });
}

QzSmlReturn qzSmlExGetRasStatus(int device, QzSmlRasStatusInfo* out) {
  return frame::Member(device, frame::NotNull(out), kRas, [&](QzRas& s, IQzDevice& d) { return s.GetRasStatus(d, out); });
}

QzSmlReturn qzSmlExGetRasStatusByDie(int device, unsigned die, QzSmlRasStatusInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kRas,
                            [&](QzRas& s, IQzDevice& d) { return s.GetRasStatusOnDie(d, die, out); });
}

// block is an input string, yet it is listed in NotNull just like the output pointers, and is
// forwarded unchanged to InjectRasError.
QzSmlReturn qzSmlExInjectRasError(int device, const char* block) {
  return frame::Member(device, frame::NotNull(block), kRas,
                       [&](QzRas& s, IQzDevice& d) { return s.InjectRasError(d, block); });
}

QzSmlReturn qzSmlExInjectRasErrorByDie(int device, unsigned die, const char* block) {
  return frame::MemberByDie(device, die, frame::NotNull(block), kRas,
                            [&](QzRas& s, IQzDevice& d) { return s.InjectRasErrorOnDie(d, die, block); });
}

// ---- fuses ----

QzSmlReturn qzSmlExGetFuseInfo(int device, char* text) {
  return frame::Member(device, frame::NotNull(text), kFuse,
                       [&](QzFuse& s, IQzDevice& d) { return s.GetFuseInfo(d, text); });
}

QzSmlReturn qzSmlExGetFuseInfoByDie(int device, unsigned die, char* text) {
  return frame::MemberByDie(device, die, frame::NotNull(text), kFuse,
                            [&](QzFuse& s, IQzDevice& d) { return s.GetFuseInfoOnDie(d, die, text); });
}

// The chip serial members go through ServiceMember with Order::kLookupFirst, using frame::NoDie()
// here and frame::OnDie(die) in the by-die form, instead of Member and MemberByDie.
QzSmlReturn qzSmlExGetChipSerial(int device, char* buf, unsigned* len) {
  return frame::ServiceMember(frame::Order::kLookupFirst, frame::NotNull(buf, len), device, frame::NoDie(), kFuse,
                              [&](QzFuse& s, IQzDevice& d) { return s.GetChipSerial(d, buf, len); });
}

QzSmlReturn qzSmlExGetChipSerialByDie(int device, unsigned die, char* buf, unsigned* len) {
  return frame::ServiceMember(frame::Order::kLookupFirst, frame::NotNull(buf, len), device, frame::OnDie(die),
                              kFuse, [&](QzFuse& s, IQzDevice& d) { return s.GetChipSerialOnDie(d, die, buf, len); });
}

// startRow and endRow are int while the bit positions are unsigned. All four are passed unchanged,
// and no size for out is given, so this layer neither orders start against end nor bounds the
// range against out.
QzSmlReturn qzSmlExDumpFuseBits(int device, int startRow, unsigned startBit, int endRow, unsigned endBit,
                                uint64_t* out) {
  return frame::Member(device, frame::NotNull(out), kFuse, [&](QzFuse& s, IQzDevice& d) {
    return s.DumpFuseBits(d, startRow, startBit, endRow, endBit, out);
  });
}

QzSmlReturn qzSmlExDumpFuseBitsByDie(int device, unsigned die, int startRow, unsigned startBit, int endRow,
                                     unsigned endBit, uint64_t* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kFuse, [&](QzFuse& s, IQzDevice& d) {
    return s.DumpFuseBitsOnDie(d, die, startRow, startBit, endRow, endBit, out);
  });
}

QzSmlReturn qzSmlExGetFuseCoefficients(int device, QzSmlFuseCoefficientInfo* out) {
  return frame::Member(device, frame::NotNull(out), kFuse,
                       [&](QzFuse& s, IQzDevice& d) { return s.GetFuseCoefficients(d, out); });
}

QzSmlReturn qzSmlExGetFuseCoefficientsByDie(int device, unsigned die, QzSmlFuseCoefficientInfo* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kFuse,
                            [&](QzFuse& s, IQzDevice& d) { return s.GetFuseCoefficientsOnDie(d, die, out); });
}

// The config id is read from the fuse service (kFuse) into *out.
QzSmlReturn qzSmlExGetYcoreConfigId(int device, int* out) {
  return frame::Member(device, frame::NotNull(out), kFuse,
                       [&](QzFuse& s, IQzDevice& d) { return s.GetYcoreConfigId(d, out); });
}

QzSmlReturn qzSmlExGetYcoreConfigIdByDie(int device, unsigned die, int* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), kFuse,
                            [&](QzFuse& s, IQzDevice& d) { return s.GetYcoreConfigIdOnDie(d, die, out); });
}

// ---- registers ----

QzSmlReturn qzSmlExReadRegister(unsigned device, uint32_t address, uint32_t* values, unsigned* count) {
  // Register members differ from the rest. device is unsigned and goes straight into the service
  // method, and RawServiceMember gets no device number, so the lambda receives only the QzRegister
  // service and no IQzDevice from the frame.
  return frame::RawServiceMember(frame::NotNull(values, count), kRegister,
                                 [&](QzRegister& s) { return s.ReadRegister(device, address, values, count); });
}

QzSmlReturn qzSmlExReadRegisterByDie(unsigned device, unsigned die, uint32_t address, uint32_t* values,
                                     unsigned* count) {
  // die is handed only to ReadRegisterOnDie, since RawServiceMember takes no die selector.
  return frame::RawServiceMember(frame::NotNull(values, count), kRegister, [&](QzRegister& s) {
    return s.ReadRegisterOnDie(device, die, address, values, count);
  });
}

// Block reads share the shape of single reads: address, values and count are forwarded as they
// are.
QzSmlReturn qzSmlExReadRegisterBlock(unsigned device, uint32_t address, uint32_t* values, unsigned* count) {
  return frame::RawServiceMember(frame::NotNull(values, count), kRegister,
                                 [&](QzRegister& s) { return s.ReadRegisterBlock(device, address, values, count); });
}

QzSmlReturn qzSmlExReadRegisterBlockByDie(unsigned device, unsigned die, uint32_t address, uint32_t* values,
                                          unsigned* count) {
  return frame::RawServiceMember(frame::NotNull(values, count), kRegister, [&](QzRegister& s) {
    return s.ReadRegisterBlockOnDie(device, die, address, values, count);
  });
}

// Writes have no pointers, so NotNull() is empty, and address and value reach WriteRegister
// unchanged.
QzSmlReturn qzSmlExWriteRegister(unsigned device, uint32_t address, uint32_t value) {
  return frame::RawServiceMember(frame::NotNull(), kRegister,
                                 [&](QzRegister& s) { return s.WriteRegister(device, address, value); });
}

QzSmlReturn qzSmlExWriteRegisterByDie(unsigned device, unsigned die, uint32_t address, uint32_t value) {
  return frame::RawServiceMember(frame::NotNull(), kRegister,
                                 [&](QzRegister& s) { return s.WriteRegisterOnDie(device, die, address, value); });
}

// ---- CXL ----

QzSmlReturn qzSmlExGetCxlDeviceIdentity(int device, char* status, QzSmlCxlDeviceInfo* out) {
  // CXL members list out before status in NotNull, the reverse of the parameter order, while the
  // service methods take status first; both pointers are forwarded.
  return frame::Member(device, frame::NotNull(out, status), kCxl,
                       [&](QzCxl& s, IQzDevice& d) { return s.GetCxlDeviceIdentity(d, status, out); });
}

QzSmlReturn qzSmlExGetCxlPortInfo(int device, char* status, QzSmlCxlPortInfo* out) {
  return frame::Member(device, frame::NotNull(out, status), kCxl,
                       [&](QzCxl& s, IQzDevice& d) { return s.GetCxlPortInfo(d, status, out); });
}

// Here the second output is a text buffer, and no size goes with it.
QzSmlReturn qzSmlExGetCxlDdrInfo(int device, char* status, char* text) {
  return frame::Member(device, frame::NotNull(text, status), kCxl,
                       [&](QzCxl& s, IQzDevice& d) { return s.GetCxlDdrInfo(d, status, text); });
}

QzSmlReturn qzSmlExGetCxlStatus(int device, char* status, int* out) {
  return frame::Member(device, frame::NotNull(out, status), kCxl,
                       [&](QzCxl& s, IQzDevice& d) { return s.GetCxlStatus(d, status, out); });
}

QzSmlReturn qzSmlExGetCxlDeviceInfo(int device, char* status, QzSmlCxlDeviceInfo* out) {
  return frame::Member(device, frame::NotNull(out, status), kCxl,
                       [&](QzCxl& s, IQzDevice& d) { return s.GetCxlDeviceInfo(d, status, out); });
}

QzSmlReturn qzSmlExGetCxlConfig(int device, char* status, int* out) {
  return frame::Member(device, frame::NotNull(out, status), kCxl,
                       [&](QzCxl& s, IQzDevice& d) { return s.GetCxlConfig(d, status, out); });
}

// Forwards to qzSmlExGetCxlConfig, so both names give the same result through the same frame call,
// and any change to one applies to the other.
QzSmlReturn qzSmlExReadCxlConfig(int device, char* status, int* out) {
  return qzSmlExGetCxlConfig(device, status, out);
}

}  // extern "C"
