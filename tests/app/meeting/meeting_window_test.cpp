#include "app/meeting/meeting_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/runtime/log.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::app {
namespace {

using shell::WindowOp;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

TEST(MeetingWindowFrame, BottomRightInsideTheInset) {
  const struct {
    std::int32_t mx, my;
    std::uint32_t mw, mh;
    double scale, width, height;
    MeetingFrame frame;
  } cases[] = {
      {0, 0, 2880, 1800, 2, 300, 200, {2248, 1368, 600, 400}},
      {0, 0, 2880, 1800, 2, 5000, 200, {0, 1368, 2848, 400}},
      {0, 0, 2880, 1800, 2, 0, 200, {2847, 1368, 1, 400}},
      {0, 0, 2880, 1800, 2, -40, -1, {2847, 1767, 1, 1}},
      {0, 0, 2880, 1800, 1.5, 101, 100, {2704, 1626, 152, 150}},  // 151.5 rounds up
      {0, 0, 1000, 1000, 1.25, 2.2, 0.2, {977, 979, 3, 1}},       // 2.75 up, 0.25 down to 0
      {-1920, -200, 1920, 1080, 1, 300, 200, {-316, 664, 300, 200}},
      {0, 0, 1920, 1080, 1, kNaN, kNaN, {1903, 1063, 1, 1}},
      {0, 0, 1920, 1080, kNaN, 300, 200, {1919, 1079, 1, 1}},
      {0, 0, 2880, 1800, 2, 1e300, kInf, {0, 0, 2848, 1768}},
      {0, 0, 10, 10, 2, 300, 200, {-23, -23, 1, 1}},  // room at least 1
      // Beyond the i32 range, clamped before any conversion.
      {kI32Max, kI32Max, kU32Max, kU32Max, 1, 10, 10, {kI32Max, kI32Max, 10, 10}},
      {kI32Min, kI32Min, 100, 100, 1e10, 300, 200, {kI32Min, kI32Min, 1, 1}},
      {0, 0, kU32Max, kU32Max, 1, 1e12, 1e12, {0, 0, kU32Max - 16, kU32Max - 16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meeting_window_frame(c.mx, c.my, c.mw, c.mh, c.scale, c.width, c.height), c.frame)
        << c.mx << " " << c.mw << " scale " << c.scale << " " << c.width << "x" << c.height;
  }
}

TEST(MeetingWindowFit, ReadsTheObjectOrTheArray) {
  const struct {
    const char* text;
    std::optional<Fit> fit;
  } cases[] = {
      {R"({"width":300,"height":200.5,"visible":true})", Fit{300, 200.5, true}},
      {R"({"visible":false,"height":-1,"width":1e3,"x":0})", Fit{1000, -1, false}},
      {"[12, 13, true]", Fit{12, 13, true}},
      {R"({"width":300,"height":200})", std::nullopt},
      {R"({"width":"300","height":200,"visible":true})", std::nullopt},
      {R"({"width":300,"height":200,"visible":1})", std::nullopt},
      {"[12, 13]", std::nullopt},
      {"[12, 13, true, 4]", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto fit = fit_from_json(*json::parse(c.text));
    EXPECT_EQ(fit.has_value(), c.fit.has_value()) << c.text;
    if (fit && c.fit) {
      EXPECT_EQ(*fit, *c.fit) << c.text;
    }
  }
}

// An app that is built and never run: window operations run inline on the test thread.
struct WindowFixture {
  WindowFixture() {
    shell::Builder builder;
    app.emplace(std::move(builder.build(shell::testing::test_config()).value()));
    handle().desktop().set_monitors(
        {{"built-in", {0, 0}, {2880, 1800}, 2.0}, {"left", {-1920, 0}, {1920, 1080}, 1.0}}, 0);
  }
  shell::AppHandle handle() const { return app->handle(); }
  shell::Window window() const { return *handle().get_window("meeting"); }

  std::optional<shell::App> app;
};

TEST(MeetingWindowBuild, HiddenFloatingAndBuiltOnce) {
  WindowFixture f;
  build_meeting_window(f.handle());
  const auto w = f.window();
  const auto& o = w.options();
  EXPECT_EQ(o.page, shell::PageRef::app("index.html"));
  EXPECT_EQ(o.title, "UVY meeting capture");
  EXPECT_EQ(o.inner_size, (shell::LogicalSize{96, 96}));
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.transparent);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_FALSE(o.shadow);
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.focused);
  EXPECT_FALSE(*w.is_visible());
  EXPECT_FALSE(*w.is_focused());
  build_meeting_window(f.handle());
  EXPECT_EQ(f.window(), w);
}

TEST(MeetingWindowBuild, AFailureIsLoggedAndLeavesNoWindow) {
  WindowFixture f;
  f.handle().desktop().set_build_failure("no display");
  log::ScopedCapture logs;
  build_meeting_window(f.handle());
  EXPECT_FALSE(f.handle().get_window("meeting").has_value());
  EXPECT_EQ(logs->messages("uvy_desktop_lib::meeting"),
            (std::vector<std::string>{"meeting window failed: no display"}));
  EXPECT_EQ(meeting_window_fit(f.handle(), {300, 200, true}).error(), "window_unavailable");
  // A later open builds it.
  f.handle().desktop().set_build_failure(std::nullopt);
  open_meeting_settings(f.handle());
  EXPECT_TRUE(meeting_window_fit(f.handle(), {300, 200, true}).has_value());
}

TEST(MeetingWindowFit, SizesPlacesAndShowsOnItsMonitor) {
  WindowFixture f;
  build_meeting_window(f.handle());
  const auto w = f.window();
  ASSERT_TRUE(meeting_window_fit(f.handle(), {300, 200, true}).has_value());
  EXPECT_EQ(*w.inner_size(), (shell::PhysicalSize{600, 400}));
  EXPECT_EQ(*w.outer_position(), (shell::PhysicalPosition{2248, 1368}));
  EXPECT_TRUE(*w.is_visible());
  EXPECT_FALSE(*w.is_focused());

  // Already shown: resized and moved, not shown again.
  w.set_failure(WindowOp::Show, "must not be called");
  ASSERT_TRUE(meeting_window_fit(f.handle(), {5000, 100, true}).has_value());
  EXPECT_EQ(*w.inner_size(), (shell::PhysicalSize{2848, 200}));
  EXPECT_EQ(*w.outer_position(), (shell::PhysicalPosition{0, 1568}));
  w.set_failure(WindowOp::Show, std::nullopt);

  // Hidden: neither size nor place change.
  ASSERT_TRUE(meeting_window_fit(f.handle(), {10, 10, false}).has_value());
  EXPECT_FALSE(*w.is_visible());
  EXPECT_EQ(*w.inner_size(), (shell::PhysicalSize{2848, 200}));

  // On the monitor left of the main one, its own corner counts.
  ASSERT_TRUE(w.set_position({-1000, 100}));
  ASSERT_TRUE(meeting_window_fit(f.handle(), {300, 200, true}).has_value());
  EXPECT_EQ(*w.outer_position(), (shell::PhysicalPosition{-316, 864}));
  EXPECT_EQ(*w.inner_size(), (shell::PhysicalSize{300, 200}));
}

TEST(MeetingWindowFit, FallsBackToThePrimaryMonitorThenToNone) {
  WindowFixture f;
  build_meeting_window(f.handle());
  const auto w = f.window();
  // Off every monitor: the primary one is used.
  ASSERT_TRUE(w.set_position({-50000, -50000}));
  ASSERT_TRUE(meeting_window_fit(f.handle(), {300, 200, true}).has_value());
  EXPECT_EQ(*w.outer_position(), (shell::PhysicalPosition{2248, 1368}));
  // A failing lookup counts as none too.
  w.set_failure(WindowOp::CurrentMonitor);
  ASSERT_TRUE(meeting_window_fit(f.handle(), {100, 100, true}).has_value());
  EXPECT_EQ(*w.inner_size(), (shell::PhysicalSize{200, 200}));
  // No monitor at all: shown as it is.
  w.set_failure(WindowOp::PrimaryMonitor);
  ASSERT_TRUE(w.hide());
  ASSERT_TRUE(meeting_window_fit(f.handle(), {300, 300, true}).has_value());
  EXPECT_EQ(*w.inner_size(), (shell::PhysicalSize{200, 200}));
  EXPECT_TRUE(*w.is_visible());
  // Failing window operations are ignored.
  for (auto op : {WindowOp::SetSize, WindowOp::SetPosition, WindowOp::IsVisible, WindowOp::Show,
                  WindowOp::Hide}) {
    w.set_failure(op);
  }
  EXPECT_TRUE(meeting_window_fit(f.handle(), {300, 300, true}).has_value());
  EXPECT_TRUE(meeting_window_fit(f.handle(), {300, 300, false}).has_value());
}

TEST(MeetingSettingsOpen, BuildsEmitsShowsAndFocuses) {
  WindowFixture f;
  open_meeting_settings(f.handle());
  const auto w = f.window();
  EXPECT_TRUE(*w.is_visible());
  EXPECT_TRUE(*w.is_focused());
  auto page = std::make_shared<shell::testing::RecordingPage>();
  w.attach_page(page);
  ASSERT_TRUE(w.hide());
  open_meeting_settings(f.handle());
  ASSERT_EQ(page->events().size(), 1u);
  EXPECT_EQ(page->events()[0].event, "meeting://settings");
  EXPECT_TRUE(page->events()[0].payload.is_null());
  EXPECT_TRUE(*w.is_visible());
  // Failures are ignored.
  for (auto op : {WindowOp::Emit, WindowOp::Show, WindowOp::SetFocus}) w.set_failure(op);
  open_meeting_settings(f.handle());
}

}  // namespace
}  // namespace uvy::app
