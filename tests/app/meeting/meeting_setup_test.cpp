#include "app/meeting/meeting_setup.hpp"

#include <gtest/gtest.h>

#include "app/meeting/meeting_commands.hpp"
#include "app/meeting/meeting_window.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/testing.hpp"
#include "tests/app/meeting/meeting_fixture.hpp"

namespace uvy::app {
namespace {

class NoTokens final : public host::SessionTokenSource {
 public:
  boost::asio::awaitable<std::optional<AccessGrant>> fresh_access_token() override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<bool> refresh_rejected_token(std::string) override { co_return false; }
};

struct SetupFixture {
  SetupFixture() {
    shell::Builder builder;
    builder.paths({.data_dir = dir / "data", .log_dir = dir / "logs"});
    app.emplace(std::move(builder.build(shell::testing::test_config()).value()));
    api = AppApiClient::create({.base_url = "http://127.0.0.1:1",
                                .app_version = "3.1.0",
                                .token_source = std::make_shared<NoTokens>()})
              .value();
  }
  ~SetupFixture() {
    app.reset();
    std::filesystem::remove_all(dir);
  }
  shell::AppHandle handle() const { return app->handle(); }

  std::filesystem::path dir = testing::fresh_dir("setup");
  std::optional<shell::App> app;
  std::shared_ptr<AppApiClient> api;
};

TEST(MeetingSetup, OpensTheStoreStartsTheThreadBuildsTheWindowAndManagesTheCapture) {
  SetupFixture f;
  const MeetingWatch watch{true, false, true, true, false};
  auto capture = setup_meeting_capture(f.handle(), watch, f.api);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  EXPECT_EQ(f.handle().try_state<MeetingCapture>(), *capture);
  EXPECT_TRUE(std::filesystem::exists(f.dir / "data" / "meetings.sqlite3"));
  const auto window = f.handle().get_window("meeting");
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(*window->is_visible());
  EXPECT_EQ(**(*capture)->watch.lock(), watch);
  EXPECT_EQ(**(*capture)->upload.lock(), MeetingUploadStatus{});
  // The thread answers.
  auto runtime = f.handle().runtime();
  auto answer = runtime->block_on(
      meeting_switch_on(*runtime, *capture, true, std::make_shared<runtime::VirtualSleeper>()));
  EXPECT_TRUE(answer->has_value());
}

TEST(MeetingSetup, AThreadThatCannotStartIsLoggedAndStartUpGoesOn) {
  SetupFixture f;
  log::ScopedCapture logs;
  const ThreadSpawner refuse =
      [](std::string, std::function<void()>) -> std::expected<std::thread, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto capture = setup_meeting_capture(f.handle(), {}, f.api, refuse);
  ASSERT_TRUE(capture.has_value());
  EXPECT_EQ(logs->messages(kMeetingLogTarget),
            (std::vector<std::string>{"meeting capture: the caption thread didn't start"}));
  EXPECT_TRUE(f.handle().get_window("meeting").has_value());
}

TEST(MeetingSetup, AStoreMadeByANewerVersionStopsStartUp) {
  SetupFixture f;
  std::filesystem::create_directories(f.dir / "data");
  {
    auto conn = testing::open_connection(f.dir / "data" / "meetings.sqlite3");
    ASSERT_TRUE(conn.exec("PRAGMA user_version = 2"));
  }
  auto capture = setup_meeting_capture(f.handle(), {}, f.api);
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error(), "meeting outbox: made by a newer UVY");
  EXPECT_EQ(f.handle().try_state<MeetingCapture>(), nullptr);
}

}  // namespace
}  // namespace uvy::app
