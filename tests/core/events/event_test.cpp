#include "core/events/event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace uvy {
namespace {

// U+1F600, two UTF-16 units and four UTF-8 bytes.
const std::string kAstral = "\xF0\x9F\x98\x80";

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

DesktopWindowData window(std::string app = "Editor") {
  return DesktopWindowData{std::move(app), {}, std::nullopt, 1};
}

ActivityEvent event_of(EventData data, std::int64_t duration_ms = 1000) {
  return ActivityEvent{std::move(data), 1700000000000, duration_ms};
}

std::optional<EventError> error_of(const ActivityEvent& event) {
  auto result = validate_event(event);
  if (result) return std::nullopt;
  return result.error();
}

TEST(EventValidation, LimitsAndFirstFailure) {
  const auto with_keywords = [](std::vector<std::string> keywords) {
    DesktopWindowData w = window();
    w.title_keywords = std::move(keywords);
    return w;
  };
  const auto with_domain = [](std::string domain) {
    DesktopWindowData w = window();
    w.domain = std::move(domain);
    return w;
  };
  const auto with_domain_and_monitor = [](std::string domain, std::uint8_t monitor) {
    DesktopWindowData w = window();
    w.domain = std::move(domain);
    w.monitor = monitor;
    return w;
  };
  const auto with_monitor = [](std::uint8_t monitor) {
    DesktopWindowData w = window();
    w.monitor = monitor;
    return w;
  };
  std::vector<std::string> fifty(50, "k");
  std::vector<std::string> fifty_one_with_empty(51, "k");
  fifty_one_with_empty[3] = "";
  DesktopWindowData empty_and_bad_monitor = window("");
  empty_and_bad_monitor.monitor = 0;

  struct Case {
    const char* name;
    ActivityEvent event;
    std::optional<EventError> expected;
  };
  const std::vector<Case> cases = {
      {"app of 200 units", event_of(window(std::string(200, 'a'))), std::nullopt},
      {"app of 201 units", event_of(window(std::string(201, 'a'))), EventError::AppTooLong},
      // Counted in UTF-16 units, not bytes or characters.
      {"100 astral characters", event_of(window(repeat(kAstral, 100))), std::nullopt},
      {"101 astral characters", event_of(window(repeat(kAstral, 101))), EventError::AppTooLong},
      {"empty app", event_of(window("")), EventError::AppEmpty},
      {"empty app wins over monitor 0", event_of(empty_and_bad_monitor), EventError::AppEmpty},
      {"50 keywords", event_of(with_keywords(fifty)), std::nullopt},
      {"count before items", event_of(with_keywords(fifty_one_with_empty)),
       EventError::TooManyKeywords},
      {"empty keyword", event_of(with_keywords({"a", ""})), EventError::KeywordEmpty},
      {"keyword of 100 units", event_of(with_keywords({repeat(kAstral, 50)})), std::nullopt},
      {"keyword of 101 units", event_of(with_keywords({std::string(99, 'k') + kAstral})),
       EventError::KeywordTooLong},
      // Each keyword is checked whole before the next: an over-long one before an empty one.
      {"long keyword then empty", event_of(with_keywords({std::string(101, 'k'), ""})),
       EventError::KeywordTooLong},
      {"empty keyword then long", event_of(with_keywords({"", std::string(101, 'k')})),
       EventError::KeywordEmpty},
      {"domain before monitor", event_of(with_domain_and_monitor(std::string(254, 'd'), 0)),
       EventError::DomainTooLong},
      {"empty domain", event_of(with_domain("")), std::nullopt},
      {"domain of 253 units", event_of(with_domain(std::string(253, 'd'))), std::nullopt},
      {"domain of 254 units", event_of(with_domain(std::string(254, 'd'))),
       EventError::DomainTooLong},
      {"monitor 1", event_of(with_monitor(1)), std::nullopt},
      {"monitor 16", event_of(with_monitor(16)), std::nullopt},
      {"monitor 0", event_of(with_monitor(0)), EventError::MonitorOutOfRange},
      {"monitor 17", event_of(with_monitor(17)), EventError::MonitorOutOfRange},
      {"window rule before duration", event_of(with_monitor(0), -1), EventError::MonitorOutOfRange},
      {"call with empty app", event_of(DesktopCallData{"", true, false}), EventError::AppEmpty},
      {"call of 201 units", event_of(DesktopCallData{std::string(201, 'c'), true, true}),
       EventError::AppTooLong},
      {"duration 0", event_of(DesktopAfkData{AfkStatus::Afk}, 0), std::nullopt},
      {"duration 24 h", event_of(DesktopAfkData{AfkStatus::Afk}, 86400000), std::nullopt},
      {"duration over 24 h", event_of(DesktopAfkData{AfkStatus::Afk}, 86400001),
       EventError::DurationOutOfRange},
      // Compared as unsigned, so a negative duration is far too long.
      {"negative duration", event_of(DesktopAfkData{AfkStatus::Afk}, -1),
       EventError::DurationOutOfRange},
      {"place without id", event_of(PlaceEventData{std::nullopt, PlaceVia::Wifi}), std::nullopt},
      {"place with bad id", event_of(PlaceEventData{"not-a-uuid", PlaceVia::Wifi}),
       EventError::PlaceIdInvalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.event), c.expected) << c.name;
  }
}

TEST(EventValidation, CanonicalUuidText) {
  struct Case {
    const char* text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"00000000-0000-0000-0000-000000000000", true},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
      // The max text only in lower case; upper case goes to the shape test and its version F
      // is not 1 to 8.
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", false},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"0f8fad5b-d9cb-869f-b165-70867728950e", true},
      {"0f8fad5b-d9cb-969f-a165-70867728950e", false},
      {"0f8fad5b-d9cb-069f-a165-70867728950e", false},
      {"0f8fad5b-d9cb-469f-c165-70867728950e", false},
      {"0f8fad5b-d9cb-469f-7165-70867728950e", false},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950ee", false},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {"{f8fad5b-d9cb-469f-a165-70867728950e", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_canonical_uuid(c.text), c.ok) << c.text;
  }
}

TEST(EventKinds, NamesAreExact) {
  for (std::size_t i = 0; i < kEventKindNames.size(); ++i) {
    const auto kind = static_cast<EventKind>(i);
    EXPECT_EQ(event_kind_from_name(event_kind_name(kind)), kind);
  }
  EXPECT_EQ(event_kind_name(event_kind(PlaceEventData{})), "place");
  EXPECT_EQ(event_kind_from_name("Place"), std::nullopt);
  EXPECT_EQ(event_kind_from_name("desktop_window "), std::nullopt);
  EXPECT_EQ(event_error_display(EventError::DurationOutOfRange), "duration is outside 0-24 h");
  EXPECT_EQ(event_error_display(EventError::MonitorOutOfRange), "monitor is outside 1-16");
  EXPECT_EQ(event_error_name(EventError::PlaceIdInvalid), "PlaceIdInvalid");
}

}  // namespace
}  // namespace uvy
