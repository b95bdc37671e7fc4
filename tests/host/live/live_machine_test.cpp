#include "host/live/live_machine.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace uvy::host {
namespace {

using Strings = std::vector<std::string>;

std::string text(const LiveAction& action) {
  using namespace live_action;
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, FetchToken>) {
          return "FetchToken " + std::to_string(a.generation);
        } else if constexpr (std::is_same_v<A, OpenSocket>) {
          return "OpenSocket " + std::to_string(a.generation);
        } else if constexpr (std::is_same_v<A, CloseSocket>) {
          return "CloseSocket";
        } else if constexpr (std::is_same_v<A, ScheduleRetry>) {
          return "ScheduleRetry " + std::to_string(a.generation) + " " + std::to_string(a.delay_ms);
        } else if constexpr (std::is_same_v<A, CancelRetry>) {
          return "CancelRetry";
        } else if constexpr (std::is_same_v<A, RefreshSession>) {
          return "RefreshSession " + std::to_string(a.generation);
        } else if constexpr (std::is_same_v<A, CheckMe>) {
          return "CheckMe " + std::to_string(a.generation);
        } else if constexpr (std::is_same_v<A, EmitMessage>) {
          return "EmitMessage";
        } else if constexpr (std::is_same_v<A, EmitResync>) {
          return "EmitResync";
        } else {
          return "EmitState " + std::string(live_state_text(a.state));
        }
      },
      action);
}

Strings texts(const LiveActions& actions) {
  Strings out;
  for (const auto& a : actions) out.push_back(text(a));
  return out;
}

// The machine's fields before and after a step, written compactly for the tables.
struct Fields {
  std::uint64_t generation = 5;
  std::uint32_t attempt = 2;
  LiveState state = LiveState::Connecting;
  bool active = true;
  bool refresh_tried = false;
  bool socket_opened = false;
};

LiveMachine machine_with(const Fields& f) {
  LiveMachine m(1);
  m.generation = f.generation;
  m.attempt = f.attempt;
  m.state = f.state;
  m.active = f.active;
  m.refresh_tried = f.refresh_tried;
  m.socket_opened = f.socket_opened;
  return m;
}

void expect_fields(const LiveMachine& m, const Fields& f, const std::string& row) {
  EXPECT_EQ(m.generation, f.generation) << row;
  EXPECT_EQ(m.attempt, f.attempt) << row;
  EXPECT_EQ(m.state, f.state) << row;
  EXPECT_EQ(m.active, f.active) << row;
  EXPECT_EQ(m.refresh_tried, f.refresh_tried) << row;
  EXPECT_EQ(m.socket_opened, f.socket_opened) << row;
}

// The delay a fresh seed-1 machine draws at this attempt; rows that back off expect it.
std::uint64_t first_delay_at(std::uint32_t attempt) {
  LiveMachine m(1);
  m.attempt = attempt;
  LiveActions actions;
  live_backoff(m, actions);
  return std::get<live_action::ScheduleRetry>(actions.back()).delay_ms;
}

TEST(LiveMachineBackoff, SeedOneGivesTheKnownSequence) {
  LiveMachine m(1);
  m.state = LiveState::Waiting;
  std::vector<std::uint64_t> delays;
  for (int i = 0; i < 8; ++i) {
    LiveActions actions;
    live_backoff(m, actions);
    ASSERT_EQ(texts(actions).front(), "CancelRetry");
    delays.push_back(std::get<live_action::ScheduleRetry>(actions.back()).delay_ms);
  }
  EXPECT_EQ(delays, (std::vector<std::uint64_t>{640, 1671, 3451, 5214, 8449, 26742, 27206, 25104}));
  EXPECT_EQ(m.attempt, 8u);
}

TEST(LiveMachineBackoff, SeedZeroBehavesAsSeedOne) {
  LiveMachine zero(0);
  LiveMachine one(1);
  EXPECT_EQ(zero.rng_state, 1u);
  for (int i = 0; i < 4; ++i) {
    LiveActions a;
    LiveActions b;
    live_backoff(zero, a);
    live_backoff(one, b);
    EXPECT_EQ(texts(a), texts(b));
  }
}

