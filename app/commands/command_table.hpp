#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/shell/command.hpp"

// One group's commands, found by the name's length and then its bytes, without allocating.
namespace uvy::app {

enum class CommandRuns : std::uint8_t {
  Inline,        // to completion inside the router call
  Task,          // as a task on the runtime; the task answers
  TaskBlocking,  // the same, its system calls on the runtime's blocking pool
};

using InlineBody = void (*)(shell::CommandCall& call);
using TaskBody = boost::asio::awaitable<void> (*)(shell::CommandCall call);

struct CommandEntry {
  std::string_view name;
  CommandRuns runs = CommandRuns::Inline;
  InlineBody run_inline = nullptr;
  TaskBody run_task = nullptr;
};

constexpr CommandEntry inline_command(std::string_view name, InlineBody body) {
  return {name, CommandRuns::Inline, body, nullptr};
}
constexpr CommandEntry task_command(std::string_view name, TaskBody body,
                                    CommandRuns runs = CommandRuns::Task) {
  return {name, runs, nullptr, body};
}

inline constexpr std::size_t kLongestCommandName = 48;

template <std::size_t N>
class CommandTable {
 public:
  // Keeps the entries ordered by name length (stable), with the first index of each length.
  consteval explicit CommandTable(std::array<CommandEntry, N> entries) : entries_(entries) {
    for (std::size_t i = 1; i < N; ++i) {
      for (std::size_t j = i; j > 0 && entries_[j].name.size() < entries_[j - 1].name.size(); --j) {
        const CommandEntry moved = entries_[j];
        entries_[j] = entries_[j - 1];
        entries_[j - 1] = moved;
      }
    }
    std::size_t at = 0;
    for (std::size_t length = 0; length <= kLongestCommandName + 1; ++length) {
      while (at < N && entries_[at].name.size() < length) ++at;
      first_[length] = static_cast<std::uint8_t>(at);
    }
  }

  const CommandEntry* find(std::string_view name) const {
    if (name.size() > kLongestCommandName) return nullptr;
    for (std::size_t i = first_[name.size()]; i < first_[name.size() + 1]; ++i) {
      if (entries_[i].name == name) return &entries_[i];
    }
    return nullptr;
  }

  const std::array<CommandEntry, N>& entries() const { return entries_; }

 private:
  std::array<CommandEntry, N> entries_;
  std::array<std::uint8_t, kLongestCommandName + 2> first_{};
};

// Runs the entry's body inline, or moves the call into its task on the app's runtime.
void dispatch_command(const CommandEntry& entry, shell::CommandCall& call);

}  // namespace uvy::app
