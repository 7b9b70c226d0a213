/*
 * Implements the device object for one GPU PCI function. The constructor takes the bus id from the
 * last path component and splits it into domain, bus, device and function. QzDeviceFactory::Create
 * then runs LoadStaticInfo, which reads the subsystem ids, board type, model name, ISA version and
 * chip family from sysfs. Index, gpu id, layout node, kind and children arrive later through
 * setters. Most queries read either the layout node folder (root plus node id) or the die folders
 * smi/ and smi1/ under the PCI path, and driver data goes through an attached handler.
 */
#include "core/qz_device.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/qz_context.h"
#include "core/qz_constants.h"
#include "core/qz_driver_data_handler.h"
#include "core/qz_sysfs_value.h"
#include "core/qz_platform.h"

namespace qzsml {

// ISA majors 10 and 15 share family 2; a major missing from this table falls back to the device-id
// table in ReadIsaVersion.
const std::unordered_map<int, int> kIsaMajorToChipFamily = {{0, 1}, {10, 2}, {15, 2}, {20, 3}};

namespace {

// snprintf truncates to N-1 characters and always NUL-terminates. N comes from the array type, so
// only true arrays bind here.
template <size_t N>
void CopyText(char (&dst)[N], const std::string& text) {
  std::snprintf(dst, N, "%s", text.c_str());
}

}  // namespace

QzDevice::QzDevice(const std::string& pciPath, int vendorId, int pciDeviceId)
    : vendorId_(vendorId),
      pciDeviceId_(pciDeviceId),
      sysfsPath_(pciPath),
      dieDir0_(pciPath + "/smi/"),
      dieDir1_(pciPath + "/smi1/") {
  // The bus id is the last path component: ".../devices/0000:03:00.1" gives "0000:03:00.1", and a
  // path without a slash is taken whole.
  const size_t slash = pciPath.rfind('/');
  busId_ = slash == std::string::npos ? pciPath : pciPath.substr(slash + 1);
  layoutNodeRoot_ = QzSmlContext::Instance().GetLayoutNodesDir();
  ParseBusId();
}

QzDevice::QzDevice() = default;

const std::string& QzDevice::GetDieDir(int die) const { return die == 0 ? dieDir0_ : dieDir1_; }

uint32_t QzDevice::GetGpuId(int die) const { return die == 0 ? gpuId_ : (gpuId_ | 0x1ffffu); }

// Packs the domain from bit 16, the bus from bit 8, the device from bit 3 and the function into
// bits 0-2: 0000:03:01.2 gives 0x30a.
uint32_t QzDevice::GetBdfNumber() const {
  return domain_ << 16 | bus_ << 8 | device_ << 3 | function_;
}

QzSmlReturn QzDevice::GetDeviceInfo(QzSmlDeviceInfo* out) const {
  if (busId_.empty()) return QZ_SML_ERROR_NO_DEVICE;
  out->index = index_;
  CopyText(out->busId, busId_);
  out->gpuId = gpuId_;
  out->layoutNodeId = layoutNodeId_;
  CopyText(out->uuid, uuid_);
  out->chipFamily = static_cast<uint32_t>(chipFamily_);
  out->kind = static_cast<uint32_t>(kind_);
  CopyText(out->modelName, modelName_);
  return QZ_SML_SUCCESS;
}

// Looks up the other index's bus id in this device's own VF table; gives -1 when that index has no
// bus id or is not listed.
int QzDevice::GetVfNumber(int deviceIndex) const {
  const std::string busId = QzSmlContext::Instance().GetBusId(deviceIndex);
  if (busId.empty()) return -1;
  auto it = vfTable_.find(busId);
  return it == vfTable_.end() ? -1 : it->second.vfNumber;
}

// The root is joined to the node id with no separator, so it must end in one: root ".../nodes/"
// and node 2 give ".../nodes/2".
std::string QzDevice::GetLayoutNodeDir() const { return layoutNodeRoot_ + std::to_string(layoutNodeId_); }

IQzDevice* QzDevice::GetParentDevice() const { return QzSmlContext::Instance().FindParentDevice(busId_); }

bool QzDevice::IsNSeriesVariant() const {
  return pciDeviceId_ == 0x0a03 || pciDeviceId_ == 0x0a07 || pciDeviceId_ == 0x0a19 || pciDeviceId_ == 0x0a1b;
}

bool QzDevice::IsIsa15Or16() const { return IsIsa15() || IsIsa15Minor5() || IsIsa16(); }

// GVM-bound devices report 1 without touching sysfs; all others read the first line of the node's
// active file.
QzSmlReturn QzDevice::GetActiveState(int* out) const {
  if (kind_ == QZ_SML_DEVICE_KIND_GVM) {
    *out = 1;
    return QZ_SML_SUCCESS;
  }
  return ReadFileValue<int>(GetLayoutNodeDir() + "/active", KeepLine, out);
}

QzSmlReturn QzDevice::ReadDriverData(int die, unsigned id, std::string* out) const {
  if (!handler_) return QZ_SML_ERROR_UNEXPECTED;
  return handler_->Read(die, id, out);
}

QzSmlReturn QzDevice::WriteDriverData(int die, unsigned id, const std::string& value) const {
  if (!handler_) return QZ_SML_ERROR_UNEXPECTED;
  return handler_->Write(die, id, value);
}

// Each reader swallows its own failures and keeps its defaults, so a partly readable folder still
// yields a device.
void QzDevice::LoadStaticInfo() {
  ReadSubsystemIds();
  ReadBoardType();
  ReadModelName();
  ReadIsaVersion();
}

// Splits the text at the first colon, the last colon and the dot, then reads each field as hex.
// "0000:03:00.1" gives domain 0, bus 3, device 0 and function 1. With a single colon, "03:00.1"
// gives domain 3, and the bus part comes out empty, so the bus is 0.
void QzDevice::ParseBusId() {
  const size_t first = busId_.find(':');
  const size_t last = busId_.rfind(':');
  const size_t dot = busId_.find('.');
  auto field = [](const std::string& text) -> uint32_t {
    int v = 0;
    return TryParseSysfsInt(text, &v, 16) ? static_cast<uint32_t>(v) : 0u;
  };
  // The text from `from` up to `to` (npos: to the end); empty when `to`
  // stands before `from`.
  auto part = [this](size_t from, size_t to) -> std::string {
    if (from == std::string::npos || from > busId_.size()) return "";
    if (to == std::string::npos) return busId_.substr(from);
    if (to < from) return "";
    return busId_.substr(from, to - from);
  };
  domain_ = field(first == std::string::npos ? busId_ : busId_.substr(0, first));
  bus_ = first == std::string::npos ? 0 : field(part(first + 1, last));
  device_ = last == std::string::npos ? 0 : field(part(last + 1, dot));
  function_ = dot == std::string::npos ? 0 : field(busId_.substr(dot + 1));
}

// Both ids parse with base 0, so "0x1234" reads as hex. If the device file fails, the vendor file
// is not read and both ids keep their earlier values.
void QzDevice::ReadSubsystemIds() {
  try {
    auto dev = platform::OpenInput(sysfsPath_ + "/" + kPciAttributeNames.subsystemDevice);
    subsystemDeviceId_ = static_cast<uint32_t>(ReadIntLine(*dev));
    auto ven = platform::OpenInput(sysfsPath_ + "/" + kPciAttributeNames.subsystemVendor);
    subsystemVendorId_ = static_cast<uint32_t>(ReadIntLine(*ven));
  } catch (QzSmlReturn) {
  }
}

void QzDevice::ReadBoardType() {
  try {
    auto in = platform::OpenInput(dieDir0_ + "showboardtype");
    std::string line;
    if (!std::getline(*in, line)) throw QZ_SML_ERROR_SYSFS;
    boardType_ = ParseSysfsInt(line, 0);
  } catch (QzSmlReturn) {
    boardType_ = 0;
  }
}

// A readable first line is taken verbatim, even when empty. Failing that, the name comes from the
// table by PCI device id, or else it is the id in hex, such as "0xa03".
void QzDevice::ReadModelName() {
  auto in = platform::OpenInput(dieDir0_ + "showcardname");
  std::string line;
  if (*in && std::getline(*in, line)) {
    modelName_ = line;
    return;
  }
  auto it = kDeviceIdToModelName.find(static_cast<unsigned>(pciDeviceId_));
  modelName_ = it != kDeviceIdToModelName.end() ? it->second : FormatHexId(pciDeviceId_);
}

// The file holds two "label: value" lines, major then minor. Any failure sets the major to -1 even
// if it was already read, while the minor keeps its earlier value.
void QzDevice::ReadIsaVersion() {
  try {
    auto in = platform::OpenInput(dieDir0_ + "showisaversion");
    if (!*in) throw QZ_SML_ERROR_SYSFS;
    isaMajor_ = ParseSysfsInt(ReadTextAfterColon(*in), 0);
    isaMinor_ = ParseSysfsInt(ReadTextAfterColon(*in), 0);
  } catch (QzSmlReturn) {
    isaMajor_ = -1;
  }
  // The family comes from the ISA major when the table lists it (major 20 gives 3), else from the
  // device-id table, else it is 0.
  auto isa = kIsaMajorToChipFamily.find(isaMajor_);
  if (isa != kIsaMajorToChipFamily.end()) {
    chipFamily_ = isa->second;
    return;
  }
  auto fam = kDeviceIdToChipFamily.find(static_cast<unsigned>(pciDeviceId_));
  chipFamily_ = fam != kDeviceIdToChipFamily.end() ? fam->second : 0;
}

void QzDevice::DetectDieCount() { dieCount_ = platform::IsDirectory(sysfsPath_ + "/smi1") ? 2 : 1; }

QzSmlReturn QzDevice::ReadDieId() {
  if (kind_ == QZ_SML_DEVICE_KIND_VF) return QZ_SML_ERROR_NOT_SUPPORTED;
  auto in = platform::OpenInput(sysfsPath_ + "/smi/" + "showtopology");
  if (!*in) return QZ_SML_ERROR_SYSFS;
  std::string line;
  // Only the first line naming die_id counts: "die_id: 1" sets 1. Such a line with no colon or no
  // number still returns SUCCESS and leaves dieId_ unchanged; a file with no such line gives
  // SYSFS.
  while (std::getline(*in, line)) {
    if (line.find("die_id") == std::string::npos) continue;
    std::string key;
    std::string value;
    if (SplitSysfsKeyValue(line, &key, &value)) {
      int v = 0;
      if (TryParseSysfsInt(value, &v, 10)) dieId_ = v;
    }
    return QZ_SML_SUCCESS;
  }
  return QZ_SML_ERROR_SYSFS;
}

QzSmlReturn QzDevice::GetChildIndexes(int* out) const { return ListMapKeys(children_, out); }

QzSmlReturn QzDevice::GetDpcInfo(QzSmlDpcInfo* out, int die) const {
  // Only non-GVM devices of chip family 2 are served. Die 1 reads properties1; any other die reads
  // properties.
  if (kind_ == QZ_SML_DEVICE_KIND_GVM || chipFamily_ != 2) return QZ_SML_ERROR_NOT_SUPPORTED;
  auto in = platform::OpenInput(GetLayoutNodeDir() + "/" + (die == 1 ? "properties1" : "properties"));
  if (!*in) return QZ_SML_ERROR_SYSFS;
  static const std::string kMask = "ap_mask ";
  static const std::string kCount = "dpc_count ";
  static const std::string kPerDpc = "ap_per_dpc ";
  bool countRead = false;
  int masksTaken = 0;
  std::string line;
  // Mask and count lines may come in any order; reading stops at the first ap_per_dpc line.
  while (std::getline(*in, line)) {
    size_t pos;
    if ((pos = line.find(kMask)) != std::string::npos) {
      // Masks fill apMask in file order, up to 8 slots. They stop once their number equals
      // dpcCount as it stands at that moment, which is the caller's value until a dpc_count line
      // has been read.
      if (masksTaken != out->dpcCount && masksTaken < 8) {
        int v = 0;
        if (TryParseSysfsInt(line.substr(pos + kMask.size()), &v, 10)) out->apMask[masksTaken] = v;
        ++masksTaken;
      }
    } else if ((pos = line.find(kCount)) != std::string::npos) {
      int v = 0;
      if (TryParseSysfsInt(line.substr(pos + kCount.size()), &v, 10)) {
        out->dpcCount = v;
        countRead = true;
      }
    } else if ((pos = line.find(kPerDpc)) != std::string::npos) {
      // v starts from the caller's value, so an unparsable number still stores that value plus
      // one; "ap_per_dpc 3" stores 4.
      int v = out->apPerDpc;
      TryParseSysfsInt(line.substr(pos + kPerDpc.size()), &v, 10);
      if (v == INT_MAX) return QZ_SML_ERROR_SYSFS;  // no room for the increment
      out->apPerDpc = v + 1;
      break;
    }
  }
  // Without a dpc_count line the record holds no count of ours.
  if (!countRead || out->dpcCount <= 0) return QZ_SML_ERROR_SYSFS;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDevice::GetPciInfo(QzSmlPciInfo* out) const {
  // Keeps the last 12 characters: "10000:03:00.0" becomes "0000:03:00.0", and a 12-character id
  // stays as it is.
  const std::string legacy = busId_.size() <= 12 ? busId_ : busId_.substr(busId_.size() - 12);
  CopyText(out->busIdLegacy, legacy);
  out->domain = domain_;
  out->bus = bus_;
  out->device = device_;
  // The PCI device id fills the low 16 bits under a fixed upper half; the subsystem id puts the
  // vendor above the device.
  out->pciDeviceId = 0x7a31u << 16 | static_cast<uint32_t>(pciDeviceId_);
  out->pciSubsystemId = subsystemVendorId_ << 16 | subsystemDeviceId_;
  CopyText(out->busId, busId_);
  return QZ_SML_SUCCESS;
}

void QzDevice::AddChild(unsigned index, std::shared_ptr<IQzDevice> child) {
  // A later child under the same index replaces the earlier one.
  children_[static_cast<int>(index)] = child;  // the context owns every device
}

// emplace keeps the first entry for a bus id and drops any later ones.
void QzDevice::AddVfEntry(const std::string& busId, const QzVfEntry& entry) { vfTable_.emplace(busId, entry); }

// *len is the capacity going in and the needed size, NUL included, coming out; it is set even when
// the buffer is too small, so "/sys/x" needs 7. A failed real path leaves *len untouched.
QzSmlReturn QzDevice::GetRealPath(char* buf, unsigned* len) const {
  const std::string real = platform::RealPath(sysfsPath_);
  if (real.empty()) return QZ_SML_ERROR_SYSFS;
  const unsigned needed = static_cast<unsigned>(real.size() + 1);
  const unsigned capacity = *len;
  *len = needed;
  if (capacity < needed) return QZ_SML_ERROR_INSUFFICIENT_SIZE;
  std::memcpy(buf, real.c_str(), needed);
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDevice::GetInactiveReason(QzSmlInactiveReason* out) const {
  // Dies are read in order, stopping at the first error or the first nonzero code, so out holds
  // that die's result, or the last die's when every code is 0.
  for (int die = 0; die < dieCount_; ++die) {
    QzSmlReturn rc = GetInactiveReasonOnDie(static_cast<unsigned>(die), out);
    if (rc != QZ_SML_SUCCESS) return rc;
    if (out->code != 0) break;
  }
  return QZ_SML_SUCCESS;
}

// GVM devices always answer code 0 and leave the text as it was. Die 0 reads inactive_reason, and
// die 1 reads inactive_reason1.
QzSmlReturn QzDevice::GetInactiveReasonOnDie(unsigned die, QzSmlInactiveReason* out) const {
  if (kind_ == QZ_SML_DEVICE_KIND_GVM) {
    out->code = 0;
    return QZ_SML_SUCCESS;
  }
  std::string path = GetLayoutNodeDir() + "/inactive_reason";
  if (die != 0) path += std::to_string(die);
  return ReadInactiveReasonFile(path, false, out);
}

void QzDevice::SetDriverDataHandler(std::shared_ptr<IQzDriverDataHandler> handler) {
  handler_ = std::move(handler);
  // Init runs after the handler is stored, so it sees a device already wired to it; a null handler
  // clears the old one without any call.
  if (handler_) handler_->Init(this);
}

QzSmlReturn ReadInactiveReasonFile(const std::string& path, bool replaceCodeOne, QzSmlInactiveReason* out) {
  // Existence is checked before opening, so a missing file gives NOT_SUPPORTED rather than SYSFS.
  // An empty file gives code 0 with the text untouched.
  if (!PathExists(path)) return QZ_SML_ERROR_NOT_SUPPORTED;
  auto in = platform::OpenInput(path);
  if (!*in) return QZ_SML_ERROR_SYSFS;
  std::string first;
  if (!std::getline(*in, first)) {
    out->code = 0;
    return QZ_SML_SUCCESS;
  }
  int code = 0;
  try {
    code = ParseSysfsInt(first, 10);
  } catch (QzSmlReturn) {
    return QZ_SML_ERROR_SYSFS;
  }
  // The code stands in the record even when the driver's text is missing.
  out->code = code;
  std::string second;
  if (!std::getline(*in, second)) return QZ_SML_ERROR_SYSFS;
  // With replaceCodeOne, code 1 takes the compatibility-check text from the table instead of the
  // second line; snprintf truncates to the text buffer.
  const std::string text = replaceCodeOne && code == 1 ? kInactiveReasonTexts.at(kInactiveReasonCompatibilityCheckFailed) : second;
  std::snprintf(out->text, sizeof out->text, "%s", text.c_str());
  return QZ_SML_SUCCESS;
}

std::shared_ptr<IQzDevice> QzDeviceFactory::Create(const std::string& pciPath, int vendorId, int pciDeviceId) {
  auto device = std::make_shared<QzDevice>(pciPath, vendorId, pciDeviceId);
  // Static data is loaded here rather than in the constructor, so every factory-made device
  // carries it.
  device->LoadStaticInfo();
  return device;
}

}  // namespace qzsml
