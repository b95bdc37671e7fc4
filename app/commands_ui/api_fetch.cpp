#include "app/commands_ui/api_fetch.hpp"

#include <array>

#include "app/commands_ui/proxy_url.hpp"
#include "core/json/document.hpp"
#include "core/json/writer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf.hpp"
#include "host/session/session_store.hpp"
#include "host/signin/sign_in.hpp"
#include "host/signin/sign_in_request.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::app {
namespace {

using boost::asio::awaitable;
using host::IpcError;
using host::IpcErrorKind;
using json::Field;
using json::FieldRule;
using json::RecordShape;

constexpr std::size_t kMaxUrlBytes = 2048;

constexpr std::array kRequestFields = {Field{"method"}, Field{"url"},
                                       Field{"headers", FieldRule::Defaulted},
                                       Field{"body", FieldRule::Optional}};
constexpr RecordShape kRequestShape{"ProxyRequest", kRequestFields};

constexpr std::array kPartFields = {Field{"name"}, Field{"filename", FieldRule::Optional},
                                    Field{"content_type", FieldRule::Optional},
                                    Field{"text", FieldRule::Optional},
                                    Field{"base64", FieldRule::Optional}};
constexpr RecordShape kPartShape{"ProxyPart", kPartFields};

constexpr std::array kJsonBodyFields = {Field{"kind"}, Field{"text"}};
constexpr RecordShape kJsonBodyShape{"ProxyBody", kJsonBodyFields};
constexpr std::array kMultipartBodyFields = {Field{"kind"}, Field{"parts"}};
constexpr RecordShape kMultipartBodyShape{"ProxyBody", kMultipartBodyFields};
constexpr std::array<std::string_view, 2> kBodyKinds = {"json", "multipart"};

template <class T>
json::Result<T> fail(json::JsonError error) {
  return std::unexpected(std::move(error));
}

json::Result<host::ProxyPart> part_from_json(const json::Value& value,
                                             const json::RepeatedKeys* repeated) {
  auto record = json::read_record(repeated, value, kPartShape);
  if (!record) return fail<host::ProxyPart>(record.error());
  host::ProxyPart part;
  auto name = record->get<std::string>(0);
  if (!name) return fail<host::ProxyPart>(name.error());
  part.name = std::move(*name);
  std::optional<std::string>* optional_fields[] = {&part.filename, &part.content_type, &part.text,
                                                   &part.base64};
  for (std::size_t i = 0; i < 4; ++i) {
    auto field = record->get<std::optional<std::string>>(i + 1);
    if (!field) return fail<host::ProxyPart>(field.error());
    *optional_fields[i] = std::move(*field);
  }
  return part;
}

json::Result<host::ProxyBody> body_from_json(const json::Value& value,
                                             const json::RepeatedKeys* repeated) {
  // The tag may stand anywhere in the object, or first in the array form.
  const json::Value* tag = nullptr;
  if (value.is_object()) {
    const auto it = value.find("kind");
    if (it == value.end()) return fail<host::ProxyBody>(json::missing_field("kind"));
    tag = &*it;
  } else if (value.is_array()) {
    if (value.empty()) return fail<host::ProxyBody>(json::missing_field("kind"));
    tag = &value.front();
  } else {
    return fail<host::ProxyBody>(json::invalid_type(value, "internally tagged enum ProxyBody"));
  }
  auto kind = json::get<std::string>(*tag);
  if (!kind) return fail<host::ProxyBody>(kind.error());
  if (*kind == "json") {
    auto record = json::read_record(value, kJsonBodyShape);
    if (!record) return fail<host::ProxyBody>(record.error());
    auto text = record->get<std::string>(1);
    if (!text) return fail<host::ProxyBody>(text.error());
    return host::ProxyBody{host::ProxyBody::Json{std::move(*text)}};
  }
  if (*kind == "multipart") {
    auto record = json::read_record(value, kMultipartBodyShape);
    if (!record) return fail<host::ProxyBody>(record.error());
    const json::Value& parts_value = *record->at(1);
    if (!parts_value.is_array()) {
      return fail<host::ProxyBody>(json::invalid_type(parts_value, "a sequence"));
    }
    host::ProxyBody::Multipart multipart;
    for (const auto& item : parts_value) {
      auto part = part_from_json(item, repeated);
      if (!part) return fail<host::ProxyBody>(part.error());
      multipart.parts.push_back(std::move(*part));
    }
    return host::ProxyBody{std::move(multipart)};
  }
  return fail<host::ProxyBody>(json::unknown_variant(*kind, kBodyKinds));
}

json::Result<std::vector<std::pair<std::string, std::string>>> headers_from_json(
    const json::Value& value) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  if (!value.is_array()) return fail<Headers>(json::invalid_type(value, "a sequence"));
  Headers headers;
  for (const auto& pair : value) {
    if (!pair.is_array()) return fail<Headers>(json::invalid_type(pair, "a tuple of size 2"));
    if (pair.size() != 2) {
      return fail<Headers>(json::JsonError{json::JsonErrorKind::InvalidLength,
                                           "invalid length, expected a tuple of size 2"});
    }
    auto name = json::get<std::string>(pair[0]);
    if (!name) return fail<Headers>(name.error());
    auto text = json::get<std::string>(pair[1]);
    if (!text) return fail<Headers>(text.error());
    headers.emplace_back(std::move(*name), std::move(*text));
  }
  return headers;
}

