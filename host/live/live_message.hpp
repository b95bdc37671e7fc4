#pragma once

#include <optional>
#include <string_view>

#include "core/json/reader.hpp"

namespace uvy::host {

// The whole parsed object when the text is a live message (an object whose "type" is one of the
// service's six message names), nothing otherwise. Pure; logs nothing.
std::optional<json::Value> filter_live_message(std::string_view text);

}  // namespace uvy::host
