/*
 * Pins the contents of the lookup tables that map hardware ids to names and counts. It checks row
 * counts, selected values and how the tables agree with each other: ids used as power IPs must
 * exist in kPowerIpNames, and feature unit names must come from the IP or feature name tables.
 * Other checks cover RAS block ids, log level names and their inverse, and the per-board module,
 * usage and firmware component lines. The tests share no state and can run in any order.
 */
#include "core/qz_service_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace qzsml;

// Works on a copy. Passing each char as unsigned char keeps std::tolower defined for bytes above
// 127.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Keeps only the name column as a set. Membership then ignores ids, and a name used by several ids
// counts once.
std::set<std::string> Names(const QzIdNameTable& table) {
  std::set<std::string> names;
  for (const auto& row : table) names.insert(row.second);
  return names;
}

// A table that grows or shrinks fails here under its own name. kIpStateCounts has one row per
// family (1 and 2), each holding its own per-IP table.
TEST(ServiceTables, RowCounts) {
  struct Case {
    const char* name;
    size_t rows;
    size_t expected;
  };
  const Case cases[] = {
      {"kClockDomainNames", kClockDomainNames.size(), 12},
      {"kSpreadSpectrumDomains", kSpreadSpectrumDomains.size(), 6},
      {"kClockLevelCountsFamily1", kClockLevelCountsFamily1.size(), 9},
      {"kClockLevelCountsFamily2", kClockLevelCountsFamily2.size(), 9},
      {"kClockLevelCountsIsa15", kClockLevelCountsIsa15.size(), 4},
      {"kPowerIpNames", kPowerIpNames.size(), 15},
      {"kIpStateCounts", kIpStateCounts.size(), 2},
      {"kIpStateCounts[1]", kIpStateCounts.at(1).size(), 6},
      {"kIpStateCounts[2]", kIpStateCounts.at(2).size(), 4},
      {"kPmbusRailNames", kPmbusRailNames.size(), 6},
      {"kDpmLevelCounts", kDpmLevelCounts.size(), 7},
      {"kDpmLevelCountsIsa15", kDpmLevelCountsIsa15.size(), 5},
      {"kDpmFamily1Domains", kDpmFamily1Domains.size(), 2},
      {"kPcieDStates", kPcieDStates.size(), 3},
      {"kCoarseClockGatingIps", kCoarseClockGatingIps.size(), 1},
      {"kVoltageCurrentIpNames", kVoltageCurrentIpNames.size(), 9},
      {"kDpmUsageIpNames", kDpmUsageIpNames.size(), 7},
      {"kDpmFeatureNames", kDpmFeatureNames.size(), 6},
      {"kEepromMarginItems", kEepromMarginItems.size(), 2},
      {"kRasBlockIds", kRasBlockIds.size(), 48},
      {"kLogLevelIds", kLogLevelIds.size(), 6},
      {"kLogLevelNames", kLogLevelNames.size(), 6},
      {"kLogLevelModulesFamily1", kLogLevelModulesFamily1.size(), 7},
      {"kLogLevelModulesFamily2", kLogLevelModulesFamily2.size(), 7},
      {"kLogLevelModulesIsa15", kLogLevelModulesIsa15.size(), 6},
      {"kFirmwareCoreNames", kFirmwareCoreNames.size(), 9},
      {"kUsageEngineLines[1]", kUsageEngineLines.at(1).size(), 4},
      {"kUsageEngineLines[2]", kUsageEngineLines.at(2).size(), 2},
      {"kUsageSwitchNames", kUsageSwitchNames.size(), 7},
      {"kFirmwareComponentLines", kFirmwareComponentLines.size(), 6},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rows, c.expected) << c.name;
}

