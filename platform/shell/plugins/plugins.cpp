#include "platform/shell/plugins/plugins.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/runtime/log.hpp"
#include "platform/shell/plugins/log_setup.hpp"
#include "platform/shell/window.hpp"

namespace uvy::shell {
namespace {

constexpr std::string_view kLogTarget = "uvy_shell::plugins";

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

std::vector<std::string> configured_schemes(const AppConfig& config) {
  std::vector<std::string> schemes;
  const Json settings = config.plugin("deep-link");
  if (!settings.is_object()) return schemes;
  auto desktop = settings.find("desktop");
  if (desktop == settings.end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& scheme : *list) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

void attach_emitter(const AppHandle& app, DeepLinkState& state) {
  state.queue.attach([app](const std::vector<std::string>& urls) {
    Json payload = Json::array();
    for (const auto& url : urls) payload.push_back(url);
    if (auto sent = app.emit(kDeepLinkEvent, payload); !sent) {
      log::warn(kLogTarget, "a link couldn't be delivered: {}", sent.error());
    }
  });
}

}  // namespace

namespace {

// One later launch on its way to the main loop: taken there, refused there (the application is
// ending), or given up by the listener before the main loop came to it.
struct Handover {
  enum class State : std::uint8_t { Pending, Taken, Refused, Abandoned };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Pending;

