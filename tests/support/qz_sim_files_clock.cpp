// Attribute files of the clock and DPM services, per board kind: N-class
// (chip family 1), C-class ISA 10, C-class ISA 15.0, C-class with the
// fine-divider PLL only (ISA 15.5 and 16), and chip family 3. Every die
// folder gets its own values (die 1 runs 100 MHz lower).
#include <sstream>
#include <string>
#include <vector>

#include "support/qz_sim_files.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

namespace {

// What the driver of one board kind offers.
struct ClockKind {
  int family = 2;
  bool isa15 = false;    // ISA 15.0 exactly
  bool finePll = false;  // ISA 15.0, 15.5 or 16
};

ClockKind KindOf(const SimBoard& b) {
  ClockKind k;
  const int idFamily = (b.device >> 8) == 0x0a ? 1 : 2;
  const int major = b.isaMajor >= 0 ? b.isaMajor : b.family == 1 ? 0 : b.family == 3 ? 20 : 10;
  if (b.family == 0 || major == 16) {
    k.family = idFamily;
  } else {
    k.family = major == 0 ? 1 : major == 20 ? 3 : 2;
  }
  k.isa15 = major == 15 && b.isaMinor == 0;
  k.finePll = major == 15 || major == 16;
  return k;
}

// A clock domain of the listing: its name, its clocks at die 0 (MHz), and
// the number of levels the driver measures and sets.
struct ClockDomain {
  const char* name;
  std::vector<int> clocks;
  int levels;
};

std::vector<ClockDomain> ClockDomains(const ClockKind& k) {
  if (k.family == 1) {
    return {{"csc", {1000, 800, 600, 400}, 4},
            {"dla", {1200, 800}, 2},
            {"mc", {1600, 1200, 800}, 3},
            {"vpue", {900, 800, 700, 600, 500, 400, 300, 200}, 8},
            {"vpud", {800, 600, 400, 200}, 4},
            {"soc", {800}, 1},
            {"dnoc", {1000}, 1},
            {"gpu", {1200}, 1},
            {"ccx", {1500, 1200, 900, 600}, 4}};
  }
  if (k.isa15) {
    return {{"csc", {1800, 1700, 1600, 1500, 1400, 1300, 1200, 1100, 1000}, 9},
            {"ycore", {1600}, 1},
            {"soc", {1200, 1100, 1000, 900, 800, 700}, 6},
            {"dnoc", {1400, 1000}, 2}};
  }
  return {{"csc", {1500, 1200, 900, 600}, 4},
          {"ycore", {1800}, 1},
          {"mc0", {1600, 800}, 2},
          {"mc1", {1600, 800}, 2},
          {"vpue", {1000}, 1},
          {"vpud", {1100, 900, 700, 500}, 4},
          {"soc", {1000}, 1},
          {"dnoc", {1200}, 1},
          {"ccx", {1400}, 1}};
}

// A DPM slot as the driver lists it: name, values per level at die 0.
struct DpmSlot {
  const char* name;
  std::vector<int> clocks;    // MHz
  std::vector<int> voltages;  // mV
  int level;                  // current performance level
  int usable;                 // "dpmcount": number of usable levels
};

std::vector<int> Steps(int first, int step, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(first + i * step);
  return v;
}

// Slots with lines, in slot order.
std::vector<DpmSlot> DpmSlots(const ClockKind& k) {
  const DpmSlot dla{"dla", Steps(400, 100, 8), Steps(650, 25, 8), 2, 8};
  const DpmSlot ycore{"ycore", Steps(300, 100, 16), Steps(600, 20, 16), 9, 16};
  const DpmSlot mc{"mc", {800, 1200, 1600, 2000}, {700, 750, 800, 850}, 3, 4};
  const DpmSlot soc{"soc", {600, 800, 1000, 1200}, {650, 700, 750, 800}, 1, 4};
  const DpmSlot dnoc{"dnoc", {700, 900, 1100, 1300}, {650, 700, 750, 800}, 2, 4};
  const DpmSlot vpue{"vpue", {500, 700, 900, 1100}, {600, 650, 700, 750}, 0, 4};
  const DpmSlot vpud{"vpud", {500, 700, 900, 1100}, {600, 650, 700, 750}, 0, 4};
  const DpmSlot ccx{"ccx", {800, 1000, 1200, 1400}, {650, 700, 750, 800}, 3, 4};
  const DpmSlot g2d{"g2d", {400, 600, 800, 1000}, {600, 650, 700, 750}, 1, 4};
  const DpmSlot eth{"eth", {500, 625, 750, 875}, {700, 720, 740, 760}, 2, 4};
  if (k.family == 1) return {dla, mc, soc, dnoc, vpue, vpud, ccx, g2d};
  if (k.isa15) return {ycore, mc, soc, dnoc, eth};
  if (k.family == 2) return {ycore, mc, soc, dnoc, vpue, vpud, ccx};
  return {dla, ycore, mc, soc, dnoc, vpue, vpud, ccx, g2d, eth};
}

std::string Join(const std::vector<int>& values, int delta = 0) {
  std::ostringstream out;
  for (size_t i = 0; i < values.size(); ++i) out << (i == 0 ? "" : " ") << values[i] + delta;
  return out.str();
}

// The driver answers "> *" with the listing unchanged (for attributes that
// only this area writes).
void WriteListing(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  WriteFile(path + ".replies", "> *\n" + text);
}

void WriteClockFiles(const ClockKind& k, const std::string& dir, int die) {
  const std::vector<ClockDomain> domains = ClockDomains(k);
  const int delta = -100 * die;
  std::string clocks;
  std::string status;
  for (const ClockDomain& d : domains) {
    clocks += std::string(d.name) + " clock: " + Join(d.clocks, delta) + "\n";
    std::vector<int> running(d.clocks.size(), 0);
    running[0] = 1;
    status += std::string(d.name) + " status: " + Join(running) + "\n";
  }
  // "showclocks": the listing; "4" adds the status lines; "5" lists the VCO
  // paths; "<name> 3 <level>" answers the domain's VCO in kHz; a setting
  // line answers the listing.
  std::string replies = "> 4\n" + clocks + status + "> 5\n";
  for (const ClockDomain& d : domains) replies += std::string(d.name) + " vco_path: 0\n";
  for (const ClockDomain& d : domains) {
    const std::string vco = k.finePll ? "2000000" : std::string(d.name) == "csc" ? "7000000" : "6000000";
    for (int level = 0; level < d.levels; ++level) {
      replies += "> " + std::string(d.name) + " 3 " + std::to_string(level) + "\n" + d.name + " vco: " + vco + "\n";
    }
  }
  replies += "> *\n" + clocks;
  WriteFile(dir + "showclocks", clocks);
  WriteFile(dir + "showclocks.replies", replies);

  // "clkdebug": enable (1 0), measure (1 2: the clock in MHz), disable (1 1).
  std::string debug;
  for (const ClockDomain& d : domains) {
    for (int level = 0; level < d.levels; ++level) {
      const std::string head = "> " + std::string(d.name) + " " + std::to_string(level) + " 1 ";
      const int measured = d.clocks[static_cast<size_t>(level) < d.clocks.size() ? level : 0] + delta - 3;
      debug += head + "0\n" + head + "2\n" + std::to_string(measured) + "\n" + head + "1\n";
    }
  }
  WriteFile(dir + "clkdebug", "");
  WriteFile(dir + "clkdebug.replies", debug);

  if (k.family == 1) return;
  if (k.isa15) {
    WriteListing(dir + "showspreadspectrum", "csc: 1 30 5000 0\nycore: 1 25 5000 0\ndnoc: 0 0 0 0\nsoc: 1 20 4000 1\n");
  } else {
    WriteListing(dir + "showspreadspectrum",
                 "csc: 1 30 5000 0\nycore: 1 25 5000 0\nvpue: 0 0 0 1\nvpud: 0 0 0 1\nsoc: 1 20 4000 1\n"
                 "dnoc: 0 0 0 0\n");
  }
  WriteFile(dir + "pmdecsrc", "pm decrease sources: " + std::to_string(die == 0 ? 18 : 36) + "\n");
}

void WriteDpmFiles(const ClockKind& k, const std::string& dir, int die) {
  const std::vector<DpmSlot> slots = DpmSlots(k);
  const int delta = -100 * die;
  std::string clocks;
  std::string voltages;
  std::string levels;
  std::string usable;
  for (const DpmSlot& s : slots) {
    clocks += std::string(s.name) + ": " + Join(s.clocks, delta) + "\n";
    voltages += std::string(s.name) + ": " + Join(s.voltages) + "\n";
    levels += std::string(s.name) + ": " + std::to_string(s.level) + "\n";
    if (k.family != 1 && std::string(s.name) != "dla" && std::string(s.name) != "g2d") {
      usable += std::string(s.name) + ": " + std::to_string(s.usable) + "\n";
    }
  }
  WriteFile(dir + "showclkrange", clocks);
  WriteFile(dir + "showvoltagerange", voltages);
  WriteFile(dir + "showperflevel", levels);
  WriteFile(dir + "setperflevel", "");
  if (k.family == 1) {
    WriteFile(dir + "groupdpm", "0\n");
    WriteListing(dir + "dpminterval", "dpm interval: 20\n");
    return;
  }
  WriteListing(dir + "dpmcount", usable);
  WriteListing(dir + "dpminterval", "dpm interval: 10\n");

  // "counterctl" (shared with the device operations): "0 0" answers one line
  // of per-level counters per counted group; "0 1 <domain>" picks the
  // counted domain.
  std::string counters;
  int group = 0;
  for (const char* name : {"ycore", "mc", "soc", "dnoc", "vpue", "vpud", "ccx"}) {
    if (k.isa15 && group >= 4) break;
    const int n = group == 0 ? 16 : 8;
    std::vector<int> values;
    for (int i = 0; i < n; ++i) values.push_back((group + 1) * 1000 + i * 37 + die);
    counters += std::string(name) + ": " + Join(values) + "\n";
    ++group;
  }
  std::string blocks = "> 0 0\n" + counters;
  for (const DpmSlot& s : slots) {
    const std::string name = s.name;
    if (name == "dla" || name == "g2d") continue;
    blocks += "> 0 1 " + name + "\n";
  }
  AppendReplies(dir + "counterctl", blocks);
}

}  // namespace

void ClockMachineFiles(SimMachineBuilder& /*sim*/) {}

void ClockBoardFiles(const SimBoard& board, const SimBoardDirs& dirs) {
  const ClockKind kind = KindOf(board);
  for (size_t die = 0; die < dirs.dieDirs.size(); ++die) {
    WriteClockFiles(kind, dirs.dieDirs[die], static_cast<int>(die));
    WriteDpmFiles(kind, dirs.dieDirs[die], static_cast<int>(die));
  }
}

void ClockExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
