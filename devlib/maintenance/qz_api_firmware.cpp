// Flat API members of the GPU slices, the firmware log, the versions and the
// driver events.
#include <cstddef>
#include <string>

#include "core/qz_api_frame.h"
#include "core/qz_constants.h"
#include "core/qz_service_manager.h"
#include "qzsml.h"

using qzsml::IQzDevice;
using qzsml::QzEvent;
using qzsml::QzLog;
using qzsml::QzServiceManager;
using qzsml::QzSliceGpu;
using qzsml::QzSmlContext;
using qzsml::QzVersion;
namespace frame = qzsml::frame;

// Record layouts shared with outside callers.
static_assert(sizeof(QzSmlSgpuInfo) == 124 && offsetof(QzSmlSgpuInfo, uuid) == 28, "QzSmlSgpuInfo layout");
// A size or offset mismatch stops compilation, so the library and its callers cannot quietly read
// these records at different offsets.
static_assert(sizeof(QzSmlSgpuPoolInfo) == 12, "QzSmlSgpuPoolInfo layout");
static_assert(sizeof(QzSmlSgpuMemoryInfo) == 24, "QzSmlSgpuMemoryInfo layout");
// ccxCount at 12 and ccxLevels at 16 leave ccxCount at most 4 bytes, and the levels start 16 bytes
// before the record's 32-byte end.
static_assert(sizeof(QzSmlLogLevelInfo) == 32 && offsetof(QzSmlLogLevelInfo, ccxCount) == 12 &&
                  offsetof(QzSmlLogLevelInfo, ccxLevels) == 16,
              "QzSmlLogLevelInfo layout");
// The firmware field starts 192 bytes into the 768-byte record, so the 192 bytes before it hold
// the fields that come earlier.
static_assert(sizeof(QzSmlVersionInfo) == 768 && offsetof(QzSmlVersionInfo, firmware) == 192, "QzSmlVersionInfo layout");
// word sits at 8 and detail at 28, so the fields from word up to detail fill 20 bytes, and detail
// plus anything after it fills the last 64 bytes of the 92.
static_assert(sizeof(QzSmlPciEventInfo) == 92 && offsetof(QzSmlPciEventInfo, word) == 8 &&
                  offsetof(QzSmlPciEventInfo, detail) == 28,
              "QzSmlPciEventInfo layout");
static_assert(sizeof(QzSmlMmioInvalidInfo) == 48, "QzSmlMmioInvalidInfo layout");
// eventType is the second 4-byte slot of an 8-byte record, so one other field of at most 4 bytes
// comes before it.
static_assert(sizeof(QzSmlEventInfo) == 8 && offsetof(QzSmlEventInfo, eventType) == 4, "QzSmlEventInfo layout");
// eventId takes the last 4 bytes of the 60-byte record, after 56 bytes of event data.
static_assert(sizeof(QzSmlEventDataInfo) == 60 && offsetof(QzSmlEventDataInfo, eventId) == 56,
              "QzSmlEventDataInfo layout");

