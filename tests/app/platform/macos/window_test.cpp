#include "app/platform/macos/window.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text/utf.hpp"
#include "platform/sim/desktop.hpp"

namespace uvy::app {
namespace {

using os::LooseDictionary;
using os::LooseValue;

struct WindowFixture : ::testing::Test {
  sim::SimDesktop desktop;
  MacWindowProbe probe{desktop, desktop, desktop, desktop.displays()};

  void SetUp() override {
    // Main display on the left, a second one to its right.
    desktop.displays().set_displays({{1, {0, 0, 1920, 1080}}, {2, {1920, 0, 1600, 1000}}}, 1);
  }

  std::optional<FocusedWindow> focused() {
    auto result = probe.focused_window();
    EXPECT_TRUE(result.has_value());
    return result ? *result : std::nullopt;
  }

  // Every probe call gives back what it obtained.
  void TearDown() override {
    EXPECT_EQ(desktop.live_objects(), 0);
    EXPECT_EQ(desktop.live_window_lists(), 0);
  }
};

using MacFocusedWindow = WindowFixture;

TEST_F(MacFocusedWindow, NamesTheFrontApplicationWithItsTitleAndMonitor) {
  desktop.launch({101, "Mail", "com.apple.mail"});
  desktop.launch({102, "Code", "com.microsoft.VSCode", os::ActivationPolicy::Regular,
                  os::DisplayBounds{2000, 100, 800, 600}});
  desktop.set_front(102, "tracker.cpp - desktop");
  EXPECT_EQ(focused(), (FocusedWindow{"Code", "tracker.cpp - desktop", 2}));
  EXPECT_GT(desktop.objects_created(), 0);

  desktop.set_front(0);
  EXPECT_EQ(focused(), std::nullopt);  // nothing active (the login window)

  desktop.launch({103, " \t", "com.example.blank"});
  desktop.set_front(103, "title");
  EXPECT_EQ(focused(), std::nullopt);
  desktop.launch({104, std::nullopt, "com.example.nameless"});
  desktop.set_front(104, "title");
  EXPECT_EQ(focused(), std::nullopt);
}

TEST_F(MacFocusedWindow, TitleFallsBackToEmptyWheneverItCannotBeRead) {
  desktop.launch({101, "Mail"});
  desktop.set_front(101, "Inbox");
  desktop.set_trusted(false);
  EXPECT_EQ(focused(), (FocusedWindow{"Mail", "", 1}));
  desktop.set_trusted(true);

  desktop.set_front(101, std::nullopt);  // no focused window
  EXPECT_EQ(focused()->title, "");
  desktop.set_front(101, "Inbox");
  desktop.set_title_type(101, os::CfType::Number);
  EXPECT_EQ(focused()->title, "");
  desktop.set_title_type(101, os::CfType::String);
  EXPECT_EQ(focused()->title, "Inbox");
}

TEST_F(MacFocusedWindow, AStalledApplicationCostsOneHalfSecondTimeOut) {
  desktop.launch({101, "Busy"});
  desktop.set_front(101, "never read");
  desktop.set_stalls(101, true);
  EXPECT_EQ(focused(), (FocusedWindow{"Busy", "", 1}));
  EXPECT_DOUBLE_EQ(desktop.stalled_seconds(), 0.5);
  desktop.set_stalls(101, false);
  EXPECT_EQ(focused()->title, "never read");  // the next sampling tries again
}

TEST_F(MacFocusedWindow, CutsALongTitleAfter2048ScalarValuesOnACharacterBoundary) {
  // 2047 ASCII letters, then characters outside the BMP (4 bytes, one scalar value each).
  std::string title(2047, 'a');
  for (int i = 0; i < 500; ++i) title += "\U0001F600";
  desktop.launch({101, "Notes"});
  desktop.set_front(101, title);
  const std::string read = focused()->title;
  EXPECT_EQ(text::scalar_count(read), 2048u);
  EXPECT_EQ(read, std::string(2047, 'a') + "\U0001F600");
  EXPECT_TRUE(text::is_valid_utf8(read));

  desktop.set_front(101, std::string(3000, 'b'));
  EXPECT_EQ(focused()->title, std::string(2048, 'b'));
}

TEST_F(MacFocusedWindow, MonitorHoldsTheWindowCentreWithEdgesBelongingToTheNextDisplay) {
  struct Case {
    os::DisplayBounds window;
    std::uint8_t monitor;
  };
  const Case cases[] = {
      {{100, 100, 400, 300}, 1},
      {{1720, 0, 400, 300}, 2},     // centre x exactly 1920: the right edge belongs to display 2
      {{1719, 0, 400, 300}, 1},     // centre 1919.5
      {{1000, 100, 1500, 300}, 1},  // straddles, centre 1750 on the first
      {{0, 980, 400, 200}, 1},      // centre y 1080: below the main display
      {{5000, 0, 100, 100}, 1},     // on no display
  };
  for (const auto& c : cases) {
    desktop.launch({101, "App", "com.example.app", os::ActivationPolicy::Regular, c.window});
    desktop.set_front(101, "t");
    EXPECT_EQ(focused()->monitor, c.monitor) << c.window.x << "," << c.window.y;
  }
  desktop.launch({101, "App", "com.example.app", os::ActivationPolicy::Regular, std::nullopt});
  EXPECT_EQ(focused()->monitor, 1);  // a menu-bar-only application
  desktop.launch({101, "App", "com.example.app", os::ActivationPolicy::Regular,
                  os::DisplayBounds{2000, 0, 100, 100}});
  desktop.set_window_list_missing(true);
  EXPECT_EQ(focused()->monitor, 1);
}

LooseDictionary entry(LooseValue layer, LooseValue name, LooseValue pid, LooseValue bounds) {
  return {{"kCGWindowLayer", std::move(layer)},
          {"kCGWindowOwnerName", std::move(name)},
          {"kCGWindowOwnerPID", std::move(pid)},
          {"kCGWindowBounds", std::move(bounds)}};
}

LooseValue rect(double x, double y, double w, double h) {
  return {LooseDictionary{{"X", {x}}, {"Y", {y}}, {"Width", {w}}, {"Height", {h}}}};
}

using OnscreenWindows = WindowFixture;

TEST_F(OnscreenWindows, ChecksEveryLooselyTypedValue) {
  const LooseValue name{std::string("Owner")};
  std::vector<std::optional<LooseDictionary>> entries = {
      entry({std::int64_t{0}}, name, {std::int64_t{7}}, rect(1, 2, 3, 4)),
      entry({std::int64_t{25}}, name, {std::int64_t{7}}, rect(0, 0, 1, 1)),  // not layer 0
      entry({0.5}, name, {std::int64_t{7}}, rect(0, 0, 1, 1)),               // not an integer
      entry({std::string("0")}, name, {std::int64_t{7}}, rect(0, 0, 1, 1)),  // not a number
      entry({0.0}, {std::int64_t{3}}, {std::int64_t{1} << 40}, rect(5, 6, 7, 8)),
      entry({std::int64_t{0}}, name, {LooseValue::Other{}}, {std::string("bounds")}),
      entry({std::int64_t{0}}, name, {std::int64_t{8}},
            {LooseDictionary{{"X", {1.0}}, {"Y", {1.0}}, {"Width", {1.0}}}}),
      std::nullopt,  // not a dictionary
      LooseDictionary{{"kCGWindowOwnerName", name}},
  };
  desktop.set_window_entries(entries);
  EXPECT_EQ(
      list_onscreen_windows(desktop),
      (std::vector<OnscreenWindow>{{"Owner", {1, 2, 3, 4}, 7}, {std::nullopt, {5, 6, 7, 8}, -1}}));
}

TEST_F(OnscreenWindows, LooksAtTheFirst512EntriesOnly) {
  std::vector<std::optional<LooseDictionary>> entries(
      512, entry({std::int64_t{1}}, {std::string("x")}, {std::int64_t{1}}, rect(0, 0, 1, 1)));
  entries.push_back(
      entry({std::int64_t{0}}, {std::string("late")}, {std::int64_t{1}}, rect(0, 0, 1, 1)));
  desktop.set_window_entries(entries);
  EXPECT_TRUE(list_onscreen_windows(desktop).empty());
  entries.erase(entries.begin());
  desktop.set_window_entries(entries);
  EXPECT_EQ(list_onscreen_windows(desktop).size(), 1u);
}

TEST_F(OnscreenWindows, VisibleWindowsSkipBlankOwners) {
  desktop.set_window_entries(std::vector<std::optional<LooseDictionary>>{
      entry({std::int64_t{0}}, {std::string("Finder")}, {std::int64_t{1}}, rect(0, 0, 10, 10)),
      entry({std::int64_t{0}}, {std::string("  ")}, {std::int64_t{2}}, rect(0, 0, 10, 10)),
      entry({std::int64_t{0}}, {LooseValue::Other{}}, {std::int64_t{3}}, rect(0, 0, 10, 10)),
      entry({std::int64_t{0}}, {std::string("Code")}, {std::int64_t{4}}, rect(2000, 0, 10, 10))});
  EXPECT_EQ(probe.visible_windows(),
            (std::vector<VisibleWindow>{{"Finder", "", 1}, {"Code", "", 2}}));
}

}  // namespace
}  // namespace uvy::app
