// The firmware log-level and log-module actions of the command line, run in
// process on the example machine with the device library members answered by
// the test: the per-device and per-die forms, the lines and the status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/qz_command_line.h"
#include "log/qz_log_device_api.h"
#include "support/qz_sim_machine.h"

namespace {

// Answers per (device, die); die -1 for the whole-device members.
class ScriptedApi : public QzLogDeviceApi {
 public:
  // Construction installs this object as the device library the command line calls, and
  // destruction removes it, so it must live longer than every Run of the fixture, as the member
  // does.
  ScriptedApi() { SetLogDeviceApiForTesting(this); }
  ~ScriptedApi() override { SetLogDeviceApiForTesting(nullptr); }

  // Each setter records one line "what device/die id value", with die -1 for the whole-device
  // forms, and returns the scripted code for that pair.
  int SetLogLevel(int device, unsigned core, unsigned level) override {
    return Set("level", device, -1, core, level);
  }
  int SetLogLevelByDie(int device, unsigned die, unsigned core, unsigned level) override {
    return Set("level", device, static_cast<int>(die), core, level);
  }
  // The sizes 257 and 1024 bound the snprintf into the caller's buffer; the text is written only
  // when the code is 0, so a failing call leaves the buffer as it was.
  int GetLogLevelText(int device, char* text) override { return Get(device, -1, text, 257); }
  int GetLogLevelTextByDie(int device, unsigned die, char* text) override {
    return Get(device, static_cast<int>(die), text, 257);
  }
  int GetLogModuleText(int device, char* text) override { return Get(device, -1, text, 1024); }
  int GetLogModuleTextByDie(int device, unsigned die, char* text) override {
    return Get(device, static_cast<int>(die), text, 1024);
  }
  int SetLogModule(int device, unsigned module, uint64_t mask) override {
    return Set("module", device, -1, module, mask);
  }
  int SetLogModuleByDie(int device, unsigned die, unsigned module, uint64_t mask) override {
    return Set("module", device, static_cast<int>(die), module, mask);
  }

  // Keyed by (device, die) with die -1 for the whole device; a pair that is missing answers 0.
  std::map<std::pair<int, int>, int> codes;  // default 0
  // Two "name:value" items split by ';', which the tests expect shown as the rows smp0 3 and ccx0
  // 4.
  std::string text = "smp0:3;ccx0:4";
  // Setter calls in the order the command line made them.
  std::vector<std::string> calls;

