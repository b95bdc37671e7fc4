#include "app/meeting/captions.hpp"

#include <gtest/gtest.h>

#include "app/meeting/meeting_commands.hpp"
#include "platform/runtime/log.hpp"
#include "tests/app/meeting/meeting_fixture.hpp"
#include "tests/app/meeting/recording_sink.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStartStatus =
    R"({"call":0,"in_call":false,"app":null,"title":null,"captions":false,"origin":null,)"
    R"("gone":null,"ignored":false,"offer":true,"live_captions_open":false})";
constexpr const char* kStartStatusOn =
    R"({"call":0,"in_call":false,"app":null,"title":null,"captions":false,"origin":null,)"
    R"("gone":null,"ignored":false,"offer":false,"live_captions_open":false})";

TEST(MeetingStatusJson, TenKeysInOrder) {
  EXPECT_EQ(json::to_text(meeting_status_to_json({})),
            R"({"call":0,"in_call":false,"app":null,"title":null,"captions":false,"origin":null,)"
            R"("gone":null,"ignored":false,"offer":false,"live_captions_open":false})");
  const MeetingStatus busy{7,
                           true,
                           MeetingApp::LiveCaptions,
                           "Weekly",
                           true,
                           MeetingOrigin::LiveCaptions,
                           MeetingGone::ByApp,
                           true,
                           true,
                           true};
  EXPECT_EQ(json::to_text(meeting_status_to_json(busy)),
            R"({"call":7,"in_call":true,"app":"live_captions","title":"Weekly","captions":true,)"
            R"("origin":"live_captions","gone":"by_app","ignored":true,"offer":true,)"
            R"("live_captions_open":true})");
  const MeetingStatus zoom{
      1, true, MeetingApp::Zoom, std::nullopt, true, MeetingOrigin::App, MeetingGone::ByYou};
  const auto text = json::to_text(meeting_status_to_json(zoom));
  EXPECT_NE(text.find(R"("app":"zoom")"), std::string::npos);
  EXPECT_NE(text.find(R"("origin":"app","gone":"by_you")"), std::string::npos);
  EXPECT_EQ(json::to_text(switch_on_result_to_json(
                {{CaptionButton::Toggle, CaptionButton::LanguageMenu, CaptionButton::More}, true})),
            R"({"pressed":["toggle","language_menu","more"],"live_captions_started":true})");
}

TEST(MeetingWatchedApps, ByTheSwitches) {
  using A = MeetingApp;
  const struct {
    MeetingWatch watch;
    std::vector<MeetingApp> apps;
  } cases[] = {
      {{true, true, true, true, false}, {A::Teams, A::Zoom}},
      {{true, false, true, true, false}, {A::Zoom}},
      {{true, true, false, true, true}, {A::Teams}},
      {{true, false, false, true, false}, {}},
      {{false, false, false, false, false}, {A::Teams, A::Zoom}},
      {{false, true, true, true, true}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watched_meeting_apps(c.watch), c.apps) << meeting_watch_json_text(c.watch);
  }
}

struct CaptionsFixture {
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  std::shared_ptr<MeetingStatusSlot> slot = std::make_shared<MeetingStatusSlot>();
  std::shared_ptr<runtime::VirtualSleeper> sleeper = std::make_shared<runtime::VirtualSleeper>();
  std::int64_t now = 1700000000000;
  CaptionsContext context{sink, slot, sleeper, [this] { return now; }};
  CaptionsState state;
};

