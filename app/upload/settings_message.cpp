#include "app/upload/settings_message.hpp"

#include "core/json/document.hpp"

namespace uvy::app {

// Read as the live channel reads its messages: a key given twice counts with its last value.
bool is_settings_changed_message(std::string_view text) {
  const auto document = json::parse_document(text);
  if (!document || !document->root.is_object()) return false;
  const json::Value& value = document->root;
  const auto type = value.find("type");
  const auto what = value.find("what");
  return type != value.end() && what != value.end() && *type == "account_changed" &&
         *what == "settings";
}

}  // namespace uvy::app
