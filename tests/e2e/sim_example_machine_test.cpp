// The committed example machine is what BuildExampleMachine makes: the demo,
// the end-to-end tests and the in-process tests see the same machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/qz_sim_machine.h"
#include "support/qz_test_support.h"

namespace {

namespace fs = std::filesystem;

// Relative path -> what it is: "link:<target>", "dir", or "file<mode bits>:<content>".
std::map<std::string, std::string> Describe(const std::string& root) {
  // Keys are relative paths in a std::map, so the two trees compare entry by entry whatever order
  // the directory walk yields.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The link test comes first because is_directory follows links, so a link to a folder would
    // otherwise be described as "dir".
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      struct stat st {};
      ::lstat(it->path().c_str(), &st);
      // Only the owner-execute bit is recorded, so other mode differences (group or other
      // permissions) never cause a mismatch.
      out[rel] = std::string("file") + ((st.st_mode & S_IXUSR) ? "+x" : "") + ":" + qztest::ReadFile(it->path());
    }
  }
  return out;
}

TEST(SimExampleMachine, CommittedTreeIsWhatTheBuilderMakes) {
  qztest::TempDir dir;
  qztest::BuildExampleMachine(dir.path());
  const auto built = Describe(dir.path());
  const auto committed = Describe(qztest::ExampleMachine());
  // This pass reports entries the builder made that are missing from the committed tree or differ
  // from it.
  for (const auto& [rel, what] : built) {
    auto it = committed.find(rel);
    if (it == committed.end()) {
      ADD_FAILURE() << "missing in sim/machines/example: " << rel;
    } else {
      EXPECT_EQ(it->second, what) << rel;
    }
  }
  // The second pass catches committed entries that the builder no longer makes.
  for (const auto& [rel, what] : committed) {
    EXPECT_TRUE(built.count(rel)) << "not made by BuildExampleMachine: " << rel;
  }
  // HasFailure covers both passes, so the hint to regenerate appears once, however many entries
  // differ.
  if (HasFailure()) {
    ADD_FAILURE() << "regenerate with: build/tests/qz_sim_example sim/machines/example";
  }
}

}  // namespace
