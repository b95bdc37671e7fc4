#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/net/http_transport.hpp"
#include "host/session/token_source.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/guarded.hpp"
#include "uvy/build_config.hpp"

// The client of the application's background loops (upload, nudge answers, meeting upload):
// JSON bodies, paths on the base address, the service's clock from "date", one-byte failures.
namespace uvy::app {

using host::AccessGrant;
using host::HttpMethod;

enum class ApiSendError : std::uint8_t {
  NoToken = 0,       // the session gave no access token; nothing was sent
  NetworkError = 1,  // sending or reading failed for a reason other than a time-out
  TimedOut = 2,
};

// "signed out", "network error", "timed out": the texts the background loops show and log.
std::string_view api_send_error_text(ApiSendError error);

struct ApiReply {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::int64_t> server_time;  // from "date", when it could be read
  std::int64_t received_at = 0;             // local time when the body was read whole
};

struct SessionReply {
  ApiReply reply;
  AccessGrant grant;  // whose token was sent; handed back to the session after a 401
};

inline constexpr std::uint64_t kLargestHeaderNumber = 999999999999999;
inline constexpr std::chrono::milliseconds kAppApiConnectTimeout{15000};

// Decimal text, or nothing above 999999999999999.
std::optional<std::string> decimal_header_value(std::uint64_t value);

// Index of the first entry equal to `text`, byte for byte.
std::optional<std::size_t> position_of_text(std::span<const std::string_view> list,
                                            std::string_view text);

// Epoch milliseconds of an HTTP date such as "Sun, 06 Nov 1994 08:49:37 GMT"; nothing for any
// other form.
std::optional<std::int64_t> server_time_from_date(std::string_view value);

struct AppApiClientOptions {
  // Paths are appended to it as text; a trailing "/" is dropped.
  std::string base_url = build::kServiceBaseUrl;
  std::string app_version;
  std::shared_ptr<host::SessionTokenSource> token_source;
  runtime::WallClock clock = runtime::system_wall_clock();
  std::chrono::milliseconds connect_timeout = kAppApiConnectTimeout;
  // Trusted besides the system's certificates; for tests with their own CA.
  std::string extra_ca_file;
};

class AppApiClient {
 public:
  static std::expected<std::shared_ptr<AppApiClient>, host::TransportError> create(
      AppApiClientOptions options);

  AppApiClient(std::string base_url, std::optional<std::string> version_header,
               std::shared_ptr<host::HttpTransport> transport,
               std::shared_ptr<host::SessionTokenSource> token_source, runtime::WallClock clock);

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& version_header() const { return version_header_; }
  host::HttpTransport& transport() const { return *transport_; }
  host::SessionTokenSource& token_source() const { return *token_source_; }
  std::int64_t now_ms() const;

  // Empty until the first body-less request has been answered whole.
  runtime::Guarded<std::optional<std::uint64_t>>& last_round_trip() const { return last_rtt_; }

 private:
  std::string base_url_;
  std::optional<std::string> version_header_;
  std::shared_ptr<host::HttpTransport> transport_;
  std::shared_ptr<host::SessionTokenSource> token_source_;
  runtime::WallClock clock_;
  mutable runtime::Guarded<std::optional<std::uint64_t>> last_rtt_;
};

// `path` must begin with "/": anything else could move the request, and its bearer token, to
// another host or port; it fails as a network error with nothing sent.
boost::asio::awaitable<std::expected<ApiReply, ApiSendError>> api_send(
    const AppApiClient& client, HttpMethod method, std::string path, std::string access_token,
    std::optional<std::string> json_body, std::uint64_t timeout_ms);

// Never repeats a request: after a 401 the caller hands the grant's token to the token source
// and decides whether to send again.
boost::asio::awaitable<std::expected<SessionReply, ApiSendError>> api_send_with_session(
    const AppApiClient& client, HttpMethod method, std::string path,
    std::optional<std::string> json_body, std::uint64_t timeout_ms);

}  // namespace uvy::app
