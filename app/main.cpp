// uvy-desktop [--sim | --sim-scenario FILE [--sim-loop]] [--no-browser] [--autostart] [links...]
// The application on this machine's substitutes for macOS: the Linux desktop (X11, logind,
// NetworkManager, the sound server, freedesktop notifications), or with --sim the simulated
// desktop and notification centre (driven by a scenario file when one is given); PortAudio for
// the microphone, the Secret Service keychain when a session bus answers, and the browser
// through xdg-open. The windows' pages open in Chromium's app mode (else the URL opener) in a
// graphical session; with --no-browser or without one, each window's address is printed as
// "window <label> <url>". Data and logs go to the XDG folders, as on a user's machine.

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/config/identity.hpp"
#include "app/lib/run_app.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/portaudio_input.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "platform/linux/time_zone.hpp"
#include "platform/os/microphone_access.hpp"
#include "platform/runtime/log.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/notification_center.hpp"
#include "platform/sim/scenario.hpp"

#ifdef UVY_TEST_PAGES
// The browser tests' build of the program serves their pages instead of the front end.
uvy::app::config::AssetTable UVY_TEST_PAGES();
#endif

// libcurl's RTMP and LDAP support link GnuTLS, whose set-up at load time costs about a MB of
// resident memory. Nothing here speaks TLS through it (curl and the live channel use OpenSSL),
// and those libraries set it up themselves before any use, so the load-time set-up is skipped.
extern "C" int _gnutls_global_init_skip() { return 1; }

namespace {

struct ProgramArgs {
  std::optional<std::filesystem::path> scenario;
  bool loop = false;
  bool sim = false;
  bool no_browser = false;
};

std::optional<ProgramArgs> read_args(int argc, char** argv) {
  ProgramArgs args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--sim-scenario") {
      if (i + 1 >= argc) return std::nullopt;
      args.scenario = argv[++i];
      args.sim = true;
    } else if (arg == "--sim") {
      args.sim = true;
    } else if (arg == "--sim-loop") {
      args.loop = true;
    } else if (arg == "--no-browser") {
      args.no_browser = true;
    }
  }
  if (args.loop && !args.scenario) return std::nullopt;
  return args;
}

// Plays the scenario from its own thread, from the top again when looped. Its time line is the
// monotonic clock: a step of the wall clock back would otherwise hold the next step for as long.
class ScenarioThread {
 public:
  static constexpr std::int64_t kRoundTickMs = 100;

  ScenarioThread(uvy::sim::SimDesktop& desktop, uvy::sim::Scenario scenario, bool loop)
      : thread_([this, &desktop, scenario = std::move(scenario), loop] {
          play(desktop, scenario, loop);
        }) {}
  ~ScenarioThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  ScenarioThread(const ScenarioThread&) = delete;
  ScenarioThread& operator=(const ScenarioThread&) = delete;

 private:
  static std::int64_t clock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               uvy::runtime::system_monotonic_now())
        .count();
  }

  void play(uvy::sim::SimDesktop& desktop, const uvy::sim::Scenario& scenario, bool loop) {
    pthread_setname_np(pthread_self(), "uvy-scenario");
    do {
      uvy::sim::ScenarioPlayer player(scenario);
      const std::int64_t start = clock();
      for (;;) {
        const auto next = player.apply_due(desktop, clock() - start);
        if (!next) break;
        if (!wait_ms(*next - (clock() - start))) return;
      }
      // Each round of a loop lasts at least a tick, or a scenario whose steps all come at once
      // would spin; the wait also sees the stop.
      const std::int64_t rest =
          std::clamp<std::int64_t>(kRoundTickMs - (clock() - start), 1, kRoundTickMs);
      if (loop && !wait_ms(rest)) return;
    } while (loop);
  }

  // False once the program is stopping.
  bool wait_ms(std::int64_t ms) {
    std::unique_lock lock(mutex_);
    if (ms > 0) {
      wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    }
    return !stopping_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// Ctrl-C and SIGTERM end the application through its own exit, so that the tracker and the
// stores close as on a quit from the menu. The signals are blocked in every thread and taken here.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "uvy-signals");
      int received = 0;
      sigwait(&signals_, &received);
      if (done_.load()) return;
      std::lock_guard lock(mutex_);
      stop_asked_ = true;
      if (app_) app_->exit(0);
    });
  }
  ~StopSignals() {
    done_.store(true);
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Once the application is ready; a signal that came earlier ends it now.
  void ready(const uvy::shell::AppHandle& app) {
    std::lock_guard lock(mutex_);
    app_ = app;
    if (stop_asked_) app_->exit(0);
  }

 private:
  sigset_t signals_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  bool stop_asked_ = false;
  std::optional<uvy::shell::AppHandle> app_;
  std::thread thread_;
};

