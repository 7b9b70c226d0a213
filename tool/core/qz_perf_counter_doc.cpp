/*
 * Builds the JSON request texts sent to the profiler and reads its count-data replies into a table
 * keyed by counter name. Both requests carry the caller's selection as "perfList"; only the
 * configuring one adds the fixed "conditions" object. A reply is read only from its first array
 * element, and only for the block and counter ids listed in kReplyCounterIds, whatever the
 * selection holds; each counter's dpc arrays are stored under the name the selection gives that
 * id.
 */
#include "core/qz_perf_counter_doc.h"

#include <rapidjson/document.h>

#include <array>
#include <utility>

#include "core/qz_json_writer.h"

namespace {

using rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

// Kept in static storage because BuildRequest stores the action through StringRef, which keeps
// only the pointer.
const char kConfigAction[] = "config,disable,kernel_collect,read_dump,enable";
const char kReadAction[] = "disable,read_all,enable";

// Blocks of a count-data reply and the counter ids read from each, in order.
const std::array<std::pair<const char*, std::vector<int>>, 5> kReplyCounterIds = {{
    {"CE", {1, 2, 4}},
    {"VLS", {23}},
    {"VL1", {78, 79}},
    {"L2C", {1, 74}},
    {"ISU", {52, 53, 54, 55, 89}},
}};

Value AddPerfConditions(Allocator& a) {
  Value conditions(rapidjson::kObjectType);
  conditions.AddMember("kernelnames", Value(rapidjson::kArrayType), a);
  // Every configuring request carries these same fixed values with an empty kernel name list.
  conditions.AddMember("counts", Value(40), a);
  conditions.AddMember("profile_from_start", Value(true), a);
  conditions.AddMember("is_perkernel", Value(true), a);
  return conditions;
}

Value AddPerfList(const QzPerfCounterSelection& selection, Allocator& a) {
  Value list(rapidjson::kObjectType);
  // The selection is an unordered map, so block order in the text follows its iteration order,
  // while counters within a block come in ascending id order as [id, name] pairs.
  for (const auto& block : selection) {
    Value counters(rapidjson::kArrayType);
    for (const auto& counter : block.second) {
      Value pair(rapidjson::kArrayType);
      pair.PushBack(Value(counter.first), a);
      // Passing the allocator copies the name, so the text does not depend on the selection's
      // strings.
      pair.PushBack(Value(counter.second.c_str(), static_cast<rapidjson::SizeType>(counter.second.size()), a), a);
      counters.PushBack(pair, a);
    }
    list.AddMember(Value(block.first.c_str(), static_cast<rapidjson::SizeType>(block.first.size()), a), counters, a);
  }
  return list;
}

std::string BuildRequest(const char* action, bool withConditions, const QzPerfCounterSelection& selection) {
  rapidjson::Document doc(rapidjson::kObjectType);
  Allocator& a = doc.GetAllocator();
  doc.AddMember("action", rapidjson::StringRef(action), a);
  if (withConditions) doc.AddMember("conditions", AddPerfConditions(a), a);
  doc.AddMember("perfList", AddPerfList(selection, a), a);
  return FormatJsonPretty(doc);
}

// The "dpcId0" .. "dpcId7" arrays of one counter, present ones only, in order.
// False when an element is not a signed 64-bit integer.
bool ReadDpcCounterArrays(const Value& counter, std::vector<std::vector<int64_t>>& lists) {
  // Missing or non-array dpc members are skipped, so list positions do not match dpc numbers: a
  // counter with only dpcId0 and dpcId3 yields two lists, [0] from dpcId0 and [1] from dpcId3.
  for (int n = 0; n < 8; ++n) {
    const std::string name = "dpcId" + std::to_string(n);
    auto it = counter.FindMember(name.c_str());
    if (it == counter.MemberEnd() || !it->value.IsArray()) continue;
    std::vector<int64_t> values;
    values.reserve(it->value.Size());
    for (const Value& element : it->value.GetArray()) {
      // On a bad element the partial lists stay in the caller's local vector and are discarded.
      if (!element.IsInt64()) return false;
      values.push_back(element.GetInt64());
    }
    lists.push_back(std::move(values));
  }
  return true;
}

// One block of the reply. False when the block or a counter of it is malformed.
bool ReadPerfBlockInstances(const char* blockName, const std::vector<int>& ids, const Value& block,
                            QzPerfCounterTable& table, const QzPerfCounterSelection& selection) {
  if (!block.IsObject()) return false;
  const auto selected = selection.find(blockName);
  for (int id : ids) {
    const std::string key = std::to_string(id);
    auto it = block.FindMember(key.c_str());
    if (it == block.MemberEnd()) continue;
    if (!it->value.IsObject()) return false;
    std::vector<std::vector<int64_t>> lists;
    if (!ReadDpcCounterArrays(it->value, lists)) return false;
    std::string name;
    if (selected != selection.end()) {
      auto named = selected->second.find(id);
      if (named != selected->second.end()) name = named->second;
    }
    // Ids with no name in the selection all land under the empty key, so the last one read
    // overwrites the others; e.g. unnamed L2C 74 is replaced by an unnamed ISU 52.
    table[name] = std::move(lists);
  }
  return true;
}

}  // namespace

std::string BuildPerfConfigRequest(const QzPerfCounterSelection& selection) {
  return BuildRequest(kConfigAction, true, selection);
}

std::string BuildPerfReadRequest(const QzPerfCounterSelection& selection) {
  return BuildRequest(kReadAction, false, selection);
}

int ParsePerfCounterStr(const std::string& reply, QzPerfCounterTable& table,
                        const QzPerfCounterSelection& selection) {
  rapidjson::Document doc;
  // Iterative parsing avoids deep recursion on deeply nested reply text.
  doc.Parse<rapidjson::kParseIterativeFlag>(reply.data(), reply.size());
  // An empty array, a non-object first element or unparsable text is rejected; elements after the
  // first are ignored.
  if (doc.HasParseError() || !doc.IsArray() || doc.Empty() || !doc[0].IsObject()) return 1;
  const Value& first = doc[0];
  for (const auto& block : kReplyCounterIds) {
    auto it = first.FindMember(block.first);
    // A missing block is not an error; a present one that is malformed stops the read with earlier
    // blocks already stored.
    if (it == first.MemberEnd()) continue;
    if (!ReadPerfBlockInstances(block.first, block.second, it->value, table, selection)) return 1;
  }
  return 0;
}
