// --compare with qzreport-sim on workbooks made by the project's own writer
// (and one by libxlsxwriter directly, for a cell that holds a number):
// exact standard output, standard error and status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "metrics/qz_csv_workbook.h"
#include "support/qz_env_fakes.h"
#include "support/qz_test_support.h"

namespace {

const std::string kBanner = "qz-report  version: 2.2.6\n";

using Sheets = std::vector<std::pair<std::string, std::string>>;  // name, CSV text

std::string Device(const std::string& vbios, const std::string& serial) {
  return "device_id,0x4001\nvendor_id,0x7a31\nboard_type,PN-810-A02\nboard_sn," + serial +
         "\nvbios_version," + vbios + "\n";
}

Sheets Environment(Sheets devices, const std::string& memFree = "486550 MB",
                   const std::string& pip = "numpy,1.26.4\ntorch,2.1.0\n") {
  Sheets sheets = {{"commoninfo", "ZUNA_info,qzreport_version,2.2.6\nOS_info,kernel_version,6.1.0\n"},
                   {"server_info", "server_model,QS-8G2U\nmem_free," + memFree + "\n"},
                   {"env_variable_info", "PATH,/usr/bin\n"},
                   {"pip_info", pip}};
  for (auto& sheet : devices) sheets.push_back(std::move(sheet));
  return sheets;
}

class CompareRun : public ::testing::Test {
 protected:
  void SetUp() override {
    qztest::CopyTree(qztest::ExampleMachine(), root.path());
    options.cwd = work.path();
  }

  // Writes `name` in the work folder through the project's workbook writer.
  void MakeWorkbook(const std::string& name, const Sheets& sheets) {
    qztest::TempDir csv;
    std::vector<std::string> files;
    for (const auto& sheet : sheets) {
      qztest::WriteFile(csv / (sheet.first + ".csv"), sheet.second);
      files.push_back(sheet.first + ".csv");
    }
    WriteCsvWorkbook(csv.path(), "book.xlsx", files);
    qztest::WriteFile(work / name, qztest::ReadFile(csv / "book.xlsx"));
  }

  qztest::ProcessResult Run(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"--compare"};
    args.insert(args.end(), files.begin(), files.end());
    return qztest::RunSim(root.path(), args, options);
  }

  qztest::TempDir root;
  qztest::TempDir work;
  qztest::RunOptions options;
};

