/*
 * Generates the simulated memory, EEPROM, fuse, register, AER and CXL mailbox attributes, along
 * with the reply text their command attributes return. The Default* functions build byte, fuse-row
 * and register tables. EepromReplies, FuseReplies, RegisterReplies and DoeReplies turn such a
 * table into "> request" blocks, each followed by its reply lines. WriteDieFiles puts these, with
 * fixed readings, into each die folder, and the second die gets other ECC counts.
 * MemoryMachineFiles fills the machine-wide debugfs register window, and MemoryBoardFiles fills
 * each board's PCI and die folders.
 */
#include <cstdio>
#include <set>
#include <sstream>

#include "support/qz_sim_files.h"
#include "support/qz_sim_machine.h"
#include "support/qz_sim_memory.h"
#include "support/qz_test_support.h"

namespace qztest {

namespace {

// Formats one value with a printf pattern that takes an unsigned long long; callers choose the
// prefix and padding, as in %04llx.
std::string Hex(unsigned long long value, const char* format = "0x%llx") {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Hex byte list as the driver prints EEPROM fields ("0x51 0x5a ...").
std::string ByteList(const std::string& text, int erasedTail) {
  // Each byte is printed unpadded, and erased cells follow the text. QZC810 with erasedTail 2
  // gives 0x51 0x5a 0x43 0x38 0x31 0x30 0xff 0xff.
  std::string list;
  for (unsigned char c : text) list += (list.empty() ? "" : " ") + Hex(c);
  for (int i = 0; i < erasedTail; ++i) list += " 0xff";
  return list;
}

std::string EepromDump(const SimBoard& board) {
  const std::string card = board.cardName.empty() ? "QZC810" : board.cardName;
  std::string dump;
  dump += "board type: " + ByteList(card, 2) + "\n";
  dump += "pcba part number: " + ByteList("PN-810-A02", 1) + "\n";
  // The serial number ends in the two bus digits of busId, so 0000:1a:00.0 gives SN810230001a and
  // each board's dump differs.
  dump += "pcba serial number: " + ByteList("SN81023000" + board.busId.substr(5, 2), 1) + "\n";
  dump += "asic assembley id: 0x01 0x02 0x03 0x04\n";
  dump += "asic serial number: 0x41 0x53 0x30 0x31\n";
  dump += "total reset times: 0x10 0x27 0x0 0x0\n";
  dump += "cold reset times: 0x5 0x0 0x0 0x0\n";
  dump += "warm reset times: 0xff 0xff 0xff 0xff\n";
  dump += "power on hours: 0x3c 0x1 0x0 0x0\n";
  dump += "mac addr: 0x8 0x0 0x27 0xab 0xcd 0xef\n";
  dump += "manufacture date: N/A\n";
  dump += "exception part 0: 0x01 0x02 0x03 0x04 0x78 0x56 0x34 0x12 0xfe 0x05 0x80 0xff 0xff 0xff 0xff 0xff\n";
  dump += "exception part 1: 0xff 0xff 0xff 0xff 0xff 0xff 0xff 0xff 0xff 0xff 0xff 0xff 0xff 0xff 0xff 0xff\n";
  return dump;
}

// Two groups of four lines per selector.
std::string ScrubReplies() {
  std::string blocks;
  // There are eight selectors, 0 to 7. Group 0 is enabled and group 1 disabled, the interval is 31
  // + selector, and group 1 doubles group 0's start and end. Selector 3 thus gives scrub3.0 with
  // interval 34, start 256 and end 8192, and scrub3.1 with start 512 and end 16384.
  for (int selector = 0; selector <= 7; ++selector) {
    blocks += "> " + std::to_string(selector) + "\n";
    for (int group = 0; group < 2; ++group) {
      const std::string name = "scrub" + std::to_string(selector) + "." + std::to_string(group);
      blocks += name + " enable: " + std::to_string(group == 0 ? 1 : 0) + "\n";
      blocks += name + " interval: " + std::to_string(31 + selector) + "\n";
      blocks += name + " start: " + std::to_string(256 * (group + 1)) + "\n";
      blocks += name + " end: " + std::to_string(8192 * (group + 1)) + "\n";
    }
  }
  return blocks;
}

std::string MemoryEccText(bool secondDie) {
  const char* values[5] = {"1", "2", "3", "4", "5"};
  // The second die reports other counts so a test can tell which die was read.
  const char* second[5] = {"10", "0", "0", "0", "1"};
  const char* labels[5] = {"hbm sbe", "hbm dbe", "sram ce", "sram ue", "poison"};
  std::string text;
  for (int i = 0; i < 5; ++i) text += std::string(labels[i]) + ": " + (secondDie ? second[i] : values[i]) + "\n";
  return text;
}

std::string BandwidthText(int family) {
  std::string text;
  // Family 1 lists 16 controllers with reads of 100-115 and writes of 50-65. The totals are their
  // sums: 1600 + 120 = 1720 and 800 + 120 = 920.
  if (family == 1) {
    for (int mc = 0; mc < 16; ++mc) {
      text += "mc" + std::to_string(mc) + " read bandwidth: " + std::to_string(100 + mc) + "\n";
      text += "mc" + std::to_string(mc) + " write bandwidth: " + std::to_string(50 + mc) + "\n";
    }
    return text + "total read bandwidth: 1720\ntotal write bandwidth: 920\n";
  }
  return "read bandwidth: 2048\nwrite bandwidth: 1024\n";
}

std::string AerText(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " 0\n";
  return text;
}

void WriteAerFiles(const std::string& pciDir) {
  WriteFile(pciDir + "/aer_dev_correctable",
            AerText({"RxErr", "BadTLP", "BadDLLP", "Rollover", "Timeout", "NonFatalErr", "CorrIntErr", "HeaderOF",
                     "TOTAL_ERR_COR"}));
  const std::vector<std::string> uncorrectable = {
      "Undefined", "DLP",    "SDES",    "TLP",          "FCP",        "CmpltTO",         "CmpltAbrt",
      "UnxCmplt",  "RxOF",   "MalfTLP", "ECRC",         "UnsupReq",   "ACSViol",         "UncorrIntErr",
      "BlockedTLP", "AtomicOpBlocked", "TLPBlockedErr", "TOTAL_ERR_FATAL"};
  WriteFile(pciDir + "/aer_dev_fatal", AerText(uncorrectable));
  // The non-fatal file uses the fatal names; only the total line is renamed.
  std::vector<std::string> nonFatal = uncorrectable;
  nonFatal.back() = "TOTAL_ERR_NONFATAL";
  WriteFile(pciDir + "/aer_dev_nonfatal", AerText(nonFatal));
}

std::string HbmControlReplies() {
  return "> 0\nentry count: 2\nstatus: 1\n"
         "> 1\nentry 0: addr 0x1000 mask 0xff\nentry 1: addr 0x2000 mask 0x0f\n"
         "> 2 0 0\nentry 0: counter_lo = 1200, counter_hi = 3\n"
         "> 2 1 0\nentry 1: counter_lo = 45, counter_hi = 0\n"
         "> 3 0 1\nentry0 = 77\n"
         "> 3 1 1\nentry1 = 5\n"
         "> 3 0 2\ncleared\n"
         "> 3 1 2\ncleared\n"
         "> 4\nreset\n";
}

void WriteDieFiles(const SimBoard& board, const std::string& die, bool secondDie) {
  WriteFile(die + "showe2prominfo", EepromDump(board));
  WriteFile(die + "e2promreset", "");
  WriteFile(die + "reade2prom", "");
  WriteFile(die + "reade2prom.replies", EepromReplies(DefaultEepromImage()));
  WriteFile(die + "get_ecc_scrub", "");
  WriteFile(die + "get_ecc_scrub.replies", ScrubReplies());
  WriteFile(die + "set_ecc_scrub", "");
  WriteFile(die + "hbmeccctrl", "1\n");
  WriteFile(die + "ras_show_mem_ecc_info", MemoryEccText(secondDie));
  WriteFile(die + "showmcbandwidth", BandwidthText(board.family));
  WriteFile(die + "showhbmratio", "hit: 10\nread: 15\nwrite: 15\n");
  WriteFile(die + "showhbmtrainstatus", "hbm0 train status: pass\nhbm1 train status: pass\n");
  WriteFile(die + "showhbmtemp", "HBM temperature\nhbm0: 45 C\nhbm1: 47 C\n");
  WriteFile(die + "showmcac", "tCL: 22\ntRCD: 22\ntRP: 22\ntRAS: 52\n");
  WriteFile(die + "mcctl", "0\n");
  WriteFile(die + "rasshowcount", "block ce_count ue_count\nmc 0 0\npcie 2 0\ndma0 3 1\nvpud7 0 2\n");
  WriteFile(die + "rasshowstatus", "block status value\nmc 0 0\ndma2 5 1f\n");
  WriteFile(die + "rasinject", "");
  WriteFile(die + "showfuseinfo", "chip serial: 1-2-3-4-5-6-a-85-7\nchip id: 0x4001\nyield grade: A\n");
  WriteFile(die + "fusedump", "");
  WriteFile(die + "fusedump.replies", FuseReplies(DefaultFuseRows()));
  // ISA 15.0, ISA 15.5 and every ISA 16 board get the HBM timing and control attributes; other
  // 15.x minors do not.
  const bool isa15 = board.isaMajor == 15 && (board.isaMinor == 0 || board.isaMinor == 5);
  if (isa15 || board.isaMajor == 16) {
    WriteFile(die + "hbm_ac_timing", "tCL: 14\ntRCD: 14\ntRP: 14\ntRAS: 33\n");
    WriteFile(die + "hbm_ctrl", "");
    WriteFile(die + "hbm_ctrl.replies", HbmControlReplies());
    // The identity mailbox is written for the first die only.
    if (!secondDie) {
      WriteFile(die + "writeqzmesmbus", "");
      WriteFile(die + "readqzmesmbus", "");
      WriteFile(die + "readqzmesmbus.replies", DoeReplies(DefaultIdentityResponse()));
    }
  }
}

}  // namespace

// ---- EEPROM ----

void PutEepromDword(SimEepromImage& image, uint32_t address, uint32_t value) {
  // Stores value little-endian, so 0x12345678 at 0x100 puts 0x78, 0x56, 0x34 and 0x12 at
  // 0x100-0x103.
  for (uint32_t b = 0; b < 4; ++b) image[address + b] = static_cast<uint8_t>(value >> (8 * b));
}

// Block 1 word 3 gives 0x5a000103.
uint32_t SimLogWord(unsigned block, unsigned word) { return 0x5a000000u | block << 8 | word; }

void PutEepromLog(SimEepromImage& image, unsigned blocks, unsigned partial) {
  image[0x1ffc] = static_cast<uint8_t>(blocks);
  // Blocks lie every 128 bytes from 0x400, with data words from offset 4. The full blocks hold 30
  // words each; the last block, index blocks, stores partial in its first byte and holds that many
  // words. The default (2, 5) fills 0x400 and 0x480, then puts 5 at 0x500 with words at
  // 0x504-0x514.
  for (unsigned j = 0; j <= blocks; ++j) {
    const uint32_t block = 0x400 + 128 * j;
    const unsigned words = j < blocks ? 30 : partial;
    if (j == blocks) image[block] = static_cast<uint8_t>(partial);
    for (unsigned k = 0; k < words; ++k) PutEepromDword(image, block + 4 + 4 * k, SimLogWord(j, k));
  }
}

uint32_t SimRecordDword(unsigned record, unsigned dword) {
  switch (dword) {
    case 0:
      return 0xe000 + record;  // error code
    case 1:
      return 0x65000000 + record;  // time
    case 2:
      return 0x34567800 + record;  // value, low half
    case 3:
      return 0x12;  // value, high half
    default:
      // Dwords 4-8 count on from record × 5, so record 2 gives 10 to 14.
      return record * 5 + (dword - 4);
  }
}

void PutEepromRecords(SimEepromImage& image, uint32_t count1, uint32_t count2) {
  PutEepromDword(image, 0x2000, count1);
  PutEepromDword(image, 0x2004, count2);
  // The sum is taken in 64 bits so it cannot wrap. At most 20 records of 9 dwords are written, 64
  // bytes apart from 0x2010; the default 15 + 9 = 24 writes records 0-19, the last at 0x24d0.
  const uint64_t total = std::min<uint64_t>(uint64_t{count1} + count2, 20);
  for (unsigned i = 0; i < total; ++i) {
    for (unsigned w = 0; w < 9; ++w) PutEepromDword(image, 0x2010 + 64 * i + 4 * w, SimRecordDword(i, w));
  }
}

SimEepromImage DefaultEepromImage() {
  SimEepromImage image;
  PutEepromLog(image, 2, 5);
  PutEepromRecords(image, 15, 9);
  return image;
}

std::string EepromReplies(const SimEepromImage& image) {
  // Each written byte adds its dword-aligned address, so the set orders the blocks and holds each
  // dword once.
  std::set<uint32_t> aligned;
  for (const auto& cell : image) aligned.insert(cell.first & ~3u);
  auto byteAt = [&](uint32_t address) {
    auto it = image.find(address);
    // Bytes never written read as 0xff.
    return it == image.end() ? 0xffu : unsigned{it->second};
  };
  std::string blocks;
  for (uint32_t address : aligned) {
    const std::string addr = Hex(address, "%llx");
    // Each dword gets a 1-byte read and a 4-byte read. The request shows bare hex, while the reply
    // pads the address to four digits. For example, log word 0x5a000200 at 0x504 answers request
    // 504 4 with 0x0504: 0x00 0x02 0x00 0x5a.
    blocks += "> " + addr + " 1\n0x" + Hex(address, "%04llx") + ": " + Hex(byteAt(address), "0x%02llx") + "\n";
    blocks += "> " + addr + " 4\n0x" + Hex(address, "%04llx") + ":";
    for (uint32_t b = 0; b < 4; ++b) blocks += " " + Hex(byteAt(address + b), "0x%02llx");
    blocks += "\n";
  }
  return blocks;
}

// ---- fuses ----

uint64_t FuseBits(const SimFuseRows& rows, const SimFuseRequest& r) {
  // A request holds start row, start bit, end row and end bit; both ends become positions row × 32
  // + bit, inclusive.
  const long long from = static_cast<long long>(r[0]) * 32 + r[1];
  const long long to = static_cast<long long>(r[2]) * 32 + r[3];
  uint64_t value = 0;
  // At most 64 bits are gathered, and fuse bit pos lands at bit pos - from; rows missing from the
  // table read as 0. On the default rows, request 764 14 764 15 gives 0x1.
  for (long long pos = from; pos <= to && pos - from < 64; ++pos) {
    auto row = rows.find(static_cast<int>(pos / 32));
    const uint32_t bits = row == rows.end() ? 0 : row->second;
    if ((bits >> (pos % 32)) & 1u) value |= uint64_t{1} << (pos - from);
  }
  return value;
}

std::vector<SimFuseRequest> CoefficientRequests() {
  // The list starts with two 2-bit fields of row 764, followed by the low and high 16-bit halves
  // of three rows from each start. That covers rows 774-794 and 798-803, 56 requests in all.
  std::vector<SimFuseRequest> requests = {{764, 14, 764, 15}, {764, 16, 764, 17}};
  for (int first : {774, 777, 780, 783, 786, 789, 792, 798, 801}) {
    for (int row = first; row < first + 3; ++row) {
      requests.push_back({row, 0, row, 15});
      requests.push_back({row, 16, row, 31});
    }
  }
  return requests;
}

std::string FuseReplies(const SimFuseRows& rows, const std::vector<SimFuseRequest>& extra) {
  std::vector<SimFuseRequest> requests = CoefficientRequests();
  requests.insert(requests.end(), extra.begin(), extra.end());
  std::set<SimFuseRequest> written;
  std::string blocks;
  for (const SimFuseRequest& r : requests) {
    // A request seen before is skipped, so an extra request equal to a default one adds no second
    // block.
    if (!written.insert(r).second) continue;
    blocks += "> " + std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " +
              std::to_string(r[3]) + "\n" + Hex(FuseBits(rows, r)) + "\n";
  }
  return blocks;
}

SimFuseRows DefaultFuseRows() {
  SimFuseRows rows;
  rows[764] = 1u << 14 | 1u << 16;  // scale factors 10 (group 6) and 100 (group 7)
  // Row 774 gets low half 0x04d2 and, being a multiple of 3, high half 0x8004, giving 0x800404d2.
  // Each later row adds 0x111 to the low half, so row 775 is 0x010505e3.
  uint32_t seed = 0x04d2;
  for (int row = 774; row <= 803; ++row) {
    const uint32_t low = seed;
    const uint32_t high = (row % 3 == 0) ? 0x8000u + (row - 770) : 0x0100u + (row - 770);
    rows[row] = high << 16 | low;
    seed += 0x111;
  }
  return rows;
}

// ---- registers ----

std::string RegisterReplies(const std::map<uint32_t, uint32_t>& registers) {
  std::string blocks;
  for (const auto& reg : registers) {
    const std::string addr = Hex(reg.first, "0x%08llx");
    // For example, register 0x00400be0 holding 0xc1f gives the request 0x00400be0 with the reply
    // 0x00400be0: val 0x00000c1f.
    blocks += "> " + addr + "\n" + addr + ": val " + Hex(reg.second, "0x%08llx") + "\n";
  }
  // The map yields blocks in address order, and the * block comes last, answering every other
  // request with ok.
  return blocks + "> *\nok\n";
}

std::map<uint32_t, uint32_t> DefaultRegisters() {
  return {
      {0x00400be0, 0x00000c1f},  // compute-core configuration id
      {0x00072008, 0x00000000},  // bank lock, free
      {0x0007200c, 0x00000000},  // bank index
      {0x00060010, 0x600d0010},  // inside the first banked window
      {0x000603fc, 0x00000011},  // just past the first window
      {0x00060400, 0x00000022},  // start of the second window
      {0x00062c00, 0x0000beef},  // just past the last window
  };
}

// ---- CXL ----

std::vector<uint8_t> DoeResponse(uint8_t opcode, uint8_t subOpcode, size_t length) {
  // The buffer starts zero-filled. length must be at least 10 for these writes, and byte 4 holds
  // the length in dwords: 12 for 48 bytes.
  std::vector<uint8_t> r(length, 0);
  r[0] = 0x00;
  r[1] = 0x1b;
  r[4] = static_cast<uint8_t>(length / 4);
  r[8] = opcode;
  r[9] = subOpcode;
  return r;
}

std::string DoeReplies(const std::vector<uint8_t>& response, uint32_t status) {
  // Offset 0x10 returns the status. Each complete dword of the response follows at 0x2000 +
  // offset, assembled little-endian, and trailing bytes short of a dword are left out. For the
  // default 48-byte response, request 0x2004 answers 0x0000000c.
  std::string blocks = "> 0x10\n" + Hex(status, "0x%08llx") + "\n";
  for (size_t at = 0; at + 4 <= response.size(); at += 4) {
    const uint32_t dword = response[at] | response[at + 1] << 8 | response[at + 2] << 16 |
                           static_cast<uint32_t>(response[at + 3]) << 24;
    blocks += "> " + Hex(0x2000 + at) + "\n" + Hex(dword, "0x%08llx") + "\n";
  }
  return blocks;
}

std::vector<uint8_t> DefaultIdentityResponse() {
  std::vector<uint8_t> r = DoeResponse(0, 1, 48);
  const std::string text = "QZC CXL DEV";
  for (size_t i = 0; i < text.size(); ++i) r[12 + i] = static_cast<uint8_t>(text[i]);
  r[28] = 0x98;  // id0: 0x1e98
  r[29] = 0x1e;
  r[32] = 0x02;  // id1
  r[33] = 0x00;  // id2: 0x1b00
  r[34] = 0x1b;
  r[35] = 0x10;  // id3: 0x0810
  r[36] = 0x08;
  for (int i = 0; i < 8; ++i) r[37 + i] = static_cast<uint8_t>(i + 1);  // serial bytes
  return r;
}

namespace simfiles {

void MemoryMachineFiles(SimMachineBuilder& sim) {
  const std::string debugfs = sim.root() + "/sys/kernel/debug/qzcd/";
  WriteFile(debugfs + "select_gpu_id", "");
  WriteFile(debugfs + "reg_dump", "");
  WriteFile(debugfs + "reg_dump.replies", RegisterReplies(DefaultRegisters()));
}

void MemoryBoardFiles(const SimBoard& board, const SimBoardDirs& dirs) {
  WriteAerFiles(dirs.pciDir);
  // Only die index 1 counts as the second die; any further die gets the first die's readings.
  for (size_t die = 0; die < dirs.dieDirs.size(); ++die) WriteDieFiles(board, dirs.dieDirs[die], die == 1);
  // Bound boards and virtual functions answer register reads on their own regdump, with a
  // configuration id value that differs from the machine-wide table.
  if (board.bound || board.isVf) {
    WriteFile(dirs.pciDir + "/regdump", "");
    WriteFile(dirs.pciDir + "/regdump.replies", RegisterReplies({{0x00400be0, 0x00000a1f}}));
  }
}

void MemoryExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
