#include "core/text/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "core/text/utf.hpp"

namespace uvy::text {

std::string to_lower(std::string_view text) {
  std::string out;
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // Root-locale lower-casing of ASCII is the plain mapping; most names and titles take this path.
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

namespace {

// White_Space below U+0080: tab, line feed, vertical tab, form feed, carriage return, space.
bool is_ascii_white_space(char32_t cp) { return cp == ' ' || (cp >= '\t' && cp <= '\r'); }

}  // namespace

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return is_ascii_white_space(cp);
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  const auto c = static_cast<UChar32>(cp);
  if (u_isUAlphabetic(c)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    bool blank = false;
    if (const auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
      ++pos;
      blank = is_ascii_white_space(byte);
    } else if (const auto cp = decode_utf8(text, pos)) {
      blank = is_white_space(*cp);
    } else {
      ++pos;
    }
    if (blank) continue;
    if (begin == text.size()) begin = at;
    end = pos;
  }
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

}  // namespace uvy::text
