/*
 * Checks the library's constant tables against fixed expectations: the inactive-reason texts, the
 * sysfs and debugfs paths, the PCI and sGPU file names, the driver command-word lists, the
 * device-id maps, the per-family VRAM thresholds and the return messages. The command-word list is
 * checked from several sides: its size and spelling, the index of words that are easy to swap,
 * membership of every word the readers use, and that the extra list shares none of them. The
 * device-id tests tie the model-name, chip-family and virtual-function tables to one another.
 */
#include "core/qz_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using qzsml::kDeviceIdToChipFamily;
using qzsml::kDeviceIdToModelName;
using qzsml::kDriverCommandWords;
using qzsml::kDriverCommandWordsExtra;

// Returns the index of word in list, or -1 when it is absent; the disjointness check relies on
// that -1.
std::ptrdiff_t PositionOf(const std::vector<std::string>& list, const std::string& word) {
  auto it = std::find(list.begin(), list.end(), word);
  return it == list.end() ? -1 : it - list.begin();
}

TEST(InactiveReasons, FourNumberedTexts) {
  struct Case {
    int reason;
    const char* text;
  };
  const Case cases[] = {
      {100, "Tavren Kernel Driver Not Found"},
      {101, "Layout Node Not Found"},
      {102, "Tavren Sysfs File Unaccessible"},
      {103, "Driver And Vbios Compatibility Check Failed"},
  };
  // The size must be exactly four, so a fifth reason added without a case here fails.
  ASSERT_EQ(qzsml::kInactiveReasonTexts.size(), 4u);
  for (const auto& c : cases) {
    auto it = qzsml::kInactiveReasonTexts.find(c.reason);
    ASSERT_NE(it, qzsml::kInactiveReasonTexts.end()) << c.reason;
    EXPECT_EQ(it->second, c.text) << c.reason;
  }
  // The named constants must agree with the table keys at both ends of the range 100 to 103.
  EXPECT_EQ(qzsml::kInactiveReasonDriverNotFound, 100);
  EXPECT_EQ(qzsml::kInactiveReasonCompatibilityCheckFailed, 103);
}

TEST(LibraryPaths, ExactPathsAndSlashes) {
  const auto& p = qzsml::kLibraryPaths;
  EXPECT_EQ(p.pptableFile, "/lib/firmware/pptable.bin");
  // Both class roots end with a slash so attribute names can be appended directly; the PCI devices
  // root below does not.
  EXPECT_EQ(p.sysfsClassRoot, "/sys/class/tavren/qzcd/");
  EXPECT_EQ(p.sysfsFallbackRoot, "/sys/class/qzcd/qzcd/");
  EXPECT_EQ(p.selectGpuId, "/sys/kernel/debug/qzcd/select_gpu_id");
  EXPECT_EQ(p.regDump, "/sys/kernel/debug/qzcd/reg_dump");
  EXPECT_EQ(p.managerDir, "/sys/devices/virtual/qzcd/qzcd/manager");
  // The device folder is the root, "/" and the bus id: the root itself has no slash.
  EXPECT_EQ(qzsml::kPciDevicesRoot, "/sys/bus/pci/devices");
  EXPECT_EQ(qzsml::kPciDevicesRoot + "/" + "0000:03:00.0", "/sys/bus/pci/devices/0000:03:00.0");
}

TEST(PciFileNames, AttributeAndErrorFiles) {
  const auto& a = qzsml::kPciAttributeNames;
  EXPECT_EQ(a.vendor, "vendor");
  EXPECT_EQ(a.device, "device");
  EXPECT_EQ(a.subsystemDevice, "subsystem_device");
  EXPECT_EQ(a.subsystemVendor, "subsystem_vendor");
  EXPECT_EQ(a.gpuvf, "gpuvf");

  const auto& e = qzsml::kPciErrorFiles;
  EXPECT_EQ(e.mmioInvalid, "pci_mmio_inv");
  EXPECT_EQ(e.aerCorrectable, "pci_aer_ce");
  EXPECT_EQ(e.aerUncorrectable, "pci_aer_ue");
  EXPECT_EQ(e.syncFlood, "pci_synfld");
  EXPECT_EQ(e.dbe, "pci_dbe");
}

