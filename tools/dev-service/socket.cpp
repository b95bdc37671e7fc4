#include "tools/dev-service/socket.hpp"

namespace uvy::dev {

WsScript WsScript::accept(std::vector<WsStep> steps) {
  WsScript script;
  script.steps = std::move(steps);
  return script;
}

WsScript WsScript::refuse(Answer answer) {
  WsScript script;
  script.handshake = Handshake::Refuse;
  script.refusal = std::move(answer);
  return script;
}

WsScript WsScript::never_handshake() {
  WsScript script;
  script.handshake = Handshake::Never;
  return script;
}

std::string frame_bytes(std::uint8_t first_byte, std::string_view payload) {
  std::string out;
  out.push_back(static_cast<char>(first_byte));
  const std::uint64_t size = payload.size();
  if (size < 126) {
    out.push_back(static_cast<char>(size));
  } else if (size <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
  }
  out.append(payload);
  return out;
}

std::string close_frame_bytes(std::optional<std::uint16_t> code, std::string_view reason) {
  std::string payload;
  if (code) {
    payload.push_back(static_cast<char>(*code >> 8));
    payload.push_back(static_cast<char>(*code & 0xFF));
    payload.append(reason);
  }
  return frame_bytes(0x88, payload);
}

WsPeer::WsPeer(RecordedRequest request) : request_(std::move(request)) {}

void WsPeer::perform(WsStep step) {
  std::lock_guard lock(mutex_);
  if (sink_) sink_(std::move(step));
}

std::vector<WsMessage> WsPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool WsPeer::wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

std::optional<std::uint16_t> WsPeer::client_close_code() const {
  std::lock_guard lock(mutex_);
  return client_close_code_;
}

bool WsPeer::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool WsPeer::wait_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

void WsPeer::attach(std::function<void(WsStep)> sink) {
  std::lock_guard lock(mutex_);
  if (!ended_) sink_ = std::move(sink);
}

void WsPeer::note_message(bool text, std::string data) {
  {
    std::lock_guard lock(mutex_);
    received_.push_back({text, std::move(data)});
  }
  changed_.notify_all();
}

void WsPeer::note_client_close(std::uint16_t code) {
  {
    std::lock_guard lock(mutex_);
    client_close_code_ = code;
  }
  changed_.notify_all();
}

void WsPeer::note_ended() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    sink_ = nullptr;
  }
  changed_.notify_all();
}

}  // namespace uvy::dev
