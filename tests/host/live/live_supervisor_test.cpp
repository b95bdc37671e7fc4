#include "host/live/live_supervisor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json/writer.hpp"
#include "host/net/service_client.hpp"
#include "host/session/session_store.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/sleeper.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::host {
namespace {

using namespace std::chrono_literals;
namespace ws = dev::ws;
using Strings = std::vector<std::string>;

// The shell's side: every emitted event as "name payload".
class RecordingSink final : public EventSink {
 public:
  bool emit_all(std::string_view event, const json::Value& payload) override {
    if (throw_next.exchange(false)) throw std::runtime_error("the shell is gone");
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + json::to_text(payload));
    changed_.notify_all();
    return true;
  }
  bool emit_to(std::string_view, std::string_view, const json::Value&) override {
    ADD_FAILURE() << "the live channel emits to all windows";
    return false;
  }

  // The events so far, once there are at least `count` (or after two seconds).
  Strings wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 2s, [&] { return events_.size() >= count; });
    return events_;
  }
  Strings events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::atomic<bool> throw_next = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Strings events_;
};

std::string state(const char* name, bool resync = false) {
  return std::string("live://state {\"state\":\"") + name +
         "\",\"resync\":" + (resync ? "true" : "false") + "}";
}
std::string message(const std::string& text) { return "live://message " + text; }

class LiveSupervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = dev::DevService::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    service = std::move(*started);
    ServiceHttpOptions http_options;
    http_options.base_url = service->base_url();
    auto http = ServiceHttp::create(http_options);
    ASSERT_TRUE(http.has_value());
    SessionStoreOptions session_options;
    session_options.keychain = KeychainSlot::memory();
    session_options.service = *http;
    session_options.clock = runtime::system_wall_clock();
    session_options.runtime = &rt;
    session_options.sleeper = rt.sleeper();
    session = SessionStore::create(std::move(session_options));
    client = std::make_shared<ServiceClient>(*http, DeviceInfo{}, session);
    handler_slot->set([this](std::string_view text) {
      std::lock_guard lock(handled_mutex);
      handled.emplace_back(text);
      handled_changed.notify_all();
      if (text.find("\"boom\"") != std::string_view::npos) throw std::runtime_error("boom");
    });
  }

  void TearDown() override {
    if (task) {
      commands = {};
      EXPECT_TRUE(task->join_blocking().has_value());
    }
  }

  void sign_in() {
    const dev::DevSession signed_in = service->auth().sign_in("ada@example.test");
    auto tokens = auth_tokens_from_json(service->auth().tokens_json(signed_in).dump());
    ASSERT_TRUE(tokens.has_value());
    auto adopted =
        rt.block_on(session->session_adopt_tokens(*tokens, runtime::system_now_ms(), std::nullopt));
    ASSERT_TRUE(adopted.has_value() && *adopted);
  }

  void start_task(LiveSocketTimeouts timeouts = {.connect = 2000ms, .close = 500ms}) {
    auto [sender, receiver] = runtime::channel<std::uint8_t>();
    commands = std::move(sender);
    LiveSupervisorOptions options;
    options.client = client;
    options.app = sink;
    options.handler_slot = handler_slot;
    options.commands = std::move(receiver);
    options.seed = 1;
    options.runtime = &rt;
    options.sleeper = sleeper;
    options.socket_timeouts = timeouts;
    task = rt.spawn(live_supervisor_task(std::move(options)));
  }

  void send(LiveCommand command) { commands.send(static_cast<std::uint8_t>(command)); }

  // The handler runs just after the front end's event, so wait for it too.
  Strings wait_handled(std::size_t count) {
    std::unique_lock lock(handled_mutex);
    handled_changed.wait_for(lock, 2s, [&] { return handled.size() >= count; });
    return handled;
  }

  // Lets a little real time pass, for the checks that something did not happen.
  static void settle() { std::this_thread::sleep_for(100ms); }

  runtime::Runtime rt;
  std::unique_ptr<dev::DevService> service;
  std::shared_ptr<ServiceClient> client;
  std::shared_ptr<SessionStore> session;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<LiveMessageHandlerSlot> handler_slot = std::make_shared<LiveMessageHandlerSlot>();
  std::shared_ptr<runtime::VirtualSleeper> sleeper = std::make_shared<runtime::VirtualSleeper>();
  runtime::Sender<std::uint8_t> commands;
  std::optional<runtime::TaskHandle<void>> task;
  std::mutex handled_mutex;
  std::condition_variable handled_changed;
  Strings handled;
};

