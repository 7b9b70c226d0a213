// MMIO window check before a firmware update: does every top-level PCI
// memory window that holds GPUs of this library have room for the virtual
// functions' VBIOS regions (0x4004800000 bytes per GPU)?
#ifndef QZSML_MAINTENANCE_QZ_VBIOS_CHECK_MMIO_H
#define QZSML_MAINTENANCE_QZ_VBIOS_CHECK_MMIO_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "qzsml.h"

namespace qzsml {

// One top-level window of the memory map that holds GPUs.
struct QzMmioWindow {
  uint64_t freeSpace = 0;                    // size minus the other devices' entries, never below 0
  std::map<std::string, uint64_t> gpuSizes;  // bus id to the summed size of its entries
};

class QzVbiosCheckMmio {
 public:
  // Room one GPU's virtual functions need in its window.
  static constexpr uint64_t kSpacePerGpu = 0x4004800000ull;

  QzVbiosCheckMmio();
  QzVbiosCheckMmio(std::string iomemPath, std::set<std::string> busIds);
  virtual ~QzVbiosCheckMmio() = default;

  // 0, or 24 when a window holds less free space than its GPUs need.
  virtual QzSmlReturn CheckMmioSpace(const QzSmlDeviceInfo& info);
  // True when any board is bound to the virtualisation driver, or this
  // board already has "sriov_totalvfs".
  bool ShouldSkipMmioCheck(const QzSmlDeviceInfo& info) const;
  // Windows (by name) of the memory map that hold at least one GPU; windows
  // of the same name are merged. An unreadable map gives none.
  std::map<std::string, QzMmioWindow> ParseIomem() const;

 private:
  std::string iomemPath_;
  std::set<std::string> busIds_;  // filled once, at the first check
  mutable std::mutex busIdsMutex_;
};

}  // namespace qzsml

#endif
