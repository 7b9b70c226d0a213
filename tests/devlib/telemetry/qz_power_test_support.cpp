/*
 * Builds the variant machine and implements the helpers of the power fixtures: paths of a die's
 * attributes, the simulator's write log read back as lines or removed, and a check of one call's
 * code together with exactly the writes it made. The write log is one file at the machine root,
 * and ExpectCall removes it before each call, so only that call's writes are compared.
 * PowerVariantTest builds the variant machine into its directory before it starts the library on
 * it.
 */
#include "devlib/telemetry/qz_power_test_support.h"

#include <cstdio>
#include <sstream>

#include "qzsml.h"

namespace powertest {

namespace {

// Die 0 maps to "/smi/", and every other value, 1 or not, maps to "/smi1/".
std::string DieFolder(int die) { return die == 0 ? "/smi/" : "/smi1/"; }

}  // namespace

// By the header's indexes, the seven plain boards become devices 0 to 6, the VF listed by the
// bound parent becomes 7, the lone VF becomes 8 and the bound parent itself becomes 100.
void BuildVariantMachine(const std::string& root) {
  using qztest::SimBoard;
  qztest::SimMachineBuilder sim(root);
  auto board = [](const char* busId) {
    SimBoard b;
    b.busId = busId;
    return b;
  };
  SimBoard isa15 = board("0000:10:00.0");
  isa15.isaMajor = 15;
  sim.AddBoard(isa15);
  SimBoard isa16 = board("0000:11:00.0");
  isa16.isaMajor = 16;
  sim.AddBoard(isa16);
  SimBoard eVariant = board("0000:12:00.0");
  eVariant.vendor = 0x2020;
  eVariant.device = 0x0a07;
  eVariant.family = 1;
  sim.AddBoard(eVariant);
  SimBoard vVariant = board("0000:13:00.0");
  vVariant.device = 0x0a03;
  vVariant.family = 1;
  sim.AddBoard(vVariant);
  SimBoard type23 = board("0000:14:00.0");
  type23.boardType = 23;
  sim.AddBoard(type23);
  SimBoard type18 = board("0000:15:00.0");
  type18.boardType = 18;
  sim.AddBoard(type18);
  SimBoard family3 = board("0000:16:00.0");
  family3.family = 3;
  sim.AddBoard(family3);
  SimBoard parent = board("0000:80:00.0");
  parent.bound = true;
  parent.layoutNode = SimBoard::kNoNode;
  parent.vfs = {{0, "0000:80:00.1", true}};
  sim.AddBoard(parent);
  SimBoard vf = board("0000:80:00.1");
  vf.device = 0x4019;
  vf.isVf = true;
  vf.rootPort = "0000:00:08.0";
  sim.AddBoard(vf);
  SimBoard alone = board("0000:90:00.0");
  alone.device = 0x4019;
  alone.isVf = true;
  sim.AddBoard(alone);
}

std::string PowerExampleTest::Attr(const std::string& busId, int die, const std::string& name) const {
  return root() + "/sys/bus/pci/devices/" + busId + DieFolder(die) + name;
}

std::vector<std::string> PowerExampleTest::Writes() const {
  std::vector<std::string> lines;
  std::istringstream in(qztest::ReadFile(root() + "/sim-writes.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The return of std::remove is ignored, so a log that does not exist yet raises no failure.
void PowerExampleTest::ClearWrites() const { std::remove((root() + "/sim-writes.log").c_str()); }

void PowerExampleTest::ExpectCall(const std::string& name, const std::function<QzSmlReturn()>& call, QzSmlReturn rc,
                                  const Lines& writes) const {
  // The log is cleared first so that writes from earlier calls cannot match or spoil `writes`.
  ClearWrites();
  EXPECT_EQ(call(), rc) << name;
  EXPECT_EQ(Writes(), writes) << name;
}

void PowerVariantTest::SetUp() {
  BuildVariantMachine(dir_.path());
  library_ = std::make_unique<qztest::SimLibraryGuard>(dir_.path());
  ASSERT_EQ(library_->startCode(), QZ_SML_SUCCESS);
}

std::string WriteLine(const std::string& busId, int die, const std::string& name, const std::string& text) {
  // Unlike Attr, the path has no root in front, and a tab joins it to the text:
  // WriteLine("0000:1a:00.0", 1, "x", "5") gives "sys/bus/pci/devices/0000:1a:00.0/smi1/x\t5".
  return "sys/bus/pci/devices/" + busId + DieFolder(die) + name + "\t" + text;
}

std::string BusId(int device) {
  QzSmlDeviceInfo info{};
  // Any failed lookup, such as an index with no device, gives the empty string.
  if (qzSmlExGetDeviceInfo(device, &info) != QZ_SML_SUCCESS) return "";
  return info.busId;
}

}  // namespace powertest
