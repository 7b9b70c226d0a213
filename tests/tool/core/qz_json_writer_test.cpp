/*
 * Tests FormatJsonPretty and the two file writers, WriteJsonTextFile and WriteJsonTextFileAt. The
 * pretty form indents four blanks per level, keeps empty arrays and objects on one line, and has
 * no line end after the last brace. Files are created 0644 and truncated when they exist. A link,
 * FIFO or folder at the name makes the write fail at once.
 */
#include "core/qz_json_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/qz_test_support.h"

namespace {

TEST(JsonWriter, PrettyFormHasFourBlanksAndNoFinalLineEnd) {
  rapidjson::Document doc;
  // The last number is the largest unsigned 64-bit value and must come out digit for digit.
  doc.Parse(R"({"a":[1,[],{}],"b":{"c":"x\ny","d":18446744073709551615}})");
  EXPECT_EQ(FormatJsonPretty(doc), "{\n    \"a\": [\n        1,\n        [],\n        {}\n    ],\n"
                                   "    \"b\": {\n        \"c\": \"x\\ny\",\n        \"d\": 18446744073709551615\n"
                                   "    }\n}");
}

TEST(JsonWriter, FileIsCreatedWithMode0644AndTruncated) {
  qztest::TempDir dir;
  const std::string path = dir / "metrics-config.json";
  qztest::WriteFile(path, "a much longer old content");
  ::chmod(path.c_str(), 0600);
  // With umask 0 nothing is masked, so the 0644 seen is exactly the mode the writer asks for.
  const mode_t old = ::umask(0);
  const std::string fresh = dir / "fresh.json";
  const bool created = WriteJsonTextFile(fresh, "{}");
  ::umask(old);
  ASSERT_TRUE(created);
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The old 25-byte content is truncated, leaving only "{}".
  ASSERT_TRUE(WriteJsonTextFile(path, "{}"));
  EXPECT_EQ(qztest::ReadFile(path), "{}");
}

TEST(JsonWriter, ASymlinkIsNotFollowed) {
  qztest::TempDir dir;
  qztest::WriteFile(dir / "victim", "keep");
  qztest::MakeSymlink(dir / "victim", dir / "metrics-config.json");
  EXPECT_FALSE(WriteJsonTextFile(dir / "metrics-config.json", "{}"));
  EXPECT_EQ(qztest::ReadFile(dir / "victim"), "keep");
  EXPECT_TRUE(qztest::FileExists(dir / "metrics-config.json"));  // the link itself is left alone
}

TEST(JsonWriter, AFifoOrAFolderInPlaceFailsAtOnce) {
  qztest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "metrics-config.json").c_str(), 0644), 0);
  qztest::MakeDirs(dir / "folder.json");
  // Before, the write waited for a reader of the FIFO for ever.
  errno = 0;
  EXPECT_FALSE(WriteJsonTextFile(dir / "metrics-config.json", "{}"));
  // The open does not wait for a reader; it fails with ENXIO.
  EXPECT_EQ(errno, ENXIO);
  EXPECT_FALSE(WriteJsonTextFile(dir / "folder.json", "{}"));
  // Neither is removed as a file that was not written whole.
  EXPECT_TRUE(qztest::FileExists(dir / "metrics-config.json"));
  EXPECT_TRUE(qztest::FileExists(dir / "folder.json"));
}

TEST(JsonWriter, AFileBelowAHeldFolder) {
  qztest::TempDir dir;
  qztest::MakeDirs(dir / "out");
  QzFolder folder;
  ASSERT_EQ(OpenGivenFolder(dir / "out", &folder), 0);
  ASSERT_EQ(::rename((dir / "out").c_str(), (dir / "moved").c_str()), 0);
  // The file is made in the held folder after its rename, by descriptor rather than path.
  EXPECT_TRUE(WriteJsonTextFileAt(folder, "envinfo.json", "{}"));
  EXPECT_EQ(qztest::ReadFile(dir / "moved/envinfo.json"), "{}");
  qztest::MakeSymlink(dir / "victim", dir / "moved/link.json");
  EXPECT_FALSE(WriteJsonTextFileAt(folder, "link.json", "{}"));
  // The link dangles, and the writer neither follows it nor creates its target.
  EXPECT_FALSE(qztest::FileExists(dir / "victim"));
}

}  // namespace
