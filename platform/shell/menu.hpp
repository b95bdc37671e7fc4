#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/types.hpp"

namespace uvy::shell {

class AppHandle;
namespace detail {
struct Core;
struct MenuNode;
struct TrayState;
}  // namespace detail

// One entry of a menu: an item, a submenu or a separator. A shared handle: changes made through
// any copy show in the menu that holds it. Thread-safe.
class MenuItem {
 public:
  enum class Kind : std::uint8_t { Item, Submenu, Separator };

  static MenuItem item(std::string id, std::string text, bool enabled = true);
  static MenuItem submenu(std::string id, std::string text, bool enabled = true);
  static MenuItem separator();

  Kind kind() const;
  std::string id() const;
  std::string text() const;
  bool is_enabled() const;
  Result<void> set_text(std::string text) const;
  Result<void> set_enabled(bool enabled) const;

  // Submenu entries (fail on items and separators).
  Result<void> append(const MenuItem& entry) const;
  Result<void> insert(const MenuItem& entry, std::size_t position) const;
  Result<void> remove(const MenuItem& entry) const;
  std::vector<MenuItem> items() const;
  // Searches this entry's subtree by id, depth first.
  std::optional<MenuItem> find(std::string_view id) const;

  // Test switch: every change through this entry fails while set.
  void set_failure(std::optional<std::string> message = "menu operation failed") const;

  bool operator==(const MenuItem& other) const { return node_ == other.node_; }

 private:
  friend class Menu;
  friend class TrayIcon;
  explicit MenuItem(std::shared_ptr<detail::MenuNode> node) : node_(std::move(node)) {}
  std::shared_ptr<detail::MenuNode> node_;
};

// A top-level menu (the menu-bar icon's). Shared and thread-safe like MenuItem.
class Menu {
 public:
  Menu();
  Result<void> append(const MenuItem& entry) const;
  Result<void> insert(const MenuItem& entry, std::size_t position) const;
  Result<void> remove(const MenuItem& entry) const;
  std::vector<MenuItem> items() const;
  std::optional<MenuItem> find(std::string_view id) const;
  // Labels of the top-level entries in order, separators as "---" (for tests and logs).
  std::vector<std::string> texts() const;
  void set_failure(std::optional<std::string> message = "menu operation failed") const;

  bool operator==(const Menu& other) const { return root_ == other.root_; }

 private:
  friend class TrayIcon;
  MenuItem root_;
};

struct MenuEvent {
  std::string id;  // the clicked item's id
};

enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class MouseButtonState : std::uint8_t { Up, Down };

struct TrayIconEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;
  PhysicalPosition position;  // the pointer
  PhysicalRect rect;          // the icon
};

// An RGBA bitmap.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Image&) const = default;
};

using MenuEventHandler = std::function<void(AppHandle&, const MenuEvent&)>;
using TrayIconEventHandler = std::function<void(AppHandle&, const TrayIconEvent&)>;

struct TrayIconOptions {
  std::string id;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<Image> icon;
  bool icon_as_template = false;
  std::optional<Menu> menu;
  bool menu_on_left_click = true;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_tray_icon_event;
};

// A menu-bar icon. Shared and thread-safe; its handlers run on the main thread.
class TrayIcon {
 public:
  std::string id() const;
  std::optional<std::string> tooltip() const;
  std::optional<std::string> title() const;
  std::optional<Image> icon() const;
  bool icon_is_template() const;
  std::optional<Menu> menu() const;
  bool menu_on_left_click() const;

  Result<void> set_tooltip(std::optional<std::string> tooltip) const;
  Result<void> set_title(std::optional<std::string> title) const;
  Result<void> set_icon(std::optional<Image> icon) const;
  Result<void> set_icon_as_template(bool on) const;
  Result<void> set_menu(std::optional<Menu> menu) const;

  // Test injection, as the desktop would deliver them: the handler runs on the main thread and
  // the call returns after it. A click on a missing or disabled item fails.
  Result<void> click_menu_item(std::string_view id) const;
  Result<void> send_icon_event(TrayIconEvent event) const;

  void set_failure(std::optional<std::string> message = "tray operation failed") const;

 private:
  friend struct detail::Core;
  TrayIcon(std::shared_ptr<detail::Core> core, std::shared_ptr<detail::TrayState> state)
      : core_(std::move(core)), state_(std::move(state)) {}
  std::shared_ptr<detail::Core> core_;
  std::shared_ptr<detail::TrayState> state_;
};

}  // namespace uvy::shell