// Each board kind has its own table of level counts per clock domain. A count of 0 in the cases
// means the domain has no row for that kind.
TEST(ClockTables, LevelCountsOfTheBoardKinds) {
  struct Case {
    const QzIdCountTable* table;
    const char* name;
    int domain;
    int count;  // 0: no row
  };
  const Case cases[] = {
      {&kClockLevelCountsFamily1, "family 1", 9, 1},  // gpu: only level 0
      {&kClockLevelCountsFamily1, "family 1", 5, 8},  // vpue
      {&kClockLevelCountsFamily1, "family 1", 2, 3},  // mc
      {&kClockLevelCountsFamily1, "family 1", 3, 0},  // mc0 is family 2
      {&kClockLevelCountsFamily2, "family 2", 9, 0},  // gpu
      {&kClockLevelCountsFamily2, "family 2", 3, 2},  // mc0
      {&kClockLevelCountsFamily2, "family 2", 5, 1},  // vpue
      {&kClockLevelCountsFamily2, "family 2", 1, 0},  // dla
      {&kClockLevelCountsIsa15, "isa 15", 9, 0},      // gpu
      {&kClockLevelCountsIsa15, "isa 15", 7, 6},      // soc: levels 0 to 5
      {&kClockLevelCountsIsa15, "isa 15", 0, 9},      // csc: levels 0 to 8
      {&kClockLevelCountsIsa15, "isa 15", 8, 2},      // dnoc
      {&kClockLevelCountsIsa15, "isa 15", 10, 0},     // ccx
  };
  for (const auto& c : cases) {
    auto it = c.table->find(c.domain);
    // A missing domain reads as 0. For example, family 2 has no row for domain 9, so its expected
    // count is 0.
    unsigned count = it == c.table->end() ? 0 : it->second;
    EXPECT_EQ(count, static_cast<unsigned>(c.count)) << c.name << " domain " << c.domain;
  }
  // Every domain that has a level count in any board table must have exactly one name in
  // kClockDomainNames.
  for (const auto* table : {&kClockLevelCountsFamily1, &kClockLevelCountsFamily2, &kClockLevelCountsIsa15}) {
    for (const auto& row : *table) EXPECT_EQ(kClockDomainNames.count(row.first), 1u) << row.first;
  }
  EXPECT_EQ(kClockDomainNames.at(3), "mc0");
  EXPECT_EQ(kClockDomainNames.at(9), "gpu");
  EXPECT_EQ(kClockDomainNames.at(11), "ycore");
  // Spread spectrum domains use their own ids: 1 is ycore here, while kClockDomainNames puts ycore
  // at 11.
  EXPECT_EQ(kSpreadSpectrumDomains.at(1), "ycore");
  EXPECT_EQ(kSpreadSpectrumDomains.at(5), "dnoc");
}

TEST(PowerTables, IpNames) {
  EXPECT_EQ(kPowerIpNames.at(9), "hbmpower");
  // Id 11 has an empty name but is still a row, so the loop below finds all ids 0 to 14, one per
  // row of the 15.
  EXPECT_EQ(kPowerIpNames.at(11), "");
  EXPECT_EQ(kPowerIpNames.at(13), "csc");
  EXPECT_EQ(kPowerIpNames.at(14), "eth");
  for (int id = 0; id <= 14; ++id) EXPECT_EQ(kPowerIpNames.count(id), 1u) << id;
  EXPECT_EQ(kPmbusRailNames.at(4), "hbm2");
  EXPECT_EQ(kPmbusRailNames.at(5), "pcie2");
}

TEST(PowerTables, TablesKeyedByIpAgreeWithThePowerIpNames) {
  // Tables whose ids are power IPs must name the same IP as kPowerIpNames.
  for (const auto& row : kDpmUsageIpNames) EXPECT_EQ(row.second, kPowerIpNames.at(row.first)) << row.first;
  // The outer key is a family and the inner key is an IP id, which must be named in kPowerIpNames.
  for (const auto& family : kIpStateCounts) {
    for (const auto& row : family.second) EXPECT_EQ(kPowerIpNames.count(row.first), 1u) << row.first;
  }
  for (const auto* table : {&kDpmLevelCounts, &kDpmLevelCountsIsa15}) {
    for (const auto& row : *table) EXPECT_EQ(kPowerIpNames.count(row.first), 1u) << row.first;
  }
  // The family 1 DPM domains are IP ids, here 0 and 2.
  for (int domain : kDpmFamily1Domains) EXPECT_EQ(kPowerIpNames.count(domain), 1u) << domain;
}

TEST(PowerTables, SelectedCounts) {
  EXPECT_EQ(kIpStateCounts.at(1).at(12), 5u);  // dma
  EXPECT_EQ(kIpStateCounts.at(1).at(0), 8u);   // dla
  EXPECT_EQ(kIpStateCounts.at(2).at(6), 8u);   // vpud
  EXPECT_EQ(kIpStateCounts.at(2).count(0), 0u);
  EXPECT_EQ(kDpmLevelCounts.at(1), 16u);  // ycore
  EXPECT_EQ(kDpmLevelCounts.count(14), 0u);
  // IP 14 (eth) has a DPM level count only in the ISA 15 table, and IP 5 only outside it.
  EXPECT_EQ(kDpmLevelCountsIsa15.at(14), 4u);  // eth only on ISA 15.0
  EXPECT_EQ(kDpmLevelCountsIsa15.count(5), 0u);
  EXPECT_EQ(kDpmFamily1Domains, (std::unordered_set<int>{0, 2}));
}

