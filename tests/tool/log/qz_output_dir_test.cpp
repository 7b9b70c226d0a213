#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/qz_file_io.h"
#include "core/qz_process.h"
#include "log/qz_output_dir.h"
#include "support/qz_test_support.h"

namespace {

// Run after the next folder made with mkdirat (the folder and the name it
// was made under): true when it acted, and so is done.
std::function<bool(int place, const char* name)> gAfterMakingAFolder;

}  // namespace

// The code under test makes its folders with mkdirat: taken over here, so
// that a test can act as another user the moment after a folder is made.
extern "C" int mkdirat(int place, const char* name, mode_t mode) noexcept {
  using Real = int (*)(int, const char*, mode_t);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "mkdirat"));
  const int rc = real(place, name, mode);
  if (rc == 0 && gAfterMakingAFolder && gAfterMakingAFolder(place, name)) gAfterMakingAFolder = nullptr;
  return rc;
}

namespace {

constexpr uid_t kOtherUser = 65534;

QzDeviceInfoMap Devices(const std::vector<int>& indexes) {
  QzDeviceInfoMap devices;
  for (int index : indexes) {
    QzSmlDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.index = index;
    devices[index] = info;
  }
  return devices;
}

// Every path below `root` with a description of what it is: "dir", "file:<content>"
// or "link:<target>".
void Snapshot(const std::string& root, const std::string& rel,
              std::map<std::string, std::string>& tree) {
  DIR* dir = opendir((root + rel).c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string relPath = rel + "/" + name;
    const std::string path = root + relPath;
    struct stat st;
    lstat(path.c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      char buffer[4096] = {0};
      readlink(path.c_str(), buffer, sizeof buffer - 1);
      tree[relPath] = std::string("link:") + buffer;
    } else if (S_ISDIR(st.st_mode)) {
      tree[relPath] = "dir";
      Snapshot(root, relPath, tree);
    } else {
      tree[relPath] = "file:" + qztest::ReadFile(path);
    }
  }
  closedir(dir);
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  Snapshot(root, "", tree);
  return tree;
}

class OutputDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qztest::WriteFile(sim / "etc/hostname", "node1\nignored\n");
  }
  qztest::TempDir sim;
  qztest::TempDir work;
  qztest::SimRootGuard guard{sim.path()};
};

const char* kStamp = "[0-9]{4}_[0-9]{1,2}_[0-9]{1,2}-[0-9]{1,2}_[0-9]{1,2}_[0-9]{1,2}\\.[0-9]{1,6}";

