#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace uvy::host {

// An access token with the session generation at which it was read; handed back when the token
// is refused.
struct AccessGrant {
  std::string access_token;
  std::string user_id;
  std::uint64_t generation = 0;
  bool operator==(const AccessGrant&) const = default;
};

// How the application's API sender gets tokens without knowing the session store.
class SessionTokenSource {
 public:
  virtual ~SessionTokenSource() = default;

  // A token with at least a minute of validity left, or nothing when there is no usable one.
  virtual boost::asio::awaitable<std::optional<AccessGrant>> fresh_access_token() = 0;

  // After a 401: refreshes when `token` is still the current one; true when a usable session
  // exists afterwards, so the caller may send once more.
  virtual boost::asio::awaitable<bool> refresh_rejected_token(std::string token) = 0;
};

}  // namespace uvy::host
