// Folders the tool makes in a place another user can write: during a
// continuous export, an upload and a metrics run, a process of that user
// renames the run's folder (or a folder inside it) and puts a link to an
// outside folder, or a folder of its own full of links to a root-only file,
// in its place. The run goes on in its own folder under the new name: nothing
// reaches the outside folder, the root-only text reaches no output, and the
// collection is whole.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <set>

#include "core/qz_metrics_config.h"
#include "metrics/qz_csv_workbook.h"
#include "metrics/qz_workbook_reader.h"
#include "qz_log_e2e_support.h"
#include "support/qz_env_fakes.h"
#include "support/qz_platform_standins.h"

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

// The name zip stores for a path: without its leading '/'.
std::string ZipName(const std::string& path) { return path.substr(path.find_first_not_of('/')); }

long Lines(const std::string& file) {
  const std::string text = qztest::ReadFile(file);
  return std::count(text.begin(), text.end(), '\n');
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
    qztest::InstallPlatformLibraries(root.path());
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
                             "umd/zkrt.4300001.log", "fixedinfo_common.csv", "runtimeinfo_0_0.csv"}) {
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

// The worksheet holds the rows and nothing beside them.
bool SheetHolds(const QzWorksheetReader& sheet, const QzCsvRows& rows) {
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t col = 0; col < rows[r].size(); ++col) {
      if (sheet.CellText(r + 1, col + 1) != rows[r][col]) return false;
    }
    if (sheet.CellText(r + 1, rows[r].size() + 1) != "") return false;
  }
  return sheet.CellText(rows.size() + 1, 1).empty();
}

const std::vector<std::string> kMetricsSheets = {
    "fixedinfo_common", "fixedinfo_0_0",   "runtimeinfo_0_0", "fixedinfo_0_1",   "runtimeinfo_0_1",
    "fixedinfo_1_0",    "runtimeinfo_1_0", "fixedinfo_2_0",   "runtimeinfo_2_0", "fixedinfo_100_0",
    "runtimeinfo_100_0"};

enum class Kind {
  kExport,   // the default export, continuous, ended by SIGINT
  kUpload,   // an upload without a file: a new folder, packed beside itself
  kMetrics,  // a metrics run with its -o folder in the place
};

