#include "core/events/event_json.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "core/json/writer.hpp"
#include "core/text/utf.hpp"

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

// Reads a stored payload in exactly the form encode_event_data writes, as pieces of its own
// text. A string is taken only when its bytes read back as themselves and write_string writes
// them back unchanged: valid UTF-8 without a quotation mark, reverse solidus or control
// character. Anything else stops the scan, and the caller decodes the row instead.
class StoredScan {
 public:
  explicit StoredScan(std::string_view text) : text_(text) {}

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // A plain string with its quotation marks.
  std::optional<std::string_view> string() {
    const std::size_t from = pos_;
    if (pos_ >= text_.size() || text_[pos_] != '"') return std::nullopt;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) return std::nullopt;
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') {
        ++pos_;
        return text_.substr(from, pos_ - from);
      }
      if (byte < 0x20 || byte == '\\') return std::nullopt;
      if (byte < 0x80) {
        ++pos_;
      } else if (!text::decode_utf8(text_, pos_)) {
        return std::nullopt;
      }
    }
  }

  std::optional<std::string_view> string_or_null() {
    if (literal("null")) return text_.substr(pos_ - 4, 4);
    return string();
  }

  // One of `names`, quoted.
  template <std::size_t N>
  std::optional<std::string_view> name_of(const std::array<std::string_view, N>& names) {
    const auto text = string();
    if (!text) return std::nullopt;
    for (const std::string_view name : names) {
      if (text->substr(1, text->size() - 2) == name) return text;
    }
    return std::nullopt;
  }

  std::optional<std::string_view> boolean() {
    const std::size_t from = pos_;
    if (!literal("true") && !literal("false")) return std::nullopt;
    return text_.substr(from, pos_ - from);
  }

  // 0 to 255 as write_u64 writes it: no sign, no leading zero.
  std::optional<std::string_view> small_unsigned() {
    const std::size_t from = pos_;
    unsigned value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && pos_ - from < 4) {
      value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
      ++pos_;
    }
    const std::size_t digits = pos_ - from;
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text_[from] == '0')) {
      return std::nullopt;
    }
    return text_.substr(from, digits);
  }

  // ["a","b",...] of plain strings, brackets included.
  std::optional<std::string_view> string_list() {
    const std::size_t from = pos_;
    if (!literal("[")) return std::nullopt;
    if (!literal("]")) {
      do {
        if (!string()) return std::nullopt;
      } while (literal(","));
      if (!literal("]")) return std::nullopt;
    }
    return text_.substr(from, pos_ - from);
  }

  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The payload in declaration order from its stored text, or false.
bool write_payload_from_stored(EventKind kind, std::string_view stored, std::string& out) {
  StoredScan scan(stored);
  const auto finish = [&](std::initializer_list<std::string_view> pieces) {
    if (!scan.at_end()) return false;
    for (const std::string_view piece : pieces) out += piece;
    return true;
  };
  switch (kind) {
    case EventKind::DesktopWindow: {
      if (!scan.literal(R"({"app":)")) return false;
      const auto app = scan.string();
      if (!app || !scan.literal(R"(,"domain":)")) return false;
      const auto domain = scan.string_or_null();
      if (!domain || !scan.literal(R"(,"monitor":)")) return false;
      const auto monitor = scan.small_unsigned();
      if (!monitor || !scan.literal(R"(,"title_keywords":)")) return false;
      const auto keywords = scan.string_list();
      if (!keywords || !scan.literal("}")) return false;
      return finish({R"({"app":)", *app, R"(,"title_keywords":)", *keywords, R"(,"domain":)",
                     *domain, R"(,"monitor":)", *monitor, "}"});
    }
    case EventKind::DesktopAfk: {
      if (!scan.literal(R"({"status":)")) return false;
      const auto status = scan.name_of(kAfkStatusNames);
      if (!status || !scan.literal("}")) return false;
      return finish({stored});
    }
    case EventKind::DesktopCall: {
      if (!scan.literal(R"({"app":)")) return false;
      const auto app = scan.string();
      if (!app || !scan.literal(R"(,"camera":)")) return false;
      const auto camera = scan.boolean();
      if (!camera || !scan.literal(R"(,"mic":)")) return false;
      const auto mic = scan.boolean();
      if (!mic || !scan.literal("}")) return false;
      return finish({R"({"app":)", *app, R"(,"mic":)", *mic, R"(,"camera":)", *camera, "}"});
    }
    case EventKind::Place: {
      if (!scan.literal(R"({"place_id":)")) return false;
      const auto place_id = scan.string_or_null();
      if (!place_id || !scan.literal(R"(,"via":)")) return false;
      const auto via = scan.name_of(kPlaceViaNames);
      if (!via || !scan.literal("}")) return false;
      return finish({stored});
    }
  }
  return false;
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

bool write_upload_event_json_stored(std::string_view id, std::string_view started_at,
                                    std::int64_t duration_ms, std::string_view kind_name,
                                    std::string_view stored, std::string& out) {
  const std::optional<EventKind> kind = event_kind_from_name(kind_name);
  if (!kind) return false;
  // The keys as ObjectWriter writes them, and the kind name, which needs no escape.
  const std::size_t mark = out.size();
  out += R"({"id":)";
  json::write_string(out, id);
  out += R"(,"started_at":)";
  json::write_string(out, started_at);
  out += R"(,"duration_ms":)";
  json::write_i64(out, duration_ms);
  out += R"(,"source":")";
  out += event_kind_name(*kind);
  out += R"(","data":)";
  if (!write_payload_from_stored(*kind, stored, out)) {
    out.resize(mark);
    return false;
  }
  out += '}';
  return true;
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
