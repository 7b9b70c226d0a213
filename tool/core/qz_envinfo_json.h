// envinfo.json: the environment information files of an output folder joined
// into one JSON document.
#ifndef QZTOOL_CORE_QZ_ENVINFO_JSON_H
#define QZTOOL_CORE_QZ_ENVINFO_JSON_H

#include <rapidjson/document.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/qz_file_io.h"

// The largest file that goes into the document; a longer one is left out
// like a missing file.
constexpr size_t kMaxEnvInfoFileBytes = size_t{16} << 20;

// Adds the file `name` of `folder` to the document: a ".txt" file as one
// string member of the root, a CSV file as an object of string members (a
// "deviceinfo_<dev>_<die>.csv" one appended to `devices`). A file that cannot
// be opened or read, that is no regular file (a FIFO, a device, a folder) or
// that is longer than kMaxEnvInfoFileBytes is skipped. Bytes that are not
// valid UTF-8 go into the document as U+FFFD, one for each byte.
void AddEnvInfoFileJson(rapidjson::Document& root, rapidjson::Value& devices, const std::string& folder,
                        const std::string& name);

// Writes "envinfo.json" in the held folder from its CSV files named in
// `csvFiles`, in order, followed by the information scripts' text files
// "topo_info.txt", "pcie_info.txt", "system_power_supply.txt" and
// "user_info.txt", all read through the held folder; the device objects go
// into the root's last member "deviceinfos". Missing files are left out
// without a word; a document that cannot be written is reported on standard
// error ("open <path> failed, " and the system's error text), and nothing of
// it is left. True once the document is written whole.
bool WriteEnvInfoJson(const QzFolder& folder, const std::vector<std::string>& csvFiles);

#endif
