// Files of the sensor and usage services: temperatures, voltage monitors,
// fan, usage, PCIe, inter-GPU link, Ethernet, optical modules, harvest.
// Values differ by die (die 1 a little higher) so that device-level merges
// show which die they took.
#include <cstdio>
#include <sstream>
#include <string>

#include "support/qz_sim_files.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

namespace {

// Lowercase hexadecimal without a "0x" prefix, zero-padded to `width` digits; width 0 means no
// padding, so Hex(0x2a) is "2a" and Hex(5, 2) is "05". Callers add "0x" themselves where a reply
// needs it.
std::string Hex(unsigned value, int width = 0) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*x", width, value);
  return text;
}

std::string Decimal(long long value) { return std::to_string(value); }

// IsIsa15 also demands minor 0, while IsIsa15Or16 accepts any minor of 15 or 16; a 15.1 board thus
// gets the Ethernet bandwidth file but takes the non-ISA-15 branches everywhere else.
bool IsIsa15(const SimBoard& b) { return b.isaMajor == 15 && b.isaMinor == 0; }
bool IsIsa15Or16(const SimBoard& b) { return b.isaMajor == 15 || b.isaMajor == 16; }

// ---- temperatures ----

std::string ShowTemp(const SimBoard& b, int die) {
  // Every reading except hotlimit rises by 100 per die, so die 1 reports hotspot 5300 against die
  // 0's 5200.
  const int up = 100 * die;
  std::ostringstream t;
  // Eight sensors 50 apart: sensor[7] on die 0 reads 4000 + 350 = 4350.
  for (int i = 0; i < 8; ++i) t << "sensor[" << i << "]: " << 4000 + 50 * i + up << "\n";
  t << "hotspot: " << 5200 + up << "\nhotlimit: 9500\nsoc: " << 4700 + up << "\ncore: " << 4800 + up << "\n";
  // Family 1 returns here: only device 0x0a07 adds the emc pair, and sgm452 and hbm are never
  // listed.
  if (b.family == 1) {
    if (b.device == 0x0a07) t << "emclocal: " << 3100 + up << "\nemcremote: " << 3300 + up << "\n";
    return t.str();
  }
  // Other families always list the three extra readings; hbm is added only for ISA 15.0.
  t << "emclocal: " << 3100 + up << "\nemcremote: " << 3300 + up << "\nsgm452: " << 3500 + up << "\n";
  if (IsIsa15(b)) t << "hbm: " << 5600 + up << "\n";
  return t.str();
}

// Groups carry 4, 2 and 3 values; the same text is written for every die of a family 2 board.
const char kShowTsTemp[] =
    "ts0: 4100 4150 4200 4250\n"
    "ts1: 4300 4350\n"
    "ts2: 4400 4450 4500\n";

// ---- usage ----

std::string ShowUse(const SimBoard& b, int die) {
  // Family 1 gives the same text for both dies; other families report ycore 35 + 10 per die, or 42
  // + 10 per die on ISA 15.0, which also drops the vpu row.
  if (b.family == 1) {
    return "dla: 10 20 30 40 50 60 70 80\n"
           "ycore: 5 10 15 20 25 30 35 40\n"
           "vpue: 12 14 16 18\n"
           "vpud: 1 2 3 4\n";
  }
  if (IsIsa15(b)) return "ycore: " + Decimal(42 + 10 * die) + "\n";
  return "ycore: " + Decimal(35 + 10 * die) + "\nvpu: 10 20 30 40 50 60 70 80\n";
}

std::string ShowCcxUse(const SimBoard& b) {
  std::string text;
  // Four ccx rows for family 1, three otherwise, each valued 11 times its row number plus one,
  // e.g. "ccx2: 33".
  for (int i = 0; i < (b.family == 1 ? 4 : 3); ++i) text += "ccx" + Decimal(i) + ": " + Decimal(11 * (i + 1)) + "\n";
  return text;
}

