#include "platform/os/window_list.hpp"

#include <cmath>
#include <limits>

namespace uvy::os {

bool LooseValue::operator==(const LooseValue& other) const { return value == other.value; }

const LooseValue* loose_find(const LooseDictionary& dictionary, std::string_view key) {
  for (const auto& entry : dictionary) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

std::optional<std::int64_t> loose_i64(const LooseValue& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value.value)) return *whole;
  if (const auto* real = std::get_if<double>(&value.value)) {
    // 2^63 is exactly representable; everything below it and at or above -2^63 fits.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(*real) || *real != std::trunc(*real)) return std::nullopt;
    if (*real >= kLimit || *real < -kLimit) return std::nullopt;
    return static_cast<std::int64_t>(*real);
  }
  return std::nullopt;
}

std::optional<double> loose_f64(const LooseValue& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value.value)) {
    return static_cast<double>(*whole);
  }
  if (const auto* real = std::get_if<double>(&value.value)) return *real;
  return std::nullopt;
}

std::optional<DisplayBounds> rect_from_dictionary(const LooseDictionary& dictionary) {
  double parts[4] = {};
  const std::string_view keys[4] = {"X", "Y", "Width", "Height"};
  for (int i = 0; i < 4; ++i) {
    const LooseValue* found = loose_find(dictionary, keys[i]);
    if (found == nullptr) return std::nullopt;
    const auto number = loose_f64(*found);
    if (!number) return std::nullopt;
    parts[i] = *number;
  }
  return DisplayBounds{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace uvy::os
