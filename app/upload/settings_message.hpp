#pragma once

#include <string_view>

namespace uvy::app {

// True for a live message saying the account's settings changed: a JSON object whose "type" is
// the string "account_changed" and whose "what" is the string "settings"; other keys are
// ignored. The upload loop is woken for it.
bool is_settings_changed_message(std::string_view text);

}  // namespace uvy::app
