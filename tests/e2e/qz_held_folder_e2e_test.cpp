// Folders the tool makes in a place another user can write: a process of
// that user renames the run's folder (or a subfolder of it) during the run
// and puts a link to an outside folder, or a folder of its own full of links
// to a root-only file, in its place. The run goes on in its own folder under
// the new name: nothing reaches the outside folder, the root-only text
// reaches no output, and the collection is whole.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "qz_log_e2e_support.h"
#include "support/qz_env_fakes.h"

namespace {

using qzlog_e2e::LogMachine;

constexpr uid_t kNobody = 65534;
const std::string kSecret = "root-only text 7f3a9c";

// Every entry below `folder`, links not followed: "name" for a folder or a
// file, "name -> target" for a link.
void ListTree(const std::string& folder, const std::string& prefix, std::set<std::string>& entries) {
  for (const std::string& name : LogMachine::Names(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      entries.insert(prefix + name + " -> " + std::filesystem::read_symlink(path).string());
    } else {
      entries.insert(prefix + name);
      if (S_ISDIR(st.st_mode)) ListTree(path, prefix + name + "/", entries);
    }
  }
}

// The same for `folder` itself, which may be a link.
std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> entries;
  struct stat st;
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    entries.insert("-> " + std::filesystem::read_symlink(folder).string());
  } else {
    ListTree(folder, "", entries);
  }
  return entries;
}

// The regular files below `folder` (links not followed) whose text holds
// `text`; a workbook or an archive is searched in what it unpacks to.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
  std::vector<std::string> found;
  std::set<std::string> entries;
  ListTree(folder, "", entries);
  for (const std::string& entry : entries) {
    const std::string path = folder + "/" + entry;
    struct stat st;
    if (entry.find(" -> ") != std::string::npos || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    std::string content = qztest::ReadFile(path);
    const size_t dot = entry.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : entry.substr(dot);
    if (extension == ".xlsx" || extension == ".zip") {
      content += qztest::RunProgram("/usr/bin/unzip", {"-p", path}).out;
    }
    if (content.find(text) != std::string::npos) found.push_back(entry);
  }
  return found;
}

long Lines(const std::string& file) {
  const std::string text = qztest::ReadFile(file);
  return std::count(text.begin(), text.end(), '\n');
}

// Runs `work` in a child process with the given user and group ids; true
// when it ended with 0.
bool RunAs(uid_t uid, const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                     ::setresuid(uid, uid, uid) != 0)) {
      ::_exit(2);
    }
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum class Plant {
  kLinkToCanary,  // a link to the outside canary folder
  kOwnFolder,     // a folder of the user's own: links named like the tool's files
                  // to the root-only file, its subfolders linked to the canary
};

