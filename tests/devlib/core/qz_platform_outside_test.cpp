// Attribute files in a folder named from outside (ROOT_PATH_REG_DUMP): used
// as they stand, never following a link in place of the file, never created.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/qz_platform.h"
#include "support/qz_test_support.h"

namespace {

using qzsml::platform::ReadOutsideAttribute;
using qzsml::platform::WriteOutsideAttribute;
using qztest::ReadFile;
using qztest::WriteFile;

TEST(OutsideAttributes, RealFilesWithoutRoot) {
  qzsml::platform::SetSimRootForTesting("");
  qztest::TempDir dir;
  WriteFile(dir / "reg_dump", "old text\n");
  EXPECT_EQ(WriteOutsideAttribute(dir / "reg_dump", "0x1\n"), 0);
  EXPECT_EQ(ReadFile(dir / "reg_dump"), "0x1\n");
  std::string text;
  ASSERT_TRUE(ReadOutsideAttribute(dir / "reg_dump", &text));
  EXPECT_EQ(text, "0x1\n");

  EXPECT_EQ(WriteOutsideAttribute(dir / "missing", "0x1\n"), 4);
  EXPECT_FALSE(qztest::FileExists(dir / "missing"));
  WriteFile(dir / "target", "kept\n");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(WriteOutsideAttribute(dir / "link", "0x1\n"), 4);
  EXPECT_FALSE(ReadOutsideAttribute(dir / "link", &text));
  EXPECT_EQ(ReadFile(dir / "target"), "kept\n");
}

TEST(OutsideAttributes, SimulatedRootKeepsRepliesAndLogButDoesNotMap) {
  qztest::TempDir root;
  qztest::TempDir elsewhere;
  qztest::SimRootGuard guard(root.path());
  const std::string inside = root / "alt/reg_dump";
  WriteFile(inside, "");
  WriteFile(inside + ".replies", "> 0x00000010\nval 0x7\n");
  WriteFile(elsewhere / "reg_dump", "");
  EXPECT_EQ(WriteOutsideAttribute(inside, "0x00000010\n"), 0);
  std::string reply;
  ASSERT_TRUE(ReadOutsideAttribute(inside, &reply));
  EXPECT_EQ(reply, "val 0x7\n");
  EXPECT_EQ(WriteOutsideAttribute(inside, "0x00000014\n"), 5);  // no block: the driver refuses
  // The simulated platform never writes outside its root, and the path of
  // a folder from outside is not put under the root.
  EXPECT_EQ(WriteOutsideAttribute(elsewhere / "reg_dump", "0x1\n"), 4);
  EXPECT_EQ(ReadFile(elsewhere / "reg_dump"), "");
  EXPECT_EQ(WriteOutsideAttribute("/alt/reg_dump", "0x1\n"), 4);
  EXPECT_EQ(ReadFile(root / "sim-writes.log"), "alt/reg_dump\t0x00000010\nalt/reg_dump\t0x00000014\n" +
                                                   elsewhere.path().substr(1) + "/reg_dump\t0x1\n" +
                                                   "alt/reg_dump\t0x1\n");
}

}  // namespace
