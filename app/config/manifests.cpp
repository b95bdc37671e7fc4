#include "app/config/manifests.hpp"

#include <algorithm>

namespace uvy::app::config {

namespace {

std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

}  // namespace

std::string command_key(std::string_view ns, std::string_view command) {
  constexpr std::string_view core = "core:";
  if (ns.starts_with(core)) ns.remove_prefix(core.size());
  std::string out = "plugin:";
  out += ns;
  out += '|';
  out += command;
  return out;
}

std::string allow_permission(std::string_view command) { return "allow-" + hyphenated(command); }

std::string deny_permission(std::string_view command) { return "deny-" + hyphenated(command); }

}  // namespace uvy::app::config
