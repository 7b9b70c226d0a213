// Core members of the flat API: start-up, counts, device identity, inactive
// devices, maintenance mode, network cards, layout uuids and the PCIe power
// state.
#include <cstdio>
#include <string>
#include <vector>

#include "core/qz_api_frame.h"
#include "core/qz_context.h"
#include "core/qz_constants.h"
#include "core/qz_driver_data_handler.h"
#include "core/qz_sysfs_value.h"
#include "core/qz_service_manager.h"
#include "qzsml.h"

using qzsml::IQzDevice;
using qzsml::QzServiceManager;
using qzsml::QzSmlContext;
namespace frame = qzsml::frame;

namespace {

// Initialises the service registry before the context, so a failure or throw in the registry step
// means the context is never initialised. The context is built from kPciDevicesRoot with `force`
// passed through. Guard turns anything thrown into a code, and only the context's code is
// returned.
QzSmlReturn Start(int force) noexcept {
  return frame::Guard([&] {
    QzServiceManager::Instance().Init();
    return QzSmlContext::Instance().Init(qzsml::kPciDevicesRoot, nullptr, force);
  });
}

// A device member that reads the device object only (9, 6).
template <class Body>
QzSmlReturn OnDevice(const frame::Args& args, int device, Body&& body) {
  // Because NoDie() is passed, the die step always succeeds. Only a null pointer
  // (INVALID_ARGUMENT) or a missing device object (DEVICE_NOT_AVAILABLE) can stop the member
  // before `body` runs, and in both cases nothing is written.
  return frame::DeviceMember(frame::Order::kStandard, args, device, frame::NoDie(), body);
}

}  // namespace

