#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::shell {
namespace {

using testing::RecordingPage;
using testing::RunningApp;
using testing::test_config;

// A running app whose window hook records "label:event" and the thread each event ran on.
class ShellWindow : public ::testing::Test {
 protected:
  ShellWindow() : running(start()), app(running->handle()) {}

  std::unique_ptr<RunningApp> start() {
    Builder builder;
    builder.on_window_event([this](Window& window, WindowEvent& event) {
      std::lock_guard lock(mutex);
      log.push_back(window.label() + ":" + std::string(window_event_name(event.kind())));
      threads.push_back(std::this_thread::get_id());
      if (event.kind() == WindowEvent::Kind::CloseRequested && prevent_close) {
        event.prevent_close();
      }
    });
    return std::make_unique<RunningApp>(std::move(builder.build(test_config()).value()));
  }

  Window build(std::string label, bool visible = true, bool focused = true) {
    WindowOptions options;
    options.label = std::move(label);
    options.visible = visible;
    options.focused = focused;
    auto window = app.build_window(options);
    EXPECT_TRUE(window) << window.error();
    return *window;
  }

  std::vector<std::string> take_log() {
    std::lock_guard lock(mutex);
    auto out = std::move(log);
    log.clear();
    return out;
  }

  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<std::thread::id> threads;
  std::atomic<bool> prevent_close{false};
  std::unique_ptr<RunningApp> running;
  AppHandle app;
};

using Strings = std::vector<std::string>;

TEST_F(ShellWindow, FocusMovesInDesktopOrderTheOldWindowLosesItFirst) {
  auto a = build("a");
  EXPECT_EQ(take_log(), Strings{"a:focus-gained"});
  auto b = build("b");
  EXPECT_EQ(take_log(), (Strings{"a:focus-lost", "b:focus-gained"}));
  ASSERT_TRUE(a.set_focus());
  EXPECT_EQ(take_log(), (Strings{"b:focus-lost", "a:focus-gained"}));
  ASSERT_TRUE(a.set_focus());
  EXPECT_EQ(take_log(), Strings{});  // already focused
  ASSERT_TRUE(a.hide());
  EXPECT_EQ(take_log(), Strings{"a:focus-lost"});
  EXPECT_FALSE(*a.is_focused());
  EXPECT_FALSE(*b.is_focused());
  ASSERT_TRUE(b.set_focus());
  app.desktop().focus_other_application();
  EXPECT_EQ(take_log(), (Strings{"b:focus-gained", "b:focus-lost"}));
}

TEST_F(ShellWindow, AHiddenOrUnfocusedWindowIsBuiltWithoutTakingTheFocus) {
  auto a = build("a");
  build("hidden", false, true);
  build("quiet", true, false);
  EXPECT_EQ(take_log(), Strings{"a:focus-gained"});
  EXPECT_TRUE(*a.is_focused());
}

TEST_F(ShellWindow, ACloseRequestThatIsPreventedKeepsTheWindow) {
  auto main = build("main");
  take_log();
  prevent_close = true;
  ASSERT_TRUE(main.close());
  EXPECT_EQ(take_log(), Strings{"main:close-requested"});
  EXPECT_FALSE(main.is_destroyed());
  prevent_close = false;
  ASSERT_TRUE(main.close());
  EXPECT_EQ(take_log(), (Strings{"main:close-requested", "main:focus-lost", "main:destroyed"}));
  EXPECT_TRUE(main.is_destroyed());
  EXPECT_FALSE(app.get_window("main"));
}

TEST_F(ShellWindow, AHookMayHideTheWindowWhileItPreventsTheClose) {
  // The main window's rule: the close button hides it instead.
  Builder builder;
  builder.on_window_event([](Window& window, WindowEvent& event) {
    if (event.kind() != WindowEvent::Kind::CloseRequested || window.label() != "main") return;
    event.prevent_close();
    EXPECT_TRUE(window.hide());
  });
  RunningApp other(std::move(builder.build(test_config()).value()));
  auto main = other.handle().build_window({.label = "main"}).value();
  auto tray = other.handle().build_window({.label = "tray"}).value();
  ASSERT_TRUE(main.close());
  EXPECT_FALSE(main.is_destroyed());
  EXPECT_FALSE(*main.is_visible());
  ASSERT_TRUE(tray.close());
  EXPECT_TRUE(tray.is_destroyed());
}

TEST_F(ShellWindow, DestroyIsImmediateAndFreesTheLabel) {
  auto first = build("quick-log");
  take_log();
  ASSERT_TRUE(first.destroy());
  EXPECT_EQ(take_log(), (Strings{"quick-log:focus-lost", "quick-log:destroyed"}));
  EXPECT_EQ(first.show().error(), "the window \"quick-log\" is gone");
  auto second = app.build_window({.label = "quick-log"});
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second == first);
  EXPECT_EQ(app.get_window("quick-log"), *second);
  EXPECT_FALSE(app.build_window({.label = "quick-log"}));  // taken while it lives
}