TEST_F(OutputDirTest, FoldersPerLogModule) {
  struct Case {
    std::string module;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"all", {"/kmd", "/umd", "/firmware", "/firmware/GPU#0", "/firmware/GPU#1", "/firmware/GPU#100"}},
      {"kmd", {"/kmd"}},
      {"umd", {"/umd"}},
      {"firmware", {"/firmware", "/firmware/GPU#0", "/firmware/GPU#1", "/firmware/GPU#100"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string base = work / ("case" + std::to_string(n++));
    std::string outputDir = base;
    QzFolder held;
    ASSERT_EQ(CreateLogOutputDir(outputDir, held, Devices({0, 1, 100}), c.module), 0) << c.module;
    EXPECT_TRUE(std::regex_match(outputDir, std::regex(base + "/node1_" + kStamp))) << outputDir;
    EXPECT_EQ(GetLogRootDir(), outputDir);
    std::map<std::string, std::string> expected;
    for (const auto& f : c.folders) expected[f] = "dir";
    EXPECT_EQ(Snapshot(outputDir), expected) << c.module;
  }
}

TEST_F(OutputDirTest, EmptyModuleMakesOnlyTheFolderWithATrailingSlash) {
  std::string outputDir = work / "out";
  QzFolder held;
  ASSERT_EQ(CreateLogOutputDir(outputDir, held, Devices({0}), ""), 0);
  ASSERT_EQ(outputDir.back(), '/');
  EXPECT_EQ(GetLogRootDir() + "/", outputDir);
  struct stat st;
  ASSERT_EQ(stat(GetLogRootDir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(Snapshot(GetLogRootDir()).empty());
}

TEST_F(OutputDirTest, UnknownModuleSetsTheFolderButMakesNothing) {
  std::string outputDir = work / "out";
  QzFolder held;
  ASSERT_EQ(CreateLogOutputDir(outputDir, held, Devices({0}), "zkcl"), 0);
  EXPECT_EQ(GetLogRootDir(), outputDir);
  EXPECT_FALSE(qztest::FileExists(work / "out"));
}

TEST_F(OutputDirTest, WithoutPathTheFolderIsMadeInTheWorkingFolder) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  std::string outputDir;
  QzFolder held;
  const int rc = CreateLogOutputDir(outputDir, held, Devices({0}), "kmd");
  const std::string root = GetLogRootDir();
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(std::regex_match(outputDir, std::regex(std::string("node1_") + kStamp))) << outputDir;
  EXPECT_EQ(root, outputDir);
  EXPECT_TRUE(qztest::FileExists(work / outputDir + "/kmd"));
}

// The folders are held from the moment they are made: a run folder renamed
// away, with a link to another folder put in its place, stays the folder
// every writer reaches, and a second call makes its folder inside it.
TEST_F(OutputDirTest, TheFoldersAreHeldWhereverTheyAreMoved) {
  qztest::TempDir canary;
  std::string outputDir = work / "out";
  QzFolder held;
  ASSERT_EQ(CreateLogOutputDir(outputDir, held, Devices({0, 100}), "all"), 0);
  const std::string made = outputDir;
  ASSERT_EQ(rename(made.c_str(), (made + ".away").c_str()), 0);
  qztest::MakeSymlink(canary.path(), made);

  const QzLogFolders folders = GetLogFolders();
  EXPECT_EQ(folders.shown, made);
  EXPECT_EQ(GetLogRootFolder().fd(), held.fd());
  EXPECT_EQ(folders.umd.Shown("memInfo.csv"), made + "/umd/memInfo.csv");
  const std::pair<QzFolder, std::string> files[] = {
      {folders.root, "envinfo.json"}, {folders.kmd, "kern.log"}, {folders.umd, "memInfo.csv"},
      {folders.firmware.at(0), "smp0.1"}, {folders.firmware.at(100), "smp0.1"}};
  for (const auto& file : files) {
    const int fd = OpenOutputFileAt(file.first, file.second, O_WRONLY);
    EXPECT_GE(fd, 0) << file.first.Shown(file.second);
    if (fd >= 0) close(fd);
  }

  // A second call: the new folder is made inside the held first one.
  ASSERT_EQ(CreateLogOutputDir(outputDir, held, Devices({0}), "umd"), 0);
  EXPECT_EQ(outputDir.rfind(made + "/node1_", 0), 0u) << outputDir;
  EXPECT_EQ(GetLogRootDir(), outputDir);
  EXPECT_TRUE(Snapshot(canary.path()).empty());
  std::map<std::string, std::string> expected = {
      {"/kmd", "dir"}, {"/kmd/kern.log", "file:"}, {"/umd", "dir"}, {"/umd/memInfo.csv", "file:"},
      {"/firmware", "dir"}, {"/firmware/GPU#0", "dir"}, {"/firmware/GPU#0/smp0.1", "file:"},
      {"/firmware/GPU#100", "dir"}, {"/firmware/GPU#100/smp0.1", "file:"}, {"/envinfo.json", "file:"},
      {"/" + outputDir.substr(made.size() + 1), "dir"}, {"/" + outputDir.substr(made.size() + 1) + "/umd", "dir"}};
  EXPECT_EQ(Snapshot(made + ".away"), expected);
}

TEST_F(OutputDirTest, BadHostNameChangesNothing) {
  std::string first = work / "first";
  QzFolder held;
  ASSERT_EQ(CreateLogOutputDir(first, held, Devices({0}), "kmd"), 0);
  const std::string root = GetLogRootDir();
  const std::string contents[] = {"", "\nnode\n", "../../etc\n"};
  for (const auto& content : contents) {
    qztest::WriteFile(sim / "etc/hostname", content);
    std::string outputDir = work / "second";
    EXPECT_EQ(CreateLogOutputDir(outputDir, held, Devices({0}), "all"), 1) << content;
    EXPECT_EQ(outputDir, work / "second");
    EXPECT_EQ(GetLogRootDir(), root);
    EXPECT_FALSE(qztest::FileExists(work / "second"));
  }
  unlink((sim / "etc/hostname").c_str());
  std::string outputDir = work / "third";
  EXPECT_EQ(CreateLogOutputDir(outputDir, held, Devices({0}), "all"), 1);
  EXPECT_FALSE(qztest::FileExists(work / "third"));
}

TEST_F(OutputDirTest, FolderThatCannotBeMadeGivesMinusOne) {
  qztest::WriteFile(work / "file", "x");
  std::string outputDir = work / "file";
  QzFolder held;
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateLogOutputDir(outputDir, held, Devices({0}), "all"), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, std::string(strerror(ENOTDIR)) + "\n");
  EXPECT_EQ(outputDir, work / "file");
}

// ---- packing ------------------------------------------------------------------

struct Member {
  bool link = false;
  std::string content;  // for a link: its target text
};

std::map<std::string, Member> ReadArchive(const std::string& archive) {
  std::map<std::string, Member> members;
  std::string listing;
  EXPECT_EQ(QzRunProcessCapture({"unzip", "-Z", "-l", "--", archive}, listing), 0);
  // Everything at once, links as links.
  qztest::TempDir extracted;
  QzProcessOptions quiet;
  quiet.stdoutTarget.mode = QzRedirect::kNull;
  EXPECT_EQ(QzRunProcess({"unzip", "-q", archive, "-d", extracted.path()}, quiet), 0);
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || (line[0] != '-' && line[0] != 'l' && line[0] != 'd')) continue;
    // Permissions, version, os, size, type, compressed, method, date, time, name.
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 9; ++i) fields >> field;
    std::string name;
    std::getline(fields, name);
    name.erase(0, name.find_first_not_of(' '));
    if (line[0] == 'd') continue;
    Member member;
    member.link = line[0] == 'l';
    const std::string path = extracted / name;
    if (member.link) {
      char target[4096] = {0};
      EXPECT_GT(readlink(path.c_str(), target, sizeof target - 1), 0) << name;
      member.content = target;
    } else {
      member.content = qztest::ReadFile(path);
    }
    members[name] = member;
  }
  return members;
}

