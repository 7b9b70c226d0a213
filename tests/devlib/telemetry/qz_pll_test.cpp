// PLL tables and the PLL search as pure functions.
#include <gtest/gtest.h>

#include <vector>

#include "core/qz_service_tables.h"
#include "telemetry/qz_pll.h"

namespace {

using qzsml::PllTable;
using qzsml::QzPllModel;
using qzsml::QzPllSearchState;
using qzsml::QzPllTable;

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
  EXPECT_EQ(fine.rows.back()[0], 1600u);       // 6400 / 4
  EXPECT_EQ(fine.rows.front().back(), 13u);    // 3200 / 255 = 12.55
  for (const auto* table : {&fixed, &fine}) {
    for (const std::vector<uint32_t>& row : table->rows) {
      for (size_t i = 1; i < row.size(); ++i) EXPECT_LE(row[i], row[i - 1]);
    }
  }
}

TEST(PllTables, HalvesRoundAwayFromZero) {
  const QzPllTable t = qzsml::BuildPllTable({4.0f, 8.0f, 16.0f}, 10, 30, 10);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0], (std::vector<uint32_t>{3, 1, 1}));  // 2.5 -> 3, 1.25 -> 1, 0.625 -> 1
  EXPECT_EQ(t.rows[1], (std::vector<uint32_t>{5, 3, 1}));  // 5, 2.5 -> 3, 1.25 -> 1
  EXPECT_EQ(t.rows[2], (std::vector<uint32_t>{8, 4, 2}));  // 7.5 -> 8, 3.75 -> 4, 1.875 -> 2
  EXPECT_TRUE(qzsml::BuildPllTable({1.0f}, 10, 30, 0).rows.empty());
}

// The search alone: the setting chosen for a request at a current VCO.
struct SearchRow {
  const char* name;
  QzPllModel model;
  uint32_t target;
  uint32_t currentVco;
  uint32_t vco;
  float divider;
  float multiplier;
  uint32_t output;
};

TEST(PllSearch, WorkedExamples) {
  const QzPllModel F = QzPllModel::kFixedDivider;
  const QzPllModel N = QzPllModel::kFineDivider;
  const SearchRow rows[] = {
      {"exact at the current VCO", F, 700, 7000, 7000, 10, 1, 700},
      {"at or above the maximum", F, 12000, 6000, 10000, 1, 1, 10000},
      {"exactly the maximum", F, 10000, 6000, 10000, 1, 1, 10000},
      {"below the minimum, scaled by 2", F, 50, 6000, 6400, 64, 2, 100},
      {"below the minimum, scaled by 5", F, 20, 6000, 6400, 64, 5, 100},
      {"nearest, VCO changes", F, 777, 6000, 7000, 9, 1, 778},
      {"nearest exact in a later row", F, 95, 6000, 6100, 64, 1, 95},
      {"nearest: first of equal distance", F, 6050, 6000, 6000, 1, 1, 6000},
      {"fine: exact at the row of twice the key", N, 1000, 2000, 2000, 1, 4, 1000},
      {"fine: below the minimum", N, 10, 2000, 3200, 1, 255, 13},
      {"fine: at or above the maximum", N, 2000, 2000, 6400, 1, 4, 1600},
      {"fine: nearest", N, 999, 2000, 4000, 1, 4, 1000},
  };
  for (const SearchRow& r : rows) {
    QzPllSearchState s;
    s.target = r.target;
    s.currentVco = r.currentVco;
    qzsml::SearchPll(PllTable(r.model), r.model, &s);
    EXPECT_EQ(s.vco, r.vco) << r.name;
    EXPECT_FLOAT_EQ(s.divider, r.divider) << r.name;
    EXPECT_FLOAT_EQ(s.multiplier, r.multiplier) << r.name;
    EXPECT_EQ(s.output, r.output) << r.name;
  }
}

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
