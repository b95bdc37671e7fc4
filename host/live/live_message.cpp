#include "host/live/live_message.hpp"

#include <array>
#include <string>

#include "core/json/document.hpp"

namespace uvy::host {
namespace {

constexpr std::array<std::string_view, 6> kLiveMessageTypes = {
    "hello", "nudge", "voice_parsed", "nudge_cleared", "account_changed", "timeline_changed"};

}  // namespace

// A key given twice arrives once, with its last value. A number beyond double range cannot be
// written out again as sent, so such a message is dropped.
std::optional<json::Value> filter_live_message(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document || document->has_out_of_range_number) return std::nullopt;
  json::Value& value = document->root;
  if (!value.is_object()) return std::nullopt;
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  const auto& name = type->get_ref<const std::string&>();
  for (std::string_view known : kLiveMessageTypes) {
    if (name == known) return std::move(value);
  }
  return std::nullopt;
}

}  // namespace uvy::host