class PackTest : public OutputDirTest {
 protected:
  // A collected folder: system-log links under kmd/ and umd/, a rotated log
  // link, a link outside /var/log/ and ordinary files.
  std::string MakeCollected(const std::string& folder) {
    qztest::WriteFile(sim / "var/log/kern.log", "KERN\n");
    qztest::WriteFile(sim / "var/log/kern.log.1", "KERN1\n");
    qztest::WriteFile(sim / "var/log/syslog", "SYSLOG\n");
    qztest::WriteFile(sim / "elsewhere/messages", "ELSEWHERE\n");
    qztest::MakeSymlink(sim / "var/log/kern.log", folder + "/kmd/kern.log");
    qztest::MakeSymlink(sim / "var/log/kern.log.1", folder + "/kmd/kern.log.1");
    qztest::MakeSymlink(sim / "elsewhere/messages", folder + "/kmd/messages");
    qztest::MakeSymlink(sim / "var/log/syslog", folder + "/umd/syslog");
    qztest::WriteFile(folder + "/umd/app log.txt", "APP\n");
    qztest::WriteFile(folder + "/firmware/GPU#0/smp0.log", "FW\n");
    return folder;
  }
  // What the archive of a folder of MakeCollected holds below the folder's
  // name: each member's relative name -> (a link, its content or target).
  std::map<std::string, std::pair<bool, std::string>> CollectedMembers() {
    return {
        {"kmd/kern.log", {false, "KERN\n"}},
        {"kmd/kern.log.1", {true, sim / "var/log/kern.log.1"}},
        {"kmd/messages", {true, sim / "elsewhere/messages"}},
        {"umd/syslog", {false, "SYSLOG\n"}},
        {"umd/app log.txt", {false, "APP\n"}},
        {"firmware/GPU#0/smp0.log", {false, "FW\n"}},
    };
  }
  // Checks the archive's members against `expected`, below `prefix`.
  void ExpectMembers(const std::string& archive, const std::string& prefix,
                     const std::map<std::string, std::pair<bool, std::string>>& expected) {
    const auto members = ReadArchive(archive);
    EXPECT_EQ(members.size(), expected.size()) << archive;
    for (const auto& e : expected) {
      auto it = members.find(prefix + e.first);
      ASSERT_NE(it, members.end()) << e.first;
      EXPECT_EQ(it->second.link, e.second.first) << e.first;
      EXPECT_EQ(it->second.content, e.second.second) << e.first;
    }
  }
};

