// Every memory and reliability member on the frame's cases: the order of its
// own checks (9, 6, 7) and that a refusal leaves the outputs untouched.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qz_memory_test_support.h"
#include "qzsml.h"

namespace {

// Its die count of 1 makes die 1 the first out-of-range index, used by the "die = count" cases.
constexpr int kOneDie = memtest::kOneDieDevice;
// No board of the example machine has this index.
constexpr int kUnknown = 77;

// One case: whether the output pointer is passed as null, and the device index and die given to
// the member; name labels failures.
struct Case {
  const char* name;
  bool null;
  int device;
  unsigned die;
};
// The position of each case is fixed: every Expected vector holds one code per case in this order,
// so adding a case means adding a code to every vector. Cases that differ only in the index, such
// as the two null-pointer ones, show whether a member checks its pointers before or after the
// device lookup.
const Case kCases[] = {
    {"null pointer", true, kOneDie, 0},
    {"null pointer, unknown index", true, kUnknown, 0},
    {"unknown index", false, kUnknown, 0},
    {"die = count", false, kOneDie, 1},
    {"die = UINT_MAX", false, kOneDie, UINT_MAX},
    {"null pointer, die = count", true, kOneDie, 1},
    {"unusable board", false, memtest::kUnusableBoard, 0},
    {"valid", false, kOneDie, 0},
};
// StepOrderOfEveryMember asserts that each row's Expected has exactly this many entries.
constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];

// An output of the member, filled with a pattern (and the caller's values)
// so a refusal can be seen to leave it alone.
template <class T>
class Out {
 public:
  Out() { std::memset(static_cast<void*>(&value_), 0x5a, sizeof value_); }
  // Delegating first and assigning after lets init's members, such as Sized::len = 64, replace the
  // fill, so the member receives the inputs a caller would give.
  explicit Out(const T& init) : Out() { value_ = init; }
  // Copies value_ into before_ just before the member runs, so touched() compares against what the
  // call received; touched() is only meaningful after this, since before_ is unset until then.
  // With null true the member gets nullptr and cannot reach value_.
  T* operator()(bool null) {
    std::memcpy(static_cast<void*>(&before_), static_cast<const void*>(&value_), sizeof value_);
    return null ? nullptr : &value_;
  }
  // A byte comparison: a write that stores the bytes already there goes unseen.
  bool touched() const {
    return std::memcmp(static_cast<const void*>(&before_), static_cast<const void*>(&value_), sizeof value_) != 0;
  }

 private:
  T value_;
  T before_;
};

// What one call returned and whether its output changed; Without always reports false here.
struct Outcome {
  QzSmlReturn rc;
  bool touched;
};
using Call = std::function<Outcome(int device, unsigned die, bool null)>;

// Expected results per case; kReached is any code but 6, 7 and 9.
constexpr int kReached = -1000;
constexpr int k0 = QZ_SML_SUCCESS;
constexpr int k3 = QZ_SML_ERROR_NOT_SUPPORTED;
constexpr int k6 = QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
constexpr int k7 = QZ_SML_ERROR_INVALID_DIE;
constexpr int k9 = QZ_SML_ERROR_INVALID_ARGUMENT;
constexpr int R = kReached;

using Expected = std::vector<int>;
// A null pointer gives 9 even with the unknown index, so the pointer check comes first; the die is
// never used, so both bad-die cases get past the checks.
const Expected kPlain = {k9, k9, k6, R, R, k9, k6, R};             // 9, 6
// As kPlain, but dies 1 and UINT_MAX give 7; a null pointer with die 1 still gives 9, so the die
// is checked after the pointer.
const Expected kByDie = {k9, k9, k6, k7, k7, k9, k6, R};           // 9, 6, 7
// Differs from kPlain only in the second case: a null pointer with the unknown index gives 6, so
// the lookup precedes the pointer check.
const Expected kLookupFirst = {k9, k6, k6, R, R, k9, k6, R};       // 6, 9
const Expected kLookupFirstByDie = {k9, k6, k6, k7, k7, k9, k6, R};  // 6, 9, 7
// A null pointer with die 1 gives 7 here, not 9, so the die check precedes the pointer check.
const Expected kDieFirstByDie = {k9, k6, k6, k7, k7, k7, k6, R};   // 6, 7, 9
// For members with no output pointer the null cases get past the checks, as there is nothing to be
// null; only the unknown index and the unusable board are refused.
const Expected kNoPointer = {R, k6, k6, R, R, R, k6, R};           // 6
const Expected kNoPointerByDie = {R, k6, k6, k7, k7, k7, k6, R};   // 6, 7

