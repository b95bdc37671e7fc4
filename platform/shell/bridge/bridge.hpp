#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/random.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/page.hpp"

// The loopback web bridge: each window's pages are served on a port of its own, so that each
// window is its own origin, and its calls, events and channels travel as same-origin requests
// carrying the window's ticket. The wire contract is in README.md beside this file.
namespace uvy::shell::bridge {

inline constexpr std::string_view kTicketHeader = "x-uvy-ticket";
inline constexpr std::string_view kBridgePrefix = "/__uvy/";

// One file of the front end as the bridge sends it.
struct PageAnswer {
  std::string body;
  std::string content_type;
  std::string content_security_policy;  // empty: no header
};

// Answers a request for `path` (the request's path, without its query) of the window whose
// origin's host and port are `host` ("uvy-app.localhost:41234"). None: 404.
using PageServer =
    std::function<std::optional<PageAnswer>(std::string_view path, std::string_view host)>;

// Told a window's label and the address that opens its page; called on the main thread.
using AddressHook = std::function<void(const std::string& label, const std::string& url)>;

struct BridgeOptions {
  PageServer serve;
  // A window has a fresh address: when it is built, and when a used launch code is renewed.
  AddressHook on_address;
  // A shown window without a page: open its address (a browser, or a printed line).
  AddressHook open_page;
  // Bodies up to this size are read; beyond it the request is refused with 413.
  std::uint64_t body_limit = 16 * 1024 * 1024;
  std::chrono::milliseconds header_timeout{10000};  // also the idle time of a kept connection
  std::chrono::milliseconds body_timeout{30000};
  std::chrono::milliseconds keep_alive_interval{15000};  // comment lines on an idle stream
  // A page that says it closes gets this long to come back (a reload) before the window hears
  // the close request.
  std::chrono::milliseconds close_grace{750};
  std::size_t max_connections = 32;  // per window
  runtime::RandomSource random = runtime::system_random_source();
};

// The bridge of one application. It becomes the application's page host: every window, built
// before or after, gets its port, ticket and launch code.
class Bridge : public PageHost, public std::enable_shared_from_this<Bridge> {
 public:
  static Result<std::shared_ptr<Bridge>> attach(const AppHandle& app, BridgeOptions options);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The address that opens the window's page: its origin, the page path and an unused launch
  // code (a new one when the last was traded). None for a window the bridge does not serve.
  std::optional<std::string> page_address(std::string_view label);
  std::optional<std::uint16_t> port(std::string_view label) const;
  // "http://uvy-app.localhost:<port>".
  std::optional<std::string> origin(std::string_view label) const;

  // Closes every port and stream; the application's windows stay.
  void stop();

  void window_built(const Window& window) override;
  void window_shown(const Window& window) override;
  void window_destroyed(const Window& window) override;

  struct Impl;

 private:
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "http://uvy-app.localhost:<port>".
std::string origin_for_port(std::uint16_t port);

}  // namespace uvy::shell::bridge