TEST(PowerTables, DStatesAreCaseExact) {
  // Lookups match case exactly, so "D3Hot" misses even though "D3hot" is present.
  EXPECT_EQ(kPcieDStates.at("D0"), 0);
  EXPECT_EQ(kPcieDStates.at("D3hot"), 1);
  EXPECT_EQ(kPcieDStates.at("D3cold"), 2);
  EXPECT_EQ(kPcieDStates.count("D3Hot"), 0u);
}

TEST(PowerTables, InternalPowerManagementNames) {
  EXPECT_EQ(kCoarseClockGatingIps.at(0), "ycore");
  EXPECT_EQ(kVoltageCurrentIpNames.at(3), "g2d");
  EXPECT_EQ(kVoltageCurrentIpNames.at(8), "ycore");
  EXPECT_EQ(kDpmFeatureNames.at(7), "didt");
  EXPECT_EQ(kDpmFeatureNames.at(8), "hbmotp");
  // Feature ids start at 3: ids 0 to 2 have no row, and 3 to 8 give the 6 rows counted earlier.
  for (int feature = 0; feature <= 8; ++feature) EXPECT_EQ(kDpmFeatureNames.count(feature), feature >= 3 ? 1u : 0u);
  EXPECT_EQ(kEepromMarginItems, (std::unordered_map<int, int>{{1, 1}, {3, 3}}));
}

TEST(PowerTables, FeatureUnitNamesComeFromTheNameTables) {
  const auto ipNames = Names(kPowerIpNames);
  const auto featureNames = Names(kDpmFeatureNames);
  // Each board has exactly four unit kinds. Kinds 0 to 2 list IP names and kind 3 lists DPM
  // feature names.
  for (const auto* table : {&kDpmFeatureUnitsFamily1, &kDpmFeatureUnitsFamily2, &kDpmFeatureUnitsIsa15}) {
    ASSERT_EQ(table->size(), 4u);
    for (int kind = 0; kind <= 3; ++kind) {
      for (const auto& name : table->at(kind)) {
        EXPECT_EQ((kind == 3 ? featureNames : ipNames).count(name), 1u) << "kind " << kind << " '" << name << "'";
      }
    }
  }
}

// Family 1 lacks the didt and hbmotp features, and only ISA 15 lists eth as a kind-1 unit.
TEST(PowerTables, FeatureUnitsDifferByBoard) {
  EXPECT_EQ(kDpmFeatureUnitsFamily1.at(0).size(), 5u);
  EXPECT_EQ(kDpmFeatureUnitsFamily1.at(1).size(), 8u);
  EXPECT_EQ(kDpmFeatureUnitsFamily1.at(3).count("didt"), 0u);
  EXPECT_EQ(kDpmFeatureUnitsFamily1.at(3).count("hbmotp"), 0u);
  EXPECT_EQ(kDpmFeatureUnitsFamily2.at(2).count("csc"), 1u);
  EXPECT_EQ(kDpmFeatureUnitsFamily2.at(1).count("eth"), 0u);
  EXPECT_EQ(kDpmFeatureUnitsIsa15.at(1).count("eth"), 1u);
  EXPECT_EQ(kDpmFeatureUnitsIsa15.at(0), (std::unordered_set<std::string>{"ycore", "hbm"}));
  // ISA 15 uses the same feature set as family 2.
  EXPECT_EQ(kDpmFeatureUnitsIsa15.at(3), kDpmFeatureUnitsFamily2.at(3));
}

// The ids lie in 0 to 47 and each is seen exactly once. Together with the 48 rows checked earlier,
// this makes the map one-to-one and onto.
TEST(RasTable, IdsAreABijectionOntoZeroTo47) {
  std::vector<int> seen(48, 0);
  for (const auto& [block, id] : kRasBlockIds) {
    ASSERT_GE(id, 0) << block;
    ASSERT_LT(id, 48) << block;
    ++seen[id];
    // The lambda upper-cases a copy of the key. Equality means the key has no lower-case letters,
    // which is why lookups of lower-case words miss.
    EXPECT_EQ(block, [](std::string s) {
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
      return s;
    }(block));
  }
  for (int id = 0; id < 48; ++id) EXPECT_EQ(seen[id], 1) << id;
}

TEST(RasTable, SelectedBlocks) {
  struct Case {
    const char* block;
    int id;
  };
  const Case cases[] = {
      {"MC", 0},     {"VUROLK", 6}, {"SMP1", 8},    {"CCX3", 12},   {"VPUE1", 16},  {"VPUD0", 17},
      {"VPUD7", 24}, {"DMA0", 25},  {"DMA4", 29},   {"MCCTL0", 30}, {"MCCTL3", 33}, {"DHUB1", 34},
      {"DHUB7", 40}, {"ATH", 41},   {"ATUL20", 42}, {"ATUL21", 43}, {"XSC", 44},    {"ETHSC", 47},
  };
  for (const auto& c : cases) {
    auto it = kRasBlockIds.find(c.block);
    ASSERT_NE(it, kRasBlockIds.end()) << c.block;
    EXPECT_EQ(it->second, c.id) << c.block;
  }
  // The DHUB blocks start at 1: DHUB1 is 34 and DHUB7 is 40.
  EXPECT_EQ(kRasBlockIds.count("DHUB0"), 0u);
  EXPECT_EQ(kRasBlockIds.count("vurolk"), 0u);  // readers upper-case the word first
}

