#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/assets.hpp"
#include "app/lib/page_windows.hpp"
#include "platform/os/audio_input.hpp"
#include "platform/os/credential_store.hpp"
#include "platform/os/desktop.hpp"
#include "platform/os/microphone_access.hpp"
#include "platform/os/notification_center.hpp"
#include "platform/os/time_zone.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/plugins/opener.hpp"

// Start-up: the shell with its twelve plugins, the command router, the setup step and the main
// window's close rule, built from the generated configuration and run until the app ends.
namespace uvy::app {

// The operating system as the application sees it. The program fills it with the simulated
// desktop and the Linux back ends; tests with their own doubles. Every pointer must outlive the
// application.
struct PlatformServices {
  os::DesktopServices* desktop = nullptr;
  std::shared_ptr<os::NotificationCenter> notifications;
  std::shared_ptr<os::MicrophoneAccess> microphone_access;
  std::shared_ptr<os::AudioInput> audio_input;
  // The system keychain; none, or one that cannot be opened, gives an in-memory session.
  std::function<std::shared_ptr<os::CredentialStore>()> open_keychain;
  std::shared_ptr<shell::UrlOpener> opener;
  // The system time zone ("Until tomorrow"); none counts as UTC.
  std::shared_ptr<os::TimeZone> time_zone;
};

struct RunOptions {
  PlatformServices platform;
  // None: this process's own.
  std::optional<std::vector<std::string>> args;
  // None: the XDG folders under the identifier.
  shell::AppPaths paths;
  // None: the build's; tests give the dev service's address on any port.
  std::optional<std::string> base_url;
  // Where the single-instance socket lives (tests); none: under XDG_RUNTIME_DIR.
  std::optional<std::filesystem::path> instance_dir;
  // The front end the windows' pages come from; none: the one built into the program.
  std::optional<config::AssetTable> assets;
  // How the windows' pages are opened.
  PageWindowOptions pages;
  // Called on the main thread once the setup step has run (tests and the program's scenario).
  std::function<void(shell::AppHandle&)> on_ready;
};

// Returns the process's exit code: 0 after a normal exit, 1 when start-up failed (its text is
// logged and written to standard error), 101 when the configuration failed in its thread.
int run_app(RunOptions options);

}  // namespace uvy::app
