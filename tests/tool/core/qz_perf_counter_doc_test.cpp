/*
 * Tests the two JSON requests built from a counter selection and the parser that reads a counter
 * reply into a table. A selection maps a block name to counter ids and their names, and each
 * request lists every block with its [id, name] pairs. The parser looks up each block of a fixed
 * list, in a fixed order and at fixed ids, and stores the value arrays under the name the
 * selection gives. It returns 0 or 1; on 1 it keeps any entries it replaced before the fault.
 */
#include "core/qz_perf_counter_doc.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

namespace {

using Lists = std::vector<std::vector<int64_t>>;

// Shared selection for the reply tests. CE id 3 is not one of the ids the parser reads for CE, and
// VL1 is absent, so a reply for VL1 finds no name.
const QzPerfCounterSelection kSelection = {
    {"CE", {{1, "ce_busy"}, {2, "ce_waves"}, {3, "ce_unread"}, {4, "ce_cycles"}}},
    {"L2C", {{1, "l2c_req"}, {74, "l2c_hit"}}},
    {"VLS", {{23, "vls_ops"}}},
};

TEST(PerfRequest, ConfigRequestText) {
  // Ids are written 4 then 1; the request lists them in ascending id order.
  const QzPerfCounterSelection selection = {{"CE", {{4, "waves"}, {1, "ce_busy"}}}};
  EXPECT_EQ(BuildPerfConfigRequest(selection), R"({
    "action": "config,disable,kernel_collect,read_dump,enable",
    "conditions": {
        "kernelnames": [],
        "counts": 40,
        "profile_from_start": true,
        "is_perkernel": true
    },
    "perfList": {
        "CE": [
            [
                1,
                "ce_busy"
            ],
            [
                4,
                "waves"
            ]
        ]
    }
})");
}

TEST(PerfRequest, ReadRequestText) {
  const QzPerfCounterSelection selection = {{"VLS", {{23, "vls_ops"}}}};
  EXPECT_EQ(BuildPerfReadRequest(selection), R"({
    "action": "disable,read_all,enable",
    "perfList": {
        "VLS": [
            [
                23,
                "vls_ops"
            ]
        ]
    }
})");
}

TEST(PerfRequest, EveryBlockOfTheSelectionIsListedAndAnEmptyBlockGivesAnEmptyArray) {
  QzPerfCounterSelection selection = kSelection;
  // operator[] adds an ISU block with no counters. The request still names it, so perfList has
  // four members.
  selection["ISU"];  // no counters
  rapidjson::Document doc;
  doc.Parse(BuildPerfReadRequest(selection).c_str());
  ASSERT_TRUE(doc.IsObject());
  EXPECT_EQ(doc.MemberCount(), 2u);
  const auto& list = doc["perfList"];
  ASSERT_EQ(list.MemberCount(), 4u);
  EXPECT_TRUE(list["ISU"].IsArray());
  EXPECT_EQ(list["ISU"].Size(), 0u);
  ASSERT_EQ(list["CE"].Size(), 4u);
  EXPECT_EQ(list["CE"][3][0].GetInt(), 4);
  EXPECT_STREQ(list["CE"][3][1].GetString(), "ce_cycles");
  EXPECT_EQ(list["L2C"][1][0].GetInt(), 74);
}

// Each dpcId member present becomes one list, in the order it appears, so dpcId0 and dpcId3 give
// two lists, not four. INT64_MAX still fits.
TEST(PerfReply, TwoDpcArraysAreStoredUnderTheSelectedName) {
  QzPerfCounterTable table;
  ASSERT_EQ(ParsePerfCounterStr(R"([{"CE": {"2": {"dpcId0": [1, 2, 3], "dpcId3": [-4, 9223372036854775807]}}}])",
                                table, kSelection),
            0);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table["ce_waves"], (Lists{{1, 2, 3}, {-4, INT64_MAX}}));
}

// Builds a reply that names every fixed id of every block, each with one dpcId7 array holding the
// id itself: 3 + 1 + 2 + 2 + 5 = 13 entries. Names join block and id, so VL179 is id 79 of VL1.
TEST(PerfReply, EveryFixedIdOfEveryBlockIsRead) {
  QzPerfCounterSelection selection;
  const std::map<std::string, std::vector<int>> ids = {
      {"CE", {1, 2, 4}}, {"VLS", {23}}, {"VL1", {78, 79}}, {"L2C", {1, 74}}, {"ISU", {52, 53, 54, 55, 89}}};
  std::string reply = "[{";
  for (const auto& block : ids) {
    reply += "\"" + block.first + "\": {";
    for (int id : block.second) {
      selection[block.first][id] = block.first + std::to_string(id);
      reply += "\"" + std::to_string(id) + "\": {\"dpcId7\": [" + std::to_string(id) + "]},";
    }
    // Turns the comma after the block's last counter into the block's closing brace.
    reply.back() = '}';
    reply += ",";
  }
  reply.back() = '}';
  reply += "]";
  QzPerfCounterTable table;
  ASSERT_EQ(ParsePerfCounterStr(reply, table, selection), 0) << reply;
  EXPECT_EQ(table.size(), 13u);
  EXPECT_EQ(table["L2C1"], (Lists{{1}}));
  EXPECT_EQ(table["ISU89"], (Lists{{89}}));
  EXPECT_EQ(table["VL179"], (Lists{{79}}));
}

