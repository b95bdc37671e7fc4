#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/runtime/log.hpp"
#include "platform/shell/plugins/autostart.hpp"
#include "platform/shell/plugins/deep_link.hpp"
#include "platform/shell/plugins/log_setup.hpp"
#include "platform/shell/plugins/opener.hpp"
#include "platform/shell/plugins/os_info.hpp"
#include "platform/shell/plugins/positioner.hpp"
#include "tests/support/temp_dir.hpp"

namespace uvy::shell {
namespace {

namespace fs = std::filesystem;

using ::uvy::test_support::TempDir;

using ::uvy::test_support::read_all;

TEST(DeepLinkUrls, PicksTheSchemeAmongLaunchArguments) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> urls;
  };
  const std::vector<Case> cases = {
      {{"uvy://program-path-is-never-a-link"}, {}},
      {{"p", "uvy://auth/verify?token=a", "--autostart", "UVY://X"},
       {"uvy://auth/verify?token=a", "UVY://X"}},
      {{"p", "uvy:", "uvyx://a", "https://uvy.app", "uv://a", "uvy:opaque"}, {"uvy:opaque"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_urls(c.args, "uvy"), c.urls);
}

TEST(DeepLinkQueue, KeepsLinksUntilTheFirstListener) {
  DeepLinkQueue queue;
  queue.push({"uvy://a"});
  queue.push({});
  queue.push({"uvy://b", "uvy://c"});
  EXPECT_EQ(queue.current(), (std::vector<std::string>{"uvy://b", "uvy://c"}));
  std::vector<std::vector<std::string>> first;
  queue.attach([&](const std::vector<std::string>& urls) { first.push_back(urls); });
  EXPECT_EQ(first, (std::vector<std::vector<std::string>>{{"uvy://a"}, {"uvy://b", "uvy://c"}}));
  queue.push({"uvy://d"});
  EXPECT_EQ(first.back(), std::vector<std::string>{"uvy://d"});
  // A later attach changes nothing: the first listener stays the reader.
  std::vector<std::vector<std::string>> second;
  queue.attach([&](const std::vector<std::string>& urls) { second.push_back(urls); });
  queue.push({"uvy://e"});
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(first.size(), 4u);
}

TEST(PositionUnderIcon, CentresWithTruncatedHalves) {
  struct Case {
    PhysicalRect icon;
    std::uint32_t window_width;
    PhysicalPosition expected;
  };
  const std::vector<Case> cases = {
      {{{100, 0}, {20, 22}}, 300, {-40, 0}},     // 100 + 10 - 150
      {{{100, 5}, {21, 22}}, 300, {-40, 5}},     // 21 / 2 = 10
      {{{100, 5}, {21, 22}}, 301, {-40, 5}},     // 301 / 2 = 150
      {{{1000, 24}, {33, 22}}, 101, {966, 24}},  // 1000 + 16 - 50
      {{{-50, -10}, {7, 7}}, 1, {-47, -10}},     // 1 / 2 = 0
      {{{0, 0}, {0, 0}}, 0, {0, 0}},
      {{{2147483647, 0}, {4000000000u, 0}}, 0, {2147483647, 0}},  // no wrap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(position_under_icon(c.icon, c.window_width), c.expected)
        << c.icon.position.x << " " << c.icon.size.width << " " << c.window_width;
  }
}

TEST(Positioner, FailsUntilAnIconRectangleIsKnown) {
  Positioner positioner;
  EXPECT_FALSE(positioner.under_icon(100));
  positioner.set_icon_rect({{10, 20}, {30, 40}});
  positioner.set_icon_rect({{100, 0}, {21, 22}});
  auto point = positioner.under_icon(301);
  ASSERT_TRUE(point);
  EXPECT_EQ(*point, (PhysicalPosition{-40, 0}));
}

TEST(SpawnOpener, HandsTheUrlOverAsOneArgumentWithoutAShell) {
  TempDir dir;
  const auto out = dir.path() / "argv";
  const auto marker = dir.path() / "marker";
  const auto launcher = dir.path() / "launcher";
  // Records its argument count and arguments, one per line.
  std::ofstream(launcher) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << out.string() << "'\n";
  ::chmod(launcher.c_str(), 0700);
  const std::string url = "https://x.test/?a=1;touch " + marker.string() + ";b=$(touch " +
                          marker.string() + ")&q='\"`id`\" two words";
  SpawnOpener opener(launcher.string());
  ASSERT_TRUE(opener.open_url(url));
  EXPECT_EQ(read_all(out), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST(SpawnOpener, ReportsFailures) {
  TempDir dir;
  const auto failing = dir.path() / "failing";
  std::ofstream(failing) << "#!/bin/sh\nexit 4\n";
  ::chmod(failing.c_str(), 0700);
  auto failed = SpawnOpener(failing.string()).open_url("https://x.test/");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("exit code 4"), std::string::npos);
  EXPECT_FALSE(SpawnOpener("uvy-no-such-launcher").open_url("https://x.test/"));
  // An option-looking text never reaches the launcher.
  const auto launcher = dir.path() / "launcher";
  std::ofstream(launcher) << "#!/bin/sh\ntouch '" << (dir.path() / "ran").string() << "'\n";
  ::chmod(launcher.c_str(), 0700);
  EXPECT_FALSE(SpawnOpener(launcher.string()).open_url("--help"));
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

TEST(SpawnOpener, FallsThroughToTheNextLauncher) {
  TempDir dir;
  const auto out = dir.path() / "argv";
  const auto second = dir.path() / "second";
  std::ofstream(second) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << "'\n";
  ::chmod(second.c_str(), 0700);
  SpawnOpener opener(
      std::vector<SpawnOpener::Launcher>{{"uvy-no-such-launcher"}, {second.string(), "open"}});
  ASSERT_TRUE(opener.open_url("https://x.test/a b"));
  EXPECT_EQ(read_all(out), "open\nhttps://x.test/a b\n");
  auto none = SpawnOpener(std::vector<SpawnOpener::Launcher>{{"uvy-no-such-a"}, {"uvy-no-such-b"}})
                  .open_url("https://x.test/");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("uvy-no-such-b"), std::string::npos) << none.error();
}

TEST(Autostart, EnableDisableRoundTrip) {
  TempDir dir;
  Autostart autostart(dir.path() / "autostart", "app.uvy.desktop", "UVY", "/opt/UVY Desktop/uvy",
                      {"--autostart"});
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(autostart.entry_path(), dir.path() / "autostart" / "app.uvy.desktop.desktop");
  const auto text = read_all(autostart.entry_path());
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/UVY Desktop/uvy\" \"--autostart\"\n"), std::string::npos)
      << text;
  ASSERT_TRUE(autostart.enable());  // again: still one entry
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());  // disabling twice is fine
}

