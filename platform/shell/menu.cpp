#include "platform/shell/menu.hpp"

#include "platform/shell/app.hpp"
#include "platform/shell/detail/core.hpp"

namespace uvy::shell {

using detail::MenuNode;

namespace {

std::shared_ptr<MenuNode> make_node(MenuItem::Kind kind, std::string id, std::string text,
                                    bool enabled) {
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  node->id = std::move(id);
  node->text = std::move(text);
  node->enabled = enabled;
  return node;
}

Result<void> check_container(const MenuNode& node) {
  if (node.failure) return std::unexpected(*node.failure);
  if (node.kind != MenuItem::Kind::Submenu) {
    return std::unexpected("the menu entry \"" + node.id + "\" holds no entries");
  }
  return {};
}

bool holds(const std::shared_ptr<MenuNode>& root, const MenuNode* target) {
  if (root.get() == target) return true;
  std::vector<std::shared_ptr<MenuNode>> children;
  {
    std::lock_guard lock(root->mutex);
    children = root->children;
  }
  for (const auto& child : children) {
    if (holds(child, target)) return true;
  }
  return false;
}

Result<void> insert_into(const std::shared_ptr<MenuNode>& parent,
                         const std::shared_ptr<MenuNode>& entry, std::optional<std::size_t> at) {
  // A menu that would hold itself has no end.
  if (holds(entry, parent.get())) {
    return std::unexpected(std::string("a menu can't hold itself"));
  }
  std::lock_guard lock(parent->mutex);
  if (auto ok = check_container(*parent); !ok) return ok;
  auto position = at.value_or(parent->children.size());
  if (position > parent->children.size()) {
    return std::unexpected("position " + std::to_string(position) + " is past the menu's end (" +
                           std::to_string(parent->children.size()) + " entries)");
  }
  parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(position), entry);
  return {};
}

Result<void> remove_from(const std::shared_ptr<MenuNode>& parent,
                         const std::shared_ptr<MenuNode>& entry) {
  std::lock_guard lock(parent->mutex);
  if (auto ok = check_container(*parent); !ok) return ok;
  auto& children = parent->children;
  for (auto at = children.begin(); at != children.end(); ++at) {
    if (*at == entry) {
      children.erase(at);
      return {};
    }
  }
  return std::unexpected("the menu holds no entry \"" + entry->id + "\"");
}

std::optional<std::shared_ptr<MenuNode>> find_node(const std::shared_ptr<MenuNode>& node,
                                                   std::string_view id) {
  std::vector<std::shared_ptr<MenuNode>> children;
  {
    std::lock_guard lock(node->mutex);
    children = node->children;
  }
  for (const auto& child : children) {
    bool match;
    {
      std::lock_guard lock(child->mutex);
      match = child->kind != MenuItem::Kind::Separator && child->id == id;
    }
    if (match) return child;
    if (auto found = find_node(child, id)) return found;
  }
  return std::nullopt;
}

}  // namespace

MenuItem MenuItem::item(std::string id, std::string text, bool enabled) {
  return MenuItem(make_node(Kind::Item, std::move(id), std::move(text), enabled));
}
MenuItem MenuItem::submenu(std::string id, std::string text, bool enabled) {
  return MenuItem(make_node(Kind::Submenu, std::move(id), std::move(text), enabled));
}
MenuItem MenuItem::separator() { return MenuItem(make_node(Kind::Separator, "", "", true)); }

MenuItem::Kind MenuItem::kind() const { return node_->kind; }

std::string MenuItem::id() const {
  std::lock_guard lock(node_->mutex);
  return node_->id;
}

std::string MenuItem::text() const {
  std::lock_guard lock(node_->mutex);
  return node_->text;
}

bool MenuItem::is_enabled() const {
  std::lock_guard lock(node_->mutex);
  return node_->enabled;
}

Result<void> MenuItem::set_text(std::string text) const {
  std::lock_guard lock(node_->mutex);
  if (node_->failure) return std::unexpected(*node_->failure);
  node_->text = std::move(text);
  return {};
}

Result<void> MenuItem::set_enabled(bool enabled) const {
  std::lock_guard lock(node_->mutex);
  if (node_->failure) return std::unexpected(*node_->failure);
  node_->enabled = enabled;
  return {};
}

Result<void> MenuItem::append(const MenuItem& entry) const {
  return insert_into(node_, entry.node_, std::nullopt);
}
Result<void> MenuItem::insert(const MenuItem& entry, std::size_t position) const {
  return insert_into(node_, entry.node_, position);
}
Result<void> MenuItem::remove(const MenuItem& entry) const {
  return remove_from(node_, entry.node_);
}

std::vector<MenuItem> MenuItem::items() const {
  std::lock_guard lock(node_->mutex);
  std::vector<MenuItem> out;
  for (const auto& child : node_->children) out.push_back(MenuItem(child));
  return out;
}

std::optional<MenuItem> MenuItem::find(std::string_view id) const {
  auto found = find_node(node_, id);
  if (!found) return std::nullopt;
  return MenuItem(*found);
}

void MenuItem::set_failure(std::optional<std::string> message) const {
  std::lock_guard lock(node_->mutex);
  node_->failure = std::move(message);
}

Menu::Menu() : root_(MenuItem::submenu("", "")) {}
Result<void> Menu::append(const MenuItem& entry) const { return root_.append(entry); }
Result<void> Menu::insert(const MenuItem& entry, std::size_t position) const {
  return root_.insert(entry, position);
}
Result<void> Menu::remove(const MenuItem& entry) const { return root_.remove(entry); }
std::vector<MenuItem> Menu::items() const { return root_.items(); }
std::optional<MenuItem> Menu::find(std::string_view id) const { return root_.find(id); }
void Menu::set_failure(std::optional<std::string> message) const {
  root_.set_failure(std::move(message));
}

