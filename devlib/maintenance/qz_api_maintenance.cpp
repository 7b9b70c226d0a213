// Flat API members of the maintenance services: device operations, firmware
// and power-table update, power table, force flash and reset.
#include <string>

#include "core/qz_api_frame.h"
#include "core/qz_context.h"
#include "core/qz_service_manager.h"
#include "qzsml.h"

using qzsml::IQzDevice;
using qzsml::QzDeviceForceFlash;
using qzsml::QzDeviceOperation;
using qzsml::QzDeviceReset;
using qzsml::QzDeviceUpdate;
using qzsml::QzPptable;
using qzsml::QzServiceManager;
using qzsml::QzSmlContext;
namespace frame = qzsml::frame;

namespace {

// Device-operation member on die 0 or every die (9, 6, service).
template <class Body>
QzSmlReturn Operation(int device, const frame::Args& args, Body&& body) {
  return frame::Member(device, args, &QzServiceManager::GetDeviceOperation,
                       [&](QzDeviceOperation& s, IQzDevice& d) { return body(s, &d); });
}

// Its ByDie twin (9, 6, 7, service).
template <class Body>
QzSmlReturn OperationByDie(int device, unsigned die, const frame::Args& args, Body&& body) {
  return frame::MemberByDie(device, die, args, &QzServiceManager::GetDeviceOperation,
                            [&](QzDeviceOperation& s, IQzDevice& d) { return body(s, &d); });
}

template <class Body>
QzSmlReturn Update(int device, const frame::Args& args, Body&& body) {
  // Same shape as Operation, aimed at the update service.
  return frame::Member(device, args, &QzServiceManager::GetDeviceUpdate,
                       [&](QzDeviceUpdate& s, IQzDevice& d) { return body(s, &d); });
}

template <class Body>
QzSmlReturn UpdateByDie(int device, unsigned die, const frame::Args& args, Body&& body) {
  return frame::MemberByDie(device, die, args, &QzServiceManager::GetDeviceUpdate,
                            [&](QzDeviceUpdate& s, IQzDevice& d) { return body(s, &d); });
}

template <class Body>
QzSmlReturn Pptable(int device, const frame::Args& args, Body&& body) {
  // Same shape again, aimed at the power-table service.
  return frame::Member(device, args, &QzServiceManager::GetPptable,
                       [&](QzPptable& s, IQzDevice& d) { return body(s, &d); });
}

template <class Body>
QzSmlReturn PptableByDie(int device, unsigned die, const frame::Args& args, Body&& body) {
  return frame::MemberByDie(device, die, args, &QzServiceManager::GetPptable,
                            [&](QzPptable& s, IQzDevice& d) { return body(s, &d); });
}

// The information record of an index with or without device object, and
// its die count: from the device object, else from the context's record of
// a present but unusable board (6 when the index names neither).
QzSmlReturn DeviceRecord(int device, QzSmlDeviceInfo* info, unsigned* dieCount) {
  // A device object takes precedence; the context's inactive-device record is used only when
  // GetDevice returns empty.
  QzSmlContext& context = QzSmlContext::Instance();
  if (std::shared_ptr<IQzDevice> d = context.GetDevice(device)) {
    QzSmlReturn rc = d->GetDeviceInfo(info);
    // dieCount is written only on success, so callers must initialise it; both callers set it to 0
    // first.
    if (rc == QZ_SML_SUCCESS) *dieCount = static_cast<unsigned>(d->GetDieCount());
    return rc;
  }
  // The record comes from the context in two calls, info first and then die count. If the die
  // count fails, info is already filled but the error is still returned.
  QzSmlReturn rc = context.GetInactiveDeviceInfo(device, info);
  if (rc != QZ_SML_SUCCESS) return rc;
  return context.GetInactiveDeviceDieCount(device, dieCount);
}

// noexcept holds because the whole body runs inside frame::Guard, like the other hand-written
// members here.
QzSmlReturn WarmReset(int device, int force) noexcept {
  return frame::Guard([&]() -> QzSmlReturn {
    QzSmlDeviceInfo info{};
    QzSmlContext& context = QzSmlContext::Instance();
    QzSmlReturn rc = QZ_SML_SUCCESS;
    // Same fallback as DeviceRecord, but without the die count, so a reset also reaches a board
    // that has only a context record.
    if (std::shared_ptr<IQzDevice> d = context.GetDevice(device)) {
      rc = d->GetDeviceInfo(&info);
    } else {
      rc = context.GetInactiveDeviceInfo(device, &info);
    }
    if (rc != QZ_SML_SUCCESS) return rc;
    // The layout nodes directory is taken from the context before the service call and passed to
    // ForceWarmReset as watchDir.
    const std::string watchDir = context.GetLayoutNodesDir();
    return frame::WithService(&QzServiceManager::GetDeviceReset, [&](QzDeviceReset& s) {
      // force is 0 for qzSmlExForceWarmReset and 1 for the IgnoreBusy form; nothing else calls
      // WarmReset.
      return s.ForceWarmReset(info, watchDir, force);
    });
  });
}

}  // namespace

