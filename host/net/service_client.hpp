#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "host/errors/ipc_error.hpp"
#include "host/net/api_types.hpp"
#include "host/net/http_transport.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/guarded.hpp"
#include "uvy/build_config.hpp"

namespace uvy::host {

inline constexpr std::uint64_t kBodylessTimeoutMs = 30000;
inline constexpr std::uint64_t kBodyTimeoutMs = 120000;
inline constexpr std::uint64_t kMaxAnswerBodyBytes = 33554432;
inline constexpr std::chrono::milliseconds kServiceConnectTimeout{10000};

// The application version as a header value: 1 to 32 characters of A-Z, a-z, 0-9, ".", "+"
// and "-"; nothing otherwise.
std::optional<std::string> app_version_header_value(std::string_view version);

// Adds "x-uvy-app-version".
void add_app_version_header(HttpHeaders& headers, std::string_view value);

// The answer's "retry-after", "content-type" and "content-disposition" headers, in order, names
// in lower case; a value outside tab and bytes 32 to 126 is dropped.
HttpHeaders keep_answer_headers(const HttpHeaders& answer_headers);

// Sets the body to the value's compact JSON text with the content type "application/json".
void api_request_json_body(ApiRequest& request, const json::Value& value);

struct ServiceHttpOptions {
  // Parsed as an absolute http or https URL; its path becomes "/".
  std::string base_url = build::kServiceBaseUrl;
  std::string app_version;
  runtime::WallClock clock = runtime::system_wall_clock();
  std::chrono::milliseconds connect_timeout = kServiceConnectTimeout;
  // Used when a request gives no time-out of its own; tests shorten them.
  std::uint64_t bodyless_timeout_ms = kBodylessTimeoutMs;
  std::uint64_t body_timeout_ms = kBodyTimeoutMs;
  // Trusted besides the system's certificates; for tests with their own CA.
  std::string extra_ca_file;
};

// Time-outs of requests that give none of their own.
struct DefaultTimeouts {
  std::uint64_t bodyless_ms = kBodylessTimeoutMs;
  std::uint64_t body_ms = kBodyTimeoutMs;
};

// What `send_api_request` needs of the service client: the base address, the HTTP client, the
// version header, the clock and the last round trip. Shared with the session store.
class ServiceHttp {
 public:
  static std::expected<std::shared_ptr<ServiceHttp>, TransportError> create(
      ServiceHttpOptions options);

  ServiceHttp(std::string base_url, std::optional<std::string> version_header,
              std::shared_ptr<HttpTransport> transport, runtime::WallClock clock,
              DefaultTimeouts timeouts = {});

  // Always ends in "/".
  const std::string& base_url() const { return base_url_; }
  // The base address joined with an absolute path, which replaces the base's path.
  std::string join(std::string_view absolute_path) const;

  const std::optional<std::string>& version_header() const { return version_header_; }
  HttpTransport& transport() const { return *transport_; }
  std::int64_t now_ms() const { return clock_(); }
  const DefaultTimeouts& default_timeouts() const { return timeouts_; }

  // -1 until the first body-less request has had its answer head.
  std::int64_t last_round_trip_ms() const { return last_rtt_ms_.load(std::memory_order_relaxed); }
  void set_last_round_trip_ms(std::int64_t ms) const {
    last_rtt_ms_.store(ms, std::memory_order_relaxed);
  }

 private:
  std::string base_url_;
  std::optional<std::string> version_header_;
  std::shared_ptr<HttpTransport> transport_;
  runtime::WallClock clock_;
  DefaultTimeouts timeouts_;
  mutable std::atomic<std::int64_t> last_rtt_ms_{-1};
};

// This device as told to the service at sign-in.
struct DeviceInfo {
  std::string platform;
  std::string name;
  std::string app_version;
};

// A Google sign-in in progress: its PKCE verifier and when it began.
struct PendingGoogleSignIn {
  std::string code_verifier;
  std::int64_t started_at = 0;
};

class SessionStore;

// The service client the UI host builds once and shares with every task that talks to the
// service. The session store is built on the same HTTP side first, then handed in here.
class ServiceClient {
 public:
  ServiceClient(std::shared_ptr<ServiceHttp> http, DeviceInfo device,
                std::shared_ptr<SessionStore> session)
      : http_(std::move(http)), device_(std::move(device)), session_(std::move(session)) {}

  const std::shared_ptr<ServiceHttp>& http() const { return http_; }
  const DeviceInfo& device() const { return device_; }
  const std::shared_ptr<SessionStore>& session() const { return session_; }
  runtime::Guarded<std::optional<PendingGoogleSignIn>>& pending_google_sign_in() const {
    return pending_google_;
  }

 private:
  std::shared_ptr<ServiceHttp> http_;
  DeviceInfo device_;
  std::shared_ptr<SessionStore> session_;
  mutable runtime::Guarded<std::optional<PendingGoogleSignIn>> pending_google_;
};

// Sends one request and hands back its whole answer, whatever its status.
boost::asio::awaitable<std::expected<ApiAnswer, IpcError>> send_api_request(const ServiceHttp& http,
                                                                            ApiRequest request);
boost::asio::awaitable<std::expected<ApiAnswer, IpcError>> send_api_request(
    const ServiceClient& client, ApiRequest request);

}  // namespace uvy::host
