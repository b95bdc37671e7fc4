#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "platform/shell/command.hpp"

// The main commands over the operating system's Wi-Fi, location and accessibility services.
namespace uvy::app {

// The state under which start-up manages the desktop services (os::DesktopServices) that these
// commands call.
inline constexpr std::string_view kDesktopStateKey = "desktop";

// A main command's failure: its code as a JSON string.
void fail_with_code(shell::CommandCall& call, std::string_view code);

boost::asio::awaitable<void> run_wifi_status(shell::CommandCall call);
boost::asio::awaitable<void> run_wifi_allow(shell::CommandCall call);
void run_wifi_open_settings(shell::CommandCall& call);
void run_accessibility_status(shell::CommandCall& call);
void run_accessibility_request(shell::CommandCall& call);

}  // namespace uvy::app