TEST_F(HeldFolderRun, ARenamedFolderKeepsTheRunInItsOwnFolder) {
  const std::string run = "<run>";  // in `renamed`: the run's folder in the place
  struct Case {
    const char* what;
    Kind kind;
    std::string renamed;  // below the place
    uid_t swapper;        // the user who swaps it
    Plant plant;
  } cases[] = {
      {"continuous export, the run folder swapped for a folder of the user's own", Kind::kExport, run,
       kNobody, Plant::kOwnFolder},
      // Only the folder's owner may rename inside the run's folder: a
      // subfolder is swapped by root itself, and is held all the same.
      {"continuous export, umd swapped for a link to the canary folder", Kind::kExport, run + "/umd", 0,
       Plant::kLinkToCanary},
      {"upload, the run folder swapped for a folder of the user's own before it is packed", Kind::kUpload,
       run, kNobody, Plant::kOwnFolder},
      {"metrics run, qzreport_temp swapped for a link to the canary folder", Kind::kMetrics, "qzreport_temp",
       kNobody, Plant::kLinkToCanary},
      {"metrics run, qzreport_temp swapped for a folder of the user's own", Kind::kMetrics, "qzreport_temp",
       kNobody, Plant::kOwnFolder},
  };
  const std::string cpuinfo = root / "proc/cpuinfo";
  const std::string cpuinfoText = qztest::ReadFile(cpuinfo);
  qztest::WriteFile(work / "cfg.json", BuildDefaultMetricsConfig());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each run waits for the test at a FIFO it reads: the export and the
    // upload in the last information script, a metrics run at the CPU model.
    std::string waitsAt = hold;
    std::unique_ptr<qztest::AsyncProcess> process;
    if (c.kind == Kind::kMetrics) {
      ASSERT_EQ(::unlink(cpuinfo.c_str()), 0);
      ASSERT_EQ(::mkfifo(cpuinfo.c_str(), 0600), 0);
      waitsAt = cpuinfo;
      process = StartRun({"metrics", "-o", place, "-c", "cfg.json"});
    } else if (c.kind == Kind::kUpload) {
      process = StartRun({"--upload", "--username", "u", "--password", "p", "--project", "x", "--comment", "c",
                          "--path", place});
    } else {
      process = StartRun({"-c", "--pid", "4300001", "--path", place});
    }
    const int fifo = qztest::OpenFifoWhenRead(waitsAt);
    ASSERT_GE(fifo, 0) << "the run never came to its hold point";
    const std::string name = RunFolderName();
    ASSERT_EQ(name.empty(), c.kind == Kind::kMetrics);
    std::string relative = c.renamed;
    if (relative.compare(0, run.size(), run) == 0) relative.replace(0, run.size(), name);
    const std::string swapped = place + "/" + relative;
    const std::string away = swapped + ".old";
    ASSERT_TRUE(qztest::RunAs(c.swapper, [&] {
      return ::rename(swapped.c_str(), away.c_str()) == 0 && MakePlant(c.plant, swapped);
    }));
    const std::set<std::string> planted = Tree(swapped);
    if (c.kind == Kind::kMetrics) {
      // Later reads find the file again; this one gets its text through the FIFO.
      ASSERT_EQ(::unlink(cpuinfo.c_str()), 0);
      qztest::WriteFile(cpuinfo, cpuinfoText);
      ASSERT_EQ(::write(fifo, cpuinfoText.data(), cpuinfoText.size()), static_cast<ssize_t>(cpuinfoText.size()));
    } else {
      ASSERT_EQ(::write(fifo, "go\n", 3), 3);
    }
    ::close(fifo);

    // The run's own folders, as they are named now.
    const std::string made = place + "/" + name;
    const std::string own = c.renamed == run ? away : made;
    qztest::ProcessResult result;
    if (c.kind == Kind::kExport) {
      const std::string umd = own + (c.renamed == run + "/umd" ? "/umd.old" : "/umd");
      const std::string kmd = own + "/kmd";
      auto collected = [&] {
        for (int device : {0, 1, 2, 100}) {
          if (Names(own + "/firmware/GPU#" + std::to_string(device)).empty()) return false;
        }
        return Lines(umd + "/memInfo.csv") >= 2 && !qztest::ReadFile(umd + "/syslog").empty() &&
               qztest::FileExists(umd + "/zkrt.4300001.log") && !qztest::ReadFile(kmd + "/kern.log").empty() &&
               qztest::FileExists(kmd + "/kmd_diagnostic_report.txt") && qztest::FileExists(own + "/envinfo.xlsx");
      };
      EXPECT_TRUE(WaitFor(collected, 20)) << "own folder: " << ::testing::PrintToString(Tree(own));
      process->Signal(SIGINT);
      result = process->Wait();
      EXPECT_TRUE(collected()) << ::testing::PrintToString(Tree(own));
      // The closing work cleared the copies of processes the port file never listed.
      EXPECT_FALSE(qztest::FileExists(umd + "/zkrt.4300009.log"));
      EXPECT_EQ(result.out.find("collect Done"), result.out.rfind("collect Done")) << result.out;
      const std::string line = "collect Done, dir: " + made + "\n";
      EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), line.size())), line)
          << result.out;
    } else {
      result = process->Wait();
    }
    EXPECT_EQ(result.status, 0) << result.err;

    // Nothing went outside, and the user's folder holds what the user put there.
    EXPECT_TRUE(Names(canary).empty()) << ::testing::PrintToString(Names(canary));
    EXPECT_EQ(Tree(swapped), planted);
    EXPECT_EQ(qztest::ReadFile(secret), kSecret + "\n");
    EXPECT_EQ(qztest::FilesHolding(place, kSecret), std::vector<std::string>{});
    EXPECT_EQ(result.out.find(kSecret), std::string::npos);
    EXPECT_EQ(result.err.find(kSecret), std::string::npos);

    // The whole collection is in the run's own folder (and, for the upload,
    // in the archive made of it beside its first name).
    if (c.kind == Kind::kMetrics) {
      EXPECT_EQ(result.out, qzlog_e2e::kBanner + "Collect metrics data done\n");
      std::vector<std::string> files;
      for (const std::string& sheet : kMetricsSheets) files.push_back(sheet + ".csv");
      std::sort(files.begin(), files.end());
      EXPECT_EQ(Names(away), files);
      QzWorkbookReader reader;
      ASSERT_NO_THROW(reader.Open(place + "/result.xlsx"));
      ASSERT_EQ(reader.WorksheetNames(), kMetricsSheets);
      for (const std::string& sheet : kMetricsSheets) {
        QzCsvRows rows;
        ReadCsvRows(away + "/" + sheet + ".csv", rows);
        EXPECT_FALSE(rows.empty()) << sheet;
        EXPECT_TRUE(SheetHolds(reader.Worksheet(sheet), rows)) << sheet;
      }
    } else {
      const std::vector<std::string> names = Names(own);
      for (const char* file : {"envinfo.json", "envinfo.xlsx", "topo_info.txt", "user_info.txt"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), file), names.end()) << file;
      }
      EXPECT_NE(qztest::ReadFile(own + "/envinfo.json").find("\"commoninfo\""), std::string::npos);
      EXPECT_EQ(qztest::RunProgram("/usr/bin/unzip", {"-l", own + "/envinfo.xlsx"}).status, 0);
    }
    if (c.kind == Kind::kUpload) {
      // The script reads the archive through the tool's descriptor of the
      // private folder it is built in.
      const std::string name = made.substr(made.rfind('/') + 1);
      EXPECT_TRUE(std::regex_search(
          result.out, std::regex("pack " + made + "\\.zip Done\nupload /proc/[0-9]+/fd/[0-9]+/" + name +
                                 "\\.zip to project x: done\n")))
          << result.out;
      const std::string json =
          qztest::RunProgram("/usr/bin/unzip", {"-p", made + ".zip", ZipName(made) + "/envinfo.json"}).out;
      EXPECT_EQ(json, qztest::ReadFile(own + "/envinfo.json"));
    }

    for (const std::string& entry : Names(place)) std::filesystem::remove_all(place + "/" + entry);
    std::filesystem::remove_all(canary);
    qztest::MakeDirs(canary);
  }
}

