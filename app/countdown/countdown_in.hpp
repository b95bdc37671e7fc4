#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"

namespace uvy::app {

// The countdown the front end hands over with `countdown_set`.
struct CountdownIn {
  // At most one notification is posted per key.
  std::string key;
  // Lower-cased, the notification's id.
  std::string block_id;
  std::int64_t since = 0;   // epoch ms
  std::int64_t target = 0;  // epoch ms
  // "so_far" counts up from `since`; anything else counts down to `target`.
  std::string shows;
  std::string title;
  std::string body;
  std::string late_title;
  std::string late_body;
  std::string done;
  std::string more;
  std::string keep_going;
  bool operator==(const CountdownIn&) const = default;
};

// An object with all twelve keys (others ignored) or an array of exactly twelve; `since` and
// `target` take any JSON integer that fits an i64, negative ones too, and nothing else.
json::Result<CountdownIn> read_countdown_in(const json::Value& value,
                                            const json::RepeatedKeys* repeated = nullptr);

// The command's "countdown": null or missing is none.
json::Result<std::optional<CountdownIn>> read_countdown_argument(
    const json::Value* value, const json::RepeatedKeys* repeated = nullptr);

}  // namespace uvy::app