TEST(SgpuNames, PoolFilesAreAppendedSliceFilesAreBare) {
  const auto& s = qzsml::kSgpuAttributeNames;
  EXPECT_EQ(s.model, "model");
  // Pool names carry the /sgpu/ prefix and are appended to a device folder as they are, while
  // slice names are bare file names.
  const std::vector<std::string> pool = {
      s.create,         s.remove,         s.availableDevcnt, s.availableSchedQuota, s.availableVramQuota,
      s.totalVramQuota, s.schedTimeslice, s.schedClass};
  const std::vector<std::string> expectedPool = {"/sgpu/create",
                                                 "/sgpu/remove",
                                                 "/sgpu/available_devcnt",
                                                 "/sgpu/available_sched_quota",
                                                 "/sgpu/available_vram_quota",
                                                 "/sgpu/total_vram_quota",
                                                 "/sgpu/sched_timeslice",
                                                 "/sgpu/sched_class"};
  EXPECT_EQ(pool, expectedPool);
  const std::vector<std::string> slice = {s.schedQuota, s.vramQuota, s.alias,       s.annotations,
                                          s.overrun,    s.online,    s.utilization, s.meminfo};
  const std::vector<std::string> expectedSlice = {"sched_quota", "vram_quota", "alias",       "annotations",
                                                  "overrun",     "online",     "utilization", "meminfo"};
  EXPECT_EQ(slice, expectedSlice);
}

TEST(DriverCommandWords, CountUniquenessAndSpelling) {
  // The list holds 115 words. A set built from them has the same size only when there are no
  // duplicates.
  EXPECT_EQ(kDriverCommandWords.size(), 115u);
  std::set<std::string> unique(kDriverCommandWords.begin(), kDriverCommandWords.end());
  EXPECT_EQ(unique.size(), kDriverCommandWords.size());
  // regex_match needs the whole word to match, so an uppercase letter, space or hyphen anywhere in
  // a word fails.
  const std::regex fileName("[a-z0-9_]+");
  for (const auto& word : kDriverCommandWords) EXPECT_TRUE(std::regex_match(word, fileName)) << "'" << word << "'";
  // Pinning the first and last word means a word added at either end also breaks the test.
  EXPECT_EQ(kDriverCommandWords.front(), "forcewarmreset");
  EXPECT_EQ(kDriverCommandWords.back(), "showvurolkstatus");
}

TEST(DriverCommandWords, DeclarationPositions) {
  // Words that are easy to misspell or to swap with a neighbour, at their places.
  struct Case {
    const char* word;
    std::ptrdiff_t index;
  };
  // A word inserted, dropped or moved ahead of any of these shifts its index and fails its row.
  // For example, swapping showvurolkibandwidth and showvurolktbandwidth exchanges 61 and 62.
  const Case cases[] = {
      {"showpmbuspower", 3},
      {"showtemp", 7},
      {"showclocks", 9},
      {"setperflevel", 14},
      {"showe2prominfo", 24},
      {"max_link_speed", 39},
      {"max_link_width", 40},
      {"apuseageswitch", 56},
      {"showvurolkibandwidth", 61},
      {"showvurolktbandwidth", 62},
      {"vurolki_traffic_stat", 63},
      {"vurolkt_traffic_stat", 64},
      {"vfflr", 70},
      {"pfflr", 71},
      {"flr", 72},
      {"readsmbus", 73},
      {"readpmbus", 74},
      {"writesmbus", 75},
      {"writepmbus", 76},
      {"aer_dev_correctable", 81},
      {"xpuusedebugmax", 86},
      {"xpuusedebug", 87},
      {"showhbmtrainstatus", 100},
      {"reade2prom", 105},
      {"sriov_totalvfs", 110},
      {"sriov_numvfs", 111},
      {"vurolink_ctrl", 112},
      {"eeprom_margin_ctrl", 113},
  };
  for (const auto& c : cases) EXPECT_EQ(PositionOf(kDriverCommandWords, c.word), c.index) << c.word;
}

