#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The permission manifests of the command namespaces: the rules that allow or deny named
// commands, and each namespace's default group.
namespace uvy::app::config {

// A scope value: text, number, boolean, list, or a map ordered by key byte by byte.
using ScopeValue = nlohmann::json;

struct PermissionRule {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

// Members are rule identifiers of the same namespace, or "<namespace>:<group>".
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct NamespaceManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionRule> permissions;
  std::map<std::string, PermissionGroup> groups;
  std::optional<nlohmann::json> global_scope_schema;
};

using ManifestMap = std::map<std::string, NamespaceManifest>;

// "plugin:" + the namespace without a leading "core:" + "|" + the command.
std::string command_key(std::string_view ns, std::string_view command);

// "allow-" or "deny-" + the command with every "_" turned into "-".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

}  // namespace uvy::app::config
