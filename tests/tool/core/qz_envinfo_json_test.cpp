/*
 * Checks how WriteEnvInfoJson joins the text a run leaves in a held QzFolder into one
 * envinfo.json, written back into that same folder, and how AddEnvInfoFileJson adds a single file
 * to a rapidjson root. Each test fills a qztest::TempDir and holds it through Held. It then calls
 * the writer and either compares the written bytes exactly or parses them back. The expected texts
 * fix the member order: listed CSV files in list order, then whichever .txt files exist, then a
 * deviceinfos array that is always present. A failed write shows up as one stderr line and, where
 * checked, a false return.
 */
#include "core/qz_envinfo_json.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/qz_test_support.h"

namespace {

using qztest::ReadFile;
using qztest::WriteFile;

// The folder at `path`, held as the run holds its output folder.
QzFolder Held(const std::string& path) {
  // EXPECT rather than ASSERT, so a folder that fails to open is still returned and the test goes
  // on to fail at its later checks.
  QzFolder folder;
  EXPECT_EQ(OpenGivenFolder(path, &folder), 0) << path;
  return folder;
}

class EnvInfoJson : public ::testing::Test {
 protected:
  qztest::TempDir dir_;
  // Built anew on each call, so a second call gives an untouched copy to compare with the one
  // handed to the writer. deviceinfo_1_0.csv is listed but left unwritten in the first test, so a
  // listed file that is missing is skipped.
  std::vector<std::string> List() const {
    return {"commoninfo.csv", "server_info.csv", "env_variable_info.csv", "pip_info.csv",
            "deviceinfo_0_0.csv", "deviceinfo_1_0.csv", "deviceinfo_12_1.csv"};
  }
};

TEST_F(EnvInfoJson, JoinsTheFilesOfAFolder) {
  // commoninfo lines drop their first field: the key runs to the last comma and the value follows
  // it, so "host,a,b,c" gives "a,b": "c". With one comma, the part after it is both key and value
  // ("single,only" gives "only": "only"). A line without a comma is used whole for both.
  WriteFile(dir_ / "commoninfo.csv", "os,name,Ubuntu 22.04\nhost,a,b,c\nsingle,only\nnocomma\n");
  // server_info splits at the first comma only, so the cpu value keeps its later comma and leading
  // blank; the last line has no line end and is still read.
  WriteFile(dir_ / "server_info.csv", "cpu,Xeon, 2 sockets\nmemory,512G");
  // The quote, tab and backslash must come out as JSON escapes in the expected text.
  WriteFile(dir_ / "env_variable_info.csv", "QUOTE,say \"hi\"\ttab\\\n");
  // A repeated key is written twice, in file order, rather than merged into one member.
  WriteFile(dir_ / "pip_info.csv", "numpy,1.26\nnumpy,2.0\n");
  // deviceinfo files become entries of deviceinfos, with device_index and die_index taken from the
  // name (deviceinfo_12_1 gives "12" and "1") ahead of the file's own pairs.
  WriteFile(dir_ / "deviceinfo_0_0.csv", "model,QZC810\nbus,0000:3b:00.0\n");
  WriteFile(dir_ / "deviceinfo_12_1.csv", "model,QZC810\n");
  // The .txt files are not in the list yet appear, each as one string holding the whole file with
  // escapes; the empty pcie_info.txt still gives an empty string.
  WriteFile(dir_ / "topo_info.txt", "GPU0\tX\nGPU1\tX\n");
  WriteFile(dir_ / "pcie_info.txt", "");
  WriteFile(dir_ / "user_info.txt", "root");
  // deviceinfo_1_0.csv and system_power_supply.txt are missing.

  const std::vector<std::string> list = List();
  EXPECT_TRUE(WriteEnvInfoJson(Held(dir_.path()), list));
  // The writer leaves its list argument as it was.
  EXPECT_EQ(list, List());
  EXPECT_EQ(ReadFile(dir_ / "envinfo.json"), R"({
    "commoninfo": {
        "name": "Ubuntu 22.04",
        "a,b": "c",
        "only": "only",
        "nocomma": "nocomma"
    },
    "server_info": {
        "cpu": "Xeon, 2 sockets",
        "memory": "512G"
    },
    "env_variable_info": {
        "QUOTE": "say \"hi\"\ttab\\"
    },
    "pip_info": {
        "numpy": "1.26",
        "numpy": "2.0"
    },
    "topo_info": "GPU0\tX\nGPU1\tX\n",
    "pcie_info": "",
    "user_info": "root",
    "deviceinfos": [
        {
            "device_index": "0",
            "die_index": "0",
            "model": "QZC810",
            "bus": "0000:3b:00.0"
        },
        {
            "device_index": "12",
            "die_index": "1",
            "model": "QZC810"
        }
    ]
})");
}

