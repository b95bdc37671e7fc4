#include "app/lib/base/shell_event_sink.hpp"

#include <gtest/gtest.h>

#include "platform/shell/testing.hpp"

namespace uvy::app {
namespace {

TEST(ShellEventSink, EventsOfTheServiceSideReachTheWindowsPages) {
  shell::Builder builder;
  auto app = builder.build(shell::testing::test_config());
  ASSERT_TRUE(app);
  auto handle = app->handle();
  auto main = handle.build_window({.label = "main"});
  auto meeting = handle.build_window({.label = "meeting"});
  ASSERT_TRUE(main && meeting);
  auto main_page = std::make_shared<shell::testing::RecordingPage>();
  auto meeting_page = std::make_shared<shell::testing::RecordingPage>();
  main->attach_page(main_page);
  meeting->attach_page(meeting_page);

  ShellEventSink sink(handle);
  host::EventSink& events = sink;
  EXPECT_TRUE(events.emit_all("live://state", json::Value{{"state", "connected"}}));
  EXPECT_TRUE(events.emit_to("main", "sign-in://refused", nullptr));
  EXPECT_EQ(main_page->event_names(),
            (std::vector<std::string>{"live://state", "sign-in://refused"}));
  EXPECT_EQ(meeting_page->event_names(), (std::vector<std::string>{"live://state"}));

  main->set_failure(shell::WindowOp::Emit);
  EXPECT_FALSE(events.emit_to("main", "sign-in://refused", nullptr));
}

}  // namespace
}  // namespace uvy::app
