/*
 * Pins the tool's constant tables and texts to fixed values, so that changing any of them fails a
 * test. Each test reads the constants directly and checks sizes, chosen entries, or how two tables
 * relate.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/qz_tool_constants.h"

namespace {

TEST(ToolConstants, KmdLogModulesListsZeroToThirtyFive) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = kKmdLogModules.find(',', start);
    // On the last item `find` returns npos, and `substr` clamps the too-large length to the rest
    // of the string. For example, "0,1" splits into "0" and "1".
    items.push_back(kKmdLogModules.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Requires exactly 36 items, "0" to "35", in order. The check on the next lines also rules out
  // spaces after commas.
  ASSERT_EQ(items.size(), 36u);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(items[i], std::to_string(i));
  EXPECT_EQ(kKmdLogModules.find(' '), std::string::npos);
}

TEST(ToolConstants, CoreIdsAndModuleIdsDifferInAllAndDisp) {
  EXPECT_EQ(kFirmwareLogCoreIds.size(), 9u);
  EXPECT_EQ(kFirmwareLogCoreIds.at("all"), 9);
  EXPECT_EQ(kFirmwareLogCoreIds.count("disp"), 0u);
  EXPECT_EQ(kLogModuleIds.size(), 9u);
  EXPECT_EQ(kLogModuleIds.at("disp"), 8);
  EXPECT_EQ(kLogModuleIds.count("all"), 0u);
  // Each module name except "disp" must carry the same id as the core of that name. With both maps
  // at nine entries, they share eight names.
  for (const auto& row : kLogModuleIds) {
    if (row.first != "disp") {
      EXPECT_EQ(kFirmwareLogCoreIds.at(row.first), row.second) << row.first;
    }
  }
}

TEST(ToolConstants, FirmwareRegionsStepByTwoMegabytes) {
  const std::vector<std::string> order = {"smp0", "smp1", "ccx0", "ccx1", "ccx2", "ccx3"};
  ASSERT_EQ(kQznFirmwareLogRegions.size(), 6u);
  ASSERT_EQ(kQzcFirmwareLogRegions.size(), 5u);
  EXPECT_EQ(kQzcFirmwareLogRegions.count("ccx3"), 0u);
  EXPECT_EQ(kQznFirmwareLogRegions.at("smp0"), 0x1f4200000ULL);
  EXPECT_EQ(kQzcFirmwareLogRegions.at("smp0"), 0x1eae00000ULL);
  // Each region starts 0x200000 above the one before it in `order`. For example, the smp1 base for
  // Qzn must be 0x1f4400000. The Qzc check stops at i < 5 because that table has no ccx3.
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_EQ(kQznFirmwareLogRegions.at(order[i]) - kQznFirmwareLogRegions.at(order[i - 1]),
              0x200000ULL);
    if (i < 5) {
      EXPECT_EQ(kQzcFirmwareLogRegions.at(order[i]) - kQzcFirmwareLogRegions.at(order[i - 1]),
                0x200000ULL);
    }
  }
}

TEST(ToolConstants, LevelTables) {
  EXPECT_EQ(kKmdLogLevelNames.size(), 10u);
  EXPECT_EQ(kKmdLogLevelNames.at(9), "unknown");
  EXPECT_EQ(kKmdLogLevelNames.at(2), "fatal");
  EXPECT_EQ(kUmdLogLevelNames.size(), 7u);
  // Every user-mode level name has a console word.
  for (const auto& row : kUmdLogLevelNames) EXPECT_EQ(kUmdLevelWords.count(row.second), 1u);
  EXPECT_EQ(kUmdLevelWords.at("critical"), "fatal");
  EXPECT_EQ(kUmdLevelWords.at("off"), "none");
  EXPECT_EQ(kUmdModuleNames.size(), 13u);
  EXPECT_EQ(kUmdModuleNames.at("all"), "default");
  EXPECT_EQ(kUmdModuleNames.at("zuna.eid"), "ZUNA.EID");
}

TEST(ToolConstants, TextsAndIndents) {
  EXPECT_EQ(kToolVersion, "2.2.6");
  EXPECT_EQ(kProductTitle, "Tavren Report Tool");
  EXPECT_EQ(kIndent4, std::string(4, ' '));
  EXPECT_EQ(kIndent8, std::string(8, ' '));
  EXPECT_EQ(kIndent12, std::string(12, ' '));
  EXPECT_EQ(kDriverParametersDir, "/sys/module/tavren/parameters/");
  EXPECT_EQ(kLogTypes.size(), 3u);
  EXPECT_EQ(kLogTypes.count("zkcl"), 0u);
}

TEST(ToolConstants, FeatureTables) {
  EXPECT_EQ(kQznFeatureUnitNames.at(1).at(8), "g2d");
  EXPECT_EQ(kQzcIsa15FeatureUnitNames.at(1).at(5), "eth");
  EXPECT_EQ(kQzcFeatureUnitNames.at(2).size(), 6u);
  ASSERT_EQ(kQzcFeatureIds.size(), 6u);
  // Index 3 holds id 4 and index 4 holds id 3, so the test pins the list's sequence rather than a
  // sorted order.
  EXPECT_EQ(kQzcFeatureIds[3], std::make_pair(4, std::string("drm")));
  EXPECT_EQ(kQzcFeatureIds[4], std::make_pair(3, std::string("didt")));
  EXPECT_EQ(kQznFeatureIds.size(), 4u);
}

}  // namespace
