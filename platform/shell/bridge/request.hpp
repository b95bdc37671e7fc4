#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/document.hpp"

// How the bridge reads a request: the checks on its header, made before its body is read, and
// what each endpoint's body says. Apart from the connections, so that a buffer can drive them.
namespace uvy::shell::bridge {

inline constexpr std::uint32_t kHeaderLimit = 16 * 1024;

enum class Refusal : std::uint8_t {
  WrongHost,
  ForeignOrigin,
  NoTicket,
  WrongTicket,
  UsedLaunchCode,
  NotJson,
  TooLarge,
  UnknownMethod,
  UnknownPath,
  BadRequest,
  GoneWindow,
};

std::string_view refusal_text(Refusal refusal);
boost::beast::http::status refusal_status(Refusal refusal);

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The parser for one request, with the bridge's limits on its header and body.
void limit_parser(RequestParser& parser, std::uint64_t body_limit);

enum class Endpoint : std::uint8_t { Page, Ticket, Events, Channel, Window, Invoke };

struct Route {
  Endpoint endpoint = Endpoint::Page;
  std::string path;     // the target without its query or fragment
  std::string segment;  // Invoke: what follows "invoke/", still percent-encoded
  bool head = false;    // Page: a HEAD request
};

// One window's side of the checks. An empty ticket (the window is gone) matches none.
struct SiteKeys {
  std::string_view host;  // "uvy-app.localhost:<port>"
  std::string_view origin;
  std::string_view ticket;
};

// The host, the target, the method, the origin and the ticket, in that order.
std::expected<Route, Refusal> route_request(
    const boost::beast::http::request_header<boost::beast::http::fields>& header,
    const SiteKeys& keys);

// What the body of a ticket trade, a window event or a command says.
struct Call {
  std::string launch_code;   // Ticket: empty when the body names none
  std::string window_event;  // Window: "focus", "blur" or "close"
  std::string command;       // Invoke: the decoded name
  json::Document arguments;  // Invoke: an object
};

// The body of a request routed to Ticket, Window or Invoke.
std::expected<Call, Refusal> read_call(const Route& route, std::string_view body);

// A command name from its path segment: percent escapes decoded, printable ASCII only.
std::optional<std::string> command_name(std::string_view segment);

// A secret compared in constant time; an empty expected one matches nothing.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace uvy::shell::bridge