// AP usage: the device's AP usage, then one row per DPC. DPC 1 has no AP in
// use ("ff" everywhere); DPC 2 has one AP without a value.
std::string ShowYcUse(const SimBoard& b, int die) {
  // The device-level value is 0x2a plus the die index, written as "2a" or "2b".
  std::string text = "ap usage: " + Hex(0x2a + die) + "\n";
  for (int dpc = 0; dpc < b.dpcCount; ++dpc) {
    text += "dpc" + Decimal(dpc) + ":";
    for (int ap = 0; ap < b.apPerDpc; ++ap) {
      const bool none = dpc == 1 || (dpc == 2 && ap == 0);
      // Each AP's value is computed in decimal modulo 100 and printed as two hex digits: dpc 3, ap
      // 2, die 1 gives 48 + 6 + 1 = 55, written "37".
      text += " " + (none ? std::string("ff") : Hex((dpc * 16 + ap * 3 + die) % 100, 2));
    }
    text += "\n";
  }
  return text;
}

// Indices 0 to 5 here are the `sw` and `changed` values used below and line up with kStates.
const char* const kSwitchNames[] = {"ycore_use", "vpud_use", "vpue_use", "pcie_band", "hbm_band", "dnoc_band"};

// "usageswitch" with the switches of the board; `changed` set to `state`.
std::string UsageSwitches(const SimBoard& b, int changed, int state) {
  // Default state of each switch, in kSwitchNames order.
  static const int kStates[] = {1, 0, 0, 1, 1, 0};
  std::string text;
  for (int sw = 0; sw < 6; ++sw) {
    // ISA 15.0 boards lack the vpud and vpue switches, leaving four lines.
    if (IsIsa15(b) && (sw == 1 || sw == 2)) continue;
    // Only the switch whose index equals `changed` shows `state`; passing -1 leaves all at their
    // defaults.
    text += std::string(kSwitchNames[sw]) + ": " + Decimal(sw == changed ? state : kStates[sw]) + "\n";
  }
  return text;
}

// For each listed switch and both states, a "> name state" line is followed by the full listing
// with only that switch changed from the defaults, so no block carries an earlier block's change.
void WriteUsageSwitches(const SimBoard& b, const std::string& smi) {
  WriteFile(smi + "usageswitch", UsageSwitches(b, -1, 0));
  std::string replies;
  for (int sw = 0; sw < 6; ++sw) {
    if (IsIsa15(b) && (sw == 1 || sw == 2)) continue;
    for (int state : {0, 1}) {
      replies += "> " + std::string(kSwitchNames[sw]) + " " + Decimal(state) + "\n" + UsageSwitches(b, sw, state);
    }
  }
  WriteFile(smi + "usageswitch.replies", replies);
  // This file starts at 0, and its replies cover setting 0 and 1.
  WriteFile(smi + "apuseageswitch", "ycore_ap_use: 0\n");
  WriteFile(smi + "apuseageswitch.replies", "> ycore_ap_use 0\nycore_ap_use: 0\n> ycore_ap_use 1\nycore_ap_use: 1\n");
}

std::string XpuUseDebug(const SimBoard& b) {
  static const int kLines[] = {8, 1, 1, 4, 8, 0};
  static const int kIsa15Lines[] = {0, 0, 1, 4, 8, 1};
  std::string text;
  for (int g = 0; g < 6; ++g) {
    for (int l = 0; l < (IsIsa15(b) ? kIsa15Lines[g] : kLines[g]); ++l) {
      text += "group" + Decimal(g) + " line" + Decimal(l) + ": " + Decimal(g * 10 + l) + " " + Decimal(g * 10 + l + 1) +
              " " + Decimal(g * 10 + l + 2) + "\n";
    }
  }
  return text;
}

std::string XpuUseDebugMax(const SimBoard& b) {
  std::string text;
  // The range matches the groups that have lines in XpuUseDebug: 2 to 5 on ISA 15.0, 0 to 4
  // otherwise. Group 4 reads "94 84 74".
  const int first = IsIsa15(b) ? 2 : 0;
  const int last = IsIsa15(b) ? 5 : 4;
  for (int g = first; g <= last; ++g) {
    text += "group" + Decimal(g) + " max: " + Decimal(90 + g) + " " + Decimal(80 + g) + " " + Decimal(70 + g) + "\n";
  }
  return text;
}

