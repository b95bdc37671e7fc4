// The web bridge's reading of what a page sends, on a buffer: Beast's request parser with the
// bridge's limits, the checks on each header, and the bodies of the ticket trade, the window
// events and the commands. Requests are read one after another while the bridge would keep the
// connection. Paths are read again by Boost.URL and bodies by nlohmann's DOM parser.
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <nlohmann/json.hpp>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "fuzz/support/check.hpp"
#include "platform/shell/bridge/bridge.hpp"
#include "platform/shell/bridge/request.hpp"

namespace {

using namespace uvy::shell::bridge;
namespace http = boost::beast::http;

constexpr std::string_view kHost = "uvy-app.localhost:41234";
constexpr std::string_view kOrigin = "http://uvy-app.localhost:41234";
constexpr std::string_view kTicket = "q3Zx0c8-Vd1yR2mJ5tLk7Wn9Ab4Ef6Gh_Ij0Kl2Mn4O";
constexpr std::string_view kInvokePrefix = "/__uvy/invoke/";
constexpr std::uint64_t kBodyLimit = 8192;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_host(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Gives the parser what is left, as the connection's reads would, up to the end of the header
// or of the message; the end of the input is the end of the stream. False when the bridge would
// read no further.
bool feed(RequestParser& parser, std::string_view& rest) {
  boost::beast::error_code ec;
  for (;;) {
    const bool done = parser.eager() ? parser.is_done() : parser.is_header_done();
    if (done) return true;
    if (rest.empty()) {
      if (!parser.got_some()) return false;
      parser.put_eof(ec);
      return !ec && (parser.eager() ? parser.is_done() : parser.is_header_done());
    }
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(used);
    if (ec == http::error::need_more) {
      if (used == 0) rest = {};  // what is left is not enough: the stream ends here
      ec = {};
      continue;
    }
    if (ec) return false;
  }
}

// Boost.URL's path of the target, read on the window's origin, so that it always has an
// authority; none where Boost refuses the text.
std::optional<boost::urls::url_view> other_reading(const std::string& absolute) {
  if (!uvy::fuzz::has_scheme_and_authority(absolute)) return std::nullopt;
  auto parsed = boost::urls::parse_uri(absolute);
  if (!parsed) return std::nullopt;
  return *parsed;
}

void check_route(const http::request_header<http::fields>& header,
                 const std::expected<Route, Refusal>& route,
                 const std::expected<Route, Refusal>& gone) {
  // A gone window's keys open nothing a ticket guards, and nothing the live keys refuse.
  if (gone) {
    FUZZ_CHECK(gone->endpoint == Endpoint::Page || gone->endpoint == Endpoint::Ticket);
    FUZZ_CHECK(route && route->endpoint == gone->endpoint);
  }
  if (!route) return;
  FUZZ_CHECK(same_host(header[http::field::host], kHost));
  const std::string_view target = header.target();
  FUZZ_CHECK(route->path == target.substr(0, target.find_first_of("?#")));
  if (route->endpoint == Endpoint::Page) {
    FUZZ_CHECK(!route->path.starts_with(kBridgePrefix));
    FUZZ_CHECK(header.method() == (route->head ? http::verb::head : http::verb::get));
  } else {
    // Every bridge endpoint: a POST of the window's own origin, and all but the ticket trade
    // with the window's ticket, exactly.
    FUZZ_CHECK(header.method() == http::verb::post);
    FUZZ_CHECK(header[http::field::origin] == kOrigin);
    if (route->endpoint != Endpoint::Ticket) FUZZ_CHECK(header[kTicketHeader] == kTicket);
  }
  if (route->endpoint == Endpoint::Invoke) {
    FUZZ_CHECK(route->path.starts_with(kInvokePrefix));
    FUZZ_CHECK(route->segment == std::string_view(route->path).substr(kInvokePrefix.size()));
  }

  const std::string absolute = std::string(kOrigin) + std::string(target);
  auto other = other_reading(absolute);
  if (!other) return;
  // Where both read the target, the path is the same text.
  FUZZ_CHECK(other->encoded_host_and_port() == kHost);
  FUZZ_CHECK(other->encoded_path() == route->path);
  if (route->endpoint != Endpoint::Invoke) return;
  // The command is the path's decoded rest; the bridge refuses only what no command is called.
  const std::string decoded = other->path();
  FUZZ_CHECK(decoded.starts_with(kInvokePrefix));
  const std::string name = decoded.substr(kInvokePrefix.size());
  const auto read = command_name(route->segment);
  if (read) {
    FUZZ_CHECK(*read == name);
  } else {
    bool printable = true;
    for (const char c : name) printable = printable && c > 0x20 && c < 0x7f;
    FUZZ_CHECK(name.empty() || name.size() > 256 || !printable);
  }
}

void check_call(const Route& route, std::string_view body,
                const std::expected<Call, Refusal>& call) {
  const auto other = uvy::json::Value::parse(body.begin(), body.end(), nullptr, false);
  if (!call) {
    if (call.error() == Refusal::NotJson) {
      // nlohmann takes more only where nesting is too deep, where a NUL byte ends its input and
      // where it skips a byte-order mark.
      if (!other.is_discarded() && !body.contains('\0') && !body.starts_with("\xEF\xBB\xBF")) {
        const auto strict = uvy::json::parse(body);
        FUZZ_CHECK(!strict && strict.error().kind == uvy::json::JsonErrorKind::TooDeep);
      }
      return;
    }
    FUZZ_CHECK(call.error() == Refusal::BadRequest);
    FUZZ_CHECK(route.endpoint == Endpoint::Window || route.endpoint == Endpoint::Invoke);
    if (route.endpoint == Endpoint::Invoke && command_name(route.segment)) {
      FUZZ_CHECK(!other.is_object());
    }
    return;
  }
  // A number beyond double range is kept as a marker; nlohmann refuses it.
  const bool out_of_range = uvy::json::parse_document(body)->has_out_of_range_number;
  FUZZ_CHECK(!other.is_discarded() || out_of_range);
  const auto text = [&](std::string_view key) -> std::string {
    if (other.is_discarded() || !other.is_object()) return {};
    auto found = other.find(key);
    return found != other.end() && found->is_string() ? found->get<std::string>() : "";
  };
  switch (route.endpoint) {
    case Endpoint::Ticket:
      if (!other.is_discarded()) FUZZ_CHECK(call->launch_code == text("launch"));
      break;
    case Endpoint::Window:
      FUZZ_CHECK(call->window_event == "focus" || call->window_event == "blur" ||
                 call->window_event == "close");
      if (!other.is_discarded()) FUZZ_CHECK(call->window_event == text("event"));
      break;
    case Endpoint::Invoke:
      FUZZ_CHECK(call->arguments.root.is_object());
      FUZZ_CHECK(command_name(route.segment) == call->command);
      FUZZ_CHECK(call->arguments.has_out_of_range_number == out_of_range);
      if (!out_of_range) FUZZ_CHECK(call->arguments.root == other);
      break;
    case Endpoint::Page:
    case Endpoint::Events:
    case Endpoint::Channel:
      FUZZ_CHECK(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = uvy::fuzz::as_text(data, size);
  const SiteKeys keys{kHost, kOrigin, kTicket};
  const SiteKeys gone_keys{kHost, kOrigin, {}};
  // A secret matches itself only, and an empty one nothing.
  const std::string_view first = rest.substr(0, rest.find('\n'));
  FUZZ_CHECK(same_secret(first, kTicket) == (first == kTicket));
  FUZZ_CHECK(!same_secret(first, {}));

  while (!rest.empty()) {
    RequestParser parser;
    limit_parser(parser, kBodyLimit);
    if (!feed(parser, rest)) break;
    const auto& header = parser.get();
    const auto route = route_request(header, keys);
    check_route(header, route, route_request(header, gone_keys));
    if (!route) break;
    parser.eager(true);
    if (!feed(parser, rest)) break;
    FUZZ_CHECK(parser.get().body().size() <= kBodyLimit);
    bool keep = parser.get().keep_alive();
    switch (route->endpoint) {
      case Endpoint::Page:
      case Endpoint::Channel:
        break;
      case Endpoint::Events:
        keep = false;
        break;
      case Endpoint::Ticket:
      case Endpoint::Window:
      case Endpoint::Invoke: {
        const std::string& body = parser.get().body();
        const auto call = read_call(*route, body);
        check_call(*route, body, call);
        keep = call && route->endpoint != Endpoint::Ticket &&
               (keep || route->endpoint == Endpoint::Window);
        break;
      }
    }
    if (!keep) break;
  }
  return 0;
}
