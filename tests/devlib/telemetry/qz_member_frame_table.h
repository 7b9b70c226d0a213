// Tables of flat members for the frame tests: each row calls one member with
// null pointers or poisoned buffers, and one loop checks that null pointers
// (9), unknown devices (6) and dies not below the die count (7) are refused
// in the member's order on the example machine, before any attribute is
// touched and without writing an output.
#ifndef QZ_TESTS_DEVLIB_TELEMETRY_QZ_MEMBER_FRAME_TABLE_H
#define QZ_TESTS_DEVLIB_TELEMETRY_QZ_MEMBER_FRAME_TABLE_H

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qzsml.h"
#include "support/qz_test_support.h"

namespace frametable {

// The arguments of one call: the device, the die, and either null pointers
// or buffers filled with kFill.
constexpr unsigned char kFill = 0x5a;
struct Call {
  int device;
  unsigned die;
  bool null;
  unsigned char (*buffers)[512];
  template <class T>
  T* Ptr(int i) const {
    return null ? nullptr : reinterpret_cast<T*>(buffers[i]);
  }
};

enum Kind {
  kDevice,            // 9, 6
  kByDie,             // 9, 6, 7
  kByDieUnchecked,    // 9, 6, then the service with the die as given
  kLookupFirst,       // 6, 9
  kLookupFirstByDie,  // 6, 9, 7
};

struct MemberRow {
  const char* name;
  Kind kind;
  bool pointers;
  std::function<QzSmlReturn(const Call&)> call;
};

#define FRAME_ROW(kind, pointers, name, ...)                                         \
  {                                                                                  \
#name, frametable::kind, pointers,                                               \
        [](const frametable::Call& c) -> QzSmlReturn { return name(__VA_ARGS__); } \
  }

// The members declared between "==== members: <section>" and "==== end of
// <section>" in the API header.
inline std::set<std::string> DeclaredMembers(const std::string& section) {
  std::istringstream header(qztest::ReadFile(qztest::SourceDir() + "/devlib/include/qzsml_api.h"));
  std::set<std::string> declared;
  bool inSection = false;
  for (std::string line; std::getline(header, line);) {
    if (line.find("==== members: " + section) != std::string::npos) inSection = true;
    if (line.find("==== end of " + section) != std::string::npos) inSection = false;
    const size_t at = line.find("qzSmlEx");
    if (inSection && line.rfind("QzSmlReturn qzSmlEx", 0) == 0) declared.insert(line.substr(at, line.find('(') - at));
  }
  return declared;
}

inline std::set<std::string> TableMembers(const std::vector<MemberRow>& rows) {
  std::set<std::string> names;
  for (const MemberRow& m : rows) names.insert(m.name);
  return names;
}

// Every refusal case for every row on the example machine; `writes` gives
// the write-log lines since `clearWrites`.
inline void ExpectRefusalsTouchNothing(const std::vector<MemberRow>& rows,
                                       const std::function<std::vector<std::string>()>& writes,
                                       const std::function<void()>& clearWrites) {
  constexpr QzSmlReturn k6 = QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
  constexpr QzSmlReturn k7 = QZ_SML_ERROR_INVALID_DIE;
  constexpr QzSmlReturn k9 = QZ_SML_ERROR_INVALID_ARGUMENT;
  constexpr int kTwoDie = 0;        // example machine: two dies
  constexpr int kOneDie = 1;        // example machine: one die
  constexpr int kUnusable = 3;      // present but unusable board
  constexpr int kUnknownIndex = 77;
  struct Case {
    const char* name;
    int device;
    unsigned die;
    bool null;
    bool applies;  // for this member
    QzSmlReturn rc;
  };
  for (const MemberRow& m : rows) {
    const bool byDie = m.kind == kByDie || m.kind == kByDieUnchecked || m.kind == kLookupFirstByDie;
    const bool dieChecked = m.kind == kByDie || m.kind == kLookupFirstByDie;
    const bool lookupFirst = m.kind == kLookupFirst || m.kind == kLookupFirstByDie;
    const Case cases[] = {
        {"null pointers", kOneDie, 0, true, m.pointers, k9},
        {"null pointers, unknown index", kUnknownIndex, 0, true, m.pointers, lookupFirst ? k6 : k9},
        {"null pointers, die = count", kOneDie, 1, true, m.pointers, k9},
        {"unknown index", kUnknownIndex, 0, false, true, k6},
        {"unusable board", kUnusable, 0, false, true, k6},
        {"negative index", -1, 0, false, true, k6},
        {"die = count", kOneDie, 1, false, dieChecked, k7},
        {"die = UINT_MAX", kTwoDie, UINT_MAX, false, dieChecked, k7},
        {"unknown index, die = count", kUnknownIndex, 1, false, byDie, k6},
    };
    for (const Case& c : cases) {
      if (!c.applies) continue;
      alignas(8) unsigned char buffers[3][512];
      std::memset(buffers, kFill, sizeof buffers);
      EXPECT_EQ(m.call(Call{c.device, c.die, c.null, buffers}), c.rc) << m.name << ": " << c.name;
      for (const auto& buffer : buffers) {
        for (unsigned char byte : buffer) {
          if (byte != kFill) {
            ADD_FAILURE() << m.name << ": " << c.name << " wrote an output";
            break;
          }
        }
      }
      EXPECT_TRUE(writes().empty()) << m.name << ": " << c.name;
      clearWrites();
    }
  }
}

}  // namespace frametable

#endif
