#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/shell/config.hpp"
#include "platform/shell/desktop.hpp"
#include "platform/shell/event.hpp"
#include "platform/shell/types.hpp"
#include "platform/shell/window.hpp"

namespace uvy::runtime {
class Runtime;
}

namespace uvy::shell {

class App;
class AppHandle;
class CommandCall;
class Desktop;
class TrayIcon;
struct TrayIconOptions;
struct InvokeRequest;
struct InvokeResponse;

using SetupHook = std::function<Result<void>(AppHandle&)>;
using SetupStep = std::function<Result<void>(App&)>;
using RunEventHook = std::function<void(AppHandle&, const RunEvent&)>;
// The command router: true when it took the call (and will answer it), false for an unknown
// name, which the shell then answers with its own rejection.
using InvokeHandler = std::function<bool(CommandCall&)>;

namespace detail {
struct Core;
template <class T>
struct FlattenResult {
  using type = Result<T>;
};
template <class T>
struct FlattenResult<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

// Per-user folders; unset ones follow the XDG base directories under the identifier.
struct AppPaths {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> log_dir;
};

// A plugin: a name and optional hooks, all run on the main thread. Its managed values are put in
// place just before its setup runs.
class Plugin {
 public:
  explicit Plugin(std::string name) : name_(std::move(name)) {}

  Plugin& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  Plugin& on_window_event(WindowEventHook hook) {
    window_event_ = std::move(hook);
    return *this;
  }
  Plugin& on_navigation(NavigationCheck check) {
    navigation_ = std::move(check);
    return *this;
  }
  Plugin& on_run_event(RunEventHook hook) {
    run_event_ = std::move(hook);
    return *this;
  }
  template <class T>
  Plugin& manage(T value);

  const std::string& name() const { return name_; }

 private:
  friend struct detail::Core;
  friend class Builder;
  std::string name_;
  SetupHook setup_;
  WindowEventHook window_event_;
  NavigationCheck navigation_;
  RunEventHook run_event_;
  std::vector<std::function<void(AppHandle&)>> managed_;
};

// The application handle: copyable and usable from any thread.
class AppHandle {
 public:
  // Managed state, one value per type: the first value stays, later ones are dropped (false).
  template <class T>
  bool manage(T value) const {
    return manage(std::make_shared<T>(std::move(value)));
  }
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  // Null when no value of that type is managed.
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_any(typeid(T)));
  }
  // For states managed before anything can ask for them; a missing one ends the process.
  template <class T>
  T& state() const {
    auto value = try_state<T>();
    if (!value) missing_state(typeid(T).name());
    return *value;
  }

  const AppConfig& config() const;
  // The launch arguments, the program path first.
  const std::vector<std::string>& args() const;
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_log_dir() const;
  // The asynchronous runtime the application's tasks run on; null once the app is gone.
  std::shared_ptr<runtime::Runtime> runtime() const;
  Desktop& desktop() const;

  // Main loop. run_on_main queues `job` (false once the loop has ended); run_on_main_wait runs it
  // inline on the main thread, else hands it there and waits for its result.
  bool is_main_thread() const;
  bool run_on_main(std::function<void()> job) const;
  template <class F>
  auto run_on_main_wait(F f) const ->
      typename detail::FlattenResult<std::invoke_result_t<F&>>::type;
  // Ends the loop with `code`, from any thread.
  void exit(int code) const;
  // The exit event first, then the same program with the same arguments replaces this process.
  // Returns only when that fails.
  Result<void> restart() const;
  // The same with another program file: after a self-update the running program's own file
  // (/proc/self/exe) is the replaced one, so the new program is started by its path.
  Result<void> restart(const std::filesystem::path& program) const;

  // Events: emit goes to every window and native listener, emit_to to one window and to native
  // listeners. Native listeners run on the emitting thread.
  Result<void> emit(std::string_view event, const Json& payload) const;
  Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) const;
  ListenerId listen(std::string event, Listener listener) const;
  void unlisten(ListenerId id) const;

  // Windows.
  Result<Window> build_window(WindowOptions options) const;
  // From the configuration's entry with that label; fails when there is none.
  Result<Window> build_window_from_config(std::string_view label) const;
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;

  // The page host; windows that exist already are reported to it as built (and shown when
  // visible). Replaces an earlier one; null removes it.
  void set_page_host(std::shared_ptr<PageHost> host) const;

  // Menu-bar icons.
  Result<TrayIcon> build_tray(TrayIconOptions options) const;
  std::optional<TrayIcon> tray_by_id(std::string_view id) const;

  // A front-end call, as the web bridge (or a test) hands it over: delivered to the invoke
  // handler on the delivery executor; `on_answer` gets the one answer on the answering thread.
  void invoke(InvokeRequest request, std::function<void(InvokeResponse)> on_answer) const;

  bool operator==(const AppHandle& other) const { return core_ == other.core_; }

 private:
  friend struct detail::Core;
  friend class App;
  friend class Builder;
  friend class Window;
  friend class TrayIcon;
  explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> find_any(std::type_index type) const;
  [[noreturn]] static void missing_state(const char* type);
  Result<void> run_on_main_blocking(std::function<void()> job) const;

  std::shared_ptr<detail::Core> core_;
};

// The built application; run() runs it on the calling thread, which becomes the main thread.
class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  AppHandle handle() const;
  // Builds the configured windows marked for creation, runs the setup step once, reports Ready
  // and runs the loop until exit. The value is the exit code; the error is a failed start-up
  // (a configured window or the setup step), after the exit event has been reported.
  Result<int> run(RunEventHook hook = {});

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

class Builder {
 public:
  Builder();
  Builder(Builder&&) noexcept;
  ~Builder();

  // Plugins, set up in registration order when the app is built.
  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(T value) {
    handle().manage(std::move(value));
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    handle().manage(std::move(value));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler);
  // Runs once on the main thread when the loop is ready, after the configured windows exist.
  Builder& setup(SetupStep step);
  // Every window event of every window, after the plugins' hooks.
  Builder& on_window_event(WindowEventHook hook);
  // Launch arguments; defaults to this process's own.
  Builder& args(std::vector<std::string> args);
  Builder& paths(AppPaths paths);
  // Defaults to a runtime of the app's own.
  Builder& runtime(std::shared_ptr<runtime::Runtime> runtime);
  // Threads of the delivery executor that runs command calls.
  Builder& delivery_threads(std::size_t count);

  // Runs the plugins' setups in order; the first failure fails the build with its text.
  Result<App> build(AppConfig config);

 private:
  AppHandle handle() const { return AppHandle(core_); }
  std::shared_ptr<detail::Core> core_;
};

template <class T>
Plugin& Plugin::manage(T value) {
  auto shared = std::make_shared<T>(std::move(value));
  managed_.push_back([shared](AppHandle& app) { app.manage(shared); });
  return *this;
}

template <class F>
auto AppHandle::run_on_main_wait(F f) const ->
    typename detail::FlattenResult<std::invoke_result_t<F&>>::type {
  using R = std::invoke_result_t<F&>;
  using Out = typename detail::FlattenResult<R>::type;
  std::optional<Out> out;
  auto done = run_on_main_blocking([&] {
    if constexpr (std::is_void_v<R>) {
      f();
      out.emplace();
    } else {
      out.emplace(f());
    }
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*out);
}

}  // namespace uvy::shell
