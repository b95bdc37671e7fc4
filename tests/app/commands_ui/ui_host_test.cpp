#include "app/commands_ui/ui_host.hpp"

#include "app/commands_ui/sign_in_commands.hpp"
#include "app/commands_ui/sign_in_links.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "host/session/session_records.hpp"
#include "host/session/session_store.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/testing.hpp"
#include "platform/sim/fake_credential_store.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;

TEST(UiHostBaseUrl, Rule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.uvy.app/", true},
      {"https://api.uvy.app:8443/", true},
      {"http://127.0.0.1:8787/", true},
      {"http://localhost/", true},
      {"http://127.1/", false},
      {"http://[::1]/", false},
      {"http://api.uvy.app/", false},
      {"http://LOCALHOST/", false},
      {"https://api.uvy.app", false},
      {"https://api.uvy.app/v1/", false},
      {"https://api.uvy.app/./", false},
      {"https://user@api.uvy.app/", false},
      {"https://u:p@api.uvy.app/", false},
      {"https://api.uvy.app/?q", false},
      {"https://api.uvy.app/#f", false},
      {"ftp://api.uvy.app/", false},
      {"api.uvy.app/", false},
      {"https:///", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(base_url_rule_holds(url), ok) << url;
}

TEST(UiHostDeviceInfo, VersionCutToFiftyCharacters) {
  const std::string forty(40, '7');
  EXPECT_EQ(ui_device_info(forty).app_version, forty);
  EXPECT_FALSE(host::app_version_header_value(forty).has_value());
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "\xc3\xa9";  // 60 characters, 120 bytes
  EXPECT_EQ(ui_device_info(sixty).app_version, sixty.substr(0, 100));
  EXPECT_EQ(ui_device_info("1.0 beta").app_version, "1.0 beta");
  EXPECT_FALSE(host::app_version_header_value("1.0 beta").has_value());
  EXPECT_EQ(ui_device_info("x").platform, "mac");
  EXPECT_EQ(ui_device_info("x").name, "Mac");
}

TEST(UiHostLiveSeed, EightBytesReadLittleEndian) {
  const struct {
    std::array<std::uint8_t, 8> bytes;
    std::uint64_t seed;
  } cases[] = {
      {{1, 0, 0, 0, 0, 0, 0, 0}, 1},
      {{0, 0, 0, 0, 0, 0, 0, 0x80}, 0x8000000000000000},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201},
  };
  for (const auto& c : cases) EXPECT_EQ(live_seed_from_bytes(c.bytes), c.seed);
}

TEST(UiHostNavigation, OnlyOurPages) {
  const AppPageOrigins pages{"uvy-app", "uvy.localhost", 4100};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"uvy-app://localhost/index.html", true},
      {"uvy-app://localhost:9/x?y#z", true},
      {"uvy-app://other/index.html", false},
      {"http://uvy.localhost:4100/tray", true},
      {"https://uvy.localhost:4100/", true},
      {"http://uvy.localhost/", false},
      {"http://uvy.localhost:4101/", false},
      {"http://UVY.localhost:4100/", true},
      {"http://localhost:4100/", false},
      {"https://api.uvy.app/", false},
      {"https://example.com/", false},
      {"about:blank", true},
      {"about:blank#top", true},
      {"about:blank?x", true},
      {"about:srcdoc", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_app_page_url(url, pages), ok) << url;
  log::ScopedCapture capture;
  EXPECT_FALSE(navigation_guard("https://example.com/", pages));
  EXPECT_TRUE(capture->contains("a webview tried to leave the app's pages; blocked"));
}

