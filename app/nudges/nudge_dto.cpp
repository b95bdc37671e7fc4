#include "app/nudges/nudge_dto.hpp"

#include <array>
#include <utility>

namespace uvy::app {
namespace {

constexpr std::array<json::Field, 3> kActionFields = {{{"id"}, {"label"}, {"opens_app"}}};
constexpr json::RecordShape kActionShape{"NudgeActionDto", kActionFields,
                                         json::UnknownFields::Ignore};

constexpr std::array<json::Field, 7> kNudgeFields = {{
    {"id"},
    {"rule_key"},
    {"title"},
    {"body"},
    {"actions"},
    {"status"},
    {"expires_at"},
}};
constexpr json::RecordShape kNudgeShape{"NudgeDto", kNudgeFields, json::UnknownFields::Ignore};

// Reads field `index` of `record` into `out`; false (with the error kept) when it cannot.
template <class T>
bool take(const json::Record& record, std::size_t index, T& out, json::JsonError& error) {
  auto value = record.get<T>(index);
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  out = std::move(*value);
  return true;
}

json::Result<std::vector<NudgeActionDto>> read_actions(const json::Value& value,
                                                       const json::RepeatedKeys* repeated) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<NudgeActionDto> actions;
  for (const auto& item : value) {
    auto action = read_nudge_action(item, repeated);
    if (!action) return std::unexpected(std::move(action.error()));
    actions.push_back(std::move(*action));
  }
  return actions;
}

}  // namespace

json::Result<NudgeActionDto> read_nudge_action(const json::Value& value,
                                               const json::RepeatedKeys* repeated) {
  auto record = json::read_record(repeated, value, kActionShape);
  if (!record) return std::unexpected(std::move(record.error()));
  NudgeActionDto action;
  json::JsonError error;
  if (!take(*record, 0, action.id, error) || !take(*record, 1, action.label, error) ||
      !take(*record, 2, action.opens_app, error)) {
    return std::unexpected(std::move(error));
  }
  return action;
}

json::Result<NudgeDto> read_nudge(const json::Value& value, const json::RepeatedKeys* repeated) {
  auto record = json::read_record(repeated, value, kNudgeShape);
  if (!record) return std::unexpected(std::move(record.error()));
  NudgeDto nudge;
  json::JsonError error;
  if (!take(*record, 0, nudge.id, error) || !take(*record, 1, nudge.rule_key, error) ||
      !take(*record, 2, nudge.title, error) || !take(*record, 3, nudge.body, error)) {
    return std::unexpected(std::move(error));
  }
  auto actions = read_actions(*record->at(4), repeated);
  if (!actions) return std::unexpected(std::move(actions.error()));
  nudge.actions = std::move(*actions);
  if (!take(*record, 5, nudge.status, error) || !take(*record, 6, nudge.expires_at, error)) {
    return std::unexpected(std::move(error));
  }
  return nudge;
}

json::Result<LiveMessage> read_live_message(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged"));
  const auto type = value.find("type");
  if (type == value.end()) return std::unexpected(json::missing_field("type"));
  auto kind = json::get<std::string>(*type);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == "nudge") {
    const auto member = value.find("nudge");
    if (member == value.end()) return std::unexpected(json::missing_field("nudge"));
    auto nudge = read_nudge(*member);
    if (!nudge) return std::unexpected(std::move(nudge.error()));
    return LiveMessage(LiveNudge{std::move(*nudge)});
  }
  if (*kind == "nudge_cleared") {
    const auto member = value.find("nudge_id");
    if (member == value.end()) return std::unexpected(json::missing_field("nudge_id"));
    auto id = json::get<std::string>(*member);
    if (!id) return std::unexpected(std::move(id.error()));
    return LiveMessage(LiveNudgeCleared{std::move(*id)});
  }
  return LiveMessage(LiveOther{});
}

json::Result<LiveMessage> read_live_message(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_live_message(*value);
}

}  // namespace uvy::app
