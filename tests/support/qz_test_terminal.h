// Running a program whose standard input is a pseudo-terminal (its
// controlling terminal), answering its prompts as a user would type.
#ifndef QZ_TESTS_SUPPORT_QZ_TEST_TERMINAL_H
#define QZ_TESTS_SUPPORT_QZ_TEST_TERMINAL_H

#include <string>
#include <utility>
#include <vector>

#include "support/qz_test_support.h"

namespace qztest {

struct TerminalResult {
  ProcessResult process;  // standard output and error, read apart from the terminal
  std::string terminal;   // what the terminal showed: the echo of the typed lines
  size_t answered = 0;    // prompts answered
};

// Starts `program` with standard input on a new pseudo-terminal and standard
// output and error on pipes. Whenever standard output ends with the next
// prompt text, its answer is typed (the answer's own "\n" included). Gives up
// after the options' timeout.
TerminalResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                             const RunOptions& options,
                             const std::vector<std::pair<std::string, std::string>>& prompts);

}  // namespace qztest

#endif
