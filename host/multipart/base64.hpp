#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uvy::host {

// Standard alphabet with "=" padding, read strictly: a length that is a multiple of 4, padding
// only at the end and only as much as the data needs, zero bits where the last character
// carries no data, and no blank or line break anywhere. Nothing when the text breaks a rule.
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace uvy::host
