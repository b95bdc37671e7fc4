#include "core/json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "core/text/utf.hpp"

namespace uvy::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Lays out shortest round-trip digits: plain decimals while the decimal exponent `kk`
// (10^(kk-1) <= |v| < 10^kk) lies within (low, high], an exponent form otherwise.
template <class Float>
void write_float(std::string& out, Float value, int high, int low) {
  if (!std::isfinite(value)) {
    write_null(out);
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));  // -d.ddde+XX

  std::size_t pos = 0;
  if (sci[pos] == '-') {
    out += '-';
    ++pos;
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e_at; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  const int k = kk - length;
  if (k >= 0 && kk <= high) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= high) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > low && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

template <class Int>
void write_integer(std::string& out, Int value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The bytes up to the next one that needs escaping or is not UTF-8 go out in one piece.
    std::size_t end = pos;
    while (end < text.size()) {
      const auto byte = static_cast<unsigned char>(text[end]);
      if (byte < 0x80) {
        if (byte < 0x20 || byte == '"' || byte == '\\') break;
        ++end;
      } else if (!text::decode_utf8(text, end)) {
        break;
      }
    }
    out.append(text.substr(pos, end - pos));
    pos = end;
    if (pos == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[pos]);
    ++pos;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += "\xEF\xBF\xBD";
        }
    }
  }
  out += '"';
}

void write_i64(std::string& out, std::int64_t value) { write_integer(out, value); }
void write_u64(std::string& out, std::uint64_t value) { write_integer(out, value); }
void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
void write_null(std::string& out) { out += "null"; }

void write_f64(std::string& out, double value) { write_float(out, value, 16, -5); }
void write_f32(std::string& out, float value) { write_float(out, value, 13, -6); }

void write_value(std::string& out, const Value& value, KeyOrder order) {
  switch (value.type()) {
    case Value::value_t::null:
      write_null(out);
      return;
    case Value::value_t::boolean:
      write_bool(out, value.get<bool>());
      return;
    case Value::value_t::number_integer:
      write_i64(out, value.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      write_u64(out, value.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      write_f64(out, value.get<double>());
      return;
    case Value::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Value::value_t::array: {
      ArrayWriter array(out);
      for (const auto& item : value.get_ref<const Value::array_t&>()) {
        write_value(array.item(), item, order);
      }
      array.end();
      return;
    }
    case Value::value_t::object: {
      const auto& members = value.get_ref<const Value::object_t&>();
      std::vector<const Value::object_t::value_type*> entries;
      entries.reserve(members.size());
      for (const auto& member : members) entries.push_back(&member);
      if (order == KeyOrder::Sorted) {
        // std::string compares as unsigned bytes, which is the order wanted.
        std::sort(entries.begin(), entries.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
      }
      ObjectWriter object(out);
      for (const auto* entry : entries) write_value(object.key(entry->first), entry->second, order);
      object.end();
      return;
    }
    default:  // binary and discarded values never come from JSON text
      write_null(out);
      return;
  }
}

std::string to_text(const Value& value, KeyOrder order) {
  std::string out;
  write_value(out, value, order);
  return out;
}

std::string& ObjectWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  write_string(out_, name);
  out_ += ':';
  return out_;
}

std::string& ArrayWriter::item() {
  if (!first_) out_ += ',';
  first_ = false;
  return out_;
}

}  // namespace uvy::json