TEST_F(PackTest, SystemLogLinksArePackedAsContentAndTheFolderStaysAsItWas) {
  const std::string folder = MakeCollected(work / "out dir;$(x)/node1_1");
  const auto before = Snapshot(work.path());
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(PackLogFolder(folder + "/", out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "pack " + folder + ".zip Done\n");
  EXPECT_EQ(err.str(), "");

  auto after = Snapshot(work.path());
  const std::string archiveRel = "/out dir;$(x)/node1_1.zip";
  ASSERT_EQ(after.count(archiveRel), 1u);
  after.erase(archiveRel);
  EXPECT_EQ(after, before);  // nothing else appeared, changed or vanished

  // zip drops the leading '/'
  ExpectMembers(folder + ".zip", folder.substr(1) + "/", CollectedMembers());
}

TEST_F(PackTest, RelativeFolderBeginningWithDashAndAnExistingArchive) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  MakeCollected(work / "-x");
  qztest::WriteFile(work / "-x.zip", "stale, not an archive");
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  std::ostringstream out;
  std::ostringstream err;
  const int rc = PackLogFolder("-x", out, err);
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(rc, 0) << err.str();
  EXPECT_EQ(out.str(), "pack -x.zip Done\n");
  const auto members = ReadArchive(work / "-x.zip");
  ASSERT_EQ(members.count("-x/kmd/kern.log"), 1u);
  EXPECT_EQ(members.at("-x/kmd/kern.log").content, "KERN\n");
  EXPECT_TRUE(members.at("-x/kmd/kern.log.1").link);
}