TEST_F(ShellWindow, OperationsFromAWorkerThreadRunOnTheMainThread) {
  auto a = build("a");
  auto b = build("b", true, false);
  {
    std::lock_guard lock(mutex);
    threads.clear();
  }
  std::thread worker([&] {
    EXPECT_FALSE(app.is_main_thread());
    ASSERT_TRUE(b.set_focus());
    ASSERT_TRUE(b.hide());
    bool on_main = false;
    ASSERT_TRUE(app.run_on_main_wait([&] { on_main = app.is_main_thread(); }));
    EXPECT_TRUE(on_main);
  });
  worker.join();
  std::lock_guard lock(mutex);
  ASSERT_EQ(threads.size(), 3u);  // a lost, b gained, b lost
  for (auto id : threads) EXPECT_EQ(id, running->main_thread_id());
}

TEST_F(ShellWindow, ShowHideMinimizeAndVisibility) {
  auto w = build("w", false, false);
  EXPECT_FALSE(*w.is_visible());
  ASSERT_TRUE(w.show());
  EXPECT_TRUE(*w.is_visible());
  EXPECT_FALSE(*w.is_focused());  // showing does not focus
  ASSERT_TRUE(w.minimize());
  EXPECT_FALSE(*w.is_visible());
  EXPECT_TRUE(*w.is_minimized());
  ASSERT_TRUE(w.unminimize());
  EXPECT_TRUE(*w.is_visible());
}

TEST_F(ShellWindow, EveryOperationCanBeMadeToFail) {
  auto w = build("w");
  struct Case {
    WindowOp op;
    std::function<bool()> call;
  };
  const std::vector<Case> cases = {
      {WindowOp::Show, [&] { return w.show().has_value(); }},
      {WindowOp::Hide, [&] { return w.hide().has_value(); }},
      {WindowOp::SetFocus, [&] { return w.set_focus().has_value(); }},
      {WindowOp::Unminimize, [&] { return w.unminimize().has_value(); }},
      {WindowOp::Minimize, [&] { return w.minimize().has_value(); }},
      {WindowOp::IsVisible, [&] { return w.is_visible().has_value(); }},
      {WindowOp::IsFocused, [&] { return w.is_focused().has_value(); }},
      {WindowOp::IsMinimized, [&] { return w.is_minimized().has_value(); }},
      {WindowOp::OuterSize, [&] { return w.outer_size().has_value(); }},
      {WindowOp::InnerSize, [&] { return w.inner_size().has_value(); }},
      {WindowOp::SetSize,
       [&] {
         return w.set_size({100, 100}).has_value();
       }},
      {WindowOp::SetPosition,
       [&] {
         return w.set_position({1, 1}).has_value();
       }},
      {WindowOp::OuterPosition, [&] { return w.outer_position().has_value(); }},
      {WindowOp::InnerPosition, [&] { return w.inner_position().has_value(); }},
      {WindowOp::ScaleFactor, [&] { return w.scale_factor().has_value(); }},
      {WindowOp::CurrentMonitor, [&] { return w.current_monitor().has_value(); }},
      {WindowOp::PrimaryMonitor, [&] { return w.primary_monitor().has_value(); }},
      {WindowOp::MonitorFromPoint,
       [&] {
         return w.monitor_from_point({0, 0}).has_value();
       }},
      {WindowOp::CursorPosition, [&] { return w.cursor_position().has_value(); }},
      {WindowOp::Emit, [&] { return w.emit("x", nullptr).has_value(); }},
      {WindowOp::Close, [&] { return w.close().has_value(); }},
      {WindowOp::Destroy, [&] { return w.destroy().has_value(); }},
  };
  ASSERT_EQ(cases.size(), kWindowOpCount);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    w.set_failure(c.op, "switched off");
    EXPECT_FALSE(c.call());
    w.set_failure(c.op, std::nullopt);
  }
  EXPECT_FALSE(w.is_destroyed());
  // The switches are independent.
  w.set_failure(WindowOp::Show);
  EXPECT_EQ(w.show().error(), "window operation failed");
  EXPECT_TRUE(w.hide());
}