namespace {

// A slice member: 9, 6, then the slice service.
template <class Body>
QzSmlReturn Slices(int device, const frame::Args& args, Body&& body) {
  // frame::Member hands the service and the device over as references. The adapter passes the
  // device on as a pointer, because every slice body takes IQzDevice*. body is captured by
  // reference and lives only for this call.
  return frame::Member(device, args, &QzServiceManager::GetSliceGpu,
                       [&](QzSliceGpu& s, IQzDevice& d) { return body(s, &d); });
}

// A firmware log member and its ByDie twin.
template <class Body>
QzSmlReturn Log(int device, const frame::Args& args, Body&& body) {
  return frame::Member(device, args, &QzServiceManager::GetLog, [&](QzLog& s, IQzDevice& d) { return body(s, &d); });
}
template <class Body>
QzSmlReturn LogByDie(int device, unsigned die, const frame::Args& args, Body&& body) {
  // die goes to frame::MemberByDie for the frame's checks but is not passed into body. Each ByDie
  // member captures die again in its own lambda to reach the OnDie service method.
  return frame::MemberByDie(device, die, args, &QzServiceManager::GetLog,
                            [&](QzLog& s, IQzDevice& d) { return body(s, &d); });
}

// A version member and its ByDie twin.
template <class Body>
QzSmlReturn Versions(int device, const frame::Args& args, Body&& body) {
  // Same adapter as Slices and Log, aimed at the version service.
  return frame::Member(device, args, &QzServiceManager::GetVersion,
                       [&](QzVersion& s, IQzDevice& d) { return body(s, &d); });
}
template <class Body>
QzSmlReturn VersionsByDie(int device, unsigned die, const frame::Args& args, Body&& body) {
  // As with LogByDie, the bodies capture die themselves; this helper only passes it to the frame.
  return frame::MemberByDie(device, die, args, &QzServiceManager::GetVersion,
                            [&](QzVersion& s, IQzDevice& d) { return body(s, &d); });
}

// One component version of a device, or the VBIOS version of a board
// without device object (only component 0; its die folder is not checked
// against any die count).
QzSmlReturn ComponentVersion(int device, const frame::Die& die, unsigned component, char* buf, unsigned* len) {
  // buf and len are checked first through NotNull. The first lambda handles a device object. The
  // second gets the context and handles an index that only has an inactive-device record.
  return frame::DeviceOrRecordMember(
      frame::NotNull(buf, len), device,
      [&](IQzDevice& d) {
        // die.given separates the ByDie form from the plain one, so only the ByDie form is
        // bounded. With GetDieCount() returning 2, dies 0 and 1 pass and die 2 returns
        // QZ_SML_ERROR_INVALID_DIE. The cast makes the comparison unsigned.
        if (die.given && die.value >= static_cast<unsigned>(d.GetDieCount())) return QZ_SML_ERROR_INVALID_DIE;
        return frame::WithService(&QzServiceManager::GetVersion, [&](QzVersion& s) {
          return s.GetComponentVersion(&d, die.value, component, buf, len);
        });
      },
      [&](QzSmlContext& context) {
        // Only component 0 is served from a record. Any other component on a board without a
        // device object returns QZ_SML_ERROR_DEVICE_NOT_AVAILABLE before the context is asked.
        if (component != 0) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
        QzSmlDeviceInfo info{};
        // Any non-zero code from the context, for example for an index that names no board at all,
        // is returned unchanged before a path is built.
        if (QzSmlReturn rc = context.GetInactiveDeviceInfo(device, &info)) return rc;
        // Die 0 maps to the plain folder and every other die gets its number appended. With busId
        // B, die 0 gives kPciDevicesRoot/B/smi/ and die 2 gives kPciDevicesRoot/B/smi2/. The
        // trailing slash is always added.
        const std::string dieDir = qzsml::kPciDevicesRoot + "/" + info.busId +
                                   (die.value == 0 ? std::string("/smi/") : "/smi" + std::to_string(die.value) + "/");
        return frame::WithService(&QzServiceManager::GetVersion,
                                  [&](QzVersion& s) { return s.GetVbiosVersionAtPath(dieDir, buf, len); });
      });
}

// An event member on a descriptor: 9, then the event service.
template <class Body>
QzSmlReturn Events(const frame::Args& args, Body&& body) {
  // Event members take a file descriptor instead of a device index, so no device lookup runs. body
  // already takes only the service, so it is passed on unadapted.
  return frame::RawServiceMember(args, &QzServiceManager::GetEvent, body);
}

}  // namespace

extern "C" {

// ---- GPU slices ----

QzSmlReturn qzSmlExGetSgpuMode(int device, int* mode) {
  // The slice service writes the mode through the pointer, and a null mode is rejected by NotNull
  // before the service is reached.
  return Slices(device, frame::NotNull(mode), [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuMode(d, mode); });
}

QzSmlReturn qzSmlExSetSgpuMode(int device, unsigned mode) {
  // Setters pass an empty NotNull(), so only the device and service steps can fail; mode reaches
  // the service unchecked.
  return Slices(device, frame::NotNull(), [&](QzSliceGpu& s, IQzDevice* d) { return s.SetSgpuMode(d, mode); });
}

QzSmlReturn qzSmlExCreateSgpu(int device, unsigned vramQuota, unsigned schedQuota, unsigned* index) {
  // The quotas are forwarded as given, and the service writes the new slice's index through index.
  return Slices(device, frame::NotNull(index),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.CreateSgpu(d, vramQuota, schedQuota, index); });
}

QzSmlReturn qzSmlExRemoveSgpu(int device, unsigned index) {
  return Slices(device, frame::NotNull(), [&](QzSliceGpu& s, IQzDevice* d) { return s.RemoveSgpu(d, index); });
}