TEST(LiveMachineBackoff, DelaysStayWithinTheCapsWindow) {
  struct Row {
    std::uint32_t attempt;
    std::uint64_t low, high;
  };
  const Row rows[] = {
      {0, 500, 999},      {1, 1000, 1999},
      {2, 2000, 3999},    {3, 4000, 7999},
      {4, 8000, 15999},   {5, 15000, 29999},
      {30, 15000, 29999}, {31, 15000, 29999},
      {64, 15000, 29999}, {std::numeric_limits<std::uint32_t>::max(), 15000, 29999}};
  for (const Row& row : rows) {
    for (std::uint64_t seed = 1; seed < 2000; seed += 7) {
      LiveMachine m(seed * 0x9E3779B97F4A7C15ULL);
      m.attempt = row.attempt;
      LiveActions actions;
      live_backoff(m, actions);
      const auto delay = std::get<live_action::ScheduleRetry>(actions.back()).delay_ms;
      ASSERT_GE(delay, row.low) << row.attempt;
      ASSERT_LE(delay, row.high) << row.attempt;
    }
  }
}

TEST(LiveMachineBackoff, AttemptSaturatesAndGenerationStays) {
  LiveMachine m(1);
  m.generation = 9;
  m.attempt = std::numeric_limits<std::uint32_t>::max();
  m.state = LiveState::Live;
  LiveActions actions;
  live_backoff(m, actions);
  EXPECT_EQ(m.attempt, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(m.generation, 9u);
  EXPECT_EQ(m.state, LiveState::Waiting);
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(text(actions[0]), "CancelRetry");
  EXPECT_EQ(text(actions[1]), "EmitState waiting");
  EXPECT_EQ(std::get<live_action::ScheduleRetry>(actions[2]).generation, 9u);
}

TEST(LiveMachineCommands, EveryRow) {
  struct Row {
    std::string name;
    Fields before;
    LiveCommand command;
    Strings actions;
    Fields after;
  };
  const Row rows[] = {
      {"Start while active does nothing",
       {.state = LiveState::Live},
       LiveCommand::Start,
       {},
       {.state = LiveState::Live}},
      {"Start while inactive connects and resets the counters",
       {.attempt = 7,
        .state = LiveState::Idle,
        .active = false,
        .refresh_tried = true,
        .socket_opened = true},
       LiveCommand::Start,
       {"CancelRetry", "CloseSocket", "EmitState connecting", "FetchToken 6"},
       {.generation = 6, .attempt = 0, .state = LiveState::Connecting}},
      {"Stop while live",
       {.state = LiveState::Live},
       LiveCommand::Stop,
       {"CancelRetry", "CloseSocket", "EmitState idle"},
       {.generation = 6, .state = LiveState::Idle, .active = false}},
      {"Stop while inactive and idle moves the generation but emits nothing",
       {.state = LiveState::Idle, .active = false},
       LiveCommand::Stop,
       {"CancelRetry", "CloseSocket"},
       {.generation = 6, .state = LiveState::Idle, .active = false}},
      {"StopIfActive while active",
       {.state = LiveState::Waiting},
       LiveCommand::StopIfActive,
       {"CancelRetry", "CloseSocket", "EmitState idle"},
       {.generation = 6, .state = LiveState::Idle, .active = false}},
      {"StopIfActive while inactive does nothing",
       {.state = LiveState::Idle, .active = false},
       LiveCommand::StopIfActive,
       {},
       {.state = LiveState::Idle, .active = false}},
      {"RetryNow while waiting reconnects and keeps the attempt",
       {.state = LiveState::Waiting, .socket_opened = true},
       LiveCommand::RetryNow,
       {"CancelRetry", "CloseSocket", "EmitState connecting", "FetchToken 6"},
       {.generation = 6, .state = LiveState::Connecting}},
      {"RetryNow while connecting does nothing",
       {.state = LiveState::Connecting},
       LiveCommand::RetryNow,
       {},
       {.state = LiveState::Connecting}},
      {"RetryNow while live does nothing",
       {.state = LiveState::Live},
       LiveCommand::RetryNow,
       {},
       {.state = LiveState::Live}},
      {"RetryNow while inactive does nothing",
       {.state = LiveState::Waiting, .active = false},
       LiveCommand::RetryNow,
       {},
       {.state = LiveState::Waiting, .active = false}},
  };
  for (const Row& row : rows) {
    LiveMachine m = machine_with(row.before);
    LiveActions actions;
    live_on_command(m, row.command, actions);
    EXPECT_EQ(texts(actions), row.actions) << row.name;
    expect_fields(m, row.after, row.name);
  }
}

LiveEvent message(std::uint64_t generation, const char* json_text) {
  return live_event::Message{generation, *json::parse(json_text)};
}

TEST(LiveMachineEvents, EveryRow) {
  using namespace live_event;
  const std::string backoff_at_2 = "ScheduleRetry 5 " + std::to_string(first_delay_at(2));
  const std::string backoff_at_2_after_close =
      "ScheduleRetry 6 " + std::to_string(first_delay_at(2));
  struct Row {
    std::string name;
    Fields before;
    LiveEvent event;
    Strings actions;
    Fields after;
  };
  const Row rows[] = {
      {"TokenReady opens the socket", {}, TokenReady{5, {"tok", "u1", 3}}, {"OpenSocket 5"}, {}},
      {"TokenFailed signed out stops",
       {},
       TokenFailed{5, false},
       {"CancelRetry", "CloseSocket", "EmitState idle"},
       {.generation = 6, .state = LiveState::Idle, .active = false}},
      {"TokenFailed transient backs off",
       {},
       TokenFailed{5, true},
       {"CancelRetry", "EmitState waiting", backoff_at_2},
       {.attempt = 3, .state = LiveState::Waiting}},
      {"SocketOpened only notes the opening", {}, SocketOpened{5}, {}, {.socket_opened = true}},
      {"hello turns live and resets the counters",
       {.attempt = 4, .refresh_tried = true, .socket_opened = true},
       message(5, R"({"type":"hello"})"),
       {"EmitState live", "EmitMessage"},
       {.attempt = 0, .state = LiveState::Live, .socket_opened = true}},
      {"hello while live only emits the message",
       {.state = LiveState::Live, .socket_opened = true},
       message(5, R"({"type":"hello","extra":[1,2]})"),
       {"EmitMessage"},
       {.attempt = 0, .state = LiveState::Live, .socket_opened = true}},
      {"another message keeps the state",
       {.socket_opened = true},
       message(5, R"({"type":"nudge","nudge":{}})"),
       {"EmitMessage"},
       {.socket_opened = true}},
      {"a type other than the exact text hello is an ordinary message",
       {.refresh_tried = true},
       message(5, R"({"type":"Hello"})"),
       {"EmitMessage"},
       {.refresh_tried = true}},
      {"a message without a type is an ordinary message",
       {},
       message(5, R"({"kind":"hello"})"),
       {"EmitMessage"},
       {}},
      {"Closed 1012 backs off and asks for a resync",
       {.state = LiveState::Live, .socket_opened = true},
       Closed{5, 1012},
       {"CancelRetry", "EmitState waiting", backoff_at_2_after_close, "EmitResync"},
       {.generation = 6, .attempt = 3, .state = LiveState::Waiting, .socket_opened = true}},
      {"Closed 1012 before the socket opened still backs off",
       {},
       Closed{5, 1012},
       {"CancelRetry", "EmitState waiting", backoff_at_2_after_close, "EmitResync"},
       {.generation = 6, .attempt = 3, .state = LiveState::Waiting}},
      {"first Closed 4001 refreshes the session",
       {.state = LiveState::Live, .socket_opened = true},
       Closed{5, 4001},
       {"EmitState connecting", "RefreshSession 6"},
       {.generation = 6, .refresh_tried = true, .socket_opened = true}},
      {"first Closed 4001 while connecting emits no state",
       {},
       Closed{5, 4001},
       {"RefreshSession 6"},
       {.generation = 6, .refresh_tried = true}},
      {"second Closed 4001 backs off",
       {.state = LiveState::Connecting, .refresh_tried = true, .socket_opened = true},
       Closed{5, 4001},
       {"CancelRetry", "EmitState waiting", backoff_at_2_after_close},
       {.generation = 6,
        .attempt = 3,
        .state = LiveState::Waiting,
        .refresh_tried = true,
        .socket_opened = true}},
      {"Closed before opening checks the session",
       {},
       Closed{5, 1006},
       {"CheckMe 6"},
       {.generation = 6}},
      {"Closed after opening backs off",
       {.state = LiveState::Live, .socket_opened = true},
       Closed{5, 1000},
       {"CancelRetry", "EmitState waiting", backoff_at_2_after_close},
       {.generation = 6, .attempt = 3, .state = LiveState::Waiting, .socket_opened = true}},
      {"RefreshDone 0 reconnects",
       {.refresh_tried = true, .socket_opened = true},
       RefreshDone{5, 0},
       {"CancelRetry", "CloseSocket", "FetchToken 6"},
       {.generation = 6, .refresh_tried = true}},
      {"RefreshDone 1 stops",
       {},
       RefreshDone{5, 1},
       {"CancelRetry", "CloseSocket", "EmitState idle"},
       {.generation = 6, .state = LiveState::Idle, .active = false}},
      {"RefreshDone 2 backs off",
       {},
       RefreshDone{5, 2},
       {"CancelRetry", "EmitState waiting", backoff_at_2},
       {.attempt = 3, .state = LiveState::Waiting}},
      {"MeChecked 0 backs off",
       {},
       MeChecked{5, 0},
       {"CancelRetry", "EmitState waiting", backoff_at_2},
       {.attempt = 3, .state = LiveState::Waiting}},
      {"MeChecked 1 stops",
       {},
       MeChecked{5, 1},
       {"CancelRetry", "CloseSocket", "EmitState idle"},
       {.generation = 6, .state = LiveState::Idle, .active = false}},
      {"MeChecked 2 backs off",
       {},
       MeChecked{5, 2},
       {"CancelRetry", "EmitState waiting", backoff_at_2},
       {.attempt = 3, .state = LiveState::Waiting}},
      {"RetryDue while waiting reconnects",
       {.state = LiveState::Waiting},
       RetryDue{5},
       {"CancelRetry", "CloseSocket", "EmitState connecting", "FetchToken 6"},
       {.generation = 6}},
      {"RetryDue while not waiting does nothing",
       {.state = LiveState::Live},
       RetryDue{5},
       {},
       {.state = LiveState::Live}},
  };
  for (const Row& row : rows) {
    LiveMachine m = machine_with(row.before);
    LiveActions actions;
    EXPECT_TRUE(live_on_event(m, row.event, actions)) << row.name;
    EXPECT_EQ(texts(actions), row.actions) << row.name;
    expect_fields(m, row.after, row.name);
  }
}

TEST(LiveMachineEvents, StaleGenerationsAndInactiveMachineAreIgnored) {
  using namespace live_event;
  const auto events = [](std::uint64_t g) {
    return std::vector<LiveEvent>{TokenReady{g, {"tok", "u1", 1}},
                                  TokenFailed{g, false},
                                  TokenFailed{g, true},
                                  SocketOpened{g},
                                  message(g, R"({"type":"hello"})"),
                                  Closed{g, 1012},
                                  Closed{g, 4001},
                                  Closed{g, 1006},
                                  RefreshDone{g, 0},
                                  RefreshDone{g, 1},
                                  MeChecked{g, 1},
                                  MeChecked{g, 2},
                                  RetryDue{g}};
  };
  const Fields waiting{.state = LiveState::Waiting};
  for (std::uint64_t g : {std::uint64_t{4}, std::uint64_t{6}, std::uint64_t{0}}) {
    for (const LiveEvent& e : events(g)) {
      LiveMachine m = machine_with(waiting);
      LiveActions actions;
      EXPECT_FALSE(live_on_event(m, e, actions)) << "generation " << g << " index " << e.index();
      EXPECT_TRUE(actions.empty());
      expect_fields(m, waiting, "stale");
    }
  }
  const Fields inactive{.state = LiveState::Waiting, .active = false};
  for (const LiveEvent& e : events(5)) {
    LiveMachine m = machine_with(inactive);
    LiveActions actions;
    EXPECT_FALSE(live_on_event(m, e, actions)) << "inactive, index " << e.index();
    EXPECT_TRUE(actions.empty());
    expect_fields(m, inactive, "inactive");
  }
}

// Whole sequences, as the live task would feed them.
class LiveMachineRun : public ::testing::Test {
 protected:
  LiveMachine m{1};
  Strings step(LiveCommand c) {
    LiveActions actions;
    live_on_command(m, c, actions);
    return texts(actions);
  }
  Strings step(const LiveEvent& e) {
    LiveActions actions;
    live_on_event(m, e, actions);
    return texts(actions);
  }
};

TEST_F(LiveMachineRun, Close4001TwiceRefreshesOnceThenBacksOff) {
  using namespace live_event;
  step(LiveCommand::Start);
  EXPECT_EQ(step(TokenReady{1, {"t", "u", 1}}), Strings{"OpenSocket 1"});
  step(SocketOpened{1});
  EXPECT_EQ(step(Closed{1, 4001}), Strings{"RefreshSession 2"});
  EXPECT_EQ(step(RefreshDone{2, 0}), (Strings{"CancelRetry", "CloseSocket", "FetchToken 3"}));
  step(TokenReady{3, {"t2", "u", 2}});
  step(SocketOpened{3});
  EXPECT_EQ(step(Closed{3, 4001}),
            (Strings{"CancelRetry", "EmitState waiting", "ScheduleRetry 4 640"}));
}

TEST_F(LiveMachineRun, Close1012WhileLiveEmitsWaitingThenResync) {
  using namespace live_event;
  step(LiveCommand::Start);
  step(TokenReady{1, {"t", "u", 1}});
  step(SocketOpened{1});
  EXPECT_EQ(step(message(1, R"({"type":"hello"})")), (Strings{"EmitState live", "EmitMessage"}));
  EXPECT_EQ(step(Closed{1, 1012}),
            (Strings{"CancelRetry", "EmitState waiting", "ScheduleRetry 2 640", "EmitResync"}));
  EXPECT_EQ(m.state, LiveState::Waiting);
}

TEST_F(LiveMachineRun, RefusedSocketChecksTheSessionThenWaits) {
  using namespace live_event;
  step(LiveCommand::Start);
  step(TokenReady{1, {"t", "u", 1}});
  EXPECT_EQ(step(Closed{1, 1006}), Strings{"CheckMe 2"});
  EXPECT_EQ(m.state, LiveState::Connecting);
  EXPECT_EQ(step(MeChecked{2, 0}),
            (Strings{"CancelRetry", "EmitState waiting", "ScheduleRetry 2 640"}));
  // The retry timer of that generation then reconnects.
  EXPECT_EQ(step(RetryDue{2}),
            (Strings{"CancelRetry", "CloseSocket", "EmitState connecting", "FetchToken 3"}));
}

TEST_F(LiveMachineRun, RetryDueOfTheGenerationBeforeRetryNowIsIgnored) {
  using namespace live_event;
  step(LiveCommand::Start);
  step(TokenFailed{1, true});
  EXPECT_EQ(step(LiveCommand::RetryNow),
            (Strings{"CancelRetry", "CloseSocket", "EmitState connecting", "FetchToken 2"}));
  EXPECT_EQ(m.attempt, 1u);
  EXPECT_EQ(step(RetryDue{1}), Strings{});
  EXPECT_EQ(m.state, LiveState::Connecting);
}

TEST_F(LiveMachineRun, TokenAfterAStopOpensNoSocket) {
  using namespace live_event;
  step(LiveCommand::Start);
  step(LiveCommand::StopIfActive);
  EXPECT_EQ(step(TokenReady{1, {"t", "u", 1}}), Strings{});
  EXPECT_EQ(step(LiveCommand::Start),
            (Strings{"CancelRetry", "CloseSocket", "EmitState connecting", "FetchToken 3"}));
  EXPECT_EQ(step(TokenReady{1, {"t", "u", 1}}), Strings{});
}

}  // namespace
}  // namespace uvy::host
