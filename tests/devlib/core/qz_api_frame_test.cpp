// The flat API frame: every step order on the same cases.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "core/qz_api_frame.h"
#include "core/qz_context.h"
#include "qzsml.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

using qzsml::IQzDevice;
using qzsml::QzPower;
using qzsml::QzServiceManager;
using qzsml::QzSmlContext;
namespace frame = qzsml::frame;

// Die 1 equals this device's die count, so the "die = count" cases pass the smallest die number
// that the die check refuses.
constexpr int kOneDieDevice = 1;  // example machine: QZC850, one die
// The example machine lists no device under this index, so each variant that looks devices up
// answers k6 here.
constexpr int kUnknownIndex = 77;
// Each case starts with out holding this value; a failing call must leave it untouched.
constexpr int kSentinel = -12345;

// Counts how often the operation body ran. The test resets it per case and expects 1 on success
// and 0 on any refusal.
int gServiceCalls = 0;

// A member of each frame variant over the power service; the operation
// writes 42 when it is reached.
QzSmlReturn Reach(int* out) {
  ++gServiceCalls;
  if (out != nullptr) *out = 42;
  return QZ_SML_SUCCESS;
}

using Member = std::function<QzSmlReturn(int device, unsigned die, int* out)>;

// Builds a member with the given order of the three checks: the null output (k9), the device
// lookup (k6) and the die (k7). The expected rows show which check wins when a case breaks two of
// them.
Member ByDie(frame::Order order) {
  return [order](int device, unsigned die, int* out) {
    return frame::ServiceMember(order, frame::NotNull(out), device, frame::OnDie(die), &QzServiceManager::GetPower,
                                [&](QzPower&, IQzDevice&) { return Reach(out); });
  };
}

// This variant has no die check, so "die = count" and "die = UINT_MAX" reach the operation and
// succeed.
const Member kPlain = [](int device, unsigned, int* out) {
  return frame::Member(device, frame::NotNull(out), &QzServiceManager::GetPower,
                       [&](QzPower&, IQzDevice&) { return Reach(out); });
};
const Member kShortByDie = [](int device, unsigned die, int* out) {
  return frame::MemberByDie(device, die, frame::NotNull(out), &QzServiceManager::GetPower,
                            [&](QzPower&, IQzDevice&) { return Reach(out); });
};
// NotNull() is given nothing to check, so the null-pointer case on a known device succeeds; Reach
// then writes nothing.
const Member kNoArguments = [](int device, unsigned die, int* out) {
  return frame::ServiceMember(frame::Order::kStandard, frame::NotNull(), device, frame::OnDie(die),
                              &QzServiceManager::GetPower, [&](QzPower&, IQzDevice&) { return Reach(out); });
};
// No device lookup takes place and only QzPower is handed in, so the unknown index and the
// unusable board both reach the operation.
const Member kNoLookup = [](int, unsigned, int* out) {
  return frame::RawServiceMember(frame::NotNull(out), &QzServiceManager::GetPower,
                                 [&](QzPower&) { return Reach(out); });
};
// Real members standing for their variants.
const Member kDpcByDie = [](int device, unsigned die, int* out) {
  QzSmlDpcInfo info{};
  // A null out becomes a null info, so the library's own null check is what gets tested.
  QzSmlReturn rc = qzSmlExGetDpcInfoByDie(device, die, out == nullptr ? nullptr : &info);
  // Any code other than the three frame refusals means the frame let the call through. The test
  // then counts it as reached and writes 42 itself, so the success checks apply.
  if (rc != QZ_SML_ERROR_INVALID_ARGUMENT && rc != QZ_SML_ERROR_DEVICE_NOT_AVAILABLE &&
      rc != QZ_SML_ERROR_INVALID_DIE) {
    ++gServiceCalls;
    *out = 42;
    return QZ_SML_SUCCESS;  // reached the device operation
  }
  return rc;
};
// The die is ignored. The row shows the unusable board 3 succeeding, because its count comes from
// the inactive record.
const Member kDieCountFromRecord = [](int device, unsigned, int* out) {
  unsigned count = 0;
  QzSmlReturn rc = qzSmlExGetDieCount(device, out == nullptr ? nullptr : &count);
  if (rc == QZ_SML_SUCCESS) {
    ++gServiceCalls;
    *out = 42;
  }
  return rc;
};

struct Case {
  const char* name;
  // When true, nullptr is passed in place of &out.
  bool nullOut;
  int device;
  unsigned die;
};
// This order fixes the columns of every expected row. For example, "null pointer, die = count"
// gives k9 when the pointer is checked before the die and k7 in die-first order.
const Case kCases[] = {
    {"null pointer", true, kOneDieDevice, 0},
    {"null pointer, unknown index", true, kUnknownIndex, 0},
    {"unknown index", false, kUnknownIndex, 0},
    {"die = count", false, kOneDieDevice, 1},
    {"die = UINT_MAX", false, kOneDieDevice, UINT_MAX},
    {"null pointer, die = count", true, kOneDieDevice, 1},
    {"unusable board", false, 3, 0},
    {"valid", false, kOneDieDevice, 0},
};

struct Variant {
  const char* name;
  Member member;
  QzSmlReturn expected[8];  // per case, in kCases order
};

// Short names for the four results; the variant names list their checks by the same numbers.
constexpr QzSmlReturn k0 = QZ_SML_SUCCESS;
constexpr QzSmlReturn k6 = QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
constexpr QzSmlReturn k7 = QZ_SML_ERROR_INVALID_DIE;
constexpr QzSmlReturn k9 = QZ_SML_ERROR_INVALID_ARGUMENT;