int qzSmlExGetSgpuCount(int device) {
  // This member returns a count instead of a result code. A missing device object and a missing
  // slice service both end in 0, the same value as a device with no slices.
  return frame::Value(0, [&] {
    // Holding both shared_ptrs keeps the device and the service alive for the whole GetSgpuCount
    // call, even if the context or the manager drops them meanwhile.
    std::shared_ptr<IQzDevice> d = qzsml::QzSmlContext::Instance().GetDevice(device);
    std::shared_ptr<QzSliceGpu> s = QzServiceManager::Instance().GetSliceGpu();
    return d && s ? s->GetSgpuCount(d.get()) : 0;
  });
}

QzSmlReturn qzSmlExGetSgpuInfo(int device, unsigned index, QzSmlSgpuInfo* info) {
  return Slices(device, frame::NotNull(info),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuInfo(d, index, info); });
}

// online is forwarded as an unsigned, so any non-zero value reaches the service as given, not as
// 1.
QzSmlReturn qzSmlExSetSgpuOnline(int device, unsigned index, unsigned online) {
  return Slices(device, frame::NotNull(),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.SetSgpuOnline(d, index, online); });
}

QzSmlReturn qzSmlExGetSgpuActiveState(int device, unsigned index, int* active) {
  return Slices(device, frame::NotNull(active),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuActiveState(d, index, active); });
}

QzSmlReturn qzSmlExSetSgpuVramQuota(int device, unsigned index, unsigned value) {
  return Slices(device, frame::NotNull(),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.SetSgpuVramQuota(d, index, value); });
}

QzSmlReturn qzSmlExSetSgpuSchedQuota(int device, unsigned index, unsigned value) {
  return Slices(device, frame::NotNull(),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.SetSgpuSchedQuota(d, index, value); });
}

QzSmlReturn qzSmlExGetSgpuPoolQuota(int device, QzSmlSgpuPoolInfo* pool) {
  return Slices(device, frame::NotNull(pool),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuPoolQuota(d, pool); });
}

QzSmlReturn qzSmlExGetSgpuUtilization(int device, unsigned index, unsigned* utilization) {
  return Slices(device, frame::NotNull(utilization),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuUtilization(d, index, utilization); });
}

QzSmlReturn qzSmlExGetSgpuMemoryInfo(int device, unsigned index, QzSmlSgpuMemoryInfo* info) {
  return Slices(device, frame::NotNull(info),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuMemoryInfo(d, index, info); });
}

QzSmlReturn qzSmlExGetSgpuSchedTimeslice(int device, unsigned* value) {
  return Slices(device, frame::NotNull(value),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuSchedTimeslice(d, value); });
}

QzSmlReturn qzSmlExSetSgpuSchedTimeslice(int device, unsigned value) {
  return Slices(device, frame::NotNull(),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.SetSgpuSchedTimeslice(d, value); });
}

QzSmlReturn qzSmlExGetSgpuSchedClass(int device, unsigned* value) {
  return Slices(device, frame::NotNull(value),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuSchedClass(d, value); });
}

QzSmlReturn qzSmlExSetSgpuSchedClass(int device, unsigned value) {
  return Slices(device, frame::NotNull(),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.SetSgpuSchedClass(d, value); });
}

QzSmlReturn qzSmlExGetSgpuAlias(int device, unsigned index, char* buf, unsigned* len) {
  // buf and len must both be non-null. The service receives len as a pointer, not as a value.
  return Slices(device, frame::NotNull(buf, len),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuAlias(d, index, buf, len); });
}

QzSmlReturn qzSmlExSetSgpuAlias(int device, unsigned index, const char* alias) {
  // Only alias is pointer-checked; index is bounded, if at all, by the slice service.
  return Slices(device, frame::NotNull(alias),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.SetSgpuAlias(d, index, alias); });
}

QzSmlReturn qzSmlExGetSgpuAnnotationId(int device, unsigned index, char* buf, unsigned* len) {
  return Slices(device, frame::NotNull(buf, len),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuAnnotationId(d, index, buf, len); });
}

QzSmlReturn qzSmlExGetSgpuOverrun(int device, unsigned index, int* values, unsigned* count) {
  // values and count are both required, and count reaches the service by pointer next to the
  // values array.
  return Slices(device, frame::NotNull(values, count),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuOverrun(d, index, values, count); });
}

QzSmlReturn qzSmlExGetSgpuGpuId(int device, unsigned index, unsigned* gpuId) {
  return Slices(device, frame::NotNull(gpuId),
                [&](QzSliceGpu& s, IQzDevice* d) { return s.GetSgpuGpuId(d, index, gpuId); });
}

// ---- firmware log ----

