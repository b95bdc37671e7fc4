#include "platform/shell/command.hpp"

#include <charconv>

#include "platform/shell/detail/core.hpp"

namespace uvy::shell {

namespace {
constexpr std::string_view kChannelPrefix = "__channel__:";
}

const Json& InvokeResponse::json() const {
  static const Json kNull;
  if (const auto* ok = std::get_if<Ok>(&body)) return ok->value;
  if (const auto* err = std::get_if<Err>(&body)) return err->value;
  return kNull;
}

Resolver::Resolver(std::string command, std::function<void(InvokeResponse)> on_answer)
    : command_(std::move(command)), on_answer_(std::move(on_answer)) {}

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    answer(InvokeResponse{InvokeResponse::Err{Json(dropped_resolver_text(command_))}});
    command_ = std::move(other.command_);
    on_answer_ = std::exchange(other.on_answer_, nullptr);
  }
  return *this;
}

Resolver::~Resolver() {
  answer(InvokeResponse{InvokeResponse::Err{Json(dropped_resolver_text(command_))}});
}

bool Resolver::answer(InvokeResponse response) {
  auto callback = std::exchange(on_answer_, nullptr);
  if (!callback) return false;
  callback(std::move(response));
  return true;
}

bool Resolver::resolve(Json value) {
  return answer(InvokeResponse{InvokeResponse::Ok{std::move(value)}});
}
bool Resolver::reject(Json value) {
  return answer(InvokeResponse{InvokeResponse::Err{std::move(value)}});
}
bool Resolver::resolve_bytes(std::vector<std::uint8_t> data) {
  return answer(InvokeResponse{InvokeResponse::Bytes{std::move(data)}});
}

Result<void> Channel::send(std::string json_text) const {
  std::shared_ptr<PageSink> page;
  {
    std::lock_guard lock(window_.core_->mutex);
    if (!window_.state_->destroyed) page = window_.state_->page;
  }
  if (!page || !page->is_open()) return std::unexpected(std::string("the channel's page is gone"));
  if (!page->deliver_channel(id_, json_text)) {
    return std::unexpected(std::string("the channel's page is gone"));
  }
  return {};
}

Result<Channel> CommandCall::channel(std::string_view key) const {
  auto fail = [&](std::string_view detail) -> Result<Channel> {
    return std::unexpected(invalid_argument_text(name, key, detail));
  };
  if (!args.is_object()) return fail("the arguments are not an object");
  auto found = args.find(std::string(key));
  if (found == args.end() || !found->is_string()) return fail("expected a channel");
  const auto& text = found->get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return fail("expected a channel");
  std::uint64_t id = 0;
  const char* begin = text.data() + kChannelPrefix.size();
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(begin, end, id);
  if (error != std::errc() || at != end || begin == end) return fail("expected a channel");
  auto window = app.get_window(window_label);
  if (!window) return fail("the calling window is gone");
  {
    std::lock_guard lock(window->core_->mutex);
    if (!window->state_->channels.contains(id)) return fail("no such channel");
  }
  return Channel(*window, id);
}

std::string unknown_command_text(std::string_view command) {
  return "unknown command: " + std::string(command);
}

std::string missing_state_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " needs the state `" + std::string(key) +
         "`, which is not managed";
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view detail) {
  return "command " + std::string(command) + ": argument `" + std::string(key) +
         "` is invalid: " + std::string(detail);
}

std::string dropped_resolver_text(std::string_view command) {
  return "command " + std::string(command) + " was dropped without an answer";
}

}  // namespace uvy::shell
