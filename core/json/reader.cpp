#include "core/json/reader.hpp"

#include <fmt/format.h>

#include <limits>
#include <unordered_set>

#include "core/json/writer.hpp"

namespace uvy::json {
namespace {

// Builds the DOM from SAX events, refusing duplicate keys and excessive depth. nlohmann's own DOM
// builder keeps the last of two equal keys, which would let a record be read two ways.
class StrictBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit StrictBuilder(Value& root) : root_(root) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t& /*text*/) { return put(Value(v)); }
  bool string(string_t& v) { return put(Value(std::move(v))); }
  bool binary(binary_t& /*v*/) { return fail(JsonErrorKind::Syntax, "binary values are not JSON"); }

  bool start_object(std::size_t /*size*/) { return open(Value::object()); }
  bool start_array(std::size_t /*size*/) { return open(Value::array()); }

  bool key(string_t& name) {
    Open& top = stack_.back();
    auto& members = top.value->get_ref<Value::object_t&>();
    if (!top.keys.empty() || members.size() >= kLinearScanLimit) {
      // Large objects switch to a set so a hostile object cannot make the check quadratic.
      if (top.keys.empty()) {
        for (const auto& member : members) top.keys.insert(member.first);
      }
      if (!top.keys.insert(name).second) return duplicate(name);
    } else {
      for (const auto& member : members) {
        if (member.first == name) return duplicate(name);
      }
    }
    // The vector underneath keeps insertion order; the uniqueness check is done above.
    members.emplace_back(std::move(name), nullptr);
    pending_ = &members.back().second;
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& ex) {
    if (complete_) {
      error_ = JsonError{JsonErrorKind::TrailingCharacters, "trailing characters"};
      return false;
    }
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at ...": the bracketed id says nothing here.
    if (const auto cut = what.find("] "); cut != std::string_view::npos)
      what.remove_prefix(cut + 2);
    error_ = JsonError{JsonErrorKind::Syntax, std::string(what)};
    return false;
  }

  std::optional<JsonError> take_error() { return std::move(error_); }

 private:
  static constexpr std::size_t kLinearScanLimit = 16;

  struct Open {
    Value* value;
    std::unordered_set<std::string> keys;  // filled only once the object grows large
  };

  bool put(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      complete_ = true;
      return true;
    }
    Value& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.get_ref<Value::array_t&>().push_back(std::move(v));
    } else {
      *pending_ = std::move(v);
    }
    return true;
  }

  bool open(Value&& container) {
    if (stack_.size() >= kMaxDepth) return fail(JsonErrorKind::TooDeep, "recursion limit exceeded");
    Value* slot = nullptr;
    if (stack_.empty()) {
      root_ = std::move(container);
      slot = &root_;
    } else {
      Value& parent = *stack_.back().value;
      if (parent.is_array()) {
        auto& items = parent.get_ref<Value::array_t&>();
        items.push_back(std::move(container));
        slot = &items.back();
      } else {
        *pending_ = std::move(container);
        slot = pending_;
      }
    }
    // The parent gains no further element while this one is open, so `slot` stays valid.
    stack_.push_back(Open{slot, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) complete_ = true;
    return true;
  }

  bool duplicate(std::string_view name) {
    return fail(JsonErrorKind::DuplicateKey, fmt::format("duplicate key `{}`", name));
  }

  bool fail(JsonErrorKind kind, std::string message) {
    error_ = JsonError{kind, std::move(message)};
    return false;
  }

  Value& root_;
  std::vector<Open> stack_;
  Value* pending_ = nullptr;
  bool complete_ = false;
  std::optional<JsonError> error_;
};

// Describes a value the way the error texts show it: integer `5`, string "x", map, ...
std::string describe(const Value& v) {
  std::string out;
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float:
      out = "floating point `";
      write_f64(out, v.get<double>());
      out += '`';
      return out;
    case Value::value_t::string:
      out = "string ";
      write_string(out, v.get_ref<const std::string&>());
      return out;
    case Value::value_t::object:
      return "map";
    case Value::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

template <class T>
Result<T> get_integer(const Value& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const std::uint64_t v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value(value, expected));
    }
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {  // negative
    const std::int64_t v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return std::unexpected(invalid_value(value, expected));
    }
    return static_cast<T>(v);
  }
  return std::unexpected(invalid_type(value, expected));
}