TEST(CaptionsMessages, WhatEachMessageDoes) {
  CaptionsFixture f;
  captions_handle(f.context, f.state, captions_msg::SignedIn{true});
  EXPECT_TRUE(f.state.signed_in);
  EXPECT_TRUE(f.sink->events().empty());  // signing in publishes nothing

  captions_handle(f.context, f.state, captions_msg::Watch{{.on = true}});
  EXPECT_TRUE(f.state.watch.on);
  captions_handle(f.context, f.state, captions_msg::IgnoreCall{});

  auto [reply, answer] = runtime::oneshot<SwitchOnResult>();
  captions_handle(f.context, f.state, captions_msg::SwitchOn(std::move(reply), true));
  auto got = answer.try_receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(json::to_text(switch_on_result_to_json(*got)),
            R"({"pressed":[],"live_captions_started":false})");
  // A reply nobody waits for any more is dropped.
  {
    auto [late, gone] = runtime::oneshot<SwitchOnResult>();
    { auto drop = std::move(gone); }
    captions_handle(f.context, f.state, captions_msg::SwitchOn(std::move(late), false));
  }

  // Signing out resets the fields and publishes the start status.
  f.state.fields = {
      4,     true, MeetingApp::Teams, "Standup", true, MeetingOrigin::App, MeetingGone::ByYou, true,
      false, true};
  f.state.next_scan_at = 99;
  captions_handle(f.context, f.state, captions_msg::SignedIn{false});
  EXPECT_FALSE(f.state.signed_in);
  EXPECT_EQ(f.state.next_scan_at, 0);
  EXPECT_EQ(f.state.fields, MeetingStatus{});

  const auto events = f.sink->events();
  ASSERT_EQ(events.size(), 5u);
  for (const auto& e : events) {
    EXPECT_EQ(e.window, "meeting");
    EXPECT_EQ(e.event, "meeting://state");
    EXPECT_EQ(e.payload, kStartStatusOn);
  }
  EXPECT_EQ(**f.slot->lock(), meeting_status_of(f.state, true));

  captions_handle(f.context, f.state, captions_msg::Watch{{.on = false}});
  EXPECT_EQ(f.sink->payloads().back(), kStartStatus);
  // A poisoned slot is skipped; the event still goes out.
  f.slot->poison_for_test();
  captions_handle(f.context, f.state, captions_msg::IgnoreCall{});
  EXPECT_EQ(f.sink->events().size(), 7u);
}

TEST(CaptionsScan, ComesDueEveryFiveSeconds) {
  CaptionsFixture f;
  f.state.signed_in = true;
  const struct {
    std::int64_t now;
    std::int64_t next;
  } steps[] = {{1000, 6000}, {2000, 6000}, {5999, 6000}, {6000, 11000}, {20000, 25000}};
  for (const auto& s : steps) {
    f.now = s.now;
    captions_scan(f.context, f.state);
    EXPECT_EQ(f.state.next_scan_at, s.next) << s.now;
  }
}

using MeetingCommands = testing::MeetingStoreFixture;

TEST_F(MeetingCommands, StateBeforeAndAfterTheFirstPublish) {
  EXPECT_EQ(
      json::to_text(meeting_state(*capture_)),
      R"({"watch":{"on":false,"teams":true,"zoom":true,"live_captions":true,"offered":false},)"
      R"("status":null,"upload":{"waiting":0,"offline":false,"gone":null}})");
  **capture_->status->lock() = MeetingStatus{.offer = true};
  **capture_->watch.lock() = MeetingWatch{true, false, false, false, true};
  **capture_->upload.lock() = MeetingUploadStatus{3, true, std::nullopt};
  EXPECT_EQ(json::to_text(meeting_state(*capture_)),
            std::string(R"({"watch":{"on":true,"teams":false,"zoom":false,"live_captions":false,)"
                        R"("offered":true},"status":)") +
                kStartStatus + R"(,"upload":{"waiting":3,"offline":true,"gone":null}})");
  capture_->watch.poison_for_test();
  capture_->status->poison_for_test();
  capture_->upload.poison_for_test();
  EXPECT_EQ(
      json::to_text(meeting_state(*capture_)),
      R"({"watch":{"on":false,"teams":true,"zoom":true,"live_captions":true,"offered":false},)"
      R"("status":null,"upload":{"waiting":0,"offline":false,"gone":null}})");
}

TEST_F(MeetingCommands, WatchSetStoresSavesSendsAndAnswers) {
  const auto file = dir_ / "settings.json";
  const struct {
    const char* argument;
    const char* answer;
  } cases[] = {
      {"{}", R"({"on":false,"teams":true,"zoom":true,"live_captions":true,"offered":false})"},
      {R"({"on":true,"zoom":false,"x":1})",
       R"({"on":true,"teams":true,"zoom":false,"live_captions":true,"offered":false})"},
      {"[true,false]",
       R"({"on":true,"teams":false,"zoom":true,"live_captions":true,"offered":false})"},
  };
  for (const auto& c : cases) {
    auto watch = meeting_watch_from_json(*json::parse(c.argument));
    ASSERT_TRUE(watch.has_value()) << c.argument;
    EXPECT_EQ(json::to_text(meeting_watch_set(shell::Store::open(file), *capture_, *watch)),
              c.answer);
    EXPECT_EQ(**capture_->watch.lock(), *watch);
    auto sent = captions_.try_receive();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(std::get<captions_msg::Watch>(*sent).watch, *watch);
    auto saved = shell::Store::open(file).value()->get("meeting_capture");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(json::to_text(*saved), c.answer);
  }
  // A poisoned watch lock and a closed channel are skipped; the answer stays.
  capture_->watch.poison_for_test();
  { auto closed = std::move(captions_); }
  log::ScopedCapture logs;
  EXPECT_EQ(json::to_text(meeting_watch_set(SettingsStore(std::unexpected("no folder")), *capture_,
                                            MeetingWatch{})),
            cases[0].answer);
  EXPECT_EQ(json::to_text(meeting_ignore(*capture_)), "null");
}

