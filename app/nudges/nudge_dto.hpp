#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"

// Nudges as the service sends them, over the live channel and in `nudge_show`. The readers are
// strict: every key is required, null is no value, a wrong type refuses the whole record;
// unknown keys are ignored. Texts are kept as they came.
namespace uvy::app {

struct NudgeActionDto {
  std::string id;
  std::string label;
  bool opens_app = false;
  bool operator==(const NudgeActionDto&) const = default;
};

struct NudgeDto {
  std::string id;
  std::string rule_key;
  std::string title;
  std::string body;
  std::vector<NudgeActionDto> actions;
  std::string status;
  std::string expires_at;
  bool operator==(const NudgeDto&) const = default;
};

// A live message as the nudge side reads it, by its "type".
struct LiveNudge {
  NudgeDto nudge;
};
struct LiveNudgeCleared {
  std::string nudge_id;
};
struct LiveOther {};
using LiveMessage = std::variant<LiveNudge, LiveNudgeCleared, LiveOther>;

// An object, or an array of exactly three elements: id, label, opens_app.
// `repeated`: where the value's repeated keys were recorded (a page's arguments); a record
// object that held one is refused.
json::Result<NudgeActionDto> read_nudge_action(const json::Value& value,
                                               const json::RepeatedKeys* repeated = nullptr);
// An object, or an array of exactly seven elements in field order.
json::Result<NudgeDto> read_nudge(const json::Value& value,
                                  const json::RepeatedKeys* repeated = nullptr);
// One JSON object with a text "type"; "nudge" needs its "nudge", "nudge_cleared" its text
// "nudge_id", and any other type reads nothing more.
json::Result<LiveMessage> read_live_message(const json::Value& value);
json::Result<LiveMessage> read_live_message(std::string_view text);

}  // namespace uvy::app