// One member under test: its label, its expected code for each case in kCases order, and a wrapper
// that runs it for one case.
struct Row {
  const char* name;
  Expected expected;
  Call call;
};

// Builds a call over one output.
template <class T, class Member>
Call With(T init, Member member) {
  // Captures init and the member by value and builds a fresh Out on every call, so no case sees
  // another case's writes.
  return [init, member](int device, unsigned die, bool null) {
    Out<T> out(init);
    // out(null) takes the snapshot and yields the pointer in one step, after init is in place and
    // before the member runs.
    QzSmlReturn rc = member(device, die, out(null));
    return Outcome{rc, out.touched()};
  };
}
template <class Member>
Call Without(Member member) {
  // The null flag is dropped because these members take no output; touched is always false, so the
  // check on untouched outputs never fails for them.
  return [member](int device, unsigned die, bool) { return Outcome{member(device, die), false}; };
}

// One text buffer size serves every text-returning member in the table.
struct Text {
  char text[QZ_SML_HBM_AC_TIMING_SIZE];
};
// len starts at the buffer's size, so the null and valid cases differ only in the pointers.
struct Sized {
  char buf[64];
  unsigned len = 64;
};
struct Log {
  unsigned count = 65;
  unsigned words[100];
};
// Both counts and the records share one object, so a single snapshot covers all three outputs.
struct Records {
  unsigned count1;
  unsigned count2;
  QzSmlEepromRecordInfo records[QZ_SML_EEPROM_RECORD_COUNT];
};
struct Part {
  int empty;
  QzSmlExceptionPartInfo part;
};
// count starts at the length of items.
struct Scrub {
  QzSmlEccScrubInfo items[4];
  unsigned count = 4;
};
struct Values {
  unsigned values[1 + 2 * QZ_SML_HBM_CONTROL_MAX_ENTRIES];
};
struct Dump {
  uint64_t out[QZ_SML_FUSE_DUMP_SIZE];
};
struct Status {
  char status[QZ_SML_CXL_STATUS_SIZE];
};
// Keeps the status text and the typed output in one object so one snapshot covers both pointers; a
// null case passes null for both.
template <class T>
struct WithStatus {
  char status[QZ_SML_CXL_STATUS_SIZE];
  T out;
};
// count starts at 1, so one value is requested.
struct Registers {
  uint32_t values[QZ_SML_BANKED_REGISTER_VALUES];
  unsigned count = 1;
};

