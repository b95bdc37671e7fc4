// Nudges as the service sends them: the record readers, and the live message that carries them.
#include "app/nudges/nudge_dto.hpp"
#include "core/json/reader.hpp"
#include "fuzz/support/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace uvy;
  const std::string_view text = fuzz::as_text(data, size);
  const auto message = app::read_live_message(text);
  const auto value = json::parse(text);
  // The text reader is the value reader behind the strict parser.
  FUZZ_CHECK(message.has_value() == (value && app::read_live_message(*value).has_value()));
  if (!value) return 0;
  if (message) {
    FUZZ_CHECK(value->is_object() && (*value)["type"].is_string());
    if (const auto* nudge = std::get_if<app::LiveNudge>(&*message)) {
      FUZZ_CHECK((*value)["type"] == "nudge");
      FUZZ_CHECK(app::read_nudge((*value)["nudge"]) == nudge->nudge);
    }
    if (const auto* cleared = std::get_if<app::LiveNudgeCleared>(&*message)) {
      FUZZ_CHECK((*value)["type"] == "nudge_cleared" && (*value)["nudge_id"] == cleared->nudge_id);
    }
  }
  if (auto nudge = app::read_nudge(*value)) {
    // The array form in field order reads the same record.
    json::Value actions = json::Value::array();
    for (const auto& action : nudge->actions) {
      actions.push_back(json::Value::array({action.id, action.label, action.opens_app}));
    }
    const json::Value array =
        json::Value::array({nudge->id, nudge->rule_key, nudge->title, nudge->body, actions,
                            nudge->status, nudge->expires_at});
    FUZZ_CHECK(app::read_nudge(array) == *nudge);
  }
  (void)app::read_nudge_action(*value);
  return 0;
}
