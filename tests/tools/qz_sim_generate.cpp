// Writes a generated simulated machine of identical two-die C-class boards
// into a folder, for the benchmark scripts:
//   qz_sim_generate <folder> <boards>   (1 to 256 boards)
// The folder must not exist yet or be empty.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/qz_sim_machine.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 3) {
    std::cerr << "usage: qz_sim_generate <folder> <boards>\n";
    return 1;
  }
  char* end = nullptr;
  const long boards = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || boards < 1 || boards > qztest::kMaxGeneratedBoards) {
    std::cerr << "boards must be a number from 1 to " << qztest::kMaxGeneratedBoards << "\n";
    return 1;
  }
  const fs::path target(argv[1]);
  std::error_code ec;
  if (fs::exists(target, ec) && !fs::is_empty(target, ec)) {
    std::cerr << target << " is not empty; nothing written\n";
    return 1;
  }
  qztest::SimMachineBuilder sim(target.string());
  qztest::AddTwoDieBoards(sim, static_cast<int>(boards));
  return 0;
}
