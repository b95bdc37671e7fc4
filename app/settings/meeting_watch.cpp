#include "app/settings/meeting_watch.hpp"

#include <array>

#include "core/json/writer.hpp"

namespace uvy::app {

namespace {

constexpr std::array<json::Field, 5> kWatchFields = {
    json::Field{"on", json::FieldRule::Defaulted},
    json::Field{"teams", json::FieldRule::Defaulted},
    json::Field{"zoom", json::FieldRule::Defaulted},
    json::Field{"live_captions", json::FieldRule::Defaulted},
    json::Field{"offered", json::FieldRule::Defaulted},
};
constexpr json::RecordShape kWatchShape{"MeetingWatch", kWatchFields, json::UnknownFields::Ignore};

}  // namespace

json::Result<MeetingWatch> meeting_watch_from_json(const json::Value& value) {
  auto record = json::read_record(value, kWatchShape);
  if (!record) return std::unexpected(std::move(record.error()));
  const MeetingWatch defaults;
  MeetingWatch out;
  bool* const parts[] = {&out.on, &out.teams, &out.zoom, &out.live_captions, &out.offered};
  const bool fallbacks[] = {defaults.on, defaults.teams, defaults.zoom, defaults.live_captions,
                            defaults.offered};
  for (std::size_t i = 0; i < kWatchFields.size(); ++i) {
    auto flag = record->get_or<bool>(i, fallbacks[i]);
    if (!flag) return std::unexpected(std::move(flag.error()));
    *parts[i] = *flag;
  }
  return out;
}

void write_meeting_watch(std::string& out, const MeetingWatch& watch) {
  json::ObjectWriter object(out);
  json::write_bool(object.key("on"), watch.on);
  json::write_bool(object.key("teams"), watch.teams);
  json::write_bool(object.key("zoom"), watch.zoom);
  json::write_bool(object.key("live_captions"), watch.live_captions);
  json::write_bool(object.key("offered"), watch.offered);
  object.end();
}

std::string meeting_watch_json_text(const MeetingWatch& watch) {
  std::string out;
  write_meeting_watch(out, watch);
  return out;
}

json::Value meeting_watch_to_json(const MeetingWatch& watch) {
  json::Value value = json::Value::object();
  value["on"] = watch.on;
  value["teams"] = watch.teams;
  value["zoom"] = watch.zoom;
  value["live_captions"] = watch.live_captions;
  value["offered"] = watch.offered;
  return value;
}

}  // namespace uvy::app
