#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/assets.hpp"
#include "app/config/tables.hpp"
#include "platform/runtime/random.hpp"

// The content security policies and the step that applies one to each page the shell serves.
namespace uvy::app::config {

// Directive name to its sources, one text of sources separated by single blanks. Directives
// keep the order they were first inserted in; inserting one again replaces its sources.
class ContentPolicy {
 public:
  void insert(std::string directive, std::string sources);
  const std::string* find(std::string_view directive) const;
  const std::vector<std::pair<std::string, std::string>>& directives() const { return directives_; }
  bool operator==(const ContentPolicy&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> directives_;
};

ContentPolicy content_policy_from_rows(std::span<const tables::DirectiveRow> rows);

// Host roles in the stored sources, filled by whoever serves the page.
inline constexpr std::string_view kIpcHostPlaceholder = "{ipc_host}";
inline constexpr std::string_view kAssetHostPlaceholder = "{asset_host}";

// Placeholders that a page may hold where a fresh nonce goes.
inline constexpr std::string_view kScriptNoncePlaceholder = "__UVY_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__UVY_STYLE_NONCE__";

struct Isolation {
  std::optional<std::string> folder;  // unset: plain
  bool operator==(const Isolation&) const = default;
};

struct SecurityPolicy {
  std::optional<ContentPolicy> content_policy;
  std::optional<ContentPolicy> dev_content_policy;
  bool freeze_prototype = false;
  bool keep_served_policy_unmodified = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  Isolation isolation;
  std::vector<nlohmann::json> inline_capabilities;
  std::optional<std::map<std::string, std::string>> response_headers;
};

enum class FrontEndSource : std::uint8_t { Embedded, DevServer };

// The embedded front end is served under the production policy; the development policy only
// when the front end comes from the bundler's development server.
const ContentPolicy* policy_to_serve(const SecurityPolicy& security, FrontEndSource source);

// Host and port of each role, e.g. "uvy.localhost:41234".
struct PolicyHosts {
  std::string ipc_host;
  std::string asset_host;
};

struct ServedPage {
  std::string body;
  std::string content_security_policy;  // the header value
};

enum class PolicyError : std::uint8_t { RandomUnavailable };

// Fills the host roles, splits the sources, puts a fresh decimal nonce in place of each nonce
// placeholder of a directive the policy has (adding its "'nonce-N'" source and the page's hashes
// of that kind), and serialises the policy as "name source source; name source".
std::expected<ServedPage, PolicyError> apply_policy(const ContentPolicy& policy,
                                                    const PolicyHosts& hosts, std::string body,
                                                    std::span<const HashSource> hashes,
                                                    const runtime::RandomSource& random);

}  // namespace uvy::app::config