// The plugin in an app on its own main thread, against the dev service.
class UiHostApp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = dev::DevService::start();
    ASSERT_TRUE(started.has_value());
    dev_ = std::move(*started);
    dir_ = std::filesystem::temp_directory_path() /
           ("uvy-ui-host-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    running_.reset();
    std::filesystem::remove_all(dir_);
  }

  void start(bool keychain = true) {
    UiHostOptions options;
    options.base_url = dev_->base_url();
    if (keychain) options.open_keychain = [this] { return keychain_; };
    // Runs before the UI host: listens for its events and builds the two windows it destroys.
    shell::Plugin probe("probe");
    probe.setup([this](shell::AppHandle& app) -> shell::Result<void> {
      app.listen(std::string(kSessionChangedEvent), [this](const shell::Event& event) {
        std::lock_guard lock(mutex_);
        changes_.push_back(event.payload.value("state", std::string()));
        changed_.notify_all();
      });
      for (const char* label : {"quick-log", "tray"}) {
        shell::WindowOptions window;
        window.label = label;
        auto built = app.build_window(window);
        if (!built) return std::unexpected(built.error());
      }
      return {};
    });
    shell::Builder builder;
    builder.plugin(std::move(probe)).plugin(ui_host_plugin(std::move(options)));
    builder.paths({dir_ / "data", dir_ / "log"});
    auto app = builder.build(shell::testing::test_config());
    ASSERT_TRUE(app.has_value()) << app.error();
    running_ = std::make_unique<shell::testing::RunningApp>(std::move(*app));
    ASSERT_TRUE(running_->ready());
    app_ = running_->handle();
  }

  bool wait_changes(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return changes_.size() >= count; });
  }
  std::vector<std::string> changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  void adopt(std::string_view email) {
    auto host = app_->try_state<UiHost>();
    ASSERT_TRUE(host);
    const auto session = dev_->auth().sign_in(email);
    auto tokens = host::auth_tokens_from_json(dev_->auth().tokens_json(session).dump());
    ASSERT_TRUE(tokens.has_value());
    auto adopted = app_->runtime()->block_on(
        host->service->session()->session_adopt_tokens(*tokens, runtime::system_now_ms(), {}));
    ASSERT_TRUE(adopted.has_value() && *adopted);
  }

  std::unique_ptr<dev::DevService> dev_;
  std::filesystem::path dir_;
  std::shared_ptr<sim::FakeCredentialStore> keychain_ =
      std::make_shared<sim::FakeCredentialStore>();
  std::unique_ptr<shell::testing::RunningApp> running_;
  std::optional<shell::AppHandle> app_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> changes_;
};

TEST_F(UiHostApp, SignedOutAtStartThenSignInAndSwitchAccounts) {
  start();
  ASSERT_TRUE(wait_changes(1));
  EXPECT_EQ(changes()[0], "signed_out");
  EXPECT_FALSE(app_->get_window("quick-log").has_value());
  EXPECT_FALSE(app_->get_window("tray").has_value());
  auto host = app_->try_state<UiHost>();
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->signed_in.load());
  EXPECT_EQ(host->version, app_->config().version);

  adopt("a@example.com");
  ASSERT_TRUE(wait_changes(2));
  EXPECT_EQ(changes()[1], "signed_in");
  EXPECT_TRUE(host->signed_in.load());
  auto first = dev_->wait_for_socket(0, 5s);
  ASSERT_TRUE(first);

  // Another account: its own socket, never the first one's.
  adopt("b@example.com");
  ASSERT_TRUE(wait_changes(3));
  auto second = dev_->wait_for_socket(1, 5s);
  ASSERT_TRUE(second);
  const auto upgrades = dev_->requests("GET", "/v1/live");
  ASSERT_GE(upgrades.size(), 2u);
  EXPECT_NE(upgrades[0].query_param("token"), upgrades[1].query_param("token"));

  // Signing out ends the open socket.
  app_->runtime()->block_on(
      host->service->session()->clear_session_with_reason(host::SignedOutReason::SignedOut));
  ASSERT_TRUE(wait_changes(4));
  EXPECT_EQ(changes()[3], "signed_out");
  EXPECT_FALSE(host->signed_in.load());
  EXPECT_TRUE(second->wait_ended(5s));
}

