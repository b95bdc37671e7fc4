#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/os/displays.hpp"

// The on-screen window list (CGWindowListCopyWindowInfo): a list of dictionaries whose values are
// only loosely typed, so the reader checks every value it takes.
namespace uvy::os {

struct LooseEntry;
using LooseDictionary = std::vector<LooseEntry>;

// A number keeps the form it was stored in; `Other` is any type the reader does not know.
struct LooseValue {
  struct Other {
    bool operator==(const Other&) const = default;
  };
  std::variant<Other, bool, std::int64_t, double, std::string, LooseDictionary> value;

  bool operator==(const LooseValue&) const;
};

struct LooseEntry {
  std::string key;
  LooseValue value;

  bool operator==(const LooseEntry&) const = default;
};

// Null when the key is missing.
const LooseValue* loose_find(const LooseDictionary& dictionary, std::string_view key);
// A number as a signed 64-bit value, as CFNumberGetValue with kCFNumberSInt64Type: a fraction or
// a value out of range does not convert.
std::optional<std::int64_t> loose_i64(const LooseValue& value);
std::optional<double> loose_f64(const LooseValue& value);

// CGRectMakeWithDictionaryRepresentation: numbers under "X", "Y", "Width" and "Height".
std::optional<DisplayBounds> rect_from_dictionary(const LooseDictionary& dictionary);

inline constexpr std::string_view kWindowLayerKey = "kCGWindowLayer";
inline constexpr std::string_view kWindowOwnerNameKey = "kCGWindowOwnerName";
inline constexpr std::string_view kWindowOwnerPidKey = "kCGWindowOwnerPID";
inline constexpr std::string_view kWindowBoundsKey = "kCGWindowBounds";

inline constexpr std::uint32_t kWindowListOptionOnScreenOnly = 1;
inline constexpr std::uint32_t kWindowListExcludeDesktopElements = 16;
inline constexpr std::uint32_t kNullWindowId = 0;

using WindowListRef = std::uint64_t;  // 0: no list

class WindowList {
 public:
  virtual ~WindowList() = default;
  // An owned list, or 0 when the system gives none.
  virtual WindowListRef copy_window_info(std::uint32_t options, std::uint32_t relative_to) = 0;
  virtual std::size_t window_count(WindowListRef list) = 0;
  // The entry's dictionary; none when the entry is not a dictionary.
  virtual std::optional<LooseDictionary> window_entry(WindowListRef list, std::size_t index) = 0;
  virtual void release_window_list(WindowListRef list) = 0;
};

}  // namespace uvy::os
