// The upload with qzreport-sim on copies of the example machine: the
// credentials, the package of an upload without a file, and the arguments
// that reach the stand-in upload script (which records them, the password
// as its SHA-256).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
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

// The -filepath value of the stand-in's last record ("" when none).
std::string HandedFile(const std::string& log) {
  static const std::regex kFilePath("\"-filepath\", \"([^\"]*)\"");
  std::string last;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kFilePath);
       it != std::sregex_iterator(); ++it) {
    last = (*it)[1];
  }
  return last;
}

// A given file reaches the script through the tool's descriptor of a private
// folder in /tmp, under its own name: /proc/<pid>/fd/<n>/<name>.
bool HandedThroughThePrivateFolder(const std::string& handed, const std::string& name) {
  return std::regex_match(handed, std::regex("/proc/[0-9]+/fd/[0-9]+/(.*)")) &&
         handed.compare(handed.size() - name.size() - 1, std::string::npos, "/" + name) == 0;
}

// Python statements for the script (see InstallUploadPython3) that record,
// in the file `record`, the private folder its file lies in.
std::string RecordPrivateFolder(const std::string& record) {
  return "open('" + record + "', 'w').write(os.readlink(os.path.dirname(FILE)))\n";
}

// Whether the private folder that RecordPrivateFolder recorded in `record`,
// one in /tmp, is still there.
bool PrivateFolderLeft(const std::string& record) {
  const std::string folder = qztest::ReadFile(record);
  EXPECT_EQ(folder.rfind("/tmp/.qzreport-upload-", 0), 0u) << folder;
  return folder.empty() || qztest::FileExists(folder);
}

// A python3 first on PATH that, for the upload script, does `before` (Python
// statements; FILE is the -filepath value) and then runs the stand-in; every
// other call goes to the fakes' python3.
void InstallUploadPython3(const std::string& bin, const std::string& before) {
  const std::string real = qztest::RealPython3();
  std::string text = "#!" + real + "\nimport os, sys\n"
                     "if len(sys.argv) > 1 and sys.argv[1].endswith('swvantor_upload_file.py'):\n"
                     "    FILE = sys.argv[sys.argv.index('-filepath') + 1]\n";
  std::istringstream lines(before);
  for (std::string line; std::getline(lines, line);) text += "    " + line + "\n";
  text += "    os.execv('" + real + "', ['" + real + "'] + sys.argv[1:])\n"
          "os.execv('" + bin + "/python3.fake', ['" + bin + "/python3.fake'] + sys.argv[1:])\n";
  ASSERT_EQ(::rename((bin + "/python3").c_str(), (bin + "/python3.fake").c_str()), 0);
  qztest::WriteFile(bin + "/python3", text);
  ASSERT_EQ(::chmod((bin + "/python3").c_str(), 0755), 0);
}

class Upload : public qztest::EnvRunTest {
 protected:
  std::string Log() const { return qztest::ReadFile(root / "opt/zuna/bin/swvantor_upload_file.log"); }
  std::string DefaultScript() const { return root / "opt/zuna//bin/swvantor_upload_file.py"; }

