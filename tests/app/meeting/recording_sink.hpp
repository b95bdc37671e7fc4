#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "host/event_sink.hpp"

namespace uvy::app::testing {

struct Emitted {
  std::string window;
  std::string event;
  std::string payload;
};

// Keeps every event, for tests to wait on.
class RecordingSink final : public host::EventSink {
 public:
  bool emit_all(std::string_view event, const json::Value& payload) override {
    return emit_to("*", event, payload);
  }
  bool emit_to(std::string_view window, std::string_view event,
               const json::Value& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(window), std::string(event), json::to_text(payload)});
    }
    changed_.notify_all();
    return true;
  }
  std::vector<Emitted> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.payload);
    return out;
  }
  bool wait_for(std::size_t count,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Emitted> events_;
};

}  // namespace uvy::app::testing
