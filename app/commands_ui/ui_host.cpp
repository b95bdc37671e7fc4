#include "app/commands_ui/ui_host.hpp"

#include <array>

#include "app/commands_ui/proxy_url.hpp"
#include "app/lib/base/shell_event_sink.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf.hpp"
#include "host/session/keychain_slot.hpp"
#include "host/session/session_store.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/random.hpp"
#include "platform/runtime/runtime.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::app {
namespace {

using boost::asio::awaitable;

constexpr std::string_view kTarget = "uvy_desktop_lib::commands_ui";
constexpr std::size_t kMaxDeviceVersionChars = 50;

bool is_lower_ascii_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

void send_live(const runtime::Sender<std::uint8_t>& live, host::LiveCommand command) {
  (void)live.send(static_cast<std::uint8_t>(command));
}

// The host of a "scheme://host..." text as written, lower-cased; nothing without "://".
std::optional<std::pair<std::string, std::string>> scheme_and_host(std::string_view url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, separator)) {
    c = text::ascii_lower(c);
    if (!is_lower_ascii_scheme_char(c)) return std::nullopt;
    scheme += c;
  }
  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  authority = authority.substr(0, authority.find(':'));
  return std::pair{std::move(scheme), text::ascii_lower_copy(authority)};
}

}  // namespace

bool base_url_rule_holds(std::string_view base_url) {
  // Checked for "scheme://" first: the URL parser is not given texts without an authority.
  const std::size_t separator = base_url.find("://");
  if (separator == std::string_view::npos) return false;
  for (const char c : base_url) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      return false;
    }
  }
  const auto url = parse_proxy_url(base_url);
  if (!url || !url->special || url->host.empty()) return false;
  if (url->has_userinfo || url->query || url->has_fragment || url->path != "/") return false;
  // The path as written, too: dot segments would otherwise be resolved away.
  const std::string_view after = base_url.substr(separator + 3);
  const std::size_t slash = after.find('/');
  if (slash == std::string_view::npos || after.substr(slash) != "/") return false;
  if (url->scheme == "https") return true;
  const std::string_view written = after.substr(0, slash);
  const std::string_view written_host = written.substr(0, written.find(':'));
  return written_host == "localhost" || written_host == "127.0.0.1";
}

std::uint64_t live_seed_from_bytes(std::span<const std::uint8_t, 8> bytes) {
  std::uint64_t seed = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) seed |= std::uint64_t{bytes[i]} << (8 * i);
  return seed;
}

host::DeviceInfo ui_device_info(std::string_view version) {
  return host::DeviceInfo{"mac", "Mac",
                          std::string(text::truncate_scalars(version, kMaxDeviceVersionChars))};
}

void record_popover_hidden_at(UiHost& host) {
  std::lock_guard lock(host.tray_hidden_mutex);
  host.tray_hidden_at = host.clock();
}

shell::Result<void> ui_host_setup(shell::AppHandle& app, const UiHostOptions& options) {
  if (!base_url_rule_holds(options.base_url)) {
    log::error(kTarget, "{}", kBaseUrlRuleFailure);
    return std::unexpected(std::string(kBaseUrlRuleFailure));
  }
  const std::string version = app.config().version;
  auto runtime = app.runtime();
  if (!runtime) return std::unexpected(std::string("The HTTP client can't start."));

  host::ServiceHttpOptions http_options;
  http_options.base_url = options.base_url;
  http_options.app_version = version;
  http_options.clock = options.clock;
  http_options.extra_ca_file = options.extra_ca_file;
  auto http = host::ServiceHttp::create(std::move(http_options));
  if (!http) return std::unexpected(std::string("The HTTP client can't start."));

  const auto base = parse_proxy_url(options.base_url);
  std::shared_ptr<os::CredentialStore> keychain;
  if (options.open_keychain) keychain = options.open_keychain();
  std::shared_ptr<host::KeychainSlot> slot;
  if (keychain) {
    slot = host::KeychainSlot::keychain(keychain, base->host);
  } else {
    log::warn(kTarget, "the keychain can't be opened; the session lasts until UVY quits");
    slot = host::KeychainSlot::memory();
  }

  std::shared_ptr<runtime::Sleeper> sleeper = options.sleeper;
  if (!sleeper) sleeper = runtime->sleeper();
  auto session = host::SessionStore::create(
      host::SessionStoreOptions{slot, *http, options.clock, runtime.get(), sleeper});
  auto client = std::make_shared<host::ServiceClient>(*http, ui_device_info(version), session);

  auto [live_sender, live_receiver] = runtime::channel<std::uint8_t>();
  auto handler_slot = std::make_shared<host::LiveMessageHandlerSlot>();

  std::array<std::uint8_t, 8> seed_bytes{};
  std::uint64_t seed = 0;
  if (runtime::system_random_bytes(seed_bytes)) seed = live_seed_from_bytes(seed_bytes);
  host::LiveSupervisorOptions live;
  live.client = client;
  live.app = std::make_shared<ShellEventSink>(app);
  live.handler_slot = handler_slot;
  live.commands = std::move(live_receiver);
  live.seed = seed;
  live.runtime = runtime.get();
  live.sleeper = sleeper;
  runtime->spawn_detached(host::live_supervisor_task(std::move(live)));

  auto ui_host = std::make_shared<UiHost>();
  ui_host->version = version;
  ui_host->service = client;
  ui_host->live_commands = live_sender;
  ui_host->live_message_handler = handler_slot;
  ui_host->clock = options.clock;
  app.manage(ui_host);

  runtime->spawn_detached(session_watch_task(app, client, live_sender));
  return {};
}