extern "C" {

// ---- device operations ----

QzSmlReturn qzSmlExReadSmbus(int device, QzSmlBusAccessInfo* request) {
  // request is passed non-const to the service, and a null request is rejected before the device
  // lookup result is used.
  return Operation(device, frame::NotNull(request),
                   [&](QzDeviceOperation& s, IQzDevice* d) { return s.ReadSmbus(d, request); });
}

QzSmlReturn qzSmlExReadSmbusByDie(int device, unsigned die, QzSmlBusAccessInfo* request) {
  return OperationByDie(device, die, frame::NotNull(request),
                        [&](QzDeviceOperation& s, IQzDevice* d) { return s.ReadSmbusOnDie(d, die, request); });
}

QzSmlReturn qzSmlExReadPmbus(int device, QzSmlBusAccessInfo* request) {
  return Operation(device, frame::NotNull(request),
                   [&](QzDeviceOperation& s, IQzDevice* d) { return s.ReadPmbus(d, request); });
}

QzSmlReturn qzSmlExReadPmbusByDie(int device, unsigned die, QzSmlBusAccessInfo* request) {
  return OperationByDie(device, die, frame::NotNull(request),
                        [&](QzDeviceOperation& s, IQzDevice* d) { return s.ReadPmbusOnDie(d, die, request); });
}

QzSmlReturn qzSmlExWriteSmbus(int device, QzSmlBusAccessInfo* request) {
  return Operation(device, frame::NotNull(request),
                   [&](QzDeviceOperation& s, IQzDevice* d) { return s.WriteSmbus(d, request); });
}

QzSmlReturn qzSmlExWriteSmbusByDie(int device, unsigned die, QzSmlBusAccessInfo* request) {
  return OperationByDie(device, die, frame::NotNull(request),
                        [&](QzDeviceOperation& s, IQzDevice* d) { return s.WriteSmbusOnDie(d, die, request); });
}

QzSmlReturn qzSmlExWritePmbus(int device, QzSmlBusAccessInfo* request) {
  return Operation(device, frame::NotNull(request),
                   [&](QzDeviceOperation& s, IQzDevice* d) { return s.WritePmbus(d, request); });
}

QzSmlReturn qzSmlExWritePmbusByDie(int device, unsigned die, QzSmlBusAccessInfo* request) {
  return OperationByDie(device, die, frame::NotNull(request),
                        [&](QzDeviceOperation& s, IQzDevice* d) { return s.WritePmbusOnDie(d, die, request); });
}

QzSmlReturn qzSmlExSetTestMode(int device, const uint8_t* mode) {
  // mode is a byte pointer whose length is not passed here, so the service determines how many
  // bytes it reads.
  return Operation(device, frame::NotNull(mode),
                   [&](QzDeviceOperation& s, IQzDevice* d) { return s.SetTestMode(d, mode); });
}

QzSmlReturn qzSmlExSetTestModeByDie(int device, unsigned die, const uint8_t* mode) {
  return OperationByDie(device, die, frame::NotNull(mode),
                        [&](QzDeviceOperation& s, IQzDevice* d) { return s.SetTestModeOnDie(d, die, mode); });
}

QzSmlReturn qzSmlExSetSecurityControl(int device, unsigned enable) {
  // Only the low byte of enable reaches the service: 0x101 becomes 0x01 and 0x100 becomes 0, so
  // any value whose low byte is zero acts as 0.
  const auto low = static_cast<uint8_t>(enable & 0xff);
  return Operation(device, frame::NotNull(),
                   [&](QzDeviceOperation& s, IQzDevice* d) { return s.SetSecurityControl(d, low); });
}

QzSmlReturn qzSmlExSetSecurityControlByDie(int device, unsigned die, unsigned enable) {
  // The byte is computed before the call and captured by reference, so the lambda sees the same
  // truncated value.
  const auto low = static_cast<uint8_t>(enable & 0xff);
  return OperationByDie(device, die, frame::NotNull(), [&](QzDeviceOperation& s, IQzDevice* d) {
    return s.SetSecurityControlOnDie(d, die, low);
  });
}

QzSmlReturn qzSmlExGetCtfInfo(int device, unsigned selector, QzSmlCtfInfo* info) {
  // selector is forwarded unchecked; info receives the result.
  return Operation(device, frame::NotNull(info),
                   [&](QzDeviceOperation& s, IQzDevice* d) { return s.GetCtfInfo(d, selector, info); });
}

QzSmlReturn qzSmlExGetCtfInfoByDie(int device, unsigned die, unsigned selector, QzSmlCtfInfo* info) {
  return OperationByDie(device, die, frame::NotNull(info), [&](QzDeviceOperation& s, IQzDevice* d) {
    return s.GetCtfInfoOnDie(d, die, selector, info);
  });
}

QzSmlReturn qzSmlExGetCounter(int device, unsigned kind, uint64_t* value) {
  // kind picks the counter in the service; value is the 64-bit output.
  return Operation(device, frame::NotNull(value),
                   [&](QzDeviceOperation& s, IQzDevice* d) { return s.GetCounter(d, kind, value); });
}

QzSmlReturn qzSmlExGetCounterByDie(int device, unsigned die, unsigned kind, uint64_t* value) {
  return OperationByDie(device, die, frame::NotNull(value), [&](QzDeviceOperation& s, IQzDevice* d) {
    return s.GetCounterOnDie(d, die, kind, value);
  });
}

QzSmlReturn qzSmlExResetCounter(int device, unsigned kind) {
  // Setters and resets like this one pass an empty NotNull(), so a bad kind is left to the
  // service.
  return Operation(device, frame::NotNull(),
                   [&](QzDeviceOperation& s, IQzDevice* d) { return s.ResetCounter(d, kind); });
}

QzSmlReturn qzSmlExResetCounterByDie(int device, unsigned die, unsigned kind) {
  return OperationByDie(device, die, frame::NotNull(),
                        [&](QzDeviceOperation& s, IQzDevice* d) { return s.ResetCounterOnDie(d, die, kind); });
}

QzSmlReturn qzSmlExSetDidtExtParamValue(int device, unsigned value) {
  return Operation(device, frame::NotNull(),
                   [&](QzDeviceOperation& s, IQzDevice* d) { return s.SetDidtExtParamValue(d, value); });
}

QzSmlReturn qzSmlExSetDidtExtParamValueByDie(int device, unsigned die, unsigned value) {
  return OperationByDie(device, die, frame::NotNull(), [&](QzDeviceOperation& s, IQzDevice* d) {
    return s.SetDidtExtParamValueOnDie(d, die, value);
  });
}

QzSmlReturn qzSmlExOpenDeviceFile(int* fd) {
  // No device index here: only fd is checked before the device-operation service is reached.
  return frame::RawServiceMember(frame::NotNull(fd), &QzServiceManager::GetDeviceOperation,
                                 [&](QzDeviceOperation& s) { return s.OpenDeviceFile(fd); });
}

QzSmlReturn qzSmlExCloseDeviceFile(int fd) {
  return frame::RawServiceMember(frame::NotNull(), &QzServiceManager::GetDeviceOperation,
                                 [&](QzDeviceOperation& s) { return s.CloseDeviceFile(fd); });
}

// ---- firmware and power-table update ----

QzSmlReturn qzSmlExUpdateFirmware(int device, QzSmlFirmwareUpdateInfo* request) {
  // This member is written out by hand instead of using Update, because it works from the device
  // record and die count. Through DeviceRecord it also covers boards without a device object.
  return frame::Guard([&]() -> QzSmlReturn {
    // The null check comes before the lookup, so a null request returns
    // QZ_SML_ERROR_INVALID_ARGUMENT even for an unknown index.
    if (request == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
    QzSmlDeviceInfo info{};
    unsigned dieCount = 0;
    QzSmlReturn rc = DeviceRecord(device, &info, &dieCount);
    if (rc != QZ_SML_SUCCESS) return rc;
    // UpdateFirmware receives the record by value-like reference plus the die count, not a device
    // pointer.
    return frame::WithService(&QzServiceManager::GetDeviceUpdate,
                              [&](QzDeviceUpdate& s) { return s.UpdateFirmware(info, dieCount, request); });
  });
}

QzSmlReturn qzSmlExUpdateFirmwareByDie(int device, unsigned die, QzSmlFirmwareUpdateInfo* request) {
  return frame::Guard([&]() -> QzSmlReturn {
    if (request == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
    QzSmlDeviceInfo info{};
    unsigned ignored = 0;
    // DeviceRecord's die count is discarded; the record is still needed for info.
    QzSmlReturn rc = DeviceRecord(device, &info, &ignored);
    if (rc != QZ_SML_SUCCESS) return rc;
    unsigned dieCount = 0;
    // The bound comes from qzSmlExGetDieCount. Its failure is returned before the die is compared.
    rc = qzSmlExGetDieCount(device, &dieCount);
    if (rc != QZ_SML_SUCCESS) return rc;
    // Dies are numbered from 0: with 2 dies, die 1 passes and die 2 returns
    // QZ_SML_ERROR_INVALID_DIE.
    if (die >= dieCount) return QZ_SML_ERROR_INVALID_DIE;
    return frame::WithService(&QzServiceManager::GetDeviceUpdate, [&](QzDeviceUpdate& s) {
      return s.UpdateFirmwareOnDie(info, static_cast<int>(die), request);
    });
  });
}

QzSmlReturn qzSmlExUpdatePptable(int device, int timeoutSeconds, const char* file, int* status) {
  return Update(device, frame::NotNull(file, status), [&](QzDeviceUpdate& s, IQzDevice* d) {
    // timeoutSeconds is cast to unsigned, so -1 becomes 4294967295 for a 32-bit unsigned. status
    // goes as *status, after NotNull has rejected a null pointer.
    return s.UpdatePptable(d, static_cast<unsigned>(timeoutSeconds), file, *status);
  });
}

QzSmlReturn qzSmlExUpdatePptableWithFlags(int device, int timeoutSeconds, const char* file, unsigned flags,
                                          int* status) {
  return Update(device, frame::NotNull(file, status), [&](QzDeviceUpdate& s, IQzDevice* d) {
    // Same conversions as UpdatePptable, with flags forwarded unchanged.
    return s.UpdatePptableWithFlags(d, static_cast<unsigned>(timeoutSeconds), file, flags, *status);
  });
}

QzSmlReturn qzSmlExUpdatePptableWithFlagsByDie(int device, unsigned die, int timeoutSeconds, const char* file,
                                               unsigned flags, int* status) {
  return UpdateByDie(device, die, frame::NotNull(file, status), [&](QzDeviceUpdate& s, IQzDevice* d) {
    // die is checked by the frame and passed again to the OnDie method.
    return s.UpdatePptableWithFlagsOnDie(d, die, static_cast<unsigned>(timeoutSeconds), file, flags, *status);
  });
}

QzSmlReturn qzSmlExUpdateFirmwareImage(int device, int timeoutSeconds, const char* file, int flags, int* status) {
  return Update(device, frame::NotNull(file, status), [&](QzDeviceUpdate& s, IQzDevice* d) {
    // Unlike the power-table updates, status reaches the service as a pointer rather than as
    // *status.
    return s.UpdateFirmwareImage(d, static_cast<unsigned>(timeoutSeconds), file, flags, status);
  });
}

QzSmlReturn qzSmlExUpdateFirmwareImageByDie(int device, unsigned die, int timeoutSeconds, const char* file,
                                            int flags, int* status) {
  return UpdateByDie(device, die, frame::NotNull(file, status), [&](QzDeviceUpdate& s, IQzDevice* d) {
    return s.UpdateFirmwareImageOnDie(d, die, static_cast<unsigned>(timeoutSeconds), file, flags, status);
  });
}

QzSmlReturn qzSmlExSetUpdateFw(int device, unsigned value) {
  return Update(device, frame::NotNull(), [&](QzDeviceUpdate& s, IQzDevice* d) { return s.SetUpdateFw(d, value); });
}

QzSmlReturn qzSmlExSetUpdateFwByDie(int device, unsigned die, unsigned value) {
  return UpdateByDie(device, die, frame::NotNull(),
                     [&](QzDeviceUpdate& s, IQzDevice* d) { return s.SetUpdateFwOnDie(d, die, value); });
}

QzSmlReturn qzSmlExIsSriovSupported(int device, int* supported) {
  // supported is an int out-parameter the service fills; a null pointer stops the call first.
  return Update(device, frame::NotNull(supported),
                [&](QzDeviceUpdate& s, IQzDevice* d) { return s.IsSriovSupported(d, supported); });
}

QzSmlReturn qzSmlExGetSriovTotalVfs(int device, unsigned* count) {
  return Update(device, frame::NotNull(count),
                [&](QzDeviceUpdate& s, IQzDevice* d) { return s.GetSriovTotalVfs(d, count); });
}

// ---- power table ----

QzSmlReturn qzSmlExDumpPptable(int device, void* buf) {
  // buf is an untyped pointer with no size, so the amount written is set by the power-table
  // service.
  return Pptable(device, frame::NotNull(buf), [&](QzPptable& s, IQzDevice* d) { return s.DumpPptable(d, buf); });
}

QzSmlReturn qzSmlExDumpPptableByDie(int device, unsigned die, void* buf) {
  return PptableByDie(device, die, frame::NotNull(buf),
                      [&](QzPptable& s, IQzDevice* d) { return s.DumpPptableOnDie(d, die, buf); });
}

QzSmlReturn qzSmlExResetPptable(int device) {
  return Pptable(device, frame::NotNull(), [&](QzPptable& s, IQzDevice* d) { return s.ResetPptable(d); });
}

QzSmlReturn qzSmlExResetPptableByDie(int device, unsigned die) {
  return PptableByDie(device, die, frame::NotNull(),
                      [&](QzPptable& s, IQzDevice* d) { return s.ResetPptableOnDie(d, die); });
}

QzSmlReturn qzSmlExInstallPptable(int device, const char* file) {
  // file must be non-null; whether the path exists is up to the service.
  return Pptable(device, frame::NotNull(file),
                 [&](QzPptable& s, IQzDevice* d) { return s.InstallPptable(d, file); });
}

QzSmlReturn qzSmlExInstallPptableByDie(int device, unsigned die, const char* file) {
  return PptableByDie(device, die, frame::NotNull(file),
                      [&](QzPptable& s, IQzDevice* d) { return s.InstallPptableOnDie(d, die, file); });
}

// ---- force flash ----

QzSmlReturn qzSmlExForceFlash(int device, const char* image, int* stage) {
  // Force flash proceeds only for an index that the context knows without a device object and
  // whose PCIe power state cannot be read.
  return frame::Guard([&]() -> QzSmlReturn {
    // Both pointers are checked before anything is written, so a null stage is never touched.
    if (stage == nullptr || image == nullptr) return QZ_SML_ERROR_INVALID_ARGUMENT;
    QzSmlContext& context = QzSmlContext::Instance();
    // An index with a device object is refused with QZ_SML_ERROR_NOT_SUPPORTED, and stage reports
    // the board as active.
    if (context.GetDevice(device)) {
      *stage = QZ_SML_FLASH_STAGE_BOARD_ACTIVE;
      return QZ_SML_ERROR_NOT_SUPPORTED;
    }
    QzSmlDeviceInfo info{};
    QzSmlReturn rc = context.GetInactiveDeviceInfo(device, &info);
    // Without a context record, stage reports an unknown board and the context's own code is
    // returned.
    if (rc != QZ_SML_SUCCESS) {
      *stage = QZ_SML_FLASH_STAGE_UNKNOWN_BOARD;
      return rc;
    }
    int state = 0;
    // The value in state is not used; only whether the query succeeds matters. Success is treated
    // as an active board and refused like a device object.
    rc = frame::WithService(&QzServiceManager::GetPower,
                            [&](qzsml::QzPower& power) { return power.GetPciePowerState(info.busId, &state); });
    if (rc == QZ_SML_SUCCESS) {
      *stage = QZ_SML_FLASH_STAGE_BOARD_ACTIVE;
      return QZ_SML_ERROR_NOT_SUPPORTED;
    }
    // Only this path reaches the force-flash service, which gets the record, the image path and
    // the stage pointer.
    return frame::WithService(&QzServiceManager::GetDeviceForceFlash,
                              [&](QzDeviceForceFlash& s) { return s.ForceFlash(info, image, stage); });
  });
}

// ---- reset ----

QzSmlReturn qzSmlExForceWarmReset(int device) { return WarmReset(device, 0); }

// Differs from qzSmlExForceWarmReset only by passing force as 1.
QzSmlReturn qzSmlExForceWarmResetIgnoreBusy(int device) { return WarmReset(device, 1); }

QzSmlReturn qzSmlExTriggerFlr(int device) {
  // Unlike warm reset, FLR needs a device object; frame::Member returns early when the index has
  // none.
  return frame::Member(device, frame::NotNull(), &QzServiceManager::GetDeviceReset,
                       [&](QzDeviceReset& s, IQzDevice& d) { return s.TriggerFlr(&d); });
}

QzSmlReturn qzSmlExTriggerVfFlr(int device) {
  // Same checks as TriggerFlr, calling the service's VF method instead.
  return frame::Member(device, frame::NotNull(), &QzServiceManager::GetDeviceReset,
                       [&](QzDeviceReset& s, IQzDevice& d) { return s.TriggerVfFlr(&d); });
}

}  // extern "C"
