// An operator starts a root run through sudo (SUDO_UID is theirs) and names
// places through their own link in their home, `data`, to root's scratch
// folder: the run follows it for every path it takes from the command line.
// Another user's link there to the same folder stays refused.
#include <sys/stat.h>
#include <unistd.h>

#include "core/qz_metrics_config.h"
#include "qz_log_e2e_support.h"

namespace {

using qzlog_e2e::LogMachine;

constexpr uid_t kOperator = 1000;
constexpr uid_t kColleague = 1001;

class SudoLinks : public LogMachine {
 protected:
  void SetUp() override {
    LogMachine::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
    GiveHomeTo(kOperator);
    qztest::WriteFile(scratch / "f.txt", "on the scratch disk\n");
    qztest::WriteFile(work / "cfg.json", BuildDefaultMetricsConfig());
  }

  qztest::TempDir scratch;  // root's
};

TEST_F(SudoLinks, TheInvokingUsersLinksAreFollowedAndNoOtherUsers) {
  const std::string data = root / "home/qz/data";
  const std::string upload = root / "opt/zuna/bin/swvantor_upload_file.log";
  struct Case {
    const char* what;
    uid_t linkOwner;
    std::vector<std::string> args;
    int status;
    std::string made;  // what the run leaves in the scratch folder
    std::string err;   // standard error
  } cases[] = {
      {"--path", kOperator, {"-i", "0", "--logmodule", "umd", "--path", data + "/run1"}, 0, "run1", ""},
      {"metrics -o", kOperator, {"metrics", "-o", data + "/m", "-c", "cfg.json", "-i", "2"}, 0, "m/result.xlsx", ""},
      {"--pack <file>", kOperator, {"--pack", data + "/f.txt"}, 0, "f.txt.zip", ""},
      {"--upload <file>",
       kOperator,
       {"--upload", data + "/f.txt", "--username", "u", "--password", "p", "--project", "x", "--comment", "c"},
       0,
       "",
       ""},
      {"--path through another user's link", kColleague,
       {"-i", "0", "--logmodule", "umd", "--path", data + "/run1"}, 1, "",
       "a link of another user to a folder not theirs: \"" + data + "\"\nerror: create log dir failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qztest::MakeSymlink(scratch.path(), data);
    ASSERT_EQ(::lchown(data.c_str(), c.linkOwner, c.linkOwner), 0);
    qztest::RunOptions options = Options();
    options.env["SUDO_UID"] = std::to_string(kOperator);
    const qztest::ProcessResult result = qztest::RunProgram(qztest::SimBinary(), c.args, options);
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    if (!c.made.empty()) {
      EXPECT_TRUE(qztest::FileExists(scratch / c.made)) << c.made;
    }
    // The upload script ran (and only for the upload), with the file.
    EXPECT_EQ(qztest::FileExists(upload), c.args[0] == "--upload");
    if (c.args[0] == "--upload") {
      EXPECT_NE(qztest::ReadFile(upload).find("/f.txt\""), std::string::npos);
    }
    // The next row starts from the scratch folder and the machine as they were.
    for (const std::string& name : Names(scratch.path())) {
      if (name != "f.txt") std::filesystem::remove_all(scratch / name);
    }
    std::filesystem::remove(upload);
    ASSERT_EQ(::unlink(data.c_str()), 0);
  }
}

}  // namespace
