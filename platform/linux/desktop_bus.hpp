#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/os/workspace.hpp"

// The D-Bus side of the Linux desktop: one thread runs a GLib main context on which every
// signal of the system and session buses arrives, and the notification centres that turn those
// signals into the workspace notifications the probes observe.
namespace uvy::os {

// Runs a job somewhere else (the application's main thread); false when it could not be queued.
using MainRunner = std::function<bool(std::function<void()>)>;

class GlibLoop {
 public:
  GlibLoop();
  // Quits the loop and joins its thread.
  ~GlibLoop();
  GlibLoop(const GlibLoop&) = delete;
  GlibLoop& operator=(const GlibLoop&) = delete;

  GMainContext* context() const { return context_; }
  // Signals subscribed before this arrive on the loop's thread once it runs.
  void start();
  // Ends the loop and joins its thread; jobs posted later never run.
  void stop();
  // Runs `job` on the loop's thread (at once when called there).
  void post(std::function<void()> job);

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// While alive, subscriptions made on this thread deliver to the loop's context. Only before the
// loop runs.
class SubscribeOnLoop {
 public:
  explicit SubscribeOnLoop(GlibLoop& loop) : context_(loop.context()) {
    g_main_context_push_thread_default(context_);
  }
  ~SubscribeOnLoop() { g_main_context_pop_thread_default(context_); }
  SubscribeOnLoop(const SubscribeOnLoop&) = delete;
  SubscribeOnLoop& operator=(const SubscribeOnLoop&) = delete;

 private:
  GMainContext* context_;
};

// A private connection to the system or session bus that does not end the process when the bus
// goes away; null (and one log line naming `what`) when there is no bus.
GDBusConnection* connect_bus(GBusType type, std::string_view what);

// A property read with a time-out; null on any failure. The caller unrefs the value.
GVariant* get_property(GDBusConnection* bus, const char* name, const char* path,
                       const char* interface, const char* property, int timeout_ms = 1000);

// A notification centre fed from the bus. Blocks run on the main thread once a runner is set,
// before that on the posting thread.
class BusNotificationCentre final : public NotificationObservers {
 public:
  void add_observer(std::string_view name, std::function<void()> block) override;
  void post(std::string_view name);
  void set_main_runner(MainRunner runner);

 private:
  std::mutex mutex_;
  std::multimap<std::string, std::function<void()>, std::less<>> blocks_;
  MainRunner runner_;
};

}  // namespace uvy::os
