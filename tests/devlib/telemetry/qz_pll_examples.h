// The PLL worked examples, one table for the search alone (qz_pll_test.cpp)
// and for the set members (qz_clock_set_test.cpp).
#ifndef QZ_TESTS_DEVLIB_TELEMETRY_QZ_PLL_EXAMPLES_H
#define QZ_TESTS_DEVLIB_TELEMETRY_QZ_PLL_EXAMPLES_H

#include <cstdint>
#include <string>
#include <vector>

#include "qzsml_return.h"
#include "telemetry/qz_pll.h"

namespace clocktest {

constexpr int kAnyLevel = 15;  // the example stands for qzSmlExSetClock

struct PllExample {
  const char* name;
  qzsml::QzPllModel model;
  int level;  // kAnyLevel, or the level of qzSmlExSetLevelClock
  uint32_t frequency;
  uint32_t currentVco;  // MHz, as the driver reports it (in kHz)
  // What the search alone chooses.
  uint32_t vco;
  float divider;
  float multiplier;
  uint32_t output;
  // What the set member does: its code, the lines it writes to "showclocks"
  // after the VCO query (and the "5" of the fine model), the frequency it
  // reports (-1: none) and the VCO it hands back (qzSmlExSetLevelClock).
  QzSmlReturn rc;
  std::vector<std::string> setting;
  int achieved;
  int vcoOut;
};

inline const std::vector<PllExample>& PllExamples() {
  const qzsml::QzPllModel F = qzsml::QzPllModel::kFixedDivider;
  const qzsml::QzPllModel N = qzsml::QzPllModel::kFineDivider;
  const QzSmlReturn ok = QZ_SML_SUCCESS;
  const QzSmlReturn k19 = QZ_SML_ERROR_INVALID_FREQUENCY;
  static const std::vector<PllExample> examples = {
      // Fixed-divider model.
      {"exact at the current VCO", F, kAnyLevel, 700, 7000, 7000, 10, 1, 700, ok, {"csc 2 15 7000000 10 1"}, 700, 0},
      {"at or above the maximum",
       F,
       kAnyLevel,
       12000,
       6000,
       10000,
       1,
       1,
       10000,
       ok,
       {"csc 2 15 10000000 1 1"},
       10000,
       0},
      {"below the minimum, scaled by 2",
       F,
       kAnyLevel,
       50,
       6000,
       6400,
       64,
       2,
       100,
       ok,
       {"csc 2 15 6400000 64 2"},
       50,
       0},
      {"nearest, the VCO may change", F, kAnyLevel, 777, 6000, 7000, 9, 1, 778, ok, {"csc 2 15 7000000 9 1"}, 778, 0},
      {"level: nothing within 1 MHz at the VCO", F, 0, 777, 6000, 7000, 9, 1, 778, k19, {}, -1, 6000},
      {"level: same-VCO search, multiplier 1", F, 0, 95, 6000, 6100, 64, 1, 95, ok, {"csc 2 0 6000000 64 1"}, 94, 6000},
      {"level: same-VCO search, multiplier 5",
       F,
       0,
       20,
       6000,
       6400,
       64,
       5,
       100,
       ok,
       {"csc 2 0 6000000 56 5"},
       21,
       6000},
      {"nearest: the first of equal distance",
       F,
       kAnyLevel,
       6050,
       6000,
       6000,
       1,
       1,
       6000,
       ok,
       {"csc 2 15 6000000 1 1"},
       6000,
       0},
      {"level 3 queries level 3", F, 3, 700, 7000, 7000, 10, 1, 700, ok, {"csc 2 3 7000000 10 1"}, 700, 7000},
      // Fine-divider model.
      {"fine: exact at the row keyed twice",
       N,
       kAnyLevel,
       1000,
       2000,
       2000,
       1,
       4,
       1000,
       ok,
       {"csc 2 15 2000000 1 40"},
       1000,
       0},
      {"fine: below the minimum", N, kAnyLevel, 10, 2000, 3200, 1, 255, 13, ok, {"csc 2 15 3200000 1 2550"}, 13, 0},
      {"fine: at or above the maximum",
       N,
       kAnyLevel,
       2000,
       2000,
       6400,
       1,
       4,
       1600,
       ok,
       {"csc 2 15 6400000 1 40"},
       1600,
       0},
      {"fine level: the VCO would change", N, 0, 999, 2000, 4000, 1, 4, 1000, k19, {}, -1, 4000},
      {"fine: exact with a half divider",
       N,
       kAnyLevel,
       889,
       2000,
       2000,
       1,
       4.5f,
       889,
       ok,
       {"csc 2 15 2000000 1 45"},
       889,
       0},
      {"fine: nearest", N, kAnyLevel, 800, 1000, 3200, 1, 4, 800, ok, {"csc 2 15 3200000 1 40"}, 800, 0},
      {"fine level: the VCO is kept", N, 2, 1000, 2000, 2000, 1, 4, 1000, ok, {"csc 2 2 2000000 1 40"}, 1000, 2000},
  };
  return examples;
}

}  // namespace clocktest

#endif