bool is_unreserved_escape(std::string_view lower_path, std::size_t percent) {
  if (percent + 2 >= lower_path.size()) return false;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const int high = hex(lower_path[percent + 1]);
  const int low = hex(lower_path[percent + 2]);
  if (high < 0 || low < 0) return false;
  const char c = static_cast<char>(high * 16 + low);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// An escaped letter or digit spells the same route as the letter itself, so it would slip past
// the prefix checks below.
bool path_allowed(std::string_view path) {
  if (path.size() < 4 || !path.starts_with("/v1/")) return false;
  if (path.find("//") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
      path.find(';') != std::string_view::npos) {
    return false;
  }
  const std::string lower = text::ascii_lower_copy(path);
  if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos ||
      lower.find("%2e") != std::string::npos) {
    return false;
  }
  for (std::size_t i = lower.find('%'); i != std::string::npos; i = lower.find('%', i + 1)) {
    if (is_unreserved_escape(lower, i)) return false;
  }
  return true;
}

bool is_route_or_below(std::string_view lower_path, std::string_view route) {
  return lower_path == route || (lower_path.size() > route.size() &&
                                 lower_path.starts_with(route) && lower_path[route.size()] == '/');
}

std::optional<host::HttpMethod> method_of(std::string_view text) {
  if (text == "GET") return host::HttpMethod::Get;
  if (text == "POST") return host::HttpMethod::Post;
  if (text == "PUT") return host::HttpMethod::Put;
  if (text == "DELETE") return host::HttpMethod::Delete;
  if (text == "PATCH") return host::HttpMethod::Patch;
  return std::nullopt;
}

bool header_value_valid(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (auto cp = text::decode_utf8(bytes, pos)) {
      text::append_utf8(out, *cp);
      continue;
    }
    // One replacement per maximal invalid prefix, as a lossy decoder of the standard kind does.
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    std::size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    std::size_t skip = 1;
    while (skip < width && pos + skip < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[pos + skip]);
      if ((next & 0xC0) != 0x80) break;
      if (skip == 1) {
        if ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) ||
            (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F) || lead > 0xF4) {
          break;
        }
      }
      ++skip;
    }
    text::append_utf8(out, 0xFFFD);
    pos += skip;
  }
  return out;
}

ProxyResponse response_of(const host::ApiAnswer& answer) {
  return ProxyResponse{answer.status, answer.headers, lossy_utf8(answer.body)};
}

// Read as a page's own JSON parser would (a repeated key keeps its last value); a body that not
// even that reader takes is judged by its text, since a laxer parser may still find the token.
bool carries_session_token(const host::ApiAnswer& answer) {
  if (answer.status < 200 || answer.status > 299) return false;
  auto parsed = json::parse_document(answer.body);
  if (!parsed) {
    return answer.body.find("access_token") != std::string::npos ||
           answer.body.find("refresh_token") != std::string::npos;
  }
  const json::Value& root = parsed->root;
  if (!root.is_object()) return false;
  return root.contains("access_token") || root.contains("refresh_token");
}

