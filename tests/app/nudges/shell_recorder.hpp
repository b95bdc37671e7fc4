#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/nudges/shell_hooks.hpp"
#include "core/json/writer.hpp"

namespace uvy::app::testing {

// The shell's side as one log of what was asked of it: "main", "quick-log",
// "tray {title}|{tooltip}", "emit {event} {payload}", "emit_to {window} {event} {payload}".
class ShellRecorder : public host::EventSink, public std::enable_shared_from_this<ShellRecorder> {
 public:
  bool emit_all(std::string_view event, const json::Value& payload) override {
    add("emit " + std::string(event) + " " + json::to_text(payload));
    return true;
  }
  bool emit_to(std::string_view window, std::string_view event,
               const json::Value& payload) override {
    add("emit_to " + std::string(window) + " " + std::string(event) + " " + json::to_text(payload));
    return true;
  }

  ShellHooks hooks() {
    auto self = shared_from_this();
    return ShellHooks{
        .events = self,
        .show_main_window = [self] { self->add("main"); },
        .open_quick_log_window = [self] { self->add("quick-log"); },
        .set_tray_text =
            [self](std::optional<std::string> title, std::string tooltip) {
              self->add("tray " + title.value_or("(none)") + "|" + tooltip);
            },
        .tracker_state = [self] { return self->tracker_state(); },
    };
  }

  std::vector<std::string> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }
  void set_tracker_state(std::optional<std::string> state) {
    std::lock_guard lock(mutex_);
    tracker_state_ = std::move(state);
  }

 private:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
  }
  std::optional<std::string> tracker_state() {
    std::lock_guard lock(mutex_);
    return tracker_state_;
  }

  std::mutex mutex_;
  std::vector<std::string> log_;
  std::optional<std::string> tracker_state_;
};

}  // namespace uvy::app::testing
