// A metrics run as root with its -o folder in a place another user can write
// (that user's own folder, no sticky bit): the user renames qzreport_temp
// while the run waits and puts a link or a folder of their own in its place.
// The run goes on in its own folder under the new name: nothing is written
// outside it, nothing the user planted is read, and the workbook holds the
// run's own files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/qz_metrics_config.h"
#include "metrics/qz_csv_workbook.h"
#include "metrics/qz_workbook_reader.h"
#include "support/qz_platform_standins.h"
#include "support/qz_test_async.h"
#include "support/qz_test_support.h"

namespace {

using qztest::ReadFile;
using qztest::WriteFile;
using Names = std::vector<std::string>;

// The other user: nobody.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

const std::string kSecret = "root-only secret 5f1c0e";
const Names kAllSheets = {"fixedinfo_common", "fixedinfo_0_0",   "runtimeinfo_0_0",
                          "fixedinfo_0_1",    "runtimeinfo_0_1", "fixedinfo_1_0",
                          "runtimeinfo_1_0",  "fixedinfo_2_0",   "runtimeinfo_2_0",
                          "fixedinfo_100_0",  "runtimeinfo_100_0"};

// What the other user puts in place of the folder it renamed.
enum class Planted { kLinkToCanary, kOwnFolderWithLinkToSecret };

// In a child process that has become the other user: renames `from` to `to`
// in the folder `folderFd` and plants `planted` under the name `from`. Only
// calls relative to the folder's descriptor, so the user needs no way into
// the folders above it. The child's exit status: 0, or the step that failed.
int RenameAndPlantAsOtherUser(int folderFd, const char* from, const char* to, Planted planted,
                              const char* canary, const char* secret) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      ::_exit(10);
    }
    if (::renameat(folderFd, from, folderFd, to) != 0) ::_exit(11);
    if (planted == Planted::kLinkToCanary) {
      if (::symlinkat(canary, folderFd, from) != 0) ::_exit(12);
      ::_exit(0);
    }
    if (::mkdirat(folderFd, from, 0755) != 0) ::_exit(13);
    const int own = ::openat(folderFd, from, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (own < 0 || ::symlinkat(secret, own, "fixedinfo_common.csv") != 0) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Entry {
  bool exists = false;
  mode_t type = 0;
  uid_t owner = 0;
  std::string linkTarget;
};

Entry Look(const std::string& path) {
  Entry entry;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return entry;
  entry.exists = true;
  entry.type = st.st_mode & S_IFMT;
  entry.owner = st.st_uid;
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0) entry.linkTarget.assign(target, static_cast<size_t>(n));
  }
  return entry;
}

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

class HeldMetricsFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
    qztest::CopyTree(qztest::ExampleMachine(), root.path());
    qztest::InstallPlatformLibraries(root.path());
    WriteFile(work / "cfg.json", BuildDefaultMetricsConfig());
    // The user's own folder, writable by the user and without a sticky bit;
    // the canary is theirs too.
    for (const std::string& folder : {out(), canary()}) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
      ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherGroup), 0) << folder;
    }
    WriteFile(secret(), kSecret);
    ASSERT_EQ(::chmod(secret().c_str(), 0600), 0);
  }

  std::string out() const { return work / "m"; }
  std::string canary() const { return work / "canary"; }
  std::string secret() const { return work / "secret"; }

  qztest::TempDir root;
  qztest::TempDir work;
};

