#include "core/events/event_json.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "core/json/writer.hpp"

namespace uvy {

namespace {

using json::ArrayWriter;
using json::ObjectWriter;

void write_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    json::write_string(out, *text);
  } else {
    json::write_null(out);
  }
}

void write_keywords(std::string& out, const std::vector<std::string>& keywords) {
  ArrayWriter array(out);
  for (const std::string& keyword : keywords) json::write_string(array.item(), keyword);
  array.end();
}

// Declaration order, for upload.
void write_payload_declared(std::string& out, const EventData& data) {
  ObjectWriter obj(out);
  if (const auto* window = std::get_if<DesktopWindowData>(&data)) {
    json::write_string(obj.key("app"), window->app);
    write_keywords(obj.key("title_keywords"), window->title_keywords);
    write_optional_string(obj.key("domain"), window->domain);
    json::write_u64(obj.key("monitor"), window->monitor);
  } else if (const auto* afk = std::get_if<DesktopAfkData>(&data)) {
    json::write_string(obj.key("status"), afk_status_name(afk->status));
  } else if (const auto* call = std::get_if<DesktopCallData>(&data)) {
    json::write_string(obj.key("app"), call->app);
    json::write_bool(obj.key("mic"), call->mic);
    json::write_bool(obj.key("camera"), call->camera);
  } else if (const auto* place = std::get_if<PlaceEventData>(&data)) {
    write_optional_string(obj.key("place_id"), place->place_id);
    json::write_string(obj.key("via"), place_via_name(place->via));
  }
  obj.end();
}

// The fields of each payload in declaration order; the array form follows it too.
constexpr std::array kWindowFields = {json::Field{"app"}, json::Field{"title_keywords"},
                                      json::Field{"domain", json::FieldRule::Optional},
                                      json::Field{"monitor"}};
constexpr std::array kAfkFields = {json::Field{"status"}};
constexpr std::array kCallFields = {json::Field{"app"}, json::Field{"mic"}, json::Field{"camera"}};
constexpr std::array kPlaceFields = {json::Field{"place_id", json::FieldRule::Optional},
                                     json::Field{"via"}};

const json::RecordShape kWindowShape{"DesktopWindowData", kWindowFields};
const json::RecordShape kAfkShape{"DesktopAfkData", kAfkFields};
const json::RecordShape kCallShape{"DesktopCallData", kCallFields};
const json::RecordShape kPlaceShape{"PlaceEventData", kPlaceFields};

// A unit enumeration value: its name as a string, or an object whose one key is the name and
// whose value is null or an empty object.
template <class E, std::size_t N>
json::Result<E> read_unit_variant(const json::Value& value,
                                  const std::array<std::string_view, N>& names,
                                  std::string_view enum_name) {
  const auto lookup = [&](const std::string& name) -> json::Result<E> {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return static_cast<E>(i);
    }
    return std::unexpected(json::unknown_variant(name, names));
  };
  if (value.is_string()) return lookup(value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1) {
    const auto member = value.items().begin();
    auto found = lookup(member.key());
    if (!found) return found;
    const json::Value& inner = member.value();
    if (!inner.is_null() && !(inner.is_object() && inner.empty())) {
      return std::unexpected(json::invalid_type(inner, "unit variant"));
    }
    return found;
  }
  return std::unexpected(json::invalid_type(value, fmt::format("enum {}", enum_name)));
}

json::Result<std::vector<std::string>> read_keywords(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<std::string> keywords;
  keywords.reserve(value.size());
  for (const json::Value& item : value) {
    auto keyword = json::get<std::string>(item);
    if (!keyword) return std::unexpected(std::move(keyword.error()));
    keywords.push_back(std::move(*keyword));
  }
  return keywords;
}

json::Result<EventData> read_window(const json::Value& value) {
  auto record = json::read_record(value, kWindowShape);
  if (!record) return std::unexpected(std::move(record.error()));
  DesktopWindowData window;
  auto app = record->get<std::string>(0);
  if (!app) return std::unexpected(std::move(app.error()));
  window.app = std::move(*app);
  auto keywords = read_keywords(*record->at(1));
  if (!keywords) return std::unexpected(std::move(keywords.error()));
  window.title_keywords = std::move(*keywords);
  auto domain = record->get<std::optional<std::string>>(2);
  if (!domain) return std::unexpected(std::move(domain.error()));
  window.domain = std::move(*domain);
  auto monitor = record->get<std::uint8_t>(3);
  if (!monitor) return std::unexpected(std::move(monitor.error()));
  window.monitor = *monitor;
  return window;
}

