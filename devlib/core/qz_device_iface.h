// Abstract device interface seen by services, the topology and the API frame.
#ifndef QZSML_CORE_QZ_DEVICE_IFACE_H
#define QZSML_CORE_QZ_DEVICE_IFACE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qzsml.h"

namespace qzsml {

class IQzDriverDataHandler;

// One virtual function listed by a device bound to the virtualisation driver.
struct QzVfEntry {
  int vfNumber = 0;   // the number the driver gives the VF
  int state = 0;      // 2 when the driver says "Active", 1 otherwise
  std::string busId;  // the VF's bus id
};

using QzVfTable = std::unordered_map<std::string, QzVfEntry>;

// One GPU PCI function with a device object. The operations stand in a fixed
// order; every implementation keeps it.
class IQzDevice {
 public:
  virtual ~IQzDevice() = default;

  // Attribute folder of a die, with the trailing slash: die 0 "<pci>/smi/",
  // every other die "<pci>/smi1/".
  // Built once; handed out by reference.
  virtual const std::string& GetDieDir(int die) const = 0;
  virtual const std::string& GetSysfsPath() const = 0;
  // Die 0: the layout gpu id; any other die: gpu id | 0x1ffff.
  virtual uint32_t GetGpuId(int die) const = 0;
  virtual uint32_t GetBdfNumber() const = 0;
  virtual int GetIndex() const = 0;
  virtual int GetVendorId() const = 0;
  virtual bool IsVirtualFunction() const = 0;
  virtual bool IsGvmBound() const = 0;
  virtual int GetChipFamily() const = 0;
  virtual QzSmlReturn GetDeviceInfo(QzSmlDeviceInfo* out) const = 0;
  virtual size_t GetChildCount() const = 0;
  // VF number of the device `deviceIndex` in this device's VF table; -1 none.
  virtual int GetVfNumber(int deviceIndex) const = 0;
  virtual std::string GetLayoutNodeDir() const = 0;
  virtual const std::vector<uint32_t>& GetApList() const = 0;
  // The virtualisation-bound device that lists this one as a VF (not owned).
  virtual IQzDevice* GetParentDevice() const = 0;
  virtual bool IsNSeriesVariant() const = 0;
  virtual bool IsNSeriesEVariant() const = 0;
  virtual bool IsSingleWayBoard() const = 0;
  virtual bool IsMultiDie() const = 0;
  virtual QzSmlReturn GetActiveState(int* out) const = 0;
  virtual int GetDieCount() const = 0;
  virtual int GetDieId() const = 0;
  virtual int GetIsaMajor() const = 0;
  virtual bool IsIsa15() const = 0;
  virtual bool IsIsa15Minor5() const = 0;
  virtual bool IsIsa16() const = 0;
  virtual bool IsIsa15Or16() const = 0;
  // Attribute access by numeric id (through the driver data handler).
  virtual QzSmlReturn ReadDriverData(int die, unsigned id, std::string* out) const = 0;
  virtual QzSmlReturn WriteDriverData(int die, unsigned id, const std::string& value) const = 0;
  virtual void LoadStaticInfo() = 0;
  virtual int GetPciDeviceId() const = 0;
  // Set by the library context during start-up only.
  virtual void SetIndex(int index) = 0;
  virtual void SetGpuId(uint32_t gpuId) = 0;
  virtual void SetLayoutNodeId(int nodeId) = 0;
  virtual void SetUuid(const std::string& uuid) = 0;
  virtual void SetApList(const std::vector<uint32_t>& apList) = 0;
  virtual void SetLayoutNodeRoot(const std::string& root) = 0;
  virtual void SetKind(int kind) = 0;
  virtual void DetectDieCount() = 0;
  virtual QzSmlReturn ReadDieId() = 0;
  virtual const std::string& GetUuid() const = 0;
  virtual QzSmlReturn GetChildIndexes(int* out) const = 0;
  virtual QzSmlReturn GetDpcInfo(QzSmlDpcInfo* out, int die) const = 0;
  virtual QzSmlReturn GetPciInfo(QzSmlPciInfo* out) const = 0;
  virtual std::string GetBusId() const = 0;
  virtual uint32_t GetSubsystemDeviceId() const = 0;
  virtual uint32_t GetSubsystemVendorId() const = 0;
  virtual void AddChild(unsigned index, std::shared_ptr<IQzDevice> child) = 0;
  virtual void AddVfEntry(const std::string& busId, const QzVfEntry& entry) = 0;
  virtual const QzVfTable& GetVfTable() const = 0;
  virtual const std::string& GetModelName() const = 0;
  virtual void SetChipFamily(int family) = 0;
  // Canonical PCI folder: 4 unresolvable, 10 when *len < length + 1 (with
  // *len set to length + 1), else copied and 0.
  virtual QzSmlReturn GetRealPath(char* buf, unsigned* len) const = 0;
  virtual QzSmlReturn GetInactiveReason(QzSmlInactiveReason* out) const = 0;
  virtual QzSmlReturn GetInactiveReasonOnDie(unsigned die, QzSmlInactiveReason* out) const = 0;
  virtual void SetDriverDataHandler(std::shared_ptr<IQzDriverDataHandler> handler) = 0;
};

}  // namespace qzsml

#endif
