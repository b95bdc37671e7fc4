#include "app/lib/replies.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/api/app_api_client.hpp"
#include "core/json/writer.hpp"
#include "core/text/unicode.hpp"
#include "core/time/time.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace uvy::app {
namespace {

template <class T>
std::shared_ptr<T> cell_value(runtime::Guarded<std::shared_ptr<T>>& cell) {
  auto guard = cell.lock();
  if (!guard) return nullptr;
  return **guard;
}

// True when the reply was the countdown's: it has then been answered here.
bool route_countdown_reply(const ReplyTargets& targets, const NotificationReply& reply) {
  const auto state = cell_value(*targets.countdown);
  if (!state) return false;
  std::optional<ShownCountdown> shown;
  {
    auto fields = state->lock.lock();
    if (!fields) return false;
    const auto& current = (*fields)->shown;
    if (!current || text::to_lower(reply.id) != current->id) return false;
    shown = *current;
  }
  if (reply.action.kind != ReplyAction::Kind::Clicked) {
    const NudgeState& nudges = *state->nudges;
    if (auto removed = remove_notifications(*nudges.notify, nudges.notifications_on, shown->id);
        !removed) {
      log::warn(kCountdownLogTarget, "clearing the countdown's notification failed: {}",
                removed.error());
    }
  }
  std::optional<std::string> answer;
  switch (reply.action.kind) {
    case ReplyAction::Kind::Clicked:
      if (state->app.show_main_window) state->app.show_main_window();
      break;
    case ReplyAction::Kind::Button:
      if (reply.action.button != "done" && reply.action.button != "more" &&
          reply.action.button != "keep") {
        return true;
      }
      answer = reply.action.button;
      break;
    case ReplyAction::Kind::Dismissed:
      return true;
  }
  if (state->app.events) {
    const CountdownAnswer event{shown->key, std::move(answer), shown->late, shown->shown_at,
                                reply.at};
    state->app.events->emit_to("main", kCountdownAnswerEvent, countdown_answer_json(event));
  }
  return true;
}

void route_demo_reply(const NudgeState& state, const NotificationReply& reply) {
  switch (reply.action.kind) {
    case ReplyAction::Kind::Clicked:
      log::info(kNudgesLogTarget, "test notification: clicked");
      if (state.app.show_main_window) state.app.show_main_window();
      break;
    case ReplyAction::Kind::Dismissed:
      log::info(kNudgesLogTarget, "test notification: dismissed");
      break;
    case ReplyAction::Kind::Button:
      log::info(kNudgesLogTarget, "test notification: button {}", reply.action.button);
      break;
  }
}

// One send; with `shown_to`, under a session of that account only (another account's session
// counts as no session: the answer is the earlier account's).
boost::asio::awaitable<std::expected<SessionReply, ApiSendError>> send_answer_once(
    const AppApiClient& api, const std::string& path, const std::string& body,
    const std::optional<std::optional<std::string>>& shown_to) {
  if (!shown_to) {
    auto sent =
        co_await api_send_with_session(api, HttpMethod::Post, path, body, kNudgeAnswerTimeoutMs);
    co_return sent;
  }
  std::optional<AccessGrant> grant = co_await api.token_source().fresh_access_token();
  if (!grant || !*shown_to || grant->user_id != **shown_to) {
    co_return std::unexpected(ApiSendError::NoToken);
  }
  auto reply = co_await api_send(api, HttpMethod::Post, path, grant->access_token, body,
                                 kNudgeAnswerTimeoutMs);
  if (!reply) co_return std::unexpected(reply.error());
  co_return SessionReply{std::move(*reply), std::move(*grant)};
}

// The request a nudge reply sends: path and body, or none.
std::optional<std::pair<std::string, std::string>> nudge_request(const NotificationReply& reply) {
  if (!is_uuid_shaped(reply.id)) return std::nullopt;
  const std::string at = format_rfc3339_ms(reply.at);
  std::string body;
  json::ObjectWriter object(body);
  switch (reply.action.kind) {
    case ReplyAction::Kind::Clicked:
      return std::nullopt;
    case ReplyAction::Kind::Dismissed:
      json::write_string(object.key("at"), at);
      object.end();
      return std::pair{"/v1/nudges/" + reply.id + "/dismiss", std::move(body)};
    case ReplyAction::Kind::Button:
      if (!is_action_id(reply.action.button)) return std::nullopt;
      json::write_string(object.key("action"), reply.action.button);
      json::write_string(object.key("tapped_at"), at);
      object.end();
      return std::pair{"/v1/nudges/" + reply.id + "/answer", std::move(body)};
  }
  return std::nullopt;
}

void route_nudge_reply(const std::shared_ptr<NudgeState>& state, const NotificationReply& reply) {
  if (reply.id == kDemoNudgeId) {
    route_demo_reply(*state, reply);
    return;
  }
  std::optional<ShownNudge> taken;
  if (auto shown = state->shown.lock()) taken = take_shown_nudge(**shown, reply.id);

  bool opens_app = reply.action.kind == ReplyAction::Kind::Clicked;
  if (reply.action.kind == ReplyAction::Kind::Button && taken) {
    const auto& actions = taken->notification.actions;
    const auto offered = std::ranges::find_if(
        actions, [&](const LocalNotificationAction& a) { return a.id == reply.action.button; });
    // The category shows the buttons of its latest nudge, also on an older one still on
    // screen: a button this nudge never offered is no answer to it.
    if (offered == actions.end()) {
      log::warn(kNudgesLogTarget, "nudge answer not sent (the nudge didn't offer that button)");
      return;
    }
    opens_app = offered->opens_app;
  }

  if (auto request = nudge_request(reply); request && state->api && state->runtime) {
    std::optional<std::optional<std::string>> shown_to;
    if (taken) shown_to = std::move(taken->shown_to);
    state->runtime->spawn_detached(send_nudge_answer(
        state, std::move(request->first), std::move(request->second), std::move(shown_to)));
  }
  if (!opens_app) return;

  json::Value action(nullptr);
  if (reply.action.kind == ReplyAction::Kind::Button) {
    const std::string& button = reply.action.button;
    if (button == "other" || button == "switched") {
      if (state->app.open_quick_log_window) state->app.open_quick_log_window();
    } else if (state->app.show_main_window) {
      state->app.show_main_window();
    }
    action = button;
  } else if (state->app.show_main_window) {
    state->app.show_main_window();
  }
  if (state->app.events) {
    json::Value event = json::Value::object();
    event["nudge_id"] = reply.id;
    event["action"] = std::move(action);
    state->app.events->emit_all(kNudgeActionEvent, event);
  }
}

}  // namespace