TEST(FirmwareLogTables, LevelNamesAndIdsAreInverse) {
  // Both tables have 6 rows, so mapping every name back to its id shows the two are inverses.
  // Names match exactly, so "WARNING" and "info" miss.
  for (const auto& [id, name] : kLogLevelNames) EXPECT_EQ(kLogLevelIds.at(name), id) << name;
  EXPECT_EQ(kLogLevelIds.at("WARN"), 3);
  EXPECT_EQ(kLogLevelIds.count("WARNING"), 0u);
  EXPECT_EQ(kLogLevelIds.count("info"), 0u);
}

TEST(FirmwareLogTables, ModuleWordsAreTheLowerCaseCoreNames) {
  for (const auto* table : {&kLogLevelModulesFamily1, &kLogLevelModulesFamily2, &kLogLevelModulesIsa15}) {
    // Id 9 stands for "all" in each module table. Every other id is a firmware core id, and its
    // word is the core name in lower case, for example core 6 "YCORE" gives "ycore".
    ASSERT_EQ(table->count(9), 1u);
    EXPECT_EQ(table->at(9), "all");
    for (const auto& [id, word] : *table) {
      if (id == 9) continue;
      EXPECT_EQ(word, Lower(kFirmwareCoreNames.at(id))) << id;
    }
  }
  EXPECT_EQ(kFirmwareCoreNames.at(6), "YCORE");
  EXPECT_EQ(kFirmwareCoreNames.at(8), "DISP");
}

TEST(FirmwareLogTables, AllWalksTheOtherModulesInIdOrder) {
  struct Case {
    const QzModuleTable* table;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {&kLogLevelModulesFamily1, {"smp0", "smp1", "ccx0", "ccx1", "ccx2", "ccx3"}},
      {&kLogLevelModulesFamily2, {"smp0", "smp1", "ccx0", "ccx1", "ccx2", "ycore"}},
      {&kLogLevelModulesIsa15, {"smp0", "smp1", "ycore", "eth", "disp"}},
  };
  // The expected lists follow ascending ids, so this holds only while the module tables iterate
  // their ids in that order. The "all" row is skipped.
  for (const auto& c : cases) {
    std::vector<std::string> walked;
    for (const auto& [id, word] : *c.table) {
      if (id != 9) walked.push_back(word);
    }
    EXPECT_EQ(walked, c.expected);
  }
}

// The usage table is keyed by family, then by engine. Each row gives a line number and how many
// values that line carries.
TEST(UsageTables, EngineLinesAndSwitches) {
  struct Case {
    int family;
    int engine;
    unsigned line;
    unsigned values;
  };
  const Case cases[] = {
      {1, 0, 1, 8}, {1, 1, 2, 8}, {1, 2, 3, 4}, {1, 3, 4, 4}, {2, 1, 1, 1}, {2, 2, 2, 8},
  };
  for (const auto& c : cases) {
    // at() throws on a missing family or engine, which gtest reports as a failure of this test.
    const auto& row = kUsageEngineLines.at(c.family).at(c.engine);
    EXPECT_EQ(row.line, c.line) << c.family << "/" << c.engine;
    EXPECT_EQ(row.valueCount, c.values) << c.family << "/" << c.engine;
  }
  // Family 2 has no engine 0, so its two rows are engines 1 and 2.
  EXPECT_EQ(kUsageEngineLines.at(2).count(0), 0u);
  EXPECT_EQ(kUsageSwitchNames.at(1), "vpud_use");
  EXPECT_EQ(kUsageSwitchNames.at(2), "vpue_use");
  EXPECT_EQ(kUsageSwitchNames.at(5), "dnoc_band");
  EXPECT_EQ(kUsageSwitchNames.at(6), "ycore_ap_use");
}

TEST(VersionTables, ComponentNIsLineNMinusOne) {
  for (int component = 2; component <= 7; ++component) {
    EXPECT_EQ(kFirmwareComponentLines.at(component), static_cast<unsigned>(component - 1)) << component;
  }
  EXPECT_EQ(kFirmwareComponentLines.count(0), 0u);
  EXPECT_EQ(kFirmwareComponentLines.count(1), 0u);
  EXPECT_EQ(kFirmwareComponentLines.count(8), 0u);
}

}  // namespace