TEST(PerfReply, ReplacesMentionedEntriesAndKeepsTheOthers) {
  QzPerfCounterTable table = {{"ce_busy", {{7}}}, {"l2c_hit", {{8}}}, {"vls_ops", {{9}}}};
  ASSERT_EQ(ParsePerfCounterStr(R"([{"CE": {"1": {}}, "L2C": {"74": {"dpcId1": "x", "dpcId2": [5], "dpcId9": [6]}}}])",
                                table, kSelection),
            0);
  EXPECT_EQ(table["ce_busy"], Lists{});       // present without arrays: emptied
  EXPECT_EQ(table["l2c_hit"], (Lists{{5}}));  // non-array and out-of-range members skipped
  EXPECT_EQ(table["vls_ops"], (Lists{{9}}));  // not mentioned: kept
}

// CE id 3 is not a fixed id and XYZ is no block. Only the first array element is read, so the CE
// id 1 in the second element is never seen and the table stays empty.
TEST(PerfReply, IdsOutsideTheFixedListAndOtherElementsAreIgnored) {
  QzPerfCounterTable table;
  ASSERT_EQ(ParsePerfCounterStr(R"([{"CE": {"3": {"dpcId0": [1]}}, "XYZ": 5}, {"CE": {"1": {"dpcId0": [2]}}}])", table,
                                kSelection),
            0);
  EXPECT_TRUE(table.empty());
}

// VL1 id 78 is a fixed id, but the selection has no VL1 block, so its arrays land under the empty
// name. The selection itself gains no block.
TEST(PerfReply, AnIdTheSelectionDoesNotNameIsStoredUnderTheEmptyName) {
  QzPerfCounterTable table;
  const QzPerfCounterSelection selection = kSelection;
  ASSERT_EQ(ParsePerfCounterStr(R"([{"VL1": {"78": {"dpcId0": [3]}}}])", table, selection), 0);
  EXPECT_EQ(table[""], (Lists{{3}}));
  EXPECT_EQ(selection.size(), kSelection.size());
  EXPECT_EQ(selection.count("VL1"), 0u);
}

// CE ids are read in the order 1, 2, 4. Id 1 is stored, the 1.5 at id 2 stops the reading with 1,
// and id 4 is never reached, so ce_cycles keeps its old list.
TEST(PerfReply, AFaultKeepsWhatWasReplacedBeforeIt) {
  QzPerfCounterTable table = {{"ce_cycles", {{1}}}};
  EXPECT_EQ(ParsePerfCounterStr(R"([{"CE": {"1": {"dpcId0": [4]}, "2": {"dpcId0": [1.5]}, "4": {"dpcId0": [5]}}}])",
                                table, kSelection),
            1);
  EXPECT_EQ(table["ce_busy"], (Lists{{4}}));
  EXPECT_EQ(table["ce_cycles"], (Lists{{1}}));
}

struct BadReply {
  const char* name;
  const char* text;
};

class UnusableReply : public ::testing::TestWithParam<BadReply> {};

// Each reply below fails before anything is replaced, so ce_waves keeps its list.
TEST_P(UnusableReply, GivesOneAndLeavesTheTableAlone) {
  QzPerfCounterTable table = {{"ce_waves", {{42}}}};
  EXPECT_EQ(ParsePerfCounterStr(GetParam().text, table, kSelection), 1);
  EXPECT_EQ(table["ce_waves"], (Lists{{42}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnusableReply,
    ::testing::Values(BadReply{"Empty", ""}, BadReply{"EmptyArray", "[]"}, BadReply{"EmptyObject", "{}"},
                      BadReply{"FailedText", "Failed to read counters"}, BadReply{"FirstNotObject", "[[], {}]"},
                      BadReply{"Truncated", R"([{"CE": {"2": {"dpcId0": [1, 2)"},
                      BadReply{"BlockNotObject", R"([{"CE": [1]}])"},
                      BadReply{"CounterNotObject", R"([{"CE": {"2": [1]}}])"},
                      BadReply{"FractionElement", R"([{"CE": {"2": {"dpcId1": [1.5]}}}])"},
                      BadReply{"TextElement", R"([{"CE": {"2": {"dpcId0": ["1"]}}}])"},
                      BadReply{"TooLargeElement", R"([{"CE": {"2": {"dpcId0": [9223372036854775808]}}}])"},
                      BadReply{"CounterIsNumber", R"([{"VLS": {"23": 0}}])"}),
    [](const ::testing::TestParamInfo<BadReply>& info) { return std::string(info.param.name); });

TEST(PerfReply, BlocksAreReadInFixedOrderWhateverTheReplyOrder) {
  // "CE" comes before "VLS" whatever the reply's order: CE is taken before
  // the malformed VLS counter stops the reading.
  QzPerfCounterTable table;
  EXPECT_EQ(ParsePerfCounterStr(R"([{"VLS": {"23": 0}, "CE": {"2": {"dpcId0": [1]}}}])", table, kSelection), 1);
  EXPECT_EQ(table["ce_waves"], (Lists{{1}}));
}

// An array whose first element is an empty object is accepted and changes nothing, while the bare
// {} and [] replies are rejected.
TEST(PerfReply, EmptyObjectElementChangesNothing) {
  QzPerfCounterTable table = {{"ce_waves", {{42}}}};
  EXPECT_EQ(ParsePerfCounterStr("[{}]", table, kSelection), 0);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table["ce_waves"], (Lists{{42}}));
}

}  // namespace