TEST(DriverCommandWords, EveryWordTheReadersUseIsListed) {
  // Gathered from the readers' side, not from the list itself.
  const char* used[] = {
      "pcipowerstate",
      "showvendorid",
      "showcardname",
      "showisaversion",
      "showboardtype",
      "showtopology",
      "showpmbusvol",
      "showpmbuscur",
      "showboardpowerinfo",
      "ippowerstate",
      "powertest",
      "capability",
      "readpd",
      "readdrm",
      "showvc",
      "dpmfeature",
      "mgcgcontrol",
      "cgcgcontrol",
      "didtctl",
      "dpmctl",
      "dpmusage",
      "showtstemp",
      "clkdebug",
      "showspreadspectrum",
      "pmdecsrc",
      "showclkrange",
      "showvoltagerange",
      "showperflevel",
      "dpmcount",
      "groupdpm",
      "dpminterval",
      "counterctl",
      "showmeminfo",
      "showmemuse",
      "showuse",
      "showycuse",
      "showccxuse",
      "showvpustatus",
      "usageswitch",
      "deviceinfo",
      "pcicurrentlinkspeed",
      "pcicurrentlinkwidth",
      "setpcispeed",
      "showpcidelay",
      "setpcidelay",
      "showdmabandwidth",
      "showupstreambandwidth",
      "showvmtype",
      "showvurolkaer",
      "showvurolkspeed",
      "showvurolkwidth",
      "showphubibandwidth",
      "showvmread",
      "showfuseinfo",
      "fusedump",
      "showfwinfo",
      "showvbios",
      "showdriverversion",
      "showpptableversion",
      "rasshowcount",
      "rasshowstatus",
      "rasinject",
      "showmcbandwidth",
      "showhbmratio",
      "get_ecc_scrub",
      "set_ecc_scrub",
      "hbmeccctrl",
      "aer_dev_fatal",
      "aer_dev_nonfatal",
      "testmode",
      "securityctl",
      "ctfctrl",
      "lp2counter",
      "e2promreset",
      "resetprofile",
      "updatepptable",
      "loglevel",
      "logmodule",
      "updatefw",
      "qsfpstatus",
      "qsfpinfo",
      "qsfpctl",
      "showmcac",
      "dumppptable",
      "mcctl",
  };
  // Only membership is checked here, so the index of these words may change without failing this
  // test.
  for (const char* word : used) EXPECT_GE(PositionOf(kDriverCommandWords, word), 0) << word;
}

TEST(DriverCommandWords, ExtraListInOrderAndDisjoint) {
  // The extra list is compared whole, so its order matters as well as its contents.
  const std::vector<std::string> expected = {
      "fan_ctrl",         "hbm_ac_timing", "showethitbandwidth", "ras_show_mem_ecc_info", "hbm_ctrl",
      "pow_persist_ctrl", "readqzmesmbus", "writeqzmesmbus",     "showhbmtemp",           "showharvest",
  };
  EXPECT_EQ(kDriverCommandWordsExtra, expected);
  // No extra word may also appear in the main list; PositionOf must return -1 for each one.
  for (const auto& word : kDriverCommandWordsExtra) EXPECT_EQ(PositionOf(kDriverCommandWords, word), -1) << word;
}

