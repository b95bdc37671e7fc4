#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace uvy {

// The kind of an event; its name is the "source" of an uploaded event and of an outbox row.
enum class EventKind : std::uint8_t {
  DesktopWindow = 0,
  DesktopAfk = 1,
  DesktopCall = 2,
  Place = 3
};

// Names in the order of the enumerations' values.
inline constexpr std::array<std::string_view, 4> kEventKindNames = {"desktop_window", "desktop_afk",
                                                                    "desktop_call", "place"};
inline constexpr std::array<std::string_view, 4> kAfkStatusNames = {"afk", "active", "locked",
                                                                    "asleep"};
inline constexpr std::array<std::string_view, 2> kPlaceViaNames = {"wifi", "location"};

std::string_view event_kind_name(EventKind kind);
// Only the four exact names give a kind.
std::optional<EventKind> event_kind_from_name(std::string_view name);

struct DesktopWindowData {
  std::string app;
  std::vector<std::string> title_keywords;
  std::optional<std::string> domain;
  std::uint8_t monitor = 1;

  bool operator==(const DesktopWindowData&) const = default;
};

enum class AfkStatus : std::uint8_t { Afk = 0, Active = 1, Locked = 2, Asleep = 3 };

std::string_view afk_status_name(AfkStatus status);
std::optional<AfkStatus> afk_status_from_name(std::string_view name);

struct DesktopAfkData {
  AfkStatus status = AfkStatus::Active;

  bool operator==(const DesktopAfkData&) const = default;
};

struct DesktopCallData {
  std::string app;
  bool mic = false;
  bool camera = false;

  bool operator==(const DesktopCallData&) const = default;
};

enum class PlaceVia : std::uint8_t { Wifi = 0, Location = 1 };

std::string_view place_via_name(PlaceVia via);
std::optional<PlaceVia> place_via_from_name(std::string_view name);

struct PlaceEventData {
  std::optional<std::string> place_id;
  PlaceVia via = PlaceVia::Wifi;

  bool operator==(const PlaceEventData&) const = default;
};

// The payload; its alternative's index is the EventKind.
using EventData = std::variant<DesktopWindowData, DesktopAfkData, DesktopCallData, PlaceEventData>;

EventKind event_kind(const EventData& data);

struct ActivityEvent {
  EventData data;
  std::int64_t started_at_ms = 0;
  std::int64_t duration_ms = 0;

  bool operator==(const ActivityEvent&) const = default;
};

enum class EventError : std::uint8_t {
  AppEmpty = 0,
  AppTooLong = 1,
  TooManyKeywords = 2,
  KeywordEmpty = 3,
  KeywordTooLong = 4,
  DomainTooLong = 5,
  MonitorOutOfRange = 6,
  DurationOutOfRange = 7,
  PlaceIdInvalid = 8,
};

std::string_view event_error_display(EventError error);
// The variant's name, e.g. "AppEmpty".
std::string_view event_error_name(EventError error);

inline constexpr std::size_t kMaxAppUnits = 200;
inline constexpr std::size_t kMaxKeywords = 50;
inline constexpr std::size_t kMaxKeywordUnits = 100;
inline constexpr std::size_t kMaxDomainUnits = 253;
inline constexpr std::int64_t kMaxDurationMs = 86400000;

// The first rule the event breaks, checked by kind first and the duration last.
std::expected<void, EventError> validate_event(const ActivityEvent& event);

// 36-byte UUID text: the nil or the lower-case max text, or 8-4-4-4-12 hexadecimal digits of
// either case with version 1 to 8 and variant 8, 9, a or b.
bool is_canonical_uuid(std::string_view text);

}  // namespace uvy
