#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/base/ui_host_state.hpp"
#include "host/live/live_supervisor.hpp"
#include "host/net/service_client.hpp"
#include "platform/os/credential_store.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/origin.hpp"
#include "uvy/build_config.hpp"

// The application's own shell plugin: it builds the link to the service (HTTP client, keychain,
// session, live channel), follows the session into the windows and keeps web views on our pages.
namespace uvy::app {

inline constexpr std::string_view kUiHostPluginName = "uvy-ui-host";
inline constexpr std::string_view kBaseUrlRuleFailure = "DEFAULT_BASE_URL is a valid base URL";
inline constexpr std::string_view kSessionChangedEvent = "session://changed";

// Where our own pages come from: the shell's page scheme on "localhost", and its http form on a
// fixed loopback name (on the web bridge's port, when that is known).
struct AppPageOrigins {
  std::string custom_scheme = std::string(shell::kPageScheme);
  std::string local_host = std::string(shell::kLocalHostName);
  std::optional<std::uint16_t> local_port;
};

struct UiHostOptions {
  // A constant of the build; tests give the dev service's address.
  std::string base_url = build::kServiceBaseUrl;
  // The system keychain; none, or one that cannot be opened, gives an in-memory session.
  std::function<std::shared_ptr<os::CredentialStore>()> open_keychain;
  std::shared_ptr<runtime::Sleeper> sleeper;  // the live channel's retries; real when none
  runtime::WallClock clock = runtime::system_wall_clock();
  std::string extra_ca_file;  // tests with their own CA
  AppPageOrigins pages;
};

// https with any host, or http only on "localhost" or "127.0.0.1"; no user or password; path
// exactly "/"; no query or fragment.
bool base_url_rule_holds(std::string_view base_url);

// platform "mac", name "Mac", the version cut to 50 characters.
host::DeviceInfo ui_device_info(std::string_view version);

// The live channel's jitter seed from 8 random bytes, read little-endian.
std::uint64_t live_seed_from_bytes(std::span<const std::uint8_t, 8> bytes);

shell::Result<void> ui_host_setup(shell::AppHandle& app, const UiHostOptions& options);

// The plugin with its three hooks.
shell::Plugin ui_host_plugin(UiHostOptions options);

boost::asio::awaitable<void> session_watch_task(shell::AppHandle app,
                                                std::shared_ptr<host::ServiceClient> client,
                                                runtime::Sender<std::uint8_t> live_commands);

void on_ui_window_event(shell::AppHandle& app, shell::Window& window, shell::WindowEvent& event);

void record_popover_hidden_at(UiHost& host);

bool is_app_page_url(std::string_view url, const AppPageOrigins& pages);
bool navigation_guard(std::string_view url, const AppPageOrigins& pages);

}  // namespace uvy::app
