/*
 * Runs the simulator binary with "-L" under bad values of QZ_SIM_ROOT and checks that it stops
 * with status 1 and names the variable. It also searches the raw bytes of the product binary and
 * the simulator binary to check that only the simulator carries the variable's name.
 */
#include <gtest/gtest.h>

#include "support/qz_test_support.h"

namespace {

TEST(SimGuard, RefusesWithoutRoot) {
  qztest::RunOptions options;
  options.unset = {"QZ_SIM_ROOT"};
  auto result = qztest::RunProgram(qztest::SimBinary(), {"-L"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("QZ_SIM_ROOT"), std::string::npos);
  EXPECT_EQ(result.out, "");
}

TEST(SimGuard, RefusesARootThatIsNotAFolder) {
  qztest::TempDir dir;
  qztest::WriteFile(dir / "file", "");
  // The empty string, a path that does not exist and a regular file each count as a root that is
  // not a folder.
  for (const std::string& root : {std::string(""), dir / "missing", dir / "file"}) {
    auto result = qztest::RunSim(root, {"-L"});
    EXPECT_EQ(result.status, 1) << root;
    EXPECT_NE(result.err.find("QZ_SIM_ROOT"), std::string::npos) << root;
  }
}

TEST(SimGuard, RefusesTheRealRootHoweverItIsSpelled) {
  qztest::TempDir dir;
  qztest::MakeSymlink("/", dir / "to-root");
  // "/.", "/tmp/.." and a link to "/" are all the real root spelled differently, so the guard must
  // catch the folder they resolve to, not just the text "/".
  for (const std::string& root : {std::string("/"), std::string("/."), std::string("/tmp/.."), dir / "to-root"}) {
    auto result = qztest::RunSim(root, {"-L"});
    EXPECT_EQ(result.status, 1) << root;
    EXPECT_EQ(result.err, "qzreport-sim: QZ_SIM_ROOT must not be the real root folder\n") << root;
    EXPECT_EQ(result.out, "") << root;
  }
}

TEST(SimGuard, ProductHasNoRedirect) {
  // The product binary must not even contain the variable's name.
  std::string binary = qztest::ReadFile(qztest::ProductBinary());
  ASSERT_FALSE(binary.empty());
  EXPECT_EQ(binary.find("QZ_SIM_ROOT"), std::string::npos);
  std::string sim = qztest::ReadFile(qztest::SimBinary());
  // Finding the name in the simulator shows the byte search works, so its absence from the product
  // binary means something.
  EXPECT_NE(sim.find("QZ_SIM_ROOT"), std::string::npos);
}

}  // namespace