extern "C" {

QzSmlReturn qzSmlExInit(void) { return Start(0); }

// `flags` reaches the context's Init unchanged as its force argument; qzSmlExInit is this call
// with 0.
QzSmlReturn qzSmlExInitWithFlags(int flags) { return Start(flags); }

int qzSmlExGetDeviceCount(void) {
  // Value turns any throw into 0, so a failure reads the same as a machine with no devices.
  return frame::Value(0, [] { return QzSmlContext::Instance().GetDeviceCount(); });
}

int qzSmlExGetGvmDeviceCount(void) {
  // A throw here also yields 0, indistinguishable from having no such devices.
  return frame::Value(0, [] { return QzSmlContext::Instance().GetGvmDeviceCount(); });
}

QzSmlReturn qzSmlExGetDeviceInfo(int device, QzSmlDeviceInfo* info) {
  return OnDevice(frame::NotNull(info), device, [&](IQzDevice& d) {
    // The index is written before GetDeviceInfo runs, so it stays in `info` even when that call
    // returns an error.
    info->index = device;
    return d.GetDeviceInfo(info);
  });
}

QzSmlReturn qzSmlExGetChildDeviceIndexes(int device, int* out) {
  return OnDevice(frame::NotNull(out), device, [&](IQzDevice& d) { return d.GetChildIndexes(out); });
}

QzSmlReturn qzSmlExGetDevicePath(int device, char* buf, unsigned* len) {
  // Only the two pointers are checked here; the value in *len is left to GetRealPath.
  return OnDevice(frame::NotNull(buf, len), device, [&](IQzDevice& d) { return d.GetRealPath(buf, len); });
}

QzSmlReturn qzSmlExGetDeviceActiveState(int device, int* state) {
  // A present device object answers from itself. Otherwise the context's inactive record answers,
  // which gives DEVICE_NOT_AVAILABLE for an index that discovery never produced.
  return frame::DeviceOrRecordMember(
      frame::NotNull(state), device, [&](IQzDevice& d) { return d.GetActiveState(state); },
      [&](QzSmlContext& c) { return c.GetInactiveDeviceActiveState(device, state); });
}

QzSmlReturn qzSmlExGetIsaMajorVersion(int device, unsigned* major) {
  return OnDevice(frame::NotNull(major), device, [&](IQzDevice& d) {
    *major = static_cast<unsigned>(d.GetIsaMajor());
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn qzSmlExGetDieCount(int device, unsigned* count) {
  // Same split as the active state: the live device reports its own die count, else the inactive
  // record is asked.
  return frame::DeviceOrRecordMember(
      frame::NotNull(count), device,
      [&](IQzDevice& d) {
        *count = static_cast<unsigned>(d.GetDieCount());
        return QZ_SML_SUCCESS;
      },
      [&](QzSmlContext& c) { return c.GetInactiveDeviceDieCount(device, count); });
}

QzSmlReturn qzSmlExGetDieId(int device, int* dieId) {
  return OnDevice(frame::NotNull(dieId), device, [&](IQzDevice& d) {
    // Virtual functions are refused before the output is touched, so *dieId keeps the caller's
    // value.
    if (d.IsVirtualFunction()) return QZ_SML_ERROR_NOT_SUPPORTED;
    *dieId = d.GetDieId();
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn qzSmlExGetDpcInfo(int device, QzSmlDpcInfo* info) {
  // Die 0 is passed without a die check, unlike the ByDie form below.
  return OnDevice(frame::NotNull(info), device, [&](IQzDevice& d) { return d.GetDpcInfo(info, 0); });
}

QzSmlReturn qzSmlExGetDpcInfoByDie(int device, unsigned die, QzSmlDpcInfo* info) {
  // The standard order with OnDie rejects a die above the device's die count minus one. For
  // example, with 2 dies, die 2 gives INVALID_DIE before GetDpcInfo runs.
  return frame::DeviceMember(frame::Order::kStandard, frame::NotNull(info), device, frame::OnDie(die),
                             [&](IQzDevice& d) { return d.GetDpcInfo(info, static_cast<int>(die)); });
}

QzSmlReturn qzSmlExGetVendorId(int device, int* vendorId) {
  return OnDevice(frame::NotNull(vendorId), device, [&](IQzDevice& d) {
    *vendorId = d.GetVendorId();
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn qzSmlExGetPciDeviceId(int device, int* deviceId) {
  return OnDevice(frame::NotNull(deviceId), device, [&](IQzDevice& d) {
    *deviceId = d.GetPciDeviceId();
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn qzSmlExGetDrmRenderMinor(int device, int* minor) {
  return OnDevice(frame::NotNull(minor), device, [&](IQzDevice& d) {
    *minor = QzSmlContext::Instance().GetRenderMinorByBusId(d.GetBusId());
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn qzSmlExGetDeviceIndexByGpuId(int gpuId, int* index) {
  // No device lookup happens here; the context's answer for `gpuId` is written as is and the
  // member always succeeds once `index` is non-null.
  return frame::ContextMember(frame::NotNull(index), [&](QzSmlContext& c) {
    *index = c.GetIndexByGpuId(gpuId);
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn qzSmlExGetPciePowerState(int device, int* state) {
  // Zero-initialised so busId has a defined value before either source fills it.
  QzSmlDeviceInfo info{};
  // Shared by both branches: a failed device-info read is returned as is and the power service is
  // never asked.
  auto readState = [&](QzSmlReturn rc) {
    if (rc != QZ_SML_SUCCESS) return rc;
    // Before start-up the registry has no power service and this yields DEVICE_NOT_AVAILABLE.
    return frame::WithService(&QzServiceManager::GetPower,
                              [&](qzsml::QzPower& power) { return power.GetPciePowerState(info.busId, state); });
  };
  // The bus id comes from the live device when present, else from the inactive record, so the PCIe
  // power state is reachable for boards that are not usable.
  return frame::DeviceOrRecordMember(
      frame::NotNull(state), device, [&](IQzDevice& d) { return readState(d.GetDeviceInfo(&info)); },
      [&](QzSmlContext& c) { return readState(c.GetInactiveDeviceInfo(device, &info)); });
}

QzSmlReturn qzSmlExGetInactiveDeviceIndexes(int* out) {
  return frame::ContextMember(frame::NotNull(out),
                              [&](QzSmlContext& c) { return c.GetInactiveDeviceIndexes(out); });
}

QzSmlReturn qzSmlExGetInactiveDeviceInfo(int device, QzSmlDeviceInfo* info) {
  // Only the context is consulted. Unlike qzSmlExGetDeviceInfo, this member does not write
  // info->index itself.
  return frame::ContextMember(frame::NotNull(info),
                              [&](QzSmlContext& c) { return c.GetInactiveDeviceInfo(device, info); });
}

QzSmlReturn qzSmlExGetInactiveReason(int device, QzSmlInactiveReason* reason) {
  return frame::DeviceOrRecordMember(
      frame::NotNull(reason), device, [&](IQzDevice& d) { return d.GetInactiveReason(reason); },
      [&](QzSmlContext& c) { return c.GetInactiveReason(device, reason); });
}

QzSmlReturn qzSmlExGetInactiveReasonByDie(int device, unsigned die, QzSmlInactiveReason* reason) {
  return frame::DeviceOrRecordMember(
      frame::NotNull(reason), device,
      [&](IQzDevice& d) {
        // The bound for a live device is die count minus one. With 4 dies, die 3 passes and die 4
        // gives INVALID_DIE.
        if (die > static_cast<unsigned>(d.GetDieCount() - 1)) return QZ_SML_ERROR_INVALID_DIE;
        return d.GetInactiveReasonOnDie(die, reason);
      },
      [&](QzSmlContext& c) {
        unsigned count = 0;
        QzSmlReturn rc = c.GetInactiveDeviceDieCount(device, &count);
        if (rc != QZ_SML_SUCCESS) return rc;
        // Same bound in the record branch written as `die >= count`. A recorded count of 0 rejects
        // every die.
        if (die >= count) return QZ_SML_ERROR_INVALID_DIE;
        return c.GetInactiveReasonOnDie(device, die, reason);
      });
}

QzSmlReturn qzSmlExGetSystemMaintenanceMode(unsigned* mode) {
  return frame::ContextMember(frame::NotNull(mode), [&](QzSmlContext& c) { return c.GetSystemMaintenance(mode); });
}

QzSmlReturn qzSmlExSetSystemMaintenanceMode(unsigned mode) {
  // NotNull() with no pointers always passes, so only the context decides the result.
  return frame::ContextMember(frame::NotNull(), [&](QzSmlContext& c) { return c.SetSystemMaintenance(mode); });
}

unsigned qzSmlExGetNicCount(void) {
  // A throw yields 0, the same as having no network cards.
  return frame::Value(0u, [] { return static_cast<unsigned>(QzSmlContext::Instance().GetNicCount()); });
}

QzSmlReturn qzSmlExGetNicName(int index, int len, char* buf) {
  // A length below 1 cannot hold the terminator: refused like a null buffer.
  return frame::ContextMember(frame::NotNull(buf).Positive(len > 0 ? len : 0), [&](QzSmlContext& c) {
    // Checked before the unsigned cast, which would otherwise turn -1 into a very large index.
    if (index < 0) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
    return c.GetNicName(static_cast<unsigned>(index), len, buf);
  });
}

QzSmlReturn qzSmlExGetLayoutUuid(char* local, char* remote, unsigned* len) {
  return frame::ContextMember(frame::NotNull(local, remote, len), [&](QzSmlContext& c) {
    std::string localUuid;
    std::vector<std::string> remoteUuids;
    QzSmlReturn rc = c.ReadLayoutUuids(localUuid, remoteUuids);
    if (rc != QZ_SML_SUCCESS) return rc;
    // One byte is added for the terminator: a 36-character uuid needs 37.
    const unsigned needed = static_cast<unsigned>(localUuid.size() + 1);
    // When the buffer is too short, only *len is updated, to the needed size, and neither buffer
    // is written; the caller can retry with that size.
    if (*len < needed) {
      *len = needed;
      return QZ_SML_ERROR_INSUFFICIENT_SIZE;
    }
    // Without remote uuids an empty string is written to `remote`. Only the first remote uuid is
    // returned here.
    const std::string firstRemote = remoteUuids.empty() ? std::string() : remoteUuids.front();
    std::snprintf(local, *len, "%s", localUuid.c_str());
    // `remote` is bounded by the same *len as `local`, so a remote uuid longer than the local one
    // is cut to *len - 1 characters.
    std::snprintf(remote, *len, "%s", firstRemote.c_str());
    *len = needed;
    return QZ_SML_SUCCESS;
  });
}

QzSmlReturn qzSmlExGetLayoutUuidList(char* local, char** remote, unsigned* count, unsigned* len) {
  frame::Args args = frame::NotNull(count, len, remote, local);
  // The slots are dereferenced only after count, len, remote and local passed the null check. Each
  // of the first *count slots must then be set too.
  if (args.ok()) {
    for (unsigned i = 0; i < *count; ++i) args.Set(remote[i]);
  }
  return frame::ContextMember(args, [&](QzSmlContext& c) {
    std::string localUuid;
    std::vector<std::string> remoteUuids;
    QzSmlReturn rc = c.ReadLayoutUuids(localUuid, remoteUuids);
    if (rc != QZ_SML_SUCCESS) return rc;
    const unsigned needed = static_cast<unsigned>(localUuid.size() + 1);
    const unsigned remoteCount = static_cast<unsigned>(remoteUuids.size());
    // Both sizes must fit. With *count 1 and three remote uuids, *count becomes 3, *len the needed
    // length, and nothing is written.
    if (*len < needed || *count < remoteCount) {
      *len = needed;
      *count = remoteCount;
      return QZ_SML_ERROR_INSUFFICIENT_SIZE;
    }
    std::snprintf(local, *len, "%s", localUuid.c_str());
    // Every remote buffer is bounded by *len, the size that was checked against the local uuid.
    for (unsigned j = 0; j < remoteCount; ++j) std::snprintf(remote[j], *len, "%s", remoteUuids[j].c_str());
    *count = remoteCount;
    *len = needed;
    return QZ_SML_SUCCESS;
  });
}

}  // extern "C"
