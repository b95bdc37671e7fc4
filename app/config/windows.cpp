#include "app/config/windows.hpp"

#include "app/config/tables.hpp"

namespace uvy::app::config {

std::vector<WindowDefinition> configured_windows() {
  std::vector<WindowDefinition> out;
  tables::fill_window_definitions(out);
  return out;
}

const WindowDefinition* find_window_definition(std::span<const WindowDefinition> windows,
                                               std::string_view label) {
  for (const auto& window : windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

}  // namespace uvy::app::config