class FrameVariants : public qztest::ExampleMachineTest {};

TEST_F(FrameVariants, StepOrderOfEveryVariant) {
  const Variant variants[] = {
      {"9,6,7 (standard ByDie)", ByDie(frame::Order::kStandard), {k9, k9, k6, k7, k7, k9, k6, k0}},
      {"9,6,7 (MemberByDie)", kShortByDie, {k9, k9, k6, k7, k7, k9, k6, k0}},
      {"6,9,7 (lookup first)", ByDie(frame::Order::kLookupFirst), {k9, k6, k6, k7, k7, k9, k6, k0}},
      {"6,7,9 (die first)", ByDie(frame::Order::kDieFirst), {k9, k6, k6, k7, k7, k7, k6, k0}},
      {"9,6 (no die check)", ByDie(frame::Order::kNoDieCheck), {k9, k9, k6, k0, k0, k9, k6, k0}},
      {"9,6 (plain member)", kPlain, {k9, k9, k6, k0, k0, k9, k6, k0}},
      {"6,7 (no argument)", kNoArguments, {k0, k6, k6, k7, k7, k7, k6, k0}},
      {"9 (no lookup)", kNoLookup, {k9, k9, k0, k0, k0, k9, k0, k0}},
      {"qzSmlExGetDpcInfoByDie", kDpcByDie, {k9, k9, k6, k7, k7, k9, k6, k0}},
      {"qzSmlExGetDieCount (inactive record)", kDieCountFromRecord, {k9, k9, k6, k0, k0, k9, k0, k0}},
  };
  for (const Variant& v : variants) {
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
      const Case& c = kCases[i];
      int out = kSentinel;
      gServiceCalls = 0;
      const QzSmlReturn rc = v.member(c.device, c.die, c.nullOut ? nullptr : &out);
      EXPECT_EQ(rc, v.expected[i]) << v.name << ": " << c.name;
      // On success out holds 42 from the operation, so the sentinel is checked only on refusal.
      if (rc == QZ_SML_SUCCESS) {
        EXPECT_EQ(gServiceCalls, 1) << v.name << ": " << c.name;
      } else {
        EXPECT_EQ(gServiceCalls, 0) << v.name << ": " << c.name;
        EXPECT_EQ(out, kSentinel) << v.name << ": " << c.name;
      }
    }
  }
}

TEST_F(FrameVariants, SizesByValueAndBehindPointers) {
  // A member handing out a text: buf and len must be set and *len not 0.
  auto textMember = [](int device, char* buf, unsigned* len) {
    // Both pointers must be non-null and *len non-zero. These checks come before the lookup, so
    // "*len 0, unknown index" gives k9, not k6.
    return frame::Member(device, frame::NotNull(buf, len).PositiveAt(len), &QzServiceManager::GetPower,
                         [&](QzPower&, IQzDevice&) { return Reach(nullptr); });
  };
  char buf[4] = "";
  unsigned zero = 0;
  unsigned four = 4;
  struct Row {
    const char* name;
    int device;
    char* buf;
    unsigned* len;
    QzSmlReturn rc;
  } rows[] = {
      {"len null", kOneDieDevice, buf, nullptr, k9},
      {"len null, unknown index", kUnknownIndex, buf, nullptr, k9},
      {"*len 0", kOneDieDevice, buf, &zero, k9},
      {"*len 0, unknown index", kUnknownIndex, buf, &zero, k9},
      {"buf null", kOneDieDevice, nullptr, &four, k9},
      {"unknown index", kUnknownIndex, buf, &four, k6},
      {"valid", kOneDieDevice, buf, &four, k0},
  };
  for (const Row& r : rows) {
    gServiceCalls = 0;
    EXPECT_EQ(textMember(r.device, r.buf, r.len), r.rc) << r.name;
    // The operation runs only for the one valid row.
    EXPECT_EQ(gServiceCalls, r.rc == k0 ? 1 : 0) << r.name;
  }
  // A count by value: only 0 is refused.
  EXPECT_FALSE(frame::NotNull(buf).Positive(0).ok());
  EXPECT_TRUE(frame::NotNull(buf).Positive(1).ok());
}

TEST_F(FrameVariants, ValueMembersAndThrowsStayInside) {
  // These counts are the example machine's: three listed devices, one bound to the virtualisation
  // driver, one network card.
  EXPECT_EQ(qzSmlExGetDeviceCount(), 3);
  EXPECT_EQ(qzSmlExGetGvmDeviceCount(), 1);
  EXPECT_EQ(qzSmlExGetNicCount(), 1u);
  // Value hands back its first argument when the body throws.
  EXPECT_EQ(frame::Value(-1, []() -> int { throw QZ_SML_ERROR_SYSFS; }), -1);
  // A code thrown inside a member is its result; anything else is 1.
  auto thrower = [](auto thrown) {
    // NoDie skips the die check, so only the throw decides the result.
    return frame::ServiceMember(frame::Order::kStandard, frame::NotNull(), kOneDieDevice, frame::NoDie(),
                                &QzServiceManager::GetPower,
                                [&](QzPower&, IQzDevice&) -> QzSmlReturn { throw thrown; });
  };
  EXPECT_EQ(thrower(QZ_SML_ERROR_NOT_SUPPORTED), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(thrower(std::string("boom")), QZ_SML_ERROR_UNEXPECTED);
}

}  // namespace
