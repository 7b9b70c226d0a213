// Request texts handed to the profiler of the platform tools library and the
// reader of its count-data replies.
#ifndef QZTOOL_CORE_QZ_PERF_COUNTER_DOC_H
#define QZTOOL_CORE_QZ_PERF_COUNTER_DOC_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// Block name ("CE", "ISU", "VLS", "L2C", "VL1") -> counter id -> counter name.
using QzPerfCounterSelection = std::unordered_map<std::string, std::map<int, std::string>>;
// Counter name -> one value list per counter instance group of the reply.
using QzPerfCounterTable = std::unordered_map<std::string, std::vector<std::vector<int64_t>>>;

// The configuring request ("action", "conditions", "perfList").
std::string BuildPerfConfigRequest(const QzPerfCounterSelection& selection);
// The reading request ("action", "perfList").
std::string BuildPerfReadRequest(const QzPerfCounterSelection& selection);

// Takes a count-data reply into `table`: for every fixed counter id of the
// blocks "CE", "VLS", "VL1", "L2C", "ISU" that the reply holds, the entry of
// the counter's name in `selection` (the empty name when the selection has
// none for that block and id) is replaced by the reply's "dpcId0" ..
// "dpcId7" arrays. 0 when taken, 1 when the reply is not usable (entries
// replaced before the fault stay replaced). The selection is never changed.
int ParsePerfCounterStr(const std::string& reply, QzPerfCounterTable& table,
                        const QzPerfCounterSelection& selection);

#endif
