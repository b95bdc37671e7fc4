#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "app/config/windows.hpp"

// Constant tables generated at build time from configuration.tables (tools/config-tables). The
// rows are already in the order the context inserts them.
namespace uvy::app::config::tables {

struct RuleRow {
  std::string_view identifier;
  std::string_view allowed;  // the one allowed command, or empty
  std::string_view denied;   // the one denied command, or empty
  bool has_scope_allow = false;
  std::span<const std::string_view> scope_allow;  // JSON texts
};

struct NamespaceRow {
  std::string_view name;
  std::span<const std::string_view> default_members;  // in their stored order
  std::span<const RuleRow> rules;                     // in identifier byte order
};

struct GrantRow {
  std::span<const std::string_view> windows;  // window label patterns, in order
};

struct CommandKeyRow {
  std::string_view key;
  std::span<const GrantRow> grants;  // in stored order
};

struct DirectiveRow {
  std::string_view directive;
  std::string_view sources;
};

// The twenty namespaces in byte order of their names.
std::span<const NamespaceRow> namespaces();
// The allowed command keys resolved from the access groups, in byte order of the keys.
std::span<const CommandKeyRow> allowed_commands();
std::span<const DirectiveRow> production_policy();
std::span<const DirectiveRow> development_policy();
void fill_window_definitions(std::vector<WindowDefinition>& out);

}  // namespace uvy::app::config::tables
