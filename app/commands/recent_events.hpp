#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/outbox/outbox.hpp"
#include "host/session/session_records.hpp"
#include "platform/runtime/guarded.hpp"

// What the tracker recorded lately, for the front end: the signed-in account's newest events.
namespace uvy::app {

inline constexpr std::string_view kRecentEventsQuery =
    "SELECT seq, id, source, started_at_ms, duration_ms, data, uploaded_at_ms FROM outbox_events "
    "WHERE EXISTS (SELECT 1 FROM outbox_meta WHERE key = ?2 AND value = ?3) ORDER BY seq DESC "
    "LIMIT ?1";
inline constexpr std::uint64_t kRecentEventsDefaultLimit = 50;
inline constexpr std::uint64_t kRecentEventsMaxLimit = 500;
inline constexpr std::string_view kOutboxUnavailable = "outbox_unavailable";

// Puts the "source" entry into an object under construction.
void map_put_source(json::ObjectWriter& object, std::string_view kind);

// The JSON array of the answer, newest first, or the failure text. `status` is read once, before
// the outbox lock is taken.
std::expected<std::string, std::string> recent_events_query(runtime::Guarded<Outbox>& outbox,
                                                            const host::SessionStatus& status,
                                                            std::optional<std::uint64_t> limit);

}  // namespace uvy::app
