#include "platform/shell/plugins/os_info.hpp"

#include <sys/utsname.h>

#include <cstdlib>

namespace uvy::shell {

std::optional<std::string> bcp47_locale(std::string_view posix_locale) {
  std::string_view text = posix_locale;
  if (auto at = text.find_first_of(".@"); at != std::string_view::npos) text = text.substr(0, at);
  if (text.empty() || text == "C" || text == "POSIX") return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::optional<std::string> current_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return bcp47_locale(value);
  }
  return std::nullopt;
}

OsInfo os_info() {
  utsname names{};
  ::uname(&names);
  return OsInfo{
      .arch = names.machine,
      .exe_extension = "",
      .family = "unix",
      .locale = current_locale(),
      .os_type = "linux",
      .platform = "linux",
      .version = names.release,
  };
}

std::optional<nlohmann::ordered_json> os_fact(const OsInfo& info, std::string_view operation) {
  if (operation == "arch") return info.arch;
  if (operation == "exe_extension") return info.exe_extension;
  if (operation == "family") return info.family;
  if (operation == "locale") {
    return info.locale ? nlohmann::ordered_json(*info.locale) : nlohmann::ordered_json(nullptr);
  }
  if (operation == "os_type") return info.os_type;
  if (operation == "platform") return info.platform;
  if (operation == "version") return info.version;
  return std::nullopt;
}

}  // namespace uvy::shell
