// Topology and GPU-process members of the flat API. They answer from the
// objects that the library context builds at start-up: the topology through
// a shared copy held for the call, the process lists through the context's
// forwarding operations.
#include <memory>

#include "core/qz_api_frame.h"
#include "core/qz_context.h"
#include "core/qz_topology.h"
#include "qzsml.h"

using qzsml::IQzDevice;
using qzsml::QzSmlContext;
using qzsml::QzTopology;
namespace frame = qzsml::frame;

namespace {

// 9, then body(QzTopology&); 6 while no start-up has built the topology.
template <class Body>
QzSmlReturn TopologyMember(const frame::Args& args, Body&& body) noexcept {
  // The topology is held through a shared copy for the whole body, so it stays alive while the
  // body uses it.
  return frame::ContextMember(args, [&](QzSmlContext& context) {
    std::shared_ptr<QzTopology> topology = context.GetTopology();
    // Before a start-up has built the topology, every topology member reports DEVICE_NOT_AVAILABLE
    // here.
    if (!topology) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
    return body(*topology);
  });
}

// Index arguments are compared as unsigned: a negative index is out of range.
unsigned AsIndex(int value) { return static_cast<unsigned>(value); }

// The process list of one device: *count is the capacity on entry and the
// number found on return, whatever the result.
template <class Record, class List>
QzSmlReturn DeviceProcessList(int device, unsigned* count, Record* out, List list) noexcept {
  return frame::ContextMember(frame::NotNull(out, count), [&](QzSmlContext& context) {
    const uint32_t gpuId = context.GetGpuIdByIndex(device);
    // A GPU id of 0 counts as no device. On this return *count is left as the caller set it.
    if (gpuId == 0) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
    unsigned found = 0;
    // *count is the capacity passed in. The device's GPU id selects the list, and the
    // all-processes flag is always false.
    QzSmlReturn rc = (context.*list)(out, *count, &found, static_cast<int>(gpuId), false);
    *count = found;
    return rc;
  });
}

// The process list of every GPU; the number written is not handed back.
template <class Record, class List>
QzSmlReturn ProcessList(unsigned capacity, Record* out, bool all, List list) noexcept {
  return frame::ContextMember(frame::NotNull(out), [&](QzSmlContext& context) {
    unsigned found = 0;
    // Passes -1 where the per-device form passes a GPU id. The number written lands in `found` and
    // is dropped.
    return (context.*list)(out, capacity, &found, -1, all);
  });
}

QzSmlReturn ProcessCount(unsigned* count, bool all) noexcept {
  return frame::ContextMember(frame::NotNull(count), [&](QzSmlContext& context) {
    // A null buffer with capacity 0 asks only for the number, which the context writes straight
    // into *count.
    return context.GetProcesses(nullptr, 0, count, -1, all);
  });
}

}  // namespace

