#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/net/transport_error.hpp"

// The one HTTP client of the program: libcurl's multi interface driven by one thread, with its
// connection pool, verified TLS and no redirects. Coroutines on any Asio executor await answers.
namespace uvy::host {

// (name, value) pairs in wire order; a name may repeat.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

enum class HttpMethod : std::uint8_t { Get, Post, Put, Delete, Patch };

std::string_view http_method_name(HttpMethod method);

// A header value: tab, bytes 32 to 126 and bytes 128 and above.
bool is_header_value(std::string_view value);
// A header name: one or more token characters.
bool is_header_name(std::string_view name);

struct HttpTransportOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10000};
  // Refuse every URL whose scheme is not https.
  bool https_only = false;
  // A PEM file whose certificates are trusted besides the system's; empty for none.
  std::string extra_ca_file;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Sent in this order, after the user agent and before the body's length.
  HttpHeaders headers;
  std::optional<std::string> body;
  // From the start of the exchange until the body has been received whole.
  std::chrono::milliseconds timeout{30000};
  // Receiving stops once the body passes this many bytes (or its declared length does).
  std::optional<std::uint64_t> body_limit;
};

struct HttpHead {
  std::uint16_t status = 0;
  HttpHeaders headers;  // as received, names as the peer wrote them
  std::optional<std::uint64_t> content_length;
};

namespace detail {
struct ExchangeState;
struct TransportCore;
}  // namespace detail

// One request in flight. Its head is read first, then its body piece by piece. Destroying it
// before the body is complete gives the exchange up. When the awaiting task is cancelled, the
// wait ends with operation_aborted thrown, as Asio's own operations do.
class HttpExchange {
 public:
  HttpExchange(std::shared_ptr<detail::TransportCore> core,
               std::shared_ptr<detail::ExchangeState> state);
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;
  ~HttpExchange();

  boost::asio::awaitable<std::expected<HttpHead, TransportError>> read_head();

  // The body received since the last call; an empty text once the body is complete. Only
  // after read_head has given a head.
  boost::asio::awaitable<std::expected<std::string, TransportError>> read_piece();

 private:
  boost::asio::awaitable<void> wait_for_change();

  std::shared_ptr<detail::TransportCore> core_;
  std::shared_ptr<detail::ExchangeState> state_;
};

class HttpTransport {
 public:
  // Fails when libcurl cannot be set up or the extra CA file cannot be read.
  static std::expected<std::shared_ptr<HttpTransport>, TransportError> create(
      HttpTransportOptions options);

  explicit HttpTransport(std::shared_ptr<detail::TransportCore> core);
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;
  ~HttpTransport();

  // Queues the request; it is sent at once. A request that cannot go on the wire fails at
  // read_head with `InvalidRequest`.
  std::unique_ptr<HttpExchange> start(HttpRequest request);

 private:
  std::shared_ptr<detail::TransportCore> core_;
};

}  // namespace uvy::host