TEST_F(PackTest, FolderReachedThroughALinkIsPackedWithItsContent) {
  MakeCollected(work / "node1_3");
  qztest::MakeSymlink(work / "node1_3", work / "linked");
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(PackLogFolder(work / "linked", out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "pack " + work / "linked" + ".zip Done\n");
  const auto members = ReadArchive(work / "linked.zip");
  const std::string prefix = (work / "linked").substr(1) + "/";
  EXPECT_EQ(members.size(), 6u);
  ASSERT_EQ(members.count(prefix + "umd/syslog"), 1u);
  EXPECT_EQ(members.at(prefix + "umd/syslog").content, "SYSLOG\n");
  EXPECT_FALSE(members.at(prefix + "umd/syslog").link);
  EXPECT_TRUE(qztest::FileExists(work / "node1_3/umd/syslog"));
}

TEST_F(PackTest, RefusedAndMissingFolders) {
  // Every spelling of the file system root is refused. A zip that fails is
  // first on PATH, so a guard that let one through could never archive "/".
  qztest::TempDir bin;
  qztest::WriteFile(bin / "zip", "#!/bin/sh\nexit 9\n");
  chmod((bin / "zip").c_str(), 0755);
  const char* path = getenv("PATH");
  const std::string oldPath = path != nullptr ? path : "";
  setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  qztest::MakeSymlink("/", work / "to-root");
  // Nor a folder whose archive could not lie beside it under its name.
  qztest::MakeDirs(work / "x");
  for (const std::string& folder : {std::string(""), std::string("/"), std::string("//"), std::string("/."),
                                    std::string("///"), std::string("/./"), std::string("/tmp/.."),
                                    work / "to-root", work / "to-root/", std::string("."), std::string(".."),
                                    work / "x/.."}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(PackLogFolder(folder, out, err), 1) << folder;
    EXPECT_EQ(out.str(), "") << folder;
    EXPECT_EQ(err.str(), "pack failed: refusing to pack the folder \"" + folder + "\"\n") << folder;
  }
  setenv("PATH", oldPath.c_str(), 1);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(PackLogFolder(work / "missing/", out, err), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "pack " + work / "missing" + ".zip failed: " + strerror(ENOENT) + "\n");
  EXPECT_FALSE(qztest::FileExists(work / "missing.zip"));
}

TEST_F(PackTest, EveryTrailingSlashGoesAndAFileIsPackedAsItIs) {
  MakeCollected(work / "plain");
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(PackLogFolder(work / "plain//", out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "pack " + work / "plain" + ".zip Done\n");
  // Every member once, named below the folder without its slashes.
  const auto plain = ReadArchive(work / "plain.zip");
  const std::string prefix = (work / "plain").substr(1) + "/";
  std::set<std::string> names;
  for (const auto& member : plain) names.insert(member.first);
  EXPECT_EQ(names, (std::set<std::string>{prefix + "kmd/kern.log", prefix + "kmd/kern.log.1",
                                          prefix + "kmd/messages", prefix + "umd/syslog",
                                          prefix + "umd/app log.txt", prefix + "firmware/GPU#0/smp0.log"}));
  ASSERT_EQ(plain.count(prefix + "umd/syslog"), 1u);
  EXPECT_FALSE(plain.at(prefix + "umd/syslog").link);
  EXPECT_EQ(plain.at(prefix + "umd/syslog").content, "SYSLOG\n");

  qztest::WriteFile(work / "single.log", "ONE\n");
  std::ostringstream out2;
  std::ostringstream err2;
  ASSERT_EQ(PackLogFolder(work / "single.log", out2, err2), 0) << err2.str();
  EXPECT_EQ(out2.str(), "pack " + work / "single.log" + ".zip Done\n");
  const auto members = ReadArchive(work / "single.log.zip");
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members.begin()->second.content, "ONE\n");
  EXPECT_TRUE(qztest::FileExists(work / "single.log"));
}

// Puts a folder first on PATH for the life of the object.
class PathPrefix {
 public:
  explicit PathPrefix(const std::string& folder) {
    const char* path = getenv("PATH");
    old_ = path != nullptr ? path : "";
    setenv("PATH", (folder + ":" + old_).c_str(), 1);
  }
  ~PathPrefix() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// zip writes the archive in a folder of the run's own that no one else may
// enter, never under a name in the user's place where another user could put
// a link to an archive of theirs for zip to update.
TEST_F(PackTest, TheArchiveIsBuiltWhereNoOneElseCanPutAnythingInItsWay) {
  ASSERT_EQ(::chmod(work.path().c_str(), 0777), 0);  // a place others may write
  const std::string folder = MakeCollected(work / "node1_2");
  qztest::TempDir bin;
  const std::string seen = bin / "seen";
  // The folder of the archive argument, as zip itself reaches it.
  qztest::WriteFile(bin / "zip", "#!/bin/sh\nfor a; do case \"$a\" in *.zip) stat -L -c '%a %u' \"$(dirname \"$a\")\" >> '" +
                                     seen + "';; esac; done\nexec /usr/bin/zip \"$@\"\n");
  chmod((bin / "zip").c_str(), 0755);
  std::ostringstream out;
  std::ostringstream err;
  {
    PathPrefix prefix(bin.path());
    EXPECT_EQ(PackLogFolder(folder, out, err), 0) << err.str();
  }
  const std::string folders = qztest::ReadFile(seen);
  EXPECT_FALSE(folders.empty());
  std::istringstream lines(folders);
  std::string line;
  while (std::getline(lines, line)) EXPECT_EQ(line, "700 " + std::to_string(::geteuid())) << folders;
  EXPECT_EQ(qztest::FolderEntries(work.path()), (std::vector<std::string>{"node1_2", "node1_2.zip"}));
}

TEST_F(PackTest, FailingZipPrintsAFailureLineAndLeavesNoArchive) {
  const std::string folder = MakeCollected(work / "node1_2");
  const auto before = Snapshot(work.path());
  qztest::TempDir bin;
  // It leaves a partial archive behind: the one argument naming a zip file.
  qztest::WriteFile(bin / "zip",
                    "#!/bin/sh\nfor a; do case \"$a\" in *.zip) echo partial > \"$a\";; esac; done\nexit 15\n");
  chmod((bin / "zip").c_str(), 0755);
  std::ostringstream out;
  std::ostringstream err;
  int rc;
  {
    PathPrefix prefix(bin.path());
    rc = PackLogFolder(folder, out, err);
  }
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "pack " + folder + ".zip failed: zip exited with status 15\n");
  EXPECT_EQ(Snapshot(work.path()), before);  // no archive, no partial file

  // No zip at all.
  std::ostringstream err2;
  {
    qztest::TempDir empty;
    const char* path = getenv("PATH");
    const std::string old = path != nullptr ? path : "";
    setenv("PATH", empty.path().c_str(), 1);
    rc = PackLogFolder(folder, out, err2);
    setenv("PATH", old.c_str(), 1);
  }
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(err2.str(), "pack " + folder + ".zip failed: zip could not be run\n");
  EXPECT_EQ(Snapshot(work.path()), before);
}

// A zip first on PATH that does `swap` (a shell command) once, before the
// first archive step, and then runs the next zip on PATH.
void InstallSwappingZip(const std::string& bin, const std::string& swap) {
  qztest::WriteFile(bin + "/zip", "#!/bin/sh\nif [ ! -e '" + bin + "/swapped' ]; then : > '" + bin +
                                      "/swapped'; " + (swap.empty() ? std::string(":") : swap) + "; fi\nPATH=\"${PATH#*:}\" exec zip \"$@\"\n");
  chmod((bin + "/zip").c_str(), 0755);
}

TEST_F(PackTest, WhatIsArchivedIsTheFolderAndTheLogsThatWereChecked) {
  // Another folder, every file of it the canary's text.
  const std::string canary = work / "canary";
  for (const char* name : {"kmd/kern.log", "kmd/messages", "umd/syslog", "umd/app log.txt", "firmware/GPU#0/smp0.log"}) {
    qztest::WriteFile(canary + "/" + name, "CANARY\n");
  }
  struct Case {
    const char* what;
    std::string swap;             // by the zip; FOLDER and CANARY stand for the paths
    bool messagesThroughVarLog;   // kmd/messages -> /var/log/messages -> the canary's
    std::map<std::string, std::pair<bool, std::string>> changed;  // unlike CollectedMembers
  };
  const Case cases[] = {
      {"a system log's link turns to another file after its check",
       "ln -sfn CANARY/kmd/kern.log FOLDER/kmd/kern.log", false, {}},
      {"the folder is renamed away and a link to another folder takes its place",
       "mv FOLDER FOLDER.moved && ln -s CANARY FOLDER", false, {}},
      {"a file of /var/log/ is itself a link to a file outside", "", true,
       {{"kmd/messages", {true, sim / "var/log/messages"}}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = MakeCollected(work / ("node1_" + std::to_string(10 + n++)));
    if (c.messagesThroughVarLog) {
      qztest::MakeSymlink(canary + "/kmd/messages", sim / "var/log/messages");
      ASSERT_EQ(unlink((folder + "/kmd/messages").c_str()), 0);
      qztest::MakeSymlink(sim / "var/log/messages", folder + "/kmd/messages");
    }
    std::string swap = c.swap;
    for (const auto& stand : {std::make_pair(std::string("FOLDER"), folder), std::make_pair(std::string("CANARY"), canary)}) {
      for (size_t at; (at = swap.find(stand.first)) != std::string::npos;) swap.replace(at, stand.first.size(), "'" + stand.second + "'");
    }
    qztest::TempDir bin;
    InstallSwappingZip(bin.path(), swap);
    std::ostringstream out;
    std::ostringstream err;
    int rc;
    {
      PathPrefix prefix(bin.path());
      rc = PackLogFolder(folder, out, err);
    }
    ASSERT_EQ(rc, 0) << err.str();
    EXPECT_EQ(out.str(), "pack " + folder + ".zip Done\n");
    auto expected = CollectedMembers();
    for (const auto& change : c.changed) expected[change.first] = change.second;
    ExpectMembers(folder + ".zip", folder.substr(1) + "/", expected);
  }
}

// An access ACL that lets `uid` write, as the "system.posix_acl_access"
// attribute holds it: version 2, then (tag, permissions, id) entries,
// little-endian, sorted by tag.
std::string AclLettingUserWrite(uint32_t uid) {
  std::string acl;
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);
  const uint32_t kAnyId = 0xffffffff;
  for (const auto& entry : std::vector<std::array<uint32_t, 3>>{
           {0x01, 7, kAnyId}, {0x02, 7, uid}, {0x04, 5, kAnyId}, {0x10, 7, kAnyId}, {0x20, 5, kAnyId}}) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

// As root, a tree another user could change while zip walks it by name is
// refused before anything is made; one that only root can change is packed.
TEST_F(PackTest, AsRootATreeAnotherUserCanChangeIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "the check is made as root";
  const uid_t kNobody = 65534;
  struct Case {
    const char* what;
    std::string changed;  // below the packed folder; "" for the folder itself
    std::function<int(const std::string&)> change;
    bool refused;
  };
  const Case cases[] = {
      {"a subfolder of another user", "firmware/GPU#0",
       [&](const std::string& path) { return ::chown(path.c_str(), kNobody, 0); }, true},
      {"the folder itself of another user", "",
       [&](const std::string& path) { return ::chown(path.c_str(), kNobody, 0); }, true},
      {"a subfolder others may write", "kmd", [](const std::string& path) { return ::chmod(path.c_str(), 0757); },
       true},
      {"a subfolder another group may write", "umd",
       [&](const std::string& path) {
         return ::chown(path.c_str(), 0, kNobody) != 0 ? -1 : ::chmod(path.c_str(), 0775);
       },
       true},
      {"a subfolder whose ACL lets another user write", "firmware",
       [&](const std::string& path) {
         const std::string acl = AclLettingUserWrite(kNobody);
         return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0);
       },
       true},
      {"a subfolder root's group may write", "kmd", [](const std::string& path) { return ::chmod(path.c_str(), 0775); },
       false},
      {"a file of another user, a link to another user's folder", "umd/app log.txt",
       [&](const std::string& path) {
         const std::string theirs = work / "theirs";
         qztest::MakeDirs(theirs);
         return ::chown(theirs.c_str(), kNobody, kNobody) != 0 ||
                        ::symlink(theirs.c_str(), (path + ".link").c_str()) != 0
                    ? -1
                    : ::chown(path.c_str(), kNobody, kNobody);
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = MakeCollected(work / ("node1_" + std::to_string(20 + n++)));
    ASSERT_EQ(c.change(c.changed.empty() ? folder : folder + "/" + c.changed), 0) << strerror(errno);
    const auto before = Snapshot(work.path());
    std::ostringstream out;
    std::ostringstream err;
    const int rc = PackLogFolder(folder, out, err);
    if (!c.refused) {
      EXPECT_EQ(rc, 0) << err.str();
      EXPECT_EQ(err.str(), "");
      EXPECT_TRUE(qztest::FileExists(folder + ".zip"));
      continue;
    }
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "pack failed: refusing to pack the folder \"" + folder + "\": " +
                             (c.changed.empty() ? std::string("it") : "its folder " + c.changed) +
                             " can be changed by another user\n");
    EXPECT_EQ(Snapshot(work.path()), before);  // no archive, no private folder
  }
}

TEST_F(PackTest, AHeldFolderIsPackedUnderTheNameItWasOpenedWith) {
  const std::string folder = MakeCollected(work / "node1_6");
  QzFolder held;
  ASSERT_EQ(OpenGivenFolder(folder + "/", &held), 0);
  ASSERT_EQ(rename(folder.c_str(), (work / "moved").c_str()), 0);
  qztest::WriteFile(folder + "/kmd/kern.log", "CANARY\n");
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(PackLogFolder(held, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "pack " + folder + ".zip Done\n");
  EXPECT_EQ(err.str(), "");
  ExpectMembers(folder + ".zip", folder.substr(1) + "/", CollectedMembers());
  // Neither folder changed; nothing was left beside them but the archive.
  EXPECT_EQ(qztest::FolderEntries(work.path()),
            (std::vector<std::string>{"moved", "node1_6", "node1_6.zip"}));
  EXPECT_EQ(qztest::FolderEntries(folder), std::vector<std::string>{"kmd"});
}

// The work done with the finished archive (an upload's script) may take it
// away, removed or moved elsewhere: the pack is still done, with no failure
// line, and its private folder goes. An archive still there goes into place.
TEST_F(PackTest, AnArchiveTheUseTookAwayIsNoFailure) {
  const std::string folder = work / "node1_7";
  const std::string sent = work / "sent.zip";
  const struct {
    const char* what;
    std::function<void(const std::string& archive)> use;
    std::vector<std::string> left;  // what the place holds afterwards
  } cases[] = {
      {"left where it is", [](const std::string&) {}, {"node1_7", "node1_7.zip"}},
      {"removed", [](const std::string& archive) { EXPECT_EQ(::unlink(archive.c_str()), 0); }, {"node1_7"}},
      {"moved away",
       [&](const std::string& archive) { EXPECT_EQ(::rename(archive.c_str(), sent.c_str()), 0); },
       {"node1_7", "sent.zip"}},
      {"moved into place by the use itself",
       [&](const std::string& archive) { EXPECT_EQ(::rename(archive.c_str(), (folder + ".zip").c_str()), 0); },
       {"node1_7", "node1_7.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeCollected(folder);
    QzFolder held;
    ASSERT_EQ(OpenGivenFolder(folder, &held), 0);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(PackLogFolder(held, out, err, QzFolder(), c.use), 0);
    EXPECT_EQ(out.str(), "pack " + folder + ".zip Done\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(qztest::FolderEntries(work.path()), c.left);  // no private folder
    const std::string archive = qztest::FileExists(sent) ? sent : folder + ".zip";
    if (qztest::FileExists(archive)) ExpectMembers(archive, folder.substr(1) + "/", CollectedMembers());
    for (const std::string& name : qztest::FolderEntries(work.path())) {
      EXPECT_EQ(QzRunProcess({"rm", "-rf", "--", work / name}), 0);
    }
  }
}

// Where another user may rename what the run makes (a place they may write,
// without the sticky bit of /tmp), they rename the private folder away the
// moment it is made and put something of theirs under its name: the run
// passes that name over for a new one, and uses or removes neither what was
// put there nor the folder moved away.
TEST_F(PackTest, APrivateFolderReplacedTheMomentItIsMadeIsPassedOver) {
  const bool asRoot = ::geteuid() == 0;
  ASSERT_EQ(::chmod(work.path().c_str(), 0777), 0);
  const std::string folder = MakeCollected(work / "node1_8");
  qztest::TempDir elsewhere;
  const struct {
    const char* what;
    std::function<int(const std::string& path)> put;
    mode_t type;
  } cases[] = {
      {"a link to a folder", [&](const std::string& path) { return ::symlink(elsewhere.path().c_str(), path.c_str()); },
       S_IFLNK},
      {"a file", [](const std::string& path) { return ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0666)); },
       S_IFREG},
      // Another user's only where the test is root.
      {"a folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0777); }, S_IFDIR},
  };
  for (const auto& c : cases) {
    if (c.type == S_IFDIR && !asRoot) continue;
    SCOPED_TRACE(c.what);
    std::string replaced;
    gAfterMakingAFolder = [&](int place, const char* name) {
      if (std::string(name).rfind(".qzreport-pack-", 0) != 0) return false;
      replaced = name;
      EXPECT_EQ(::renameat(place, name, place, "moved away"), 0);
      EXPECT_EQ(c.put(work / name), 0);
      if (asRoot) {
        EXPECT_EQ(::lchown((work / name).c_str(), kOtherUser, kOtherUser), 0);
      }
      return true;
    };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(PackLogFolder(folder, out, err), 0);
    gAfterMakingAFolder = nullptr;
    EXPECT_EQ(err.str(), "");
    ASSERT_FALSE(replaced.empty());
    std::vector<std::string> expected = {"moved away", "node1_8", "node1_8.zip", replaced};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(qztest::FolderEntries(work.path()), expected);
    EXPECT_EQ(qztest::FolderEntries(work / "moved away"), std::vector<std::string>{});
    struct stat st;
    ASSERT_EQ(::lstat((work / replaced).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    ExpectMembers(folder + ".zip", folder.substr(1) + "/", CollectedMembers());
    for (const std::string& name : {std::string("moved away"), replaced, std::string("node1_8.zip")}) {
      EXPECT_EQ(QzRunProcess({"rm", "-rf", "--", work / name}), 0);
    }
  }
}

// ---- handing a file over ------------------------------------------------------

// Removes the paths it holds (a folder with what is in it) when it goes.
struct RemovedAtTheEnd {
  std::vector<std::string> paths;
  ~RemovedAtTheEnd() {
    for (const std::string& path : paths) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};

// Another user who watches /proc makes, as a process starts, every name its
// hand-over folder in /tmp could once have had by its id (folders, files,
// links): they block nothing. The file reaches the upload through a private
// folder whose name no one could foresee, which goes afterwards, and what the
// other user made stays as it was.
TEST(HandOverFile, NamesAnotherUserMadeBeforehandBlockNothing) {
  const bool asRoot = ::geteuid() == 0;
  qztest::TempDir dir;
  qztest::WriteFile(dir / "plain.txt", "the file\n");
  RemovedAtTheEnd made;
  const mode_t types[] = {S_IFDIR, S_IFREG, S_IFLNK};
  for (int n = 0; n < 100; ++n) {
    const std::string path = "/tmp/.qzreport-upload-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    made.paths.push_back(path);
    const mode_t type = types[n % 3];
    const int rc = type == S_IFDIR   ? ::mkdir(path.c_str(), 0777)
                   : type == S_IFREG ? ::close(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666))
                                     : ::symlink(dir.path().c_str(), path.c_str());
    ASSERT_EQ(rc, 0) << path;
    if (asRoot) {
      ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
    }
  }
  std::ostringstream err;
  std::string text;
  std::string privateFolder;
  struct stat st = {};
  const int rc = HandOverFile(dir / "plain.txt", err, [&](const std::string& path) {
    text = qztest::ReadFile(path);
    privateFolder = std::filesystem::read_symlink(path.substr(0, path.rfind('/'))).string();
    ::lstat(privateFolder.c_str(), &st);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(text, "the file\n");
  EXPECT_TRUE(std::regex_match(privateFolder, std::regex("/tmp/\\.qzreport-upload-[A-Za-z0-9]+"))) << privateFolder;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_FALSE(qztest::FileExists(privateFolder));
  for (int n = 0; n < 100; ++n) {
    struct stat there;
    ASSERT_EQ(::lstat(made.paths[n].c_str(), &there), 0) << made.paths[n];
    EXPECT_EQ(there.st_mode & S_IFMT, types[n % 3]) << made.paths[n];
  }
}

}  // namespace
