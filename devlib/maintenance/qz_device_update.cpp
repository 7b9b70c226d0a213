/*
 * Firmware and pptable updates, handed to a driver through an ioctl on "/dev/qzcd" or
 * "/dev/qzgvm", plus the updatefw switch and the SR-IOV queries. Before a firmware request,
 * UpdateFirmwareOnDie may compare two words of the image with two values read through the debugfs
 * register window (CheckFirmwareVersion, ReadUpdateRegister) and may run the MMIO check.
 * RequestFirmwareUpdate then validates the path and picks the driver, while pptable requests are
 * routed by IsGvmBound. Both paths end in SendUpdateIoctl, which fills a zeroed
 * QzSmlUpdateIoctlInfo, sends it and copies the driver's status back into the QzUpdateRequest.
 */
#include "maintenance/qz_device_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <vector>

#include "core/qz_attr_lock.h"
#include "core/qz_constants.h"
#include "core/qz_context.h"
#include "core/qz_driver_ioctl.h"
#include "core/qz_platform.h"
#include "core/qz_sysfs_value.h"
#include "maintenance/qz_debugfs_lock.h"
#include "maintenance/qz_maintenance_util.h"

namespace qzsml {

namespace {

constexpr size_t kMaxCallerPathLength = 1024;  // a path of this length or more is refused
// Die-1 bit of the update flags, kept clear of the low flag bits.
constexpr uint32_t kDie1Flag = 64;
constexpr uint32_t kFullImageSize = 0x200000;  // 2 MiB
constexpr uint32_t kDifferingValuesStatus = 100;
constexpr char kDeviceValue0Register[] = "0x010c04c4";
constexpr char kDeviceValue1Register[] = "0x010c0504";
constexpr char kSgpuParentType[] = "sgpu-parent-dev";

std::string PciFolder(const QzSmlDeviceInfo& info) { return kPciDevicesRoot + "/" + std::string(info.busId); }

// The caller must have checked that offset + 4 lies within `bytes`.
uint32_t WordAt(const std::string& bytes, uint64_t offset) {
  uint32_t word = 0;
  std::memcpy(&word, bytes.data() + offset, sizeof word);  // little-endian, as the image
  return word;
}

}  // namespace

uint32_t ToIoctlTimeoutMs(uint32_t timeoutSeconds) {
  // Below 60 s the timeout is 60000 ms; above that it is capped at 36000 s: 90 gives 90000, 50000
  // gives 36000000, which still fits in 32 bits.
  if (timeoutSeconds < 60) return 60000;
  return std::min<uint32_t>(timeoutSeconds, 36000) * 1000;
}

std::string DerivePptableFileName(const std::string& path, int deviceIndex, uint32_t flags) {
  // The path is cut at its first ".bin", or kept whole without one: "/fw/pp.bin" for device 1 with
  // flags 65 gives "/fw/pp-GPU1-DIE1.bin", and with flags 0 gives "/fw/pp-GPU1.bin".
  std::string name = path.substr(0, path.find(".bin"));
  name += "-GPU" + std::to_string(deviceIndex);
  if (flags >= 64 && flags <= 67) name += "-DIE1";
  return name + ".bin";
}

template <>
std::shared_ptr<QzDeviceUpdate> QzCreateService<QzDeviceUpdate>() {
  // The default service is built with the MMIO checker attached.
  return std::make_shared<QzDeviceUpdate>(std::make_unique<QzVbiosCheckMmio>());
}

QzDeviceUpdate::QzDeviceUpdate(std::unique_ptr<QzVbiosCheckMmio> mmioCheck) : mmioCheck_(std::move(mmioCheck)) {}

QzSmlReturn QzDeviceUpdate::UpdateFirmware(const QzSmlDeviceInfo& info, unsigned dieCount,
                                           QzSmlFirmwareUpdateInfo* request) {
  // Dies run in order from 0; the first failure stops the loop with the earlier dies already
  // updated, and a dieCount of 0 succeeds without any request.
  for (unsigned die = 0; die < dieCount; ++die) {
    const QzSmlReturn rc = UpdateFirmwareOnDie(info, static_cast<int>(die), request);
    if (rc != QZ_SML_SUCCESS) return rc;
  }
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDeviceUpdate::UpdateFirmwareOnDie(const QzSmlDeviceInfo& info, int die,
                                                QzSmlFirmwareUpdateInfo* request) {
  const size_t pathLength = strnlen(request->imagePath, sizeof request->imagePath);
  // strnlen returns the full field size only when the field holds no NUL.
  if (pathLength == sizeof request->imagePath) return QZ_SML_ERROR_INVALID_ARGUMENT;  // no NUL in the field
  const std::string imagePath(request->imagePath, pathLength);
  // The version check runs only for family 2, a targetType other than 1 and a node that is not an
  // sGPU parent; there, a non-GVM device with gpuId 0 is refused.
  if (info.chipFamily == 2 && request->targetType != 1 && !IsSgpuParentNode(info)) {
    if (info.kind != QZ_SML_DEVICE_KIND_GVM && info.gpuId == 0) return QZ_SML_ERROR_NOT_SUPPORTED;
    bool checkWindows = false;
    QzSmlReturn rc = CheckFirmwareVersion(request, info, &checkWindows);
    if (rc != QZ_SML_SUCCESS) return rc;
    // The MMIO check runs only when CheckFirmwareVersion asked for it and a checker was supplied.
    if (checkWindows && mmioCheck_) {
      rc = mmioCheck_->CheckMmioSpace(info);
      if (rc != QZ_SML_SUCCESS) return rc;
    }
  }
  QzUpdateRequest update;
  update.timeoutSeconds = request->timeoutSeconds;
  update.path = imagePath;
  update.flags = die == 1 ? kDie1Flag : 0;
  // The caller's status goes into the request and is copied back whatever the result.
  update.status = request->status;
  const QzSmlReturn rc = RequestFirmwareUpdate(info, update);
  request->status = update.status;
  return rc;
}

bool QzDeviceUpdate::IsSgpuParentNode(const QzSmlDeviceInfo& info) const {
  const std::string path =
      QzSmlContext::Instance().GetLayoutNodesDir() + std::to_string(info.layoutNodeId) + "/type";
  std::string line;
  // The node's first line must equal the parent type exactly.
  return ReadFirstLine(path, &line) && line == kSgpuParentType;
}

QzSmlReturn QzDeviceUpdate::CheckFirmwareVersion(QzSmlFirmwareUpdateInfo* request, const QzSmlDeviceInfo& info,
                                                 bool* checkWindows) {
  const std::string imagePath(request->imagePath, strnlen(request->imagePath, sizeof request->imagePath));
  std::string image;
  // At most 2 MiB of the image is read.
  if (!ReadCallerFilePrefix(imagePath, kFullImageSize, &image)) return QZ_SML_ERROR_INVALID_ARGUMENT;
  // The table pointer at byte 120 and both words behind it must lie inside
  // what was read (bounds in 64 bits, so a wild pointer cannot wrap).
  if (image.size() < 124) return QZ_SML_ERROR_INVALID_ARGUMENT;
  // e.g. a table offset of 0x1000 puts the words at 0x1048 and 0x104c and needs at least 0x1050
  // bytes read.
  const uint64_t table = WordAt(image, 120);
  if (table + 80 > image.size()) return QZ_SML_ERROR_INVALID_ARGUMENT;
  const uint32_t imageWord0 = WordAt(image, table + 72);
  const uint32_t imageWord1 = WordAt(image, table + 76);

  int32_t deviceValue0 = 0;
  int32_t deviceValue1 = 0;
  {
    // The selection and both reads form one exchange on the machine's one
    // debugfs register window.
    auto hold = DebugfsSelectionLock();
    QzSmlReturn rc = QZ_SML_SUCCESS;
    if (info.kind != QZ_SML_DEVICE_KIND_GVM) {
      // Non-GVM devices select their gpu id in the shared window before the reads; GVM boards read
      // their own "regdump".
      rc = WriteFileValue(kLibraryPaths.selectGpuId, info.gpuId);
      if (rc != QZ_SML_SUCCESS) return rc;
    }
    rc = ReadUpdateRegister(kDeviceValue0Register, info, &deviceValue0);
    if (rc != QZ_SML_SUCCESS) return rc;
    rc = ReadUpdateRegister(kDeviceValue1Register, info, &deviceValue1);
    if (rc != QZ_SML_SUCCESS) return rc;
  }
  *checkWindows = imageWord1 != 0 && imageWord1 != 0xffffffffu;
  // On a match the outputs are left alone. On a mismatch the device values and status 100 are
  // reported, and an error is returned only when checkWindows is set.
  if (imageWord0 == static_cast<uint32_t>(deviceValue0) && imageWord1 == static_cast<uint32_t>(deviceValue1)) {
    return QZ_SML_SUCCESS;
  }
  request->deviceValue0 = static_cast<uint32_t>(deviceValue0);
  request->deviceValue1 = static_cast<uint32_t>(deviceValue1);
  request->status = kDifferingValuesStatus;
  return *checkWindows ? QZ_SML_ERROR_INVALID_ARGUMENT : QZ_SML_SUCCESS;
}

QzSmlReturn QzDeviceUpdate::ReadUpdateRegister(const std::string& registerText, const QzSmlDeviceInfo& info,
                                               int32_t* value) {
  const std::string path =
      info.kind == QZ_SML_DEVICE_KIND_GVM ? PciFolder(info) + "/regdump" : kLibraryPaths.regDump;
  auto hold = AttributeLock(path);
  QzSmlReturn rc = WriteAttributeLine(path, registerText + "\n");
  if (rc != QZ_SML_SUCCESS) return rc;
  std::unique_ptr<std::istream> in = platform::OpenInput(path);
  if (!in || in->fail()) return QZ_SML_ERROR_SYSFS;
  std::string line;
  size_t at = std::string::npos;
  // Takes the first line containing "val" and parses the hex after it, skipping leading blanks; an
  // empty, overflowing or signed number is a sysfs error.
  while (std::getline(*in, line)) {
    at = line.find("val");
    if (at != std::string::npos) break;
  }
  if (at == std::string::npos) return QZ_SML_ERROR_SYSFS;
  const std::string text = line.substr(at + 3);
  const size_t digits = text.find_first_not_of(" \t");
  if (digits == std::string::npos) return QZ_SML_ERROR_SYSFS;
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text.c_str() + digits, &end, 16);
  if (end == text.c_str() + digits || errno == ERANGE || text[digits] == '-' || text[digits] == '+') {
    return QZ_SML_ERROR_SYSFS;
  }
  // Bits 8-12 pick a power of two that is divided by 1024: 0x1400 gives exponent 20 and 1048576 /
  // 1024 = 1024, and exponents below 10 give 0.
  const uint32_t power = static_cast<uint32_t>(1) << ((number >> 8) & 0x1f);
  *value = static_cast<int32_t>(power) / 1024;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDeviceUpdate::RequestFirmwareUpdate(const QzSmlDeviceInfo& info, QzUpdateRequest& request) {
  // The path must be shorter than 1024 characters and must exist.
  if (request.path.size() >= kMaxCallerPathLength || ::access(request.path.c_str(), F_OK) != 0) {
    return QZ_SML_ERROR_INVALID_ARGUMENT;
  }
  if (info.kind == QZ_SML_DEVICE_KIND_VF) return QZ_SML_ERROR_NOT_SUPPORTED;
  // A flags value of exactly 1 is accepted only for family 2.
  if (info.chipFamily != 2 && request.flags == 1) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (info.kind == QZ_SML_DEVICE_KIND_GVM) return RequestFirmwareUpdateQzgvm(info, request);
  const std::string driver = platform::RealPath(PciFolder(info) + "/driver");
  // A driver link whose resolved path contains "QZGVM" also routes to the GVM driver.
  if (!driver.empty() && driver.find("QZGVM") != std::string::npos) return RequestFirmwareUpdateQzgvm(info, request);
  return RequestFirmwareUpdateQzcd(info, request);
}

QzSmlReturn QzDeviceUpdate::RequestFirmwareUpdateQzcd(const QzSmlDeviceInfo& info, QzUpdateRequest& request) {
  return SendUpdateIoctlQzcd(info, request, kQzcdIoctlUpdateFirmware, false);
}

QzSmlReturn QzDeviceUpdate::RequestFirmwareUpdateQzgvm(const QzSmlDeviceInfo& info, QzUpdateRequest& request) {
  return SendUpdateIoctlQzgvm(info, request, kQzgvmIoctlUpdateFirmware, false);
}

QzSmlReturn QzDeviceUpdate::RequestPptableUpdate(IQzDevice* device, QzUpdateRequest& request) {
  // Only the length is checked here; the file later named in the ioctl is the one
  // DerivePptableFileName builds.
  if (request.path.size() >= kMaxCallerPathLength) return QZ_SML_ERROR_INVALID_ARGUMENT;
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  if (device->IsGvmBound()) return RequestPptableUpdateQzgvm(device, request);
  return RequestPptableUpdateQzcd(device, request);
}

QzSmlReturn QzDeviceUpdate::RequestPptableUpdateQzcd(IQzDevice* device, QzUpdateRequest& request) {
  // The device info supplies the bus id and index that the ioctl record and the pptable name need.
  QzSmlDeviceInfo info{};
  QzSmlReturn rc = device->GetDeviceInfo(&info);
  if (rc != QZ_SML_SUCCESS) return rc;
  return SendUpdateIoctlQzcd(info, request, kQzcdIoctlUpdatePptable, true);
}

QzSmlReturn QzDeviceUpdate::RequestPptableUpdateQzgvm(IQzDevice* device, QzUpdateRequest& request) {
  QzSmlDeviceInfo info{};
  QzSmlReturn rc = device->GetDeviceInfo(&info);
  if (rc != QZ_SML_SUCCESS) return rc;
  return SendUpdateIoctlQzgvm(info, request, kQzgvmIoctlUpdatePptable, true);
}

QzSmlReturn QzDeviceUpdate::SendUpdateIoctlQzcd(const QzSmlDeviceInfo& info, QzUpdateRequest& request,
                                                unsigned long number, bool pptable) {
  return SendUpdateIoctl(info, request, "/dev/qzcd", number, pptable, false);
}

QzSmlReturn QzDeviceUpdate::SendUpdateIoctlQzgvm(const QzSmlDeviceInfo& info, QzUpdateRequest& request,
                                                 unsigned long number, bool pptable) {
  return SendUpdateIoctl(info, request, "/dev/qzgvm", number, pptable, true);
}

QzSmlReturn QzDeviceUpdate::SendUpdateIoctl(const QzSmlDeviceInfo& info, QzUpdateRequest& request, const char* node,
                                            unsigned long number, bool pptable, bool gvmLayout) {
  QzSmlUpdateIoctlInfo record;
  // Zeroing the record leaves unset fields and the tail of the path field at 0.
  std::memset(&record, 0, sizeof record);
  record.pciAddress = ParseBusIdNumber(info.busId);
  record.timeoutMs = ToIoctlTimeoutMs(request.timeoutSeconds);
  // Any flag bit besides the die-1 bit sends the size of request.path from stat, which must fit 32
  // bits; otherwise 2 MiB is sent, e.g. flags 64 gives 2 MiB and 65 gives the file size.
  if ((request.flags & ~kDie1Flag) != 0) {
    struct stat st;
    if (::stat(request.path.c_str(), &st) != 0 || st.st_size > static_cast<off_t>(UINT32_MAX)) {
      return QZ_SML_ERROR_INVALID_ARGUMENT;
    }
    record.imageSize = static_cast<uint32_t>(st.st_size);
  } else {
    record.imageSize = kFullImageSize;
  }
  record.status = 0;
  // Only the low byte of the flags reaches the driver; 64 and 65 fit.
  record.flags = static_cast<uint8_t>(request.flags & 0xff);
  const std::string path = pptable ? DerivePptableFileName(request.path, info.index, request.flags) : request.path;
  char* field = gvmLayout ? record.path.qzgvm.text : record.path.qzcd;
  const size_t capacity = gvmLayout ? sizeof record.path.qzgvm.text : sizeof record.path.qzcd;
  // The path plus its NUL must fit the field of the chosen layout, or nothing is sent.
  if (path.size() + 1 > capacity) return QZ_SML_ERROR_INVALID_ARGUMENT;
  std::memcpy(field, path.c_str(), path.size() + 1);

  platform::IQzDeviceOps& ops = platform::DeviceOps();
  const int fd = ops.Open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) return QZ_SML_ERROR_OPEN_DEVICE_FILE;
  int rc = 0;
  do {
    rc = ops.Ioctl(fd, number, &record);
  } while (rc < 0 && (errno == EINTR || errno == EAGAIN));
  ops.Close(fd);
  request.status = record.status;
  // The driver's status is copied back in every case; the call fails when the ioctl failed or the
  // status is non-zero.
  return rc < 0 || record.status != 0 ? QZ_SML_ERROR_IOCTL : QZ_SML_SUCCESS;
}

QzSmlReturn QzDeviceUpdate::UpdatePptable(IQzDevice* device, unsigned timeoutSeconds, const std::string& path,
                                          int status) {
  QzUpdateRequest request{timeoutSeconds, path, 0, static_cast<uint32_t>(status)};
  return RequestPptableUpdate(device, request);
}

QzSmlReturn QzDeviceUpdate::UpdatePptableWithFlags(IQzDevice* device, unsigned timeoutSeconds,
                                                   const std::string& path, unsigned flags, int status) {
  // Only flags 0, 1, 64 and 65 pass.
  if ((flags & ~(kDie1Flag | 1u)) != 0) return QZ_SML_ERROR_NOT_SUPPORTED;
  QzUpdateRequest request{timeoutSeconds, path, flags, static_cast<uint32_t>(status)};
  return RequestPptableUpdate(device, request);
}

QzSmlReturn QzDeviceUpdate::UpdatePptableWithFlagsOnDie(IQzDevice* device, unsigned die, unsigned timeoutSeconds,
                                                        const std::string& path, unsigned flags, int status) {
  if (flags > 1) return QZ_SML_ERROR_NOT_SUPPORTED;
  // Flags 0 or 1, plus 64 for die 1, e.g. die 1 with flags 1 gives 65.
  QzUpdateRequest request{timeoutSeconds, path, flags + (die == 1 ? kDie1Flag : 0), static_cast<uint32_t>(status)};
  return RequestPptableUpdate(device, request);
}

QzSmlReturn QzDeviceUpdate::SetUpdateFw(IQzDevice* device, unsigned value) {
  return ForEachDie(device, [&](unsigned die) { return SetUpdateFwOnDie(device, die, value); });
}

QzSmlReturn QzDeviceUpdate::SetUpdateFwOnDie(IQzDevice* device, unsigned die, unsigned value) {
  // Same test as FamilyTwoDevice: physical functions of chip family 2 only.
  if (device->IsVirtualFunction() || device->GetChipFamily() != 2) return QZ_SML_ERROR_NOT_SUPPORTED;
  return WriteFileValue(device->GetDieDir(static_cast<int>(die)) + "updatefw", value);
}

QzSmlReturn QzDeviceUpdate::UpdateFirmwareImage(IQzDevice* device, unsigned timeoutSeconds, const std::string& path,
                                                int flags, int* status) {
  return UpdateFirmwareImageOnDie(device, 0, timeoutSeconds, path, flags, status);
}

QzSmlReturn QzDeviceUpdate::UpdateFirmwareImageOnDie(IQzDevice* device, unsigned die, unsigned timeoutSeconds,
                                                     const std::string& path, int flags, int* status) {
  // *status is read into the request and written back afterwards, so `status` must point at an
  // int.
  QzUpdateRequest request{timeoutSeconds, path, static_cast<uint32_t>(flags) + (die == 1 ? kDie1Flag : 0),
                          static_cast<uint32_t>(*status)};
  QzSmlDeviceInfo info{};
  QzSmlReturn rc = device->GetDeviceInfo(&info);
  if (rc != QZ_SML_SUCCESS) return rc;
  rc = RequestFirmwareUpdate(info, request);
  *status = static_cast<int>(request.status);
  return rc;
}

QzSmlReturn QzDeviceUpdate::IsSriovSupported(IQzDevice* device, int* supported) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  std::unique_ptr<std::istream> in = platform::OpenInput(device->GetSysfsPath() + "/sriov_totalvfs");
  *supported = in && !in->fail() ? 1 : 0;
  return QZ_SML_SUCCESS;
}

QzSmlReturn QzDeviceUpdate::GetSriovTotalVfs(IQzDevice* device, unsigned* count) {
  if (device->IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
  return ReadFileValue(device->GetSysfsPath() + "/sriov_totalvfs", KeepLine, count);
}

}  // namespace qzsml
