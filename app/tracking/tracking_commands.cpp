#include "app/tracking/tracking_commands.hpp"

#include <array>

#include "core/rules/privacy.hpp"

namespace uvy::app {

namespace {

constexpr std::array kPauseFields = {json::Field{"forMs", json::FieldRule::Optional},
                                     json::Field{"untilMs", json::FieldRule::Optional},
                                     json::Field{"untilTomorrow", json::FieldRule::Optional}};
constexpr json::RecordShape kPauseShape{"PauseArgs", kPauseFields, json::UnknownFields::Ignore};

StatusAnswer from_reply(std::optional<TrackerStatus> status) {
  if (!status) return std::unexpected(kTrackerUnavailable);
  return std::move(*status);
}

}  // namespace

json::Result<PauseRequest> read_pause_request(const json::Value& args) {
  auto record = json::read_record(args, kPauseShape);
  if (!record) return std::unexpected(std::move(record.error()));
  auto for_ms = record->get<std::optional<std::int64_t>>(0);
  if (!for_ms) return std::unexpected(std::move(for_ms.error()));
  auto until_ms = record->get<std::optional<std::int64_t>>(1);
  if (!until_ms) return std::unexpected(std::move(until_ms.error()));
  auto tomorrow = record->get<std::optional<bool>>(2);
  if (!tomorrow) return std::unexpected(std::move(tomorrow.error()));
  return PauseRequest{*for_ms, *until_ms, tomorrow->value_or(false)};
}

StatusAnswer tracking_pause(const PauseRequest& request, const TrackerSender& sender,
                            runtime::Sleeper& sleeper, std::int64_t now, os::TimeZone& zone) {
  const std::int64_t offset = request.until_tomorrow ? zone_offset_ms(zone, now) : 0;
  const auto end = pause_request_end(request, now, offset);
  if (!end) return std::unexpected(end.error());
  return from_reply(tracker_ask_status(sender, sleeper, [&](StatusReply reply) -> TrackerMessage {
    return tracker_msg::PauseUntil{*end, std::move(reply)};
  }));
}

StatusAnswer tracking_resume(const TrackerSender& sender, runtime::Sleeper& sleeper) {
  return from_reply(tracker_resume(sender, sleeper));
}

void keywords_set(const TrackerSender& sender, std::vector<std::string> keywords) {
  (void)sender.send(tracker_msg::SetKeywords{std::move(keywords)});
}

std::expected<PrivacyLists, std::string_view> privacy_set(
    const TrackerSender& sender, runtime::Sleeper& sleeper,
    const std::vector<std::string>& excluded, const std::vector<std::string>& private_) {
  rules::PrivacyRules cleaned = rules::compile_privacy_rules(excluded, private_);
  auto answer = tracker_ask_status(sender, sleeper, [&](StatusReply reply) -> TrackerMessage {
    return tracker_msg::SetPrivacy{std::move(reply), cleaned.excluded, cleaned.private_};
  });
  if (!answer) return std::unexpected(kTrackerUnavailable);
  return PrivacyLists{std::move(cleaned.excluded), std::move(cleaned.private_)};
}

void places_set(const TrackerSender& sender, const std::vector<WifiPlace>& places, bool on) {
  PlaceList cleaned = normalize_places(places, on);
  (void)sender.send(tracker_msg::SetPlaces{std::move(cleaned.places), cleaned.on});
}

}  // namespace uvy::app
