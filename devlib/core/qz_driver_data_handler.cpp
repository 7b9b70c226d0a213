/*
 * Maps numeric driver-data ids to attribute words, then reads or writes those attributes in a
 * device's die folders. Init copies the two die folders from the device once. Every Read and Write
 * then joins a folder with the id's word, and refuses ids without a word or a handler that was
 * never given folders.
 */
#include "core/qz_driver_data_handler.h"

#include "core/qz_device_iface.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"

namespace qzsml {

namespace {

// Every id from 0 to 155 gets a row, so lookups in that range always find an entry; only six of
// them carry a word.
std::map<unsigned, std::string> BuildDriverDataAttributeNames() {
  std::map<unsigned, std::string> names;
  for (unsigned id = 0; id <= 155; ++id) names.emplace(id, std::string());
  names[16] = "dumppptable";
  names[32] = "mcctl";
  names[96] = "showhbmtrainstatus";
  names[100] = "showmcac";
  names[154] = "showetheyepattern";
  names[155] = "showe2prominfo";
  return names;
}

}  // namespace

const std::map<unsigned, std::string> kDriverDataAttributeNames = BuildDriverDataAttributeNames();

// Ids above 155 miss the table and also give "".
std::string GetDriverDataAttributeName(unsigned id) {
  auto it = kDriverDataAttributeNames.find(id);
  return it == kDriverDataAttributeNames.end() ? std::string() : it->second;
}

void QzLinuxDriverDataHandler::Init(IQzDevice* device) {
  // A null device leaves both folders empty, so every later Read and Write reports not supported.
  if (device == nullptr) return;
  dieDir0_ = device->GetDieDir(0);
  dieDir1_ = device->GetDieDir(1);
}

std::string QzLinuxDriverDataHandler::GetAttributePath(int die, unsigned id) const {
  // Any die but 0 uses the second folder; for example die 0 and id 32 give "<pci>/smi/mcctl".
  return (die == 0 ? dieDir0_ : dieDir1_) + GetDriverDataAttributeName(id);
}

std::string QzLinuxDriverDataHandler::AddressablePath(int die, unsigned id) const {
  // An id without a word would address the die folder itself, and a handler
  // without folders a path relative to the working folder: neither is an
  // attribute.
  const std::string& dir = die == 0 ? dieDir0_ : dieDir1_;
  if (dir.empty() || GetDriverDataAttributeName(id).empty()) return std::string();
  return GetAttributePath(die, id);
}

QzSmlReturn QzLinuxDriverDataHandler::Read(int die, unsigned id, std::string* out) {
  if (out == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
  const std::string path = AddressablePath(die, id);
  if (path.empty() || !PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::string content;
  if (!platform::ReadAttribute(path, &content)) return QZ_SML_ERROR_SYSFS;
  *out = std::move(content);
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzLinuxDriverDataHandler::Write(int die, unsigned id, const std::string& value) {
  const std::string path = AddressablePath(die, id);
  if (path.empty() || !PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WriteFileValue<std::string>(path, value);
}

// The new handler addresses nothing until Init has given it the die folders.
std::shared_ptr<IQzDriverDataHandler> QzDriverDataHandlerFactory::Create() const {
  return std::make_shared<QzLinuxDriverDataHandler>();
}

}  // namespace qzsml