TEST_F(ShellWindow, GeometryFollowsTheMonitorsAndScaleFactorsATestSets) {
  app.desktop().set_monitors({Monitor{"left", {-1280, -200}, {1280, 1024}, 1.25},
                              Monitor{"retina", {0, 0}, {2880, 1800}, 2.0}},
                             1);
  app.desktop().set_cursor(PhysicalPosition{-100, 10});
  auto w = app.build_window({.label = "quick-log",
                             .inner_size = {508, 360},
                             .min_inner_size = LogicalSize{300, 200},
                             .decorations = false,
                             .center = true});
  ASSERT_TRUE(w);
  EXPECT_EQ(*w->inner_size(), (PhysicalSize{1016, 720}));
  EXPECT_EQ(*w->outer_size(), (PhysicalSize{1016, 720}));
  EXPECT_EQ(*w->outer_position(), (PhysicalPosition{932, 540}));
  EXPECT_EQ(*w->scale_factor(), 2.0);
  EXPECT_EQ(w->current_monitor()->value().name, "retina");
  EXPECT_EQ(w->primary_monitor()->value().name, "retina");
  auto cursor = *w->cursor_position();
  ASSERT_TRUE(cursor);
  EXPECT_EQ(w->monitor_from_point(*cursor)->value().name, "left");
  EXPECT_FALSE(w->monitor_from_point({5000, 5000})->has_value());

  ASSERT_TRUE(w->set_position({-958, -29}));
  EXPECT_EQ(*w->scale_factor(), 1.25);
  ASSERT_TRUE(w->set_size({10, 10}));  // the minimum holds: 300 x 200 at 1.25
  EXPECT_EQ(*w->inner_size(), (PhysicalSize{375, 250}));
  ASSERT_TRUE(w->set_position({9000, 9000}));
  EXPECT_FALSE(w->current_monitor()->has_value());

  app.desktop().set_cursor(std::nullopt);
  EXPECT_FALSE(w->cursor_position()->has_value());
}

TEST_F(ShellWindow, ADecoratedWindowsOuterFrameHoldsItsTitleBar) {
  auto w = app.build_window({.label = "main", .inner_size = {1100, 720}});
  ASSERT_TRUE(w);
  EXPECT_EQ(*w->inner_size(), (PhysicalSize{1100, 720}));
  EXPECT_EQ(*w->outer_size(), (PhysicalSize{1100, 748}));
  EXPECT_EQ(w->inner_position()->y, w->outer_position()->y + 28);
}

TEST_F(ShellWindow, BuildingFromTheConfigurationNeedsAnEntry) {
  EXPECT_EQ(app.build_window_from_config("tray").error(),
            "the configuration has no window \"tray\"");
  EXPECT_FALSE(app.build_window({.label = "bad label!"}));
}

TEST(ShellWindowConfig, AConfiguredWindowBuildsWithItsSettings) {
  WindowConfig tray;
  tray.label = "tray";
  tray.create = false;
  tray.title = "UVY";
  tray.width = 388;
  tray.height = 480;
  tray.visible = false;
  tray.focus = false;
  tray.decorations = false;
  tray.transparent = true;
  tray.shadow = false;
  tray.resizable = false;
  tray.always_on_top = true;
  Builder builder;
  auto app = builder.build(test_config({tray}));
  ASSERT_TRUE(app);
  auto window = app->handle().build_window_from_config("tray");
  ASSERT_TRUE(window);
  const auto& options = window->options();
  EXPECT_EQ(options.title, "UVY");
  EXPECT_EQ(options.page, PageRef::app("index.html"));
  EXPECT_FALSE(options.visible);
  EXPECT_FALSE(options.focused);
  EXPECT_TRUE(options.transparent);
  EXPECT_TRUE(options.always_on_top);
  EXPECT_FALSE(options.shadow);
  EXPECT_FALSE(*window->is_visible());
  EXPECT_EQ(*window->outer_size(), (PhysicalSize{388, 480}));
}

TEST_F(ShellWindow, EventsReachAttachedOpenPagesAndNativeListeners) {
  auto main = build("main");
  auto tray = build("tray");
  auto main_page = std::make_shared<RecordingPage>();
  auto tray_page = std::make_shared<RecordingPage>();
  main.attach_page(main_page);
  tray.attach_page(tray_page);
  std::vector<Event> heard;
  std::mutex heard_mutex;
  auto id = app.listen("navigate", [&](const Event& event) {
    std::lock_guard lock(heard_mutex);
    heard.push_back(event);
  });

  ASSERT_TRUE(app.emit("session://changed", Json{{"state", "signed_out"}}));
  ASSERT_TRUE(app.emit_to("main", "navigate", Json{{"path", "/settings"}}));
  ASSERT_TRUE(tray.emit("navigate", Json{{"path", "/tray"}}));
  ASSERT_TRUE(app.emit_to("nobody", "navigate", nullptr));

  EXPECT_EQ(main_page->event_names(), (Strings{"session://changed", "navigate"}));
  EXPECT_EQ(main_page->events()[1].payload, (Json{{"path", "/settings"}}));
  EXPECT_EQ(tray_page->event_names(), (Strings{"session://changed", "navigate"}));
  {
    std::lock_guard lock(heard_mutex);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].target, "main");
    EXPECT_EQ(heard[1].target, "tray");
    EXPECT_EQ(heard[2].target, "nobody");
  }

  app.unlisten(id);
  tray_page->close();
  main.detach_page();
  ASSERT_TRUE(app.emit("navigate", nullptr));
  EXPECT_EQ(main_page->events().size(), 2u);  // dropped, not queued
  EXPECT_EQ(tray_page->events().size(), 2u);
  std::lock_guard lock(heard_mutex);
  EXPECT_EQ(heard.size(), 3u);
}

}  // namespace
}  // namespace uvy::shell
