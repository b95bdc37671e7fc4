#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace uvy::shell {

// The operating-system facts a page may ask for; nothing beyond these seven.
struct OsInfo {
  std::string arch;                   // "x86_64", "aarch64", ...
  std::string exe_extension;          // "" here
  std::string family;                 // "unix"
  std::optional<std::string> locale;  // BCP 47, "en-US"; none when unset or "C"
  std::string os_type;                // "linux"
  std::string platform;               // "linux"
  std::string version;                // the kernel release
};

OsInfo os_info();

// The answer of one of the seven operations by its command name ("arch", "exe_extension",
// "family", "locale" (null when unknown), "os_type", "platform", "version"); none for any other
// name, so nothing beyond them is answered.
std::optional<nlohmann::ordered_json> os_fact(const OsInfo& info, std::string_view operation);

// "en_US.UTF-8" -> "en-US"; "C", "POSIX" and "" -> none.
std::optional<std::string> bcp47_locale(std::string_view posix_locale);

// The user's locale from LC_ALL, LC_MESSAGES and LANG, in that order.
std::optional<std::string> current_locale();

}  // namespace uvy::shell
