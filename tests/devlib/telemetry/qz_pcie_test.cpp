// PCIe service: link texts, the maximum link with its bridge, the guest,
// link generation and delay controls, DMA groups and the SMBIOS slot walk.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "qz_sensors_fixture.h"
#include "qzsml.h"

namespace qztest {
namespace {

class PcieTest : public SensorsMachineTest {
 protected:
  // Resolves the device's bus entry under the test root with realpath, giving the directory it
  // links to. If resolution fails, the unresolved link path is returned.
  std::string PciDir(int device) const {
    char real[4096];
    const std::string link = dir_.path() + "/sys/bus/pci/devices/" + BusOf(device);
    return ::realpath(link.c_str(), real) ? std::string(real) : link;
  }
  // Returns the parent of the resolved device directory, used as the bridge whose max_link_* files
  // bound the device's maximum link.
  std::string BridgeDir(int device) const {
    const std::string pci = PciDir(device);
    return pci.substr(0, pci.rfind('/'));
  }
};

TEST_F(PcieTest, CurrentLinkTexts) {
  struct Case {
    const char* speed;  // nullptr: no file
    const char* width;
    QzSmlReturn code;
    float gts;
    unsigned lanes;
  };
  // Speed is the leading number of the first word and needs a unit after it: '16.0' alone is a
  // read error, 'Unknown' gives 0, and '1x6' gives 1. Width accepts C-style prefixes, so '0x8' and
  // '010' are both 8, while 'x16', an empty file and 'not supported' fail.
  const Case cases[] = {
      {"16.0 GT/s PCIe\n", "16\n", QZ_SML_SUCCESS, 16.0f, 16},
      {"2.5 GT/s PCIe\n", "0x8\n", QZ_SML_SUCCESS, 2.5f, 8},
      {"8 GT/s\n", "010\n", QZ_SML_SUCCESS, 8.0f, 8},
      {"Unknown\n", "4\n", QZ_SML_SUCCESS, 0.0f, 4},
      {"16.0\n", "16\n", QZ_SML_ERROR_SYSFS, 0.0f, 0},   // a number without its unit
      {"1x6 GT/s\n", "16\n", QZ_SML_SUCCESS, 1.0f, 16},  // the leading number of the word
      {"", "16\n", QZ_SML_ERROR_SYSFS, 0.0f, 0},
      {nullptr, "16\n", QZ_SML_ERROR_SYSFS, 0.0f, 0},
      {"16.0 GT/s\n", "x16\n", QZ_SML_ERROR_SYSFS, 16.0f, 0},
      {"16.0 GT/s\n", "not supported\n", QZ_SML_ERROR_NOT_SUPPORTED, 16.0f, 0},
      {"16.0 GT/s\n", "", QZ_SML_ERROR_SYSFS, 16.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.speed ? c.speed : "(none)") + " / " + c.width);
    const std::string speed = Smi(kOneDie) + "pcicurrentlinkspeed";
    // A null speed removes the file; the next case writes it again.
    if (c.speed == nullptr) {
      std::remove(speed.c_str());
    } else {
      WriteFile(speed, c.speed);
    }
    WriteFile(Smi(kOneDie) + "pcicurrentlinkwidth", c.width);
    QzSmlPcieLinkInfo link{};
    EXPECT_EQ(qzSmlExGetPcieLinkInfo(kOneDie, &link), c.code);
    // On a failing case, speed is checked only when it is non-zero. In the width failures, the
    // speed was already stored in link before the width was refused.
    if (c.code == QZ_SML_SUCCESS || c.gts != 0.0f) {
      EXPECT_FLOAT_EQ(link.speed, c.gts);
    }
    if (c.code == QZ_SML_SUCCESS) {
      EXPECT_EQ(link.width, c.lanes);
    }
  }
}

TEST_F(PcieTest, MaximumLinkIsTheSmallerOfDeviceAndBridge) {
  struct Case {
    const char* deviceSpeed;
    const char* bridgeSpeed;
    const char* deviceWidth;
    const char* bridgeWidth;
    float speed;
    unsigned width;
  };
  // A speed that truncates to 0, as Unknown and 0.5 do, counts as 32.0 before the smaller value is
  // taken. So Unknown against 8.0 gives 8.0, two Unknowns give 32.0, and 0.5 against 64.0 gives
  // 32.0. Width is the smaller lane count, so 4 against 16 gives 4. A speed no int holds loses to
  // 16.0, and two such speeds give 1e11.
  const Case cases[] = {
      {"32.0 GT/s PCIe\n", "16.0 GT/s PCIe\n", "16\n", "16\n", 16.0f, 16},
      {"Unknown\n", "8.0 GT/s PCIe\n", "16\n", "8\n", 8.0f, 8},
      {"Unknown\n", "Unknown\n", "4\n", "16\n", 32.0f, 4},
      {"0.5 GT/s PCIe\n", "64.0 GT/s PCIe\n", "16\n", "16\n", 32.0f, 16},  // truncates to 0
      {"1e11 GT/s PCIe\n", "16.0 GT/s PCIe\n", "16\n", "16\n", 16.0f, 16},  // no int holds it
      {"1e11 GT/s PCIe\n", "1e11 GT/s PCIe\n", "16\n", "16\n", 1e11f, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.deviceSpeed) + c.bridgeSpeed);
    WriteFile(PciDir(kOneDie) + "/max_link_speed", c.deviceSpeed);
    WriteFile(BridgeDir(kOneDie) + "/max_link_speed", c.bridgeSpeed);
    WriteFile(PciDir(kOneDie) + "/max_link_width", c.deviceWidth);
    WriteFile(BridgeDir(kOneDie) + "/max_link_width", c.bridgeWidth);
    QzSmlPcieLinkInfo link{};
    ASSERT_EQ(qzSmlExGetPcieMaxLinkInfo(kOneDie, &link), QZ_SML_SUCCESS);
    EXPECT_FLOAT_EQ(link.speed, c.speed);
    EXPECT_EQ(link.width, c.width);
  }
  // Without the bridge's width file the maximum cannot be formed, so the call is a read error.
  std::remove((BridgeDir(kOneDie) + "/max_link_width").c_str());
  QzSmlPcieLinkInfo link{};
  EXPECT_EQ(qzSmlExGetPcieMaxLinkInfo(kOneDie, &link), QZ_SML_ERROR_SYSFS);
}