// A qzreport_temp of another user (made before the run) is not the run's:
// refused with everything in it left as it is.
TEST_F(HeldFolderRun, ATempFolderOfAnotherUserIsRefusedUntouched) {
  const std::string temp = place + "/qzreport_temp";
  qztest::WriteFile(temp + "/theirs.csv", "theirs\n");
  ASSERT_EQ(::chown(temp.c_str(), kNobody, kNobody), 0);
  qztest::WriteFile(work / "cfg.json", BuildDefaultMetricsConfig());
  const qztest::ProcessResult result = Run({"metrics", "-o", place, "-c", "cfg.json"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, qzlog_e2e::kBanner);
  EXPECT_EQ(result.err, "mkdir dir qzreport_temp failed, Operation not permitted\n");
  EXPECT_EQ(Names(temp), std::vector<std::string>{"theirs.csv"});
  EXPECT_EQ(qztest::ReadFile(temp + "/theirs.csv"), "theirs\n");
  EXPECT_EQ(Names(place), (std::vector<std::string>{"qzreport.lock", "qzreport_temp"}));
}

}  // namespace

// The folder root names as --path or -o: a link there of another user is
// followed only to a folder of that user; root's and the run's own links
// lead anywhere. The folder of an earlier run of root behind a refused link
// stays as it is.
class GivenFolder : public LogMachine {
 protected:
  void SetUp() override {
    LogMachine::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
    qztest::WriteEnvInfoFakes(tools / "bin");
    qztest::WriteFile(work / "cfg.json", BuildDefaultMetricsConfig());
  }

  qztest::ProcessResult RunWithFakes(const std::vector<std::string>& args) const {
    qztest::RunOptions options = Options();
    options.env["PATH"] = tools / ("bin:" + options.env["PATH"]);
    return qztest::RunProgram(qztest::SimBinary(), args, options);
  }

  qztest::TempDir tools;
};

