// The member frame of all 49 clock and DPM members: pointer checks (9),
// device lookup (6) and die check (7) come first, in each member's order,
// and a refused call writes no output and touches no attribute.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devlib/telemetry/qz_clock_test_support.h"
#include "qzsml.h"

namespace {

using clocktest::kOneDie;

// Every output a member may write, poisoned before each call.
struct Outputs {
  // All outputs live in one struct so that a single memcmp against a poisoned copy shows whether a
  // refused call wrote anything.
  QzSmlClockInfo clocks;
  QzSmlClockStatusInfo status;
  QzSmlSpreadSpectrumInfo spread;
  QzSmlDpmTableInfo table;
  QzSmlPerfLevelInfo perf;
  QzSmlDpmLevelCountInfo levelCounts;
  QzSmlDpmLevelCountInfoV2 levelCountsV2;
  // Room for the list outputs of the domain clock and DPM level members.
  int values[32];
  unsigned count;
  int a;
  int b;
  unsigned long mask;
  unsigned long counters[QZ_SML_DPM_COUNTERS];
  unsigned counts[QZ_SML_DPM_COUNTER_GROUPS];
  unsigned short interval;
};

// Each comment lists the error codes in the order this kind of member checks for them.
enum class Kind {
  kPlain,        // 9, 6
  kByDie,        // 9, 6, 7
  kNoDieCheck,   // 9, 6, then the service with the die as given
  // This kind looks up the device before checking pointers, so an unknown device gives 6 even with
  // a null pointer.
  kLookupFirst,  // 6, 9 (and 7 for the ByDie twin)
};

struct MemberRow {
  const char* name;
  Kind kind;
  // Cases that need a die argument are skipped for members without one.
  bool dieArgument;
  // Cases that pass a null pointer are skipped for members with no pointer argument.
  bool pointers;
  // null: hand null for every pointer argument.
  std::function<QzSmlReturn(int device, unsigned die, bool null, Outputs& o)> call;
};

// Passes nullptr instead of p when the case asks for a null pointer.
template <class T>
T* P(bool null, T* p) {
  return null ? nullptr : p;
}

// The setting handed to the spread-spectrum setters, which take it instead of a pointer and so
// have pointers=false.
const QzSmlSpreadSpectrumSettingInfo kSetting{{1, 2, 3}};

// Each lambda nulls just one pointer argument through P and passes real addresses for the rest.
// Twins null different arguments, for example status in GetClockStatus and clocks in its ByDie
// twin, so both positions are checked across the pair.
std::vector<MemberRow> Members() {
  using O = Outputs;
  return {
      // ---- clocks (20) ----
      {"qzSmlExGetClockInfo", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetClockInfo(d, P(n, &o.clocks)); }},
      {"qzSmlExGetClockInfoByDie", Kind::kNoDieCheck, true, true,
       [](int d, unsigned die, bool n, O& o) { return qzSmlExGetClockInfoByDie(d, die, P(n, &o.clocks)); }},
      {"qzSmlExGetClockStatus", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetClockStatus(d, &o.clocks, P(n, &o.status)); }},
      {"qzSmlExGetClockStatusByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) {
         return qzSmlExGetClockStatusByDie(d, die, P(n, &o.clocks), &o.status);
       }},
      {"qzSmlExGetDomainClocks", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetDomainClocks(d, 0, &o.count, P(n, o.values)); }},
      {"qzSmlExGetDomainClocksByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) {
         return qzSmlExGetDomainClocksByDie(d, die, 0, P(n, &o.count), o.values);
       }},
      {"qzSmlExGetPmDecreaseSources", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetPmDecreaseSources(d, P(n, &o.mask)); }},
      {"qzSmlExGetPmDecreaseSourcesByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) { return qzSmlExGetPmDecreaseSourcesByDie(d, die, P(n, &o.mask)); }},
      {"qzSmlExSetClock", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExSetClock(d, 0, 700, P(n, &o.a)); }},
      {"qzSmlExSetClockByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) { return qzSmlExSetClockByDie(d, die, 0, 700, P(n, &o.a)); }},
      {"qzSmlExSetLevelClock", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExSetLevelClock(d, 0, 0, 700, &o.a, P(n, &o.b)); }},
      {"qzSmlExSetLevelClockByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) {
         return qzSmlExSetLevelClockByDie(d, die, 0, 0, 700, P(n, &o.a), &o.b);
       }},
      {"qzSmlExRunClockDebug", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExRunClockDebug(d, 0, 0, P(n, &o.a)); }},
      {"qzSmlExRunClockDebugByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) { return qzSmlExRunClockDebugByDie(d, die, 0, 0, P(n, &o.a)); }},
      {"qzSmlExGetSpreadSpectrum", Kind::kLookupFirst, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetSpreadSpectrum(d, P(n, &o.spread)); }},
      {"qzSmlExGetSpreadSpectrumByDie", Kind::kLookupFirst, true, true,
       [](int d, unsigned die, bool n, O& o) { return qzSmlExGetSpreadSpectrumByDie(d, die, P(n, &o.spread)); }},
      {"qzSmlExSetSpreadSpectrum", Kind::kPlain, false, false,
       [](int d, unsigned, bool, O&) { return qzSmlExSetSpreadSpectrum(d, 0, kSetting); }},
      {"qzSmlExSetSpreadSpectrumByDie", Kind::kByDie, true, false,
       [](int d, unsigned die, bool, O&) { return qzSmlExSetSpreadSpectrumByDie(d, die, 0, kSetting); }},
      {"qzSmlExResetSpreadSpectrum", Kind::kPlain, false, false,
       [](int d, unsigned, bool, O&) { return qzSmlExResetSpreadSpectrum(d, 0); }},
      {"qzSmlExResetSpreadSpectrumByDie", Kind::kByDie, true, false,
       [](int d, unsigned die, bool, O&) { return qzSmlExResetSpreadSpectrumByDie(d, die, 0); }},
      // ---- DPM (29) ----
      {"qzSmlExGetDpmClockTable", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetDpmClockTable(d, P(n, &o.table)); }},
      {"qzSmlExGetDpmClockTableByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) { return qzSmlExGetDpmClockTableByDie(d, die, P(n, &o.table)); }},
      {"qzSmlExGetDpmVoltageTable", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetDpmVoltageTable(d, P(n, &o.table)); }},
      {"qzSmlExGetDpmVoltageTableByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) { return qzSmlExGetDpmVoltageTableByDie(d, die, P(n, &o.table)); }},
      {"qzSmlExGetDpmClockLevels", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetDpmClockLevels(d, 1, P(n, o.values), &o.count); }},
      {"qzSmlExGetDpmClockLevelsByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) {
         return qzSmlExGetDpmClockLevelsByDie(d, die, 1, o.values, P(n, &o.count));
       }},
      {"qzSmlExGetDpmVoltageLevels", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetDpmVoltageLevels(d, 1, o.values, P(n, &o.count)); }},
      {"qzSmlExGetDpmVoltageLevelsByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) {
         return qzSmlExGetDpmVoltageLevelsByDie(d, die, 1, P(n, o.values), &o.count);
       }},
      {"qzSmlExGetPerfLevels", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetPerfLevels(d, P(n, &o.perf)); }},
      {"qzSmlExGetPerfLevelsByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) { return qzSmlExGetPerfLevelsByDie(d, die, P(n, &o.perf)); }},
      {"qzSmlExGetPerfLevel", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetPerfLevel(d, 1, P(n, &o.a)); }},
      {"qzSmlExGetPerfLevelByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) { return qzSmlExGetPerfLevelByDie(d, die, 1, P(n, &o.a)); }},
      {"qzSmlExSetPerfLevel", Kind::kPlain, false, false,
       [](int d, unsigned, bool, O&) { return qzSmlExSetPerfLevel(d, 1, 0); }},
      {"qzSmlExSetPerfLevelByDie", Kind::kByDie, true, false,
       [](int d, unsigned die, bool, O&) { return qzSmlExSetPerfLevelByDie(d, die, 1, 0); }},
      {"qzSmlExGetDpmLevelCountInfo", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetDpmLevelCountInfo(d, P(n, &o.levelCounts)); }},
      {"qzSmlExGetDpmLevelCountInfoV2", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetDpmLevelCountInfoV2(d, P(n, &o.levelCountsV2)); }},
      {"qzSmlExGetDpmLevelCountInfoV2ByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) {
         return qzSmlExGetDpmLevelCountInfoV2ByDie(d, die, P(n, &o.levelCountsV2));
       }},
      {"qzSmlExGetDpmLevelCount", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetDpmLevelCount(d, 1, P(n, &o.a)); }},
      {"qzSmlExGetDpmLevelCountByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) { return qzSmlExGetDpmLevelCountByDie(d, die, 1, P(n, &o.a)); }},
      {"qzSmlExSetDpmLevelCount", Kind::kPlain, false, false,
       [](int d, unsigned, bool, O&) { return qzSmlExSetDpmLevelCount(d, 1, 7); }},
      {"qzSmlExSetDpmLevelCountByDie", Kind::kByDie, true, false,
       [](int d, unsigned die, bool, O&) { return qzSmlExSetDpmLevelCountByDie(d, die, 1, 7); }},
      {"qzSmlExGetDpmInterval", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetDpmInterval(d, P(n, &o.interval)); }},
      {"qzSmlExGetDpmIntervalByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) { return qzSmlExGetDpmIntervalByDie(d, die, P(n, &o.interval)); }},
      {"qzSmlExSetDpmInterval", Kind::kPlain, false, false,
       [](int d, unsigned, bool, O&) { return qzSmlExSetDpmInterval(d, 1, 20); }},
      {"qzSmlExSetDpmIntervalByDie", Kind::kByDie, true, false,
       [](int d, unsigned die, bool, O&) { return qzSmlExSetDpmIntervalByDie(d, die, 1, 20); }},
      {"qzSmlExGetDpmCounters", Kind::kPlain, false, true,
       [](int d, unsigned, bool n, O& o) { return qzSmlExGetDpmCounters(d, P(n, o.counters), o.counts); }},
      {"qzSmlExGetDpmCountersByDie", Kind::kByDie, true, true,
       [](int d, unsigned die, bool n, O& o) {
         return qzSmlExGetDpmCountersByDie(d, die, o.counters, P(n, o.counts));
       }},
      {"qzSmlExSetDpmCounterDomain", Kind::kPlain, false, false,
       [](int d, unsigned, bool, O&) { return qzSmlExSetDpmCounterDomain(d, 1); }},
      {"qzSmlExSetDpmCounterDomainByDie", Kind::kByDie, true, false,
       [](int d, unsigned die, bool, O&) { return qzSmlExSetDpmCounterDomainByDie(d, die, 1); }},
  };
}

