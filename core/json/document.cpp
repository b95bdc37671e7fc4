#include "core/json/document.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/text/utf.hpp"

namespace uvy::json {
namespace {

// What stands in for a number a double cannot hold: no JSON value reads as binary.
Value out_of_range_marker() { return Value::binary({}); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The object's member list is a vector underneath, whose [] looks keys up.
auto& member_at(Value::object_t& members, std::size_t i) {
  return *(members.begin() + static_cast<std::ptrdiff_t>(i));
}

class Parser {
 public:
  Parser(std::string_view text, Document& document) : text_(text), document_(document) {}

  std::optional<JsonError> run() {
    skip_blanks();
    if (!value(document_.root, 0)) return std::move(error_);
    skip_blanks();
    if (pos_ != text_.size()) {
      return JsonError{JsonErrorKind::TrailingCharacters, "trailing characters"};
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kLinearScanLimit = 16;

  void forget(const Value& dropped) {
    if (dropped.is_object()) {
      document_.repeated.erase(&dropped.get_ref<const Value::object_t&>());
      for (const auto& member : dropped.get_ref<const Value::object_t&>()) forget(member.second);
    } else if (dropped.is_array()) {
      for (const auto& item : dropped.get_ref<const Value::array_t&>()) forget(item);
    }
  }

  bool fail(JsonErrorKind kind, std::string_view what) {
    error_ = JsonError{kind, fmt::format("{} at position {}", what, pos_)};
    return false;
  }
  bool syntax(std::string_view what) { return fail(JsonErrorKind::Syntax, what); }

  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return syntax("invalid literal");
    pos_ += word.size();
    return true;
  }

  bool value(Value& out, std::size_t depth) {
    if (pos_ >= text_.size()) return syntax("unexpected end of input");
    switch (text_[pos_]) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 't':
        out = Value(true);
        return literal("true");
      case 'f':
        out = Value(false);
        return literal("false");
      case 'n':
        out = Value(nullptr);
        return literal("null");
      default:
        return number(out);
    }
  }

  bool open(std::size_t depth) {
    if (depth >= kMaxDepth) return fail(JsonErrorKind::TooDeep, "recursion limit exceeded");
    ++pos_;
    skip_blanks();
    return true;
  }

  bool object(Value& out, std::size_t depth) {
    if (!open(depth)) return false;
    out = Value::object();
    auto& members = out.get_ref<Value::object_t&>();
    std::unordered_map<std::string, std::size_t> index;  // once the object grows large
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] != '"') return syntax("expected a key");
      std::string key;
      if (!string(key)) return false;
      skip_blanks();
      if (pos_ >= text_.size() || text_[pos_] != ':') return syntax("expected ':'");
      ++pos_;
      skip_blanks();
      Value member;
      if (!value(member, depth + 1)) return false;

      std::optional<std::size_t> seen;
      if (members.size() >= kLinearScanLimit) {
        if (index.empty()) {
          for (std::size_t i = 0; i < members.size(); ++i)
            index.emplace(member_at(members, i).first, i);
        }
        if (const auto it = index.find(key); it != index.end()) seen = it->second;
      } else {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (member_at(members, i).first == key) seen = i;
        }
      }
      if (seen) {
        // The key keeps its first place and takes its last value. The objects of the value it
        // drops go, and their addresses may be taken again.
        forget(member_at(members, *seen).second);
        member_at(members, *seen).second = std::move(member);
        document_.repeated.try_emplace(&members, key);
      } else {
        if (!index.empty()) index.emplace(key, members.size());
        members.emplace_back(std::move(key), std::move(member));
      }

      skip_blanks();
      if (pos_ >= text_.size()) return syntax("unexpected end of input");
      if (text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      if (text_[pos_] != ',') return syntax("expected ',' or '}'");
      ++pos_;
      skip_blanks();
    }
  }

  bool array(Value& out, std::size_t depth) {
    if (!open(depth)) return false;
    out = Value::array();
    auto& items = out.get_ref<Value::array_t&>();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Value item;
      if (!value(item, depth + 1)) return false;
      items.push_back(std::move(item));
      skip_blanks();
      if (pos_ >= text_.size()) return syntax("unexpected end of input");
      if (text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      if (text_[pos_] != ',') return syntax("expected ',' or ']'");
      ++pos_;
      skip_blanks();
    }
  }

  bool hex4(char32_t& out) {
    if (pos_ + 4 > text_.size()) return syntax("invalid escape");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
      if (v < 0) return syntax("invalid escape");
      out = out * 16 + static_cast<char32_t>(v);
    }
    pos_ += 4;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (pos_ >= text_.size()) return syntax("unterminated string");
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return syntax("control character in a string");
      if (c >= 0x80) {
        const std::size_t from = pos_;
        if (!text::decode_utf8(text_, pos_)) return syntax("invalid UTF-8 in a string");
        out.append(text_.substr(from, pos_ - from));
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (pos_ >= text_.size()) return syntax("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return syntax("lone high surrogate");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return syntax("lone high surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          text::append_utf8(out, cp);
          break;
        }
        default:
          return syntax("invalid escape");
      }
    }
  }

  bool number(Value& out) {
    const std::size_t start = pos_;
    const bool negative = pos_ < text_.size() && text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return syntax("invalid number");
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) return syntax("invalid number");
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) return syntax("invalid number");
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    if (integral) {
      const char* first = token.data();
      const char* last = token.data() + token.size();
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc{}) {
          out = Value(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc{}) {
          out = Value(v);
          return true;
        }
      }
    }
    // As the strict reader: beyond the 64-bit ranges an integer is a float.
    const std::string copy(token);
    const double v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) {
      out = out_of_range_marker();
      document_.has_out_of_range_number = true;
    } else {
      out = Value(v);
    }
    return true;
  }

  std::string_view text_;
  Document& document_;
  std::size_t pos_ = 0;
  std::optional<JsonError> error_;
};

}  // namespace

std::optional<std::string_view> repeated_key(const RepeatedKeys& repeated, const Value& object) {
  if (!object.is_object() || repeated.empty()) return std::nullopt;
  const auto found = repeated.find(&object.get_ref<const Value::object_t&>());
  if (found == repeated.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string_view> Document::repeated_key(const Value& object) const {
  return json::repeated_key(repeated, object);
}

Result<Document> parse_document(std::string_view text) {
  Document document;
  Parser parser(text, document);
  if (auto error = parser.run()) return std::unexpected(std::move(*error));
  return document;
}

bool holds_out_of_range_number(const Value& value) {
  if (value.is_binary()) return true;
  if (value.is_object()) {
    for (const auto& member : value.get_ref<const Value::object_t&>()) {
      if (holds_out_of_range_number(member.second)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& item : value.get_ref<const Value::array_t&>()) {
      if (holds_out_of_range_number(item)) return true;
    }
  }
  return false;
}

Result<Record> read_record(const Document& document, const Value& value, const RecordShape& shape) {
  return read_record(&document.repeated, value, shape);
}

Result<Record> read_record(const RepeatedKeys* repeated, const Value& value,
                           const RecordShape& shape) {
  if (repeated != nullptr) {
    if (const auto key = repeated_key(*repeated, value)) {
      return std::unexpected(
          JsonError{JsonErrorKind::DuplicateKey, fmt::format("duplicate field `{}`", *key)});
    }
  }
  return read_record(value, shape);
}

}  // namespace uvy::json
