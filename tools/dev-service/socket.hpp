#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/dev-service/answer.hpp"

namespace uvy::dev {

// What the server does on an open WebSocket, one step at a time.
namespace ws {
// A text or binary message; `fragment_bytes` > 0 splits it into frames of at most that size,
// otherwise it goes out as one frame whatever its size.
struct Text {
  std::string data;
  std::size_t fragment_bytes = 0;
};
struct Binary {
  std::string data;
  std::size_t fragment_bytes = 0;
};
// Bytes written as they are, past the WebSocket framing (invalid frames, garbage).
struct Raw {
  std::string bytes;
};
// A close frame with that code and reason, or with an empty payload when there is no code. The
// server then waits up to a second for the client's close frame and drops the connection.
struct Close {
  std::optional<std::uint16_t> code;
  std::string reason;
};
struct Pause {
  std::chrono::milliseconds duration;
};
// Closes the TCP connection without a close frame.
struct Drop {};
}  // namespace ws

using WsStep = std::variant<ws::Text, ws::Binary, ws::Raw, ws::Close, ws::Pause, ws::Drop>;

// How the server answers one WebSocket upgrade request.
struct WsScript {
  enum class Handshake : std::uint8_t { Accept, Refuse, Never };
  Handshake handshake = Handshake::Accept;
  Answer refusal;             // the HTTP answer of a refused upgrade
  std::vector<WsStep> steps;  // run in order once the socket is open

  static WsScript accept(std::vector<WsStep> steps = {});
  static WsScript refuse(Answer answer);
  // The upgrade request is read and recorded; no answer is ever written.
  static WsScript never_handshake();
};

// A frame as a server sends it (unmasked): `first_byte` holds FIN, RSV1-3 and the opcode.
std::string frame_bytes(std::uint8_t first_byte, std::string_view payload);
// A close frame's bytes: with code and reason, or an empty payload.
std::string close_frame_bytes(std::optional<std::uint16_t> code, std::string_view reason = {});

struct WsMessage {
  bool text = true;
  std::string data;
  bool operator==(const WsMessage&) const = default;
};

// The server's side of one accepted WebSocket. Tests hold it to push steps while the socket is
// open and to read what the client sent. Thread-safe.
class WsPeer {
 public:
  explicit WsPeer(RecordedRequest request);

  const RecordedRequest& request() const { return request_; }

  // Queued behind any steps not yet done; ignored once the connection has ended.
  void perform(WsStep step);
  void send_text(std::string text) { perform(ws::Text{std::move(text)}); }
  void send_binary(std::string bytes) { perform(ws::Binary{std::move(bytes)}); }
  void close(std::uint16_t code, std::string reason = {}) {
    perform(ws::Close{code, std::move(reason)});
  }
  void close_empty() { perform(ws::Close{}); }
  void drop() { perform(ws::Drop{}); }

  std::vector<WsMessage> received() const;
  bool wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const;
  // The code of the client's close frame (1005 when it had none), once one arrived.
  std::optional<std::uint16_t> client_close_code() const;
  bool ended() const;
  bool wait_ended(std::chrono::milliseconds timeout) const;

  // Server side.
  void attach(std::function<void(WsStep)> sink);
  void note_message(bool text, std::string data);
  void note_client_close(std::uint16_t code);
  void note_ended();

 private:
  const RecordedRequest request_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::function<void(WsStep)> sink_;
  std::vector<WsMessage> received_;
  std::optional<std::uint16_t> client_close_code_;
  bool ended_ = false;
};

}  // namespace uvy::dev