  // An upload (of `file`, or without a file), ended by SIGTERM once
  // `marker` exists (or after half a minute without it).
  qztest::ProcessResult UploadEndedOnceThere(const std::string& marker, const std::string& file = "") {
    qztest::RunOptions started = options;
    started.env["QZ_SIM_ROOT"] = root.path();
    started.timeoutSeconds = 20;
    std::vector<std::string> args = {"--upload", "--username", "u", "--password", kPassword, "--project", "x",
                                     "--comment", "c"};
    if (!file.empty()) args.insert(args.begin() + 1, file);
    qztest::AsyncProcess run(qztest::SimBinary(), args, started);
    for (int i = 0; i < 6000 && !qztest::FileExists(marker); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(qztest::FileExists(marker));
    run.Signal(SIGTERM);
    return run.Wait();
  }
};

TEST_F(Upload, AGivenFileWithFourOptionsRunsTheScriptOnceWithoutAPrompt) {
  qztest::WriteFile(work / "report 1.zip", "the report\n");
  InstallUploadPython3(tools / "bin", RecordPrivateFolder(tools / "private"));
  auto result = Run({"--upload", "report 1.zip", "--username", "tester", "--password", kPassword, "--project",
                     "qz", "--comment", "nightly run"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string handed = HandedFile(Log());
  EXPECT_TRUE(HandedThroughThePrivateFolder(handed, "report 1.zip")) << handed;
  EXPECT_EQ(result.out, kBanner + "upload " + handed + " to project qz: done\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Log(), Record(DefaultScript(), {"-name", "tester", "-password", kPasswordHash, "-filepath",
                                            handed, "-project", "qz", "-comment", "nightly run"}));
  // No output folder; the file as it was; no private folder left.
  EXPECT_EQ(qztest::FolderEntries(work.path()), std::vector<std::string>{"report 1.zip"});
  EXPECT_EQ(qztest::ReadFile(work / "report 1.zip"), "the report\n");
  EXPECT_FALSE(PrivateFolderLeft(tools / "private"));
}

TEST_F(Upload, EveryArgumentArrivesWhole) {
  const std::string name = "Jo \"the\" O'Neil; rm -rf x $(touch y)";
  qztest::WriteFile(work / "a;b.zip", "x");
  auto result = Run({"--upload", "a;b.zip", "--username", name, "--password", kPassword, "--project", "p q",
                     "--comment", "-comment"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string handed = HandedFile(Log());
  EXPECT_TRUE(HandedThroughThePrivateFolder(handed, "a;b.zip")) << handed;
  EXPECT_EQ(Log(), Record(DefaultScript(), {"-name", name, "-password", kPasswordHash, "-filepath", handed,
                                            "-project", "p q", "-comment", "-comment"}));
  EXPECT_EQ(qztest::FolderEntries(work.path()), std::vector<std::string>{"a;b.zip"});
}

// The script reads what the tool opened, under the file's name; a file that
// cannot be opened as a regular file is named and no script runs.
TEST_F(Upload, TheScriptReadsTheGivenFileAsItWasOpened) {
  qztest::WriteFile(work / "sub/report.zip", "the report's bytes\n");
  const std::string read = tools / "read";
  InstallUploadPython3(tools / "bin", "open('" + read + "', 'w').write(os.path.basename(FILE) + ':' + open(FILE).read())\n" +
                                          RecordPrivateFolder(tools / "private"));
  auto result = Run({"--upload", "sub/report.zip", "--username", "u", "--password", kPassword, "--project", "x",
                     "--comment", "c"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(qztest::ReadFile(read), "report.zip:the report's bytes\n");
  EXPECT_FALSE(PrivateFolderLeft(tools / "private"));
  ASSERT_EQ(::mkfifo((work / "fifo.zip").c_str(), 0600), 0);
  const struct {
    const char* file;
    std::string err;
  } refused[] = {
      {"missing.zip", "upload missing.zip failed: No such file or directory\n"},
      {"fifo.zip", "upload fifo.zip failed: not a regular file\n"},
      {"sub", "upload sub failed: not a regular file\n"},
  };
  for (const auto& c : refused) {
    std::remove((root / "opt/zuna/bin/swvantor_upload_file.log").c_str());
    result = Run({"--upload", c.file, "--username", "u", "--password", kPassword, "--project", "x", "--comment", "c"});
    EXPECT_EQ(result.status, 1) << c.file;
    EXPECT_EQ(result.out, kBanner) << c.file;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(Log(), "") << c.file;
  }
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
  qztest::WriteFile(work / "f.zip", "x");
  for (const std::string& folder : {root / "opt/zuna", root / "opt/zuna/"}) {
    options.env["ZUNA_PATH"] = folder;
    auto result = Run({"--upload", "f.zip", "--username", "u", "--password", kPassword, "--project", "x",
                       "--comment", "c"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Log(), Record(folder + "/bin/swvantor_upload_file.py",
                            {"-name", "u", "-password", kPasswordHash, "-filepath", HandedFile(Log()), "-project",
                             "x", "-comment", "c"}))
        << folder;
    std::remove((root / "opt/zuna/bin/swvantor_upload_file.log").c_str());
  }
}

TEST_F(Upload, WithoutPython3OneLineNamesTheScript) {
  options.env["PATH"] = tools / "empty";
  qztest::MakeDirs(tools / "empty");
  qztest::WriteFile(work / "f.zip", "x");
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
  // The script got the archive in the run's private folder, through the
  // tool's descriptor of it.
  const std::string handed = HandedFile(Log());
  EXPECT_TRUE(std::regex_match(handed, std::regex("/proc/[0-9]+/fd/[0-9]+/" + folder + "\\.zip"))) << handed;
  EXPECT_EQ(result.out, kBanner + "Enter username: Enter password: \nEnter project: Enter comment: " +
                            "collect Done, dir: " + folder + "/\n" + "pack " + folder + ".zip Done\n" +
                            "upload " + handed + " to project qz: done\n");
  EXPECT_EQ(qztest::FolderEntries(work / folder),
            (std::vector<std::string>{"envinfo.json", "envinfo.xlsx", "pcie_info.txt", "system_power_supply.txt",
                                      "topo_info.txt", "user_info.txt"}));
  EXPECT_EQ(Log(), Record(DefaultScript(), {"-name", "tester", "-password", kTypedPasswordHash, "-filepath",
                                            handed, "-project", "qz", "-comment", "typed at the console"}));
  // The password is nowhere: not on the console, not in the folder, not in the archive.
  for (const std::string& text :
       {result.out, result.err, qztest::ReadFile(work / (folder + ".zip")), qztest::ReadFile(work / (folder + "/envinfo.json")),
        qztest::ReadFile(work / (folder + "/envinfo.xlsx"))}) {
    EXPECT_EQ(text.find(kTypedPassword), std::string::npos);
  }
  auto listing = qztest::RunProgram("/usr/bin/unzip", {"-l", work / (folder + ".zip")});
  EXPECT_NE(listing.out.find(folder + "/envinfo.json"), std::string::npos) << listing.out;
}

// The place of the run's folder belongs to another user, who replaces the
// archive's name there by a link to a file only root may read before the
// script reads its file: the script still reads the archive, which is in
// place once the script has ended.
TEST_F(Upload, TheScriptReadsTheArchiveWhateverThePlacesOwnerPutsUnderItsName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chown(work.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
  const std::string secret = tools / "secret.txt";
  qztest::WriteFile(secret, "ROOT-ONLY-SECRET\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string read = tools / "read";
  InstallUploadPython3(tools / "bin",
                       "planted = os.path.join('" + work.path() + "', os.path.basename(FILE))\n"
                       "pid = os.fork()\n"
                       "if pid == 0:\n"
                       "    os.setgroups([]); os.setgid(65534); os.setuid(65534)\n"
                       "    os.symlink('" + secret + "', planted + '.new')\n"
                       "    os.rename(planted + '.new', planted)\n"
                       "    os._exit(0)\n"
                       "if os.waitpid(pid, 0)[1] != 0: sys.exit(7)\n"
                       "open('" + read + "', 'wb').write(open(FILE, 'rb').read())\n");
  auto result = Run({"--upload", "--username", "u", "--password", kPassword, "--project", "x", "--comment", "c"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> made = qztest::FolderEntries(work.path());
  ASSERT_EQ(made.size(), 2u) << ::testing::PrintToString(made);
  const std::string archive = work / (made[0] + ".zip");
  EXPECT_EQ(made[1], made[0] + ".zip");
  const std::string handed = HandedFile(Log());
  const std::string name = "/" + made[0] + ".zip";
  EXPECT_TRUE(handed.size() > name.size() && handed.compare(handed.size() - name.size(), name.size(), name) == 0)
      << handed;
  EXPECT_EQ(result.out, kBanner + "collect Done, dir: " + made[0] + "/\n" + "pack " + made[0] + ".zip Done\n" +
                            "upload " + handed + " to project x: done\n");
  const std::string sent = qztest::ReadFile(read);
  EXPECT_EQ(sent.find("ROOT-ONLY-SECRET"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::lstat(archive.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(sent, qztest::ReadFile(archive));
  auto listing = qztest::RunProgram("/usr/bin/unzip", {"-l", archive});
  EXPECT_NE(listing.out.find(made[0] + "/envinfo.json"), std::string::npos) << listing.out;
}

// An upload script that takes its archive away once it has sent it (removes
// it, or moves it elsewhere): the upload is done, with no failure line, and
// no private folder is left beside the run's folder.
TEST_F(Upload, AScriptThatTakesItsArchiveAwayEndsTheUploadWell) {
  const std::string sent = tools / "sent.zip";
  const struct {
    const char* what;
    std::string after;  // Python statements run once the stand-in has ended
  } cases[] = {
      {"removes it", "os.remove(FILE)\n"},
      {"moves it", "import shutil\nshutil.move(FILE, '" + sent + "')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallUploadPython3(tools / "bin", "import subprocess\n"
                                        "status = subprocess.call([sys.executable] + sys.argv[1:])\n" +
                                            c.after + "sys.exit(status)\n");
    auto result =
        Run({"--upload", "--username", "u", "--password", kPassword, "--project", "x", "--comment", "c"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> made = qztest::FolderEntries(work.path());
    ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(made);  // the folder alone
    const std::string handed = HandedFile(Log());
    EXPECT_EQ(result.out, kBanner + "collect Done, dir: " + made[0] + "/\n" + "pack " + made[0] + ".zip Done\n" +
                              "upload " + handed + " to project x: done\n");
    if (qztest::FileExists(sent)) {
      auto listing = qztest::RunProgram("/usr/bin/unzip", {"-l", sent});
      EXPECT_NE(listing.out.find(made[0] + "/envinfo.json"), std::string::npos) << listing.out;
    }
    std::filesystem::remove_all(work / made[0]);
    std::remove(sent.c_str());
    ASSERT_EQ(::rename((tools / "bin/python3.fake").c_str(), (tools / "bin/python3").c_str()), 0);
  }
}

// A signal while the script runs (the closing work lets it run on): the
// archive goes into place, unless the script has taken it already, and the
// private folder goes.
TEST_F(Upload, ASignalWhileTheScriptRunsPutsTheArchiveInPlace) {
  const std::string started = tools / "started";
  const std::string release = tools / "release";
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string first;  // Python statements run as the script starts
    bool placed;        // whether the archive lies beside the folder at the end
  } cases[] = {
      {"the script leaves the archive", "", true},
      {"the script has removed the archive", "os.remove(FILE)\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // It lets go of the run's output, marks its start and waits (at most a
    // minute) for the test.
    InstallUploadPython3(tools / "bin",
                         c.first +
                             "import select\n"
                             "null = os.open('/dev/null', os.O_WRONLY)\n"
                             "os.dup2(null, 1); os.dup2(null, 2)\n"
                             "wait = os.open('" + release + "', os.O_RDONLY | os.O_NONBLOCK)\n"
                             "open('" + started + "', 'w').close()\n"
                             "select.select([wait], [], [], 60)\n"
                             "sys.exit(0)\n");
    const qztest::ProcessResult result = UploadEndedOnceThere(started);
    const int wake = ::open(release.c_str(), O_WRONLY | O_NONBLOCK);
    if (wake >= 0) ::close(wake);
    const std::vector<std::string> made = qztest::FolderEntries(work.path());
    ASSERT_FALSE(made.empty());
    // The folder and its archive, or the folder alone; no private folder.
    const std::vector<std::string> expected =
        c.placed ? std::vector<std::string>{made[0], made[0] + ".zip"} : std::vector<std::string>{made[0]};
    EXPECT_EQ(made, expected);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, kBanner + "collect Done, dir: " + made[0] + "/\n" + "pack " + made[0] + ".zip Done\n");
    if (c.placed) {
      auto listing = qztest::RunProgram("/usr/bin/unzip", {"-l", work / (made[0] + ".zip")});
      EXPECT_EQ(listing.status, 0) << listing.err;
      EXPECT_NE(listing.out.find(made[0] + "/envinfo.json"), std::string::npos) << listing.out;
    }
    for (const std::string& name : made) std::filesystem::remove_all(work / name);
    std::remove(started.c_str());
    ASSERT_EQ(::rename((tools / "bin/python3.fake").c_str(), (tools / "bin/python3").c_str()), 0);
  }
}

// A signal while the script runs on a given file: the script runs on, and
// the private folder it was handed the file through goes.
TEST_F(Upload, ASignalWhileTheScriptRunsOnAGivenFileLeavesNoPrivateFolder) {
  qztest::WriteFile(work / "report.zip", "x");
  const std::string started = tools / "started";
  InstallUploadPython3(tools / "bin",
                       RecordPrivateFolder(tools / "private") +
                       "null = os.open('/dev/null', os.O_WRONLY)\n"
                       "os.dup2(null, 1); os.dup2(null, 2)\n"
                       "open('" + started + ".new', 'w').write(FILE)\n"
                       "os.rename('" + started + ".new', '" + started + "')\n"
                       "import time; time.sleep(2)\n"
                       "sys.exit(0)\n");
  const qztest::ProcessResult result = UploadEndedOnceThere(started, "report.zip");
  const std::string handed = qztest::ReadFile(started);
  ASSERT_TRUE(HandedThroughThePrivateFolder(handed, "report.zip")) << handed;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "collect Done, dir: \n");
  EXPECT_FALSE(PrivateFolderLeft(tools / "private"));
  EXPECT_EQ(qztest::FolderEntries(work.path()), std::vector<std::string>{"report.zip"});
}

// A signal after the collection printed its closing line (here while the
// environment information of the package is recorded): the run ends with
// that one line, not a second one.
TEST_F(Upload, ASignalAfterTheCollectionsLineAddsNoSecondLine) {
  const std::string script = root / "opt/zuna/bin/get_common_info.sh";
  const std::string marker = tools / "started";
  qztest::WriteFile(script, "#!/bin/sh\ntouch '" + marker + "'\nexec sleep 600\n");
  const qztest::ProcessResult result = UploadEndedOnceThere(marker);
  const std::vector<std::string> made = qztest::FolderEntries(work.path());
  ASSERT_EQ(made.size(), 1u) << ::testing::PrintToString(made);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "collect Done, dir: " + made[0] + "/\n");
  EXPECT_EQ(Log(), "");
}

}  // namespace