TEST_F(CompareRun, ResultsOverTheProjectsWorkbooks) {
  const Sheets two = Environment({{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_1_0", Device("V1", "SN2")}});
  MakeWorkbook("two.xlsx", two);
  MakeWorkbook("two-again.xlsx",
               Environment({{"deviceinfo_0_0", Device("V1", "SN7")}, {"deviceinfo_1_0", Device("V1", "SN8")}},
                           "1 MB"));
  MakeWorkbook("four.xlsx", Environment({{"deviceinfo_0_0", Device("V1", "SN1")},
                                         {"deviceinfo_0_1", Device("V2", "SN1")},
                                         {"deviceinfo_1_0", Device("V1", "SN2")},
                                         {"deviceinfo_100_0", Device("V9", "SN3")}}));
  MakeWorkbook("pip.xlsx", Environment({{"deviceinfo_0_0", Device("V1", "SN1")}, {"deviceinfo_1_0", Device("V1", "SN2")}},
                                       "486550 MB", "numpy,1.26.4\ntorch,2.2.0\n"));
  Sheets noServer = two;
  noServer.erase(noServer.begin() + 1);
  MakeWorkbook("no-server.xlsx", noServer);

  struct Case {
    std::vector<std::string> files;
    std::string out;
    std::string err;
  } cases[] = {
      {{"two.xlsx", "two-again.xlsx"}, "no diff\n\n", ""},  // serial numbers and mem_free are never compared
      {{"two.xlsx"}, "no diff\n\n", ""},
      {{"four.xlsx"}, "deviceinfo diff:\nvbios_version\nV1 V2 \n", ""},
      {{"four.xlsx", "two.xlsx"},
       "deviceinfo diff:\ndevice_num\n< 4\n> 2\n\nvbios_version\n< V1 V2 \n> V1 \n\n",
       "sheet deviceinfo_0_1 is not exist in file2\n\nsheet deviceinfo_100_0 is not exist in file2\n\n"},
      {{"two.xlsx", "pip.xlsx"}, "pipinfo diff:\ntorch\n< 2.1.0\n> 2.2.0\n\n", ""},
      {{"two.xlsx", "no-server.xlsx"}, "no diff\n\n", "sheet server_info is not exist in file2\n\n"},
  };
  for (const Case& c : cases) {
    const auto result = Run(c.files);
    EXPECT_EQ(result.status, 0) << c.files[0];
    EXPECT_EQ(result.out, kBanner + c.out) << c.files[0];
    EXPECT_EQ(result.err, c.err) << c.files[0];
  }
}

// Two captures of the example machine, whose boards differ among themselves,
// hold the same sets of device values: nothing but "no diff".
class CompareCaptures : public qztest::EnvRunTest {};

TEST_F(CompareCaptures, TwoCapturesOfOneMachineAndACopyShowNoDifference) {
  std::vector<std::string> books;
  for (const std::string folder : {"first", "second"}) {
    const auto captured = Run({"--get-envinfo", "--path", folder});
    ASSERT_EQ(captured.status, 0) << captured.err;
    const std::vector<std::string> made = qztest::FolderEntries(work / folder);
    ASSERT_EQ(made.size(), 1u);
    books.push_back(folder + "/" + made[0] + "/envinfo.xlsx");
  }
  qztest::WriteFile(work / "copy.xlsx", qztest::ReadFile(work / books[0]));
  for (const std::string& other : {books[1], std::string("copy.xlsx")}) {
    const auto result = Run({"--compare", books[0], other});
    EXPECT_EQ(result.status, 0) << other;
    EXPECT_EQ(result.out, kBanner + "no diff\n\n") << other;
    EXPECT_EQ(result.err, "") << other;
  }
}

// The program loads the workbook module from its own folder only for the
// steps that write or read a workbook: a copy of the program without it
// starts and lists the devices, and each such step fails with one line.
TEST_F(CompareCaptures, WithoutTheWorkbookModuleOnlyTheStepsThatNeedItFail) {
  const std::string alone = tools / "alone/qzreport-sim";
  qztest::WriteFile(alone, qztest::ReadFile(qztest::SimBinary()));
  ASSERT_EQ(::chmod(alone.c_str(), 0755), 0);
  options.env["QZ_SIM_ROOT"] = root.path();
  const std::string missing = "error: workbook module: " + tools / "alone/qzreport-workbook.so" +
                              ": cannot open shared object file: No such file or directory\n";

  auto result = qztest::RunProgram(alone, {"-L"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, Run({"-L"}).out);
  EXPECT_EQ(result.err, "");

  qztest::WriteFile(work / "book.xlsx", "");
  result = qztest::RunProgram(alone, {"--compare", "book.xlsx"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner);
  EXPECT_EQ(result.err, missing);

  // The environment information keeps its document and drops its CSV files.
  result = qztest::RunProgram(alone, {"--get-envinfo", "--path", "out"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, missing);
  const std::vector<std::string> made = qztest::FolderEntries(work / "out");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(qztest::FolderEntries(work / ("out/" + made[0])),
            (std::vector<std::string>{"envinfo.json", "pcie_info.txt", "system_power_supply.txt", "topo_info.txt",
                                      "user_info.txt"}));
}

// The module is code the program runs as root: one beside the program that is
// no regular file, that group or others may write, or that belongs to another
// user is refused at once with one line; one that only root or the program's
// owner may change loads as the built one does.
TEST_F(CompareCaptures, OnlyAModuleThatNoOtherUserCanChangeIsLoaded) {
  const std::string program = tools / "beside/qzreport-sim";
  const std::string module = tools / "beside/qzreport-workbook.so";
  qztest::WriteFile(program, qztest::ReadFile(qztest::SimBinary()));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const std::string builtFolder = qztest::SimBinary().substr(0, qztest::SimBinary().rfind('/') + 1);
  const std::string built = qztest::ReadFile(builtFolder + "qzreport-workbook.so");
  options.env["QZ_SIM_ROOT"] = root.path();
  qztest::WriteFile(work / "book.xlsx", "");
  const std::string asBuilt = Run({"--compare", "book.xlsx"}).err;
  ASSERT_EQ(asBuilt.rfind("error: open book.xlsx failed: ", 0), 0u) << asBuilt;

  const uid_t other = 4242;
  const struct {
    const char* what;
    bool fifo;
    mode_t mode;
    uid_t owner;
    std::string err;
  } cases[] = {
      {"a FIFO", true, 0644, ::geteuid(), "error: workbook module: " + module + ": not a regular file\n"},
      {"writable by the group", false, 0775, ::geteuid(),
       "error: workbook module: " + module + ": writable by group or others\n"},
      {"of another user", false, 0755, other,
       "error: workbook module: " + module + ": owned by user 4242, neither root nor the program's owner\n"},
      {"the program owner's, read-only", false, 0444, ::geteuid(), asBuilt},
  };
  for (const auto& c : cases) {
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;  // only root gives a file away
    ::unlink(module.c_str());
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(module.c_str(), c.mode), 0);
    } else {
      qztest::WriteFile(module, built);
      ASSERT_EQ(::chown(module.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.what;
      ASSERT_EQ(::chmod(module.c_str(), c.mode), 0) << c.what;
    }
    const auto result = qztest::RunProgram(program, {"--compare", "book.xlsx"}, options);
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.out, kBanner) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
  }
}

TEST_F(CompareRun, AMissingOrDamagedFileOrANumberEndsWithAnError) {
  MakeWorkbook("good.xlsx", Environment({{"deviceinfo_0_0", Device("V1", "SN1")}}));
  qztest::WriteFile(work / "damaged.xlsx", "PK\x03\x04 not a workbook");

  // A workbook whose version cell holds a number.
  const std::string numeric = work / "numeric.xlsx";
  lxw_workbook* book = workbook_new(numeric.c_str());
  for (const char* name : {"commoninfo", "server_info", "env_variable_info", "pip_info"}) {
    workbook_add_worksheet(book, name);
  }
  lxw_worksheet* device = workbook_add_worksheet(book, "deviceinfo_0_0");
  worksheet_write_string(device, 0, 0, "vbios_version", nullptr);
  worksheet_write_number(device, 0, 1, 17.0, nullptr);
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

  // A workbook whose device sheet inflates to 9 MiB (a few KiB in the file),
  // and a FIFO, which must not hold the run.
  MakeWorkbook("inflating.xlsx", Environment({{"deviceinfo_0_0", Device("V1", "SN1")}}));
  const std::string blanks = "<worksheet>" + std::string(9u << 20, ' ') + "</worksheet>";
  int zipError = 0;
  zip_t* zip = zip_open((work / "inflating.xlsx").c_str(), 0, &zipError);
  ASSERT_NE(zip, nullptr);
  zip_source_t* source = zip_source_buffer(zip, blanks.data(), blanks.size(), 0);
  ASSERT_GE(zip_file_add(zip, "xl/worksheets/sheet5.xml", source, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(zip), 0);
  ASSERT_EQ(::mkfifo((work / "fifo.xlsx").c_str(), 0600), 0);

  const struct {
    std::vector<std::string> files;
    std::string err;  // "": any one line starting with "error: "
  } cases[] = {
      {{"good.xlsx", "missing.xlsx"}, ""},
      {{"missing.xlsx"}, ""},
      {{"damaged.xlsx"}, ""},
      {{"numeric.xlsx"}, ""},
      {{"inflating.xlsx"},
       "error: inflating.xlsx: part xl/worksheets/sheet5.xml holds more than 8 MiB, the most a part may hold\n"},
      {{"good.xlsx", "fifo.xlsx"}, "error: open fifo.xlsx failed: not a regular file\n"},
  };
  for (const auto& c : cases) {
    const auto result = Run(c.files);
    EXPECT_EQ(result.status, 1) << c.files.back();
    EXPECT_EQ(result.out, kBanner) << c.files.back();
    EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;  // one line
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err);
    }
  }
}

}  // namespace