TEST_F(UiHostApp, WithoutAKeychainTheSessionLivesInMemory) {
  log::ScopedCapture capture;
  start(false);
  ASSERT_TRUE(wait_changes(1));
  EXPECT_TRUE(capture->contains("the keychain can't be opened; the session lasts until UVY quits"));
  adopt("c@example.com");
  ASSERT_TRUE(wait_changes(2));
  EXPECT_EQ(changes()[1], "signed_in");

  // After a restart in the same folders nobody is signed in.
  running_.reset();
  {
    std::lock_guard lock(mutex_);
    changes_.clear();
  }
  start(false);
  ASSERT_TRUE(wait_changes(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(changes(), std::vector<std::string>{"signed_out"});
  EXPECT_FALSE(app_->try_state<UiHost>()->signed_in.load());
}

TEST_F(UiHostApp, FocusLossHidesPopoversAndRecordsTheTray) {
  start();
  ASSERT_TRUE(wait_changes(1));
  shell::WindowOptions tray;
  tray.label = "tray";
  auto window = app_->build_window(tray);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(window->set_focus().has_value());
  shell::WindowOptions main;
  main.label = "main";
  auto main_window = app_->build_window(main);
  ASSERT_TRUE(main_window.has_value());
  ASSERT_TRUE(main_window->set_focus().has_value());  // the tray loses the focus first
  auto host = app_->try_state<UiHost>();
  EXPECT_EQ(window->is_visible(), shell::Result<bool>(false));
  {
    std::lock_guard lock(host->tray_hidden_mutex);
    EXPECT_TRUE(host->tray_hidden_at.has_value());
    host->tray_hidden_at.reset();
  }
  // Already hidden: a focus change records nothing.
  ASSERT_TRUE(window->set_focus().has_value());
  ASSERT_TRUE(window->hide().has_value());
  ASSERT_TRUE(main_window->set_focus().has_value());
  std::lock_guard lock(host->tray_hidden_mutex);
  EXPECT_FALSE(host->tray_hidden_at.has_value());
}

TEST_F(UiHostApp, GoogleSignInLinkShowsMainOrTellsItOfTheRefusal) {
  start();
  ASSERT_TRUE(wait_changes(1));
  shell::WindowOptions main;
  main.label = "main";
  main.visible = false;
  auto window = app_->build_window(main);
  ASSERT_TRUE(window.has_value());
  auto page = std::make_shared<shell::testing::RecordingPage>();
  window->attach_page(page);
  auto host = app_->try_state<UiHost>();
  log::ScopedCapture logs;
  const auto wait_for_log = [](log::ScopedCapture& capture, const std::string& line) {
    for (int i = 0; i < 500; ++i) {
      if (capture->contains(line)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };

  std::string opened;
  ASSERT_TRUE(
      sign_in_google(*host->service, runtime::system_random_source(), [&](const std::string& url) {
        opened = url;
        return true;
      }).has_value());
  const std::string challenge = opened.substr(opened.find("code_challenge=") + 15);
  const std::string good =
      "uvy://auth/verify?token=" + dev_->auth().start_google_sign_in(challenge);
  on_deep_link_urls(*app_, shell::Json::array({good}));
  ASSERT_TRUE(wait_changes(2));
  EXPECT_EQ(changes()[1], "signed_in");
  const auto wait_for = [&](std::string_view name, std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      std::size_t seen = 0;
      for (const auto& e : page->events()) seen += e.event == name;
      if (seen >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  ASSERT_TRUE(wait_for("navigate", 1));
  auto visible = window->is_visible();
  ASSERT_TRUE(visible.has_value()) << visible.error();
  EXPECT_TRUE(*visible);

  // A link whose start was another verifier's: refused, and the main window hears why.
  ASSERT_TRUE(
      sign_in_google(*host->service, runtime::system_random_source(), [](const std::string&) {
        return true;
      }).has_value());
  const std::string bad = "uvy://auth/verify?token=" + dev_->auth().start_google_sign_in(challenge);
  on_deep_link_urls(*app_, shell::Json::array({bad}));
  ASSERT_TRUE(wait_for("sign-in://refused", 1));
  const auto events = page->events();
  for (const auto& e : events) {
    if (e.event == "sign-in://refused") {
      EXPECT_EQ(e.payload["kind"], "http");
    }
  }
  bool navigated_home = false;
  for (const auto& e : events) {
    if (e.event == "navigate" && e.payload["path"] == "/") navigated_home = true;
  }
  EXPECT_TRUE(navigated_home);

  EXPECT_TRUE(wait_for_log(logs, "a Google sign-in link was refused (Http)"));

  // Links that are not sign-ins, or find no sign-in waiting, are only noted.
  const std::string unused_token(40, 'k');
  on_deep_link_urls(*app_, shell::Json::array({"uvy://auth/other?token=" + unused_token}));
  EXPECT_TRUE(wait_for_log(logs, "an uvy:// link that isn't a sign-in was ignored"));
  on_deep_link_urls(*app_, shell::Json::array({"uvy://auth/verify?token=" + unused_token}));
  EXPECT_TRUE(wait_for_log(logs, "a sign-in link came with no Google sign-in waiting; ignored"));

  // Not an array of URLs: nothing at all, not even for the good link in it.
  const auto verified = dev_->requests("POST", "/v1/auth/verify").size();
  const auto logged = logs->messages("uvy_desktop_lib::commands_ui").size();
  const auto received = page->events().size();
  on_deep_link_urls(*app_, shell::Json::array({good, 3}));
  on_deep_link_urls(*app_, shell::Json("uvy://auth/verify?token=" + unused_token));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(dev_->requests("POST", "/v1/auth/verify").size(), verified);
  EXPECT_EQ(logs->messages("uvy_desktop_lib::commands_ui").size(), logged);
  EXPECT_EQ(page->events().size(), received);
}

}  // namespace
}  // namespace uvy::app
