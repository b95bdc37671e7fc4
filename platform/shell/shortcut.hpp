#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/app.hpp"
#include "platform/shell/types.hpp"

namespace uvy::shell {

enum Modifier : std::uint8_t {
  kShift = 1,
  kControl = 2,
  kAlt = 4,
  kSuper = 8,
};

// A parsed accelerator: modifiers and one key, compared regardless of how it was spelled.
struct Shortcut {
  std::uint8_t modifiers = 0;
  std::string key;  // canonical name: "KeyA", "Digit1", "F5", "Comma", "ArrowUp", ...

  auto operator<=>(const Shortcut&) const = default;
  // "Control+Shift+KeyA": the canonical spelling.
  std::string text() const;
};

// "Ctrl+Shift+A", "CmdOrCtrl+Comma", "alt+f12": modifiers Ctrl/Control, Shift, Alt/Option,
// Super/Cmd/Command/CmdOrCtrl, any case, then exactly one key. The error names the bad token.
Result<Shortcut> parse_accelerator(std::string_view text);

enum class ShortcutState : std::uint8_t { Pressed, Released };

struct ShortcutEvent {
  ShortcutState state;
};

using ShortcutHandler = std::function<void(AppHandle&, const Shortcut&, const ShortcutEvent&)>;

// The global-shortcut facility, managed by its plugin. Registration runs on the main thread;
// called from another thread it is handed there and the caller waits.
class GlobalShortcuts {
 public:
  explicit GlobalShortcuts(AppHandle app) : app_(std::move(app)) {}

  Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler);
  Result<void> unregister_shortcut(const Shortcut& shortcut);
  bool is_registered(const Shortcut& shortcut) const;

  // Test: the desktop delivers a press or release; the handler runs on the main thread and the
  // call returns after it. Fails when the shortcut is not registered.
  Result<void> press(const Shortcut& shortcut, ShortcutState state = ShortcutState::Pressed);
  // Test: the operating system refuses registrations while set.
  void set_refusal(std::optional<std::string> message = "the system refused the shortcut");

 private:
  AppHandle app_;
  mutable std::mutex mutex_;
  std::map<Shortcut, std::shared_ptr<ShortcutHandler>> handlers_;
  std::optional<std::string> refusal_;
};

// The plugin "global-shortcut": manages a GlobalShortcuts with no shortcuts.
Plugin global_shortcut_plugin();

}  // namespace uvy::shell
