// PLL tables and the PLL search as pure functions.
#include "telemetry/qz_pll.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/qz_service_tables.h"
#include "devlib/telemetry/qz_pll_examples.h"

namespace {

using qzsml::PllTable;
using qzsml::QzPllModel;
using qzsml::QzPllSearchState;
using qzsml::QzPllTable;

// The fixed table has one row per VCO from 6000 to 10000 MHz in 100 MHz steps (41 rows), so row 1
// is 6100 and row 10 is 7000; column 0 is divider 1 and column 8 divider 9. The fine table's 33
// rows run from 3200 to 6400 in the same way, starting at divider 4 and ending at 255.
TEST(PllTables, ShapeAndEnds) {
  const QzPllTable& fixed = PllTable(QzPllModel::kFixedDivider);
  ASSERT_EQ(fixed.rows.size(), 41u);
  ASSERT_EQ(fixed.dividers.size(), 30u);
  EXPECT_EQ(fixed.rows.front()[0], 6000u);  // divider 1: the VCO itself
  EXPECT_EQ(fixed.rows.back()[0], 10000u);
  EXPECT_EQ(fixed.rows.front().back(), 94u);  // 6000 / 64 = 93.75
  EXPECT_EQ(fixed.rows[1].back(), 95u);       // 6100 / 64 = 95.3
  EXPECT_EQ(fixed.rows[10][8], 778u);         // 7000 / 9 = 777.8

  const QzPllTable& fine = PllTable(QzPllModel::kFineDivider);
  ASSERT_EQ(fine.rows.size(), 33u);
  ASSERT_EQ(fine.dividers.size(), 503u);
  EXPECT_FLOAT_EQ(fine.dividers[1], 4.5f);
  EXPECT_FLOAT_EQ(fine.dividers.back(), 255.0f);
  EXPECT_EQ(fine.rows.back()[0], 1600u);     // 6400 / 4
  EXPECT_EQ(fine.rows.front().back(), 13u);  // 3200 / 255 = 12.55
  for (const auto* table : {&fixed, &fine}) {
    for (const std::vector<uint32_t>& row : table->rows) {
      for (size_t i = 1; i < row.size(); ++i) EXPECT_LE(row[i], row[i - 1]);
    }
  }
}

// Arguments 10, 30, 10 give rows for VCOs 10, 20 and 30. Each entry is VCO over divider, rounded
// half away from zero, so 30 / 4 = 7.5 becomes 8. A step of 0 gives no rows.
TEST(PllTables, HalvesRoundAwayFromZero) {
  const QzPllTable t = qzsml::BuildPllTable({4.0f, 8.0f, 16.0f}, 10, 30, 10);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0], (std::vector<uint32_t>{3, 1, 1}));  // 2.5 -> 3, 1.25 -> 1, 0.625 -> 1
  EXPECT_EQ(t.rows[1], (std::vector<uint32_t>{5, 3, 1}));  // 5, 2.5 -> 3, 1.25 -> 1
  EXPECT_EQ(t.rows[2], (std::vector<uint32_t>{8, 4, 2}));  // 7.5 -> 8, 3.75 -> 4, 1.875 -> 2
  EXPECT_TRUE(qzsml::BuildPllTable({1.0f}, 10, 30, 0).rows.empty());
}

// The search alone on the worked examples: the setting chosen for a request
// at a current VCO.
TEST(PllSearch, WorkedExamples) {
  // Only the search fields of each shared example are checked. In "below the minimum, scaled by
  // 2", target 50 picks 6400 / 64 = 100 with multiplier 2, which halves it back to the 50
  // requested.
  for (const clocktest::PllExample& e : clocktest::PllExamples()) {
    QzPllSearchState s;
    s.target = e.frequency;
    s.currentVco = e.currentVco;
    qzsml::SearchPll(PllTable(e.model), e.model, &s);
    EXPECT_EQ(s.vco, e.vco) << e.name;
    EXPECT_FLOAT_EQ(s.divider, e.divider) << e.name;
    EXPECT_FLOAT_EQ(s.multiplier, e.multiplier) << e.name;
    EXPECT_EQ(s.output, e.output) << e.name;
  }
}

// Only the row of s.vco is searched, and a hit must lie within 1 MHz. For target 20, divider 56
// gives 107 and multiplier 5 makes output 21. A miss leaves output and divider at 0 and multiplier
// at 1. A VCO with no row (6050) is a miss.
TEST(PllSearch, SameVco) {
  const QzPllTable& fixed = PllTable(QzPllModel::kFixedDivider);
  struct Row {
    uint32_t vco;
    uint32_t target;
    bool found;
    uint32_t output;
    float divider;
    float multiplier;
  } rows[] = {
      {6000, 95, true, 94, 64, 1},   // 94 at divider 64 lies within 1 MHz
      {6000, 20, true, 21, 56, 5},   // 107 / 5
      {6000, 777, false, 0, 0, 1},   // nothing within 1 MHz
      {6050, 100, false, 0, 0, 1},   // no row of that VCO
      {6000, 6000, false, 0, 0, 1},  // divider 1 is never taken (6000 / 1000 > 2)
  };
  for (const Row& r : rows) {
    QzPllSearchState s;
    s.vco = r.vco;
    s.target = r.target;
    EXPECT_EQ(qzsml::SearchPllSameVco(fixed, &s), r.found) << r.target;
    EXPECT_EQ(s.output, r.output) << r.target;
    EXPECT_FLOAT_EQ(s.divider, r.divider) << r.target;
    EXPECT_FLOAT_EQ(s.multiplier, r.multiplier) << r.target;
  }
}

// The target is left at its default, so the lowest output wins: 6000 / 64 = 94 in the fixed table
// and 3200 / 255 = 13 in the fine one.
TEST(PllSearch, ZeroTargetTakesTheLowestOutput) {
  QzPllSearchState fixed;
  fixed.currentVco = 6000;
  qzsml::SearchPll(PllTable(QzPllModel::kFixedDivider), QzPllModel::kFixedDivider, &fixed);
  EXPECT_EQ(fixed.output, 94u);
  EXPECT_FLOAT_EQ(fixed.multiplier, 1.0f);
  QzPllSearchState fine;
  qzsml::SearchPll(PllTable(QzPllModel::kFineDivider), QzPllModel::kFineDivider, &fine);
  EXPECT_EQ(fine.output, 13u);
}

}  // namespace
