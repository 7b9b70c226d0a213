// The generator of the benchmarks' machines: how many boards it takes.
#include <gtest/gtest.h>

#include <string>

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

// Making 256 boards takes about a minute, so the limit is checked at the
// door: a count within it meets the next check (the folder must be empty).
TEST(SimGenerate, TakesUpTo256Boards) {
  qztest::TempDir dir;
  qztest::WriteFile(dir / "full/file", "");
  const std::string tooMany = "boards must be a number from 1 to 256\n";
  const std::string notEmpty = "\"" + dir / "full" + "\" is not empty; nothing written\n";
  const struct {
    const char* boards;
    std::string err;
  } cases[] = {{"0", tooMany}, {"1", notEmpty}, {"256", notEmpty}, {"257", tooMany}, {"64x", tooMany}};
  for (const auto& c : cases) {
    auto result = qztest::RunProgram(QZ_SIM_GENERATE, {dir / "full", c.boards});
    EXPECT_EQ(result.status, 1) << c.boards;
    EXPECT_EQ(result.err, c.err) << c.boards;
  }
  EXPECT_EQ(qztest::FolderEntries(dir / "full"), std::vector<std::string>{"file"});
}

}  // namespace
