#include "core/os/platform_error.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/os/probes.hpp"

namespace uvy {
namespace {

TEST(PlatformError, DisplayTexts) {
  struct Case {
    PlatformError error;
    std::string_view text;
  };
  const Case cases[] = {
      {PlatformError::not_implemented(), "not implemented on this platform yet"},
      {PlatformError::permission_denied(), "permission denied by the operating system"},
      {PlatformError::unavailable("CGEventSourceSecondsSinceLastEventType"),
       "unavailable: CGEventSourceSecondsSinceLastEventType"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    EXPECT_EQ(fmt::format("[{}]", std::cref(c.error)), fmt::format("[{}]", c.text));
    EXPECT_EQ(to_string(c.error), c.text);
  }
  const SourceFailure failure{1, PlatformError::unavailable("idle")};
  EXPECT_EQ(fmt::format("source {}: {}", failure.source, failure.error),
            "source 1: unavailable: idle");
  EXPECT_NE(PlatformError::unavailable("a"), PlatformError::unavailable("b"));
  EXPECT_EQ(PlatformError::permission_denied().facility(), "");
}

}  // namespace
}  // namespace uvy
