/*
 * Defines the library's process-wide constant tables. They hold display texts for inactive
 * reasons, names of sysfs attributes and error files, fixed filesystem paths, the driver command
 * words, and maps from a PCI device ID to a model name and a chip family. A further map gives a
 * VRAM threshold per chip family. The objects are const and built during static initialisation;
 * kPciDevicesRoot, for example, is the root that the flat API's Start passes to the context's
 * Init. A threshold is found in two steps, device ID to family, then family to threshold, so an ID
 * absent from the family table has no threshold through that road.
 */
#include "core/qz_constants.h"

namespace qzsml {

// Only four reason codes have a text; a lookup of any other code finds nothing in this map.
const std::unordered_map<int, std::string> kInactiveReasonTexts = {
    {kInactiveReasonLayoutNodeNotFound, "Layout Node Not Found"},
    {kInactiveReasonDriverNotFound, "Tavren Kernel Driver Not Found"},
    {kInactiveReasonSysfsUnaccessible, "Tavren Sysfs File Unaccessible"},
    {kInactiveReasonCompatibilityCheckFailed, "Driver And Vbios Compatibility Check Failed"},
};

// Aggregate initialisation assigns these names by position, so their order must follow the field
// order of QzPciAttributeNames.
const QzPciAttributeNames kPciAttributeNames = {
    "vendor", "device", "subsystem_device", "subsystem_vendor", "gpuvf",
};

// Assigned by position like the attribute names, so reordering these paths would swap them between
// fields.
const QzLibraryPaths kLibraryPaths = {
    "/lib/firmware/pptable.bin",               // power table handed to the driver
    "/sys/class/tavren/qzcd/",                 // driver class folder
    "/sys/class/qzcd/qzcd/",                   // fallback when the first is missing
    "/sys/kernel/debug/qzcd/select_gpu_id",    // selects GPU and die for register reads
    "/sys/kernel/debug/qzcd/reg_dump",         // register address in, value back
    "/sys/devices/virtual/qzcd/qzcd/manager",  // driver manager folder
};

// The PCI device tree that start-up scans, handed to the context's Init by Start.
const std::string kPciDevicesRoot = "/sys/bus/pci/devices";

// clang-format off
const std::vector<std::string> kDriverCommandWords = {
    "forcewarmreset", "showpmbusvol", "showpmbuscur", "showpmbuspower", "readpd", "readdrm", "showvc",
    "showtemp", "showtstemp", "showclocks", "showboardpowerinfo", "showclkrange", "showvoltagerange",
    "showperflevel", "setperflevel", "dpmcount", "groupdpm", "showfuseinfo", "fusedump", "showmeminfo",
    "showmemuse", "showuse", "showycuse", "showccxuse", "showe2prominfo", "showfwinfo", "showvbios",
    "showdriverversion", "showpptableversion", "showvmread", "rasshowcount", "rasshowstatus", "dpmfeature",
    "dpminterval", "pcicurrentlinkspeed", "pcicurrentlinkwidth", "setpcispeed", "showpcidelay",
    "setpcidelay", "max_link_speed", "max_link_width", "ippowerstate", "pcipowerstate", "mgcgcontrol",
    "cgcgcontrol", "didtctl", "dpmctl", "showmcac", "clkdebug", "showmcbandwidth", "showhbmratio",
    "dumppptable", "resetprofile", "updatepptable", "showvpustatus", "usageswitch", "apuseageswitch",
    "get_ecc_scrub", "set_ecc_scrub", "showdmabandwidth", "showupstreambandwidth", "showvurolkibandwidth",
    "showvurolktbandwidth", "vurolki_traffic_stat", "vurolkt_traffic_stat", "showvurolkaer",
    "showvurolkspeed", "showvurolkwidth", "showphubibandwidth", "showtopology", "vfflr", "pfflr", "flr",
    "readsmbus", "readpmbus", "writesmbus", "writepmbus", "e2promreset", "testmode", "mcctl", "loglevel",
    "aer_dev_correctable", "aer_dev_fatal", "aer_dev_nonfatal", "showspreadspectrum", "securityctl",
    "xpuusedebugmax", "xpuusedebug", "ctfctrl", "counterctl", "updatefw", "hbmeccctrl", "lp2counter",
    "showvendorid", "dpmusage", "deviceinfo", "powertest", "showcardname", "showisaversion", "showboardtype",
    "showhbmtrainstatus", "qsfpstatus", "qsfpinfo", "qsfpctl", "showvmtype", "reade2prom", "logmodule",
    "pmdecsrc", "capability", "rasinject", "sriov_totalvfs", "sriov_numvfs", "vurolink_ctrl",
    "eeprom_margin_ctrl", "showvurolkstatus",
};
// clang-format on

const QzSgpuAttributeNames kSgpuAttributeNames = {
    "model",
    "/sgpu/create",
    "/sgpu/remove",
    "/sgpu/available_devcnt",
    "/sgpu/available_sched_quota",
    "/sgpu/available_vram_quota",
    "/sgpu/total_vram_quota",
    "/sgpu/sched_timeslice",
    "/sgpu/sched_class",
    "sched_quota",
    "vram_quota",
    "alias",
    "annotations",
    "overrun",
    "online",
    "utilization",
    "meminfo",
};

// Positional again: the five file names fill the fields of QzPciErrorFiles in declaration order.
const QzPciErrorFiles kPciErrorFiles = {
    "pci_mmio_inv", "pci_aer_ce", "pci_aer_ue", "pci_synfld", "pci_dbe",
};

// Kept apart from kDriverCommandWords; the trailing notes name the service each word serves.
const std::vector<std::string> kDriverCommandWordsExtra = {
    "fan_ctrl",               // fan service
    "hbm_ac_timing",          // HBM service
    "showethitbandwidth",     // Ethernet service
    "ras_show_mem_ecc_info",  // ECC service
    "hbm_ctrl",               // HBM service
    "pow_persist_ctrl",       // internal power management
    "readqzmesmbus",          // CXL mailbox register read
    "writeqzmesmbus",         // CXL mailbox register write
    "showhbmtemp",            // HBM service
    "showharvest",            // harvest service
};

// clang-format off
const std::unordered_map<unsigned, std::string> kDeviceIdToModelName = {
    {0x0a01, "QZN410"},  {0x0a18, "QZN410 VF"},
    {0x0a03, "QZN410V"}, {0x0a19, "QZN410V VF"},
    {0x0a07, "QZN410E"}, {0x0a1b, "QZN410E VF"},
    {0x4083, "QZN470"},  {0x409b, "QZN470 VF"},
    {0x4001, "QZC810"},  {0x4019, "QZC810 VF"},
    {0x4000, "QZC850"},  {0x4018, "QZC850 VF"},
    {0x4081, "QZC620"},  {0x4099, "QZC620 VF"},
    {0x4080, "QZC630"},  {0x4098, "QZC630 VF"},
    {0x7801, "Y731"},    {0x7819, "Y731 VF"},
    {0x7881, "Y732"},    {0x7899, "Y732 VF"},
    {0x4100, "QZC900"},
};
// clang-format on

const std::unordered_map<unsigned, int> kDeviceIdToChipFamily = {
    {0x0a01, 1}, {0x0a18, 1}, {0x0a03, 1}, {0x0a19, 1}, {0x0a07, 1}, {0x0a1b, 1}, {0x4083, 2},
    {0x409b, 2}, {0x4001, 2}, {0x4019, 2}, {0x4000, 2}, {0x4018, 2}, {0x4081, 2}, {0x4099, 2},
    {0x4080, 2}, {0x4098, 2}, {0x7801, 2}, {0x7819, 2}, {0x7881, 2}, {0x7899, 2},
};

// Families 1 and 2 match the values used in kDeviceIdToChipFamily. The 0 key is not produced by
// that table.
const std::unordered_map<int, std::uint64_t> kChipFamilyVramThreshold = {
    {1, 0xc00000},   // 12 MiB
    {2, 0x8000000},  // 128 MiB
    {0, 0x8000000},
};

}  // namespace qzsml