ProxyResponse filtered(const host::ApiAnswer& answer) {
  if (carries_session_token(answer)) {
    return ProxyResponse{
        502, {{"content-type", "application/json"}}, std::string(kDesktopBlockedBody)};
  }
  return response_of(answer);
}

IpcError unreachable() {
  return IpcError{IpcErrorKind::Network, "The api can't be reached.", std::nullopt, std::nullopt};
}

struct Checked {
  host::HttpMethod method = host::HttpMethod::Get;
  std::string path_and_query;
  host::HttpHeaders headers;
  std::optional<host::ApiBody> body;
  enum class Route : std::uint8_t { Ordinary, MagicLink, Verify } route = Route::Ordinary;
};

std::expected<Checked, IpcError> check_request(const host::ServiceClient& client,
                                               const ProxyRequest& request) {
  Checked out;
  const auto method = method_of(request.method);
  if (!method) return std::unexpected(host::refused_error("This method isn't forwarded."));
  out.method = *method;
  if (request.url.size() > kMaxUrlBytes) {
    return std::unexpected(host::refused_error("The URL is too long."));
  }
  const auto url = parse_proxy_url(request.url);
  if (!url) return std::unexpected(host::refused_error("Not a URL."));
  const auto base = parse_proxy_url(client.http()->base_url());
  if (!base || !same_origin(*url, *base)) {
    return std::unexpected(host::refused_error("Only the UVY api is reachable."));
  }
  if (url->has_userinfo || url->has_fragment) {
    return std::unexpected(host::refused_error("The URL has parts the api never uses."));
  }
  if (!path_allowed(url->path)) {
    return std::unexpected(host::refused_error("Only /v1/ paths are reachable."));
  }
  // Compared without case: a server that matches routes loosely must not see the token here.
  const std::string lower_path = text::ascii_lower_copy(url->path);
  if (is_route_or_below(lower_path, "/v1/live")) {
    return std::unexpected(host::refused_error("The live socket belongs to the desktop app."));
  }
  if (is_route_or_below(lower_path, "/v1/auth")) {
    if (out.method == host::HttpMethod::Post && url->path == "/v1/auth/verify") {
      out.route = Checked::Route::Verify;
    } else if (out.method == host::HttpMethod::Post && url->path == "/v1/auth/magic-link") {
      out.route = Checked::Route::MagicLink;
    } else {
      return std::unexpected(host::refused_error("Sign-in calls go through the desktop app."));
    }
  }
  for (const auto& [name, value] : request.headers) {
    std::string lower = text::ascii_lower_copy(name);
    if (lower != "x-nudge-token" && lower != "x-uvy-op-id" && lower != "accept") continue;
    if (!header_value_valid(value)) {
      return std::unexpected(host::bad_request_error("A header value is invalid."));
    }
    out.headers.emplace_back(std::move(lower), value);
  }
  if (request.body) {
    auto built = host::build_multipart_body(*request.body, host::new_multipart_boundary());
    if (!built) return std::unexpected(std::move(built.error()));
    out.body = host::ApiBody{std::move(built->bytes), std::move(built->content_type)};
  }
  out.path_and_query = url->path;
  if (url->query) out.path_and_query += "?" + *url->query;
  return out;
}

host::ApiRequest request_of(const host::ServiceClient& client, const Checked& checked,
                            std::optional<std::string> token) {
  host::ApiRequest request;
  request.method = checked.method;
  request.url = client.http()->join(checked.path_and_query);
  request.headers = checked.headers;
  request.bearer_token = std::move(token);
  request.body = checked.body;
  return request;
}

awaitable<std::expected<ProxyResponse, IpcError>> verify_route(const host::ServiceClient& client,
                                                               const Checked& checked) {
  std::optional<host::SignInProof> proof;
  if (checked.body && checked.body->content_type == "application/json") {
    proof = host::sign_in_body_from_json(checked.body->bytes);
  }
  if (!proof) {
    co_return std::unexpected(
        host::bad_request_error("Sign in with an email and code, or a link."));
  }
  auto outcome = co_await host::verify_with_pending_google(client, std::move(*proof));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  // A 2xx other than 200 was not adopted, so its tokens must not reach the page either.
  if (outcome->kind == host::VerifyOutcome::Kind::NotAccepted) {
    co_return filtered(outcome->answer);
  }
  co_return ProxyResponse{
      200, {{"content-type", "application/json"}}, json::to_text(outcome->front_end_answer)};
}

