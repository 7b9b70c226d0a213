/*
 * Checks the texts qzSmlExGetErrorString returns for result codes. Chosen codes must give their
 * fixed texts, and values outside 0 to 26 (27, 999, -1) must fall back to "Unknown error". Every
 * code from 0 to 26 must have a text that is not the fallback and differs from every other code's
 * text.
 */
#include <gtest/gtest.h>

#include <string>

#include "qzsml.h"

namespace {

struct MessageCase {
  int code;
  const char* text;
};

TEST(ResultCodes, MessagesByValue) {
  const MessageCase cases[] = {
      {0, "Done"},
      {2, "No available devices were discovered"},
      {3, "Operation not support in target device"},
      {9, "Invalid input value"},
      {10, "An input argument is not large enough"},
      {11, "Reserved3"},
      {16, "Reserved1"},
      {17, "Reserved2"},
      {13, "Mmap failure, please get detailed error from errno"},
      {26, "Load dynamic library failed"},
      {27, "Unknown error"},
      {999, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const auto& c : cases) {
    // Streaming the code labels a failing row, since the loop alone does not say which case broke.
    EXPECT_STREQ(qzSmlExGetErrorString(static_cast<QzSmlReturn>(c.code)), c.text) << c.code;
  }
}

TEST(ResultCodes, EveryCodeHasItsOwnText) {
  for (int code = 0; code <= 26; ++code) {
    const char* text = qzSmlExGetErrorString(static_cast<QzSmlReturn>(code));
    ASSERT_NE(text, nullptr);
    EXPECT_STRNE(text, "Unknown error") << code;
    // Comparing each code only with the lower codes checks every pair once, so 27 codes give 351
    // comparisons.
    for (int other = 0; other < code; ++other) {
      EXPECT_STRNE(text, qzSmlExGetErrorString(static_cast<QzSmlReturn>(other)));
    }
  }
}

}  // namespace
