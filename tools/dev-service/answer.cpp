#include "tools/dev-service/answer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace uvy::dev {

Answer Answer::json(std::uint16_t status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.headers.push_back({"content-type", "application/json"});
  answer.body = std::move(body);
  return answer;
}

Answer Answer::text(std::uint16_t status, std::string body, std::string content_type) {
  Answer answer;
  answer.status = status;
  answer.headers.push_back({"content-type", std::move(content_type)});
  answer.body = std::move(body);
  return answer;
}

Answer Answer::error(std::uint16_t status, std::string_view code, std::string_view message) {
  nlohmann::ordered_json body;
  body["error"] = code;
  body["message"] = message;
  return json(status, body.dump());
}

Answer Answer::filled(std::uint16_t status, std::uint64_t size, char byte) {
  Answer answer;
  answer.status = status;
  answer.headers.push_back({"content-type", "application/octet-stream"});
  answer.fill_size = size;
  answer.fill_byte = byte;
  return answer;
}

Answer Answer::hang() {
  Answer answer;
  answer.never_answer = true;
  return answer;
}

Answer Answer::dropped() {
  Answer answer;
  answer.close_before_head = true;
  return answer;
}

Answer& Answer::with_header(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

Answer& Answer::chunked(std::size_t chunk_bytes) {
  framing = Framing::Chunked;
  piece_bytes = std::max<std::size_t>(chunk_bytes, 1);
  return *this;
}

Answer& Answer::delayed(std::chrono::milliseconds before_head) {
  delay_before_head = before_head;
  return *this;
}

Answer& Answer::paused(std::uint64_t after_bytes, std::chrono::milliseconds duration) {
  pause_after_bytes = after_bytes;
  pause = duration;
  return *this;
}

Answer& Answer::cut_after(std::uint64_t body_bytes) {
  close_after_bytes = body_bytes;
  return *this;
}

std::uint64_t Answer::body_size() const { return fill_size ? *fill_size : body.size(); }

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    if (iequals(h.name, name)) values.push_back(h.value);
  }
  return values;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::bearer_token() const {
  const auto value = header("authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (!value || !value->starts_with(kPrefix)) return std::nullopt;
  return value->substr(kPrefix.size());
}

std::vector<std::string> RecordedRequest::own_headers() const {
  std::vector<std::string> out;
  for (const auto& h : headers) {
    if (iequals(h.name, "host") || iequals(h.name, "user-agent") ||
        iequals(h.name, "content-length")) {
      continue;
    }
    out.push_back(h.name + ": " + h.value);
  }
  return out;
}

}  // namespace uvy::dev
