#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uvy::text {

// Decodes one scalar value at `pos`; on success advances `pos` past it. Invalid or truncated
// sequences, surrogates and overlong forms give nothing and leave `pos` as it was.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a scalar value (surrogates are not scalar values: written as U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Length in UTF-16 code units. A byte that does not start a valid sequence counts as one unit,
// as its replacement character would.
std::size_t utf16_length(std::string_view text);

// Number of scalar values, with the same rule for invalid bytes.
std::size_t scalar_count(std::string_view text);

// The longest prefix that is at most `limit` UTF-16 code units and ends on a character boundary.
std::string_view truncate_utf16(std::string_view text, std::size_t limit);

// The longest prefix of at most `limit` scalar values.
std::string_view truncate_scalars(std::string_view text, std::size_t limit);

}  // namespace uvy::text
