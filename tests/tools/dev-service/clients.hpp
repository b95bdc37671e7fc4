#pragma once

// Plain clients for the dev service tests: libcurl's easy interface and a raw TCP exchange.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dev-service/answer.hpp"
#include "tools/dev-service/socket.hpp"

namespace uvy::dev {

inline void PrintTo(const Header& h, std::ostream* out) { *out << h.name << ": " << h.value; }
inline void PrintTo(const WsMessage& m, std::ostream* out) {
  *out << (m.text ? "text " : "binary ") << ::testing::PrintToString(m.data);
}

}  // namespace uvy::dev

namespace uvy::dev::testing {

using Clock = std::chrono::steady_clock;

struct CurlRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "name: value"
  std::optional<std::string> body;
  std::optional<std::filesystem::path> ca_file;
  long timeout_ms = 10000;
};

struct CurlReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::vector<Header> headers;  // the final answer's, in order
  std::string body;
  Clock::time_point started;
  std::optional<Clock::time_point> head_at;
  // When the body had reached each size.
  std::vector<std::pair<Clock::time_point, std::size_t>> arrivals;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& h : headers) {
      if (iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
  }
  // Milliseconds from the start until the body first held at least `size` bytes.
  long long ms_until_body(std::size_t size) const {
    for (const auto& [at, total] : arrivals) {
      if (total >= size) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - started).count();
      }
    }
    return -1;
  }
};

// One easy handle; successive requests reuse its connection when the server keeps it alive.
class CurlClient {
 public:
  CurlClient() : easy_(curl_easy_init()) {}
  ~CurlClient() { curl_easy_cleanup(easy_); }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  CurlReply perform(const CurlRequest& request) {
    CurlReply reply;
    curl_easy_reset(easy_);
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    if (request.body) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
    }
    if (request.ca_file) curl_easy_setopt(easy_, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_slist* list = nullptr;
    for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlClient::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlClient::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &reply);
    reply.started = Clock::now();
    reply.code = curl_easy_perform(easy_);
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    return reply;
  }

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reply = static_cast<CurlReply*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new head (after a 100 Continue, say) replaces the previous one.
      reply->headers.clear();
      reply->head_at = Clock::now();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
      reply->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reply = static_cast<CurlReply*>(user);
    reply->body.append(data, size * count);
    reply->arrivals.emplace_back(Clock::now(), reply->body.size());
    return size * count;
  }

  CURL* easy_;
};

// Sends `request` on a fresh TCP connection and returns every byte that comes back until the
// server closes (or nothing more arrives for `idle`).
inline std::string raw_exchange(std::uint16_t port, std::string_view request,
                                std::chrono::milliseconds idle = std::chrono::milliseconds(5000)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  timeval tv{};
  tv.tv_sec = idle.count() / 1000;
  tv.tv_usec = (idle.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return received;
}

// The part of a raw answer after its head.
inline std::string after_head(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  return end == std::string::npos ? std::string{} : raw.substr(end + 4);
}

}  // namespace uvy::dev::testing
