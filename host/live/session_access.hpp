#pragma once
// Stand-in until the session store lands.
#include <cstdint>
#include <string>
namespace uvy::host {
struct AccessGrant {
  std::string access_token;
  std::string user_id;
  std::uint64_t generation = 0;
};
}  // namespace uvy::host
