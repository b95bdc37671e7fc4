#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "host/errors/ipc_error.hpp"
#include "host/multipart/multipart.hpp"
#include "host/net/http_transport.hpp"
#include "host/net/service_client.hpp"

// The front end's way to the service: its requests are checked, stripped of all but three
// headers, given the session's token and sent; answers that carry tokens are withheld.
namespace uvy::app {

struct ProxyRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<host::ProxyBody> body;
};

struct ProxyResponse {
  std::uint16_t status = 0;
  host::HttpHeaders headers;
  std::string body;  // valid UTF-8
  bool operator==(const ProxyResponse&) const = default;
};

// The command's `request` argument: an object, or an array of the four values in order.
// `repeated`: where the value's repeated keys were recorded; a part that held one is refused.
json::Result<ProxyRequest> proxy_request_from_json(const json::Value& value,
                                                   const json::RepeatedKeys* repeated = nullptr);

// {"status":..,"headers":[[name,value],..],"body":..}
std::string proxy_response_json(const ProxyResponse& response);

bool has_nudge_token_header(const host::HttpHeaders& kept);

inline constexpr std::string_view kDesktopBlockedBody =
    R"({"error":"desktop_blocked","message":"This answer carries a session token, which the desktop app keeps to itself."})";

boost::asio::awaitable<std::expected<ProxyResponse, host::IpcError>> api_fetch(
    const host::ServiceClient& client, ProxyRequest request);

}  // namespace uvy::app