TEST_F(LiveSupervisor, HelloTurnsLiveAndMessagesReachTheFrontEndAndTheHandler) {
  sign_in();
  start_task();
  send(LiveCommand::Start);
  const std::string hello = dev::hello_message();
  EXPECT_EQ(sink->wait_for(3), (Strings{state("connecting"), state("live"), message(hello)}));

  auto peer = service->wait_for_socket(0, 2s);
  ASSERT_TRUE(peer);
  const std::string nudge = dev::nudge_message("n1", "Stand up", "Now", {{"ok", "OK", true}});
  peer->send_text(nudge);
  peer->send_text(R"({"type":"unknown"})");
  peer->send_text(dev::account_changed_message("settings"));
  EXPECT_EQ(sink->wait_for(5),
            (Strings{state("connecting"), state("live"), message(hello), message(nudge),
                     message(dev::account_changed_message("settings"))}));
  EXPECT_EQ(wait_handled(3), (Strings{hello, nudge, dev::account_changed_message("settings")}));

  // A second Start while active changes nothing.
  send(LiveCommand::Start);
  settle();
  EXPECT_EQ(service->requests("GET", "/v1/live").size(), 1u);
  EXPECT_EQ(sink->events().size(), 5u);
}

TEST_F(LiveSupervisor, Close4001RefreshesOnceThenBacksOff) {
  sign_in();
  service->enqueue_socket("/v1/live", dev::WsScript::accept({ws::Close{4001, ""}}));
  service->enqueue_socket("/v1/live", dev::WsScript::accept({ws::Close{4001, ""}}));
  start_task();
  send(LiveCommand::Start);
  EXPECT_EQ(sink->wait_for(2), (Strings{state("connecting"), state("waiting")}));
  EXPECT_EQ(service->requests("POST", "/v1/auth/refresh").size(), 1u);
  const auto sockets = service->requests("GET", "/v1/live");
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_NE(sockets[0].query_param("token"), sockets[1].query_param("token"));

  // Seed 1's first backoff is 640 ms; then the default socket says hello.
  ASSERT_TRUE(sleeper->wait_armed(1));
  sleeper->advance(639ms);
  settle();
  EXPECT_EQ(service->requests("GET", "/v1/live").size(), 2u);
  sleeper->advance(1ms);
  EXPECT_EQ(sink->wait_for(5), (Strings{state("connecting"), state("waiting"), state("connecting"),
                                        state("live"), message(dev::hello_message())}));
}

TEST_F(LiveSupervisor, RefreshWithTheServiceDownWaitsInsteadOfStopping) {
  sign_in();
  service->enqueue_socket("/v1/live", dev::WsScript::accept({ws::Close{4001, ""}}));
  service->enqueue("POST", "/v1/auth/refresh", dev::Answer::filled(200, 100).cut_after(0));
  start_task();
  send(LiveCommand::Start);
  EXPECT_EQ(sink->wait_for(2), (Strings{state("connecting"), state("waiting")}));
  ASSERT_TRUE(sleeper->wait_armed(1));
  EXPECT_TRUE(std::holds_alternative<SignedIn>(*rt.block_on(session->session_status_now())));
}

// A failure of the front end's side or of the message handler once ended the task for the rest
// of the process.
TEST_F(LiveSupervisor, ThrowingHandlerOrEmitDoesNotEndTheTask) {
  sign_in();
  start_task();
  send(LiveCommand::Start);
  ASSERT_EQ(sink->wait_for(3).size(), 3u);
  auto peer = service->wait_for_socket(0, 2s);
  ASSERT_TRUE(peer);
  const std::string boom = dev::live_message("timeline_changed", {{"what", "boom"}});
  const std::string after = dev::account_changed_message("settings");
  peer->send_text(boom);
  EXPECT_EQ(wait_handled(2).size(), 2u);
  sink->throw_next = true;
  peer->send_text(dev::live_message("voice_parsed"));
  peer->send_text(after);
  EXPECT_EQ(wait_handled(4).back(), after);
  EXPECT_EQ(sink->wait_for(5).back(), message(after));
  EXPECT_FALSE(task->is_finished());
}

