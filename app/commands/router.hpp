#pragma once

#include <string_view>

#include "platform/shell/command.hpp"

// The application's one invoke handler for its own commands. Start-up installs it behind the
// access gate of the generated configuration (config::gate_invoke_handler), which refuses what a
// window may not call before any command runs; the router itself decides nothing about access.
namespace uvy::app {

// Sends the call to the UI-bridge handler or to the main one; false when the name is unknown
// (the call is left unanswered, and the shell answers it as an unknown command).
bool route_command(shell::CommandCall& call);

// Exactly the nine UI-bridge commands, which fail with an IpcError object.
bool is_ui_command(std::string_view name);

bool ui_command_handler(shell::CommandCall& call);
// The thirty-two main commands, which fail with a short text code.
bool main_command_handler(shell::CommandCall& call);

}  // namespace uvy::app
