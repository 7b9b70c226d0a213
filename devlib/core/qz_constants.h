// Library-wide constants: reasons for unusable boards, PCI and driver paths,
// the driver's attribute words, the device-id tables and the per-family
// process memory thresholds. Built before main, read-only afterwards.
#ifndef QZSML_CORE_QZ_CONSTANTS_H
#define QZSML_CORE_QZ_CONSTANTS_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/qz_return.h"          // kReturnMessages
#include "core/qz_service_tables.h"  // name tables of the services

namespace qzsml {

// Reason numbers of an unusable board (the code of QzSmlInactiveReason).
constexpr int kInactiveReasonDriverNotFound = 100;
constexpr int kInactiveReasonLayoutNodeNotFound = 101;
constexpr int kInactiveReasonSysfsUnaccessible = 102;
constexpr int kInactiveReasonCompatibilityCheckFailed = 103;

// Reason number to the text shown for an unusable board.
extern const std::unordered_map<int, std::string> kInactiveReasonTexts;

// File names in a PCI device folder.
struct QzPciAttributeNames {
  std::string vendor;           // "vendor"
  std::string device;           // "device"
  std::string subsystemDevice;  // "subsystem_device"
  std::string subsystemVendor;  // "subsystem_vendor"
  std::string gpuvf;            // "gpuvf"
};
extern const QzPciAttributeNames kPciAttributeNames;

// Fixed paths of the library. Folders end in a slash and are joined to the
// following name without a separator.
struct QzLibraryPaths {
  std::string pptableFile;        // "/lib/firmware/pptable.bin"
  std::string sysfsClassRoot;     // "/sys/class/tavren/qzcd/"
  std::string sysfsFallbackRoot;  // "/sys/class/qzcd/qzcd/"
  std::string selectGpuId;        // "/sys/kernel/debug/qzcd/select_gpu_id"
  std::string regDump;            // "/sys/kernel/debug/qzcd/reg_dump"
  std::string managerDir;         // "/sys/devices/virtual/qzcd/qzcd/manager"
};
extern const QzLibraryPaths kLibraryPaths;

// "/sys/bus/pci/devices" (no trailing slash); a board's PCI device folder is
// this text, "/" and its bus id.
extern const std::string kPciDevicesRoot;

// Names of the driver's attribute and command files, in declaration order.
extern const std::vector<std::string> kDriverCommandWords;

// GPU-slice vocabulary.
struct QzSgpuAttributeNames {
  // File of the PCI device folder holding the slice mode.
  std::string model;  // "model"
  // Pool files, appended to the PCI device folder path.
  std::string create;               // "/sgpu/create"
  std::string remove;               // "/sgpu/remove"
  std::string availableDevcnt;      // "/sgpu/available_devcnt"
  std::string availableSchedQuota;  // "/sgpu/available_sched_quota"
  std::string availableVramQuota;   // "/sgpu/available_vram_quota"
  std::string totalVramQuota;       // "/sgpu/total_vram_quota"
  std::string schedTimeslice;       // "/sgpu/sched_timeslice"
  std::string schedClass;           // "/sgpu/sched_class"
  // Files of one slice's folder.
  std::string schedQuota;   // "sched_quota"
  std::string vramQuota;    // "vram_quota"
  std::string alias;        // "alias"
  std::string annotations;  // "annotations"
  std::string overrun;      // "overrun"
  std::string online;       // "online"
  std::string utilization;  // "utilization"
  std::string meminfo;      // "meminfo"
};
extern const QzSgpuAttributeNames kSgpuAttributeNames;

// Per-die PCI error-event files.
struct QzPciErrorFiles {
  std::string mmioInvalid;       // "pci_mmio_inv"
  std::string aerCorrectable;    // "pci_aer_ce"
  std::string aerUncorrectable;  // "pci_aer_ue"
  std::string syncFlood;         // "pci_synfld"
  std::string dbe;               // "pci_dbe"
};
extern const QzPciErrorFiles kPciErrorFiles;

// Ten further die-folder files, in declaration order: "fan_ctrl",
// "hbm_ac_timing", "showethitbandwidth", "ras_show_mem_ecc_info", "hbm_ctrl",
// "pow_persist_ctrl", "readqzmesmbus", "writeqzmesmbus", "showhbmtemp",
// "showharvest".
extern const std::vector<std::string> kDriverCommandWordsExtra;

// PCI device id to model name (21 rows). A missing id is the reader's case.
extern const std::unordered_map<unsigned, std::string> kDeviceIdToModelName;

// PCI device id to chip family (20 rows; 0x4100 has none).
extern const std::unordered_map<unsigned, int> kDeviceIdToChipFamily;

// Chip family to the process memory threshold in bytes.
extern const std::unordered_map<int, std::uint64_t> kChipFamilyVramThreshold;

}  // namespace qzsml

#endif
