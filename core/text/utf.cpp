#include "core/text/utf.hpp"

namespace uvy::text {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += len;
  return cp;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!decode_utf8(text, pos)) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Walks the text one character at a time; `step` gets the character's byte end and its cost and
// returns false to stop.
template <class Step>
void walk(std::string_view text, Step step) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t cost = 1;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else if (auto cp = decode_utf8(text, pos)) {
      cost = *cp >= 0x10000 ? 2 : 1;
    } else {
      ++pos;
    }
    if (!step(pos, cost)) return;
  }
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  walk(text, [&](std::size_t, std::size_t cost) {
    units += cost;
    return true;
  });
  return units;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  walk(text, [&](std::size_t, std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string_view truncate_utf16(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t end = 0;
  walk(text, [&](std::size_t next, std::size_t cost) {
    if (units + cost > limit) return false;
    units += cost;
    end = next;
    return true;
  });
  return text.substr(0, end);
}

std::string_view truncate_scalars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  std::size_t end = 0;
  walk(text, [&](std::size_t next, std::size_t) {
    if (count + 1 > limit) return false;
    ++count;
    end = next;
    return true;
  });
  return text.substr(0, end);
}

}  // namespace uvy::text