void WriteMemoryFiles(const SimBoard& b, const std::string& smi, int die) {
  // Kilobytes; the device's HBM splits evenly over its dies.
  const long long hbmTotal = 16777216 / b.dies;
  const long long hbmUsed = 2097152 / b.dies;
  WriteFile(smi + "showmeminfo",
            "hbm vram total: " + Decimal(hbmTotal) + "\nvram total: 8388608\nxtt total: 33554432\n");
  // vram used rises by 524288 per die and xtt used doubles from die 0 to die 1.
  WriteFile(smi + "showmemuse", "hbm vram used: " + Decimal(hbmUsed) +
                                    "\nvram used: " + Decimal(1048576 + 524288 * die) +
                                    "\nxtt used: " + Decimal(131072 * (die + 1)) + "\n");
}

// ---- voltage monitors, Ethernet, harvest ----

std::string ShowVmRead() {
  // Six rows of 16 values; row n runs from 800 + 10n to 815 + 10n, so vm1 ends at 825 while vm2
  // starts at 820.
  std::string text;
  for (int line = 0; line < 6; ++line) {
    text += "vm" + Decimal(line) + ":";
    for (int i = 0; i < 16; ++i) text += " " + Decimal(800 + 10 * line + i);
    text += "\n";
  }
  return text;
}

// A 2 by 3 header, then one "lane:" line per cell with row, column and four values from 30 + 10r +
// c, e.g. row 1 column 2 gives 42 43 44 45.
std::string EyePattern() {
  std::string text = "rows: 2\ncols: 3\n";
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int base = 30 + 10 * r + c;
      text += "lane: " + Decimal(r) + " " + Decimal(c) + " " + Decimal(base) + " " + Decimal(base + 1) + " " +
              Decimal(base + 2) + " " + Decimal(base + 3) + "\n";
    }
  }
  return text;
}

// ---- PCIe ----

void WritePcieFiles(const SimBoard& b, const std::string& smi) {
  // The link and bandwidth values are the same for every board and die.
  WriteFile(smi + "pcicurrentlinkspeed", "16.0 GT/s PCIe\n");
  WriteFile(smi + "pcicurrentlinkwidth", "16\n");
  WriteFile(smi + "showupstreambandwidth",
            "upstream rx: 5200\nupstream rx peak: 6100\nupstream tx: 4800\nupstream tx peak: 5900\n"
            "hub rx: 3000\nhub tx: 2900\n");
  WriteFile(smi + "showdmabandwidth",
            "dma0 h2d: 100\ndma0 d2h: 110\ndma0 h2d peak: 200\ndma0 d2h peak: 210\n"
            "dma1 h2d: 120\ndma1 d2h: 130\ndma1 h2d peak: 220\ndma1 d2h peak: 230\n");
  if (!b.vmType.empty()) WriteFile(smi + "showvmtype", b.vmType + "\n");
  // Only family 1 gets the delay reading and the two empty set files.
  if (b.family == 1) {
    WriteFile(smi + "showpcidelay", "pci delay: 100\n");
    WriteFile(smi + "setpcispeed", "");
    WriteFile(smi + "setpcidelay", "");
  }
}

// One SMBIOS System Slots structure (type 9, 0x11 bytes) and its empty
// string set.
std::string SlotStructure(int slotId, unsigned bus, unsigned devfn, unsigned handle) {
  // A zeroed body with only the named offsets set: handle little-endian in bytes 2 and 3, slot id
  // in bytes 9 and 10, bus and devfn in the last two bytes.
  std::string s(0x11, '\0');
  s[0] = 9;
  s[1] = 0x11;
  s[2] = static_cast<char>(handle & 0xff);
  s[3] = static_cast<char>(handle >> 8);
  s[5] = static_cast<char>(0xb6);  // slot type: PCI Express Gen 4
  s[6] = 0x0d;                     // x16
  s[7] = 0x04;                     // in use
  s[9] = static_cast<char>(slotId & 0xff);
  s[10] = static_cast<char>((slotId >> 8) & 0xff);
  s[0x0f] = static_cast<char>(bus);
  s[0x10] = static_cast<char>(devfn);
  return s + std::string(2, '\0');
}

