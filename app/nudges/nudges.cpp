#include "app/nudges/nudges.hpp"

#include <utility>
#include <variant>

#include "app/upload/settings_message.hpp"
#include "core/text/unicode.hpp"
#include "core/time/time.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::app {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

NudgeState::NudgeState(NudgeStateOptions options)
    : app(std::move(options.app)),
      api(std::move(options.api)),
      notify(std::move(options.notify)),
      notifications_on(options.notifications_on),
      clock(std::move(options.clock)),
      runtime(options.runtime),
      signed_in_user(std::move(options.signed_in_user)) {}

bool is_uuid_shaped(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? id[i] != '-' : !is_hex_digit(id[i])) return false;
  }
  return true;
}

bool is_action_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

LocalNotification nudge_notification(const NudgeDto& nudge) {
  LocalNotification notification;
  notification.id = ascii_lower(nudge.id);
  notification.category = nudge.rule_key;
  for (char& c : notification.category) {
    if (c == '-') c = '_';
  }
  notification.title = nudge.title;
  notification.body = nudge.body;
  for (const auto& action : nudge.actions) {
    if (notification.actions.size() == kMaxNudgeButtons) break;
    if (!is_action_id(action.id)) continue;
    notification.actions.push_back({action.id, action.label, action.opens_app});
  }
  return notification;
}

std::expected<bool, std::string> present_nudge(NudgeState& state, NudgeDto nudge) {
  const std::int64_t now = state.clock();
  if (nudge.status != "sent") return false;
  if (!is_uuid_shaped(nudge.id)) return false;
  // An expiry that cannot be read does not hide the nudge.
  if (const auto expires = parse_rfc3339_ms(nudge.expires_at); expires && *expires <= now) {
    return false;
  }
  LocalNotification notification = nudge_notification(nudge);
  if (notification.category == kCountdownCategory ||
      notification.category == kCountdownLateCategory) {
    log::warn(kNudgesLogTarget, "nudge refused: its rule key {} is the countdown's",
              nudge.rule_key);
    return false;
  }
  if (auto posted = post_notification(*state.notify, state.notifications_on, notification);
      !posted) {
    return std::unexpected(to_string(posted.error()));
  }
  ShownNudge entry{std::move(notification), std::nullopt};
  if (state.signed_in_user) entry.shown_to = state.signed_in_user();
  if (auto shown = state.shown.lock()) {
    std::string key = entry.notification.id;
    (**shown).insert_or_assign(std::move(key), std::move(entry));
  }
  return true;
}

void clear_nudge(NudgeState& state, std::string_view nudge_id) {
  const std::string id = text::to_lower(nudge_id);
  if (auto shown = state.shown.lock()) (*shown)->erase(id);
  if (auto removed = remove_notifications(*state.notify, state.notifications_on, id); !removed) {
    log::warn(kNudgesLogTarget, "clearing a notification failed: {}", removed.error());
  }
}

std::optional<ShownNudge> take_shown_nudge(ShownNudges& shown, std::string_view id) {
  const auto found = shown.find(std::string(id));
  if (found == shown.end()) return std::nullopt;
  ShownNudge nudge = std::move(found->second);
  shown.erase(found);
  return nudge;
}

void apply_live_message(NudgeState& state, std::string_view text) {
  auto message = read_live_message(text);
  if (!message) return;
  if (auto* nudge = std::get_if<LiveNudge>(&*message)) {
    (void)present_nudge(state, std::move(nudge->nudge));
  } else if (const auto* cleared = std::get_if<LiveNudgeCleared>(&*message)) {
    clear_nudge(state, cleared->nudge_id);
  }
}

void on_live_message(NudgeState& state, const runtime::WakeSignal& upload_wake,
                     std::string_view text) {
  apply_live_message(state, text);
  if (is_settings_changed_message(text)) upload_wake.raise();
}

std::function<void(std::string_view)> live_message_handler(std::shared_ptr<NudgeState> state,
                                                           runtime::WakeSignal upload_wake) {
  return [state = std::move(state), upload_wake = std::move(upload_wake)](std::string_view text) {
    on_live_message(*state, upload_wake, text);
  };
}

}  // namespace uvy::app
