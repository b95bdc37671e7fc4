#include "app/config/access.hpp"

#include <gtest/gtest.h>

#include "app/config/app_context.hpp"

namespace uvy::app::config {
namespace {

const AccessTable& table() {
  static const AccessTable built = [] {
    auto result = build_access_table(tables::allowed_commands());
    if (!result) throw std::runtime_error(std::string(config_error_text(result.error())));
    return std::move(*result);
  }();
  return built;
}

// The window lists of the grants that allow the call, in their order.
std::vector<std::vector<std::string>> allowed(std::string_view key, std::string_view window,
                                              const InvocationOrigin& origin = {}) {
  std::vector<std::vector<std::string>> out;
  for (const CommandGrant* grant : check_command_access(table(), key, window, window, origin)) {
    std::vector<std::string> labels;
    for (const auto& pattern : grant->windows) labels.push_back(pattern.text());
    out.push_back(std::move(labels));
  }
  return out;
}

TEST(CheckCommandAccess, ByKeyAndWindow) {
  using Grants = std::vector<std::vector<std::string>>;
  const Grants a1 = {{"main", "quick-log"}, {"main", "quick-log", "tray"}};
  const Grants a2 = {{"main", "quick-log", "tray"}};
  const Grants main_ql = {{"main", "quick-log"}};
  const Grants ql_tray = {{"quick-log", "tray"}};
  const Grants main_only = {{"main"}};
  const Grants everyone = {{"main", "quick-log", "tray"}};
  struct Case {
    std::string_view key;
    std::string_view window;
    Grants expected;
  };
  const Case cases[] = {
      {"plugin:window|hide", "quick-log", ql_tray},
      {"plugin:window|set_size", "tray", ql_tray},
      {"plugin:window|hide", "main", {}},
      {"plugin:window|set_size", "main", {}},
      {"plugin:event|listen", "main", a1},
      {"plugin:event|listen", "quick-log", a1},
      {"plugin:event|listen", "tray", a2},
      {"plugin:os|platform", "main", main_ql},
      {"plugin:os|platform", "quick-log", main_ql},
      {"plugin:os|platform", "tray", {}},
      {"plugin:store|set", "main", everyone},
      {"plugin:store|set", "tray", everyone},
      {"plugin:window|set_theme", "quick-log", everyone},
      {"plugin:autostart|enable", "main", main_only},
      {"plugin:autostart|enable", "quick-log", {}},
      {"plugin:webview|print", "main", main_only},
      {"plugin:webview|print", "tray", {}},
      {"plugin:positioner|move_window_constrained", "tray", ql_tray},
      {"plugin:positioner|move_window_constrained", "main", {}},
      // No group names the meeting window.
      {"plugin:event|listen", "meeting", {}},
      {"plugin:store|get", "meeting", {}},
      // Namespaces without keys and commands outside the granted sets.
      {"plugin:updater|check", "main", {}},
      {"plugin:process|exit", "main", {}},
      {"plugin:opener|open_url", "main", {}},
      {"plugin:log|log", "main", {}},
      {"plugin:deep-link|get_current", "main", {}},
      {"plugin:global-shortcut|register", "main", {}},
      {"plugin:window|close", "main", {}},
      {"plugin:window|show", "tray", {}},
      // Keys and labels match exactly.
      {"plugin:Window|hide", "tray", {}},
      {"plugin:window|Hide", "tray", {}},
      {"plugin:window|hide ", "tray", {}},
      {"plugin:window|hide", "quick-log2", {}},
      {"plugin:window|hide", "quick-logger", {}},
      {"plugin:window|hide", "Tray", {}},
      {"plugin:window|hide", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed(c.key, c.window), c.expected) << c.key << " from " << c.window;
  }
}

TEST(CheckCommandAccess, RemotePagesGetNothing) {
  auto remote = InvocationOrigin::remote("https://evil.example/");
  for (std::string_view key : {"plugin:store|set", "plugin:event|listen", "plugin:os|arch"}) {
    for (std::string_view window : {"main", "quick-log", "tray"}) {
      EXPECT_TRUE(allowed(key, window, remote).empty()) << key << " " << window;
    }
  }
}

TEST(CheckCommandAccess, WebviewPatternsAndDenialBeforeAllow) {
  auto pattern = [](std::string_view text) { return *LabelPattern::compile(text); };
  AccessTable t;
  CommandGrant by_webview;
  by_webview.webviews.push_back(pattern("panel-*"));
  CommandGrant by_window;
  by_window.windows.push_back(pattern("main"));
  t.allowed_commands["plugin:x|y"] = {by_webview, by_window};
  CommandGrant remote_deny;
  remote_deny.context.kind = GrantContext::Kind::Remote;
  remote_deny.context.url_pattern = pattern("https://*");
  t.allowed_commands["plugin:x|z"] = {by_window};
  t.denied_commands["plugin:x|z"] = {remote_deny};
  CommandGrant remote_allow = remote_deny;
  t.allowed_commands["plugin:x|r"] = {remote_allow};

  auto local = InvocationOrigin::local();
  EXPECT_EQ(check_command_access(t, "plugin:x|y", "other", "panel-1", local).size(), 1u);
  EXPECT_EQ(check_command_access(t, "plugin:x|y", "main", "panel-1", local).size(), 2u);
  EXPECT_TRUE(check_command_access(t, "plugin:x|y", "other", "other", local).empty());
  // A deny grant whose context matches refuses whatever the labels; one that does not match the
  // origin leaves the allow grants in force.
  EXPECT_EQ(check_command_access(t, "plugin:x|z", "main", "main", local).size(), 1u);
  t.denied_commands["plugin:x|z"][0].context = GrantContext{};
  EXPECT_TRUE(check_command_access(t, "plugin:x|z", "main", "main", local).empty());
  // A remote grant serves only remote pages whose URL matches.
  t.allowed_commands["plugin:x|r"][0].windows.push_back(pattern("main"));
  EXPECT_TRUE(check_command_access(t, "plugin:x|r", "main", "main", local).empty());
  EXPECT_EQ(check_command_access(t, "plugin:x|r", "main", "main",
                                 InvocationOrigin::remote("https://a.example/"))
                .size(),
            1u);
  EXPECT_TRUE(check_command_access(t, "plugin:x|r", "main", "main",
                                   InvocationOrigin::remote("http://a.example/"))
                  .empty());
}

TEST(GateInvocation, PluginAppAndChannelCommands) {
  constexpr std::string_view fetch = "plugin:__channel__|fetch";
  auto local = InvocationOrigin::local();
  auto remote = InvocationOrigin::remote("https://evil.example/");
  struct Case {
    std::string_view key;
    std::string_view window;
    const InvocationOrigin* origin;
    bool runs;
  };
  const Case cases[] = {
      {"plugin:store|set", "tray", &local, true},
      {"plugin:store|set", "meeting", &local, false},
      {"plugin:event|listen", "meeting", &local, false},
      // The application's own commands: to the router from any local page, the meeting window
      // included; refused from remote pages.
      {"meeting_state", "meeting", &local, true},
      {"tracker_status", "main", &local, true},
      {"tracker_status", "main", &remote, false},
      {fetch, "meeting", &local, true},
      {fetch, "main", &remote, true},
  };
  for (const auto& c : cases) {
    auto result = gate_invocation(table(), Invocation{c.key, c.window, c.window, *c.origin}, fetch);
    EXPECT_EQ(result.has_value(), c.runs) << c.key << " from " << c.window;
    if (!result) {
      EXPECT_EQ(result.error().message, "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
  auto grants =
      gate_invocation(table(), Invocation{"plugin:event|emit", "main", "main", local}, fetch);
  ASSERT_TRUE(grants);
  EXPECT_EQ(grants->size(), 2u);

  AccessTable checked = table();
  checked.app_commands_checked = true;
  EXPECT_FALSE(
      gate_invocation(checked, Invocation{"tracker_status", "main", "main", local}, fetch));
  EXPECT_EQ(access_refused_text("plugin:updater|check"),
            "Command plugin:updater|check not allowed by ACL");
}

TEST(ClassifyOrigin, OwnOriginsAreLocal) {
  LocalOrigins origins{
      WebOrigin{"http", "uvy.localhost", 41234}, WebOrigin{"http", "localhost", 5173}, {"uvy-app"}};
  struct Case {
    std::string_view url;
    bool local;
  };
  const Case cases[] = {
      {"http://uvy.localhost:41234/", true},
      {"http://UVY.localhost:41234/tray?x=1#y", true},
      {"HTTP://uvy.localhost:41234", true},
      {"http://uvy.localhost:41235/", false},  // another loopback port is someone else
      {"http://uvy.localhost/", false},
      {"https://uvy.localhost:41234/", false},
      {"http://localhost:5173/", true},
      {"ws://localhost:5173/", false},
      {"uvy-app://index.html", true},
      {"uvy-app:thing", true},
      {"https://evil.example/", false},
      {"http://uvy.localhost.evil.example:41234/", false},
      {"http://evil@uvy.localhost:41234/", true},
      {"h:?", false},
      {"http:[", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    auto origin = classify_origin(c.url, origins);
    EXPECT_EQ(origin.kind == InvocationOrigin::Kind::Local, c.local) << c.url;
    if (!c.local) {
      EXPECT_EQ(origin.url, c.url);
    }
  }
  origins.dev_server.reset();
  EXPECT_EQ(classify_origin("http://localhost:5173/", origins).kind,
            InvocationOrigin::Kind::Remote);
}

// The URL parser once ended the host of "http://127.0.0.1.evil.example/" after its IPv4 part and
// took the rest for the path, so a remote page read as the loopback origin.
TEST(ClassifyOrigin, TextAfterTheHostIsNoPath) {
  const LocalOrigins origins{WebOrigin{"http", "127.0.0.1", 80}, std::nullopt, {}};
  EXPECT_EQ(classify_origin("http://127.0.0.1/", origins).kind, InvocationOrigin::Kind::Local);
  for (const std::string_view url :
       {"http://127.0.0.1.evil.example/", "http://127.0.0.1:.evil.example/",
        "http://127.0.0.1:80.evil.example/"}) {
    EXPECT_EQ(classify_origin(url, origins).kind, InvocationOrigin::Kind::Remote) << url;
  }
}

TEST(LabelPattern, CompilesAndMatchesWholeLabels) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  const Case cases[] = {
      {"quick-log", "quick-log", true},
      {"quick-log", "quick-log-2", false},
      {"quick-log", "Quick-log", false},
      {"quick-log", "quick-lo", false},
      {"panel-*", "panel-", true},
      {"panel-*", "panel-12", true},
      {"panel-*", "panel", false},
      {"*-log", "quick-log", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"?ain", "main", true},
      {"?ain", "ain", false},
      {"[mt]ray", "tray", true},
      {"[mt]ray", "xray", false},
      {"[!m]ain", "main", false},
      {"[!m]ain", "rain", true},
      {"w[0-9]", "w7", true},
      {"w[0-9]", "wx", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"x\\*y", "x*y", true},
      // Runs of literal bytes after a "*" back up as single bytes would.
      {"*ab", "aab", true},
      {"*aab", "aaab", true},
      {"ab*ab", "abab", true},
      {"ab*ab", "aba", false},
      {"*abc", "xab", false},
      {"*-log-*", "quick-log-log-2", true},
  };
  for (const auto& c : cases) {
    auto p = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
    EXPECT_EQ(p->text(), c.pattern);
  }
  for (std::string_view bad : {"", "[abc", "x\\", "[z-a]"}) {
    EXPECT_EQ(LabelPattern::compile(bad).error(), ConfigError::BadLabelPattern) << bad;
  }
}

TEST(BuildAccessTable, RepeatedKeyKeepsTheLaterListAndBadPatternsStop) {
  constexpr std::string_view first[] = {"main"};
  constexpr std::string_view second[] = {"tray", "quick-log"};
  constexpr std::string_view bad[] = {"main", "[oops"};
  const tables::GrantRow one[] = {{first}};
  const tables::GrantRow two[] = {{second}};
  const tables::GrantRow broken[] = {{bad}};
  const tables::CommandKeyRow rows[] = {{"plugin:a|b", one}, {"plugin:a|b", two}};
  auto built = build_access_table(rows);
  ASSERT_TRUE(built);
  ASSERT_EQ(built->allowed_commands.size(), 1u);
  const auto& grants = built->allowed_commands.at("plugin:a|b");
  ASSERT_EQ(grants.size(), 1u);
  ASSERT_EQ(grants[0].windows.size(), 2u);
  EXPECT_EQ(grants[0].windows[0].text(), "tray");

  const tables::CommandKeyRow bad_rows[] = {{"plugin:a|b", one}, {"plugin:a|c", broken}};
  EXPECT_EQ(build_access_table(bad_rows).error(), ConfigError::BadLabelPattern);
}

}  // namespace
}  // namespace uvy::app::config