// ---- inter-GPU link ----

// Die 0 has 7 ports, die 1 8 (the eighth its upstream link); ISA-15 boards 3.
void WriteLinkFiles(const SimBoard& b, const std::string& smi, int die) {
  // Ports are numbered from 1; only port 8, which exists only on die 1 of non-ISA-15 boards, is
  // treated as upstream with speed 16.0 and width 16 instead of 32.0 and 8.
  const int ports = IsIsa15(b) ? 3 : die == 0 ? 7 : 8;
  std::string speed;
  std::string width;
  std::string status;
  std::string traffic[2];
  std::string aer;
  std::string bandwidth[2];
  for (int p = 1; p <= ports; ++p) {
    const std::string port = "port" + Decimal(p);
    const bool upstream = p == 8;
    speed += port + ": " + (upstream ? "16.0" : "32.0") + "\n";
    width += port + ": " + (upstream ? "16" : "8") + "\n";
    // Port 4 reports status 0, every other port 1.
    status += port + ": " + (p == 4 ? "0" : "1") + "\n";
    for (int dir = 0; dir < 2; ++dir) {
      // The value is 0x10000 * (dir + 1) + 0x100 * die + port: direction 1, die 1, port 3 gives
      // "20103". The counter depends on the port only.
      traffic[dir] += port + ": " + Hex(0x10000 * (dir + 1) + 0x100 * die + p) + "\ncounter: " + Hex(0xff00 + p) + "\n";
    }
    aer += port + " ce: " + Decimal(p) + "\n" + port + " ue: " + Decimal(die) + "\n";
    // Port 8 gets traffic and AER lines but no bandwidth lines. Direction 0, die 1, port 2 gives
    // 1102 with peak 1152.
    if (p <= 7) {
      for (int dir = 0; dir < 2; ++dir) {
        const int base = 1000 * (dir + 1) + 100 * die + p;
        bandwidth[dir] += port + " bw: " + Decimal(base) + "\n" + port + " bw peak: " + Decimal(base + 50) + "\n";
      }
    }
  }
  WriteFile(smi + "showvurolkspeed", speed);
  WriteFile(smi + "showvurolkwidth", width);
  WriteFile(smi + "showvurolkstatus", status);
  WriteFile(smi + "showvurolkibandwidth", bandwidth[0]);
  WriteFile(smi + "showvurolktbandwidth", bandwidth[1]);
  WriteFile(smi + "vurolki_traffic_stat", traffic[0]);
  WriteFile(smi + "vurolkt_traffic_stat", traffic[1]);
  WriteFile(smi + "showvurolkaer", aer);
  WriteFile(smi + "showphubibandwidth", "phub rx: 3000\nphub rx peak: 3500\n");
  // Die 0 reports link control 0 and off, die 1 reports 3 and x3 on.
  WriteFile(smi + "vurolink_ctrl", die == 0 ? "0\nvurolink off\n" : "3\nvurolink x3 on\n");
}

// ---- optical modules (die 0) ----

