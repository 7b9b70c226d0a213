// Attribute files of the power and internal power-management services.
//
// Every board with a readable attribute folder gets the set of its kind:
// N-class (family 1) boards the N-class set, every other board the C-class
// set (so a family-3 board or a virtual function shows that the services
// refuse it, not that a file is missing). The line layouts follow the board:
// ISA 15.0, two dies, the E variant (0x0a07) and single-way boards (types
// 23 and 18) each have their own. Values differ a little between dies so
// that tests can tell which die was read.
#include <string>
#include <vector>

#include "support/qz_sim_files.h"
#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace qztest {
namespace simfiles {

namespace {

std::string N(long value) { return std::to_string(value); }

// "> <command>" then the reply lines.
std::string Block(const std::string& command, const std::string& reply) { return "> " + command + "\n" + reply; }

// A command attribute that keeps showing its reading whatever is written.
void WriteReadingWithAnyCommand(const std::string& path, const std::string& reading) {
  WriteFile(path, reading);
  WriteFile(path + ".replies", Block("*", reading));
}

struct Rail {
  const char* name;
  long millivolts;
  long milliamps;
};

// The rail lines of a die, in the driver's order for the board.
std::vector<Rail> RailsOf(const SimBoard& b) {
  const bool isa15 = b.isaMajor == 15 && b.isaMinor == 0;
  if (b.family == 1) return {{"soc", 850, 9800}, {"core", 780, 35600}, {"hbm", 1200, 5200}};
  if (b.dies == 2) {
    return {{"soc", 850, 12500}, {"core", 800, 48000}, {"hbm", 1200, 6200},
            {"pcie", 900, 2100}, {"hbm2", 1200, 6100}, {"pcie2", 900, 2050}};
  }
  if (isa15) return {{"soc", 850, 12500}, {"core", 800, 48000}, {"hbm1", 1200, 6200}, {"hbm2", 1200, 6100}};
  return {{"soc", 850, 12500}, {"core", 800, 48000}, {"hbm", 1200, 6200}, {"pcie", 900, 2100}};
}

void RailFiles(const SimBoard& b, const std::string& dir, int die) {
  std::string vol;
  std::string cur;
  std::string pow;
  for (const Rail& r : RailsOf(b)) {
    const long mv = r.millivolts + die * 5;
    const long ma = r.milliamps + die * 100;
    vol += std::string(r.name) + ": " + N(mv) + "\n";
    cur += std::string(r.name) + ": " + N(ma) + "\n";
    pow += std::string(r.name) + ": " + N(mv * ma / 1000) + "\n";
  }
  WriteReadingWithAnyCommand(dir + "showpmbusvol", vol);
  WriteFile(dir + "showpmbuscur", cur);
  WriteFile(dir + "showpmbuspower", pow);
}

void BoardPowerFile(const SimBoard& b, const std::string& dir) {
  std::string text;
  if (b.family != 1) {
    text = "PCIe slot: 12010 5400 64854\n";
    if (b.boardType != 23 && b.boardType != 18) {
      text += "12V connector 1: 11980 10250 122795\n12V connector 2: 11990 9870 118341\n";
    }
  } else if (b.device == 0x0a07) {
    text = "voltage: 12010\ncurrent: 4200\npower: 50442\n";
  } else {
    text =
        "way0 voltage: 12020\nway1 voltage: 11990\nway0 current: 3500\nway1 current: 3200\n"
        "way0 power: 42070\nway1 power: 38368\n";
  }
  WriteFile(dir + "showboardpowerinfo", text);
}

void IpPowerStateFile(const SimBoard& b, const std::string& dir) {
  std::string text;
  if (b.family == 1) {
    text = "dla: 5\nvpue: 3\nvpud: 15\nhbm: 1\ng2d: 0\ndma: 31\n";
  } else if (b.isaMajor == 15 && b.isaMinor == 0) {
    text = "ycore: 1\nhbm: 1\n";
  } else {
    text = "ycore: 1\nvpue: 1\nvpud: 165\nhbm: 1\n";
  }
  WriteFile(dir + "ippowerstate", text);
}

// Requests of "readpd" and the readings they select.
void ReadPdFile(const std::string& dir, int die) {
  WriteFile(dir + "readpd", "0\n");
  WriteFile(dir + "readpd.replies", Block("0 0", N(1523 + die) + "\n") + Block("0 1", N(1498 + die) + "\n") +
                                        Block("1 0", N(736 + die) + "\n") + Block("1 1", N(741 + die) + "\n") +
                                        Block("2 0", "not support\n"));
}

void ShowVcFile(const SimBoard& b, const std::string& dir, int die) {
  auto reply = [&](long mv, long ma) { return "voltage: " + N(mv + die * 5) + "\ncurrent: " + N(ma) + "\n"; };
  std::string blocks;
  if (b.family == 1) {
    blocks = Block("dla 0", reply(780, 12400)) + Block("soc 0", reply(850, 9800)) + Block("vpue 0", reply(780, 3100)) +
             Block("g2d 0", reply(780, 900));
  } else {
    blocks = Block("ycore 0", reply(800, 41250)) + Block("soc 0", reply(850, 12400)) +
             Block("dnoc 0", reply(850, 3600)) + Block("g2d 0", "not support\n");
  }
  WriteFile(dir + "showvc", "");
  WriteFile(dir + "showvc.replies", blocks);
}

// The coarse gating of the compute core: both states for every command.
void CgcgControlFile(const std::string& dir) {
  auto reading = [](int cgcg, int cgls) { return "ycore cgcg: " + N(cgcg) + "\nycore cgls: " + N(cgls) + "\n"; };
  WriteFile(dir + "cgcgcontrol", reading(1, 1));
  std::string blocks;
  for (int cgcg = 0; cgcg <= 1; ++cgcg) {
    for (int cgls = 0; cgls <= 1; ++cgls) blocks += Block("ycore " + N(cgcg) + " " + N(cgls), reading(cgcg, cgls));
  }
  WriteFile(dir + "cgcgcontrol.replies", blocks);
}

// The DIDT controller's sub-commands ("didtctl" is shared with the device
// operation service: exact blocks only, appended).
void DidtBlocks(const std::string& dir, int die) {
  const std::string didtConfig = "didt enable: 1\nthreshold: 850\nwindow: 16\nstep: 4\nmax throttle: 50\nstatus: 0\n";
  const std::string ddcConfig = "ddc enable: 1\nddc threshold: 900\nddc window: 32\nddc value: " + N(118 + 3 * die) +
                                "\nddc step: 2\nddc status: 0\n";
  AppendReplies(dir + "didtctl",
                Block("9", "didt value: " + N(37 + 4 * die) + "\n") + Block("3", didtConfig) + Block("1", ddcConfig) +
                    Block("5", "kp: 10\nki: 2\nkd: 1\ntarget: 950\nlimit: 1000\n") +
                    Block("7", "hysteresis: 5\nramp up: 20\nramp down: 40\nfilter: 3\n") + Block("8 40", "ok\n") +
                    Block("0 1 900 32 2", "ok\n") + Block("0 0 900 32 2", "ok\n") + Block("2 1 850 16 4 50", "ok\n") +
                    Block("2 0 850 16 4 50", "ok\n") + Block("0 1 2 3 5", "ok\n") + Block("4 10 2 1 950 1000", "ok\n") +
                    Block("6 5 20 40 3", "ok\n"));
}

void DpmFiles(const SimBoard& b, const std::string& dir) {
  const bool isa15 = b.isaMajor == 15 && b.isaMinor == 0;
  const char* const control = isa15 ? "ycore: 0 15 1 100 0\nmc: 0 3 1 100 0\nsoc: 0 3 1 100 0\ndnoc: 0 3 1 100 0\n"
                                      "eth: 0 3 1 100 0\n"
                                    : "ycore: 0 15 1 100 0\nmc: 0 3 1 100 0\nsoc: 0 3 1 100 0\ndnoc: 0 3 1 100 0\n"
                                      "vpue: 0 3 1 100 0\nvpud: 0 3 1 100 0\n";
  WriteFile(dir + "dpmctl", control);
  WriteReadingWithAnyCommand(dir + "dpmusage", isa15 ? "ycore: 1\nmc: 1\nsoc: 0\ndnoc: 1\n"
                                                     : "ycore: 1\nmc: 1\nsoc: 0\ndnoc: 1\nvpue: 0\nvpud: 1\nccx: 1\n");
  WriteReadingWithAnyCommand(dir + "eeprom_margin_ctrl",
                             "item1 enable: 1\nitem1 value: 100\nitem3 enable: 0\nitem3 value: 120\n");
  WriteFile(dir + "pow_persist_ctrl", "power persist: 1\n");
}

}  // namespace

void PowerMachineFiles(SimMachineBuilder& /*sim*/) {}

void PowerBoardFiles(const SimBoard& b, const SimBoardDirs& dirs) {
  for (size_t die = 0; die < dirs.dieDirs.size(); ++die) {
    const std::string& dir = dirs.dieDirs[die];
    const int d = static_cast<int>(die);
    RailFiles(b, dir, d);
    IpPowerStateFile(b, dir);
    ReadPdFile(dir, d);
    ShowVcFile(b, dir, d);
    WriteFile(dir + "capability", "capability: 7\n");
    WriteReadingWithAnyCommand(dir + "dpmfeature", "deep sleep: 83\ndpm: 127\nspread spectrum: 16\nfeature: 248\n");
    WriteReadingWithAnyCommand(dir + "mgcgcontrol", b.family == 1 ? "all: 1\n" : "all: 1\nycore: 1\n");
    if (b.family == 1) {
      WriteFile(dir + "readdrm", "drm: 12\n");
    } else {
      WriteFile(dir + "readdrm", "drm0: 4\ndrm1: " + N(7 + d) + "\n");
      WriteFile(dir + "powertest", "0\n");
      CgcgControlFile(dir);
      DidtBlocks(dir, d);
      DpmFiles(b, dir);
    }
    if (die == 0) {
      BoardPowerFile(b, dir);
      WriteFile(dir + "pcipowerstate.replies", Block("0", "D0\n") + Block("1", "D3hot\n") + Block("2", "D3cold\n"));
    }
  }
}

void PowerExampleFiles(SimMachineBuilder& /*sim*/) {}

}  // namespace simfiles
}  // namespace qztest
