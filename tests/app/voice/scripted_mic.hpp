#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/voice/mic_backend.hpp"
#include "app/voice/voice_recorder.hpp"
#include "host/event_sink.hpp"

namespace uvy::app::testing {

using namespace std::chrono_literals;

// A microphone for recorder tests. Its state is shared, so the test keeps a handle after the
// backend has moved into the recorder.
struct ScriptedMicState {
  std::mutex mutex;
  std::condition_variable changed;
  MicPermission permission = MicPermission::Granted;
  std::expected<MicFormat, VoiceError> start_result = MicFormat{16000, 1};
  // start_capture throws, as a backend that ends abnormally would.
  bool throw_on_start = false;
  // While set, start_capture waits (as if the device were opening or a prompt were shown).
  bool hold_open = false;
  int opening = 0;
  int starts = 0;
  int stops = 0;
  bool running = false;
  std::atomic<bool> failed{false};

  // Held while the sink runs, so stop_capture returns only after the last call.
  std::mutex sink_mutex;
  voice::SampleSink sink;

  std::thread feeder;
  std::atomic<bool> feeding{false};

  // Calls the sink as the audio thread would; nothing when no capture runs.
  void push(std::span<const float> buffer) {
    std::lock_guard lock(sink_mutex);
    if (sink) sink(buffer);
  }

  // Pushes `next()` buffers from a thread of its own until it answers an empty buffer or the
  // capture stops; `pace` between buffers (zero: as fast as possible).
  void start_feed(std::function<std::vector<float>()> next, std::chrono::microseconds pace) {
    feeding = true;
    feeder = std::thread([this, next = std::move(next), pace] {
      while (feeding) {
        auto buffer = next();
        if (buffer.empty()) break;
        push(buffer);
        if (pace.count() > 0) std::this_thread::sleep_for(pace);
      }
    });
  }

  void stop_feed() {
    feeding = false;
    if (feeder.joinable()) feeder.join();
  }

  void release_open() {
    std::lock_guard lock(mutex);
    hold_open = false;
    changed.notify_all();
  }

  bool wait_opening(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return opening >= count; });
  }

  ~ScriptedMicState() { stop_feed(); }
};

class ScriptedMic final : public MicBackend {
 public:
  explicit ScriptedMic(std::shared_ptr<ScriptedMicState> state) : s_(std::move(state)) {}

  MicPermission microphone_permission() override {
    std::lock_guard lock(s_->mutex);
    return s_->permission;
  }

  std::expected<MicFormat, VoiceError> start_capture(voice::SampleSink sink) override {
    stop_capture();
    std::unique_lock lock(s_->mutex);
    ++s_->starts;
    ++s_->opening;
    s_->changed.notify_all();
    s_->changed.wait(lock, [&] { return !s_->hold_open; });
    if (s_->throw_on_start) throw std::runtime_error("scripted microphone broke");
    if (!s_->start_result) return std::unexpected(s_->start_result.error());
    s_->failed = false;
    s_->running = true;
    {
      std::lock_guard sink_lock(s_->sink_mutex);
      s_->sink = std::move(sink);
    }
    return *s_->start_result;
  }

  void stop_capture() override {
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->running) return;
      s_->running = false;
      ++s_->stops;
    }
    s_->stop_feed();
    std::lock_guard sink_lock(s_->sink_mutex);
    s_->sink = nullptr;
  }

  bool capture_failed() override { return s_->failed; }

 private:
  std::shared_ptr<ScriptedMicState> s_;
};

// Watch ticks handed out one at a time by the test. Shared with the watch thread, which may
// outlive the test's own reference.
class ManualTicker : public std::enable_shared_from_this<ManualTicker> {
 public:
  WatchTick tick() {
    return [self = shared_from_this()] { self->wait_tick(); };
  }

  void wait_tick() {
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return granted_ > 0 || closed_; });
      if (granted_ > 0) --granted_;
      --waiting_;
      ++taken_;
      changed_.notify_all();
    }
  }

  // Lets `count` ticks pass and waits until the watch thread waits for the next one.
  bool run(int count) {
    std::unique_lock lock(mutex_);
    const int target = taken_ + count;
    granted_ += count;
    changed_.notify_all();
    return changed_.wait_for(lock, 5s, [&] { return taken_ >= target && waiting_ > 0; });
  }

  // Lets one tick pass without waiting for the next.
  void release_one() {
    std::lock_guard lock(mutex_);
    ++granted_;
    changed_.notify_all();
  }

  bool wait_waiting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return waiting_ > 0; });
  }

  // Every tick from now on passes at once, so a left-over watch thread ends.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int granted_ = 0;
  int waiting_ = 0;
  int taken_ = 0;
  bool closed_ = false;
};

// Records the events the recorder emits.
class RecordingEvents final : public host::EventSink {
 public:
  bool emit_all(std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload.dump());
    changed_.notify_all();
    return true;
  }
  bool emit_to(std::string_view, std::string_view, const json::Value&) override { return false; }

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return events_.size() >= count; });
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Keeps the level messages; can be closed like a page that went away.
class RecordingLevels final : public LevelChannel {
 public:
  bool send(std::string_view json) override {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    messages_.emplace_back(json);
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::string> messages_;
};

}  // namespace uvy::app::testing
