#include "platform/linux/desktop_bus.hpp"

#include <vector>

#include "platform/runtime/log.hpp"

namespace uvy::os {

namespace {
constexpr std::string_view kTarget = "uvy_desktop_lib::platform::linux::bus";

gboolean run_job(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

GlibLoop::GlibLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

GlibLoop::~GlibLoop() {
  stop();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void GlibLoop::stop() {
  if (!thread_.joinable()) return;
  // From the loop itself: a quit before the thread has entered the loop would be lost.
  post([loop = loop_] { g_main_loop_quit(loop); });
  thread_.join();
}

void GlibLoop::start() {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "uvy-desktop-bus");
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

void GlibLoop::post(std::function<void()> job) {
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_job,
                             new std::function<void()>(std::move(job)), free_job);
}

GDBusConnection* connect_bus(GBusType type, std::string_view what) {
  const char* name = type == G_BUS_TYPE_SYSTEM ? "system" : "session";
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
  GDBusConnection* bus = nullptr;
  if (address != nullptr) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (bus == nullptr) {
    log::warn(kTarget, "no {} bus ({}): {} not observed", name,
              error != nullptr ? error->message : "no address", what);
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

GVariant* get_property(GDBusConnection* bus, const char* name, const char* path,
                       const char* interface, const char* property, int timeout_ms) {
  if (bus == nullptr) return nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

void BusNotificationCentre::add_observer(std::string_view name, std::function<void()> block) {
  std::lock_guard lock(mutex_);
  blocks_.emplace(std::string(name), std::move(block));
}

void BusNotificationCentre::set_main_runner(MainRunner runner) {
  std::lock_guard lock(mutex_);
  runner_ = std::move(runner);
}

void BusNotificationCentre::post(std::string_view name) {
  std::vector<std::function<void()>> blocks;
  MainRunner runner;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = blocks_.equal_range(name);
    for (auto it = first; it != last; ++it) blocks.push_back(it->second);
    runner = runner_;
  }
  auto run = [blocks = std::move(blocks)] {
    for (const auto& block : blocks) block();
  };
  if (runner && runner(run)) return;
  run();
}

}  // namespace uvy::os
