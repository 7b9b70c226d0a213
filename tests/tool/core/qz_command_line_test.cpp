/*
 * Checks two command-line helpers on hand-built argument vectors: IsDefaultExport, which accepts
 * only certain options each followed by exactly one separate value, and BuildMetricsArgs, which
 * joins the subcommand to the program name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/qz_command_line.h"

namespace {

// The pointers point into `words`, which must outlive the result and stay unchanged; the trailing
// null matches a real argv.
std::vector<char*> Argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// The false cases cover an option outside the set, the "=" form, a missing value, a stray word, an
// extra flag, and a value that is itself an option word.
TEST(CommandLineDefaultExport, OnlyTheSevenOptionsWithOneValueEach) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  } cases[] = {
      {{}, true},
      {{"-i", "0"}, true},
      {{"-i", "0", "--path", "out"}, true},
      {{"--index", "1", "--die", "0", "--pid", "12", "--logmodule", "kmd", "-d", "1"}, true},
      {{"--path", "x", "--logmodule", "umd"}, true},
      {{"-L"}, false},
      {{"--index=0"}, false},
      {{"-i"}, false},
      {{"-i", "0", "extra"}, false},
      {{"--get-envinfo", "--logmodule", "kmd"}, false},
      // Values are counted too: a value that is itself one of the words.
      {{"--path", "--path"}, false},
      {{"--path", "-i", "0"}, false},
  };
  for (Case& c : cases) {
    // The program name is put first, so argc counts it but not the trailing null.
    std::vector<std::string> words{"qzreport"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv = Argv(words);
    EXPECT_EQ(QzCommandLine::IsDefaultExport(static_cast<int>(words.size()), argv.data()),
              c.expected)
        << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLineMetrics, ArgumentsKeepTheSubcommandInTheProgramName) {
  // Expected: the first two words joined by one space become the program name, and the rest pass
  // through unchanged.
  std::vector<std::string> words{"/usr/bin/qzreport", "metrics", "-o", "out", "-c", "cfg.json"};
  std::vector<char*> argv = Argv(words);
  std::vector<std::string> args;
  BuildMetricsArgs(static_cast<int>(words.size()), argv.data(), args);
  const std::vector<std::string> expected{"/usr/bin/qzreport metrics", "-o", "out", "-c",
                                          "cfg.json"};
  EXPECT_EQ(args, expected);
}

}  // namespace