awaitable<void> session_watch_task(shell::AppHandle app,
                                   std::shared_ptr<host::ServiceClient> client,
                                   runtime::Sender<std::uint8_t> live_commands) {
  auto watch = client->session()->subscribe();
  host::SessionStatus status = co_await client->session()->session_status_now();
  for (;;) {
    const bool signed_in = std::holds_alternative<host::SignedIn>(status);
    if (auto ui_host = app.try_state<UiHost>()) ui_host->signed_in.store(signed_in);
    send_live(live_commands,
              signed_in ? host::LiveCommand::Start : host::LiveCommand::StopIfActive);
    if (!signed_in) {
      for (const std::string_view label : {"quick-log", "tray"}) {
        if (auto window = app.get_window(label)) (void)window->destroy();
      }
    }
    auto payload = json::parse(host::session_status_json_text(status));
    if (payload) (void)app.emit(kSessionChangedEvent, *payload);

    auto next = co_await watch.changed();
    if (!next) co_return;
    // Another identity must not ride on the first one's socket: the live machine ignores Start
    // while it is connected, so stop it first.
    const auto* before = std::get_if<host::SignedIn>(&status);
    const auto* after = std::get_if<host::SignedIn>(&*next);
    if (before != nullptr && after != nullptr && *before != *after) {
      send_live(live_commands, host::LiveCommand::Stop);
    }
    status = std::move(*next);
  }
}

void on_ui_window_event(shell::AppHandle& app, shell::Window& window, shell::WindowEvent& event) {
  if (!event.is_focus()) return;
  const std::string& label = window.label();
  if (label != "main" && label != "quick-log" && label != "tray") return;
  auto ui_host = app.try_state<UiHost>();
  if (!ui_host) return;
  const bool gained = event.kind() == shell::WindowEvent::Kind::FocusGained;
  if (label == "main") {
    if (gained) send_live(ui_host->live_commands, host::LiveCommand::RetryNow);
    return;
  }
  if (gained) return;
  auto found = app.get_window(label);
  if (!found) return;
  auto visible = found->is_visible();
  if (!visible || !*visible) return;
  if (label == "tray") record_popover_hidden_at(*ui_host);
  (void)found->hide();
}

bool is_app_page_url(std::string_view url, const AppPageOrigins& pages) {
  std::string_view lowered_scheme_probe = url;
  if (lowered_scheme_probe.size() >= 6) {
    if (text::equals_ascii_ci(lowered_scheme_probe.substr(0, 6), "about:")) {
      std::string_view rest = url.substr(6);
      rest = rest.substr(0, rest.find_first_of("?#"));
      return rest == "blank";
    }
  }
  const auto parts = scheme_and_host(url);
  if (!parts) return false;
  const auto& [scheme, host] = *parts;
  if (scheme == pages.custom_scheme) return host == "localhost";
  if (scheme != "http" && scheme != "https") return false;
  const auto parsed = parse_proxy_url(url);
  if (!parsed || parsed->host != pages.local_host) return false;
  // Another local server on the same name must not count as ours.
  return !pages.local_port || parsed->port == *pages.local_port;
}

bool navigation_guard(std::string_view url, const AppPageOrigins& pages) {
  if (is_app_page_url(url, pages)) return true;
  log::warn(kTarget, "a webview tried to leave the app's pages; blocked");
  return false;
}

shell::Plugin ui_host_plugin(UiHostOptions options) {
  auto shared = std::make_shared<UiHostOptions>(std::move(options));
  shell::Plugin plugin{std::string(kUiHostPluginName)};
  plugin.setup([shared](shell::AppHandle& app) { return ui_host_setup(app, *shared); });
  plugin.on_window_event([](shell::Window& window, shell::WindowEvent& event) {
    auto app = window.app();
    on_ui_window_event(app, window, event);
  });
  plugin.on_navigation([shared](shell::Window&, std::string_view url) {
    return navigation_guard(url, shared->pages);
  });
  return plugin;
}

}  // namespace uvy::app
