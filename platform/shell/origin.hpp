#pragma once

#include <string_view>

namespace uvy::shell {

// Where the shell serves the embedded front end: its own page scheme on the loopback host name,
// and the http form of the same origin on a fixed name under the loopback domain. Pages check
// navigations against these.
inline constexpr std::string_view kPageScheme = "uvy-app";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kLocalHostName = "uvy-app.localhost";

// The version of this shell, as the front end may ask for it.
inline constexpr std::string_view kShellVersion = "1.0.0";

}  // namespace uvy::shell
