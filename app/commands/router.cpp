#include "app/commands/router.hpp"

#include "app/commands/command_args.hpp"
#include "app/commands/command_table.hpp"
#include "platform/runtime/runtime.hpp"

namespace uvy::app {

bool route_command(shell::CommandCall& call) {
  return is_ui_command(call.name) ? ui_command_handler(call) : main_command_handler(call);
}

bool is_ui_command(std::string_view name) {
  return name == "session_status" || name == "sign_in_code" || name == "sign_in_token" ||
         name == "sign_in_google" || name == "sign_out" || name == "api_fetch" ||
         name == "open_external" || name == "window_show" || name == "app_info";
}

void dispatch_command(const CommandEntry& entry, shell::CommandCall& call) {
  if (entry.run_inline != nullptr) {
    entry.run_inline(call);
    return;
  }
  auto runtime = call.app.runtime();
  if (!runtime) {
    refuse_call(call, "command " + call.name + " can't start: the runtime is gone");
    return;
  }
  // The task reads its states and arguments itself once it runs.
  runtime->spawn_detached(entry.run_task(std::move(call)));
}

}  // namespace uvy::app
