// Inter-GPU link service: port lines, status mapping, pair files, the die-1
// upstream entry, the two-die merge and the control word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qz_sensors_fixture.h"
#include "qzsml.h"

namespace qztest {
namespace {

class VuroLinkTest : public SensorsMachineTest {};

// Builds one "portN: value" line per port, numbered from 1; for example PortLines(2, "16") gives
// "port1: 16\nport2: 16\n", and a port count of 0 or less gives an empty string.
std::string PortLines(int ports, const std::string& value) {
  std::string text;
  for (int p = 1; p <= ports; ++p) text += "port" + std::to_string(p) + ": " + value + "\n";
  return text;
}

TEST_F(VuroLinkTest, PortLinesOfSpeedAndWidth) {
  // Each case sets one die's speed and width files, then checks the expected code and, on success,
  // the speed of the first entry and the width of the seventh.
  struct Case {
    const char* name;
    int die;
    std::string speed;
    std::string width;
    QzSmlReturn code;
    float speed0;
    int width0;
  };
  // Die 0 takes seven port lines, so a port8 line (or port0) gives QZ_SML_ERROR_UNEXPECTED, while
  // die 1 takes eight. A word as the value reads as 0 and still succeeds. Lines without "port" are
  // skipped. "portX" gives QZ_SML_ERROR_SYSFS. A width of 1e30 comes back as 0 rather than an
  // error.
  const Case cases[] = {
      {"seven ports on die 0", 0, PortLines(7, "32.0"), PortLines(7, "16.0"), QZ_SML_SUCCESS, 32.0f, 16},
      {"port8 on die 0", 0, PortLines(8, "32.0"), PortLines(7, "16"), QZ_SML_ERROR_UNEXPECTED, 0, 0},
      {"port8 on die 1", 1, PortLines(8, "32.0"), PortLines(8, "16"), QZ_SML_SUCCESS, 32.0f, 16},
      {"port0", 0, "port0: 1\n", PortLines(7, "16"), QZ_SML_ERROR_UNEXPECTED, 0, 0},
      {"a word as value", 0, PortLines(7, "fast"), PortLines(7, "wide"), QZ_SML_SUCCESS, 0.0f, 0},
      {"lines without the word are skipped", 0, "header\n" + PortLines(7, "25.5"), "x\n" + PortLines(7, "4"),
       QZ_SML_SUCCESS, 25.5f, 4},
      {"no digit after the word", 0, "portX: 1\n", PortLines(7, "16"), QZ_SML_ERROR_SYSFS, 0, 0},
      {"a value too large for a width", 0, PortLines(7, "1"), PortLines(7, "1e30"), QZ_SML_SUCCESS, 1.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Smi(kTwoDie, c.die) + "showvurolkspeed", c.speed);
    WriteFile(Smi(kTwoDie, c.die) + "showvurolkwidth", c.width);
    // The call receives the buffer's capacity in count and writes back the number of entries it
    // reports.
    QzSmlVuroLinkInfo ports[8] = {};
    unsigned count = 8;
    EXPECT_EQ(qzSmlExGetVuroLinkInfoByDie(kTwoDie, c.die, ports, &count), c.code);
    // For a failing case only the code is checked; the buffer's contents are not.
    if (c.code != QZ_SML_SUCCESS) continue;
    EXPECT_EQ(count, c.die == 0 ? 7u : 8u);
    EXPECT_FLOAT_EQ(ports[0].speed, c.speed0);
    EXPECT_EQ(ports[6].width, c.width0);
    // In the "port8 on die 1" case, the port8 line says 32.0, yet entry 7 is 16.0, so the PCIe
    // values replace the port line whenever they can be read.
    if (c.die == 1) {
      // The eighth entry is the die's PCIe link.
      EXPECT_FLOAT_EQ(ports[7].speed, 16.0f);
      EXPECT_EQ(ports[7].width, 16);
    }
  }
  QzSmlVuroLinkInfo ports[8] = {};
  // A capacity of 6 is below die 0's seven ports: the call fails and count returns the 7 it needs.
  unsigned count = 6;
  EXPECT_EQ(qzSmlExGetVuroLinkInfoByDie(kTwoDie, 0, ports, &count), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 7u);
  // A PCIe link that cannot be read leaves the port line's entry.
  WriteFile(Smi(kTwoDie, 1) + "showvurolkspeed", PortLines(8, "12.5"));
  WriteFile(Smi(kTwoDie, 1) + "pcicurrentlinkwidth", "wide\n");
  count = 8;
  ASSERT_EQ(qzSmlExGetVuroLinkInfoByDie(kTwoDie, 1, ports, &count), QZ_SML_SUCCESS);
  // The speed also keeps the port line's 12.5 rather than the 16.0 seen above, even though only
  // the width file is unreadable.
  EXPECT_FLOAT_EQ(ports[7].speed, 12.5f);
}

TEST_F(VuroLinkTest, StatusMapping) {
  WriteFile(Smi(kTwoDie, 1) + "showvurolkstatus",
            "port1: 0\nport2: 1\nport3: 2\nport4: 3\nport5: 4\nport6: -1\nport7: 5\nport8: 7\n");
  WriteFile(Smi(kTwoDie, 0) + "showvurolkstatus", "port1: 4\nport3: 0\nport7: 2\n");
  int status[10];
  // The 0x5a byte pattern makes every int 0x5a5a5a5a, so an untouched entry is easy to spot;
  // status[9] must keep it.
  std::memset(status, 0x5a, sizeof status);
  unsigned count = 9;
  ASSERT_EQ(qzSmlExGetVuroLinkStatusByDie(kTwoDie, 1, status, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(std::vector<int>(status, status + 9), (std::vector<int>{0, 1, 2, 3, 4, 5, 5, 5, 5}));
  EXPECT_EQ(status[9], 0x5a5a5a5a);
  count = 7;
  ASSERT_EQ(qzSmlExGetVuroLinkStatusByDie(kTwoDie, 0, status, &count), QZ_SML_SUCCESS);
  // Die 0 has lines only for ports 1, 3 and 7, so the other four entries are filled with 5.
  EXPECT_EQ(std::vector<int>(status, status + 7), (std::vector<int>{4, 5, 0, 5, 5, 5, 2}));
  count = 7;
  // Die 1 needs at least 8 entries: a count of 7 fails and returns 8.
  EXPECT_EQ(qzSmlExGetVuroLinkStatusByDie(kTwoDie, 1, status, &count), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 8u);
  // Device level: the merge, count 7.
  count = 7;
  ASSERT_EQ(qzSmlExGetVuroLinkStatus(kTwoDie, status, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 7u);
  // The merge takes die 0's ports 1 to 3 (4, 5, 0), then die 1's ports 1 to 3 (0, 1, 2), then a
  // seventh entry of 5.
  EXPECT_EQ(std::vector<int>(status, status + 7), (std::vector<int>{4, 5, 0, 0, 1, 2, 5}));
}

TEST_F(VuroLinkTest, PairFiles) {
  // Traffic: 8 pairs read with room for 7.
  std::string traffic;
  // Each port has two lines, "portN: Nf" and "counter: 0x10", both read as hexadecimal. Port 7's
  // "7f" becomes 0x7f.
  for (int p = 1; p <= 8; ++p) traffic += "port" + std::to_string(p) + ": " + std::to_string(p) + "f\ncounter: 0x10\n";
  WriteFile(Smi(kOneDie) + "vurolkt_traffic_stat", traffic);
  QzSmlVuroLinkTrafficInfo t[9] = {};
  unsigned count = 7;
  // With room for 7 of the 8 pairs, the call returns the needed count of 8 but still fills the
  // first seven entries; t[7] stays zero.
  EXPECT_EQ(qzSmlExGetVuroLinkTrafficStatByDie(kOneDie, 0, 1, &count, t), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(t[6].first, 0x7fu);
  EXPECT_EQ(t[6].second, 0x10u);
  EXPECT_EQ(t[7].first, 0u);
  // Missing, empty and broken files.
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    QzSmlReturn code;
  };
  // The loop writes the vurolki file, which the call with 0 reads. A missing or empty file means
  // not supported. A pair that lacks its second line, or a value that is not hexadecimal, is a
  // read failure.
  const Case cases[] = {
      {"missing", nullptr, QZ_SML_ERROR_NOT_SUPPORTED},
      {"empty", "", QZ_SML_ERROR_NOT_SUPPORTED},
      {"second line missing", "port1: 1\n", QZ_SML_ERROR_SYSFS},
      {"not hexadecimal", "port1: zz\ncounter: 1\n", QZ_SML_ERROR_SYSFS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Smi(kOneDie) + "vurolki_traffic_stat";
    if (c.text == nullptr) {
      // Deleting the file gives the "no file" case; the next case writes it again.
      std::remove(path.c_str());
    } else {
      WriteFile(path, c.text);
    }
    count = 8;
    EXPECT_EQ(qzSmlExGetVuroLinkTrafficStat(kOneDie, 0, &count, t), c.code);
  }
  // AER: one 64-bit slot per port, the two counters in order.
  WriteFile(Smi(kOneDie) + "showvurolkaer", "port1 ce: 3\nport1 ue: -2\nport2 ce: 5\nport2 ue: 6\n");
  unsigned long aer[4] = {};
  count = 4;
  ASSERT_EQ(qzSmlExGetVuroLinkAerCount(kOneDie, &count, aer), QZ_SML_SUCCESS);
  // Two ports are found in four lines, so count comes back as 2 even though 4 slots were offered.
  EXPECT_EQ(count, 2u);
  int32_t pair[2];
  std::memcpy(pair, &aer[0], sizeof pair);
  EXPECT_EQ(pair[0], 3);
  EXPECT_EQ(pair[1], -2);
  WriteFile(Smi(kOneDie) + "showvurolkaer", "port1 ce: not support\nport1 ue: 1\n");
  // A "not support" value on any line makes the whole call report not supported.
  EXPECT_EQ(qzSmlExGetVuroLinkAerCount(kOneDie, &count, aer), QZ_SML_ERROR_NOT_SUPPORTED);
  // Bandwidth: a missing value line, "not support".
  WriteFile(Smi(kOneDie) + "showvurolkibandwidth", "port1 bw: 1\nport1 bw peak: 2\n");
  QzSmlVuroLinkBandwidthInfo bw[8] = {};
  count = 8;
  EXPECT_EQ(qzSmlExGetVuroLinkBandwidth(kOneDie, 0, &count, bw), QZ_SML_ERROR_SYSFS);
  EXPECT_EQ(count, 7u);
  // port1's pair is still stored, with the peak line's 2 as second, before the missing port2 lines
  // fail the read; count still reports 7 ports.
  EXPECT_EQ(bw[0].second, 2);
  WriteFile(Smi(kOneDie) + "showvurolkibandwidth", "port1 bw: not support\n");
  EXPECT_EQ(qzSmlExGetVuroLinkBandwidth(kOneDie, 0, &count, bw), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(VuroLinkTest, DieOneUpstreamEntry) {
  QzSmlVuroLinkBandwidthInfo bw[8] = {};
  unsigned count = 8;
  // With the third argument 0, die 1 reports 8 entries: seven ports plus the upstream entry at
  // index 7.
  ASSERT_EQ(qzSmlExGetVuroLinkBandwidthByDie(kTwoDie, 1, 0, &count, bw), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(bw[6].first, 1107);  // input, die 1, port 7
  EXPECT_EQ(bw[7].first, 3000);  // "showphubibandwidth"
  EXPECT_EQ(bw[7].second, 3500);
  // With the third argument 1, the ports hold other values, and the upstream entry comes from a
  // different file.
  ASSERT_EQ(qzSmlExGetVuroLinkBandwidthByDie(kTwoDie, 1, 1, &count, bw), QZ_SML_SUCCESS);
  EXPECT_EQ(bw[0].first, 2101);
  EXPECT_EQ(bw[7].first, 3000);  // lines 5 and 6 of "showupstreambandwidth"
  EXPECT_EQ(bw[7].second, 2900);
  WriteFile(Smi(kTwoDie, 1) + "showupstreambandwidth", "a: 1\nb: x\nc: 3\nd: 4\ne: 5\nf: 6\n");
  EXPECT_EQ(qzSmlExGetVuroLinkBandwidthByDie(kTwoDie, 1, 1, &count, bw), QZ_SML_ERROR_SYSFS);
  count = 7;
  EXPECT_EQ(qzSmlExGetVuroLinkBandwidthByDie(kTwoDie, 1, 0, &count, bw), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  // The upstream entry counts toward the size, so die 1 needs 8 slots.
  EXPECT_EQ(count, 8u);
}

TEST_F(VuroLinkTest, TwoDieMergeOrder) {
  // Die 0's ports 1-3, die 1's ports 1-3, die 1's upstream entry.
  QzSmlVuroLinkBandwidthInfo bw[8];
  std::memset(bw, 0x5a, sizeof bw);
  unsigned count = 8;
  ASSERT_EQ(qzSmlExGetVuroLinkBandwidth(kTwoDie, 0, &count, bw), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 7u);
  std::vector<int> firsts;
  for (int i = 0; i < 7; ++i) firsts.push_back(bw[i].first);
  EXPECT_EQ(firsts, (std::vector<int>{1001, 1002, 1003, 1101, 1102, 1103, 3000}));
  // Only seven entries are written; the eighth keeps the fill pattern.
  EXPECT_EQ(bw[7].first, 0x5a5a5a5a);

  QzSmlVuroLinkTrafficInfo t[7] = {};
  count = 7;
  ASSERT_EQ(qzSmlExGetVuroLinkTrafficStat(kTwoDie, 0, &count, t), QZ_SML_SUCCESS);
  EXPECT_EQ(t[2].first, 0x10003u);
  EXPECT_EQ(t[3].first, 0x10101u);
  // For traffic, the seventh merged entry is die 1's port 8, not an upstream entry.
  EXPECT_EQ(t[6].first, 0x10108u);  // die 1, port 8

  int slots[14] = {};
  ASSERT_EQ(qzSmlExGetVuroLinkInfo(kTwoDie, slots), QZ_SML_SUCCESS);
  float speed6 = 0;
  // The first seven ints carry the speeds as float bit patterns, copied out with memcpy, and the
  // next seven carry the widths. Slots 6 and 13 are therefore die 1's PCIe speed and width.
  std::memcpy(&speed6, &slots[6], sizeof speed6);
  EXPECT_FLOAT_EQ(speed6, 16.0f);  // die 1's PCIe link
  EXPECT_EQ(slots[7], 8);
  EXPECT_EQ(slots[13], 16);

  // A count below 7: 10 with 7, nothing written.
  std::memset(bw, 0x5a, sizeof bw);
  count = 6;
  EXPECT_EQ(qzSmlExGetVuroLinkBandwidth(kTwoDie, 0, &count, bw), QZ_SML_ERROR_INSUFFICIENT_SIZE);
  EXPECT_EQ(count, 7u);
  // The first entry keeps the fill pattern, so no die's data is written when the size check fails.
  EXPECT_EQ(bw[0].first, 0x5a5a5a5a);
  // A failing die ends the merge with its code.
  std::remove((Smi(kTwoDie, 1) + "showvurolkaer").c_str());
  unsigned long aer[7] = {};
  count = 7;
  // With die 1's AER file removed, the device-level call returns die 1's not-supported code.
  EXPECT_EQ(qzSmlExGetVuroLinkAerCount(kTwoDie, &count, aer), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST(VuroLinkBoards, Isa15TwoDieMergeAndStatus) {
  SimBoard b = CBoard(15, 0);
  b.dies = 2;
  BuiltMachine machine([&](SimMachineBuilder& sim) { sim.AddBoard(b); });
  ASSERT_EQ(machine.startCode(), QZ_SML_SUCCESS);
  // Three ports per die; the merged entries no die read are 0 (5 for status).
  QzSmlVuroLinkBandwidthInfo bw[7];
  std::memset(bw, 0x5a, sizeof bw);
  unsigned count = 7;
  ASSERT_EQ(qzSmlExGetVuroLinkBandwidth(0, 0, &count, bw), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(bw[2].first, 1003);
  EXPECT_EQ(bw[5].first, 1103);
  EXPECT_EQ(bw[6].first, 0);
  QzSmlVuroLinkBandwidthInfo die1[8];
  std::memset(die1, 0x5a, sizeof die1);
  count = 8;
  ASSERT_EQ(qzSmlExGetVuroLinkBandwidthByDie(0, 1, 0, &count, die1), QZ_SML_SUCCESS);
  // Die 1 reports only its three ports, with no eighth entry, and leaves the rest of the buffer
  // untouched.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(die1[3].first, 0x5a5a5a5a) << "nothing past the three reported ports";
  EXPECT_EQ(die1[7].first, 0x5a5a5a5a);
  QzSmlVuroLinkInfo ports[8];
  std::memset(ports, 0x5a, sizeof ports);
  count = 8;
  ASSERT_EQ(qzSmlExGetVuroLinkInfoByDie(0, 1, ports, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(ports[7].width, 0x5a5a5a5a);
  int status[7] = {};
  count = 7;
  ASSERT_EQ(qzSmlExGetVuroLinkStatusByDie(0, 0, status, &count), QZ_SML_SUCCESS);
  // Die 0 reports no status entries at all, yet the device-level merge below still fills seven
  // entries of 5.
  EXPECT_EQ(count, 0u);
  count = 7;
  ASSERT_EQ(qzSmlExGetVuroLinkStatus(0, status, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(std::vector<int>(status, status + 7), (std::vector<int>(7, 5)));
}

TEST(VuroLinkBoards, BoundMultiDieDeviceKeepsItsUpstreamLine) {
  SimBoard b = CBoard();
  b.dies = 2;
  b.bound = true;
  // The board is bound, has no layout node, and is addressed below as device 100.
  b.layoutNode = SimBoard::kNoNode;
  BuiltMachine machine([&](SimMachineBuilder& sim) { sim.AddBoard(b); });
  ASSERT_EQ(machine.startCode(), QZ_SML_SUCCESS);
  QzSmlVuroLinkInfo ports[8] = {};
  unsigned count = 8;
  ASSERT_EQ(qzSmlExGetVuroLinkInfoByDie(100, 1, ports, &count), QZ_SML_SUCCESS);
  EXPECT_EQ(ports[7].width, 16);  // "port8: 16", not the PCIe link read
  WriteFile(machine.Smi("0000:3b:00.0", 1) + "showvurolkwidth", PortLines(8, "4"));
  ASSERT_EQ(qzSmlExGetVuroLinkInfoByDie(100, 1, ports, &count), QZ_SML_SUCCESS);
  // Rewriting port8's width line changes the reported width, so for this device that line is the
  // source.
  EXPECT_EQ(ports[7].width, 4);
  QzSmlVuroLinkBandwidthInfo bw[8];
  // Bandwidth by die is not supported for this device.
  EXPECT_EQ(qzSmlExGetVuroLinkBandwidthByDie(100, 0, 0, &count, bw), QZ_SML_ERROR_NOT_SUPPORTED);
}

TEST_F(VuroLinkTest, ControlWord) {
  // Device level: die 0 reports 0, so die 1's value and text.
  int value = -1;
  char text[32];
  unsigned len = sizeof text;
  ASSERT_EQ(qzSmlExGetVuroLinkControl(kTwoDie, &value, text, &len), QZ_SML_SUCCESS);
  EXPECT_EQ(value, 3);
  EXPECT_STREQ(text, "vurolink x3 on");
  // Leading spaces before the number are accepted, and the text loses its newline. Because die 0
  // now reports 5, the device-level call takes die 0's value and text.
  WriteFile(Smi(kTwoDie, 0) + "vurolink_ctrl", "  5\nlink five\n");
  ASSERT_EQ(qzSmlExGetVuroLinkControl(kTwoDie, &value, text, &len), QZ_SML_SUCCESS);
  EXPECT_EQ(value, 5);
  EXPECT_STREQ(text, "link five");
  struct Case {
    const char* name;
    const char* file;
    unsigned len;
    QzSmlReturn code;
    unsigned lenAfter;
  };
  // len is the text buffer's size including the terminator: "abc" fits in 4, while "abcd" fails
  // and returns the 5 it needs. On a read failure, len is left as given. A value beyond 32 bits is
  // a read failure.
  const Case cases[] = {
      {"text fits", "7\nabc\n", 4, QZ_SML_SUCCESS, 4},
      {"text one too long", "7\nabcd\n", 4, QZ_SML_ERROR_INSUFFICIENT_SIZE, 5},
      {"second line missing", "7\n", 32, QZ_SML_ERROR_SYSFS, 32},
      {"not a number", "seven\nabc\n", 32, QZ_SML_ERROR_SYSFS, 32},
      {"beyond 32 bits", "4294967296\nabc\n", 32, QZ_SML_ERROR_SYSFS, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Smi(kOneDie) + "vurolink_ctrl", c.file);
    len = c.len;
    value = -1;
    EXPECT_EQ(qzSmlExGetVuroLinkControlByDie(kOneDie, 0, &value, text, &len), c.code);
    EXPECT_EQ(len, c.lenAfter);
    // Even when the text does not fit, the value 7 is still stored.
    if (c.code != QZ_SML_ERROR_SYSFS) {
      EXPECT_EQ(value, 7);
    }
  }
  ClearWrites();
  EXPECT_EQ(qzSmlExSetVuroLinkControl(kTwoDie, 1), QZ_SML_SUCCESS);
  EXPECT_EQ(qzSmlExSetVuroLinkControlByDie(kOneDie, 0, 2), QZ_SML_SUCCESS);
  // Setting the control word on the device writes the value to both dies' files, smi then smi1;
  // the by-die call writes only the one die.
  EXPECT_EQ(Writes(), (std::vector<std::string>{
                          "sys/bus/pci/devices/0000:1a:00.0/smi/vurolink_ctrl\t1",
                          "sys/bus/pci/devices/0000:1a:00.0/smi1/vurolink_ctrl\t1",
                          "sys/bus/pci/devices/0000:3b:00.0/smi/vurolink_ctrl\t2",
                      }));
  unsigned topo[3] = {};
  ASSERT_EQ(qzSmlExGetVuroLinkTopologyByDie(kTwoDie, 1, topo), QZ_SML_SUCCESS);
  // Die 1's topology fills exactly three values.
  EXPECT_EQ(std::vector<unsigned>(topo, topo + 3), (std::vector<unsigned>{1, 0, 1}));
}

}  // namespace
}  // namespace qztest