class HeldFolderRun : public LogMachine {
 protected:
  void SetUp() override {
    LogMachine::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    // The user's place: theirs to write, no sticky bit; every folder above it
    // may be passed through.
    ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
    place = work / "place";
    qztest::MakeDirs(place);
    ASSERT_EQ(::chown(place.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(place.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
    canary = outside / "canary";
    qztest::MakeDirs(canary);
    secret = outside / "secret.txt";
    qztest::WriteFile(secret, kSecret + "\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    // The last information script waits for the test, so the folders are
    // swapped while the run is under way.
    hold = outside / "hold";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    const std::string script = root / "opt/zuna/bin/get_info_by_user.sh";
    qztest::WriteFile(script, qztest::ReadFile(script) + "read -r _ < '" + hold + "'\n");
    qztest::WriteEnvInfoFakes(tools / "bin");
  }

  // A run with the environment commands' fakes first on PATH.
  std::unique_ptr<qztest::AsyncProcess> StartRun(const std::vector<std::string>& args) const {
    qztest::RunOptions options = Options();
    options.env["PATH"] = tools / ("bin:" + options.env["PATH"]);
    return std::make_unique<qztest::AsyncProcess>(qztest::SimBinary(), args, options);
  }

  // The run's folder in the place ("" before it is made).
  std::string RunFolderName() const {
    for (const std::string& name : Names(place)) {
      if (name.rfind("qzsim-node_", 0) == 0) return name;
    }
    return "";
  }

  // Puts the plant at `path` (as the user who swaps the folder).
  bool MakePlant(Plant plant, const std::string& path) const {
    if (plant == Plant::kLinkToCanary) return ::symlink(canary.c_str(), path.c_str()) == 0;
    if (::mkdir(path.c_str(), 0755) != 0 || ::mkdir((path + "/umd").c_str(), 0755) != 0) return false;
    for (const char* name : {"commoninfo.csv", "server_info.csv", "env_variable_info.csv", "pip_info.csv",
                             "deviceinfo_0_0.csv", "topo_info.txt", "user_info.txt", "envinfo.json",
                             "memInfo.csv", "syslog", "kern.log", "umd/memInfo.csv", "umd/syslog",
                             "umd/zkrt.4300001.log"}) {
      if (::symlink(secret.c_str(), (path + "/" + name).c_str()) != 0) return false;
    }
    for (const char* name : {"kmd", "firmware"}) {
      if (::symlink(canary.c_str(), (path + "/" + name).c_str()) != 0) return false;
    }
    return true;
  }

  qztest::TempDir outside;
  qztest::TempDir tools;
  std::string place;
  std::string canary;
  std::string secret;
  std::string hold;
};

TEST_F(HeldFolderRun, ARenamedFolderKeepsTheRunInItsOwnFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // the place follows "--path"
    std::string renamed;            // below the run's folder; "" for the run's folder itself
    uid_t swapper;                  // the user who swaps it
    Plant plant;
  } cases[] = {
      // Only the folder's owner may rename inside the run's folder: a
      // subfolder is swapped by root itself, and is held all the same.
      {"continuous export, the run folder swapped for a folder of the user's own",
       {"-c", "--pid", "4300001", "--path"}, "", kNobody, Plant::kOwnFolder},
      {"continuous export, umd swapped for a link to the canary folder",
       {"-c", "--pid", "4300001", "--path"}, "umd", 0, Plant::kLinkToCanary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.push_back(place);
    auto run = StartRun(args);
    const int fifo = qztest::OpenFifoWhenRead(hold);
    ASSERT_GE(fifo, 0) << "the information scripts never ran";
    const std::string name = RunFolderName();
    ASSERT_FALSE(name.empty());
    const std::string made = place + "/" + name;
    const std::string swapped = c.renamed.empty() ? made : made + "/" + c.renamed;
    const std::string away = swapped + ".old";
    ASSERT_TRUE(RunAs(c.swapper, [&] {
      return ::rename(swapped.c_str(), away.c_str()) == 0 && MakePlant(c.plant, swapped);
    }));
    const std::set<std::string> planted = Tree(swapped);
    ASSERT_EQ(::write(fifo, "go\n", 3), 3);
    ::close(fifo);

    // The run's own folders, as they are named now.
    const std::string own = c.renamed.empty() ? away : made;
    const std::string umd = own + (c.renamed == "umd" ? "/umd.old" : "/umd");
    const std::string kmd = own + "/kmd";
    const std::vector<int> devices = {0, 1, 2, 100};
    auto collected = [&] {
      for (int device : devices) {
        if (Names(own + "/firmware/GPU#" + std::to_string(device)).empty()) return false;
      }
      return Lines(umd + "/memInfo.csv") >= 2 && !qztest::ReadFile(umd + "/syslog").empty() &&
             qztest::FileExists(umd + "/zkrt.4300001.log") && !qztest::ReadFile(kmd + "/kern.log").empty() &&
             qztest::FileExists(kmd + "/kmd_diagnostic_report.txt") && qztest::FileExists(own + "/envinfo.xlsx");
    };
    EXPECT_TRUE(WaitFor(collected, 20)) << "own folder: " << ::testing::PrintToString(Tree(own));
    run->Signal(SIGINT);
    auto result = run->Wait();

    EXPECT_EQ(result.status, 0) << result.err;
    const std::string line = "collect Done, dir: " + made + "\n";
    EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), line.size())), line)
        << result.out;
    EXPECT_EQ(result.out.find("collect Done"), result.out.rfind("collect Done")) << result.out;

    // Nothing went outside, and the user's folder holds what the user put there.
    EXPECT_TRUE(Names(canary).empty()) << ::testing::PrintToString(Names(canary));
    EXPECT_EQ(Tree(swapped), planted);
    EXPECT_EQ(qztest::ReadFile(secret), kSecret + "\n");
    EXPECT_EQ(FilesHolding(place, kSecret), std::vector<std::string>{});
    EXPECT_EQ(result.out.find(kSecret), std::string::npos);
    EXPECT_EQ(result.err.find(kSecret), std::string::npos);

    // The whole collection is in the run's own folder.
    const std::vector<std::string> names = Names(own);
    for (const char* file : {"envinfo.json", "envinfo.xlsx", "topo_info.txt", "user_info.txt"}) {
      EXPECT_NE(std::find(names.begin(), names.end(), file), names.end()) << file;
    }
    EXPECT_NE(qztest::ReadFile(own + "/envinfo.json").find("\"commoninfo\""), std::string::npos);
    EXPECT_EQ(qztest::RunProgram("/usr/bin/unzip", {"-l", own + "/envinfo.xlsx"}).status, 0);
    EXPECT_TRUE(collected()) << ::testing::PrintToString(Tree(own));
    // The closing work cleared the copies of processes the port file never listed.
    EXPECT_FALSE(qztest::FileExists(umd + "/zkrt.4300009.log"));

    std::filesystem::remove_all(made);
    std::filesystem::remove_all(away);
    std::filesystem::remove_all(canary);
    qztest::MakeDirs(canary);
  }
}

}  // namespace