// With only commoninfo.csv and an empty device file, the .txt members are absent rather than
// empty. The empty device file still yields an entry holding just its two indices.
TEST_F(EnvInfoJson, WithoutScriptOutputOnlyCommonAndDeviceInformationRemain) {
  WriteFile(dir_ / "commoninfo.csv", "os,name,Linux\n");
  WriteFile(dir_ / "deviceinfo_1_0.csv", "");
  WriteEnvInfoJson(Held(dir_.path()), List());
  EXPECT_EQ(ReadFile(dir_ / "envinfo.json"), R"({
    "commoninfo": {
        "name": "Linux"
    },
    "deviceinfos": [
        {
            "device_index": "1",
            "die_index": "0"
        }
    ]
})");
}

TEST_F(EnvInfoJson, AnEmptyFolderStillGetsADocument) {
  // Even with an empty list and nothing in the folder, deviceinfos is written as an empty array.
  WriteEnvInfoJson(Held(dir_.path()), {});
  EXPECT_EQ(ReadFile(dir_ / "envinfo.json"), "{\n    \"deviceinfos\": []\n}");
}

// A document that cannot be written says so in one line.
TEST_F(EnvInfoJson, ALinkInPlaceOfTheDocumentIsNotFollowed) {
  WriteFile(dir_ / "elsewhere", "keep");
  // envinfo.json is a link to another file; the open refuses it with the ELOOP message, and the
  // target keeps its content.
  qztest::MakeSymlink(dir_ / "elsewhere", dir_ / "envinfo.json");
  ::testing::internal::CaptureStderr();
  WriteEnvInfoJson(Held(dir_.path()), {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "open " + dir_ / "envinfo.json" + " failed, Too many levels of symbolic links\n");
  EXPECT_EQ(ReadFile(dir_ / "elsewhere"), "keep");
}

TEST_F(EnvInfoJson, ARemovedFolderWritesNothingAndDoesNotFail) {
  qztest::MakeDirs(dir_ / "absent");
  const QzFolder absent = Held(dir_ / "absent");
  // The folder is removed after it is held. The descriptor stays open, but nothing can be created
  // in a removed folder, so the open fails with ENOENT.
  ASSERT_EQ(::rmdir((dir_ / "absent").c_str()), 0);
  ::testing::internal::CaptureStderr();
  // The failed write is reported by a false return as well as the stderr line.
  EXPECT_FALSE(WriteEnvInfoJson(absent, {"commoninfo.csv"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "open " + dir_ / "absent/envinfo.json" + " failed, No such file or directory\n");
  EXPECT_FALSE(qztest::FileExists(dir_ / "absent/envinfo.json"));
}

// The document is joined from the held folder's files and written into it:
// renamed away, with a folder of another's links to a private file in its
// place, the folder still gets its own document, and the private text is
// read nowhere.
TEST_F(EnvInfoJson, TheHeldFolderIsReadAndWrittenWhereverItIsMoved) {
  WriteFile(dir_ / "run/commoninfo.csv", "os,name,Linux\n");
  const QzFolder run = Held(dir_ / "run");
  // Renaming the folder after holding it leaves the descriptor on the renamed folder, run.away.
  ASSERT_EQ(::rename((dir_ / "run").c_str(), (dir_ / "run.away").c_str()), 0);
  WriteFile(dir_ / "private", "private text\n");
  qztest::MakeDirs(dir_ / "run");
  // The new run folder holds links to the private file under the names the writer reads; they must
  // be neither read nor written through.
  qztest::MakeSymlink(dir_ / "private", dir_ / "run/commoninfo.csv");
  qztest::MakeSymlink(dir_ / "private", dir_ / "run/topo_info.txt");
  ::testing::internal::CaptureStderr();
  WriteEnvInfoJson(run, {"commoninfo.csv"});
  // Nothing is printed: the document is made from run.away, which has commoninfo.csv and no
  // topo_info.txt.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadFile(dir_ / "run.away/envinfo.json"),
            "{\n    \"commoninfo\": {\n        \"name\": \"Linux\"\n    },\n    \"deviceinfos\": []\n}");
  // The new run folder gets no envinfo.json, only the two links.
  EXPECT_EQ(qztest::FolderEntries(dir_ / "run"), (std::vector<std::string>{"commoninfo.csv", "topo_info.txt"}));
  EXPECT_EQ(ReadFile(dir_ / "private"), "private text\n");
}

}  // namespace

namespace {

// What a script leaves in place of its output is read without waiting and
// without end: a FIFO, a device, a folder or a file longer than
// kMaxEnvInfoFileBytes is left out like a missing file; a file of that size
// is taken whole.
TEST(EnvInfoJsonScriptOutput, OnlyRegularFilesUpToTheLimit) {
  qztest::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  qztest::MakeDirs(dir / "folder");
  qztest::WriteFile(dir / "long", "k,");
  // Truncating past the end adds zero bytes without writing them, giving a file one byte over the
  // limit.
  ASSERT_EQ(::truncate((dir / "long").c_str(), kMaxEnvInfoFileBytes + 1), 0);  // sparse
  qztest::WriteFile(dir / "full", "k,");
  // This file is exactly the limit: "k," followed by kMaxEnvInfoFileBytes − 2 zero bytes.
  ASSERT_EQ(::truncate((dir / "full").c_str(), kMaxEnvInfoFileBytes), 0);
  // Each target is reached through links named like script output. AddEnvInfoFileJson, given a
  // plain path, follows them and judges what it finds by type and size; /dev/zero is a device with
  // no end.
  for (const std::string& target :
       {dir / "fifo", std::string("/dev/zero"), dir / "folder", dir / "long", dir / "full"}) {
    for (const char* name : {"topo_info.txt", "server_info.csv"}) {
      ::unlink((dir / name).c_str());
      qztest::MakeSymlink(target, dir / name);
    }
    rapidjson::Document root(rapidjson::kObjectType);
    rapidjson::Value devices(rapidjson::kArrayType);
    AddEnvInfoFileJson(root, devices, dir.path(), "topo_info.txt");
    AddEnvInfoFileJson(root, devices, dir.path(), "server_info.csv");
    // For every target but the full file, neither name adds a member to root.
    if (target != dir / "full") {
      EXPECT_EQ(root.MemberCount(), 0u) << target;
      continue;
    }
    // The zero bytes stay in the string, so the text file's member is the whole file,
    // kMaxEnvInfoFileBytes long.
    EXPECT_EQ(root["topo_info"].GetStringLength(), kMaxEnvInfoFileBytes);
    ASSERT_EQ(root["server_info"].MemberCount(), 1u);
    // The CSV line "k," plus zeros has no line end, so its value is everything after the comma:
    // kMaxEnvInfoFileBytes − 2 bytes.
    EXPECT_EQ(root["server_info"]["k"].GetStringLength(), kMaxEnvInfoFileBytes - 2);
  }
}

// Whatever bytes a script or command leaves in its output, the document is
// valid UTF-8: each byte that is not part of a valid character becomes
// U+FFFD, valid characters stay.
TEST(EnvInfoJsonText, InvalidUtf8BytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"a lone continuation byte", "\x80", r},
      {"a byte that never starts a character", "\xff", r},
      {"a cut two-byte character", "\xC3", r},
      {"a cut three-byte character", "\xE2\x82", r + r},
      {"a cut four-byte character", "\xF0\x9F\x98", r + r + r},
      {"an over-long slash", "\xC0\xAF", r + r},
      {"an over-long three-byte NUL", "\xE0\x80\x80", r + r + r},
      {"a surrogate", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"valid characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF"},
      {"a replacement character in the input", r, r},
  };
  // Replacement is per byte: the cut "\xE2\x82" gives two U+FFFD, and "\xF4\x90\x80\x80" gives
  // four, because \x90 cannot follow \xF4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::TempDir dir;
    // The angle brackets show that the bytes around the replaced ones are kept in place.
    qztest::WriteFile(dir / "topo_info.txt", "<" + c.bytes + ">");
    // The same bytes appear once in a value and once as a key, so both paths through the writer
    // are checked.
    qztest::WriteFile(dir / "server_info.csv", "value,<" + c.bytes + ">\n" + c.bytes + ",key\n");
    WriteEnvInfoJson(Held(dir.path()), {"server_info.csv"});
    const std::string document = qztest::ReadFile(dir / "envinfo.json");
    rapidjson::Document root;
    // kParseValidateEncodingFlag makes rapidjson reject invalid UTF-8, so a parse error here means
    // a bad byte reached the document.
    root.Parse<rapidjson::kParseValidateEncodingFlag>(document.data(), document.size());
    ASSERT_FALSE(root.HasParseError()) << root.GetParseError() << " at " << root.GetErrorOffset();
    const std::string expected = "<" + c.text + ">";
    EXPECT_EQ(root["topo_info"].GetString(), expected);
    EXPECT_EQ(root["server_info"]["value"].GetString(), expected);
    // The key is replaced the same way, so the member is found under the replaced text.
    EXPECT_TRUE(root["server_info"].HasMember(c.text.c_str()));
  }
}

TEST(EnvInfoJsonLineEnds, CrLfLinesLoseTheWholeLineEnd) {
  qztest::TempDir dir;
  qztest::WriteFile(dir / "server_info.csv", "cpu,Xeon\r\nmemory,512G\r\n");
  WriteEnvInfoJson(Held(dir.path()), {"server_info.csv"});
  const std::string doc = qztest::ReadFile(dir / "envinfo.json");
  EXPECT_NE(doc.find("\"cpu\": \"Xeon\",\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"memory\": \"512G\"\n"), std::string::npos) << doc;
  // No escaped CR remains anywhere, so the CR before each LF is dropped along with it.
  EXPECT_EQ(doc.find("\\r"), std::string::npos) << doc;
}

}  // namespace