QzSmlReturn qzSmlExSetLogLevel(int device, unsigned module, unsigned level) {
  return Log(device, frame::NotNull(), [&](QzLog& s, IQzDevice* d) { return s.SetLogLevel(d, module, level); });
}

QzSmlReturn qzSmlExSetLogLevelByDie(int device, unsigned die, unsigned module, unsigned level) {
  // die is passed twice: once to LogByDie for the frame's die checks and once inside the body to
  // SetLogLevelOnDie.
  return LogByDie(device, die, frame::NotNull(),
                  [&](QzLog& s, IQzDevice* d) { return s.SetLogLevelOnDie(d, die, module, level); });
}

// These two look the device up before they check the pointer.
QzSmlReturn qzSmlExGetModuleLogLevel(int device, unsigned module, int* level) {
  // Unlike the Log helper, this goes straight to frame::ServiceMember with an explicit order and
  // frame::NoDie(), the whole-device form of the die descriptor.
  return frame::ServiceMember(frame::Order::kLookupFirst, frame::NotNull(level), device, frame::NoDie(),
                              &QzServiceManager::GetLog,
                              [&](QzLog& s, IQzDevice& d) { return s.GetModuleLogLevel(&d, module, level); });
}

QzSmlReturn qzSmlExGetModuleLogLevelByDie(int device, unsigned die, unsigned module, int* level) {
  // Same call as the plain form except for OnDie(die) and the OnDie service method.
  return frame::ServiceMember(
      frame::Order::kLookupFirst, frame::NotNull(level), device, frame::OnDie(die), &QzServiceManager::GetLog,
      [&](QzLog& s, IQzDevice& d) { return s.GetModuleLogLevelOnDie(&d, die, module, level); });
}

QzSmlReturn qzSmlExGetLogLevelInfo(int device, QzSmlLogLevelInfo* info) {
  return Log(device, frame::NotNull(info), [&](QzLog& s, IQzDevice* d) { return s.GetLogLevelInfo(d, info); });
}

QzSmlReturn qzSmlExGetLogLevelInfoByDie(int device, unsigned die, QzSmlLogLevelInfo* info) {
  return LogByDie(device, die, frame::NotNull(info),
                  [&](QzLog& s, IQzDevice* d) { return s.GetLogLevelInfoOnDie(d, die, info); });
}

QzSmlReturn qzSmlExGetLogLevelText(int device, char* text) {
  // Only the text pointer is checked. No capacity is passed, so how much is written is up to the
  // log service.
  return Log(device, frame::NotNull(text), [&](QzLog& s, IQzDevice* d) { return s.GetLogLevelText(d, text); });
}

QzSmlReturn qzSmlExGetLogLevelTextByDie(int device, unsigned die, char* text) {
  return LogByDie(device, die, frame::NotNull(text),
                  [&](QzLog& s, IQzDevice* d) { return s.GetLogLevelTextOnDie(d, die, text); });
}

QzSmlReturn qzSmlExGetLogModuleText(int device, char* text) {
  return Log(device, frame::NotNull(text), [&](QzLog& s, IQzDevice* d) { return s.GetLogModuleText(d, text); });
}

QzSmlReturn qzSmlExGetLogModuleTextByDie(int device, unsigned die, char* text) {
  return LogByDie(device, die, frame::NotNull(text),
                  [&](QzLog& s, IQzDevice* d) { return s.GetLogModuleTextOnDie(d, die, text); });
}

QzSmlReturn qzSmlExSetLogModule(int device, unsigned module, uint64_t mask) {
  // The 64-bit mask is forwarded as given, with no check in this layer.
  return Log(device, frame::NotNull(), [&](QzLog& s, IQzDevice* d) { return s.SetLogModule(d, module, mask); });
}

QzSmlReturn qzSmlExSetLogModuleByDie(int device, unsigned die, unsigned module, uint64_t mask) {
  return LogByDie(device, die, frame::NotNull(),
                  [&](QzLog& s, IQzDevice* d) { return s.SetLogModuleOnDie(d, die, module, mask); });
}

// ---- versions ----

QzSmlReturn qzSmlExGetVersionInfo(int device, QzSmlVersionInfo* info) {
  return Versions(device, frame::NotNull(info), [&](QzVersion& s, IQzDevice* d) { return s.GetVersionInfo(d, info); });
}

QzSmlReturn qzSmlExGetVersionInfoByDie(int device, unsigned die, QzSmlVersionInfo* info) {
  return VersionsByDie(device, die, frame::NotNull(info),
                       [&](QzVersion& s, IQzDevice* d) { return s.GetVersionInfoOnDie(d, die, info); });
}

