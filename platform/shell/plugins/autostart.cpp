#include "platform/shell/plugins/autostart.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/shell/plugins/store.hpp"

namespace uvy::shell {

std::filesystem::path default_autostart_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::filesystem::path(config) / "autostart";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".config" / "autostart";
}

std::expected<std::string, std::string> desktop_exec_argument(std::string_view arg) {
  // Inside double quotes '"', '`', '$' and '\' take a backslash; then the string escape doubles
  // every backslash, and '%' is doubled for the field codes.
  std::string quoted = "\"";
  for (char c : arg) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return std::unexpected("an argument holds a control character");
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

Autostart::Autostart(std::filesystem::path dir, std::string identifier, std::string name,
                     std::filesystem::path program, std::vector<std::string> args)
    : dir_(std::move(dir)),
      identifier_(std::move(identifier)),
      name_(std::move(name)),
      program_(std::move(program)),
      args_(std::move(args)) {}

std::filesystem::path Autostart::entry_path() const { return dir_ / (identifier_ + ".desktop"); }

std::expected<std::string, std::string> Autostart::entry_text() const {
  auto exec = desktop_exec_argument(program_.string());
  if (!exec) return exec;
  std::string line = *exec;
  for (const auto& arg : args_) {
    auto quoted = desktop_exec_argument(arg);
    if (!quoted) return quoted;
    line += ' ';
    line += *quoted;
  }
  std::string name;
  for (char c : name_) {
    if (static_cast<unsigned char>(c) >= 0x20) name += c;
  }
  return fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nExec={}\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      name, line);
}

std::expected<void, std::string> Autostart::enable() const {
  auto text = entry_text();
  if (!text) return std::unexpected(text.error());
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return std::unexpected("creating " + dir_.string() + ": " + ec.message());
  return write_file_atomically(entry_path(), *text);
}

std::expected<void, std::string> Autostart::disable() const {
  if (::unlink(entry_path().c_str()) != 0 && errno != ENOENT) {
    return std::unexpected("removing " + entry_path().string() + ": " + std::strerror(errno));
  }
  return {};
}

bool Autostart::is_enabled() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(entry_path(), ec);
}

}  // namespace uvy::shell
