#pragma once

#include <string_view>

#include "core/json/reader.hpp"

namespace uvy::host {

// How events reach the front end's windows; the application shell implements it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window. False when the shell could not emit; no caller depends on it.
  virtual bool emit_all(std::string_view event, const json::Value& payload) = 0;
  // To the window with this label.
  virtual bool emit_to(std::string_view window, std::string_view event,
                       const json::Value& payload) = 0;
};

}  // namespace uvy::host
