#pragma once

#include <string>
#include <string_view>

namespace uvy::text {

// Full Unicode lower-casing in the root locale (context-sensitive, so a final sigma becomes
// "ς"). Bytes that are not UTF-8 pass through unchanged.
std::string to_lower(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// Alphabetic, or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t cp);

// Drops White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace uvy::text
