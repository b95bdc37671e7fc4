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
// with "Command <name> not allowed by ACL" and never reaches the router. Calls reach the shell
// only from the application's own pages (the web bridge refuses foreign origins and fixes each
// page's window label), so they are tested as local, with the window's label also standing for
// its single web view.
shell::InvokeHandler gate_invoke_handler(std::shared_ptr<const AccessTable> table,
                                         shell::InvokeHandler router);

}  // namespace uvy::app::config