// Short names for the three codes the frame checks can return.
constexpr QzSmlReturn k6 = QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
constexpr QzSmlReturn k7 = QZ_SML_ERROR_INVALID_DIE;
constexpr QzSmlReturn k9 = QZ_SML_ERROR_INVALID_ARGUMENT;
// A marker used only in comparisons with Expected(). A member never returns it.
constexpr QzSmlReturn kReached = static_cast<QzSmlReturn>(-1);  // the service ran: any code but 6, 7, 9

struct Case {
  const char* name;
  bool null;
  int device;
  unsigned die;
  // Skipped for members whose row has pointers=false.
  bool needsPointers;  // only for members with pointer arguments
  bool needsDie;       // only for ByDie members
};

// What a member of `kind` answers in case `c`.
QzSmlReturn Expected(Kind kind, const Case& c) {
  // Every index other than kOneDie counts as unknown, including 77, 3 (the unusable board) and -1.
  const bool unknown = c.device != kOneDie;
  // Die 1 or more is out of range on the one-die board. It is not checked for plain members and
  // kNoDieCheck members.
  const bool badDie = c.die >= 1 && kind != Kind::kNoDieCheck && kind != Kind::kPlain;
  // A lookup-first member gives 6 before looking at pointers. For "null pointer, unknown index",
  // GetSpreadSpectrum returns 6 where GetClockInfo returns 9.
  if (kind == Kind::kLookupFirst && unknown) return k6;
  if (c.null) return k9;
  if (unknown) return k6;
  if (badDie) return k7;
  return kReached;
}