// Module 1 is absent: its presence query answers 0.
void WriteOpticalFiles(const std::string& smi) {
  // Modules 0 and 2 are present; module 1 reports zeros for every reading and state 0.
  std::string status;
  for (int m = 0; m < 3; ++m) {
    const std::string q = "qsfp" + Decimal(m);
    const bool present = m != 1;
    status += q + " temp: " + (present ? Decimal(3500 + 100 * m) + " " + Decimal(3550 + 100 * m) : "0 0") + "\n";
    status += q + " present: " + (present ? "1" : "0") + "\n";
    status += q + " state: " + (present ? "2" : "0") + "\n";
    status += q + " voltage: " + (present ? "3300 3310" : "0 0") + "\n";
    status += q + " power: " + (present ? "120 130" : "0 0") + "\n";
  }
  WriteFile(smi + "qsfpstatus", status);

  // Identity: per module 16 vendor name bytes, 3 OUI bytes, 16 part number
  // bytes, 2 revision bytes and 16 serial number bytes, in hexadecimal.
  std::string bytes;
  for (int m = 0; m < 3; ++m) {
    // 6 + 4 + 4 + 2 characters make the 16-byte serial, e.g. the four digits 1002 for module 2.
    const std::string serial = "QZ2406" + std::string("0000") + Decimal(1000 + m) + "  ";
    // Each module gives 16 + 3 + 16 + 2 + 16 = 53 bytes, 159 for all three modules.
    const std::string fields =
        std::string("TAVREN OPTICS   ") + std::string("\x00\x1b\x21", 3) + "QSFP-200G-SR4   " + "A1" + serial;
    for (size_t i = 0; i < fields.size(); ++i) {
      // The unsigned char cast prints NUL and high bytes as exactly two digits; words are joined
      // by single spaces.
      bytes += (bytes.empty() ? "" : " ") + Hex(static_cast<unsigned char>(fields[i]), 2);
    }
  }
  std::istringstream words(bytes);
  std::string info;
  std::string word;
  // The words are re-split into rows info0 to info9 of up to 16: the 159 words fill nine rows and
  // leave 15 for info9. Once the stream is exhausted, extraction fails and any remaining rows stay
  // empty.
  for (int line = 0; line < 10; ++line) {
    info += "info" + Decimal(line) + ":";
    for (int i = 0; i < 16 && words >> word; ++i) info += " " + word;
    info += "\n";
  }
  WriteFile(smi + "qsfpinfo", info);

  WriteFile(smi + "qsfpctl", "");
  std::string replies;
  for (int m = 0; m < 3; ++m) {
    // The module index sits in the top byte of each request; Hex has no width, so module 2's
    // presence request is "0x12550000".
    const unsigned module = static_cast<unsigned>(m) << 24;
    replies += "> 0x" + Hex(0x10550000u | module) + "\nqsfp" + Decimal(m) + " present: " + (m == 1 ? "0" : "1") + "\n";
    // The absent module answers only its presence query.
    if (m == 1) continue;
    replies += "> 0x" + Hex(0x80b91100u | module) + "\nreg b9: " + Hex(0x5a5a0000u + 0x10 * m + 1, 8) +
               " ok\nreg ba: " + Hex(0x0000abcdu + m, 8) + " ok\n";
    // The second register request is the first plus 0x80000, e.g. 0x80b91100 becomes 0x80c11100
    // for module 0. Module 2's b9 reply is "5a5a0021".
    replies += "> 0x" + Hex((0x80b91100u | module) + 0x80000u) + "\nreg c1: " + Hex(0x12340000u + 0x10 * m + 2, 8) +
               " ok\nreg c2: " + Hex(0x00ff00ffu + m, 8) + " ok\n";
  }
  WriteFile(smi + "qsfpctl.replies", replies);
}

}  // namespace

// Must run before any board is added, because SensorsBoardFiles reads this DMI file and appends
// one slot structure per board.
void SensorsMachineFiles(SimMachineBuilder& sim) {
  // SMBIOS table: a BIOS structure (type 0) and a System structure (type 1);
  // each board appends its System Slots structure.
  std::string table;
  std::string bios(0x18, '\0');
  bios[0] = 0;
  bios[1] = 0x18;
  // The BIOS structure sets only type and length; the string is followed by its own NUL and the
  // NUL that ends the string set.
  table += bios + "Tavren BIOS" + std::string(1, '\0') + std::string(1, '\0');
  std::string system(0x1b, '\0');
  system[0] = 1;
  system[1] = 0x1b;
  // Handle 1.
  system[2] = 1;
  system[4] = 1;  // manufacturer: string 1
  table += system + "qzsim" + std::string(2, '\0');
  WriteFile(sim.root() + "/sys/firmware/dmi/tables/DMI", table);
}

