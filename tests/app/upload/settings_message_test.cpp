#include "app/upload/settings_message.hpp"

#include <gtest/gtest.h>

namespace uvy::app {
namespace {

TEST(SettingsChangedMessage, OnlyAccountChangedSettings) {
  struct Case {
    const char* text;
    bool changed;
  };
  const Case cases[] = {
      {R"({"type":"account_changed","what":"settings"})", true},
      {R"({"what":"settings","extra":[1],"type":"account_changed"})", true},
      {R"({"type":"account_changed","what":"x","what":"settings"})", true},
      {R"({"type":"account_changed","what":"profile"})", false},
      {R"({"type":"account_changed"})", false},
      {R"({"type":"account_changed","what":null})", false},
      {R"({"type":"account_changed","what":["settings"]})", false},
      {R"({"type":"nudge","what":"settings"})", false},
      {R"({"type":"Account_changed","what":"settings"})", false},
      {R"(["account_changed","settings"])", false},
      {R"({"type":"account_changed","what":"settings"} x)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_settings_changed_message(c.text), c.changed) << c.text;
}

}  // namespace
}  // namespace uvy::app
