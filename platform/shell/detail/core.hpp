#pragma once

// The shell's shared state behind every handle. Private to platform/shell.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/shell/desktop.hpp"
#include "platform/shell/menu.hpp"
#include "platform/shell/window.hpp"

namespace uvy::shell::detail {

inline constexpr std::string_view kLogTarget = "uvy_shell";

// Fields other than the constant ones are guarded by Core::mutex and changed on the main thread.
struct WindowState {
  std::string label;
  WindowOptions options;
  bool visible = false;
  bool minimized = false;
  bool destroyed = false;
  PhysicalPosition position;  // outer top-left
  PhysicalSize inner;
  std::array<std::optional<std::string>, kWindowOpCount> failures;
  std::shared_ptr<PageSink> page;
  std::set<std::uint64_t> channels;
};

struct MenuNode {
  mutable std::mutex mutex;
  MenuItem::Kind kind = MenuItem::Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  std::vector<std::shared_ptr<MenuNode>> children;
  std::optional<std::string> failure;
};

struct TrayState {
  mutable std::mutex mutex;
  std::string id;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<Image> icon;
  bool icon_as_template = false;
  std::optional<Menu> menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_tray_icon_event;
  std::optional<std::string> failure;
};

// A few threads that run command calls, apart from the main loop and the runtime.
class DeliveryPool {
 public:
  void start(std::size_t threads);
  // False once stopped.
  bool submit(std::function<void()> job);
  // Runs what is queued, then joins.
  void stop();
  ~DeliveryPool() { stop(); }

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  // The length of jobs_, for threads that watch it without the lock.
  std::atomic<std::size_t> queued_{0};
  // Threads watching for a job before they sleep; a job they will take needs no wake-up.
  std::size_t watching_ = 0;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
  bool started_ = false;
};

struct PendingEvent {
  std::shared_ptr<WindowState> window;
  WindowEvent::Kind kind;
};
using PendingEvents = std::vector<PendingEvent>;

struct Core : std::enable_shared_from_this<Core> {
  Core();
  ~Core();

  AppHandle handle() { return AppHandle(shared_from_this()); }
  Window window_handle(std::shared_ptr<WindowState> state) {
    return Window(shared_from_this(), std::move(state));
  }
  TrayIcon tray_handle(std::shared_ptr<TrayState> state) {
    return TrayIcon(shared_from_this(), std::move(state));
  }

  // Main loop.
  bool is_main_thread() const { return main_thread.load() == std::this_thread::get_id(); }
  bool post(std::function<void()> job);
  Result<void> run_blocking(std::function<void()> job);
  void close_loop();
  // On the main thread: reports ExitRequested, then ends the loop; a second request is ignored.
  void request_exit(int code);
  void fire_run_event(const RunEvent& event);

  // Windows; the *_locked ones run on the main thread with `mutex` held.
  Result<Window> build_window(WindowOptions options);
  void focus_locked(const std::shared_ptr<WindowState>& window, PendingEvents& events);
  void unfocus_locked(const std::shared_ptr<WindowState>& window, PendingEvents& events);
  void destroy_locked(const std::shared_ptr<WindowState>& window, PendingEvents& events);
  // Runs the hooks for each event, outside the lock; a close request not prevented destroys.
  void dispatch(PendingEvents events);
  bool navigation_allowed(Window& window, std::string_view url);
  double scale_locked(const WindowState& window) const;
  std::uint32_t title_bar_locked(const WindowState& window) const;

  // The page host's hooks, on the main thread, outside the lock.
  std::shared_ptr<PageHost> current_page_host();
  void report_shown(const std::shared_ptr<WindowState>& window);

  Result<void> emit(const std::optional<std::string>& target, std::string_view event,
                    const Json& payload);

  // Ends the app's life: breaks the cycles of handles held by managed state.
  void teardown();

  mutable std::mutex mutex;
  AppConfig config;
  std::vector<std::string> args;
  AppPaths paths;
  std::shared_ptr<runtime::Runtime> runtime;
  std::vector<Plugin> plugins;
  InvokeHandler invoke_handler;
  SetupStep setup;
  WindowEventHook window_hook;
  RunEventHook run_hook;
  std::size_t delivery_threads = 2;

  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::shared_ptr<WindowState>> windows;
  std::shared_ptr<WindowState> focused;
  std::vector<std::shared_ptr<TrayState>> trays;
  struct ListenerEntry {
    std::uint64_t id;
    std::string event;
    std::shared_ptr<Listener> listener;
  };
  std::vector<ListenerEntry> listeners;
  std::uint64_t next_listener = 1;
  std::uint64_t next_channel = 1;
  std::shared_ptr<PageHost> page_host;

  Desktop desktop;
  DeliveryPool delivery;

  struct Loop;
  std::unique_ptr<Loop> loop;
  std::atomic<std::thread::id> main_thread;
  std::atomic<bool> torn_down{false};
};

}  // namespace uvy::shell::detail
