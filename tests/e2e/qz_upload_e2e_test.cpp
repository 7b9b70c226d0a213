// The upload with qzreport-sim on copies of the example machine: the
// credentials, the package of an upload without a file, and the arguments
// that reach the stand-in upload script (which records them, the password
// as its SHA-256).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/qz_env_fakes.h"
#include "support/qz_test_async.h"
#include "support/qz_test_support.h"
#include "support/qz_test_terminal.h"

namespace {

const std::string kBanner = "qz-report  version: 2.2.6\n";
const std::string kPassword = "pa ss;\"w0rd'";
const std::string kPasswordHash = "sha256:b069f61143eecdca72f3e5a26b645e2d966f1b8e604b28a5b56a78aecf9eda34";
const std::string kTypedPassword = "typed-secret-77";
const std::string kTypedPasswordHash = "sha256:0a57a35e7dbb46d2b27b352bff3ca09186b61376fbf820ac340af9ce578a2276";

// A text as a JSON string (what the stand-in records).
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Record(const std::string& script, const std::vector<std::string>& args) {
  std::string line = "{\"script\": " + Json(script) + ", \"args\": [";
  for (size_t i = 0; i < args.size(); ++i) line += (i == 0 ? "" : ", ") + Json(args[i]);
  return line + "]}\n";
}

class Upload : public qztest::EnvRunTest {
 protected:
  std::string Log() const { return qztest::ReadFile(root / "opt/zuna/bin/swvantor_upload_file.log"); }
  std::string DefaultScript() const { return root / "opt/zuna//bin/swvantor_upload_file.py"; }
};

TEST_F(Upload, AGivenFileWithFourOptionsRunsTheScriptOnceWithoutAPrompt) {
  auto result = Run({"--upload", "report 1.zip", "--username", "tester", "--password", kPassword, "--project",
                     "qz", "--comment", "nightly run"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "upload report 1.zip to project qz: done\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Log(), Record(DefaultScript(), {"-name", "tester", "-password", kPasswordHash, "-filepath",
                                            "report 1.zip", "-project", "qz", "-comment", "nightly run"}));
  EXPECT_TRUE(qztest::FolderEntries(work.path()).empty());  // no output folder
}

TEST_F(Upload, EveryArgumentArrivesWhole) {
  const std::string name = "Jo \"the\" O'Neil; rm -rf x $(touch y)";
  auto result = Run({"--upload", "a;b.zip", "--username", name, "--password", kPassword, "--project", "p q",
                     "--comment", "-comment"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Log(), Record(DefaultScript(), {"-name", name, "-password", kPasswordHash, "-filepath", "a;b.zip",
                                            "-project", "p q", "-comment", "-comment"}));
  EXPECT_TRUE(qztest::FolderEntries(work.path()).empty());
}

TEST_F(Upload, AnEmptyCredentialIsRefusedAndNothingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--upload", "f.zip", "--username", "u", "--password", "p", "--project", "x", "--comment", ""},
       "error: invalid parameters: comment, can not be empty\n"},
      {{"--upload", "--username", "", "--password", "p", "--project", "x", "--comment", "c"},
       "error: invalid parameters: username, can not be empty\n"},
      {{"--upload", "--username", "u", "--password", "", "--project", "", "--comment", "c"},
       "error: invalid parameters: password, can not be empty\n"},
  };
  for (const Case& c : cases) {
    auto result = Run(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 1) << label;
    EXPECT_EQ(result.out, kBanner) << label;
    EXPECT_EQ(result.err, c.error) << label;
    EXPECT_EQ(Log(), "") << label;
    EXPECT_TRUE(qztest::FolderEntries(work.path()).empty()) << label;
  }
}

