#include "app/commands/recent_events.hpp"

#include <variant>

#include "core/time/time.hpp"

namespace uvy::app {
namespace {

// "data" keys come out in byte order.
void write_payload(std::string& out, const EventData& data) {
  json::ObjectWriter obj(out);
  std::visit(
      [&](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, DesktopWindowData>) {
          json::write_string(obj.key("app"), payload.app);
          if (payload.domain) {
            json::write_string(obj.key("domain"), *payload.domain);
          } else {
            json::write_null(obj.key("domain"));
          }
          json::write_u64(obj.key("monitor"), payload.monitor);
          json::ArrayWriter keywords(obj.key("title_keywords"));
          for (const auto& keyword : payload.title_keywords) {
            json::write_string(keywords.item(), keyword);
          }
          keywords.end();
        } else if constexpr (std::is_same_v<T, DesktopAfkData>) {
          json::write_string(obj.key("status"), afk_status_name(payload.status));
        } else if constexpr (std::is_same_v<T, DesktopCallData>) {
          json::write_string(obj.key("app"), payload.app);
          json::write_bool(obj.key("camera"), payload.camera);
          json::write_bool(obj.key("mic"), payload.mic);
        } else {
          if (payload.place_id) {
            json::write_string(obj.key("place_id"), *payload.place_id);
          } else {
            json::write_null(obj.key("place_id"));
          }
          json::write_string(obj.key("via"), place_via_name(payload.via));
        }
      },
      data);
  obj.end();
}

}  // namespace

void map_put_source(json::ObjectWriter& object, std::string_view kind) {
  json::write_string(object.key("source"), kind);
}

std::expected<std::string, std::string> recent_events_query(runtime::Guarded<Outbox>& outbox,
                                                            const host::SessionStatus& status,
                                                            std::optional<std::uint64_t> limit) {
  const auto* signed_in = std::get_if<host::SignedIn>(&status);
  if (signed_in == nullptr) return std::string("[]");
  const std::string user_id = signed_in->user_id;

  const auto unavailable = [] { return std::unexpected(std::string(kOutboxUnavailable)); };
  auto guard = outbox.lock();
  if (!guard) return unavailable();

  const std::uint64_t n =
      std::min(limit.value_or(kRecentEventsDefaultLimit), kRecentEventsMaxLimit);
  auto statement = (*guard)->conn.prepare(kRecentEventsQuery);
  if (!statement) return unavailable();
  if (!statement->bind(1, static_cast<std::int64_t>(n)) || !statement->bind(2, "owner") ||
      !statement->bind(3, user_id)) {
    return unavailable();
  }

  std::string out;
  json::ArrayWriter list(out);
  while (true) {
    auto row = statement->step();
    if (!row) return unavailable();
    if (!*row) break;
    const std::string_view source = statement->column_text(2);
    const std::int64_t started_at_ms = statement->column_int64(3);
    const std::int64_t duration_ms = statement->column_int64(4);
    const std::string_view data_text = statement->column_text(5);
    const bool uploaded = !statement->column_is_null(6);
    auto data = outbox_decode_row(source, data_text);
    if (!data) return unavailable();

    json::ObjectWriter event(list.item());
    map_put_source(event, event_kind_name(event_kind(*data)));
    json::write_string(event.key("started_at"), format_rfc3339_ms(started_at_ms));
    json::write_i64(event.key("duration_ms"), duration_ms);
    write_payload(event.key("data"), *data);
    json::write_bool(event.key("uploaded"), uploaded);
    event.end();
  }
  list.end();
  return out;
}

}  // namespace uvy::app
