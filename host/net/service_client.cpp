#include "host/net/service_client.hpp"

#include <curl/curl.h>

#include <limits>
#include <string>

#include "core/json/writer.hpp"

namespace uvy::host {

namespace {

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

std::optional<std::string> url_text(CURLU* url) {
  char* text = nullptr;
  if (curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// An absolute http or https URL with its path set to "/" and no query or fragment.
std::optional<std::string> normalize_base_url(const std::string& text) {
  UrlHandle handle;
  if (handle.url == nullptr) return std::nullopt;
  if (curl_url_set(handle.url, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(handle.url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  const std::string_view s(scheme);
  const bool web = s == "http" || s == "https";
  curl_free(scheme);
  if (!web) return std::nullopt;
  curl_url_set(handle.url, CURLUPART_PATH, "/", 0);
  curl_url_set(handle.url, CURLUPART_QUERY, nullptr, 0);
  curl_url_set(handle.url, CURLUPART_FRAGMENT, nullptr, 0);
  return url_text(handle.url);
}

bool is_bearer_byte(unsigned char c) { return c == '\t' || (c >= 32 && c != 127); }

bool is_kept_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name in lower case when it is one of the three an answer keeps.
std::optional<std::string_view> kept_name(std::string_view name) {
  for (std::string_view kept : {"retry-after", "content-type", "content-disposition"}) {
    if (name.size() != kept.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower_ascii(name[i]) == kept[i];
    if (same) return kept;
  }
  return std::nullopt;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

IpcError too_large() {
  return IpcError{IpcErrorKind::TooLarge, "The answer is too large.", std::nullopt, std::nullopt};
}

}  // namespace

std::optional<std::string> app_version_header_value(std::string_view version) {
  if (version.empty() || version.size() > 32) return std::nullopt;
  for (char c : version) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '+' || c == '-';
    if (!ok) return std::nullopt;
  }
  return std::string(version);
}

void add_app_version_header(HttpHeaders& headers, std::string_view value) {
  headers.emplace_back("x-uvy-app-version", std::string(value));
}

HttpHeaders keep_answer_headers(const HttpHeaders& answer_headers) {
  HttpHeaders kept;
  for (const auto& [name, value] : answer_headers) {
    const auto lower = kept_name(name);
    if (!lower || !is_kept_value(value)) continue;
    kept.emplace_back(std::string(*lower), value);
  }
  return kept;
}

void api_request_json_body(ApiRequest& request, const json::Value& value) {
  request.body = ApiBody{json::to_text(value), "application/json"};
}

std::expected<std::shared_ptr<ServiceHttp>, TransportError> ServiceHttp::create(
    ServiceHttpOptions options) {
  auto base = normalize_base_url(options.base_url);
  if (!base) {
    return std::unexpected(
        TransportError{TransportErrorKind::InvalidRequest, "the base address is not a URL"});
  }
  HttpTransportOptions transport_options;
  transport_options.user_agent = "UVY-desktop/" + options.app_version;
  transport_options.connect_timeout = options.connect_timeout;
  transport_options.https_only = base->starts_with("https:");
  transport_options.extra_ca_file = options.extra_ca_file;
  auto transport = HttpTransport::create(std::move(transport_options));
  if (!transport) return std::unexpected(transport.error());
  return std::make_shared<ServiceHttp>(
      std::move(*base), app_version_header_value(options.app_version), std::move(*transport),
      std::move(options.clock),
      DefaultTimeouts{options.bodyless_timeout_ms, options.body_timeout_ms});
}

ServiceHttp::ServiceHttp(std::string base_url, std::optional<std::string> version_header,
                         std::shared_ptr<HttpTransport> transport, runtime::WallClock clock,
                         DefaultTimeouts timeouts)
    : base_url_(std::move(base_url)),
      version_header_(std::move(version_header)),
      transport_(std::move(transport)),
      clock_(std::move(clock)),
      timeouts_(timeouts) {}

std::string ServiceHttp::join(std::string_view absolute_path) const {
  UrlHandle handle;
  const std::string path(absolute_path);
  if (handle.url != nullptr &&
      curl_url_set(handle.url, CURLUPART_URL, base_url_.c_str(), 0) == CURLUE_OK &&
      curl_url_set(handle.url, CURLUPART_URL, path.c_str(), 0) == CURLUE_OK) {
    if (auto text = url_text(handle.url)) return *text;
  }
  // Only a path curl cannot take gets here; the exchange then fails as an invalid URL.
  return base_url_.substr(0, base_url_.size() - 1) + path;
}

boost::asio::awaitable<std::expected<ApiAnswer, IpcError>> send_api_request(
    const ServiceClient& client, ApiRequest request) {
  co_return co_await send_api_request(*client.http(), std::move(request));
}

boost::asio::awaitable<std::expected<ApiAnswer, IpcError>> send_api_request(const ServiceHttp& http,
                                                                            ApiRequest request) {
  HttpRequest out;
  out.method = request.method;
  out.url = std::move(request.url);

  const auto& defaults = http.default_timeouts();
  const std::uint64_t timeout_ms =
      request.timeout_ms.value_or(request.body ? defaults.body_ms : defaults.bodyless_ms);
  constexpr std::uint64_t kMaxMs = std::numeric_limits<std::chrono::milliseconds::rep>::max();
  out.timeout = std::chrono::milliseconds(std::min(timeout_ms, kMaxMs));

  out.headers = std::move(request.headers);
  // Room for the five headers added here, so that none of them moves the list.
  out.headers.reserve(out.headers.size() + 5);
  const std::int64_t sent_at = http.now_ms();
  out.headers.emplace_back("x-client-time", std::to_string(std::max<std::int64_t>(sent_at, 0)));
  if (const std::int64_t rtt = http.last_round_trip_ms(); rtt >= 0) {
    out.headers.emplace_back("x-client-rtt-ms", std::to_string(rtt));
  }
  if (http.version_header()) add_app_version_header(out.headers, *http.version_header());
  if (request.bearer_token) {
    std::string value = "Bearer " + *request.bearer_token;
    for (unsigned char c : value) {
      if (!is_bearer_byte(c)) {
        co_return std::unexpected(IpcError{IpcErrorKind::SignedOut, "The session is unusable.",
                                           std::nullopt, std::nullopt});
      }
    }
    out.headers.emplace_back("authorization", std::move(value));
  }
  const bool has_body = request.body.has_value();
  if (request.body) {
    out.headers.emplace_back("content-type", std::move(request.body->content_type));
    out.body = std::move(request.body->bytes);
  }
  out.body_limit = kMaxAnswerBodyBytes;

  auto exchange = http.transport().start(std::move(out));
  auto head = co_await exchange->read_head();
  if (!head) co_return std::unexpected(transport_error_to_ipc_error(std::move(head.error())));

  if (!has_body) {
    http.set_last_round_trip_ms(std::max<std::int64_t>(saturating_sub(http.now_ms(), sent_at), 0));
  }
  if (head->content_length && *head->content_length > kMaxAnswerBodyBytes) {
    co_return std::unexpected(too_large());
  }

  ApiAnswer answer;
  answer.status = head->status;
  answer.headers = keep_answer_headers(head->headers);
  for (;;) {
    auto piece = co_await exchange->read_piece();
    if (!piece) {
      if (piece.error().kind == TransportErrorKind::BodyTooLarge) {
        co_return std::unexpected(too_large());
      }
      co_return std::unexpected(transport_error_to_ipc_error(std::move(piece.error())));
    }
    if (piece->empty()) break;
    if (piece->size() > kMaxAnswerBodyBytes - answer.body.size()) {
      co_return std::unexpected(too_large());
    }
    if (answer.body.empty()) {
      answer.body = std::move(*piece);
    } else {
      answer.body += *piece;
    }
  }
  co_return answer;
}

}  // namespace uvy::host
