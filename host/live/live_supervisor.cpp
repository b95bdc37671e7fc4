#include "host/live/live_supervisor.hpp"

#include <boost/url/parse.hpp>

#include <optional>
#include <utility>

#include "core/json/writer.hpp"
#include "host/live/live_socket_url.hpp"
#include "host/net/service_client.hpp"
#include "host/session/session_store.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::host {
namespace {

using boost::asio::awaitable;
using namespace live_action;

constexpr std::string_view kLogTarget = "uvy_host::live";

// No failure ends the live task: an exception from the front end's side or from the message
// handler is logged and the task goes on.
template <class F>
void guarded(std::string_view what, F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    log::error(kLogTarget, "{} failed: {}", what, e.what());
  } catch (...) {
    log::error(kLogTarget, "{} failed", what);
  }
}

class Supervisor {
 public:
  explicit Supervisor(LiveSupervisorOptions options)
      : options_(std::move(options)), machine_(options_.seed) {
    auto [sender, receiver] = runtime::channel<LiveEvent>();
    event_sender_ = std::move(sender);
    event_receiver_ = std::move(receiver);
  }

  awaitable<void> run() {
    for (;;) {
      auto input = co_await runtime::select(options_.commands, event_receiver_);
      actions_.clear();
      if (input.index() == 0) {
        const auto& command = std::get<0>(input);
        if (!command || *command > static_cast<std::uint8_t>(LiveCommand::RetryNow)) break;
        live_on_command(machine_, static_cast<LiveCommand>(*command), actions_);
      } else {
        auto& event = std::get<1>(input);
        // The supervisor holds a sender itself, so this channel never closes.
        if (!event) continue;
        if (live_on_event(machine_, *event, actions_)) take_payload(*event);
      }
      for (const LiveAction& action : actions_) carry_out(action);
      pending_message_.reset();
    }
    shut_down();
  }

 private:
  void take_payload(LiveEvent& event) {
    if (auto* ready = std::get_if<live_event::TokenReady>(&event)) {
      grant_ = std::move(ready->grant);
    } else if (auto* message = std::get_if<live_event::Message>(&event)) {
      pending_message_ = std::move(message->object);
    }
  }

  void carry_out(const LiveAction& action) {
    std::visit([this](const auto& a) { carry_out_one(a); }, action);
  }

  void carry_out_one(const FetchToken& a) {
    options_.runtime->spawn_detached(
        live_token_task(options_.client->session(), event_sender_, a.generation));
  }

  void carry_out_one(const OpenSocket& a) {
    if (!grant_) return;
    AccessGrant grant = std::move(*grant_);
    grant_.reset();
    grant_generation_ = grant.generation;
    auto base = boost::urls::parse_uri(options_.client->http()->base_url());
    if (!base) return;
    std::string url = live_socket_url(*base, grant.access_token);
    // An earlier socket's signal is dropped unfired; its task takes that as the signal.
    auto [close_sender, close_receiver] = runtime::oneshot<std::monostate>();
    close_signal_ = std::move(close_sender);
    options_.runtime->spawn_detached(live_socket_task(std::move(url), event_sender_, options_.tls,
                                                      std::move(close_receiver), a.generation,
                                                      options_.socket_timeouts));
  }

  void carry_out_one(const CloseSocket&) {
    if (!close_signal_) return;
    close_signal_->send(std::monostate{});
    close_signal_.reset();
  }

  void carry_out_one(const ScheduleRetry& a) {
    cancel_retry();
    retry_timer_ = options_.runtime->spawn(
        live_retry_timer_task(options_.sleeper, event_sender_, a.generation, a.delay_ms));
  }

  void carry_out_one(const CancelRetry&) { cancel_retry(); }

  void carry_out_one(const RefreshSession& a) {
    options_.runtime->spawn_detached(live_refresh_task(options_.client->session(), event_sender_,
                                                       grant_generation_, a.generation));
  }

  void carry_out_one(const CheckMe& a) {
    options_.runtime->spawn_detached(
        live_check_me_task(options_.client, event_sender_, a.generation));
  }

  void carry_out_one(const EmitMessage&) {
    if (!pending_message_) return;
    json::Value message = std::move(*pending_message_);
    pending_message_.reset();
    if (options_.app) {
      guarded("emitting a live message",
              [&] { options_.app->emit_all(kLiveMessageEvent, message); });
    }
    if (options_.handler_slot) {
      if (const LiveMessageHandler* handler = options_.handler_slot->get()) {
        guarded("the live message handler", [&] { (*handler)(json::to_text(message)); });
      }
    }
  }

  void carry_out_one(const EmitResync&) {
    if (options_.app) {
      guarded("emitting the live state",
              [&] { emit_live_state(*options_.app, true, machine_.state); });
    }
  }

  void carry_out_one(const EmitState& a) {
    if (options_.app) {
      guarded("emitting the live state", [&] { emit_live_state(*options_.app, false, a.state); });
    }
  }

