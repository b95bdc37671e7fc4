#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/config/app_context.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/bridge/bridge.hpp"

// The windows' pages: the web bridge serving the embedded front end, and how each page is
// opened for the person at the machine.
namespace uvy::app {

enum class PageOpening : std::uint8_t {
  Print,    // one line per window address on standard output: "window <label> <url>"
  Browser,  // Chromium's app mode (else the URL opener) in a graphical session, else printed
};

struct PageWindowOptions {
  PageOpening opening = PageOpening::Print;
  // Told every fresh window address instead of printing it (tests).
  std::function<void(const std::string& label, const std::string& url)> on_address;
};

// Serves `context`'s asset table under its production policy and becomes the app's page host.
shell::Result<std::shared_ptr<shell::bridge::Bridge>> attach_page_windows(
    const shell::AppHandle& app, const config::AppContext& context, PageWindowOptions options);

// The program that opens a page in Chromium's app mode, when one is installed.
std::optional<std::string> find_chromium();

// Chromium's command line for one page, with a profile folder of the application's own.
std::vector<std::string> chromium_command(const std::string& program, const std::string& url,
                                          const std::filesystem::path& profile);

}  // namespace uvy::app
