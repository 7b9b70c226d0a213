// Root runs the tool with its home, its output folder and the folders it
// packs in places another user owns. For each path the run reads from or
// hands on there, that user's process first puts what it can in its way: a
// link to a folder only root may read, in place of a folder or a file the
// run reaches. No root-only text reaches any output, and nothing in root's
// folder is written or removed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

#include "core/qz_metrics_config.h"
#include "qz_log_e2e_support.h"

namespace {

using qzlog_e2e::LogMachine;

constexpr uid_t kNobody = 65534;
const std::string kSecret = "root-only text 51d7e0";

// Every file below `folder` with its text, links with their target: what
// must stay as it is.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (it->is_symlink()) {
      files[path] = "-> " + std::filesystem::read_symlink(path).string();
    } else if (it->is_regular_file()) {
      files[path] = qztest::ReadFile(path);
    } else {
      files[path] = "folder";
    }
  }
  return files;
}

class UserPlace : public LogMachine {
 protected:
  void SetUp() override {
    LogMachine::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The home and the working folder (the place) are the other user's.
    GiveHomeTo(kNobody);
    home = root / "home/qz";
    ASSERT_EQ(::chown(work.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
    // Root's own folder: what a link of the user's may lead to.
    rootOnly = outside / "root-only";
    for (const char* name : {"sec.txt", "umd/app.999.log", "qzreport_temp/old.csv", "result.xlsx"}) {
      qztest::WriteFile(rootOnly + "/" + name, kSecret + "\n");
      ASSERT_EQ(::chmod((rootOnly + "/" + name).c_str(), 0600), 0);
    }
    ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
    qztest::WriteFile(work / "cfg.json", BuildDefaultMetricsConfig());
  }

  // `link` -> `target`, made by the other user, who first moves what stands
  // there to `link`.old.
  static bool LinkAsUser(const std::string& target, const std::string& link) {
    return qztest::RunAs(kNobody, [&] {
      if (::rename(link.c_str(), (link + ".old").c_str()) != 0 && errno != ENOENT) return false;
      return ::symlink(target.c_str(), link.c_str()) == 0;
    });
  }
  // Puts back what LinkAsUser moved away.
  static void Unlink(const std::string& link) {
    struct stat st;
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
    ::unlink(link.c_str());
    ::rename((link + ".old").c_str(), link.c_str());
  }

  qztest::TempDir outside;
  std::string home;
  std::string rootOnly;
};

TEST_F(UserPlace, NothingRootReadsOrHandsOnGoesThroughTheUsersLinks) {
  const std::string serviceReply = root / "zktx/50051/logdir";
  const std::string defaultReply = qztest::ReadFile(serviceReply);
  struct Case {
    const char* what;
    std::function<bool()> plant;  // the user's part, before the run
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
    std::string home = "";  // HOME when not the machine's home
  } cases[] = {
      {"the user-mode log copy: the home's qzlog links to root's folder",
       [this] { return LinkAsUser(rootOnly, home + "/qzlog"); },
       {"-i", "0", "--logmodule", "umd", "--path", "out"}, 0, "lies behind a link to"},
      {"--clear: the home's qzlog links to root's folder",
       [this] { return LinkAsUser(rootOnly, home + "/qzlog"); }, {"--clear"}, 1,
       "lies behind a link to"},
      {"--clear: the home's log folder links to root's folder",
       [this] { return LinkAsUser(rootOnly + "/umd", home + "/qzlog/umd"); }, {"--clear"}, 1,
       "a folder the home's owner does not own"},
      {"the port file links to a root-only file",
       [this] { return LinkAsUser(rootOnly + "/sec.txt", home + "/zkRpcPort.ini"); },
       {"--clear"}, 4, "cannot read the port file"},
      {"the home is the user's link to root's folder",
       [this] { return LinkAsUser(outside.path(), work / "h"); }, {"--clear"}, 4,
       "a link of another user to a folder not theirs: \"" + work / "h" + "\"", work / "h"},
      {"the service's log folder: a folder on the way is the user's link to root's folder",
       [&] {
         qztest::WriteFile(serviceReply, "true," + work / "svc/umd/\n");
         return LinkAsUser(rootOnly, work / "svc");
       },
       {"-i", "0", "--logmodule", "umd", "--path", "out"}, 0,
       "named by the platform tools service is not used (it lies behind a link of another user to a folder not "
       "theirs: \"" + work / "svc\")"},
      {"--path: a folder on the way is the user's link to root's folder",
       [this] { return LinkAsUser(outside.path(), work / "a"); },
       {"--get-envinfo", "-i", "2", "--path", "a/root-only"}, 1, "a link of another user to a folder not theirs"},
      {"-o: a folder on the way is the user's link to root's folder",
       [this] { return LinkAsUser(outside.path(), work / "a"); },
       {"metrics", "-o", "a/root-only", "-c", "cfg.json", "-i", "2"}, 1,
       "a link of another user to a folder not theirs: \"a\""},
      {"metrics -c: the user's link to a root-only file",
       [this] { return LinkAsUser(rootOnly + "/sec.txt", work / "c.json"); },
       {"metrics", "-o", "m", "-c", "c.json", "-i", "2"}, 1, "a link of another user to a file not theirs"},
      {"--compare: the user's link to root's workbook",
       [this] { return LinkAsUser(rootOnly + "/result.xlsx", work / "book.xlsx"); },
       {"--compare", "book.xlsx"}, 1, "error: open book.xlsx failed: a link of another user to a file not theirs"},
      {"--pack: the user's link to a root-only file",
       [this] { return LinkAsUser(rootOnly + "/sec.txt", work / "notes.txt"); }, {"--pack", "notes.txt"}, 1,
       "pack notes.txt.zip failed: a link of another user to a file not theirs"},
      {"--upload: the user's link to a root-only file",
       [this] { return LinkAsUser(rootOnly + "/sec.txt", work / "report.zip"); },
       {"--upload", "report.zip", "--username", "u", "--password", "p", "--project", "x", "--comment", "c"}, 1,
       "upload report.zip failed: a link of another user to a file not theirs"},
      {"--path is the user's link to root's folder",
       [this] { return LinkAsUser(rootOnly, work / "m"); },
       {"--get-envinfo", "-i", "2", "--path", "m"}, 1, "a link of another user to a folder not theirs"},
      {"-o is the user's link to root's folder", [this] { return LinkAsUser(rootOnly, work / "m"); },
       {"metrics", "-o", "m", "-c", "cfg.json", "-i", "2"}, 1, "a link of another user to a folder not theirs"},
      {"--pack: the user's link as the folder to pack",
       [this] { return LinkAsUser(rootOnly, work / "m"); }, {"--pack", "m"}, 1,
       "a link of another user to a folder not theirs"},
      {"--pack: a folder of the user's inside the tree, with a link to root's folder",
       [this] {
         qztest::MakeDirs(work / "tree/kmd");
         return ::chown((work / "tree/kmd").c_str(), kNobody, kNobody) == 0 &&
                LinkAsUser(rootOnly, work / "tree/kmd/logs");
       },
       {"--pack", "tree"}, 1, "its folder kmd can be changed by another user"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::map<std::string, std::string> before = Snapshot(rootOnly);
    ASSERT_TRUE(c.plant());
    qztest::RunOptions options = Options();
    if (!c.home.empty()) options.env["HOME"] = c.home;
    const qztest::ProcessResult result = qztest::RunProgram(qztest::SimBinary(), c.args, options);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find(kSecret), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find(kSecret), std::string::npos) << result.err;
    EXPECT_EQ(qztest::FilesHolding(work.path(), kSecret), std::vector<std::string>{});
    EXPECT_EQ(qztest::FilesHolding(home, kSecret), std::vector<std::string>{});
    EXPECT_TRUE(Snapshot(rootOnly) == before) << "root's folder was changed";
    // The next row starts from the user's place as it was.
    for (const std::string& name : Names(work.path())) {
      if (name != "cfg.json") std::filesystem::remove_all(work / name);
    }
    for (const char* name : {"/qzlog/umd", "/qzlog", "/zkRpcPort.ini"}) Unlink(home + name);
    qztest::WriteFile(serviceReply, defaultReply);
    // No upload script ran.
    EXPECT_FALSE(qztest::FileExists(root / "opt/zuna/bin/swvantor_upload_file.log"));
  }
}

}  // namespace