TEST_F(LiveSupervisor, Close1012BacksOffAndAsksForAResync) {
  sign_in();
  service->enqueue_socket(
      "/v1/live", dev::WsScript::accept({ws::Text{dev::hello_message()}, ws::Close{1012, ""}}));
  start_task();
  send(LiveCommand::Start);
  EXPECT_EQ(sink->wait_for(5),
            (Strings{state("connecting"), state("live"), message(dev::hello_message()),
                     state("waiting"), state("waiting", true)}));
  EXPECT_TRUE(service->requests("POST", "/v1/auth/refresh").empty());

  // Focusing the main window retries at once.
  send(LiveCommand::RetryNow);
  EXPECT_EQ(sink->wait_for(8).size(), 8u);
  EXPECT_EQ(service->requests("GET", "/v1/live").size(), 2u);
}

TEST_F(LiveSupervisor, RefusedUpgradeChecksTheSessionThenWaits) {
  sign_in();
  service->enqueue_socket("/v1/live",
                          dev::WsScript::refuse(dev::Answer::error(401, "unauthorized", "No.")));
  start_task();
  send(LiveCommand::Start);
  EXPECT_EQ(sink->wait_for(2), (Strings{state("connecting"), state("waiting")}));
  const auto me = service->requests("GET", "/v1/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].bearer_token(), service->requests("GET", "/v1/live")[0].query_param("token"));
  EXPECT_TRUE(std::holds_alternative<SignedIn>(*rt.block_on(session->session_status_now())));
}

TEST_F(LiveSupervisor, AccountCheckRefusedTwiceSignsOutAndStops) {
  sign_in();
  service->enqueue_socket("/v1/live",
                          dev::WsScript::refuse(dev::Answer::error(401, "unauthorized", "No.")));
  service->enqueue("GET", "/v1/me", dev::Answer::error(401, "unauthorized", "No."));
  service->enqueue("GET", "/v1/me", dev::Answer::error(401, "unauthorized", "No."));
  start_task();
  send(LiveCommand::Start);
  EXPECT_EQ(sink->wait_for(2), (Strings{state("connecting"), state("idle")}));
  const auto me = service->requests("GET", "/v1/me");
  ASSERT_EQ(me.size(), 2u);
  // The resend carries the refreshed token.
  EXPECT_NE(me[0].bearer_token(), me[1].bearer_token());
  EXPECT_EQ(service->requests("POST", "/v1/auth/refresh").size(), 1u);
  EXPECT_EQ(*rt.block_on(session->session_status_now()),
            SessionStatus(SignedOut{SignedOutReason::Unauthorized}));
}

TEST_F(LiveSupervisor, SignedOutSessionStopsWithoutASocket) {
  start_task();
  send(LiveCommand::Start);
  EXPECT_EQ(sink->wait_for(2), (Strings{state("connecting"), state("idle")}));
  settle();
  EXPECT_TRUE(service->requests("GET", "/v1/live").empty());
  EXPECT_EQ(sink->events().size(), 2u);
}

TEST_F(LiveSupervisor, StopDuringConnectPostsNothingAfterwards) {
  sign_in();
  service->enqueue_socket("/v1/live", dev::WsScript::never_handshake());
  start_task({.connect = 200ms, .close = 500ms});
  send(LiveCommand::Start);
  ASSERT_TRUE(service->wait_for_requests("GET", "/v1/live", 1, 2s));
  send(LiveCommand::Stop);
  EXPECT_EQ(sink->wait_for(2), (Strings{state("connecting"), state("idle")}));
  // Past the socket's connect time-out: the abandoned attempt reports nothing and nothing retries.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink->events().size(), 2u);
  EXPECT_EQ(sleeper->armed(), 0u);
  EXPECT_TRUE(service->requests("GET", "/v1/me").empty());
}

TEST_F(LiveSupervisor, UnknownCommandByteEndsTheTaskAndClosesTheSocket) {
  sign_in();
  start_task();
  send(LiveCommand::Start);
  ASSERT_EQ(sink->wait_for(3).size(), 3u);
  auto peer = service->wait_for_socket(0, 2s);
  ASSERT_TRUE(peer);
  commands.send(4);
  ASSERT_TRUE(task->join_blocking().has_value());
  task.reset();
  EXPECT_TRUE(peer->wait_ended(2s));
  EXPECT_EQ(peer->client_close_code(), 1005);
  EXPECT_EQ(sink->events().size(), 3u);
}

}  // namespace
}  // namespace uvy::host
