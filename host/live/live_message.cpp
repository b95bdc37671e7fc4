#include "host/live/live_message.hpp"

#include <array>
#include <string>

namespace uvy::host {
namespace {

constexpr std::array<std::string_view, 6> kLiveMessageTypes = {
    "hello", "nudge", "voice_parsed", "nudge_cleared", "account_changed", "timeline_changed"};

}  // namespace

std::optional<json::Value> filter_live_message(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto type = value->find("type");
  if (type == value->end() || !type->is_string()) return std::nullopt;
  const auto& name = type->get_ref<const std::string&>();
  for (std::string_view known : kLiveMessageTypes) {
    if (name == known) return std::move(*value);
  }
  return std::nullopt;
}

}  // namespace uvy::host
