#include "platform/os/runtime_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace uvy::os {
namespace {

// A back end that finds its library broken must hear why, not crash on a null function later.
TEST(RuntimeLibrary, LoadsBindsAndNamesWhatIsMissing) {
  struct Case {
    const char* soname;
    const char* symbol;
    bool loads;
    bool binds;
    std::string error_part;
  };
  const Case cases[] = {
      {"libc.so.6", "strlen", true, true, ""},
      {"libc.so.6", "uvy_no_such_function", true, false,
       "libc.so.6: no symbol uvy_no_such_function"},
      {"libuvy-no-such-library.so.0", "strlen", false, false, "libuvy-no-such-library.so.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.soname) + " " + c.symbol);
    auto library = RuntimeLibrary::open(c.soname);
    ASSERT_EQ(library.has_value(), c.loads);
    if (!library) {
      EXPECT_NE(library.error().find(c.error_part), std::string::npos) << library.error();
      continue;
    }
    decltype(&std::strlen) length = nullptr;
    library->bind(c.symbol, length);
    const auto bound = library->done();
    ASSERT_EQ(bound.has_value(), c.binds);
    if (bound) {
      EXPECT_EQ(length("four"), 4u);
    } else {
      EXPECT_EQ(bound.error(), c.error_part);
    }
  }
}

}  // namespace
}  // namespace uvy::os
