#include "platform/shell/shortcut.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace uvy::shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::uint8_t> modifier_of(const std::string& token) {
  static const std::array<std::pair<std::string_view, std::uint8_t>, 11> kModifiers{{
      {"ctrl", kControl},
      {"control", kControl},
      {"shift", kShift},
      {"alt", kAlt},
      {"option", kAlt},
      {"super", kSuper},
      {"cmd", kSuper},
      {"command", kSuper},
      {"cmdorctrl", kSuper},
      {"commandorcontrol", kSuper},
      {"meta", kSuper},
  }};
  for (const auto& [name, bit] : kModifiers) {
    if (token == name) return bit;
  }
  return std::nullopt;
}

std::optional<std::string> key_of(const std::string& token) {
  if (token.size() == 1) {
    char c = token[0];
    if (c >= 'a' && c <= 'z') return std::string("Key") + static_cast<char>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return std::string("Digit") + c;
  }
  if (token.size() == 4 && token.starts_with("key") && token[3] >= 'a' && token[3] <= 'z') {
    return std::string("Key") + static_cast<char>(token[3] - 'a' + 'A');
  }
  if (token.size() == 6 && token.starts_with("digit") && token[5] >= '0' && token[5] <= '9') {
    return std::string("Digit") + token[5];
  }
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'f' &&
      std::all_of(token.begin() + 1, token.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      token[1] != '0') {
    int n = std::stoi(token.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  static const std::array<std::pair<std::string_view, std::string_view>, 49> kNamed{{
      {"comma", "Comma"},
      {",", "Comma"},
      {"period", "Period"},
      {".", "Period"},
      {"slash", "Slash"},
      {"/", "Slash"},
      {"backslash", "Backslash"},
      {"\\", "Backslash"},
      {"semicolon", "Semicolon"},
      {";", "Semicolon"},
      {"quote", "Quote"},
      {"'", "Quote"},
      {"backquote", "Backquote"},
      {"`", "Backquote"},
      {"minus", "Minus"},
      {"-", "Minus"},
      {"equal", "Equal"},
      {"=", "Equal"},
      {"bracketleft", "BracketLeft"},
      {"[", "BracketLeft"},
      {"bracketright", "BracketRight"},
      {"]", "BracketRight"},
      {"space", "Space"},
      {"enter", "Enter"},
      {"return", "Enter"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"tab", "Tab"},
      {"backspace", "Backspace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"up", "ArrowUp"},
      {"arrowup", "ArrowUp"},
      {"down", "ArrowDown"},
      {"arrowdown", "ArrowDown"},
      {"left", "ArrowLeft"},
      {"arrowleft", "ArrowLeft"},
      {"right", "ArrowRight"},
      {"arrowright", "ArrowRight"},
      {"plus", "Plus"},
      {"capslock", "CapsLock"},
      {"numlock", "NumLock"},
      {"scrolllock", "ScrollLock"},
      {"printscreen", "PrintScreen"},
      {"pause", "Pause"},
  }};
  for (const auto& [name, key] : kNamed) {
    if (token == name) return std::string(key);
  }
  return std::nullopt;
}

}  // namespace

std::string Shortcut::text() const {
  std::string out;
  if (modifiers & kShift) out += "Shift+";
  if (modifiers & kControl) out += "Control+";
  if (modifiers & kAlt) out += "Alt+";
  if (modifiers & kSuper) out += "Super+";
  return out + key;
}

Result<Shortcut> parse_accelerator(std::string_view text) {
  const std::string whole(text);
  if (trim(text).empty()) return std::unexpected(std::string("the accelerator is empty"));
  Shortcut shortcut;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    auto plus = text.find('+', start);
    auto raw =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    auto token = lower(trim(raw));
    if (token.empty()) {
      return std::unexpected("the accelerator \"" + whole + "\" has an empty part");
    }
    if (have_key) {
      return std::unexpected("the accelerator \"" + whole + "\" has \"" + std::string(trim(raw)) +
                             "\" after its key");
    }
    if (auto bit = modifier_of(token)) {
      shortcut.modifiers |= *bit;
    } else if (auto key = key_of(token)) {
      shortcut.key = *key;
      have_key = true;
    } else {
      return std::unexpected("the accelerator \"" + whole + "\" has an unknown part \"" +
                             std::string(trim(raw)) + "\"");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::unexpected("the accelerator \"" + whole + "\" has no key");
  return shortcut;
}

Result<void> GlobalShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  auto shared = std::make_shared<ShortcutHandler>(std::move(handler));
  return app_.run_on_main_wait([&]() -> Result<void> {
    std::lock_guard lock(mutex_);
    if (refusal_) return std::unexpected(*refusal_);
    if (handlers_.contains(shortcut)) {
      return std::unexpected("the shortcut " + shortcut.text() + " is already registered");
    }
    handlers_.emplace(shortcut, shared);
    return {};
  });
}

Result<void> GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  std::shared_ptr<ShortcutHandler> dropped;
  auto done = app_.run_on_main_wait([&]() -> Result<void> {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(shortcut);
    if (found == handlers_.end()) {
      return std::unexpected("the shortcut " + shortcut.text() + " is not registered");
    }
    dropped = std::move(found->second);
    handlers_.erase(found);
    return {};
  });
  return done;
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return handlers_.contains(shortcut);
}

Result<void> GlobalShortcuts::press(const Shortcut& shortcut, ShortcutState state) {
  std::shared_ptr<ShortcutHandler> handler;
  {
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(shortcut);
    if (found != handlers_.end()) handler = found->second;
  }
  if (!handler) return std::unexpected("the shortcut " + shortcut.text() + " is not registered");
  auto app = app_;
  ShortcutEvent event{state};
  return app_.run_on_main_wait([&] { (*handler)(app, shortcut, event); });
}

void GlobalShortcuts::set_refusal(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(message);
}

Plugin global_shortcut_plugin() {
  return Plugin("global-shortcut").setup([](AppHandle& app) -> Result<void> {
    app.manage(std::make_shared<GlobalShortcuts>(app));
    return {};
  });
}

}  // namespace uvy::shell
