#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace uvy::json {

// Key order is kept as read, so a record can be written back the way it came.
using Value = nlohmann::ordered_json;

enum class JsonErrorKind : std::uint8_t {
  Syntax,              // not JSON, or a number too large for a double
  TrailingCharacters,  // something other than blanks after the value
  DuplicateKey,        // a key given twice in one object, at any depth
  TooDeep,             // nesting beyond kMaxDepth
  InvalidType,         // a value of the wrong JSON type
  InvalidValue,        // the right type but out of range
  InvalidLength,       // an array form with a wrong number of elements
  MissingField,
  UnknownField,
  UnknownVariant,
};

struct JsonError {
  JsonErrorKind kind;
  std::string message;

  bool operator==(const JsonError&) const = default;
};

template <class T>
using Result = std::expected<T, JsonError>;

// Nesting deeper than this is refused, so no later recursive walk over a value can run out of
// stack on hostile input.
inline constexpr std::size_t kMaxDepth = 128;

// Reads exactly one JSON value; only space, tab, line feed and carriage return may surround it.
// Numbers keep their kind: a non-negative integer is unsigned, a negative one signed, anything
// with a fraction or an exponent (1.0, 1e3) or beyond the 64-bit ranges is a float.
Result<Value> parse(std::string_view text);

// Error builders shared by the accessors and by readers built on them.
JsonError invalid_type(const Value& found, std::string_view expected);
JsonError invalid_value(const Value& found, std::string_view expected);
JsonError missing_field(std::string_view name);
JsonError unknown_variant(std::string_view found, std::span<const std::string_view> expected);

// Typed access: get<T>(value) for bool, std::int64_t, std::uint64_t, std::uint32_t,
// std::uint16_t, std::uint8_t, double, std::string, and std::optional of any of these (null reads
// as none). Integer types take only JSON integers in range; double takes any number.
template <class T>
struct Get;

template <class T>
Result<T> get(const Value& value) {
  return Get<T>::from(value);
}

template <>
struct Get<bool> {
  static Result<bool> from(const Value& value);
};
template <>
struct Get<std::int64_t> {
  static Result<std::int64_t> from(const Value& value);
};
template <>
struct Get<std::uint64_t> {
  static Result<std::uint64_t> from(const Value& value);
};
template <>
struct Get<std::uint32_t> {
  static Result<std::uint32_t> from(const Value& value);
};
template <>
struct Get<std::uint16_t> {
  static Result<std::uint16_t> from(const Value& value);
};
template <>
struct Get<std::uint8_t> {
  static Result<std::uint8_t> from(const Value& value);
};
template <>
struct Get<double> {
  static Result<double> from(const Value& value);
};
template <>
struct Get<std::string> {
  static Result<std::string> from(const Value& value);
};
template <class T>
struct Get<std::optional<T>> {
  static Result<std::optional<T>> from(const Value& value) {
    if (value.is_null()) return std::optional<T>{};
    auto inner = get<T>(value);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

// Records: a JSON object keyed by field names, or an array of the field values in declaration
// order.
enum class FieldRule : std::uint8_t {
  Required,   // must be given; null is a value like any other (the type check decides)
  Optional,   // may be missing or null (both read as absent); the array form still holds it
  Defaulted,  // may be missing (the caller's default), also off the end of the array form
};

struct Field {
  std::string_view name;
  FieldRule rule = FieldRule::Required;
};

enum class UnknownFields : std::uint8_t { Refuse, Ignore };

struct RecordShape {
  std::string_view name;  // for messages: "expected struct {name}"
  std::span<const Field> fields;
  UnknownFields unknown = UnknownFields::Refuse;
};

// The fields of one record, in the shape's order. Points into the value it was read from, which
// must outlive it.
class Record {
 public:
  Record(const RecordShape& shape, std::vector<const Value*> values)
      : shape_(shape), values_(std::move(values)) {}

  // The field's value, or nullptr when it is absent.
  const Value* at(std::size_t index) const { return values_.at(index); }
  bool has(std::size_t index) const { return at(index) != nullptr; }

  // An absent field reads as none for std::optional<T>, and as a missing field otherwise.
  template <class T>
  Result<T> get(std::size_t index) const {
    const Value* value = at(index);
    if (value == nullptr) {
      if constexpr (is_optional<T>::value) {
        return T{};
      } else {
        return std::unexpected(missing_field(shape_.fields[index].name));
      }
    }
    return json::get<T>(*value);
  }

  // For defaulted fields: an absent field reads as `fallback`.
  template <class T>
  Result<T> get_or(std::size_t index, T fallback) const {
    if (!has(index)) return fallback;
    return json::get<T>(*at(index));
  }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  RecordShape shape_;
  std::vector<const Value*> values_;
};

Result<Record> read_record(const Value& value, const RecordShape& shape);

}  // namespace uvy::json
