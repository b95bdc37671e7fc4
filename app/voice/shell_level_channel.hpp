#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "app/voice/level_channel.hpp"
#include "platform/shell/command.hpp"

namespace uvy::app {

// The `onLevel` argument of `voice_start`: a channel to the calling page.
class ShellLevelChannel final : public LevelChannel {
 public:
  explicit ShellLevelChannel(shell::Channel channel) : channel_(std::move(channel)) {}

  bool send(std::string_view json) override { return channel_.send(std::string(json)).has_value(); }

 private:
  shell::Channel channel_;
};

}  // namespace uvy::app