TEST_F(HeldMetricsFolders, RenamedTempFolderStaysTheRunsOwn) {
  const std::string cpuinfoPath = root / "proc/cpuinfo";
  const std::string cpuinfo = ReadFile(cpuinfoPath);
  const struct {
    const char* what;
    Planted planted;
  } cases[] = {
      {"qzreport_temp renamed, a link to an outside folder in its place", Planted::kLinkToCanary},
      {"qzreport_temp renamed, a folder of the user's own holding a link to a root-only file",
       Planted::kOwnFolderWithLinkToSecret},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The run's common writer waits at the CPU model until the user is done.
    ASSERT_EQ(::unlink(cpuinfoPath.c_str()), 0);
    ASSERT_EQ(::mkfifo(cpuinfoPath.c_str(), 0600), 0);
    qztest::RunOptions options;
    options.env["QZ_SIM_ROOT"] = root.path();
    options.cwd = work.path();
    qztest::AsyncProcess run(qztest::SimBinary(), {"metrics", "-o", "m", "-c", "cfg.json"},
                             options);
    const int fifo = qztest::OpenFifoWhenRead(cpuinfoPath);
    ASSERT_GE(fifo, 0) << "the run never read proc/cpuinfo";

    const int outFd = ::open(out().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(outFd, 0);
    EXPECT_EQ(RenameAndPlantAsOtherUser(outFd, "qzreport_temp", "old", c.planted,
                                        canary().c_str(), secret().c_str()),
              0);
    ::close(outFd);
    // Later reads find the file again; this one gets its text through the FIFO.
    ASSERT_EQ(::unlink(cpuinfoPath.c_str()), 0);
    WriteFile(cpuinfoPath, cpuinfo);
    EXPECT_EQ(::write(fifo, cpuinfo.data(), cpuinfo.size()), static_cast<ssize_t>(cpuinfo.size()));
    ::close(fifo);
    const qztest::ProcessResult result = run.Wait();

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "qz-report  version: 2.2.6\nCollect metrics data done\n");
    EXPECT_EQ(result.err, "");
    // Nothing reached the outside folder; what the user planted is as they left it.
    EXPECT_TRUE(qztest::FolderEntries(canary()).empty())
        << ::testing::PrintToString(qztest::FolderEntries(canary()));
    const Entry planted = Look(out() + "/qzreport_temp");
    if (c.planted == Planted::kLinkToCanary) {
      EXPECT_EQ(planted.type, S_IFLNK);
      EXPECT_EQ(planted.linkTarget, canary());
    } else {
      EXPECT_EQ(planted.type, S_IFDIR);
      EXPECT_EQ(planted.owner, kOtherUser);
      EXPECT_EQ(qztest::FolderEntries(out() + "/qzreport_temp"), Names{"fixedinfo_common.csv"});
      EXPECT_EQ(Look(out() + "/qzreport_temp/fixedinfo_common.csv").linkTarget, secret());
    }
    EXPECT_EQ(ReadFile(secret()), kSecret);

    // The run's own folder, under its new name, holds the whole collection,
    // and each worksheet is its file there; the root-only text is nowhere.
    Names files;
    for (const std::string& sheet : kAllSheets) files.push_back(sheet + ".csv");
    std::sort(files.begin(), files.end());
    const std::string own = out() + "/old";
    EXPECT_EQ(Look(own).owner, 0u);
    EXPECT_EQ(qztest::FolderEntries(own), files);
    for (const std::string& file : files) {
      EXPECT_EQ(Look(own + "/" + file).type, S_IFREG) << file;
      const std::string text = ReadFile(own + "/" + file);
      EXPECT_FALSE(text.empty()) << file;
      EXPECT_EQ(text.find(kSecret), std::string::npos) << file;
    }
    QzWorkbookReader reader;
    ASSERT_NO_THROW(reader.Open(out() + "/result.xlsx"));
    ASSERT_EQ(reader.WorksheetNames(), kAllSheets);
    for (const std::string& sheet : kAllSheets) {
      QzCsvRows rows;
      ReadCsvRows(own + "/" + sheet + ".csv", rows);
      EXPECT_TRUE(SheetHolds(reader.Worksheet(sheet), rows)) << sheet;
    }

    // The next case starts from an output folder without the run's leftovers.
    for (const std::string& name : qztest::FolderEntries(out())) {
      std::filesystem::remove_all(out() + "/" + name);
    }
  }
}

// A qzreport_temp of another user (made before the run) is not the run's:
// refused with everything in it left as it is.
TEST_F(HeldMetricsFolders, TempFolderOfAnotherUserIsRefusedUntouched) {
  const std::string temp = out() + "/qzreport_temp";
  WriteFile(temp + "/theirs.csv", "theirs\n");
  ASSERT_EQ(::chown(temp.c_str(), kOtherUser, kOtherGroup), 0);
  qztest::RunOptions options;
  options.cwd = work.path();
  const qztest::ProcessResult result =
      qztest::RunSim(root.path(), {"metrics", "-o", "m", "-c", "cfg.json"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "qz-report  version: 2.2.6\n");
  EXPECT_EQ(result.err, "mkdir dir qzreport_temp failed, Operation not permitted\n");
  EXPECT_EQ(qztest::FolderEntries(temp), Names{"theirs.csv"});
  EXPECT_EQ(ReadFile(temp + "/theirs.csv"), "theirs\n");
  EXPECT_EQ(qztest::FolderEntries(out()), (Names{"qzreport.lock", "qzreport_temp"}));
}

}  // namespace
