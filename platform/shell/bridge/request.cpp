#include "platform/shell/bridge/request.hpp"

#include <openssl/crypto.h>

#include "platform/shell/bridge/bridge.hpp"

namespace uvy::shell::bridge {

namespace http = boost::beast::http;

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string text_member(const json::Value& root, std::string_view key) {
  if (!root.is_object()) return {};
  auto found = root.find(key);
  if (found == root.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

std::string_view refusal_text(Refusal refusal) {
  switch (refusal) {
    case Refusal::WrongHost:
      return "wrong host";
    case Refusal::ForeignOrigin:
      return "foreign origin";
    case Refusal::NoTicket:
      return "no ticket";
    case Refusal::WrongTicket:
      return "wrong ticket";
    case Refusal::UsedLaunchCode:
      return "unknown or used launch code";
    case Refusal::NotJson:
      return "body is not JSON";
    case Refusal::TooLarge:
      return "body too large";
    case Refusal::UnknownMethod:
      return "unknown method";
    case Refusal::UnknownPath:
      return "unknown path";
    case Refusal::BadRequest:
      return "malformed request";
    case Refusal::GoneWindow:
      return "window gone";
  }
  return "refused";
}

http::status refusal_status(Refusal refusal) {
  switch (refusal) {
    case Refusal::WrongHost:
      return http::status::misdirected_request;
    case Refusal::ForeignOrigin:
    case Refusal::NoTicket:
    case Refusal::WrongTicket:
    case Refusal::UsedLaunchCode:
    case Refusal::GoneWindow:
      return http::status::forbidden;
    case Refusal::NotJson:
    case Refusal::BadRequest:
      return http::status::bad_request;
    case Refusal::TooLarge:
      return http::status::payload_too_large;
    case Refusal::UnknownMethod:
      return http::status::method_not_allowed;
    case Refusal::UnknownPath:
      return http::status::not_found;
  }
  return http::status::bad_request;
}

void limit_parser(RequestParser& parser, std::uint64_t body_limit) {
  parser.header_limit(kHeaderLimit);
  parser.body_limit(body_limit);
}

std::expected<Route, Refusal> route_request(const http::request_header<http::fields>& header,
                                            const SiteKeys& keys) {
  if (!iequals(header[http::field::host], keys.host)) return std::unexpected(Refusal::WrongHost);
  const std::string_view target = header.target();
  if (target.empty() || target.front() != '/') return std::unexpected(Refusal::BadRequest);
  Route route;
  route.path = std::string(target.substr(0, target.find_first_of("?#")));
  const auto method = header.method();
  if (!route.path.starts_with(kBridgePrefix)) {
    if (method != http::verb::get && method != http::verb::head) {
      return std::unexpected(Refusal::UnknownMethod);
    }
    route.head = method == http::verb::head;
    return route;
  }
  if (method != http::verb::post) return std::unexpected(Refusal::UnknownMethod);
  if (header[http::field::origin] != keys.origin) return std::unexpected(Refusal::ForeignOrigin);
  const std::string_view endpoint = std::string_view(route.path).substr(kBridgePrefix.size());
  constexpr std::string_view kInvoke = "invoke/";
  if (endpoint == "ticket") {
    route.endpoint = Endpoint::Ticket;
  } else if (endpoint == "events") {
    route.endpoint = Endpoint::Events;
  } else if (endpoint == "channel") {
    route.endpoint = Endpoint::Channel;
  } else if (endpoint == "window") {
    route.endpoint = Endpoint::Window;
  } else if (endpoint.starts_with(kInvoke)) {
    route.endpoint = Endpoint::Invoke;
    route.segment = std::string(endpoint.substr(kInvoke.size()));
  } else {
    return std::unexpected(Refusal::UnknownPath);
  }
  if (route.endpoint != Endpoint::Ticket) {
    const auto given = header[kTicketHeader];
    if (given.empty()) return std::unexpected(Refusal::NoTicket);
    if (!same_secret(given, keys.ticket)) return std::unexpected(Refusal::WrongTicket);
  }
  return route;
}

std::expected<Call, Refusal> read_call(const Route& route, std::string_view body) {
  auto document = json::parse_document(body);
  if (!document) return std::unexpected(Refusal::NotJson);
  Call call;
  switch (route.endpoint) {
    case Endpoint::Ticket:
      call.launch_code = text_member(document->root, "launch");
      return call;
    case Endpoint::Window:
      call.window_event = text_member(document->root, "event");
      if (call.window_event != "focus" && call.window_event != "blur" &&
          call.window_event != "close") {
        return std::unexpected(Refusal::BadRequest);
      }
      return call;
    case Endpoint::Invoke: {
      auto name = command_name(route.segment);
      if (!name || !document->root.is_object()) return std::unexpected(Refusal::BadRequest);
      call.command = std::move(*name);
      call.arguments = std::move(*document);
      return call;
    }
    case Endpoint::Page:
    case Endpoint::Events:
    case Endpoint::Channel:
      break;
  }
  return std::unexpected(Refusal::BadRequest);
}

std::optional<std::string> command_name(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    if (c == '%') {
      if (i + 2 >= segment.size()) return std::nullopt;
      int high = hex_value(segment[i + 1]);
      int low = hex_value(segment[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
    out += c;
  }
  if (out.empty() || out.size() > 256) return std::nullopt;
  return out;
}

bool same_secret(std::string_view given, std::string_view expected) {
  return !expected.empty() && given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace uvy::shell::bridge
