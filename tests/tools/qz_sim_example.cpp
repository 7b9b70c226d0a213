// Writes the example simulated machine into a folder:
//   qz_sim_example sim/machines/example
// An existing folder is replaced only when it looks like a machine root (it
// holds sys/bus/pci) or is empty.
#include <filesystem>
#include <iostream>

#include "support/qz_sim_machine.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::cerr << "usage: qz_sim_example <folder>\n";
    return 1;
  }
  const fs::path target(argv[1]);
  std::error_code ec;
  if (fs::exists(target, ec)) {
    if (!fs::is_empty(target, ec) && !fs::exists(target / "sys/bus/pci", ec)) {
      std::cerr << target << " is not a simulated machine; nothing written\n";
      return 1;
    }
    fs::remove_all(target, ec);
    if (ec) {
      std::cerr << "cannot remove " << target << ": " << ec.message() << "\n";
      return 1;
    }
  }
  qztest::BuildExampleMachine(target.string());
  return 0;
}