// The Secret Service lives on the session bus; without one there is nothing to ask, and the
// application keeps its session in memory.
std::shared_ptr<uvy::os::CredentialStore> open_keychain() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  const bool has_bus = (bus != nullptr && bus[0] != '\0') ||
                       (runtime_dir != nullptr &&
                        std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", ec));
  if (!has_bus) return nullptr;
  auto store = uvy::os::SecretServiceCredentialStore::open();
  if (!store) return nullptr;
  return *store;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = read_args(argc, argv);
  if (!args) {
    std::fprintf(stderr,
                 "usage: uvy-desktop [--sim | --sim-scenario FILE [--sim-loop]] [--no-browser] "
                 "[links...]\n");
    return 2;
  }
  std::optional<uvy::sim::Scenario> scenario;
  if (args->scenario) {
    auto loaded = uvy::sim::load_scenario(*args->scenario);
    if (!loaded) {
      std::fprintf(stderr, "%s: %s\n", args->scenario->c_str(), loaded.error().text().c_str());
      return 2;
    }
    scenario = std::move(*loaded);
  }

  // Before any other thread starts, so that every thread inherits the blocked signals.
  StopSignals stop;
  const uvy::runtime::WallClock clock = uvy::runtime::system_wall_clock();
  std::optional<uvy::sim::SimDesktop> sim_desktop;
  std::optional<uvy::os::LinuxDesktop> linux_desktop;
  std::optional<uvy::os::DesktopServices> services;
  std::shared_ptr<uvy::os::NotificationCenter> notifications;
  std::shared_ptr<uvy::log::MemorySink> early_log;
  if (args->sim) {
    services.emplace(sim_desktop.emplace(clock).services());
    notifications = std::make_shared<uvy::sim::SimNotificationCenter>();
  } else {
    // The log file opens with the application; what the desktop says before goes there then.
    early_log = std::make_shared<uvy::log::MemorySink>();
    uvy::log::Logger::instance().add_sink(early_log);
    uvy::os::LinuxDesktopOptions desktop_options;
    desktop_options.identifier = std::string(uvy::app::config::kIdentifier);
    desktop_options.app_name = std::string(uvy::app::config::kProductName);
    services.emplace(linux_desktop.emplace(std::move(desktop_options)).services());
    notifications = linux_desktop->notifications();
    uvy::log::Logger::instance().remove_sink(early_log);
  }

  uvy::app::RunOptions options;
  options.platform.desktop = &*services;
  options.platform.notifications = notifications;
  options.platform.microphone_access = std::make_shared<uvy::os::AuthorizedMicrophoneAccess>();
  options.platform.audio_input = uvy::os::make_portaudio_input();
  options.platform.open_keychain = open_keychain;
  options.platform.opener = std::make_shared<uvy::shell::SpawnOpener>();
  // The system's zone (TZ, else /etc/localtime): "until tomorrow" ends at local midnight.
  options.platform.time_zone = std::make_shared<uvy::os::LocalTimeZone>();
  options.pages.opening =
      args->no_browser ? uvy::app::PageOpening::Print : uvy::app::PageOpening::Browser;
#ifdef UVY_TEST_PAGES
  options.assets = UVY_TEST_PAGES();
#endif
  options.on_ready = [&stop, &linux_desktop, &early_log](uvy::shell::AppHandle& app) {
    if (early_log) {
      for (const auto& record : early_log->records()) {
        uvy::log::Logger::instance().write(record.level, record.target, record.message);
      }
      early_log.reset();
    }
    // Sleep, wake and the lock reach their observers on the main thread, as the workspace's do.
    if (linux_desktop) {
      linux_desktop->deliver_on(
          [app](std::function<void()> job) { return app.run_on_main(std::move(job)); });
    }
    stop.ready(app);
  };

  std::optional<ScenarioThread> player;
  if (scenario) player.emplace(*sim_desktop, std::move(*scenario), args->loop);
  const int code = uvy::app::run_app(std::move(options));
  player.reset();
  // Tasks the application gave up on at exit (a request still in flight) may still run on their
  // threads; the libraries' exit-time clean-up (OpenSSL's) under them would crash the process
  // after a clean stop. Everything of ours is stopped and stored by now.
  std::fflush(nullptr);
  std::_Exit(code);
}
