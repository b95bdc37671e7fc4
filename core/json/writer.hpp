#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"

// Compact JSON written byte for byte: no blanks; strings escape only '"', '\\' and control
// characters (\b \f \n \r \t, else \u00xx in lower-case hex), so '/' and non-ASCII text go out as
// their UTF-8 bytes.
namespace uvy::json {

// Writes `text` as a quoted JSON string. Bytes that are not UTF-8 are written as U+FFFD, so the
// output is always valid JSON text.
void write_string(std::string& out, std::string_view text);

void write_i64(std::string& out, std::int64_t value);
void write_u64(std::string& out, std::uint64_t value);
void write_bool(std::string& out, bool value);
void write_null(std::string& out);

// The shortest text that reads back to the same value; an integral value keeps one decimal
// ("1.0"), large and small magnitudes use an exponent ("1e21", "1.5e-7"). Not finite: null.
void write_f64(std::string& out, double value);
void write_f32(std::string& out, float value);

enum class KeyOrder : std::uint8_t {
  AsGiven,  // the value's own key order
  Sorted,   // by the bytes of the key names, at every level
};

void write_value(std::string& out, const Value& value, KeyOrder order = KeyOrder::AsGiven);
std::string to_text(const Value& value, KeyOrder order = KeyOrder::AsGiven);

// Writes an object member by member straight into `out`:
//   ObjectWriter obj(out); write_i64(obj.key("seq"), 1); obj.end();
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Writes the separator and `"name":`; the caller then writes the value into the result.
  std::string& key(std::string_view name);
  void end() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

class ArrayWriter {
 public:
  explicit ArrayWriter(std::string& out) : out_(out) { out_ += '['; }
  ArrayWriter(const ArrayWriter&) = delete;
  ArrayWriter& operator=(const ArrayWriter&) = delete;

  // Writes the separator; the caller then writes the element into the result.
  std::string& item();
  void end() { out_ += ']'; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace uvy::json
