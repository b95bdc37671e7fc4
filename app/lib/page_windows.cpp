#include "app/lib/page_windows.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/config/serve.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/plugins/plugins.hpp"

extern char** environ;

namespace uvy::app {
namespace {

constexpr std::string_view kLogTarget = "uvy_desktop_lib::windows";

bool graphical_session() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

void print_address(const std::string& label, const std::string& url) {
  std::printf("window %s %s\n", label.c_str(), url.c_str());
  std::fflush(stdout);
}

// Starts the browser and leaves it running; a thread of its own reaps it when it ends.
bool spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  raw.reserve(argv.size() + 1);
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return false;
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void open_in_browser(const shell::AppHandle& app, const std::string& label,
                     const std::string& url) {
  if (auto chromium = find_chromium()) {
    auto data = app.app_data_dir();
    if (data) {
      if (spawn_detached(chromium_command(*chromium, url, *data / "browser"))) return;
    }
  }
  // The opener waits for its launcher: not on the main thread.
  std::thread([app, label, url] {
    if (auto opened = shell::open_url(app, url); !opened) {
      log::warn(kLogTarget, "the page of the window {} could not be opened: {}", label,
                opened.error());
    }
  }).detach();
}

}  // namespace

std::optional<std::string> find_chromium() {
  for (const char* program : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(program, X_OK) == 0) return std::string(program);
  }
  return std::nullopt;
}

std::vector<std::string> chromium_command(const std::string& program, const std::string& url,
                                          const std::filesystem::path& profile) {
  return {program,
          "--app=" + url,
          "--user-data-dir=" + profile.string(),
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync"};
}

shell::Result<std::shared_ptr<shell::bridge::Bridge>> attach_page_windows(
    const shell::AppHandle& app, const config::AppContext& context, PageWindowOptions options) {
  const auto* policy =
      config::policy_to_serve(context.configuration.security, config::FrontEndSource::Embedded);
  shell::bridge::BridgeOptions bridge;
  bridge.serve = config::embedded_page_server(
      std::make_shared<const config::EmbeddedAssets>(context.assets.table()),
      policy != nullptr ? *policy : config::ContentPolicy{}, runtime::system_random_source());
  const bool browser = options.opening == PageOpening::Browser && graphical_session();
  if (options.on_address) {
    bridge.on_address = options.on_address;
  } else if (!browser) {
    bridge.on_address = print_address;
  }
  if (browser) {
    bridge.open_page = [app](const std::string& label, const std::string& url) {
      open_in_browser(app, label, url);
    };
  }
  return shell::bridge::Bridge::attach(app, std::move(bridge));
}

}  // namespace uvy::app
