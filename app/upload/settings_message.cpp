#include "app/upload/settings_message.hpp"

#include "core/json/reader.hpp"

namespace uvy::app {

bool is_settings_changed_message(std::string_view text) {
  const auto value = json::parse(text);
  if (!value || !value->is_object()) return false;
  const auto type = value->find("type");
  const auto what = value->find("what");
  return type != value->end() && what != value->end() && *type == "account_changed" &&
         *what == "settings";
}

}  // namespace uvy::app