TEST(DeviceIds, ModelNames) {
  // There are 21 names but only 20 chip families. The difference is 0x4100 (QZC900), which has a
  // name and no family.
  EXPECT_EQ(kDeviceIdToModelName.size(), 21u);
  struct Case {
    unsigned id;
    const char* model;
  };
  const Case cases[] = {
      {0x0a01, "QZN410"},    {0x0a1b, "QZN410E VF"}, {0x0a19, "QZN410V VF"}, {0x4083, "QZN470"},
      {0x409b, "QZN470 VF"}, {0x4000, "QZC850"},     {0x4001, "QZC810"},     {0x4080, "QZC630"},
      {0x4081, "QZC620"},    {0x7881, "Y732"},       {0x7819, "Y731 VF"},    {0x4100, "QZC900"},
  };
  for (const auto& c : cases) {
    auto it = kDeviceIdToModelName.find(c.id);
    ASSERT_NE(it, kDeviceIdToModelName.end()) << std::hex << c.id;
    EXPECT_EQ(it->second, c.model) << std::hex << c.id;
  }
  // 0x0a05 has no name; the device tests expect such an id to be shown as its hex text.
  EXPECT_EQ(kDeviceIdToModelName.count(0x0a05), 0u);
}

TEST(DeviceIds, EveryVirtualFunctionIsNamedAfterItsBoard) {
  // Each pair is a board id and its virtual-function id. Both must be named, and the VF name is
  // the board name plus " VF", e.g. 0x409b gives "QZN470 VF" from 0x4083.
  const std::pair<unsigned, unsigned> boardToVf[] = {
      {0x0a01, 0x0a18}, {0x0a03, 0x0a19}, {0x0a07, 0x0a1b}, {0x4083, 0x409b}, {0x4001, 0x4019},
      {0x4000, 0x4018}, {0x4081, 0x4099}, {0x4080, 0x4098}, {0x7801, 0x7819}, {0x7881, 0x7899},
  };
  for (const auto& [board, vf] : boardToVf) {
    // These are assertions, so the at() calls below cannot throw for a missing id.
    ASSERT_EQ(kDeviceIdToModelName.count(board), 1u) << std::hex << board;
    ASSERT_EQ(kDeviceIdToModelName.count(vf), 1u) << std::hex << vf;
    EXPECT_EQ(kDeviceIdToModelName.at(vf), kDeviceIdToModelName.at(board) + " VF");
    // A board and its virtual functions share the chip family.
    EXPECT_EQ(kDeviceIdToChipFamily.at(vf), kDeviceIdToChipFamily.at(board)) << std::hex << board;
  }
}

TEST(DeviceIds, ChipFamilies) {
  EXPECT_EQ(kDeviceIdToChipFamily.size(), 20u);
  // The six family-1 ids are three boards and their VFs; every other id in the table must be
  // family 2.
  const std::set<unsigned> family1 = {0x0a01, 0x0a18, 0x0a03, 0x0a19, 0x0a07, 0x0a1b};
  for (const auto& [id, family] : kDeviceIdToChipFamily) {
    EXPECT_EQ(family, family1.count(id) ? 1 : 2) << std::hex << id;
    // Every id that has a family must also have a model name.
    EXPECT_EQ(kDeviceIdToModelName.count(id), 1u) << std::hex << id;
  }
  // QZN470 is a family-2 chip despite its name; QZC900 has no family of its own.
  EXPECT_EQ(kDeviceIdToChipFamily.at(0x4083), 2);
  EXPECT_EQ(kDeviceIdToChipFamily.count(0x4100), 0u);
}

TEST(VramThreshold, ByChipFamily) {
  EXPECT_EQ(qzsml::kChipFamilyVramThreshold.size(), 3u);
  EXPECT_EQ(qzsml::kChipFamilyVramThreshold.at(1), 0xc00000u);
  EXPECT_EQ(qzsml::kChipFamilyVramThreshold.at(2), 0x8000000u);
  // Family 0 gets the same threshold as family 2, and the unknown family 3 has no entry.
  EXPECT_EQ(qzsml::kChipFamilyVramThreshold.at(0), 0x8000000u);
  EXPECT_EQ(qzsml::kChipFamilyVramThreshold.count(3), 0u);
}

TEST(ReturnMessages, ReachableWithTheOtherConstants) {
  EXPECT_EQ(qzsml::kReturnMessages.size(), 27u);
  // The table holds 27 messages; code 12 is looked up through the same header as the other
  // constants.
  EXPECT_STREQ(qzsml::kReturnMessages.at(12), "Ioctl failed");
}

}  // namespace