std::string field_list(std::span<const Field> fields) {
  if (fields.empty()) return "there are no fields";
  std::string out = fields.size() == 1 ? "expected " : "expected one of ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    fmt::format_to(std::back_inserter(out), "`{}`", fields[i].name);
  }
  return out;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  Value root;
  StrictBuilder builder(root);
  // nlohmann skips a byte-order mark; JSON text does not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(JsonError{JsonErrorKind::Syntax, "byte-order mark before the value"});
  }
  // nlohmann's lexer takes a NUL byte for the end of input; JSON text never holds a raw one.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    auto before = parse(text.substr(0, nul));
    if (!before) return before;
    return std::unexpected(JsonError{JsonErrorKind::TrailingCharacters, "trailing characters"});
  }
  const bool ok = Value::sax_parse(text.begin(), text.end(), &builder);
  if (auto error = builder.take_error()) return std::unexpected(std::move(*error));
  if (!ok) return std::unexpected(JsonError{JsonErrorKind::Syntax, "invalid JSON"});
  return root;
}

JsonError invalid_type(const Value& found, std::string_view expected) {
  return {JsonErrorKind::InvalidType,
          fmt::format("invalid type: {}, expected {}", describe(found), expected)};
}

JsonError invalid_value(const Value& found, std::string_view expected) {
  return {JsonErrorKind::InvalidValue,
          fmt::format("invalid value: {}, expected {}", describe(found), expected)};
}

JsonError missing_field(std::string_view name) {
  return {JsonErrorKind::MissingField, fmt::format("missing field `{}`", name)};
}

JsonError unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  std::string message = fmt::format("unknown variant `{}`, ", found);
  if (expected.empty()) {
    message += "there are no variants";
  } else {
    message += expected.size() == 1 ? "expected " : "expected one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) message += ", ";
      fmt::format_to(std::back_inserter(message), "`{}`", expected[i]);
    }
  }
  return {JsonErrorKind::UnknownVariant, std::move(message)};
}

Result<bool> Get<bool>::from(const Value& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::int64_t> Get<std::int64_t>::from(const Value& value) {
  return get_integer<std::int64_t>(value, "i64");
}
Result<std::uint64_t> Get<std::uint64_t>::from(const Value& value) {
  return get_integer<std::uint64_t>(value, "u64");
}
Result<std::uint32_t> Get<std::uint32_t>::from(const Value& value) {
  return get_integer<std::uint32_t>(value, "u32");
}
Result<std::uint16_t> Get<std::uint16_t>::from(const Value& value) {
  return get_integer<std::uint16_t>(value, "u16");
}
Result<std::uint8_t> Get<std::uint8_t>::from(const Value& value) {
  return get_integer<std::uint8_t>(value, "u8");
}

Result<double> Get<double>::from(const Value& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

Result<std::string> Get<std::string>::from(const Value& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get_ref<const std::string&>();
}

Result<Record> read_record(const Value& value, const RecordShape& shape) {
  const auto& fields = shape.fields;
  std::vector<const Value*> values(fields.size(), nullptr);
  const std::string expected = fmt::format("struct {}", shape.name);

  if (value.is_array()) {
    const auto& items = value.get_ref<const Value::array_t&>();
    // Only a tail of defaulted fields may be left off.
    std::size_t needed = fields.size();
    while (needed > 0 && fields[needed - 1].rule == FieldRule::Defaulted) --needed;
    if (items.size() < needed || items.size() > fields.size()) {
      const std::size_t shown = items.size() > fields.size() ? fields.size() : needed;
      return std::unexpected(
          JsonError{JsonErrorKind::InvalidLength,
                    fmt::format("invalid length {}, expected {} with {} element{}", items.size(),
                                expected, shown, shown == 1 ? "" : "s")});
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      const bool absent = fields[i].rule == FieldRule::Optional && items[i].is_null();
      values[i] = absent ? nullptr : &items[i];
    }
    return Record(shape, std::move(values));
  }

  if (!value.is_object()) return std::unexpected(invalid_type(value, expected));
  for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
    std::size_t index = 0;
    while (index < fields.size() && fields[index].name != key) ++index;
    if (index == fields.size()) {
      if (shape.unknown == UnknownFields::Ignore) continue;
      return std::unexpected(
          JsonError{JsonErrorKind::UnknownField,
                    fmt::format("unknown field `{}`, {}", key, field_list(fields))});
    }
    values[index] = &member;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].rule == FieldRule::Optional && values[i] != nullptr && values[i]->is_null()) {
      values[i] = nullptr;
    }
    if (fields[i].rule == FieldRule::Required && values[i] == nullptr) {
      return std::unexpected(missing_field(fields[i].name));
    }
  }
  return Record(shape, std::move(values));
}

}  // namespace uvy::json
