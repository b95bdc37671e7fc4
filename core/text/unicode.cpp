#include "core/text/unicode.hpp"

#include "core/text/icu.hpp"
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
  const Icu* library = icu();
  if (library == nullptr) return std::string(text);
  // Never freed, like the library: lower-casing may still run while the process ends.
  static const UCaseMap* const root = [library] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* made = library->casemap_open("", 0, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  if (root == nullptr) return std::string(text);
  const auto length = static_cast<int32_t>(text.size());
  out.resize(text.size());
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = library->casemap_utf8_to_lower(
        root, out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && written > static_cast<int32_t>(out.size())) {
      out.resize(static_cast<std::size_t>(written));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
}

namespace {

// White_Space below U+0080: tab, line feed, vertical tab, form feed, carriage return, space.
bool is_ascii_white_space(char32_t cp) { return cp == ' ' || (cp >= '\t' && cp <= '\r'); }

}  // namespace

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return is_ascii_white_space(cp);
  const Icu* library = icu();
  return library != nullptr && library->is_white_space(static_cast<UChar32>(cp));
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  const Icu* library = icu();
  if (library == nullptr) return false;
  const auto c = static_cast<UChar32>(cp);
  if (library->is_alphabetic(c)) return true;
  const auto type = library->char_type(c);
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