TEST_F(Upload, ThePlatformFolderFromZunaPath) {
  for (const std::string& folder : {root / "opt/zuna", root / "opt/zuna/"}) {
    options.env["ZUNA_PATH"] = folder;
    auto result = Run({"--upload", "f.zip", "--username", "u", "--password", kPassword, "--project", "x",
                       "--comment", "c"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Log(), Record(folder + "/bin/swvantor_upload_file.py",
                            {"-name", "u", "-password", kPasswordHash, "-filepath", "f.zip", "-project", "x",
                             "-comment", "c"}))
        << folder;
    std::remove((root / "opt/zuna/bin/swvantor_upload_file.log").c_str());
  }
}

TEST_F(Upload, WithoutPython3OneLineNamesTheScript) {
  options.env["PATH"] = tools / "empty";
  qztest::MakeDirs(tools / "empty");
  auto result = Run({"--upload", "f.zip", "--username", "u", "--password", kPassword, "--project", "x",
                     "--comment", "c"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner);
  EXPECT_EQ(result.err,
            "upload: python3 /opt/zuna//bin/swvantor_upload_file.py could not be started, No such file or "
            "directory\n");
}

TEST_F(Upload, WithoutAnArchiveTheScriptIsNotRun) {
  qztest::WriteFile(tools / "bin/zip", "#!/bin/sh\nexit 12\n");
  ASSERT_EQ(::chmod((tools / "bin/zip").c_str(), 0755), 0);
  auto result = Run({"--upload", "--username", "u", "--password", kPassword, "--project", "x", "--comment", "c"});
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> made = qztest::FolderEntries(work.path());
  ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(made);  // the folder, no archive
  EXPECT_EQ(result.out, kBanner + "collect Done, dir: " + made[0] + "/\n");
  EXPECT_EQ(result.err, "pack " + made[0] + ".zip failed: zip exited with status 12\n");
  EXPECT_EQ(Log(), "");
}

TEST_F(Upload, WithoutAFileTheCredentialsAreAskedForAndANewFolderIsPacked) {
  const auto run = qztest::RunOnTerminal(qztest::SimBinary(), {"--upload"},
                                         [&] {
                                           qztest::RunOptions o = options;
                                           o.env["QZ_SIM_ROOT"] = root.path();
                                           return o;
                                         }(),
                                         {{"Enter username: ", "tester\n"},
                                          {"Enter password: ", kTypedPassword + "\n"},
                                          {"Enter project: ", "qz\n"},
                                          {"Enter comment: ", "typed at the console\n"}});
  const qztest::ProcessResult& result = run.process;
  ASSERT_EQ(run.answered, 4u) << result.out << result.err;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The typed user name is echoed, the password is not.
  EXPECT_NE(run.terminal.find("tester"), std::string::npos) << run.terminal;
  EXPECT_EQ(run.terminal.find(kTypedPassword), std::string::npos) << run.terminal;

  const std::vector<std::string> made = qztest::FolderEntries(work.path());
  ASSERT_EQ(made.size(), 2u) << ::testing::PrintToString(made);  // the folder and its archive
  const std::string folder = made[0];
  EXPECT_EQ(made[1], folder + ".zip");
  EXPECT_EQ(result.out, kBanner + "Enter username: Enter password: \nEnter project: Enter comment: " +
                            "collect Done, dir: " + folder + "/\n" + "pack " + folder + ".zip Done\n" +
                            "upload " + folder + ".zip to project qz: done\n");
  EXPECT_EQ(qztest::FolderEntries(work / folder),
            (std::vector<std::string>{"envinfo.json", "envinfo.xlsx", "pcie_info.txt", "system_power_supply.txt",
                                      "topo_info.txt", "user_info.txt"}));
  EXPECT_EQ(Log(), Record(DefaultScript(), {"-name", "tester", "-password", kTypedPasswordHash, "-filepath",
                                            folder + ".zip", "-project", "qz", "-comment",
                                            "typed at the console"}));
  // The password is nowhere: not on the console, not in the folder, not in the archive.
  for (const std::string& text :
       {result.out, result.err, qztest::ReadFile(work / (folder + ".zip")), qztest::ReadFile(work / (folder + "/envinfo.json")),
        qztest::ReadFile(work / (folder + "/envinfo.xlsx"))}) {
    EXPECT_EQ(text.find(kTypedPassword), std::string::npos);
  }
  auto listing = qztest::RunProgram("/usr/bin/unzip", {"-l", work / (folder + ".zip")});
  EXPECT_NE(listing.out.find(folder + "/envinfo.json"), std::string::npos) << listing.out;
}

// A signal after the collection printed its closing line (here while the
// environment information of the package is recorded): the run ends with
// that one line, not a second one.
TEST_F(Upload, ASignalAfterTheCollectionsLineAddsNoSecondLine) {
  const std::string script = root / "opt/zuna/bin/get_common_info.sh";
  const std::string marker = tools / "started";
  qztest::WriteFile(script, "#!/bin/sh\ntouch '" + marker + "'\nexec sleep 600\n");
  qztest::RunOptions started = options;
  started.env["QZ_SIM_ROOT"] = root.path();
  started.timeoutSeconds = 20;
  qztest::AsyncProcess run(qztest::SimBinary(),
                           {"--upload", "--username", "u", "--password", kPassword, "--project", "x",
                            "--comment", "c"},
                           started);
  for (int i = 0; i < 6000 && !qztest::FileExists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(qztest::FileExists(marker));
  run.Signal(SIGTERM);
  const auto result = run.Wait();
  const std::vector<std::string> made = qztest::FolderEntries(work.path());
  ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(made);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "collect Done, dir: " + made[0] + "/\n");
  EXPECT_EQ(Log(), "");
}

}  // namespace
