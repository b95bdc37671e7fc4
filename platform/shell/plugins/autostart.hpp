#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace uvy::shell {

// "$XDG_CONFIG_HOME/autostart", else "~/.config/autostart".
std::filesystem::path default_autostart_dir();

// Launch at login as an XDG autostart entry "<dir>/<identifier>.desktop" that starts the
// program with the given arguments.
class Autostart {
 public:
  Autostart(std::filesystem::path dir, std::string identifier, std::string name,
            std::filesystem::path program, std::vector<std::string> args);

  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  bool is_enabled() const;

  std::filesystem::path entry_path() const;
  // The entry's text as enable() writes it.
  std::expected<std::string, std::string> entry_text() const;

 private:
  std::filesystem::path dir_;
  std::string identifier_;
  std::string name_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

// One argument of an Exec line, quoted and escaped so that the launcher reads it back unchanged.
// Fails on characters an entry cannot carry (control characters).
std::expected<std::string, std::string> desktop_exec_argument(std::string_view arg);

}  // namespace uvy::shell
