// The command line of qzreport-sim run as a separate process: parsing, the
// checks before the device library starts, and the library's start-up
// failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/qz_test_support.h"

namespace {

// Printed first on standard output whenever the main command line gets past parsing, the version
// and help flags excepted.
const std::string kBanner = "qz-report  version: 2.2.6\n";

// Each run gets its own new empty folder as the machine root, so the library finds no devices.
qztest::ProcessResult RunOnEmptyMachine(const std::vector<std::string>& args) {
  qztest::TempDir root;
  return qztest::RunSim(root.path(), args);
}

TEST(CommandLineE2e, LibraryStartFailureOnAnEmptyMachine) {
  // No arguments, a list flag, an index, or stray words all reach the library start and fail with
  // status 2 and the message on standard output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-L"}, {}, {"--index=0"}, {"some", "texts"}}) {
    auto result = RunOnEmptyMachine(args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(result.out, kBanner + "No available devices were discovered\n");
    EXPECT_EQ(result.err, "");
  }
}

// A parse error exits with status 1 before the banner is printed. Standard error starts with the
// argument named in the failure, then carries the message and the brief usage.
TEST(CommandLineE2e, ParseErrorsUseTheLibraryFailureOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string argument;  // what the failure names
    std::string message;
  } cases[] = {
      {{"--continue", "--clear"}, "(--clear)", "Mutually exclusive argument already set!"},
      {{"--clear", "-c"}, "-c (--continue)", "Mutually exclusive argument already set!"},
      {{"--show-loglevel", "--set-loglevel", "x"}, "(--set-loglevel)",
       "Mutually exclusive argument already set!"},
      {{"--set-loglevel", "x", "--show-loglevel"}, "(--show-loglevel)",
       "Mutually exclusive argument already set!"},
      {{"--show-logmodule", "--set-logmodule", "x"}, "(--set-logmodule)",
       "Mutually exclusive argument already set!"},
      {{"--logmodule", "all"}, "(--logmodule)", "does not meet constraint"},
      {{"--index", "abc"}, "-i (--index)", "Couldn't read argument value"},
      {{"-L", "--die"}, "-d (--die)", "Missing a value for this argument!"},
      {{"-L", "-L"}, "-L (--list)", "Argument already set!"},
  };
  for (const Case& c : cases) {
    auto result = RunOnEmptyMachine(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 1) << label;
    EXPECT_EQ(result.out, "") << label;
    // rfind with position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(result.err.rfind("PARSE ERROR: Argument: " + c.argument + "\n", 0), 0u)
        << label << "\n" << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << label << "\n" << result.err;
    EXPECT_NE(result.err.find("Brief USAGE"), std::string::npos) << label;
  }
}

TEST(CommandLineE2e, LogModuleConstraintListsTheThreeWords) {
  auto result = RunOnEmptyMachine({"--logmodule", "all"});
  ASSERT_EQ(result.status, 1);
  for (const char* word : {"kmd", "umd", "firmware"}) {
    EXPECT_NE(result.err.find(word), std::string::npos) << word;
  }
  // The constraint text names only the three words; "all" does not appear as an allowed choice.
  EXPECT_EQ(result.err.find("|all"), std::string::npos);
}

// These checks run after the banner but before the library starts. Each exits with status 1 and
// exactly one "error: " line on standard error.
TEST(CommandLineE2e, RefusalsBeforeTheLibraryStarts) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--username", "u"}, "parameters username,password,project,comment must be set together"},
      {{"--username", "u", "--password", "p", "--project", "x"},
       "parameters username,password,project,comment must be set together"},
      {{"--compare"}, "invalid parameters, need 1 or 2 files"},
      {{"--compare", "a", "b", "c"}, "invalid parameters, need 1 or 2 files"},
      {{"--upload", "a", "b"}, "invalid parameters, at most 1 file"},
      // The credential check comes before the comparison.
      {{"--compare", "a", "--comment", "c"},
       "parameters username,password,project,comment must be set together"},
  };
  for (const Case& c : cases) {
    auto result = RunOnEmptyMachine(c.args);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 1) << label;
    EXPECT_EQ(result.out, kBanner) << label;
    EXPECT_EQ(result.err, "error: " + c.error + "\n") << label;
  }
}

TEST(CommandLineE2e, HelpAndVersionEndWithZero) {
  for (const char* flag : {"-v", "--version"}) {
    auto result = RunOnEmptyMachine({flag});
    EXPECT_EQ(result.status, 0) << flag;
    EXPECT_NE(result.out.find("  version: 2.2.6\n"), std::string::npos) << flag << result.out;
    // The version output carries the version but not the full banner line.
    EXPECT_EQ(result.out.find(kBanner), std::string::npos) << flag;
    EXPECT_EQ(result.err, "") << flag;
  }
  for (const char* flag : {"-h", "--help"}) {
    auto result = RunOnEmptyMachine({flag});
    EXPECT_EQ(result.status, 0) << flag;
    EXPECT_NE(result.out.find("USAGE"), std::string::npos) << flag;
    // The help text must list these options, including the version flag's short and long forms.
    for (const char* option : {"--set-fwlog-capacity", "--dump-queue", "-v,  --version",
                               "Target process id", "upload log file"}) {
      EXPECT_NE(result.out.find(option), std::string::npos) << flag << " " << option;
    }
  }
}

TEST(CommandLineE2e, MetricsSubcommandTakesTheRestOfTheCommandLine) {
  // No banner of the main command line: the subcommand prints its own version
  // line, and its start-up failure goes to standard error.
  auto result = RunOnEmptyMachine({"metrics", "-o", "out"});
  // Status 2 matches the main command line's library start-up failure.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, kBanner);
  EXPECT_EQ(result.err, "No available devices were discovered\n");
}

}  // namespace