extern "C" {

// ---- topology ----

QzSmlReturn qzSmlExGetTopologyLinkType(int device1, int device2, int* type) {
  // Both indexes go through AsIndex, so a negative one becomes a large unsigned value that the
  // topology's range check rejects.
  return TopologyMember(frame::NotNull(type),
                        [&](QzTopology& t) { return t.GetLinkType(AsIndex(device1), AsIndex(device2), type); });
}

QzSmlReturn qzSmlExGetTopologyLinkDistance(int device1, int device2, int* distance) {
  return TopologyMember(frame::NotNull(distance), [&](QzTopology& t) {
    return t.GetLinkDistance(AsIndex(device1), AsIndex(device2), distance);
  });
}

QzSmlReturn qzSmlExGetTopologyLinkTypeWithNic(int nic, int column, int* type) {
  return TopologyMember(frame::NotNull(type),
                        [&](QzTopology& t) { return t.GetLinkTypeWithNic(AsIndex(nic), AsIndex(column), type); });
}

QzSmlReturn qzSmlExGetCpuAffinityMask(int device, unsigned words, unsigned* mask) {
  // A zero word count fails the argument check like a null mask.
  return TopologyMember(frame::NotNull(mask).Positive(words),
                        [&](QzTopology& t) { return t.GetCpuAffinityMask(AsIndex(device), words, mask); });
}

QzSmlReturn qzSmlExGetNumaNodeMask(int device, unsigned words, unsigned* mask) {
  return TopologyMember(frame::NotNull(mask).Positive(words),
                        [&](QzTopology& t) { return t.GetNumaNodeMask(AsIndex(device), words, mask); });
}

QzSmlReturn qzSmlExGetCpuList(int device, unsigned len, char* buf) {
  // A zero length fails the argument check before the topology is asked.
  return TopologyMember(frame::NotNull(buf).Positive(len),
                        [&](QzTopology& t) { return t.GetCpuList(AsIndex(device), len, buf); });
}

QzSmlReturn qzSmlExSetCpuAffinity(int device) {
  // Takes no pointers, so only a missing topology or SetCpuAffinity itself can fail.
  return TopologyMember(frame::NotNull(), [&](QzTopology& t) { return t.SetCpuAffinity(AsIndex(device)); });
}

QzSmlReturn qzSmlExClearCpuAffinity(int device) {
  return TopologyMember(frame::NotNull(), [&](QzTopology& t) { return t.ClearCpuAffinity(AsIndex(device)); });
}

QzSmlReturn qzSmlExGetLinkedPeer(int device, unsigned port, QzSmlPeerInfo* peer) {
  // The device goes to the topology as a plain int, without AsIndex.
  return TopologyMember(frame::NotNull(peer), [&](QzTopology& t) { return t.GetLinkedPeer(device, port, peer); });
}

QzSmlReturn qzSmlExGetLinkedPeerByDie(int device, unsigned die, unsigned port, QzSmlPeerInfo* peer) {
  // Lookup runs first, so an unknown device gives DEVICE_NOT_AVAILABLE even when `peer` is null.
  // The die is checked against the device only after the argument check.
  return frame::DeviceMember(frame::Order::kLookupFirst, frame::NotNull(peer), device, frame::OnDie(die),
                             [&](IQzDevice&) {
                               // Fetched only after the device and die steps have passed.
                               std::shared_ptr<QzTopology> topology = QzSmlContext::Instance().GetTopology();
                               if (!topology) return QZ_SML_ERROR_DEVICE_NOT_AVAILABLE;
                               return topology->GetLinkedPeerOnDie(device, static_cast<int>(die), port, peer);
                             });
}

int qzSmlExGetTopologyId(int device) {
  // The failure code shares the int result with real topology ids, and a throw returns that same
  // code.
  return frame::Value(static_cast<int>(QZ_SML_ERROR_DEVICE_NOT_AVAILABLE), [&] {
    QzSmlContext& context = QzSmlContext::Instance();
    std::shared_ptr<QzTopology> topology = context.GetTopology();
    // Both a device object and a built topology are required; a missing one yields the same code.
    if (!context.GetDevice(device) || !topology) return static_cast<int>(QZ_SML_ERROR_DEVICE_NOT_AVAILABLE);
    return topology->GetTopologyId(device);
  });
}

// ---- GPU processes ----

QzSmlReturn qzSmlExGetProcessCount(unsigned* count) { return ProcessCount(count, false); }

QzSmlReturn qzSmlExGetProcessList(unsigned capacity, QzSmlProcessInfo* out) {
  // All-processes flag false; the V2 and V3 forms differ only in the record type and context
  // operation.
  return ProcessList(capacity, out, false, &QzSmlContext::GetProcesses);
}

QzSmlReturn qzSmlExGetProcessListV2(unsigned capacity, QzSmlProcessInfoV2* out) {
  return ProcessList(capacity, out, false, &QzSmlContext::GetProcessesV2);
}

QzSmlReturn qzSmlExGetProcessListV3(unsigned capacity, QzSmlProcessInfoV3* out) {
  return ProcessList(capacity, out, false, &QzSmlContext::GetProcessesV3);
}

QzSmlReturn qzSmlExGetDeviceProcessList(int device, unsigned* count, QzSmlProcessInfo* out) {
  // *count is both the capacity in and the number found out.
  return DeviceProcessList(device, count, out, &QzSmlContext::GetProcesses);
}

QzSmlReturn qzSmlExGetDeviceProcessListV2(int device, unsigned* count, QzSmlProcessInfoV2* out) {
  return DeviceProcessList(device, count, out, &QzSmlContext::GetProcessesV2);
}

QzSmlReturn qzSmlExGetDeviceProcessListV3(int device, unsigned* count, QzSmlProcessInfoV3* out) {
  return DeviceProcessList(device, count, out, &QzSmlContext::GetProcessesV3);
}

QzSmlReturn qzSmlExGetAllProcessCount(unsigned* count) { return ProcessCount(count, true); }

QzSmlReturn qzSmlExGetAllProcessList(unsigned capacity, QzSmlProcessInfo* out) {
  // The all-processes flag is true here, with the same record layout as qzSmlExGetProcessList.
  return ProcessList(capacity, out, true, &QzSmlContext::GetProcesses);
}

QzSmlReturn qzSmlExGetAllProcessListV2(unsigned capacity, QzSmlProcessInfoV2* out) {
  return ProcessList(capacity, out, true, &QzSmlContext::GetProcessesV2);
}

QzSmlReturn qzSmlExGetAllProcessListV3(unsigned capacity, QzSmlProcessInfoV3* out) {
  return ProcessList(capacity, out, true, &QzSmlContext::GetProcessesV3);
}

QzSmlReturn qzSmlExKillAllProcesses(void) {
  // No arguments to check; the context performs and reports the kill.
  return frame::ContextMember(frame::NotNull(), [](QzSmlContext& context) { return context.KillAllProcesses(); });
}

}  // extern "C"
