#include "app/api/app_api_client.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "core/time/time.hpp"
#include "host/net/service_client.hpp"

namespace uvy::app {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_bearer_byte(unsigned char c) { return c == '\t' || (c >= 32 && c != 127); }

bool is_date_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

bool is_date_name(std::string_view name) {
  constexpr std::string_view kDate = "date";
  if (name.size() != kDate.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    if (c != kDate[i]) return false;
  }
  return true;
}

bool is_two_digits(std::string_view text) {
  return text.size() == 2 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9';
}

ApiSendError send_error(const host::TransportError& error) {
  return error.timed_out() ? ApiSendError::TimedOut : ApiSendError::NetworkError;
}

std::uint64_t saturating_elapsed(std::int64_t later, std::int64_t earlier) {
  if (later <= earlier) return 0;
  return static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
}

}  // namespace

std::string_view api_send_error_text(ApiSendError error) {
  switch (error) {
    case ApiSendError::NoToken:
      return "signed out";
    case ApiSendError::NetworkError:
      return "network error";
    case ApiSendError::TimedOut:
      return "timed out";
  }
  return "network error";
}

std::optional<std::string> decimal_header_value(std::uint64_t value) {
  if (value > kLargestHeaderNumber) return std::nullopt;
  return fmt::format("{}", value);
}

std::optional<std::size_t> position_of_text(std::span<const std::string_view> list,
                                            std::string_view text) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return i;
  }
  return std::nullopt;
}

std::optional<std::int64_t> server_time_from_date(std::string_view value) {
  if (!is_date_value(value)) return std::nullopt;
  std::array<std::string_view, 6> pieces;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const auto blank = value.find(' ', start);
    if (count == pieces.size()) return std::nullopt;
    pieces[count++] = value.substr(start, blank == std::string_view::npos ? blank : blank - start);
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  if (count != 6) return std::nullopt;
  const auto [week_day, day, month, year, time, zone] = pieces;
  if (week_day.size() != 4 || week_day[3] != ',') return std::nullopt;
  if (zone != "GMT") return std::nullopt;
  if (!is_two_digits(day)) return std::nullopt;
  const auto index = position_of_text(kMonths, month);
  if (!index) return std::nullopt;
  if (year.size() != 4 || time.size() != 8) return std::nullopt;
  const std::string text = fmt::format("{}-{:02}-{}T{}Z", year, *index + 1, day, time);
  return parse_rfc3339_ms(text);
}

std::expected<std::shared_ptr<AppApiClient>, host::TransportError> AppApiClient::create(
    AppApiClientOptions options) {
  if (!options.token_source) {
    return std::unexpected(
        host::TransportError{host::TransportErrorKind::InvalidRequest, "no token source"});
  }
  std::string base = std::move(options.base_url);
  if (base.ends_with('/')) base.pop_back();
  host::HttpTransportOptions transport_options;
  transport_options.user_agent = "UVY-desktop/" + options.app_version;
  transport_options.connect_timeout = options.connect_timeout;
  transport_options.extra_ca_file = options.extra_ca_file;
  auto transport = host::HttpTransport::create(std::move(transport_options));
  if (!transport) return std::unexpected(transport.error());
  return std::make_shared<AppApiClient>(
      std::move(base), host::app_version_header_value(options.app_version), std::move(*transport),
      std::move(options.token_source), std::move(options.clock));
}

AppApiClient::AppApiClient(std::string base_url, std::optional<std::string> version_header,
                           std::shared_ptr<host::HttpTransport> transport,
                           std::shared_ptr<host::SessionTokenSource> token_source,
                           runtime::WallClock clock)
    : base_url_(std::move(base_url)),
      version_header_(std::move(version_header)),
      transport_(std::move(transport)),
      token_source_(std::move(token_source)),
      clock_(std::move(clock)) {}

std::int64_t AppApiClient::now_ms() const { return std::max<std::int64_t>(clock_(), 0); }

boost::asio::awaitable<std::expected<ApiReply, ApiSendError>> api_send(
    const AppApiClient& client, HttpMethod method, std::string path, std::string access_token,
    std::optional<std::string> json_body, std::uint64_t timeout_ms) {
  if (!path.starts_with('/')) co_return std::unexpected(ApiSendError::NetworkError);
  const std::int64_t sent_at = client.now_ms();
  host::HttpRequest request;
  request.method = method;
  request.url = client.base_url() + path;
  constexpr std::uint64_t kMaxMs = std::numeric_limits<std::chrono::milliseconds::rep>::max();
  request.timeout = std::chrono::milliseconds(std::clamp<std::uint64_t>(timeout_ms, 1, kMaxMs));

  std::string bearer = "Bearer " + access_token;
  bool bearer_ok = true;
  for (unsigned char c : bearer) bearer_ok = bearer_ok && is_bearer_byte(c);
  if (bearer_ok) request.headers.emplace_back("authorization", std::move(bearer));

  if (auto value = decimal_header_value(static_cast<std::uint64_t>(sent_at))) {
    request.headers.emplace_back("x-client-time", std::move(*value));
  }
  std::optional<std::uint64_t> rtt;
  if (auto cell = client.last_round_trip().lock()) rtt = **cell;
  if (rtt) {
    if (auto value = decimal_header_value(*rtt)) {
      request.headers.emplace_back("x-client-rtt-ms", std::move(*value));
    }
  }
  if (client.version_header()) {
    host::add_app_version_header(request.headers, *client.version_header());
  }
  const bool has_body = json_body.has_value();
  if (json_body) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(json_body);
  }

  // The same cap as the service client's: an answer past it is a failure, not held in memory.
  request.body_limit = host::kMaxAnswerBodyBytes;

  auto exchange = client.transport().start(std::move(request));
  auto head = co_await exchange->read_head();
  if (!head) co_return std::unexpected(send_error(head.error()));
  if (head->content_length && *head->content_length > host::kMaxAnswerBodyBytes) {
    co_return std::unexpected(ApiSendError::NetworkError);
  }

  ApiReply reply;
  reply.status = head->status;
  for (const auto& [name, value] : head->headers) {
    if (is_date_name(name)) {
      reply.server_time = server_time_from_date(value);
      break;
    }
  }
  for (;;) {
    auto piece = co_await exchange->read_piece();
    if (!piece) co_return std::unexpected(send_error(piece.error()));
    if (piece->empty()) break;
    if (piece->size() > host::kMaxAnswerBodyBytes - reply.body.size()) {
      co_return std::unexpected(ApiSendError::NetworkError);
    }
    if (reply.body.empty()) {
      reply.body = std::move(*piece);
    } else {
      reply.body += *piece;
    }
  }
  reply.received_at = client.now_ms();
  if (!has_body) {
    if (auto cell = client.last_round_trip().lock()) {
      **cell = saturating_elapsed(reply.received_at, sent_at);
    }
  }
  co_return reply;
}

boost::asio::awaitable<std::expected<SessionReply, ApiSendError>> api_send_with_session(
    const AppApiClient& client, HttpMethod method, std::string path,
    std::optional<std::string> json_body, std::uint64_t timeout_ms) {
  std::optional<AccessGrant> grant = co_await client.token_source().fresh_access_token();
  if (!grant) co_return std::unexpected(ApiSendError::NoToken);
  auto reply = co_await api_send(client, method, std::move(path), grant->access_token,
                                 std::move(json_body), timeout_ms);
  if (!reply) co_return std::unexpected(reply.error());
  co_return SessionReply{std::move(*reply), std::move(*grant)};
}

}  // namespace uvy::app
