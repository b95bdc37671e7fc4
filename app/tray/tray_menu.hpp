#pragma once

#include <atomic>

#include "platform/shell/menu.hpp"

namespace uvy::app {

// The menu-bar menu's managed state. The update loop inserts its item into `menu` once, and
// `update_offered` (set by an atomic swap) keeps it to once per process.
struct TrayMenu {
  shell::Menu menu;
  std::atomic<bool> update_offered{false};
};

}  // namespace uvy::app
