#include "core/qz_envinfo_json.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "core/qz_json_writer.h"
#include "core/qz_platform.h"
#include "metrics/qz_utf8.h"

namespace {

using rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

const char* const kScriptTextFiles[] = {"topo_info.txt", "pcie_info.txt", "system_power_supply.txt",
                                        "user_info.txt"};

// A JSON string of `text`; the document stays valid UTF-8 whatever bytes a
// script or command left in its output.
Value MakeString(const std::string& text, Allocator& a) {
  const std::string valid = ValidUtf8Text(text);
  return Value(valid.data(), static_cast<rapidjson::SizeType>(valid.size()), a);
}

// The file name without its last four characters (".csv", ".txt").
std::string MemberName(const std::string& fileName) {
  return fileName.size() >= 4 ? fileName.substr(0, fileName.size() - 4) : std::string();
}

// Key and value of one CSV line.
void SplitCsvLine(const std::string& line, bool commonInfo, std::string& key, std::string& value) {
  const size_t first = line.find(',');
  if (first == std::string::npos) {
    key = value = line;
    return;
  }
  if (!commonInfo) {
    key = line.substr(0, first);
    value = line.substr(first + 1);
    return;
  }
  // group,key,value: the group is dropped.
  const size_t last = line.rfind(',');
  value = line.substr(last + 1);
  key = last == first ? value : line.substr(first + 1, last - first - 1);
}

}  // namespace

void AddEnvInfoFileJson(rapidjson::Document& root, Value& devices, const std::string& folder,
                        const std::string& name) {
  std::string content;
  // One byte past the limit tells a file that is too long, which is left out.
  if (!qzsml::platform::ReadRegularFile(folder + "/" + name, kMaxEnvInfoFileBytes + 1, &content) ||
      content.size() > kMaxEnvInfoFileBytes) {
    return;
  }
  Allocator& a = root.GetAllocator();

  if (name.find("txt") != std::string::npos) {
    root.AddMember(MakeString(MemberName(name), a), MakeString(content, a), a);
    return;
  }

  Value object(rapidjson::kObjectType);
  const bool deviceFile = name.find("deviceinfo") != std::string::npos;
  if (deviceFile) {
    // deviceinfo_<dev>_<die>.csv
    std::string device;
    std::string die;
    const size_t start = name.find('_');
    if (start != std::string::npos) {
      const size_t end = name.find(".csv", start + 1);
      const std::string part =
          name.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
      const size_t split = part.find('_');
      device = part.substr(0, split);
      if (split != std::string::npos) die = part.substr(split + 1);
    }
    object.AddMember("device_index", MakeString(device, a), a);
    object.AddMember("die_index", MakeString(die, a), a);
  }

  const bool commonInfo = name == "commoninfo.csv";
  std::string line;
  std::string key;
  std::string value;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    line.assign(content, start, end - start);
    start = end + 1;
    // The information scripts may end lines with CR LF; the CR is part of the line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    SplitCsvLine(line, commonInfo, key, value);
    object.AddMember(MakeString(key, a), MakeString(value, a), a);
  }

  if (deviceFile) {
    devices.PushBack(object, a);
  } else {
    root.AddMember(MakeString(MemberName(name), a), object, a);
  }
}

bool WriteEnvInfoJson(const QzFolder& folder, const std::vector<std::string>& csvFiles) {
  rapidjson::Document root(rapidjson::kObjectType);
  Value devices(rapidjson::kArrayType);
  // The files are read through this process's descriptor of the folder.
  const std::string held = folder.ProcPath();
  for (const std::string& name : csvFiles) AddEnvInfoFileJson(root, devices, held, name);
  for (const char* name : kScriptTextFiles) AddEnvInfoFileJson(root, devices, held, name);
  root.AddMember("deviceinfos", devices, root.GetAllocator());
  const std::string path = folder.Shown("envinfo.json");
  errno = 0;
  if (!WriteJsonTextFileAt(folder, "envinfo.json", FormatJsonPretty(root))) {
    std::cerr << ("open " + path + " failed, " + std::strerror(errno) + "\n") << std::flush;
    return false;
  }
  return true;
}
