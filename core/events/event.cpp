#include "core/events/event.hpp"

#include "core/text/utf.hpp"

namespace uvy {

namespace {

template <class E, std::size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::expected<void, EventError> check_app(std::string_view app) {
  const std::size_t units = text::utf16_length(app);
  if (units == 0) return std::unexpected(EventError::AppEmpty);
  if (units > kMaxAppUnits) return std::unexpected(EventError::AppTooLong);
  return {};
}

std::expected<void, EventError> check_window(const DesktopWindowData& window) {
  if (auto app = check_app(window.app); !app) return app;
  // The count is judged before any item, so an overlong list is reported as such.
  if (window.title_keywords.size() > kMaxKeywords) {
    return std::unexpected(EventError::TooManyKeywords);
  }
  for (const std::string& keyword : window.title_keywords) {
    const std::size_t units = text::utf16_length(keyword);
    if (units == 0) return std::unexpected(EventError::KeywordEmpty);
    if (units > kMaxKeywordUnits) return std::unexpected(EventError::KeywordTooLong);
  }
  if (window.domain && text::utf16_length(*window.domain) > kMaxDomainUnits) {
    return std::unexpected(EventError::DomainTooLong);
  }
  if (window.monitor == 0 || window.monitor > 16) {
    return std::unexpected(EventError::MonitorOutOfRange);
  }
  return {};
}

}  // namespace

std::string_view event_kind_name(EventKind kind) {
  return kEventKindNames[static_cast<std::size_t>(kind)];
}

std::optional<EventKind> event_kind_from_name(std::string_view name) {
  return from_name<EventKind>(kEventKindNames, name);
}

std::string_view afk_status_name(AfkStatus status) {
  return kAfkStatusNames[static_cast<std::size_t>(status)];
}

std::optional<AfkStatus> afk_status_from_name(std::string_view name) {
  return from_name<AfkStatus>(kAfkStatusNames, name);
}

std::string_view place_via_name(PlaceVia via) {
  return kPlaceViaNames[static_cast<std::size_t>(via)];
}

std::optional<PlaceVia> place_via_from_name(std::string_view name) {
  return from_name<PlaceVia>(kPlaceViaNames, name);
}

EventKind event_kind(const EventData& data) { return static_cast<EventKind>(data.index()); }

std::string_view event_error_display(EventError error) {
  switch (error) {
    case EventError::AppEmpty:
      return "app is empty";
    case EventError::AppTooLong:
      return "app is longer than 200 characters";
    case EventError::TooManyKeywords:
      return "more than 50 keywords";
    case EventError::KeywordEmpty:
      return "a keyword is empty";
    case EventError::KeywordTooLong:
      return "a keyword is longer than 100 characters";
    case EventError::DomainTooLong:
      return "domain is longer than 253 characters";
    case EventError::MonitorOutOfRange:
      return "monitor is outside 1-16";
    case EventError::DurationOutOfRange:
      return "duration is outside 0-24 h";
    case EventError::PlaceIdInvalid:
      return "place id is not a UUID";
  }
  return {};
}

std::string_view event_error_name(EventError error) {
  switch (error) {
    case EventError::AppEmpty:
      return "AppEmpty";
    case EventError::AppTooLong:
      return "AppTooLong";
    case EventError::TooManyKeywords:
      return "TooManyKeywords";
    case EventError::KeywordEmpty:
      return "KeywordEmpty";
    case EventError::KeywordTooLong:
      return "KeywordTooLong";
    case EventError::DomainTooLong:
      return "DomainTooLong";
    case EventError::MonitorOutOfRange:
      return "MonitorOutOfRange";
    case EventError::DurationOutOfRange:
      return "DurationOutOfRange";
    case EventError::PlaceIdInvalid:
      return "PlaceIdInvalid";
  }
  return {};
}

std::expected<void, EventError> validate_event(const ActivityEvent& event) {
  std::expected<void, EventError> by_kind;
  if (const auto* window = std::get_if<DesktopWindowData>(&event.data)) {
    by_kind = check_window(*window);
  } else if (const auto* call = std::get_if<DesktopCallData>(&event.data)) {
    by_kind = check_app(call->app);
  } else if (const auto* place = std::get_if<PlaceEventData>(&event.data)) {
    if (place->place_id && !is_canonical_uuid(*place->place_id)) {
      by_kind = std::unexpected(EventError::PlaceIdInvalid);
    }
  }
  if (!by_kind) return by_kind;
  // Unsigned, so a negative duration counts as far too long.
  if (static_cast<std::uint64_t>(event.duration_ms) > static_cast<std::uint64_t>(kMaxDurationMs)) {
    return std::unexpected(EventError::DurationOutOfRange);
  }
  return {};
}

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  if (text == "00000000-0000-0000-0000-000000000000") return true;
  if (text == "ffffffff-ffff-ffff-ffff-ffffffffffff") return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  const char version = text[14];
  if (version < '1' || version > '8') return false;
  const char variant = text[19];
  return variant == '8' || variant == '9' || variant == 'a' || variant == 'b' || variant == 'A' ||
         variant == 'B';
}

}  // namespace uvy
