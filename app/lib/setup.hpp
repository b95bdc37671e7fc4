#pragma once

#include "app/lib/run_app.hpp"
#include "platform/shell/app.hpp"

namespace uvy::app {

// The setup step: brings the stores, threads, tasks, menu-bar item and shortcut into being, in
// a fixed order, once the plugins are set up and the configured windows exist.
shell::Result<void> setup_app(shell::App& app, const RunOptions& options);

}  // namespace uvy::app
