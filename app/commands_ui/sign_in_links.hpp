#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "platform/shell/app.hpp"

// Where the shell meets the sign-in: opened links, and the browser for a Google sign-in.
namespace uvy::app {

inline constexpr std::string_view kSignInRefusedEvent = "sign-in://refused";

// The listener of "deep-link://new-url": one sign-in task per URL of a JSON array of URL texts;
// any other payload is ignored.
void on_deep_link_urls(const shell::AppHandle& app, const shell::Json& payload);

// Completes a Google sign-in with its link; shows the main window either way, and tells it when
// the service refused the link.
boost::asio::awaitable<void> handle_sign_in_link(shell::AppHandle app, std::string link);

}  // namespace uvy::app
