#pragma once

#include <memory>
#include <string_view>

#include "app/config/access.hpp"
#include "app/config/app_context.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/config.hpp"

// What the shell takes from the application context: its configuration value and the access
// gate in front of the command router.
namespace uvy::app::config {

shell::WindowConfig to_shell_window(const WindowDefinition& definition);

// Identifier, product name, package version, the configured windows and the plugin settings.
shell::AppConfig to_shell_config(const AppContext& context);

// Wraps the command router: each call first passes the access gate; a refused one is answered
// with "Command <name> not allowed by ACL" and never reaches the router. A call from a page is
// tested with the origin its request gave, against the origin the bridge serves that window under
// (port included); a call from no page counts as local. The window's label also stands for its
// single web view. Allowed plugin commands go to the shell's own handlers with their grants;
// those it does not know get its unknown-command answer.
shell::InvokeHandler gate_invoke_handler(std::shared_ptr<const AccessTable> table,
                                         shell::InvokeHandler router);

}  // namespace uvy::app::config