TEST_F(GivenFolder, ALinkOfAnotherUserLeadsOnlyToAFolderOfTheirs) {
  const std::string refused = "a link of another user to a folder not theirs";
  struct Case {
    const char* what;
    uid_t linkOwner;
    uid_t folderOwner;
    bool metrics;        // metrics -o, else --get-envinfo --path
    const char* suffix;  // after the link's name
    bool followed;
  } cases[] = {
      {"metrics -o: another user's link to root's folder", kNobody, 0, true, "", false},
      {"--path: another user's link to root's folder", kNobody, 0, false, "", false},
      {"metrics -o: another user's link, named with a slash", kNobody, 0, true, "/", false},
      {"metrics -o: another user's link to their own folder", kNobody, kNobody, true, "", true},
      {"--path: another user's link to their own folder", kNobody, kNobody, false, "", true},
      {"metrics -o: root's link to root's folder", 0, 0, true, "", true},
      {"--path: root's link to another user's folder", 0, kNobody, false, "/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::TempDir place;
    ASSERT_EQ(::chown(place.path().c_str(), kNobody, kNobody), 0);
    // The folder of an earlier metrics run of root's, given to the owner.
    const std::string earlier = place / "earlier";
    qztest::WriteFile(earlier + "/qzreport_temp/old.csv", "old\n");
    qztest::WriteFile(earlier + "/result.xlsx", "earlier workbook\n");
    ASSERT_EQ(::chown(earlier.c_str(), c.folderOwner, c.folderOwner), 0);
    const std::string link = place / "m";
    qztest::MakeSymlink(earlier, link);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    const std::set<std::string> before = Tree(earlier);

    const qztest::ProcessResult result =
        c.metrics ? RunWithFakes({"metrics", "-o", link + c.suffix, "-c", "cfg.json", "-i", "2"})
                  : RunWithFakes({"--get-envinfo", "-i", "2", "--path", link + c.suffix});
    if (!c.followed) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, qzlog_e2e::kBanner);
      const std::string line = refused + ": \"" + link + "\"\n";
      EXPECT_EQ(result.err, c.metrics ? "mkdir dir qzreport_temp failed, " + line
                                      : line + "error: create log dir failed\n");
      EXPECT_EQ(Tree(earlier), before);
      EXPECT_EQ(qztest::ReadFile(earlier + "/result.xlsx"), "earlier workbook\n");
      continue;
    }
    EXPECT_EQ(result.status, 0) << result.err;
    if (c.metrics) {
      EXPECT_EQ(Names(earlier + "/qzreport_temp"),
                (std::vector<std::string>{"fixedinfo_2_0.csv", "fixedinfo_common.csv", "runtimeinfo_2_0.csv"}));
      EXPECT_NE(qztest::ReadFile(earlier + "/result.xlsx"), "earlier workbook\n");
    } else {
      const std::string folder = FolderOf(result.out);
      ASSERT_EQ(folder.rfind(link + "/", 0), 0u) << result.out;
      EXPECT_TRUE(qztest::FileExists(folder + "envinfo.json"));
    }
  }
}

// A drop folder (mode 1733: written and entered, not listed) serves another
// user as --path and as -o, as any folder they may write.
TEST_F(GivenFolder, ADropFolderServesAsTheGivenFolder) {
  // Everything the run reads may be read by the user; the machine's files
  // may be written as the simulation does.
  for (const std::string& folder : {root.path(), work.path(), tools.path()}) {
    ASSERT_EQ(qztest::RunProgram("/bin/chmod", {"-R", "a+rwX", folder}).status, 0) << folder;
  }
  const std::string drop = work / "drop";
  qztest::MakeDirs(drop);
  ASSERT_EQ(::chmod(drop.c_str(), 01733), 0);
  const struct {
    std::vector<std::string> args;
    std::string closing;  // the start of the last line of standard output
  } runs[] = {
      {{"--get-envinfo", "-i", "2", "--path", drop}, "collect Done, dir: " + drop + "/qzsim-node_"},
      {{"metrics", "-o", drop, "-c", "cfg.json", "-i", "2"}, "Collect metrics data done"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args.front());
    // The run's result comes back through a pipe from the user's process.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const bool ran = qztest::RunAs(kNobody, [&] {
      ::close(pipeFds[0]);
      const qztest::ProcessResult result = RunWithFakes(run.args);
      const std::string report = std::to_string(result.status) + "\n" + result.out + result.err;
      return ::write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    });
    ::close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(pipeFds[0]);
    ASSERT_TRUE(ran);
    EXPECT_EQ(report.rfind("0\n" + qzlog_e2e::kBanner + run.closing, 0), 0u) << report;
  }
  std::set<std::string> made;
  for (const std::string& name : Names(drop)) {
    struct stat st;
    ASSERT_EQ(::lstat((drop + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << name;
    made.insert(name.rfind("qzsim-node_", 0) == 0 ? "<run>" : name);
  }
  EXPECT_EQ(made, (std::set<std::string>{"<run>", "qzreport.lock", "qzreport_temp", "result.xlsx"}));
}