TEST_F(MeetingCommands, SwitchOnWaitsTenSecondsForTheThread) {
  runtime::Runtime runtime;
  auto sleeper = std::make_shared<runtime::VirtualSleeper>();
  // The channel is open but nobody serves it.
  auto task = runtime.spawn(meeting_switch_on(runtime, capture_, true, sleeper));
  ASSERT_TRUE(sleeper->wait_armed(1));
  sleeper->advance(9999ms);
  EXPECT_FALSE(task.is_finished());
  sleeper->advance(1ms);
  auto late = task.join_blocking();
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->error(), "captions_unavailable");
  auto queued = captions_.try_receive();
  ASSERT_TRUE(queued.has_value());
  EXPECT_TRUE(std::get<captions_msg::SwitchOn>(*queued).live_captions);
}

TEST_F(MeetingCommands, TheThreadAnswersPublishesAndEndsWithItsSenders) {
  runtime::Runtime runtime;
  auto sleeper = std::make_shared<runtime::VirtualSleeper>();
  auto sink = std::make_shared<testing::RecordingSink>();
  ASSERT_TRUE(start_captions_thread(
      std::move(captions_), {.events = sink, .status = capture_->status, .sleeper = sleeper},
      MeetingWatch{}));
  meeting_account_changed(*capture_, std::string("usr_1"));  // SignedIn true: nothing published
  auto answered = runtime.block_on(meeting_switch_on(runtime, capture_, false, sleeper));
  ASSERT_TRUE(answered->has_value());
  EXPECT_EQ(**answered, SwitchOnResult{});
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(sink->payloads(), (std::vector<std::string>{kStartStatus}));
  // Idle seconds while signed in: scans, no events.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sleeper->wait_armed(1));
    sleeper->advance(1s);
  }
  meeting_watch_set(SettingsStore(std::unexpected("no folder")), *capture_, {.on = true});
  ASSERT_TRUE(sink->wait_for(2));
  EXPECT_EQ(sink->payloads().back(), kStartStatusOn);
  EXPECT_EQ(**capture_->status->lock(), meeting_status_of({}, true));
  // Without senders the thread ends and lets go of the status slot.
  const auto slot = capture_->status;
  capture_.reset();
  for (int i = 0; i < 100 && slot.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slot.use_count(), 1);
}

TEST_F(MeetingCommands, AThreadThatNeverStartedDropsEveryMessage) {
  log::ScopedCapture logs;
  auto sink = std::make_shared<testing::RecordingSink>();
  const ThreadSpawner refuse =
      [](std::string, std::function<void()>) -> std::expected<std::thread, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_FALSE(start_captions_thread(std::move(captions_),
                                     {.events = sink,
                                      .status = capture_->status,
                                      .sleeper = std::make_shared<runtime::VirtualSleeper>()},
                                     MeetingWatch{}, refuse));
  EXPECT_EQ(logs->messages(kMeetingLogTarget),
            (std::vector<std::string>{"meeting capture: the caption thread didn't start"}));
  runtime::Runtime runtime;
  auto answer = runtime.block_on(
      meeting_switch_on(runtime, capture_, true, std::make_shared<runtime::VirtualSleeper>()));
  EXPECT_EQ(answer->error(), "captions_unavailable");
  EXPECT_EQ(json::to_text(meeting_ignore(*capture_)), "null");
  EXPECT_NE(json::to_text(meeting_state(*capture_)).find(R"("status":null)"), std::string::npos);
}

}  // namespace
}  // namespace uvy::app
