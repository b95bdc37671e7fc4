#include "core/json/grammar.hpp"

#include <cstddef>
#include <string>

#include "core/text/utf.hpp"

namespace uvy::json {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  bool run() {
    // Open containers, innermost last: '{' or '['.
    std::string open;
    skip_blanks();
    for (;;) {
      // A value is due here.
      if (at_end()) return false;
      const char c = text_[pos_];
      if (c == '{' || c == '[') {
        ++pos_;
        skip_blanks();
        if (!at_end() && text_[pos_] == (c == '{' ? '}' : ']')) {
          ++pos_;
        } else {
          open.push_back(c);
          if (c == '{' && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: a separator, the end of containers, or the end of the text.
      for (;;) {
        skip_blanks();
        if (open.empty()) return at_end();
        if (at_end()) return false;
        const char closing = open.back() == '{' ? '}' : ']';
        if (text_[pos_] == closing) {
          ++pos_;
          open.pop_back();
          continue;
        }
        if (text_[pos_] != ',') return false;
        ++pos_;
        skip_blanks();
        if (open.back() == '{' && !key()) return false;
        break;
      }
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  void skip_blanks() {
    while (!at_end() && is_blank(text_[pos_])) ++pos_;
  }

  // A member's key and its colon, leaving the position at its value.
  bool key() {
    if (at_end() || text_[pos_] != '"' || !string()) return false;
    skip_blanks();
    if (at_end() || text_[pos_] != ':') return false;
    ++pos_;
    skip_blanks();
    return true;
  }

  bool scalar() {
    switch (text_[pos_]) {
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t from = pos_;
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    return pos_ > from;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number() {
    if (text_[pos_] == '-') ++pos_;
    if (at_end()) return false;
    if (text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  bool string() {
    ++pos_;  // the opening quote
    for (;;) {
      if (at_end()) return false;
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!text::decode_utf8(text_, pos_)) return false;
        continue;
      }
      ++pos_;
      if (c != '\\') continue;
      if (at_end()) return false;
      switch (text_[pos_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          for (int i = 0; i < 4; ++i, ++pos_) {
            if (at_end() || !is_hex(text_[pos_])) return false;
          }
          break;
        default:
          return false;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool is_valid_json_text(std::string_view text) { return Checker(text).run(); }

}  // namespace uvy::json
