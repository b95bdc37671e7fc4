#pragma once

#include <memory>
#include <string_view>

namespace uvy::app {

// The front end's channel for the level meter: one JSON text per message.
class LevelChannel {
 public:
  virtual ~LevelChannel() = default;
  // False once the page that gave the channel is gone; callers ignore it.
  virtual bool send(std::string_view json) = 0;
};

using LevelChannelPtr = std::shared_ptr<LevelChannel>;

}  // namespace uvy::app