awaitable<std::expected<ProxyResponse, IpcError>> ordinary_route(const host::ServiceClient& client,
                                                                 const Checked& checked) {
  if (has_nudge_token_header(checked.headers)) {
    host::ApiRequest answer_request = request_of(client, checked, {});
    auto answer = co_await host::send_api_request(client, std::move(answer_request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return filtered(*answer);
  }
  auto& session = *client.session();
  auto grant = co_await session.session_access_token(host::kFreshTokenValidityMs);
  if (!grant) {
    // A session still held means its refresh failed and no unexpired token is left.
    if (session.state_snapshot().stored) co_return std::unexpected(unreachable());
    host::ApiRequest answer_request = request_of(client, checked, {});
    auto answer = co_await host::send_api_request(client, std::move(answer_request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return filtered(*answer);
  }
  host::ApiRequest first_request = request_of(client, checked, grant->access_token);
  auto first = co_await host::send_api_request(client, std::move(first_request));
  if (!first) co_return std::unexpected(std::move(first.error()));
  if (first->status != 401) co_return filtered(*first);

  const auto outcome = co_await session.session_refresh(grant->generation);
  if (outcome == host::RefreshOutcome::SignedOut) co_return filtered(*first);
  if (outcome == host::RefreshOutcome::Failed) co_return std::unexpected(unreachable());
  auto again = co_await session.session_access_token(0);
  if (!again) co_return filtered(*first);
  host::ApiRequest second_request = request_of(client, checked, again->access_token);
  auto second = co_await host::send_api_request(client, std::move(second_request));
  if (!second) co_return std::unexpected(std::move(second.error()));
  co_return filtered(*second);
}

}  // namespace

json::Result<ProxyRequest> proxy_request_from_json(const json::Value& value,
                                                   const json::RepeatedKeys* repeated) {
  auto record = json::read_record(value, kRequestShape);
  if (!record) return fail<ProxyRequest>(record.error());
  ProxyRequest request;
  auto method = record->get<std::string>(0);
  if (!method) return fail<ProxyRequest>(method.error());
  request.method = std::move(*method);
  auto url = record->get<std::string>(1);
  if (!url) return fail<ProxyRequest>(url.error());
  request.url = std::move(*url);
  if (record->has(2)) {
    auto headers = headers_from_json(*record->at(2));
    if (!headers) return fail<ProxyRequest>(headers.error());
    request.headers = std::move(*headers);
  }
  if (record->has(3)) {
    auto body = body_from_json(*record->at(3), repeated);
    if (!body) return fail<ProxyRequest>(body.error());
    request.body = std::move(*body);
  }
  return request;
}

std::string proxy_response_json(const ProxyResponse& response) {
  std::string out;
  json::ObjectWriter obj(out);
  json::write_u64(obj.key("status"), response.status);
  {
    json::ArrayWriter headers(obj.key("headers"));
    for (const auto& [name, value] : response.headers) {
      json::ArrayWriter pair(headers.item());
      json::write_string(pair.item(), name);
      json::write_string(pair.item(), value);
      pair.end();
    }
    headers.end();
  }
  json::write_string(obj.key("body"), response.body);
  obj.end();
  return out;
}

bool has_nudge_token_header(const host::HttpHeaders& kept) {
  for (const auto& header : kept) {
    if (header.first == "x-nudge-token") return true;
  }
  return false;
}

awaitable<std::expected<ProxyResponse, IpcError>> api_fetch(const host::ServiceClient& client,
                                                            ProxyRequest request) {
  auto checked = check_request(client, request);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  switch (checked->route) {
    case Checked::Route::Verify: {
      auto result = co_await verify_route(client, *checked);
      co_return result;
    }
    case Checked::Route::MagicLink: {
      host::ApiRequest answer_request = request_of(client, *checked, {});
      auto answer = co_await host::send_api_request(client, std::move(answer_request));
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      co_return filtered(*answer);
    }
    case Checked::Route::Ordinary:
      break;
  }
  auto result = co_await ordinary_route(client, *checked);
  co_return result;
}

}  // namespace uvy::app
