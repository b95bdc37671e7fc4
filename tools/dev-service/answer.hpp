#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvy::dev {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// How an answer's body is delimited on the wire.
enum class Framing : std::uint8_t { Length, Chunked };

// One scripted HTTP answer. The server writes the head itself, so headers go out exactly in the
// order and spelling given; "content-length" or "transfer-encoding" and "date" are added only when
// the answer does not carry them.
struct Answer {
  std::uint16_t status = 200;
  std::vector<Header> headers;
  std::string body;
  // When set, the body is this many copies of `fill_byte`, made while sending (large bodies).
  std::optional<std::uint64_t> fill_size;
  char fill_byte = 'a';
  Framing framing = Framing::Length;
  // The largest piece written at once, which is also the largest chunk when chunked.
  std::size_t piece_bytes = 65536;
  std::chrono::milliseconds delay_before_head{0};
  // One pause after this many body bytes have been written.
  std::optional<std::uint64_t> pause_after_bytes;
  std::chrono::milliseconds pause{0};
  // The connection is closed after this many body bytes, cutting the body short.
  std::optional<std::uint64_t> close_after_bytes;
  // The request is read and recorded, and nothing is ever written back.
  bool never_answer = false;
  // The request is read and recorded, and the connection is closed without an answer.
  bool close_before_head = false;
  bool add_date = true;

  static Answer json(std::uint16_t status, std::string body);
  static Answer text(std::uint16_t status, std::string body,
                     std::string content_type = "text/plain; charset=utf-8");
  // The service's error body: {"error": code, "message": message}.
  static Answer error(std::uint16_t status, std::string_view code, std::string_view message);
  static Answer filled(std::uint16_t status, std::uint64_t size, char byte = 'a');
  static Answer hang();
  static Answer dropped();

  Answer& with_header(std::string name, std::string value);
  Answer& chunked(std::size_t chunk_bytes = 65536);
  Answer& delayed(std::chrono::milliseconds before_head);
  Answer& paused(std::uint64_t after_bytes, std::chrono::milliseconds duration);
  Answer& cut_after(std::uint64_t body_bytes);

  std::uint64_t body_size() const;
};

// One request as the server received it.
struct RecordedRequest {
  // Accepted connections are numbered from 1; requests on one kept-alive connection share it.
  std::uint64_t connection = 0;
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;
  std::string query;  // after "?", without it
  unsigned version = 11;
  std::vector<Header> headers;  // in order, names as sent
  std::string body;

  // The first header of that name (compared without case), or none.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_values(std::string_view name) const;
  // The first query parameter of that name, percent- and plus-decoded, or none.
  std::optional<std::string> query_param(std::string_view name) const;
  // The token of an "authorization: Bearer ..." header, or none.
  std::optional<std::string> bearer_token() const;
  // "name: value" of every header but host, user-agent and content-length, which the HTTP
  // client adds on its own.
  std::vector<std::string> own_headers() const;
};

bool iequals(std::string_view a, std::string_view b);

}  // namespace uvy::dev
