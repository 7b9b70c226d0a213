// The device object: one usable GPU PCI function found at start-up, with its
// die folders, identity, kind, dies and virtual-function relations.
#ifndef QZSML_CORE_QZ_DEVICE_H
#define QZSML_CORE_QZ_DEVICE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/qz_device_iface.h"

namespace qzsml {

// ISA major version to chip family.
extern const std::unordered_map<int, int> kIsaMajorToChipFamily;

class QzDevice : public IQzDevice {
 public:
  // pciPath: the PCI device root, "/" and the bus id.
  QzDevice(const std::string& pciPath, int vendorId, int pciDeviceId);
  QzDevice();
  ~QzDevice() override = default;

  const std::string& GetDieDir(int die) const override;
  const std::string& GetSysfsPath() const override { return sysfsPath_; }
  uint32_t GetGpuId(int die) const override;
  uint32_t GetBdfNumber() const override;
  int GetIndex() const override { return index_; }
  int GetVendorId() const override { return vendorId_; }
  bool IsVirtualFunction() const override { return kind_ == QZ_SML_DEVICE_KIND_VF; }
  bool IsGvmBound() const override { return kind_ == QZ_SML_DEVICE_KIND_GVM; }
  int GetChipFamily() const override { return chipFamily_; }
  QzSmlReturn GetDeviceInfo(QzSmlDeviceInfo* out) const override;
  size_t GetChildCount() const override { return children_.size(); }
  int GetVfNumber(int deviceIndex) const override;
  std::string GetLayoutNodeDir() const override;
  const std::vector<uint32_t>& GetApList() const override { return apList_; }
  IQzDevice* GetParentDevice() const override;
  bool IsNSeriesVariant() const override;
  bool IsNSeriesEVariant() const override { return pciDeviceId_ == 0x0a07; }
  bool IsSingleWayBoard() const override { return boardType_ == 18 || boardType_ == 23; }
  bool IsMultiDie() const override { return dieCount_ > 1; }
  QzSmlReturn GetActiveState(int* out) const override;
  int GetDieCount() const override { return dieCount_; }
  int GetDieId() const override { return dieId_; }
  int GetIsaMajor() const override { return isaMajor_; }
  bool IsIsa15() const override { return isaMajor_ == 15 && isaMinor_ == 0; }
  bool IsIsa15Minor5() const override { return isaMajor_ == 15 && isaMinor_ == 5; }
  bool IsIsa16() const override { return isaMajor_ == 16; }
  bool IsIsa15Or16() const override;
  QzSmlReturn ReadDriverData(int die, unsigned id, std::string* out) const override;
  QzSmlReturn WriteDriverData(int die, unsigned id, const std::string& value) const override;
  void LoadStaticInfo() override;
  int GetPciDeviceId() const override { return pciDeviceId_; }
  void SetIndex(int index) override { index_ = index; }
  void SetGpuId(uint32_t gpuId) override { gpuId_ = gpuId; }
  void SetLayoutNodeId(int nodeId) override { layoutNodeId_ = nodeId; }
  void SetUuid(const std::string& uuid) override { uuid_ = uuid; }
  void SetApList(const std::vector<uint32_t>& apList) override { apList_ = apList; }
  void SetLayoutNodeRoot(const std::string& root) override { layoutNodeRoot_ = root; }
  void SetKind(int kind) override { kind_ = kind; }
  void DetectDieCount() override;
  QzSmlReturn ReadDieId() override;
  const std::string& GetUuid() const override { return uuid_; }
  QzSmlReturn GetChildIndexes(int* out) const override;
  QzSmlReturn GetDpcInfo(QzSmlDpcInfo* out, int die) const override;
  QzSmlReturn GetPciInfo(QzSmlPciInfo* out) const override;
  std::string GetBusId() const override { return busId_; }
  uint32_t GetSubsystemDeviceId() const override { return subsystemDeviceId_; }
  uint32_t GetSubsystemVendorId() const override { return subsystemVendorId_; }
  void AddChild(unsigned index, std::shared_ptr<IQzDevice> child) override;
  void AddVfEntry(const std::string& busId, const QzVfEntry& entry) override;
  const QzVfTable& GetVfTable() const override { return vfTable_; }
  const std::string& GetModelName() const override { return modelName_; }
  void SetChipFamily(int family) override { chipFamily_ = family; }
  QzSmlReturn GetRealPath(char* buf, unsigned* len) const override;
  QzSmlReturn GetInactiveReason(QzSmlInactiveReason* out) const override;
  QzSmlReturn GetInactiveReasonOnDie(unsigned die, QzSmlInactiveReason* out) const override;
  void SetDriverDataHandler(std::shared_ptr<IQzDriverDataHandler> handler) override;

  void ParseBusId();
  void ReadSubsystemIds();
  void ReadBoardType();
  void ReadModelName();
  void ReadIsaVersion();

 private:
  int vendorId_ = 0;
  int pciDeviceId_ = 0;
  std::string sysfsPath_;
  std::string dieDir0_;
  std::string dieDir1_;
  std::string busId_;
  std::string uuid_;
  uint32_t domain_ = 0;
  uint32_t bus_ = 0;
  uint32_t device_ = 0;
  uint32_t function_ = 0;
  int index_ = 0;
  uint32_t gpuId_ = 0;
  int layoutNodeId_ = 0;
  std::string modelName_;
  int chipFamily_ = 0;
  int kind_ = 0;
  int boardType_ = 0;
  uint32_t subsystemDeviceId_ = 0;
  uint32_t subsystemVendorId_ = 0;
  std::string layoutNodeRoot_;
  int isaMajor_ = 0;
  int isaMinor_ = 0;
  QzVfTable vfTable_;
  // By device index; not owned (the context owns every device, and a board
  // may list itself among its virtual functions).
  std::map<int, std::weak_ptr<IQzDevice>> children_;
  std::vector<uint32_t> apList_;
  int dieCount_ = 1;
  int dieId_ = 0;
  std::shared_ptr<IQzDriverDataHandler> handler_;
};

// Reads a layout node's inactive_reason file: 3 missing, 4 unreadable, no
// number in the first line or no second line (the code of the first line is
// written all the same); an empty file gives code 0.
// With replaceCodeOne the text of code 1 is the compatibility-check text.
QzSmlReturn ReadInactiveReasonFile(const std::string& path, bool replaceCodeOne, QzSmlInactiveReason* out);

class IQzDeviceFactory {
 public:
  virtual ~IQzDeviceFactory() = default;
  virtual std::shared_ptr<IQzDevice> Create(const std::string& pciPath, int vendorId, int pciDeviceId) = 0;
};

class QzDeviceFactory : public IQzDeviceFactory {
 public:
  // Makes the object and loads its static data; never empty.
  std::shared_ptr<IQzDevice> Create(const std::string& pciPath, int vendorId, int pciDeviceId) override;
};

}  // namespace qzsml

#endif
