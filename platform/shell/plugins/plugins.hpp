#pragma once

// The shell's own plugins, in the order start-up registers them (the global shortcuts, slot 8,
// come with the shell core; the updater, slot 10, with the update loop).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/shell/plugins/autostart.hpp"
#include "platform/shell/plugins/deep_link.hpp"
#include "platform/shell/plugins/opener.hpp"
#include "platform/shell/plugins/os_info.hpp"
#include "platform/shell/plugins/positioner.hpp"
#include "platform/shell/plugins/single_instance.hpp"
#include "platform/shell/plugins/store.hpp"
#include "platform/shell/plugins/updater.hpp"

namespace uvy::shell {

// 1. Single instance. The handler runs on the main thread with a later launch's arguments
// (program path first) and working folder.
using SecondInstanceHandler =
    std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)>;

struct SingleInstanceOptions {
  // Where the socket lives; by default under XDG_RUNTIME_DIR, named after the identifier.
  std::optional<std::filesystem::path> dir;
  // What a later launch does once its launch is handed over. By default the process ends with
  // exit code 0; a test can make the build fail with a text instead.
  std::function<Result<void>()> on_handed_over;
  // How long a later launch keeps trying to hand over before it gives up and fails the build
  // with the reason; the default suits a copy that is busy or ending.
  std::optional<std::chrono::milliseconds> patience;
};

struct SingleInstanceState {
  std::unique_ptr<InstanceListener> listener;
};

Plugin single_instance_plugin(SecondInstanceHandler handler, SingleInstanceOptions options = {});

// 2. Link schemes: the schemes come from the "deep-link" plugin settings
// ({"desktop": {"schemes": [...]}}). Links of the first launch and of later launches are emitted
// as "deep-link://new-url" with a JSON array of the URL texts; links that arrive before anyone
// listens are kept for the first listener.
struct DeepLinkState {
  std::vector<std::string> schemes;
  DeepLinkQueue queue;
};

Plugin deep_link_plugin();

// Registers a native listener of "deep-link://new-url" and hands it the links kept so far.
// Without it, kept links go out once the application is ready (after the setup step).
ListenerId listen_deep_links(const AppHandle& app, Listener listener);

// Takes the links of `args` (a launch's arguments) into the queue.
void take_deep_links(const AppHandle& app, const std::vector<std::string>& args);

// 3. Logging: standard output, then "<product name>.log" in the log folder, 40000 bytes.
Plugin log_plugin();

// 4. Key-value store: one shared store per name, in the data folder, saved 100 ms after the
// last change.
Plugin store_plugin();
std::expected<std::shared_ptr<Store>, std::string> open_store(const AppHandle& app,
                                                              std::string_view name);

// 5. Operating-system facts.
Plugin os_plugin();

// 6. Process control: exit and restart are the shell core's own; the plugin adds nothing.
Plugin process_plugin();

// 7. Launch at login with these launch arguments. The entry folder defaults to the XDG
// autostart folder.
Plugin autostart_plugin(std::vector<std::string> args,
                        std::optional<std::filesystem::path> dir = std::nullopt);

// 9. Positioning near the menu-bar icon.
Plugin positioner_plugin();
// Replaces the kept icon rectangle.
void set_tray_icon_rect(const AppHandle& app, PhysicalRect rect);
// Moves `window` under the icon; fails when no rectangle is known or moving fails.
Result<void> move_window_under_tray_icon(const AppHandle& app, const Window& window);

// 11. URL opener; by default xdg-open.
Plugin opener_plugin(std::shared_ptr<UrlOpener> opener = std::make_shared<SpawnOpener>());
Result<void> open_url(const AppHandle& app, std::string_view url);

}  // namespace uvy::shell