  bool settle(State to) {
    std::lock_guard lock(mutex);
    if (state != State::Pending) return false;
    state = to;
    changed.notify_all();
    return true;
  }
};

// Settles a handover as refused when its job is dropped unrun (the loop ended first).
struct DroppedJob {
  explicit DroppedJob(std::shared_ptr<Handover> h) : handover(std::move(h)) {}
  DroppedJob(const DroppedJob&) = delete;
  DroppedJob& operator=(const DroppedJob&) = delete;
  ~DroppedJob() { handover->settle(Handover::State::Refused); }
  std::shared_ptr<Handover> handover;
};

// How long a launch waits for the main loop before the later copy is told to try again.
constexpr std::chrono::milliseconds kMainLoopPatience{2000};

}  // namespace

Plugin single_instance_plugin(SecondInstanceHandler handler, SingleInstanceOptions options) {
  auto exiting = std::make_shared<std::atomic<bool>>(false);
  return Plugin("single-instance")
      .setup([handler = std::move(handler), options = std::move(options),
              exiting](AppHandle& app) -> Result<void> {
        SingleInstance::Options socket;
        socket.dir = options.dir.value_or(single_instance_dir(app.config().identifier));
        if (options.patience) socket.connect_patience = *options.patience;
        const InstanceLaunch launch{app.args(), current_dir()};
        // Acknowledged only once the main loop took the launch: one that arrives while the
        // application ends is refused, and the later copy tries again.
        auto on_launch = [app, handler, exiting](InstanceLaunch later) -> bool {
          auto handover = std::make_shared<Handover>();
          auto dropped = std::make_shared<DroppedJob>(handover);
          const bool queued = app.run_on_main(
              [app, handler, exiting, handover, dropped, later = std::move(later)]() mutable {
                if (exiting->load()) {
                  handover->settle(Handover::State::Refused);
                  return;
                }
                if (!handover->settle(Handover::State::Taken)) return;
                take_deep_links(app, later.args);
                AppHandle handle = app;
                if (handler) handler(handle, std::move(later.args), std::move(later.cwd));
              });
          dropped.reset();
          if (!queued) return false;
          std::unique_lock lock(handover->mutex);
          handover->changed.wait_for(lock, kMainLoopPatience,
                                     [&] { return handover->state != Handover::State::Pending; });
          if (handover->state == Handover::State::Pending) {
            handover->state = Handover::State::Abandoned;
          }
          return handover->state == Handover::State::Taken;
        };
        auto outcome = SingleInstance::acquire(socket, launch, std::move(on_launch));
        if (!outcome) {
          // Never a second copy beside a running one, on the same data.
          log::error(kLogTarget, "single instance: {}", outcome.error());
          return std::unexpected(outcome.error());
        }
        if (*outcome == nullptr) {
          log::info(kLogTarget, "handed the launch to the running copy");
          if (options.on_handed_over) return options.on_handed_over();
          std::fflush(nullptr);
          std::_Exit(0);
        }
        auto state = std::make_shared<SingleInstanceState>();
        state->listener = std::move(*outcome);
        app.manage(std::move(state));
        return {};
      })
      .on_run_event([exiting](AppHandle& app, const RunEvent& event) {
        if (event.kind != RunEvent::Kind::ExitRequested) return;
        exiting->store(true);
        if (auto state = app.try_state<SingleInstanceState>(); state && state->listener) {
          state->listener->stop();
        }
      });
}

Plugin deep_link_plugin() {
  return Plugin("deep-link")
      .setup([](AppHandle& app) -> Result<void> {
        auto state = std::make_shared<DeepLinkState>();
        state->schemes = configured_schemes(app.config());
        app.manage(state);
        take_deep_links(app, app.args());
        return {};
      })
      .on_run_event([](AppHandle& app, const RunEvent& event) {
        if (event.kind != RunEvent::Kind::Ready) return;
        if (auto state = app.try_state<DeepLinkState>()) attach_emitter(app, *state);
      });
}

ListenerId listen_deep_links(const AppHandle& app, Listener listener) {
  const auto id = app.listen(std::string(kDeepLinkEvent), std::move(listener));
  if (auto state = app.try_state<DeepLinkState>()) attach_emitter(app, *state);
  return id;
}

void take_deep_links(const AppHandle& app, const std::vector<std::string>& args) {
  auto state = app.try_state<DeepLinkState>();
  if (!state) return;
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    for (const auto& scheme : state->schemes) {
      if (is_scheme_url(args[i], scheme)) {
        urls.push_back(args[i]);
        break;
      }
    }
  }
  state->queue.push(std::move(urls));
}

Plugin log_plugin() {
  return Plugin("log").setup([](AppHandle& app) -> Result<void> {
    auto folder = app.app_log_dir();
    if (!folder) {
      log::warn(kLogTarget, "no log folder ({}): logging to standard output only", folder.error());
      return {};
    }
    auto file = install_logging({*folder, app.config().product_name, 40000});
    if (!file) {
      log::warn(kLogTarget, "the log file couldn't be set up ({}): standard output only",
                file.error());
    }
    return {};
  });
}

Plugin store_plugin() {
  return Plugin("store").setup([](AppHandle& app) -> Result<void> {
    // Resolved once: the collection must not hold the application handle.
    auto dir = app.app_data_dir();
    app.manage(std::make_shared<StoreCollection>(
        [dir]() -> std::expected<std::filesystem::path, std::string> { return dir; }));
    return {};
  });
}

std::expected<std::shared_ptr<Store>, std::string> open_store(const AppHandle& app,
                                                              std::string_view name) {
  auto stores = app.try_state<StoreCollection>();
  if (!stores) return std::unexpected("the store plugin is not registered");
  return stores->open(name);
}

Plugin os_plugin() {
  return Plugin("os").setup([](AppHandle& app) -> Result<void> {
    app.manage(os_info());
    return {};
  });
}

Plugin process_plugin() { return Plugin("process"); }

Plugin autostart_plugin(std::vector<std::string> args, std::optional<std::filesystem::path> dir) {
  return Plugin("autostart").setup([args = std::move(args), dir](AppHandle& app) -> Result<void> {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec && !app.args().empty()) program = app.args().front();
    app.manage(Autostart(dir.value_or(default_autostart_dir()), app.config().identifier,
                         app.config().product_name, program, args));
    return {};
  });
}

Plugin positioner_plugin() {
  return Plugin("positioner").setup([](AppHandle& app) -> Result<void> {
    app.manage(std::make_shared<Positioner>());
    return {};
  });
}

void set_tray_icon_rect(const AppHandle& app, PhysicalRect rect) {
  if (auto positioner = app.try_state<Positioner>()) positioner->set_icon_rect(rect);
}

Result<void> move_window_under_tray_icon(const AppHandle& app, const Window& window) {
  auto positioner = app.try_state<Positioner>();
  if (!positioner) return std::unexpected("the positioner plugin is not registered");
  auto size = window.outer_size();
  if (!size) return std::unexpected(size.error());
  auto position = positioner->under_icon(size->width);
  if (!position) return std::unexpected(position.error());
  return window.set_position(*position);
}

Plugin opener_plugin(std::shared_ptr<UrlOpener> opener) {
  return Plugin("opener").setup([opener](AppHandle& app) -> Result<void> {
    app.manage(opener);
    return {};
  });
}

Result<void> open_url(const AppHandle& app, std::string_view url) {
  auto opener = app.try_state<UrlOpener>();
  if (!opener) return std::unexpected("the opener plugin is not registered");
  return opener->open_url(url);
}

}  // namespace uvy::shell