  void cancel_retry() {
    if (!retry_timer_) return;
    retry_timer_->abort();
    retry_timer_.reset();
  }

  void shut_down() {
    carry_out_one(CloseSocket{});
    cancel_retry();
    grant_.reset();
    pending_message_.reset();
  }

  LiveSupervisorOptions options_;
  LiveMachine machine_;
  LiveActions actions_;
  LiveEventSender event_sender_;
  runtime::Receiver<LiveEvent> event_receiver_;
  std::optional<AccessGrant> grant_;
  std::uint64_t grant_generation_ = 0;
  std::optional<runtime::OneshotSender<std::monostate>> close_signal_;
  std::optional<runtime::TaskHandle<void>> retry_timer_;
  std::optional<json::Value> pending_message_;
};

// Whether a session that gave no token is signed out, or failed to give one for another reason.
// (Every co_await stands as a statement of its own: g++ 12 miscompiles one inside a condition
// or a return.)
awaitable<bool> signed_out(SessionStore& session) {
  const SessionStatus status = co_await session.session_status_now();
  co_return std::holds_alternative<SignedOut>(status);
}

ApiRequest me_request(const ServiceClient& client, std::optional<std::string> token) {
  ApiRequest request;
  request.method = HttpMethod::Get;
  request.url = client.http()->join("/v1/me");
  request.bearer_token = std::move(token);
  return request;
}

awaitable<std::uint8_t> check_me(ServiceClient& client, SessionStore& session) {
  constexpr std::uint8_t kValid = 0, kSignedOut = 1, kUnknown = 2;
  auto grant = co_await session.session_access_token(kFreshTokenValidityMs);
  if (!grant) {
    const bool out = co_await signed_out(session);
    if (!out) co_return kUnknown;
  }

  std::optional<std::string> token;
  if (grant) token = grant->access_token;
  auto answer = co_await send_api_request(client, me_request(client, token));

  if (answer && answer->status == 401 && grant) {
    const RefreshOutcome refreshed = co_await session.session_refresh(grant->generation);
    if (refreshed == RefreshOutcome::Failed) co_return kUnknown;
    if (refreshed == RefreshOutcome::Ready) {
      auto again = co_await session.session_access_token(0);
      if (again) {
        answer = co_await send_api_request(client, me_request(client, again->access_token));
      }
    }
  }

  if (!answer) co_return kUnknown;
  if (answer->status >= 200 && answer->status <= 299) co_return kValid;
  if (answer->status == 401) {
    const SessionStatus status = co_await session.session_status_now();
    if (std::holds_alternative<SignedIn>(status)) {
      co_await session.clear_session_with_reason(SignedOutReason::Unauthorized);
    }
    co_return kSignedOut;
  }
  co_return kUnknown;
}

}  // namespace

void emit_live_state(EventSink& app, bool resync, LiveState state) {
  json::Value payload = json::Value::object();
  payload["state"] = live_state_text(state);
  payload["resync"] = resync;
  app.emit_all(kLiveStateEvent, payload);
}

awaitable<void> live_supervisor_task(LiveSupervisorOptions options) {
  Supervisor supervisor(std::move(options));
  co_await supervisor.run();
}

awaitable<void> live_token_task(std::shared_ptr<SessionStore> session, LiveEventSender events,
                                std::uint64_t generation) {
  auto grant = co_await session->session_access_token(kFreshTokenValidityMs);
  if (grant) {
    events.send(live_event::TokenReady{generation, std::move(*grant)});
    co_return;
  }
  const bool out = co_await signed_out(*session);
  events.send(live_event::TokenFailed{generation, !out});
}

awaitable<void> live_refresh_task(std::shared_ptr<SessionStore> session, LiveEventSender events,
                                  std::uint64_t grant_generation, std::uint64_t generation) {
  std::uint8_t outcome = 2;
  const RefreshOutcome refreshed = co_await session->session_refresh(grant_generation);
  switch (refreshed) {
    case RefreshOutcome::Ready:
      outcome = 0;
      break;
    case RefreshOutcome::SignedOut:
      outcome = 1;
      break;
    case RefreshOutcome::Failed:
      outcome = 2;
      break;
  }
  events.send(live_event::RefreshDone{generation, outcome});
}

awaitable<void> live_check_me_task(std::shared_ptr<ServiceClient> client, LiveEventSender events,
                                   std::uint64_t generation) {
  const std::uint8_t outcome = co_await check_me(*client, *client->session());
  events.send(live_event::MeChecked{generation, outcome});
}

awaitable<void> live_retry_timer_task(std::shared_ptr<runtime::Sleeper> sleeper,
                                      LiveEventSender events, std::uint64_t generation,
                                      std::uint64_t delay_ms) {
  co_await sleeper->sleep(std::chrono::milliseconds(delay_ms));
  events.send(live_event::RetryDue{generation});
}

}  // namespace uvy::host