json::Result<EventData> read_afk(const json::Value& value) {
  auto record = json::read_record(value, kAfkShape);
  if (!record) return std::unexpected(std::move(record.error()));
  auto status = read_unit_variant<AfkStatus>(*record->at(0), kAfkStatusNames, "AfkStatus");
  if (!status) return std::unexpected(std::move(status.error()));
  return DesktopAfkData{*status};
}

json::Result<EventData> read_call(const json::Value& value) {
  auto record = json::read_record(value, kCallShape);
  if (!record) return std::unexpected(std::move(record.error()));
  auto app = record->get<std::string>(0);
  if (!app) return std::unexpected(std::move(app.error()));
  auto mic = record->get<bool>(1);
  if (!mic) return std::unexpected(std::move(mic.error()));
  auto camera = record->get<bool>(2);
  if (!camera) return std::unexpected(std::move(camera.error()));
  return DesktopCallData{std::move(*app), *mic, *camera};
}

json::Result<EventData> read_place(const json::Value& value) {
  auto record = json::read_record(value, kPlaceShape);
  if (!record) return std::unexpected(std::move(record.error()));
  auto place_id = record->get<std::optional<std::string>>(0);
  if (!place_id) return std::unexpected(std::move(place_id.error()));
  auto via = read_unit_variant<PlaceVia>(*record->at(1), kPlaceViaNames, "PlaceVia");
  if (!via) return std::unexpected(std::move(via.error()));
  return PlaceEventData{std::move(*place_id), *via};
}

}  // namespace

void write_upload_event_json(const UploadEvent& event, std::string& out) {
  ObjectWriter obj(out);
  json::write_string(obj.key("id"), event.id);
  json::write_string(obj.key("started_at"), event.started_at);
  json::write_i64(obj.key("duration_ms"), event.duration_ms);
  json::write_string(obj.key("source"), event_kind_name(event_kind(event.data)));
  write_payload_declared(obj.key("data"), event.data);
  obj.end();
}

void encode_event_data(const EventData& data, std::string& out) {
  // Keys in byte order of their names.
  ObjectWriter obj(out);
  if (const auto* window = std::get_if<DesktopWindowData>(&data)) {
    json::write_string(obj.key("app"), window->app);
    write_optional_string(obj.key("domain"), window->domain);
    json::write_u64(obj.key("monitor"), window->monitor);
    write_keywords(obj.key("title_keywords"), window->title_keywords);
  } else if (const auto* afk = std::get_if<DesktopAfkData>(&data)) {
    json::write_string(obj.key("status"), afk_status_name(afk->status));
  } else if (const auto* call = std::get_if<DesktopCallData>(&data)) {
    json::write_string(obj.key("app"), call->app);
    json::write_bool(obj.key("camera"), call->camera);
    json::write_bool(obj.key("mic"), call->mic);
  } else if (const auto* place = std::get_if<PlaceEventData>(&data)) {
    write_optional_string(obj.key("place_id"), place->place_id);
    json::write_string(obj.key("via"), place_via_name(place->via));
  }
  obj.end();
}

std::string encode_event_data(const EventData& data) {
  std::string out;
  encode_event_data(data, out);
  return out;
}

json::Result<EventData> read_event_data(std::string_view kind_name, std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  const std::optional<EventKind> kind = event_kind_from_name(kind_name);
  if (!kind) return std::unexpected(json::unknown_variant(kind_name, kEventKindNames));
  switch (*kind) {
    case EventKind::DesktopWindow:
      return read_window(*value);
    case EventKind::DesktopAfk:
      return read_afk(*value);
    case EventKind::DesktopCall:
      return read_call(*value);
    case EventKind::Place:
      return read_place(*value);
  }
  return std::unexpected(json::unknown_variant(kind_name, kEventKindNames));
}

}  // namespace uvy