// Rebuilt on each call; each std::function keeps its wrapper beside its row's name and
// expectations.
std::vector<Row> MemberRows() {
  using D = int;
  using U = unsigned;
  return {
      // ---- EEPROM ----
      {"qzSmlExGetEepromInfo", kPlain, With(Text{}, [](D d, U, Text* t) { return qzSmlExGetEepromInfo(d, t ? t->text : nullptr); })},
      {"qzSmlExGetEepromInfoByDie", kByDie,
       With(Text{}, [](D d, U die, Text* t) { return qzSmlExGetEepromInfoByDie(d, die, t ? t->text : nullptr); })},
      {"qzSmlExGetPcbaSerialNumber", kPlain, With(Sized{}, [](D d, U, Sized* s) {
         // In a null case both the buffer and the length become null together; no case passes one
         // null and one real pointer.
         return qzSmlExGetPcbaSerialNumber(d, s ? s->buf : nullptr, s ? &s->len : nullptr);
       })},
      {"qzSmlExResetEeprom", kNoPointer, Without([](D d, U) { return qzSmlExResetEeprom(d, 1); })},
      {"qzSmlExResetEepromByDie", kNoPointerByDie, Without([](D d, U die) { return qzSmlExResetEepromByDie(d, die, 1); })},
      {"qzSmlExGetEepromLog", kPlain, With(Log{}, [](D d, U, Log* l) {
         return qzSmlExGetEepromLog(d, l ? &l->count : nullptr, l ? l->words : nullptr);
       })},
      {"qzSmlExGetEepromLogByDie", kByDie, With(Log{}, [](D d, U die, Log* l) {
         return qzSmlExGetEepromLogByDie(d, die, l ? &l->count : nullptr, l ? l->words : nullptr);
       })},
      {"qzSmlExGetEepromRecords", kPlain, With(Records{}, [](D d, U, Records* r) {
         return qzSmlExGetEepromRecords(d, r ? &r->count1 : nullptr, r ? &r->count2 : nullptr,
                                        r ? r->records : nullptr);
       })},
      {"qzSmlExGetEepromRecordsByDie", kByDie, With(Records{}, [](D d, U die, Records* r) {
         return qzSmlExGetEepromRecordsByDie(d, die, r ? &r->count1 : nullptr, r ? &r->count2 : nullptr,
                                             r ? r->records : nullptr);
       })},
      {"qzSmlExGetExceptionPart", kPlain, With(Part{}, [](D d, U, Part* p) {
         return qzSmlExGetExceptionPart(d, p ? &p->empty : nullptr, p ? &p->part : nullptr);
       })},
      {"qzSmlExGetExceptionPartByDie", kDieFirstByDie, With(Part{}, [](D d, U die, Part* p) {
         return qzSmlExGetExceptionPartByDie(d, die, p ? &p->empty : nullptr, p ? &p->part : nullptr);
       })},
      // ---- ECC ----
      {"qzSmlExGetEccScrub", kPlain, With(Scrub{}, [](D d, U, Scrub* s) {
         return qzSmlExGetEccScrub(d, 1, s ? s->items : nullptr, s ? &s->count : nullptr);
       })},
      {"qzSmlExGetEccScrubByDie", kByDie, With(Scrub{}, [](D d, U die, Scrub* s) {
         return qzSmlExGetEccScrubByDie(d, die, 1, s ? s->items : nullptr, s ? &s->count : nullptr);
       })},
      {"qzSmlExDisableEccScrub", kNoPointer, Without([](D d, U) { return qzSmlExDisableEccScrub(d); })},
      {"qzSmlExDisableEccScrubByDie", kNoPointerByDie, Without([](D d, U die) { return qzSmlExDisableEccScrubByDie(d, die); })},
      {"qzSmlExEnableEccScrub", kNoPointer, Without([](D d, U) { return qzSmlExEnableEccScrub(d, 31, 256, 8192); })},
      {"qzSmlExEnableEccScrubByDie", kNoPointerByDie,
       Without([](D d, U die) { return qzSmlExEnableEccScrubByDie(d, die, 31, 256, 8192); })},
      {"qzSmlExGetPcieAerCounters", kPlain, With(QzSmlPcieAerInfo{}, [](D d, U, QzSmlPcieAerInfo* o) { return qzSmlExGetPcieAerCounters(d, o); })},
      {"qzSmlExGetHbmEccEnabled", kLookupFirst, With(0, [](D d, U, int* o) { return qzSmlExGetHbmEccEnabled(d, o); })},
      {"qzSmlExGetHbmEccEnabledByDie", kByDie, With(0, [](D d, U die, int* o) { return qzSmlExGetHbmEccEnabledByDie(d, die, o); })},
      {"qzSmlExSetHbmEccEnabled", kNoPointer, Without([](D d, U) { return qzSmlExSetHbmEccEnabled(d, 1); })},
      {"qzSmlExSetHbmEccEnabledByDie", kNoPointerByDie, Without([](D d, U die) { return qzSmlExSetHbmEccEnabledByDie(d, die, 1); })},
      {"qzSmlExGetMemoryEccCounters", kPlain,
       With(QzSmlMemoryEccInfo{}, [](D d, U, QzSmlMemoryEccInfo* o) { return qzSmlExGetMemoryEccCounters(d, o); })},
      {"qzSmlExGetMemoryEccCountersByDie", kByDie, With(QzSmlMemoryEccInfo{}, [](D d, U die, QzSmlMemoryEccInfo* o) {
         return qzSmlExGetMemoryEccCountersByDie(d, die, o);
       })},
      // ---- HBM ----
      {"qzSmlExGetHbmBandwidth", kPlain,
       With(QzSmlHbmBandwidthInfo{}, [](D d, U, QzSmlHbmBandwidthInfo* o) { return qzSmlExGetHbmBandwidth(d, o); })},
      {"qzSmlExGetHbmBandwidthByDie", kByDie, With(QzSmlHbmBandwidthInfo{}, [](D d, U die, QzSmlHbmBandwidthInfo* o) {
         return qzSmlExGetHbmBandwidthByDie(d, die, o);
       })},
      {"qzSmlExGetHbmRatio", kPlain, With(QzSmlHbmRatioInfo{}, [](D d, U, QzSmlHbmRatioInfo* o) { return qzSmlExGetHbmRatio(d, o); })},
      {"qzSmlExGetHbmTrainStatus", kPlain, With(Text{}, [](D d, U, Text* t) { return qzSmlExGetHbmTrainStatus(d, t ? t->text : nullptr); })},
      {"qzSmlExGetHbmTrainStatusByDie", kByDie,
       With(Text{}, [](D d, U die, Text* t) { return qzSmlExGetHbmTrainStatusByDie(d, die, t ? t->text : nullptr); })},
      {"qzSmlExGetHbmAcTiming", kPlain, With(Text{}, [](D d, U, Text* t) { return qzSmlExGetHbmAcTiming(d, t ? t->text : nullptr); })},
      {"qzSmlExGetHbmAcTimingByDie", kByDie,
       With(Text{}, [](D d, U die, Text* t) { return qzSmlExGetHbmAcTimingByDie(d, die, t ? t->text : nullptr); })},
      {"qzSmlExGetHbmControlInfo", kPlain,
       With(QzSmlHbmControlInfo{}, [](D d, U, QzSmlHbmControlInfo* o) { return qzSmlExGetHbmControlInfo(d, o); })},
      {"qzSmlExDumpHbmControl", kPlain, With(Text{}, [](D d, U, Text* t) { return qzSmlExDumpHbmControl(d, t ? t->text : nullptr); })},
      {"qzSmlExGetHbmControlCounters", kPlain,
       With(Values{}, [](D d, U, Values* v) { return qzSmlExGetHbmControlCounters(d, v ? v->values : nullptr); })},
      {"qzSmlExSetHbmControlEntry", kNoPointer, Without([](D d, U) { return qzSmlExSetHbmControlEntry(d, 0, 1); })},
      {"qzSmlExResetHbmControl", kNoPointer, Without([](D d, U) { return qzSmlExResetHbmControl(d); })},
      {"qzSmlExGetHbmControlValues", kPlain,
       With(Values{}, [](D d, U, Values* v) { return qzSmlExGetHbmControlValues(d, v ? v->values : nullptr); })},
      {"qzSmlExClearHbmControlEntry", kNoPointer, Without([](D d, U) { return qzSmlExClearHbmControlEntry(d, 0); })},
      {"qzSmlExGetMemoryType", kPlain, With(0, [](D d, U, int* o) { return qzSmlExGetMemoryType(d, o); })},
      {"qzSmlExGetHbmTemperature", kPlain, With(Text{}, [](D d, U, Text* t) { return qzSmlExGetHbmTemperature(d, t ? t->text : nullptr); })},
      // ---- memory controller ----
      {"qzSmlExGetMemoryControllerAcTiming", kPlain,
       With(Text{}, [](D d, U, Text* t) { return qzSmlExGetMemoryControllerAcTiming(d, t ? t->text : nullptr); })},
      {"qzSmlExGetMemoryControllerAcTimingByDie", kByDie, With(Text{}, [](D d, U die, Text* t) {
         return qzSmlExGetMemoryControllerAcTimingByDie(d, die, t ? t->text : nullptr);
       })},
      {"qzSmlExSetMemoryControllerControl", kNoPointer, Without([](D d, U) { return qzSmlExSetMemoryControllerControl(d, 1); })},
      {"qzSmlExSetMemoryControllerControlByDie", kNoPointerByDie,
       Without([](D d, U die) { return qzSmlExSetMemoryControllerControlByDie(d, die, 1); })},
      // ---- RAS ----
      {"qzSmlExGetRasErrorCount", kPlain,
       With(QzSmlRasErrorCountInfo{}, [](D d, U, QzSmlRasErrorCountInfo* o) { return qzSmlExGetRasErrorCount(d, o); })},
      {"qzSmlExGetRasErrorCountByDie", kByDie, With(QzSmlRasErrorCountInfo{}, [](D d, U die, QzSmlRasErrorCountInfo* o) {
         return qzSmlExGetRasErrorCountByDie(d, die, o);
       })},
      {"qzSmlExGetRasStatus", kPlain, With(QzSmlRasStatusInfo{}, [](D d, U, QzSmlRasStatusInfo* o) { return qzSmlExGetRasStatus(d, o); })},
      {"qzSmlExGetRasStatusByDie", kByDie,
       With(QzSmlRasStatusInfo{}, [](D d, U die, QzSmlRasStatusInfo* o) { return qzSmlExGetRasStatusByDie(d, die, o); })},
      {"qzSmlExInjectRasError", kPlain,
       With(Status{}, [](D d, U, Status* s) { return qzSmlExInjectRasError(d, s ? "mc" : nullptr); })},
      {"qzSmlExInjectRasErrorByDie", kByDie,
       With(Status{}, [](D d, U die, Status* s) { return qzSmlExInjectRasErrorByDie(d, die, s ? "mc" : nullptr); })},
      // ---- fuses ----
      {"qzSmlExGetFuseInfo", kPlain, With(Text{}, [](D d, U, Text* t) { return qzSmlExGetFuseInfo(d, t ? t->text : nullptr); })},
      {"qzSmlExGetFuseInfoByDie", kByDie,
       With(Text{}, [](D d, U die, Text* t) { return qzSmlExGetFuseInfoByDie(d, die, t ? t->text : nullptr); })},
      {"qzSmlExGetChipSerial", kLookupFirst,
       With(Sized{}, [](D d, U, Sized* s) { return qzSmlExGetChipSerial(d, s ? s->buf : nullptr, s ? &s->len : nullptr); })},
      {"qzSmlExGetChipSerialByDie", kLookupFirstByDie, With(Sized{}, [](D d, U die, Sized* s) {
         return qzSmlExGetChipSerialByDie(d, die, s ? s->buf : nullptr, s ? &s->len : nullptr);
       })},
      {"qzSmlExDumpFuseBits", kPlain,
       With(Dump{}, [](D d, U, Dump* o) { return qzSmlExDumpFuseBits(d, 774, 0, 774, 15, o ? o->out : nullptr); })},
      {"qzSmlExDumpFuseBitsByDie", kByDie, With(Dump{}, [](D d, U die, Dump* o) {
         return qzSmlExDumpFuseBitsByDie(d, die, 774, 0, 774, 15, o ? o->out : nullptr);
       })},
      {"qzSmlExGetFuseCoefficients", kPlain,
       With(QzSmlFuseCoefficientInfo{}, [](D d, U, QzSmlFuseCoefficientInfo* o) { return qzSmlExGetFuseCoefficients(d, o); })},
      {"qzSmlExGetFuseCoefficientsByDie", kByDie, With(QzSmlFuseCoefficientInfo{}, [](D d, U die, QzSmlFuseCoefficientInfo* o) {
         return qzSmlExGetFuseCoefficientsByDie(d, die, o);
       })},
      {"qzSmlExGetYcoreConfigId", kPlain, With(0, [](D d, U, int* o) { return qzSmlExGetYcoreConfigId(d, o); })},
      {"qzSmlExGetYcoreConfigIdByDie", kByDie, With(0, [](D d, U die, int* o) { return qzSmlExGetYcoreConfigIdByDie(d, die, o); })},
      // ---- CXL ----
      {"qzSmlExGetCxlDeviceIdentity", kPlain, With(WithStatus<QzSmlCxlDeviceInfo>{}, [](D d, U, WithStatus<QzSmlCxlDeviceInfo>* o) {
         return qzSmlExGetCxlDeviceIdentity(d, o ? o->status : nullptr, o ? &o->out : nullptr);
       })},
      {"qzSmlExGetCxlPortInfo", kPlain, With(WithStatus<QzSmlCxlPortInfo>{}, [](D d, U, WithStatus<QzSmlCxlPortInfo>* o) {
         return qzSmlExGetCxlPortInfo(d, o ? o->status : nullptr, o ? &o->out : nullptr);
       })},
      {"qzSmlExGetCxlDdrInfo", kPlain, With(WithStatus<Text>{}, [](D d, U, WithStatus<Text>* o) {
         return qzSmlExGetCxlDdrInfo(d, o ? o->status : nullptr, o ? o->out.text : nullptr);
       })},
      {"qzSmlExGetCxlStatus", kPlain, With(WithStatus<int[2]>{}, [](D d, U, WithStatus<int[2]>* o) {
         return qzSmlExGetCxlStatus(d, o ? o->status : nullptr, o ? o->out : nullptr);
       })},
      {"qzSmlExGetCxlDeviceInfo", kPlain, With(WithStatus<QzSmlCxlDeviceInfo>{}, [](D d, U, WithStatus<QzSmlCxlDeviceInfo>* o) {
         return qzSmlExGetCxlDeviceInfo(d, o ? o->status : nullptr, o ? &o->out : nullptr);
       })},
      {"qzSmlExGetCxlConfig", kPlain, With(WithStatus<int[2]>{}, [](D d, U, WithStatus<int[2]>* o) {
         return qzSmlExGetCxlConfig(d, o ? o->status : nullptr, o ? o->out : nullptr);
       })},
      {"qzSmlExReadCxlConfig", kPlain, With(WithStatus<int[2]>{}, [](D d, U, WithStatus<int[2]>* o) {
         return qzSmlExReadCxlConfig(d, o ? o->status : nullptr, o ? o->out : nullptr);
       })},
      // ---- registers: no lookup; the service refuses what its selection cannot use ----
      {"qzSmlExReadRegister", {k9, k9, k6, k0, k0, k9, k3, k0}, With(Registers{}, [](D d, U, Registers* r) {
         // The index is passed as unsigned; the row shows that the null pointer gives 9 even with
         // the unknown index, and the unusable board gives 3 rather than 6.
         return qzSmlExReadRegister(static_cast<U>(d), 0x62c00, r ? r->values : nullptr, r ? &r->count : nullptr);
       })},
      {"qzSmlExReadRegisterByDie", {k9, k9, k6, k0, k7, k9, k3, k0}, With(Registers{}, [](D d, U die, Registers* r) {
         // Die 1 on the one-die board succeeds here while UINT_MAX gives 7, so the die bound this
         // member applies is not the board's die count.
         return qzSmlExReadRegisterByDie(static_cast<U>(d), die, 0x62c00, r ? r->values : nullptr,
                                         r ? &r->count : nullptr);
       })},
      {"qzSmlExReadRegisterBlock", {k9, k9, k6, k0, k0, k9, k3, k0}, With(Registers{}, [](D d, U, Registers* r) {
         return qzSmlExReadRegisterBlock(static_cast<U>(d), 0x62c00, r ? r->values : nullptr, r ? &r->count : nullptr);
       })},
      {"qzSmlExReadRegisterBlockByDie", {k9, k9, k6, k0, k7, k9, k3, k0}, With(Registers{}, [](D d, U die, Registers* r) {
         return qzSmlExReadRegisterBlockByDie(static_cast<U>(d), die, 0x62c00, r ? r->values : nullptr,
                                              r ? &r->count : nullptr);
       })},
      {"qzSmlExWriteRegister", {k0, k6, k6, k0, k0, k0, k3, k0},
       Without([](D d, U) { return qzSmlExWriteRegister(static_cast<U>(d), 0x62c00, 1); })},
      {"qzSmlExWriteRegisterByDie", {k0, k6, k6, k0, k7, k0, k3, k0},
       Without([](D d, U die) { return qzSmlExWriteRegisterByDie(static_cast<U>(d), die, 0x62c00, 1); })},
  };
}

