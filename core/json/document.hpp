#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/reader.hpp"

// JSON read for records that skip what they do not know. A member a record skips may hold any
// valid JSON, so here a key given twice keeps its last value (its object is remembered, for the
// records that refuse a repeated key of their own), and a number beyond the range of a double is
// kept as a marker that no typed read accepts. The nesting limit of the strict reader holds.
namespace uvy::json {

// Objects that held a key twice, by their member list, with the first key seen twice. The lists
// stay where they are while their value is moved (never copied), so the record travels with it.
using RepeatedKeys = std::unordered_map<const Value::object_t*, std::string>;

// The first key that `object` held twice, if any.
std::optional<std::string_view> repeated_key(const RepeatedKeys& repeated, const Value& object);

struct Document {
  Value root;
  RepeatedKeys repeated;
  bool has_out_of_range_number = false;

  // The first key that `object` held twice, if any.
  std::optional<std::string_view> repeated_key(const Value& object) const;
};

// Exactly one value with only space, tab, line feed and carriage return around it.
Result<Document> parse_document(std::string_view text);

// Whether a number beyond double range stands anywhere inside `value`.
bool holds_out_of_range_number(const Value& value);

// read_record, also refusing an object of the record itself that held a key twice; what the
// record's members hold is not looked at.
Result<Record> read_record(const Document& document, const Value& value, const RecordShape& shape);
// The same over a value whose repeated keys were recorded apart from it; none refuses nothing more.
Result<Record> read_record(const RepeatedKeys* repeated, const Value& value,
                           const RecordShape& shape);

}  // namespace uvy::json
