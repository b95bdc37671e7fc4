#include "app/commands/platform_commands.hpp"

#include <functional>
#include <string>

#include "app/commands/command_args.hpp"
#include "app/platform/macos/wifi.hpp"
#include "platform/os/desktop.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/plugins/opener.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::app {

using boost::asio::awaitable;

void fail_with_code(shell::CommandCall& call, std::string_view code) {
  call.resolver.reject(shell::Json(std::string(code)));
}

awaitable<void> run_wifi_status(shell::CommandCall call) {
  auto desktop = read_state<os::DesktopServices>(call, kDesktopStateKey);
  if (!desktop) co_return refuse_call(call, desktop.error());
  auto runtime = call.app.runtime();
  auto answer = co_await wifi_status(*runtime, (*desktop)->location, (*desktop)->wifi);
  if (!answer) co_return fail_with_code(call, answer.error());
  call.resolver.resolve(wifi_status_json(*answer));
}

awaitable<void> run_wifi_allow(shell::CommandCall call) {
  auto desktop = read_state<os::DesktopServices>(call, kDesktopStateKey);
  if (!desktop) co_return refuse_call(call, desktop.error());
  auto answer = co_await wifi_allow(call.app, (*desktop)->location, (*desktop)->wifi);
  if (!answer) co_return fail_with_code(call, answer.error());
  call.resolver.resolve(wifi_status_json(*answer));
}

void run_wifi_open_settings(shell::CommandCall& call) {
  auto opener = call.app.try_state<shell::UrlOpener>();
  if (!opener) return fail_with_code(call, kSettingsUnavailable);
  auto opened = wifi_open_settings(*opener);
  if (!opened) return fail_with_code(call, opened.error());
  call.resolver.resolve(nullptr);
}

void run_accessibility_status(shell::CommandCall& call) {
  auto desktop = read_state<os::DesktopServices>(call, kDesktopStateKey);
  if (!desktop) return refuse_call(call, desktop.error());
  call.resolver.resolve((*desktop)->accessibility.is_process_trusted());
}

void run_accessibility_request(shell::CommandCall& call) {
  auto desktop = read_state<os::DesktopServices>(call, kDesktopStateKey);
  if (!desktop) return refuse_call(call, desktop.error());
  // The system shows its own question while the program is not trusted; the answer is at once.
  call.resolver.resolve((*desktop)->accessibility.is_process_trusted_with_prompt(true));
}

}  // namespace uvy::app
