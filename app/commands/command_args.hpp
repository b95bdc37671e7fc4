#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/reader.hpp"
#include "platform/shell/command.hpp"

// How a command reads what it needs from its call: managed states first, then the arguments by
// key. Every failure is the shell's own text naming the command and the key, ready to be sent
// back as the call's rejection.
namespace uvy::app {

template <class T>
using CommandRead = std::expected<T, std::string>;

template <class T>
CommandRead<std::shared_ptr<T>> read_state(const shell::CommandCall& call, std::string_view key) {
  auto state = call.app.try_state<T>();
  if (!state) return std::unexpected(shell::missing_state_text(call.name, key));
  return state;
}

// The value under `key`, or nullptr when the key is missing (or the arguments are no object).
const json::Value* argument_value(const shell::CommandCall& call, std::string_view key);

std::string argument_error(const shell::CommandCall& call, std::string_view key,
                           std::string_view detail);

CommandRead<std::string> read_text_argument(const shell::CommandCall& call, std::string_view key);
CommandRead<bool> read_bool_argument(const shell::CommandCall& call, std::string_view key);
CommandRead<std::vector<std::string>> read_text_list_argument(const shell::CommandCall& call,
                                                              std::string_view key);
// Missing or null is none.
CommandRead<std::optional<std::string>> read_optional_text_argument(const shell::CommandCall& call,
                                                                    std::string_view key);
CommandRead<std::optional<bool>> read_optional_bool_argument(const shell::CommandCall& call,
                                                             std::string_view key);
// A whole number within the signed 64-bit range; negatives are read and left to the body.
CommandRead<std::optional<std::int64_t>> read_optional_i64_argument(const shell::CommandCall& call,
                                                                    std::string_view key);
// A non-negative whole number.
CommandRead<std::optional<std::uint64_t>> read_optional_count_argument(
    const shell::CommandCall& call, std::string_view key);

// A required record, read with its own reader; a reader that refuses repeated keys also takes
// the call's record of them.
template <class Reader>
auto read_record_argument(const shell::CommandCall& call, std::string_view key, Reader reader) {
  constexpr bool kTakesRepeated =
      std::is_invocable_v<Reader&, const json::Value&, const json::RepeatedKeys*>;
  using Read =
      std::conditional_t<kTakesRepeated,
                         std::invoke_result<Reader&, const json::Value&, const json::RepeatedKeys*>,
                         std::invoke_result<Reader&, const json::Value&>>::type;
  using Out = CommandRead<typename Read::value_type>;
  const json::Value* value = argument_value(call, key);
  if (value == nullptr) {
    return Out(std::unexpected(argument_error(call, key, json::missing_field(key).message)));
  }
  auto read = [&] {
    if constexpr (kTakesRepeated) {
      return reader(*value, &call.repeated_keys);
    } else {
      return reader(*value);
    }
  }();
  if (!read) return Out(std::unexpected(argument_error(call, key, read.error().message)));
  return Out(std::move(*read));
}

// Answers the call with the shell's failure text; the resolver is spent afterwards.
void refuse_call(shell::CommandCall& call, const std::string& text);

}  // namespace uvy::app
