#pragma once

#include <string_view>

// JSON text checked against its grammar alone: what a number or an escape means is not looked
// at, so a number beyond the range of a double and a \u escape of a lone surrogate are valid, as
// a browser writes them. The text must be UTF-8; nesting has no limit (nothing recurses).
namespace uvy::json {

// Exactly one value with only space, tab, line feed and carriage return around it.
bool is_valid_json_text(std::string_view text);

}  // namespace uvy::json