TEST(DesktopExecArgument, QuotesAndEscapes) {
  struct Case {
    std::string arg;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"two words", R"("two words")"},
      {R"(a"b)", R"("a\\"b")"},
      {"$HOME`x`", R"("\\$HOME\\`x\\`")"},
      {R"(back\slash)", R"("back\\\\slash")"},
      {"100%", R"("100%%")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.arg), c.written) << c.arg;
  EXPECT_FALSE(desktop_exec_argument("line\nbreak"));
}

TEST(OsInfo, LocaleAndFacts) {
  struct Case {
    std::string posix;
    std::optional<std::string> bcp47;
  };
  const std::vector<Case> cases = {
      {"en_US.UTF-8", "en-US"},  {"de_DE@euro", "de-DE"},       {"fr", "fr"},
      {"C", std::nullopt},       {"POSIX", std::nullopt},       {"", std::nullopt},
      {"C.UTF-8", std::nullopt}, {"sr_RS.UTF-8@latin", "sr-RS"}};
  for (const auto& c : cases) EXPECT_EQ(bcp47_locale(c.posix), c.bcp47) << c.posix;
  const auto info = os_info();
  EXPECT_FALSE(info.arch.empty());
  EXPECT_EQ(info.exe_extension, "");
  EXPECT_EQ(info.family, "unix");
  EXPECT_EQ(info.os_type, "linux");
  EXPECT_EQ(info.platform, "linux");
  EXPECT_FALSE(info.version.empty());

  OsInfo fixed{"aarch64", "", "unix", std::nullopt, "linux", "linux", "6.1.0"};
  EXPECT_EQ(os_fact(fixed, "arch"), nlohmann::ordered_json("aarch64"));
  EXPECT_EQ(os_fact(fixed, "exe_extension"), nlohmann::ordered_json(""));
  EXPECT_EQ(os_fact(fixed, "locale"), nlohmann::ordered_json(nullptr));
  EXPECT_EQ(os_fact(fixed, "version"), nlohmann::ordered_json("6.1.0"));
  fixed.locale = "en-US";
  EXPECT_EQ(os_fact(fixed, "locale"), nlohmann::ordered_json("en-US"));
  for (const char* refused : {"hostname", "Arch", "", "os-type"}) {
    EXPECT_FALSE(os_fact(fixed, refused)) << refused;
  }
}

TEST(InstallLogging, StandardOutputThenTheApplicationsFile) {
  TempDir dir;
  auto file = install_logging({dir.path() / "logs", "UVY", 40000});
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, dir.path() / "logs" / "UVY.log");
  log::warn("uvy_desktop_lib", "first line");
  log::debug("uvy_desktop_lib", "dropped");
  const auto text = read_all(*file);
  EXPECT_NE(text.find("][uvy_desktop_lib][WARN] first line\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  // Leave the process's logger as the other tests expect it.
  log::Logger::instance().clear_sinks();
  log::Logger::instance().add_sink(std::make_shared<log::StdoutSink>());
}

}  // namespace
}  // namespace uvy::shell
