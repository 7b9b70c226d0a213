// The public headers compiled as C: same types, same sizes and alignments
// as in C++, and a member reached from C code.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "devlib/core/qz_c_header_types.h"
#include "support/qz_test_support.h"

namespace {

// The C++ side of the same X-macro list, so each entry lines up by index with the C table built in
// the C translation unit.
#define QZ_CXX_LAYOUT(type) {#type, sizeof(type), alignof(type)},
const QzTypeLayout kCxxTypeLayouts[] = {QZ_PUBLIC_TYPES(QZ_CXX_LAYOUT)};
#undef QZ_CXX_LAYOUT

TEST(PublicHeadersInC, EveryTypeHasTheLayoutOfTheCxxBuild) {
  // Equal counts are asserted first so the loop can index both tables. The names must then match
  // at each index before the sizes and alignments mean anything.
  ASSERT_EQ(kQzCTypeLayoutCount, std::size(kCxxTypeLayouts));
  for (size_t i = 0; i < kQzCTypeLayoutCount; ++i) {
    const QzTypeLayout& c = kQzCTypeLayouts[i];
    const QzTypeLayout& cxx = kCxxTypeLayouts[i];
    ASSERT_STREQ(c.name, cxx.name);
    EXPECT_EQ(c.size, cxx.size) << c.name;
    EXPECT_EQ(c.align, cxx.align) << c.name;
  }
  // The first listed type is the return enum, which is expected to be int-sized in C as well.
  EXPECT_EQ(kQzCTypeLayouts[0].size, sizeof(int));  // QzSmlReturn
}

TEST(PublicHeadersInC, TheListHoldsEveryTypeOfTheHeaders) {
  std::set<std::string> declared;
  // Only typedefs starting at column zero are seen. Group 2 is the tag name, so the sets match
  // only where each tag equals its typedef name.
  const std::regex typedefLine("^typedef (struct|enum|union) (\\w+)");
  for (const char* header : {"qzsml_return.h", "qzsml.h", "qzsml_api.h"}) {
    std::istringstream text(qztest::ReadFile(qztest::SourceDir() + "/devlib/include/" + header));
    for (std::string line; std::getline(text, line);) {
      std::smatch m;
      if (std::regex_search(line, m, typedefLine)) declared.insert(m[2]);
    }
  }
  std::set<std::string> listed;
  for (const QzTypeLayout& t : kCxxTypeLayouts) listed.insert(t.name);
  EXPECT_EQ(listed, declared);
}

TEST(PublicHeadersInC, AMemberCalledFromC) {
  // The text fetched through the C function must equal what C++ gets for code 10.
  EXPECT_STREQ(QzCInsufficientSizeMessage(), qzSmlExGetErrorString(static_cast<QzSmlReturn>(10)));
}

}  // namespace