// Runs on the example machine, with its write log available.
class MemoryMembers : public memtest::MemoryExampleTest {};

// Runs all eight cases against every row, comparing exact codes where the row names one.
TEST_F(MemoryMembers, StepOrderOfEveryMember) {
  const std::vector<Row> rows = MemberRows();
  // Guards the table size, so a row lost while editing MemberRows is noticed.
  EXPECT_EQ(rows.size(), 73u);
  for (const Row& row : rows) {
    // Stops on a row of the wrong length, since the loop below indexes expected by case.
    ASSERT_EQ(row.expected.size(), kCaseCount) << row.name;
    for (size_t i = 0; i < kCaseCount; ++i) {
      const Case& c = kCases[i];
      const Outcome o = row.call(c.device, c.die, c.null);
      // A member that passes its own checks may still fail later, for example on the machine's
      // files or an unsupported board, so only the three check codes are excluded.
      if (row.expected[i] == kReached) {
        EXPECT_NE(o.rc, k6) << row.name << ": " << c.name;
        EXPECT_NE(o.rc, k7) << row.name << ": " << c.name;
        EXPECT_NE(o.rc, k9) << row.name << ": " << c.name;
      } else {
        EXPECT_EQ(o.rc, row.expected[i]) << row.name << ": " << c.name;
      }
      // Applies to every case, including R ones: any refusal with 6, 7 or 9 must leave the outputs
      // byte for byte as passed; other failing codes are not checked for this.
      if (o.rc == k6 || o.rc == k7 || o.rc == k9) {
        EXPECT_FALSE(o.touched) << row.name << ": " << c.name;
      }
    }
  }
}

TEST_F(MemoryMembers, FixedArgumentsReachTheService) {
  // The disable members hand enable 0 and 15, 15, 15 to the scrub setting;
  // the control byte is the low byte; the second config name is the first.
  EXPECT_EQ(qzSmlExDisableEccScrub(kOneDie), QZ_SML_SUCCESS);
  // 0x1ff keeps its low byte 0xff, which the log shows in decimal as 255.
  EXPECT_EQ(qzSmlExSetMemoryControllerControlByDie(kOneDie, 0, 0x1ff), QZ_SML_SUCCESS);
  // Exactly these two lines, in call order: each member made one write, both to die 0 of the
  // one-die board.
  EXPECT_EQ(log_->Lines(), (std::vector<std::string>{memtest::DieRel("0000:3b:00.0") + "set_ecc_scrub\t0xf 0 0xf 0xf",
                                                    memtest::DieRel("0000:3b:00.0") + "mcctl\t255"}));
}

}  // namespace