 private:
  int Code(int device, int die) {
    auto found = codes.find({device, die});
    return found == codes.end() ? 0 : found->second;
  }
  int Get(int device, int die, char* out, size_t size) {
    const int code = Code(device, die);
    if (code == 0) snprintf(out, size, "%s", text.c_str());
    return code;
  }
  // E.g. Set("level", 0, 1, 9, 3) records "level 0/1 9 3".
  int Set(const char* what, int device, int die, unsigned id, uint64_t value) {
    calls.push_back(std::string(what) + " " + std::to_string(device) + "/" + std::to_string(die) + " " +
                    std::to_string(id) + " " + std::to_string(value));
    return Code(device, die);
  }
};

class CommandLineLogActions : public qztest::ExampleMachineTest {
 protected:
  // A home folder without port file: no user-mode process.
  void SetUp() override {
    ExampleMachineTest::SetUp();
    // HOME is saved before being pointed at the empty temporary folder; an unset HOME is restored
    // as an empty string.
    const char* home = std::getenv("HOME");
    oldHome_ = home != nullptr ? home : "";
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", oldHome_.c_str(), 1); }

  // Runs the command line in process; standard output and the status.
  std::pair<std::string, int> Run(std::vector<std::string> args) {
    // The program name is put first, as a real argv has it.
    args.insert(args.begin(), "qzreport");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    QzCommandLine commandLine;
    const int status = commandLine.Run(static_cast<int>(args.size()), argv.data());
    return {::testing::internal::GetCapturedStdout(), status};
  }
  // Twelve blanks, the name, padding to column 50, then ": value \n"; e.g. Row("smp0", "3") is 12
  // blanks, "smp0", 34 blanks and ": 3 \n".
  static std::string Row(const std::string& name, const std::string& value) {
    std::string row = std::string(12, ' ') + name;
    row.resize(50, ' ');
    return row + ": " + value + " \n";
  }
  // Returns the output from the first mark to its end; a missing mark gives "(no mark)" so the
  // comparison fails with readable text.
  static std::string After(const std::string& out, const std::string& mark) {
    const size_t at = out.find(mark);
    return at == std::string::npos ? "(no " + mark + ")" : out.substr(at);
  }
  // Declared before home_, so the library is installed before HOME is changed and removed after
  // the folder is gone.
  ScriptedApi api;
  qztest::TempDir home_;
  std::string oldHome_;
};

// Device 1's whole-device call fails with 3; the calls show device 0 set die by die and the others
// as whole devices, every one on core 9 with level 3, and the status is the failing code.
TEST_F(CommandLineLogActions, SettingAFirmwareLevelReachesEveryDieOfEveryDevice) {
  api.codes[{1, -1}] = 3;
  const auto [out, status] = Run({"--set-loglevel", "firmware,all,3"});
  EXPECT_EQ(api.calls, (std::vector<std::string>{"level 0/0 9 3", "level 0/1 9 3", "level 1/-1 9 3",
                                                 "level 2/-1 9 3", "level 100/-1 9 3"}));
  EXPECT_EQ(After(out, "GPU#0"),
            "GPU#0 DIE#0 set-firmware-loglevel Done\nGPU#0 DIE#1 set-firmware-loglevel Done\n"
            "GPU#1 set-firmware-loglevel Operation not support in target device\n"
            "GPU#2 set-firmware-loglevel Done\nGPU#100 set-firmware-loglevel Done\n");
  EXPECT_EQ(status, 3);
}

// Die 1 of device 0 fails: its rows are replaced by one failure line and the kmd section follows
// straight after it.
TEST_F(CommandLineLogActions, ShowingFirmwareLevelsGoesDieByDie) {
  api.codes[{0, 1}] = 3;
  {
    const auto [out, status] = Run({"-i", "0", "--show-loglevel"});
    EXPECT_EQ(After(out, "    firmware log level"),
              "    firmware log level\n        GPU#0 DIE#0\n" + Row("smp0", "3") + Row("ccx0", "4") +
                  "GPU#0 DIE#1 show-firmware-loglevel Operation not support in target device\n" +
                  After(out, "    kmd log level"));
    // A C-class first device without user-mode process answers 0 in any case.
    EXPECT_NE(out.find("        no umd process\n"), std::string::npos);
    // The die failure does not change the status.
    EXPECT_EQ(status, 0);
  }
  // An N-class first device has no user-mode part: the failure is the answer.
  api.codes[{2, -1}] = 3;
  // With device 2 failing and selected, its code 3 is the status and no umd section is printed.
  const auto [out, status] = Run({"-i", "2", "--show-loglevel"});
  EXPECT_EQ(out.find("umd log level"), std::string::npos);
  EXPECT_EQ(status, 3);
}

TEST_F(CommandLineLogActions, ShowingModulesAnswersTheLastDevice) {
  struct Case {
    std::map<std::pair<int, int>, int> codes;
    int status;
  } cases[] = {
      {{}, 0},
      {{{{1, -1}, 3}}, 0},  // an earlier device's failure is not the answer
      {{{{100, -1}, 4}}, 4},
      {{{{0, 0}, 4}}, 0},
  };
  // The status is only ever the code of the last device, 100: failures of device 1 or of device 0
  // die 0 still give 0.
  for (const Case& c : cases) {
    api.codes = c.codes;
    const auto [out, status] = Run({"--show-logmodule"});
    EXPECT_EQ(status, c.status);
  }
  api.codes = {{{1, -1}, 3}};  // (device 1, whole device) -> 3
  const auto [out, status] = Run({"--show-logmodule"});
  // Each device or die block ends with an empty line; device 1's failure line takes the place of
  // its block.
  EXPECT_EQ(After(out, "    log module"),
            "    log module\n        GPU#0 DIE#0\n" + Row("smp0", "3") + Row("ccx0", "4") + "\n" +
                "        GPU#0 DIE#1\n" + Row("smp0", "3") + Row("ccx0", "4") + "\n" +
                "GPU#1 show-logmodule Operation not support in target device\n" + "        GPU#2\n" +
                Row("smp0", "3") + Row("ccx0", "4") + "\n" + "        GPU#100\n" + Row("smp0", "3") +
                Row("ccx0", "4") + "\n");
}

TEST_F(CommandLineLogActions, SettingAModuleSendsItsMask) {
  // 0x1f is sent as the mask 31 on module 0, the id the calls show for smp0.
  const auto [out, status] = Run({"--set-logmodule", "smp0,0x1f"});
  EXPECT_EQ(api.calls, (std::vector<std::string>{"module 0/0 0 31", "module 0/1 0 31", "module 1/-1 0 31",
                                                 "module 2/-1 0 31", "module 100/-1 0 31"}));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(After(out, "GPU#0"),
            "GPU#0 DIE#0 set-logmodule Done\nGPU#0 DIE#1 set-logmodule Done\nGPU#1 set-logmodule Done\n"
            "GPU#2 set-logmodule Done\nGPU#100 set-logmodule Done\n");
  api.calls.clear();
  // "-i 1" limits the call to device 1's whole-device form; the calls show "disp" as module 8, and
  // 0x0fffffff as 268435455.
  Run({"-i", "1", "--set-logmodule", "disp,0x0fffffff"});
  EXPECT_EQ(api.calls, (std::vector<std::string>{"module 1/-1 8 268435455"}));
}

}  // namespace
