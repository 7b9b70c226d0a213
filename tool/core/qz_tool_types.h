// Shared value types of the report tool: device maps, name/value pairs and the
// user-mode driver's process map.
#ifndef QZTOOL_CORE_QZ_TOOL_TYPES_H
#define QZTOOL_CORE_QZ_TOOL_TYPES_H

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qzsml.h"

// Device index -> information record, in index order.
using QzDeviceInfoMap = std::map<int, QzSmlDeviceInfo>;
// Device index -> selected die indexes.
using QzDeviceDieMap = std::map<int, std::set<unsigned>>;
// Device index -> die count.
using QzDieCountMap = std::unordered_map<int, unsigned>;

// (name, value) texts in the order they were produced.
using QzKeyValueList = std::vector<std::pair<std::string, std::string>>;

// A process that uses the user-mode driver, as listed by the port file.
struct QzUmdProcess {
  int port = 0;
  std::string name;
};
// Process id -> process, in ascending pid order.
using QzUmdProcessMap = std::map<int, QzUmdProcess>;

#endif