void SensorsBoardFiles(const SimBoard& board, const SimBoardDirs& dirs) {
  // Slot of the board in the SMBIOS table, and the root port's link.
  const unsigned bus = static_cast<unsigned>(std::stoul(board.busId.substr(5, 2), nullptr, 16));
  const unsigned device = static_cast<unsigned>(std::stoul(board.busId.substr(8, 2), nullptr, 16));
  const unsigned function = static_cast<unsigned>(std::stoul(board.busId.substr(11, 1), nullptr, 16));
  const std::string dmi = dirs.root + "/sys/firmware/dmi/tables/DMI";
  // Read, append, write: the table keeps the structures of boards added earlier, in order of
  // addition.
  WriteFile(dmi, ReadFile(dmi) + SlotStructure(board.slotId >= 0 ? board.slotId : static_cast<int>(bus), bus,
                                               device << 3 | function, 0x0900 + bus));
  // The board folder's parent gets link limits only when it is a root port, not the "pci…" root
  // complex folder that rootPort "-" boards sit in.
  const std::string port = dirs.pciDir.substr(0, dirs.pciDir.rfind('/'));
  if (port.substr(port.rfind('/') + 1).rfind("pci", 0) != 0) {
    WriteFile(port + "/max_link_speed", "16.0 GT/s PCIe\n");
    WriteFile(port + "/max_link_width", "16\n");
  }

  // dieDirs is empty unless the board's smi is kReady, so other boards get only the DMI slot and
  // the port files.
  for (size_t die = 0; die < dirs.dieDirs.size(); ++die) {
    const std::string& smi = dirs.dieDirs[die];
    const int d = static_cast<int>(die);
    // Family 0 boards get no temperature file.
    if (board.family == 1 || board.family == 2) WriteFile(smi + "showtemp", ShowTemp(board, d));
    WriteMemoryFiles(board, smi, d);
    WriteFile(smi + "showvpustatus",
              "vpu total: 8\nvpu busy: " + Decimal(2 + d) + "\nvpu idle: " + Decimal(6 - d) + "\n");
    WriteFile(smi + "showvmread", ShowVmRead());
    WritePcieFiles(board, smi);
    // Family 1 stops at the next check with just these; family 2 skips this block and writes the
    // same files below along with the rest.
    if (board.family == 1) {
      WriteFile(smi + "showuse", ShowUse(board, d));
      WriteFile(smi + "showccxuse", ShowCcxUse(board));
    }
    if (board.family != 2) continue;
    WriteFile(smi + "showtstemp", kShowTsTemp);
    WriteFile(smi + "showuse", ShowUse(board, d));
    WriteFile(smi + "showccxuse", ShowCcxUse(board));
    WriteFile(smi + "showycuse", ShowYcUse(board, d));
    WriteFile(smi + "deviceinfo",
              "dpc_count " + Decimal(board.dpcCount) + "\nap_per_dpc " + Decimal(board.apPerDpc) + "\n");
    WriteUsageSwitches(board, smi);
    WriteFile(smi + "xpuusedebug", XpuUseDebug(board));
    WriteFile(smi + "xpuusedebugmax", XpuUseDebugMax(board));
    WriteLinkFiles(board, smi, d);
    // The remaining files go to die 0 only.
    if (die != 0) continue;
    WriteFile(smi + "fan_ctrl", "fan mode: 1\nfan speed: 3200\n");
    WriteFile(smi + "showetheyepattern", EyePattern());
    if (IsIsa15Or16(board)) {
      WriteFile(smi + "showethitbandwidth",
                "eth0 rx: 1200\neth0 tx: 1100\neth1 rx: 1000\neth1 tx: 900\neth2 rx: 800\neth2 tx: 700\n");
    }
    // The text mixes a tab separator, a trailing space and a line without a colon with the plain
    // entries.
    WriteFile(smi + "showharvest", "ycore harvest: 0x0\nvpu harvest:\t0x3 \nno colon here\ndpc mask: 0xfd\n");
    WriteOpticalFiles(smi);
  }
}

void SensorsExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
