#include "app/settings/local_settings.hpp"

#include <array>

#include "core/text/unicode.hpp"

namespace uvy::app {
namespace {

using json::Field;
using json::FieldRule;
using json::RecordShape;
using json::UnknownFields;
using json::Value;

constexpr std::array kPrivacyFields = {Field{"excluded", FieldRule::Defaulted},
                                       Field{"private", FieldRule::Defaulted}};
constexpr RecordShape kPrivacyShape{"PrivacyLists", kPrivacyFields, UnknownFields::Ignore};

constexpr std::array kPauseFields = {
    Field{"paused", FieldRule::Required}, Field{"until_ms", FieldRule::Optional},
    Field{"changed_at_ms", FieldRule::Optional}, Field{"pending", FieldRule::Required}};
constexpr RecordShape kPauseShape{"StoredPause", kPauseFields, UnknownFields::Ignore};

constexpr std::array kPlaceFields = {Field{"id", FieldRule::Required},
                                     Field{"wifi_names", FieldRule::Defaulted}};
constexpr RecordShape kPlaceShape{"WifiPlace", kPlaceFields, UnknownFields::Ignore};

constexpr std::array kPlaceListFields = {Field{"places", FieldRule::Defaulted},
                                         Field{"on", FieldRule::Defaulted}};
constexpr RecordShape kPlaceListShape{"PlaceList", kPlaceListFields, UnknownFields::Ignore};

// A defaulted list field: absent reads as empty, anything but a list of texts is an error.
json::Result<std::vector<std::string>> list_field(const json::Record& record, std::size_t index) {
  if (!record.has(index)) return std::vector<std::string>{};
  return text_list_from_json(*record.at(index));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

json::Result<std::vector<std::string>> text_list_from_json(const Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const auto& item : value) {
    auto text = json::get<std::string>(item);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

json::Result<PrivacyLists> privacy_lists_from_json(const Value& value) {
  auto record = json::read_record(value, kPrivacyShape);
  if (!record) return std::unexpected(std::move(record.error()));
  auto excluded = list_field(*record, 0);
  if (!excluded) return std::unexpected(std::move(excluded.error()));
  auto private_ = list_field(*record, 1);
  if (!private_) return std::unexpected(std::move(private_.error()));
  return PrivacyLists{std::move(*excluded), std::move(*private_)};
}

json::Result<StoredPause> stored_pause_from_json(const Value& value) {
  auto record = json::read_record(value, kPauseShape);
  if (!record) return std::unexpected(std::move(record.error()));
  auto paused = record->get<bool>(0);
  if (!paused) return std::unexpected(std::move(paused.error()));
  auto until = record->get<std::optional<std::int64_t>>(1);
  if (!until) return std::unexpected(std::move(until.error()));
  auto changed = record->get<std::optional<std::int64_t>>(2);
  if (!changed) return std::unexpected(std::move(changed.error()));
  auto pending = record->get<bool>(3);
  if (!pending) return std::unexpected(std::move(pending.error()));
  return StoredPause{*paused, *until, *changed, *pending};
}

json::Result<std::optional<std::string>> quick_log_shortcut_from_json(const Value& value) {
  return json::get<std::optional<std::string>>(value);
}

json::Result<WifiPlace> wifi_place_from_json(const Value& value) {
  auto record = json::read_record(value, kPlaceShape);
  if (!record) return std::unexpected(std::move(record.error()));
  auto id = record->get<std::string>(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto names = list_field(*record, 1);
  if (!names) return std::unexpected(std::move(names.error()));
  return WifiPlace{std::move(*id), std::move(*names)};
}

json::Result<std::vector<WifiPlace>> wifi_places_from_json(const Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<WifiPlace> places;
  places.reserve(value.size());
  for (const auto& item : value) {
    auto place = wifi_place_from_json(item);
    if (!place) return std::unexpected(std::move(place.error()));
    places.push_back(std::move(*place));
  }
  return places;
}

json::Result<PlaceList> place_list_from_json(const Value& value) {
  auto record = json::read_record(value, kPlaceListShape);
  if (!record) return std::unexpected(std::move(record.error()));
  PlaceList list;
  if (record->has(0)) {
    auto places = wifi_places_from_json(*record->at(0));
    if (!places) return std::unexpected(std::move(places.error()));
    list.places = std::move(*places);
  }
  auto on = record->get_or<bool>(1, false);
  if (!on) return std::unexpected(std::move(on.error()));
  list.on = *on;
  return list;
}

Value text_list_to_json(const std::vector<std::string>& texts) {
  Value out = Value::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

Value privacy_lists_to_json(const PrivacyLists& lists) {
  Value out = Value::object();
  out["excluded"] = text_list_to_json(lists.excluded);
  out["private"] = text_list_to_json(lists.private_);
  return out;
}

Value stored_pause_to_json(const StoredPause& pause) {
  Value out = Value::object();
  out["paused"] = pause.paused;
  out["until_ms"] = pause.until_ms ? Value(*pause.until_ms) : Value(nullptr);
  out["changed_at_ms"] = pause.changed_at_ms ? Value(*pause.changed_at_ms) : Value(nullptr);
  out["pending"] = pause.pending;
  return out;
}

Value wifi_place_to_json(const WifiPlace& place) {
  Value out = Value::object();
  out["id"] = place.id;
  out["wifi_names"] = text_list_to_json(place.wifi_names);
  return out;
}

Value place_list_to_json(const PlaceList& list) {
  Value places = Value::array();
  for (const auto& place : list.places) places.push_back(wifi_place_to_json(place));
  Value out = Value::object();
  out["places"] = std::move(places);
  out["on"] = list.on;
  return out;
}

bool is_place_id(std::string_view id) {
  if (id.size() != 36) return false;
  if (id == "00000000-0000-0000-0000-000000000000" ||
      id == "ffffffff-ffff-ffff-ffff-ffffffffffff") {
    return true;
  }
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !is_hex(id[i])) return false;
  }
  const char version = id[14];
  const char variant = ascii_lower(id[19]);
  return version >= '1' && version <= '8' &&
         (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

PlaceList normalize_places(const std::vector<WifiPlace>& places, bool on) {
  PlaceList out;
  out.on = on;
  for (const auto& place : places) {
    if (out.places.size() == kMaxPlaces) break;
    if (!is_place_id(place.id)) continue;
    std::string id = ascii_lowered(place.id);
    bool repeated = false;
    for (const auto& kept : out.places) repeated = repeated || kept.id == id;
    if (repeated) continue;
    std::vector<std::string> names;
    for (const auto& name : place.wifi_names) {
      if (names.size() == kMaxWifiNamesPerPlace) break;
      const std::string_view trimmed = text::trim_white_space(name);
      if (trimmed.empty()) continue;
      bool seen = false;
      for (const auto& kept : names) seen = seen || kept == trimmed;
      if (!seen) names.emplace_back(trimmed);
    }
    // A place without names does not count, so it hides no later place with its id.
    if (names.empty()) continue;
    out.places.push_back(WifiPlace{std::move(id), std::move(names)});
  }
  return out;
}

}  // namespace uvy::app
