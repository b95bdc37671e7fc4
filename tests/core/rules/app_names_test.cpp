#include "core/rules/app_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text/utf.hpp"

namespace uvy::rules {
namespace {

TEST(AppNames, Normalize) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"  Google Chrome  ", "google chrome"},
      {"WWW.Example.Exe", "example"},
      {"www.", ""},
      {"Notes.app", "notes.app"},
      {".EXE", ""},
      {"a.exe.exe", "a.exe"},
      {"www.www.x", "www.x"},
      {"www.exe", "www"},  // ".exe" first, then "www." no longer fits
      {"\u3000\tWWW.Tool.EXE\u2003", "tool"},
      {" \u03A3\u0391\u03A3 ", "\u03C3\u03B1\u03C2"},  // ΣΑΣ -> σας
      // Lower-casing changes the byte length before the ".exe" test.
      {"\u212A.EXE", "k"},           // Kelvin sign (3 bytes) -> k
      {"\u023APP.EXE", "\u2C65pp"},  // Ⱥ (2 bytes) -> ⱥ (3 bytes)
      {"\u0130.EXE", "i\u0307"},     // İ -> i + combining dot
      {"WWW.\u1E9E.exe", "\u00DF"},  // ẞ -> ß
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_app_name(c.in), c.out) << c.in;
}

TEST(AppNames, KeyIsCutToTwoHundredUnits) {
  EXPECT_EQ(app_key_from_name(std::string(300, 'A')), std::string(200, 'a'));
  std::string astral;
  for (int i = 0; i < 150; ++i) astral += "\U0001F600";
  EXPECT_EQ(app_key_from_name(astral).size(), 100u * 4);
  // 199 units left: the next character needs two, so it is left out whole.
  const std::string key = app_key_from_name(std::string(199, 'x') + "\U0001F600");
  EXPECT_EQ(key, std::string(199, 'x'));
  EXPECT_EQ(app_key_from_name("  My App.exe "), "my app");
  EXPECT_EQ(app_key_from_name(" "), "");
}

TEST(AppNames, TablesHoldNormalisedNames) {
  for (auto name : kMeetingApps) EXPECT_EQ(normalize_app_name(name), name);
  for (auto name : kBrowserApps) EXPECT_EQ(normalize_app_name(name), name);
  for (auto host : kMeetingSites) EXPECT_EQ(normalize_app_name(host), host);
}

TEST(AppNames, MeetingAndBrowserApps) {
  struct Case {
    std::string_view name;
    bool meeting;
    bool browser;
  };
  const Case cases[] = {
      {"  ZOOM.US  ", true, false},
      {"MICROSOFT TEAMS (WORK OR SCHOOL)", true, false},
      {"Microsoft Teams (work or school)", true, false},
      {"zoom meetings", false, false},
      {"WhatsApp.Root", true, false},
      {"Teams.exe", true, false},
      {"Google Chrome Canary", false, true},
      {"chrome beta", false, false},
      {"msedge.exe", false, true},
      {"Zen Browser", false, true},
      {"Finder", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_meeting_app(c.name), c.meeting) << c.name;
    EXPECT_EQ(is_browser_app(c.name), c.browser) << c.name;
  }
}

TEST(AppNames, MeetingSitesMatchSubdomainsOnly) {
  struct Case {
    std::string_view host;
    bool meeting;
  };
  const Case cases[] = {
      {"zoom.us", true},          {"us02web.zoom.us", true},
      {"myzoom.us", false},       {"meet.google.com", true},
      {"google.com", false},      {"x.app.slack.com", true},
      {"slack.com", false},       {"teams.live.com", true},
      {"web.whatsapp.com", true}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_meeting_site(c.host), c.meeting) << c.host;
}

}  // namespace
}  // namespace uvy::rules
