#pragma once

// Helpers for tests of code built on the shell: a page recorder, an app run on its own main
// thread, and a blocking command call.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/shell/command.hpp"
#include "platform/shell/page.hpp"

namespace uvy::shell::testing {

// Records what a window's page receives.
class RecordingPage final : public PageSink {
 public:
  struct Received {
    std::string event;
    Json payload;
  };

  void deliver_event(std::string_view event, const Json& payload) override;
  bool deliver_channel(std::uint64_t channel, std::string_view json_text) override;
  bool is_open() const override { return open_.load(); }

  // The page goes away (the browser tab closed).
  void close() { open_.store(false); }
  std::vector<Received> events() const;
  std::vector<std::string> event_names() const;
  // Messages sent on one channel, in order.
  std::vector<std::string> channel_messages(std::uint64_t channel) const;
  // Waits until `count` events arrived; false after `timeout`.
  bool wait_events(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> events_;
  std::vector<std::pair<std::uint64_t, std::string>> channel_;
  std::atomic<bool> open_{true};
};

// Runs an app on a thread of its own, which becomes its main thread. The constructor returns once
// the app is ready (or its start-up failed); the destructor exits the app and joins.
class RunningApp {
 public:
  explicit RunningApp(App app, RunEventHook hook = {});
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  AppHandle handle() const { return handle_; }
  bool ready() const { return ready_; }
  // Exits with `code` and waits for run() to return; its result.
  Result<int> stop(int code = 0);
  std::thread::id main_thread_id() const { return main_id_; }

 private:
  App app_;
  AppHandle handle_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool finished_ = false;
  std::optional<Result<int>> result_;
  std::thread::id main_id_;
};

// Invokes a command and waits for its answer.
InvokeResponse invoke_and_wait(const AppHandle& app, InvokeRequest request);

// A configuration with an identifier, a name, a version and these windows.
AppConfig test_config(std::vector<WindowConfig> windows = {});

}  // namespace uvy::shell::testing