QzSmlReturn qzSmlExGetPptableVersion(int device, unsigned len, char* buf) {
  // Positive(len) chains a second check on the capacity after NotNull(buf). Here len is a plain
  // value, not a pointer as in the component-version members.
  return Versions(device, frame::NotNull(buf).Positive(len),
                  [&](QzVersion& s, IQzDevice* d) { return s.GetPptableVersion(d, buf, len); });
}

QzSmlReturn qzSmlExGetPptableVersionByDie(int device, unsigned die, unsigned len, char* buf) {
  return VersionsByDie(device, die, frame::NotNull(buf).Positive(len),
                       [&](QzVersion& s, IQzDevice* d) { return s.GetPptableVersionOnDie(d, die, buf, len); });
}

QzSmlReturn qzSmlExGetSoftwareVersion(char* buf, unsigned* len) {
  // No device index is taken, so only the argument check and the version service apply. The body
  // dereferences len, relying on NotNull(buf, len) having rejected a null len.
  return frame::RawServiceMember(frame::NotNull(buf, len), &QzServiceManager::GetVersion,
                                 [&](QzVersion& s) { return s.GetSoftwareVersion(buf, *len); });
}

QzSmlReturn qzSmlExGetComponentVersion(int device, unsigned component, char* buf, unsigned* len) {
  // The plain and ByDie forms share ComponentVersion and differ only in the die descriptor.
  return ComponentVersion(device, frame::NoDie(), component, buf, len);
}

QzSmlReturn qzSmlExGetComponentVersionByDie(int device, unsigned die, unsigned component, char* buf, unsigned* len) {
  return ComponentVersion(device, frame::OnDie(die), component, buf, len);
}

// ---- driver events ----

QzSmlReturn qzSmlExGetMmioInvalidCount(int device, unsigned* count) {
  // These three event members take a device index, not a descriptor, so they go through
  // frame::Member like the slice members.
  return frame::Member(device, frame::NotNull(count), &QzServiceManager::GetEvent,
                       [&](QzEvent& s, IQzDevice& d) { return s.GetMmioInvalidCount(&d, count); });
}

QzSmlReturn qzSmlExGetMmioInvalidInfo(int device, QzSmlMmioInvalidInfo* info) {
  return frame::Member(device, frame::NotNull(info), &QzServiceManager::GetEvent,
                       [&](QzEvent& s, IQzDevice& d) { return s.GetMmioInvalidInfo(&d, info); });
}

QzSmlReturn qzSmlExGetPciEvents(int device, unsigned type, QzSmlPciEventInfo* events, unsigned* count) {
  // events and count must both be non-null. type is forwarded unchecked.
  return frame::Member(device, frame::NotNull(events, count), &QzServiceManager::GetEvent,
                       [&](QzEvent& s, IQzDevice& d) { return s.GetPciEvents(&d, type, events, count); });
}

QzSmlReturn qzSmlExCreateEvent(int fd, QzSmlEventInfo* event) {
  // fd is passed to the service as given; only the event pointer is checked.
  return Events(frame::NotNull(event), [&](QzEvent& s) { return s.CreateEvent(fd, event); });
}

QzSmlReturn qzSmlExSetupEvents(int fd) {
  return Events(frame::NotNull(), [&](QzEvent& s) { return s.SetupEvents(fd); });
}

QzSmlReturn qzSmlExWaitEvent(int fd, unsigned timeoutSeconds, const int* eventId, QzSmlEventDataInfo* data) {
  // eventId is read-only and, like data, must be non-null. timeoutSeconds is forwarded in seconds
  // unchanged.
  return Events(frame::NotNull(eventId, data),
                [&](QzEvent& s) { return s.WaitEvent(fd, timeoutSeconds, eventId, data); });
}

QzSmlReturn qzSmlExSubmitEventRequest(int fd, unsigned device, unsigned a, unsigned b, int c) {
  // device is an unsigned forwarded to the service and is never looked up in the context, so no
  // device check applies here.
  return Events(frame::NotNull(), [&](QzEvent& s) { return s.SubmitEventRequest(fd, device, a, b, c); });
}

QzSmlReturn qzSmlExDestroyEvent(int fd, unsigned eventId) {
  // DestroyEvent needs only the descriptor and the eventId; no pointer is involved, so NotNull()
  // is empty.
  return Events(frame::NotNull(), [&](QzEvent& s) { return s.DestroyEvent(fd, eventId); });
}

}  // extern "C"
