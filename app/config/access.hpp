#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/config_error.hpp"
#include "app/config/manifests.hpp"
#include "app/config/tables.hpp"

// Which plugin commands a page may invoke, from which window and origin, and the gate that the
// shell applies before it dispatches an invocation.
namespace uvy::app::config {

// A wildcard pattern over a whole text: "*" any run, "?" one byte, "[abc]", "[a-z]" and "[!x]" a
// class, "\" takes the next byte as it is. Letter case counts.
class LabelPattern {
 public:
  static std::expected<LabelPattern, ConfigError> compile(std::string_view text);

  const std::string& text() const { return text_; }
  bool matches(std::string_view label) const;

 private:
  struct Piece {
    enum class Kind : std::uint8_t { Literal, AnyOne, AnyRun, Class } kind;
    std::string bytes;  // the literal run, or the class as pairs of range ends
    bool negated = false;
  };
  std::string text_;
  std::vector<Piece> pieces_;
};

struct GrantContext {
  enum class Kind : std::uint8_t { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<LabelPattern> url_pattern;  // for a remote grant: the page URL must match
};

struct CommandGrant {
  GrantContext context;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct ScopeValues {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct AccessTable {
  bool app_commands_checked = false;
  // Looked up by the invoked key as it comes, without a copy.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;
};

// Compiles the rows' label patterns and inserts each key with its whole grant list; a key that
// comes again replaces its earlier list. A pattern that does not compile stops the build.
std::expected<AccessTable, ConfigError> build_access_table(
    std::span<const tables::CommandKeyRow> rows);

// Where the page that sends an invocation comes from.
struct InvocationOrigin {
  enum class Kind : std::uint8_t { Local, Remote };
  Kind kind = Kind::Local;
  std::string url;  // the page's URL, for a remote page

  static InvocationOrigin local() { return {}; }
  static InvocationOrigin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

struct WebOrigin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::uint16_t port = 0;
};

// The origins whose pages count as the application's own.
struct LocalOrigins {
  WebOrigin bridge;                         // the origin the shell serves the front end under
  std::optional<WebOrigin> dev_server;      // when the front end comes from the dev server
  std::vector<std::string> custom_schemes;  // protocols registered with the shell, lower case
};

// A page is local when its URL has the scheme, host and port of the bridge's origin or of the
// development server, or a registered custom scheme; any other page is remote. Comparing the
// port too means a page on another loopback port is not the application's own.
InvocationOrigin classify_origin(std::string_view page_url, const LocalOrigins& origins);

// The grants that allow the call, in stored order; empty means refused.
std::vector<const CommandGrant*> check_command_access(const AccessTable& table,
                                                      std::string_view key,
                                                      std::string_view window_label,
                                                      std::string_view webview_label,
                                                      const InvocationOrigin& origin);

inline constexpr std::string_view kPluginKeyPrefix = "plugin:";

struct Invocation {
  std::string_view key;
  std::string_view window_label;
  std::string_view webview_label;
  const InvocationOrigin& origin;
};

struct AccessRefused {
  std::string message;  // "Command <key> not allowed by ACL"
};

std::string access_refused_text(std::string_view key);

// The test before dispatch of an invocation that carries the application's invocation key. The
// result holds the grants that go with a plugin command (empty for the application's own
// commands and for the shell's channel fetch, when it has one); a refused invocation must not
// run.
std::expected<std::vector<const CommandGrant*>, AccessRefused> gate_invocation(
    const AccessTable& table, const Invocation& invocation,
    std::string_view channel_fetch_key = {});

}  // namespace uvy::app::config