bool is_countdown_category(std::string_view category) {
  return category == kCountdownCategory || category == kCountdownLateCategory;
}

void route_notification_reply(const ReplyTargets& targets, NotificationReply reply) {
  if (route_countdown_reply(targets, reply)) return;
  // A countdown notification that is no longer the shown one is stale, never a nudge.
  if (is_countdown_category(reply.category)) return;
  const auto state = cell_value(*targets.nudges);
  if (!state) return;
  route_nudge_reply(state, reply);
}

ReplyHandler reply_handler(ReplyTargets targets) {
  return [targets = std::move(targets)](NotificationReply reply) {
    route_notification_reply(targets, std::move(reply));
  };
}

boost::asio::awaitable<void> send_nudge_answer(std::shared_ptr<NudgeState> state, std::string path,
                                               std::string body,
                                               std::optional<std::optional<std::string>> shown_to) {
  const AppApiClient& api = *state->api;
  auto sent = co_await send_answer_once(api, path, body, shown_to);
  if (!sent) {
    log::warn(kNudgesLogTarget, "nudge answer not sent ({})", api_send_error_text(sent.error()));
    co_return;
  }
  if (sent->reply.status == 401) {
    const bool usable =
        co_await api.token_source().refresh_rejected_token(sent->grant.access_token);
    if (!usable) {
      log::warn(kNudgesLogTarget, "nudge answer not sent (session refresh failed)");
      co_return;
    }
    sent = co_await send_answer_once(api, path, body, shown_to);
    if (!sent) {
      log::warn(kNudgesLogTarget, "nudge answer not sent ({})", api_send_error_text(sent.error()));
      co_return;
    }
  }
  const std::uint16_t status = sent->reply.status;
  if (status >= 200 && status <= 299) co_return;
  log::warn(kNudgesLogTarget, "nudge answer refused ({})", status);
}

}  // namespace uvy::app