std::vector<std::string> Menu::texts() const {
  std::vector<std::string> out;
  for (const auto& item : items()) {
    out.push_back(item.kind() == MenuItem::Kind::Separator ? "---" : item.text());
  }
  return out;
}

// ---- TrayIcon ----

namespace {

template <class T>
Result<void> set_field(detail::TrayState& state, T& field, T value) {
  std::lock_guard lock(state.mutex);
  if (state.failure) return std::unexpected(*state.failure);
  field = std::move(value);
  return {};
}

// A disabled submenu makes everything under it unclickable.
std::optional<std::shared_ptr<MenuNode>> find_clickable(const std::shared_ptr<MenuNode>& node,
                                                        std::string_view id, bool& enabled) {
  std::vector<std::shared_ptr<MenuNode>> children;
  {
    std::lock_guard lock(node->mutex);
    children = node->children;
  }
  for (const auto& child : children) {
    bool match;
    bool child_enabled;
    bool is_submenu;
    {
      std::lock_guard lock(child->mutex);
      match = child->kind == MenuItem::Kind::Item && child->id == id;
      child_enabled = child->enabled;
      is_submenu = child->kind == MenuItem::Kind::Submenu;
    }
    if (match) {
      enabled = child_enabled;
      return child;
    }
    if (is_submenu) {
      if (auto found = find_clickable(child, id, enabled)) {
        enabled = enabled && child_enabled;
        return found;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string TrayIcon::id() const { return state_->id; }

std::optional<std::string> TrayIcon::tooltip() const {
  std::lock_guard lock(state_->mutex);
  return state_->tooltip;
}

std::optional<std::string> TrayIcon::title() const {
  std::lock_guard lock(state_->mutex);
  return state_->title;
}

std::optional<Image> TrayIcon::icon() const {
  std::lock_guard lock(state_->mutex);
  return state_->icon;
}

bool TrayIcon::icon_is_template() const {
  std::lock_guard lock(state_->mutex);
  return state_->icon_as_template;
}

std::optional<Menu> TrayIcon::menu() const {
  std::lock_guard lock(state_->mutex);
  return state_->menu;
}

bool TrayIcon::menu_on_left_click() const {
  std::lock_guard lock(state_->mutex);
  return state_->menu_on_left_click;
}

Result<void> TrayIcon::set_tooltip(std::optional<std::string> tooltip) const {
  return set_field(*state_, state_->tooltip, std::move(tooltip));
}
Result<void> TrayIcon::set_title(std::optional<std::string> title) const {
  return set_field(*state_, state_->title, std::move(title));
}
Result<void> TrayIcon::set_icon(std::optional<Image> icon) const {
  return set_field(*state_, state_->icon, std::move(icon));
}
Result<void> TrayIcon::set_icon_as_template(bool on) const {
  return set_field(*state_, state_->icon_as_template, on);
}
Result<void> TrayIcon::set_menu(std::optional<Menu> menu) const {
  return set_field(*state_, state_->menu, std::move(menu));
}

void TrayIcon::set_failure(std::optional<std::string> message) const {
  std::lock_guard lock(state_->mutex);
  state_->failure = std::move(message);
}

Result<void> TrayIcon::click_menu_item(std::string_view id) const {
  std::optional<Menu> menu;
  MenuEventHandler handler;
  {
    std::lock_guard lock(state_->mutex);
    menu = state_->menu;
    handler = state_->on_menu_event;
  }
  if (!menu) return std::unexpected("the icon \"" + state_->id + "\" has no menu");
  bool enabled = true;
  auto found = find_clickable(menu->root_.node_, id, enabled);
  if (!found) return std::unexpected("the menu has no item \"" + std::string(id) + "\"");
  if (!enabled) return std::unexpected("the menu item \"" + std::string(id) + "\" is disabled");
  if (!handler) return {};
  auto app = AppHandle(core_);
  MenuEvent event{std::string(id)};
  return app.run_on_main_wait([&] { handler(app, event); });
}

Result<void> TrayIcon::send_icon_event(TrayIconEvent event) const {
  TrayIconEventHandler handler;
  {
    std::lock_guard lock(state_->mutex);
    handler = state_->on_tray_icon_event;
  }
  if (!handler) return {};
  auto app = AppHandle(core_);
  return app.run_on_main_wait([&] { handler(app, event); });
}

// ---- building icons ----

Result<TrayIcon> AppHandle::build_tray(TrayIconOptions options) const {
  if (auto failure = core_->desktop.tray_failure()) return std::unexpected(*failure);
  auto state = std::make_shared<detail::TrayState>();
  state->id = std::move(options.id);
  state->tooltip = std::move(options.tooltip);
  state->title = std::move(options.title);
  state->icon = std::move(options.icon);
  state->icon_as_template = options.icon_as_template;
  state->menu = std::move(options.menu);
  state->menu_on_left_click = options.menu_on_left_click;
  state->on_menu_event = std::move(options.on_menu_event);
  state->on_tray_icon_event = std::move(options.on_tray_icon_event);
  std::lock_guard lock(core_->mutex);
  if (core_->torn_down.load()) return std::unexpected(std::string("the application is gone"));
  for (const auto& tray : core_->trays) {
    if (tray->id == state->id) {
      return std::unexpected("a menu-bar icon \"" + state->id + "\" already exists");
    }
  }
  core_->trays.push_back(state);
  return core_->tray_handle(state);
}

std::optional<TrayIcon> AppHandle::tray_by_id(std::string_view id) const {
  std::lock_guard lock(core_->mutex);
  for (const auto& tray : core_->trays) {
    if (tray->id == id) return core_->tray_handle(tray);
  }
  return std::nullopt;
}

}  // namespace uvy::shell