class ClockFrame : public clocktest::ExampleClockTest {};

TEST_F(ClockFrame, EveryMemberChecksBeforeItWorks) {
  const std::vector<MemberRow> members = Members();
  // 20 clock members plus 29 DPM members.
  ASSERT_EQ(members.size(), 49u);
  const Case cases[] = {
      {"null pointer", true, kOneDie, 0, true, false},
      {"null pointer, unknown index", true, 77, 0, true, false},
      {"null pointer, die = count", true, kOneDie, 1, true, true},
      {"unknown index", false, 77, 0, false, false},
      {"unusable board", false, 3, 0, false, false},
      {"negative index", false, -1, 0, false, false},
      {"die = count", false, kOneDie, 1, false, true},
      {"die = UINT_MAX", false, kOneDie, UINT_MAX, false, true},
  };
  Outputs poisoned;
  // 0x5a in every byte, padding included. Since each run copies this whole block, memcmp compares
  // equal only if the call wrote nothing.
  std::memset(&poisoned, 0x5a, sizeof poisoned);
  int checked = 0;
  for (const MemberRow& m : members) {
    for (const Case& c : cases) {
      // A case that would need a null pointer or a die the member cannot take is skipped for that
      // member.
      if ((c.needsPointers && !m.pointers) || (c.needsDie && !m.dieArgument)) continue;
      const QzSmlReturn expected = Expected(m.kind, c);
      Outputs o;
      std::memcpy(&o, &poisoned, sizeof o);
      // The attribute log is cleared before each call, so the check below sees only this call.
      files().ClearLog();
      const QzSmlReturn rc = m.call(c.device, c.die, c.null, o);
      // When the call should reach the service, it may write outputs and attributes freely. Only
      // the three frame codes are ruled out.
      if (expected == kReached) {
        EXPECT_TRUE(rc != k6 && rc != k7 && rc != k9) << m.name << ": " << c.name << " gave " << rc;
        continue;
      }
      ++checked;
      EXPECT_EQ(rc, expected) << m.name << ": " << c.name;
      EXPECT_EQ(std::memcmp(&o, &poisoned, sizeof o), 0) << m.name << ": " << c.name << " wrote an output";
      EXPECT_EQ(files().Log(), "") << m.name << ": " << c.name << " touched an attribute";
    }
  }
  // The three device cases alone give 6 for every member and are never skipped, which makes 147.
  // Needing more than that ensures the pointer and die cases were checked as well.
  EXPECT_GT(checked, 49 * 3);
}

}  // namespace
