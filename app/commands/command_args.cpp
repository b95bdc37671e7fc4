#include "app/commands/command_args.hpp"

namespace uvy::app {
namespace {

template <class T>
CommandRead<T> read_required(const shell::CommandCall& call, std::string_view key) {
  const json::Value* value = argument_value(call, key);
  if (value == nullptr) {
    return std::unexpected(argument_error(call, key, json::missing_field(key).message));
  }
  auto read = json::get<T>(*value);
  if (!read) return std::unexpected(argument_error(call, key, read.error().message));
  return std::move(*read);
}

template <class T>
CommandRead<std::optional<T>> read_optional(const shell::CommandCall& call, std::string_view key) {
  const json::Value* value = argument_value(call, key);
  if (value == nullptr) return std::optional<T>{};
  auto read = json::get<std::optional<T>>(*value);
  if (!read) return std::unexpected(argument_error(call, key, read.error().message));
  return std::move(*read);
}

}  // namespace

const json::Value* argument_value(const shell::CommandCall& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto found = call.args.find(key);
  if (found == call.args.end()) return nullptr;
  return &*found;
}

std::string argument_error(const shell::CommandCall& call, std::string_view key,
                           std::string_view detail) {
  return shell::invalid_argument_text(call.name, key, detail);
}

CommandRead<std::string> read_text_argument(const shell::CommandCall& call, std::string_view key) {
  return read_required<std::string>(call, key);
}

CommandRead<bool> read_bool_argument(const shell::CommandCall& call, std::string_view key) {
  return read_required<bool>(call, key);
}

CommandRead<std::vector<std::string>> read_text_list_argument(const shell::CommandCall& call,
                                                              std::string_view key) {
  const json::Value* value = argument_value(call, key);
  if (value == nullptr) {
    return std::unexpected(argument_error(call, key, json::missing_field(key).message));
  }
  if (!value->is_array()) {
    return std::unexpected(
        argument_error(call, key, json::invalid_type(*value, "a sequence").message));
  }
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    auto text = json::get<std::string>(item);
    if (!text) return std::unexpected(argument_error(call, key, text.error().message));
    out.push_back(std::move(*text));
  }
  return out;
}

CommandRead<std::optional<std::string>> read_optional_text_argument(const shell::CommandCall& call,
                                                                    std::string_view key) {
  return read_optional<std::string>(call, key);
}

CommandRead<std::optional<bool>> read_optional_bool_argument(const shell::CommandCall& call,
                                                             std::string_view key) {
  return read_optional<bool>(call, key);
}

CommandRead<std::optional<std::int64_t>> read_optional_i64_argument(const shell::CommandCall& call,
                                                                    std::string_view key) {
  return read_optional<std::int64_t>(call, key);
}

CommandRead<std::optional<std::uint64_t>> read_optional_count_argument(
    const shell::CommandCall& call, std::string_view key) {
  return read_optional<std::uint64_t>(call, key);
}

void refuse_call(shell::CommandCall& call, const std::string& text) {
  call.resolver.reject(shell::Json(text));
}

}  // namespace uvy::app
