#pragma once

#include <string_view>

#include "core/json/reader.hpp"
#include "host/event_sink.hpp"
#include "platform/shell/app.hpp"

namespace uvy::app {

// Events of the service side (the live channel, the session) reach the windows through the
// application shell.
class ShellEventSink final : public host::EventSink {
 public:
  explicit ShellEventSink(shell::AppHandle app) : app_(std::move(app)) {}

  bool emit_all(std::string_view event, const json::Value& payload) override {
    return app_.emit(event, payload).has_value();
  }
  bool emit_to(std::string_view window, std::string_view event,
               const json::Value& payload) override {
    return app_.emit_to(window, event, payload).has_value();
  }

 private:
  shell::AppHandle app_;
};

}  // namespace uvy::app
