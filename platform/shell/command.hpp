#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/document.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/types.hpp"

namespace uvy::shell {

// A front-end call as the bridge hands it to the shell.
struct InvokeRequest {
  std::string name;
  Json args = Json::object();
  std::string window_label;  // set by the shell from the page's ticket, never by the page
  // The objects of `args` that held a key twice, as the bridge read the body; records that
  // refuse a repeated key look here.
  json::RepeatedKeys repeated_keys;
  // The calling page's origin as its request gave it, and the origin the bridge serves that
  // window under; both empty for calls that come from no page (tests, native code).
  std::string page_origin;
  std::string served_origin;
};

// A grant that let a plugin command through, as its handler reads it.
struct CommandGrantRef {
  std::optional<std::uint64_t> scope_id;
};

// The one answer of a call: a JSON success, a JSON failure or raw bytes.
struct InvokeResponse {
  struct Ok {
    Json value;
  };
  struct Err {
    Json value;
  };
  struct Bytes {
    std::vector<std::uint8_t> data;
  };
  std::variant<Ok, Err, Bytes> body;

  bool is_ok() const { return !std::holds_alternative<Err>(body); }
  // The JSON of an Ok or Err answer; null for bytes.
  const Json& json() const;
};

// Answers one call exactly once, from any thread. Move-only; dropped unanswered, it answers a
// failure, so the page never waits forever.
class Resolver {
 public:
  Resolver() = default;
  Resolver(std::string command, std::function<void(InvokeResponse)> on_answer);
  Resolver(Resolver&&) noexcept = default;
  Resolver& operator=(Resolver&& other) noexcept;
  ~Resolver();

  // Each is false (and does nothing) when this resolver has already answered or was moved from.
  bool resolve(Json value);
  bool reject(Json value);
  bool resolve_bytes(std::vector<std::uint8_t> data);
  bool answered() const { return !on_answer_; }

 private:
  bool answer(InvokeResponse response);
  std::string command_;
  std::function<void(InvokeResponse)> on_answer_;
};

// A channel the page passed as a command argument. Copyable; send fails once the page is gone.
class Channel {
 public:
  std::uint64_t id() const { return id_; }
  Result<void> send(std::string json_text) const;

 private:
  friend class CommandCall;
  Channel(Window window, std::uint64_t id) : window_(std::move(window)), id_(id) {}
  Window window_;
  std::uint64_t id_;
};

// One command call delivered to the invoke handler.
class CommandCall {
 public:
  CommandCall(AppHandle app, InvokeRequest request, Resolver resolver)
      : app(std::move(app)),
        name(std::move(request.name)),
        args(std::move(request.args)),
        window_label(std::move(request.window_label)),
        repeated_keys(std::move(request.repeated_keys)),
        page_origin(std::move(request.page_origin)),
        served_origin(std::move(request.served_origin)),
        resolver(std::move(resolver)) {}

  // The channel the argument `key` stands for; the argument error text when it is none.
  Result<Channel> channel(std::string_view key) const;

  AppHandle app;
  std::string name;
  Json args;
  std::string window_label;
  json::RepeatedKeys repeated_keys;
  std::string page_origin;
  std::string served_origin;
  // For a plugin command: the grants that allowed it, in stored order.
  std::vector<CommandGrantRef> grants;
  Resolver resolver;
};

// The shell's own handlers of the plugin commands a page may call ("plugin:window|hide", ...):
// true when it took the call. Unknown keys are left to the caller.
bool plugin_command_handler(CommandCall& call);

// The shell's own error texts.
std::string unknown_command_text(std::string_view command);
std::string missing_state_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view detail);
std::string dropped_resolver_text(std::string_view command);

}  // namespace uvy::shell
