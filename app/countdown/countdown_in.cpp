#include "app/countdown/countdown_in.hpp"

#include <array>
#include <utility>

namespace uvy::app {
namespace {

constexpr std::array<json::Field, 12> kFields = {{
    {"key"},
    {"block_id"},
    {"since"},
    {"target"},
    {"shows"},
    {"title"},
    {"body"},
    {"late_title"},
    {"late_body"},
    {"done"},
    {"more"},
    {"keep_going"},
}};
constexpr json::RecordShape kShape{"CountdownIn", kFields, json::UnknownFields::Ignore};

}  // namespace

json::Result<CountdownIn> read_countdown_in(const json::Value& value,
                                            const json::RepeatedKeys* repeated) {
  auto record = json::read_record(repeated, value, kShape);
  if (!record) return std::unexpected(std::move(record.error()));
  CountdownIn out;
  std::string* texts[] = {&out.key,       &out.block_id, nullptr,   nullptr,
                          &out.shows,     &out.title,    &out.body, &out.late_title,
                          &out.late_body, &out.done,     &out.more, &out.keep_going};
  std::int64_t* numbers[] = {nullptr, nullptr, &out.since, &out.target};
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (texts[i] != nullptr) {
      auto text = record->get<std::string>(i);
      if (!text) return std::unexpected(std::move(text.error()));
      *texts[i] = std::move(*text);
    } else {
      auto number = record->get<std::int64_t>(i);
      if (!number) return std::unexpected(std::move(number.error()));
      *numbers[i] = *number;
    }
  }
  return out;
}

json::Result<std::optional<CountdownIn>> read_countdown_argument(
    const json::Value* value, const json::RepeatedKeys* repeated) {
  if (value == nullptr || value->is_null()) return std::optional<CountdownIn>{};
  auto countdown = read_countdown_in(*value, repeated);
  if (!countdown) return std::unexpected(std::move(countdown.error()));
  return std::optional<CountdownIn>(std::move(*countdown));
}

}  // namespace uvy::app