TEST_F(PcieTest, GuestSeesNoPhysicalLink) {
  WriteFile(Smi(kNClass) + "showvmtype", "guest\n");
  WriteFile(Smi(kGvm) + "showvmtype", "guest\n");
  // Starting from 7.0 and 7 shows that the guest's zeros are written, not left over.
  QzSmlPcieLinkInfo link{7.0f, 7};
  ASSERT_EQ(qzSmlExGetPcieMaxLinkInfo(kNClass, &link), QZ_SML_SUCCESS);
  EXPECT_FLOAT_EQ(link.speed, 0.0f);
  EXPECT_EQ(link.width, 0u);
  ClearWrites();
  // A guest refuses every generation, including ones the host accepts, and writes nothing.
  for (unsigned generation : {1u, 4u, 5u})
    EXPECT_EQ(qzSmlExSetPcieSpeed(kNClass, generation), QZ_SML_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(Writes().empty());
  // A device bound to the virtualisation driver reads its link whatever it says.
  ASSERT_EQ(qzSmlExGetPcieMaxLinkInfo(kGvm, &link), QZ_SML_SUCCESS);
  EXPECT_FLOAT_EQ(link.speed, 16.0f);
  // Only the exact text 'guest' marks a guest; 'guest vm' reads the physical link.
  WriteFile(Smi(kNClass) + "showvmtype", "guest vm\n");
  ASSERT_EQ(qzSmlExGetPcieMaxLinkInfo(kNClass, &link), QZ_SML_SUCCESS);
  EXPECT_FLOAT_EQ(link.speed, 16.0f);
}

TEST_F(PcieTest, GenerationAndDelayControls) {
  ClearWrites();
  // Maximum link 16.0 GT/s: generations 1 to 4.
  struct Case {
    unsigned generation;
    QzSmlReturn code;
  };
  // Generations 0 and 5 fall outside 1 to 4 and are refused without a write.
  for (const Case& c : {Case{0, QZ_SML_ERROR_INVALID_ARGUMENT}, Case{1, QZ_SML_SUCCESS}, Case{4, QZ_SML_SUCCESS},
                        Case{5, QZ_SML_ERROR_INVALID_ARGUMENT}}) {
    EXPECT_EQ(qzSmlExSetPcieSpeed(kNClass, c.generation), c.code) << c.generation;
  }
  // Delay accepts 1 to 10000; here the Case field named generation holds the delay.
  for (const Case& c : {Case{0, QZ_SML_ERROR_INVALID_ARGUMENT}, Case{1, QZ_SML_SUCCESS}, Case{10000, QZ_SML_SUCCESS},
                        Case{10001, QZ_SML_ERROR_INVALID_ARGUMENT}}) {
    EXPECT_EQ(qzSmlExSetPcieDelay(kNClass, c.generation), c.code) << c.generation;
  }
  // Only the four accepted values reach the log, in call order.
  EXPECT_EQ(Writes(), (std::vector<std::string>{
                          "sys/bus/pci/devices/0000:5c:00.0/smi/setpcispeed\t1",
                          "sys/bus/pci/devices/0000:5c:00.0/smi/setpcispeed\t4",
                          "sys/bus/pci/devices/0000:5c:00.0/smi/setpcidelay\t1",
                          "sys/bus/pci/devices/0000:5c:00.0/smi/setpcidelay\t10000",
                      }));
  int delay = 0;
  ASSERT_EQ(qzSmlExGetPcieDelay(kNClass, &delay), QZ_SML_SUCCESS);
  EXPECT_EQ(delay, 100);
  // The example file reads as 100, but a bare number without its label is a read error.
  WriteFile(Smi(kNClass) + "showpcidelay", "100\n");
  EXPECT_EQ(qzSmlExGetPcieDelay(kNClass, &delay), QZ_SML_ERROR_SYSFS);
  WriteFile(Smi(kNClass) + "showpcidelay", "pci delay: not support\n");
  EXPECT_EQ(qzSmlExGetPcieDelay(kNClass, &delay), QZ_SML_ERROR_NOT_SUPPORTED);
  // A write the attribute refuses.
  std::remove((Smi(kNClass) + "setpcidelay").c_str());
  EXPECT_EQ(qzSmlExSetPcieDelay(kNClass, 5), QZ_SML_ERROR_SYSFS);
}

TEST_F(PcieTest, BandwidthCounters) {
  QzSmlPcieThroughputInfo t{};
  ASSERT_EQ(qzSmlExGetPcieThroughput(kOneDie, &t), QZ_SML_SUCCESS);
  // Throughput takes rx and tx from the upstream bandwidth file: 5200 and 4800 are its first and
  // third values.
  EXPECT_EQ(t.rx, 5200u);
  EXPECT_EQ(t.tx, 4800u);
  QzSmlPcieUpstreamBandwidthInfo up{};
  ASSERT_EQ(qzSmlExGetPcieUpstreamBandwidth(kOneDie, &up), QZ_SML_SUCCESS);
  EXPECT_EQ(std::vector<int>(up.values, up.values + 6), (std::vector<int>{5200, 6100, 4800, 5900, 3000, 2900}));
  // Two lines are too few for throughput, and t keeps the 5200 read earlier, so a failed read
  // writes nothing.
  WriteFile(Smi(kOneDie) + "showupstreambandwidth", "rx: 1\nrx peak: 2\n");
  EXPECT_EQ(qzSmlExGetPcieThroughput(kOneDie, &t), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(t.rx, 5200u);

  struct Case {
    const char* name;
    int lines;  // "label: value" lines; -1: no file
    unsigned capacity;
    QzSmlReturn code;
    unsigned count;
  };
  // Each item takes four 'dma:' lines. 9 lines make 2 items with one line left over, which with
  // room for 1 is a size error reporting 2. 3 lines make no item, and a missing file reports 0
  // items with success.
  const Case cases[] = {
      {"9 lines, room for 1", 9, 1, QZ_SML_ERROR_INSUFFICIENT_SIZE, 2},
      {"8 lines, room for 2", 8, 2, QZ_SML_SUCCESS, 2},
      {"3 lines", 3, 4, QZ_SML_SUCCESS, 0},
      {"no file", -1, 4, QZ_SML_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Smi(kTwoDie, 1) + "showdmabandwidth";
    std::string text;
    for (int i = 0; i < c.lines; ++i) text += "dma: " + std::to_string(i + 1) + "\n";
    if (c.lines < 0) {
      std::remove(path.c_str());
    } else {
      WriteFile(path, text);
    }
    // One entry past the capacity, filled with -9, catches any write beyond the room given.
    std::vector<QzSmlPcieDmaBandwidthInfo> items(c.capacity + 1, QzSmlPcieDmaBandwidthInfo{{-9, -9, -9, -9}});
    unsigned count = c.capacity;
    EXPECT_EQ(qzSmlExGetPcieDmaBandwidthByDie(kTwoDie, 1, items.data(), &count), c.code);
    EXPECT_EQ(count, c.count);
    // Even the size-error case fills items[0] with 1 to 4, so the call writes up to its room
    // before reporting the needed count.
    if (c.lines >= 4) {
      EXPECT_EQ(std::vector<int>(items[0].values, items[0].values + 4), (std::vector<int>{1, 2, 3, 4}));
    }
    EXPECT_EQ(items[c.capacity].values[0], -9) << "nothing past the capacity";
  }
  // Here the device-wide call reads die 0's file. Its value 'x' gives a read error, and count is
  // left at 1.
  WriteFile(Smi(kTwoDie, 0) + "showdmabandwidth", "a: 1\nb: x\n");
  QzSmlPcieDmaBandwidthInfo item{};
  unsigned count = 1;
  EXPECT_EQ(qzSmlExGetPcieDmaBandwidth(kTwoDie, &item, &count), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(count, 1u);
}

// SMBIOS structures for the slot walk.
std::string Structure(int type, int length, const std::string& strings = "") {
  std::string s(static_cast<size_t>(length), '\0');
  s[0] = static_cast<char>(type);
  s[1] = static_cast<char>(length);
  return s + strings + std::string(2, '\0');
}
// Builds a System Slots entry, type 9, with the slot id as a little-endian word at offsets 9 and
// 10. Bus and device/function go at 0Fh and 10h only when the entry is long enough to hold them,
// as the default of 11h is.
std::string Slot(int bus, int devfn, int slotId, int length = 0x11) {
  std::string s = Structure(9, length);
  s[9] = static_cast<char>(slotId & 0xff);
  s[10] = static_cast<char>(slotId >> 8);
  if (length > 0x10) {
    s[0x0f] = static_cast<char>(bus);
    s[0x10] = static_cast<char>(devfn);
  }
  return s;
}

TEST(PcieSlotId, SmbiosWalk) {
  // Device 16 on bus 3Bh: function 0 and function 1 both match the slot of
  // device/function byte 80h.
  SimBoard f0 = CBoard();
  f0.busId = "0000:3b:10.0";
  SimBoard f1 = CBoard();
  f1.busId = "0000:3b:10.1";
  BuiltMachine machine([&](SimMachineBuilder& sim) {
    sim.AddBoard(f0);
    sim.AddBoard(f1);
  });
  ASSERT_EQ(machine.startCode(), QZ_SML_SUCCESS);
  const std::string dmi = machine.Path("sys/firmware/dmi/tables/DMI");
  // A short System Slots entry (12 bytes) whose string set would read as bus
  // 3Bh, device/function 80h at offsets 0Fh and 10h.
  std::string shortSlot = Structure(9, 0x0c, std::string("abc\x3b\x80", 5));
  // Slot id 55h would show up if the short entry were matched.
  shortSlot[9] = 0x55;
  struct Case {
    const char* name;
    std::string table;
    QzSmlReturn code;
    int slot;
  };
  // Device/function 87h is device 16 function 7 and still matches both boards, so only the device
  // part is compared; because it comes first, slot 0102h = 258 wins. Device/function 88h is device
  // 17, and bus 3Ch differs, so neither matches. A trailing slot type byte ends the walk with no
  // match. Any other trailing byte, a length below 2, a formatted area past the end, or an
  // unterminated string set is a read error.
  const Case cases[] = {
      {"match", Structure(0, 0x18, "BIOS") + Slot(0x3b, 0x80, 0x0080), QZ_SML_SUCCESS, 128},
      {"a short entry is skipped", Structure(1, 0x1b) + shortSlot + Slot(0x3b, 0x80, 0x0080), QZ_SML_SUCCESS, 128},
      {"the first match wins", Slot(0x3b, 0x87, 0x0102) + Slot(0x3b, 0x80, 0x0080), QZ_SML_SUCCESS, 258},
      {"end-of-table does not stop the walk", Structure(127, 4) + Slot(0x3b, 0x80, 0x0080), QZ_SML_SUCCESS, 128},
      {"other bus and device", Slot(0x3c, 0x80, 1) + Slot(0x3b, 0x88, 2), QZ_SML_ERROR_NOT_SUPPORTED, -1},
      {"empty table", "", QZ_SML_ERROR_NOT_SUPPORTED, -1},
      {"ends after a slot type byte", Slot(0x3c, 0x80, 1) + std::string(1, '\x09'), QZ_SML_ERROR_NOT_SUPPORTED, -1},
      {"ends after another type byte", Slot(0x3c, 0x80, 1) + std::string(1, '\x01'), QZ_SML_ERROR_SYSFS, -1},
      {"length below 2", std::string("\x01\x01\x00\x00", 4), QZ_SML_ERROR_SYSFS, -1},
      {"formatted area past the end", std::string("\x09\x11\x00\x00", 4), QZ_SML_ERROR_SYSFS, -1},
      {"string set without its end", Structure(1, 4).substr(0, 4) + "abc", QZ_SML_ERROR_SYSFS, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dmi, c.table);
    // Both functions of device 16 must give the same code and the same slot.
    for (int device : {0, 1}) {
      int slot = -1;
      EXPECT_EQ(qzSmlExGetPcieSlotId(device, &slot), c.code);
      // On every failure slot stays -1, so nothing is written.
      EXPECT_EQ(slot, c.slot);
    }
  }
  // With no DMI table at all, the walk is a read error rather than a missing slot.
  std::remove(dmi.c_str());
  int slot = -1;
  EXPECT_EQ(qzSmlExGetPcieSlotId(0, &slot), QZ_SML_ERROR_SYSFS);
}

TEST_F(PcieTest, SlotsOfTheExampleMachine) {
  // Each example device's slot id equals its bus number, the two hex digits after the domain:
  // 0000:5c:00.0 gives 5Ch = 92.
  for (int device : {kTwoDie, kOneDie, kNClass, kGvm}) {
    int slot = -1;
    ASSERT_EQ(qzSmlExGetPcieSlotId(device, &slot), QZ_SML_SUCCESS);
    EXPECT_EQ(slot, std::stoi(BusOf(device).substr(5, 2), nullptr, 16));
  }
}

TEST(PcieGuards, VirtualFunction) {
  SimBoard vf = CBoard();
  vf.isVf = true;
  vf.family = 1;
  vf.device = 0x0a18;
  // A virtual function of family 1 is the only board, so it is device 0.
  BuiltMachine machine([&](SimMachineBuilder& sim) { sim.AddBoard(vf); });
  ASSERT_EQ(machine.startCode(), QZ_SML_SUCCESS);
  QzSmlPcieLinkInfo link{};
  EXPECT_EQ(qzSmlExGetPcieLinkInfo(0, &link), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExGetPcieMaxLinkInfo(0, &link), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetPcieSpeed(0, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(qzSmlExSetPcieDelay(0, 1), QZ_SML_ERROR_NOT_SUPPORTED);
  unsigned count = 0;
  QzSmlPcieDmaBandwidthInfo item{};
  // Even with count 0, the call returns not supported.
  EXPECT_EQ(qzSmlExGetPcieDmaBandwidthByDie(0, 0, &item, &count), QZ_SML_ERROR_NOT_SUPPORTED);
  int slot = 0;
  EXPECT_EQ(qzSmlExGetPcieSlotId(0, &slot), QZ_SML_SUCCESS);  // no guard
}

}  // namespace
}  // namespace qztest
