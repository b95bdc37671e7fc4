// The program end to end: uvy-desktop as a child process against the dev service on the build's
// fixed port, each in a home of its own.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "app/commands_ui/sign_in_commands.hpp"
#include "app/commands_ui/ui_host.hpp"
#include "app/lib/run_app.hpp"
#include "core/outbox/outbox.hpp"
#include "core/sqlite/sqlite.hpp"
#include "platform/os/microphone_access.hpp"
#include "platform/runtime/random.hpp"
#include "platform/shell/plugins/opener.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/notification_center.hpp"
#include "tests/program/program_process.hpp"
#include "tools/dev-service/dev_service.hpp"

namespace uvy::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kBuildPort = 8787;
constexpr const char* kBuildBaseUrl = "http://127.0.0.1:8787/";
constexpr const char* kStarted = "UVY desktop started";
constexpr auto kStartTimeout = 30s;

std::string program() { return UVY_DESKTOP_PROGRAM; }

std::unique_ptr<dev::DevService> start_build_dev_service() {
  dev::DevServiceOptions options;
  options.port = kBuildPort;
  auto service = dev::DevService::start(std::move(options));
  if (!service) ADD_FAILURE() << service.error();
  return service ? std::move(*service) : nullptr;
}

// On the simulated desktop unless a scenario is given (which implies it).
Child start_program(const ScratchHome& home, std::vector<std::string> extra = {},
                    ChildOptions options = {}) {
  std::vector<std::string> argv = {program()};
  if (std::find(extra.begin(), extra.end(), "--sim-scenario") == extra.end()) {
    argv.emplace_back("--sim");
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  return Child::start(home, std::move(argv), options);
}

bool started(const ScratchHome& home) {
  return home.log_text().find(kStarted) != std::string::npos;
}

TEST(DesktopProgram, StartsAndEndsWithinTwoSecondsOfTheStopSignal) {
  ScratchHome home;
  Child app =
      start_program(home, {"--sim-scenario", std::string(UVY_SOURCE_DIR) +
                                                 "/platform/sim/scenarios/working-hour.json"});
  ASSERT_TRUE(eventually([&] { return started(home) || !app.running(); }, kStartTimeout));
  ASSERT_TRUE(app.running()) << app.stderr_text();
  EXPECT_EQ(count_of(home.log_text(), kStarted), 1U);

  const auto asked = std::chrono::steady_clock::now();
  app.signal(SIGTERM);
  const auto code = app.wait_for(5s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << app.stderr_text();
  EXPECT_LT(took, 2s);
}

TEST(DesktopProgram, LoopedScenarioWhoseStepsAreAllAtZeroStillEndsOnTheStopSignal) {
  ScratchHome home;
  const auto scenario = home.root() / "instant.json";
  std::ofstream(scenario)
      << R"({"steps": [{"at_ms": 0, "do": "lock"}, {"at_ms": 0, "do": "unlock"}]})";
  Child app = start_program(home, {"--sim-scenario", scenario.string(), "--sim-loop"});
  ASSERT_TRUE(eventually([&] { return started(home) || !app.running(); }, kStartTimeout));
  ASSERT_TRUE(app.running()) << app.stderr_text();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(5s), 0) << app.stderr_text();
}

// The outbox and the log hold the hosts and applications the user visited.
TEST(DesktopProgram, DataAndLogAreReadableByTheUserAlone) {
  ScratchHome home;
  Child app = start_program(home);
  ASSERT_TRUE(eventually([&] { return started(home) || !app.running(); }, kStartTimeout));
  ASSERT_TRUE(app.running()) << app.stderr_text();
  const auto mode = [](const std::filesystem::path& path) {
    std::error_code ec;
    return static_cast<unsigned>(std::filesystem::status(path, ec).permissions() &
                                 std::filesystem::perms::all);
  };
  const auto data = home.app_data_dir();
  EXPECT_EQ(mode(data), 0700u);
  EXPECT_EQ(mode(home.log_file().parent_path()), 0700u);
  for (const auto& file : {data / "outbox.sqlite3", data / "meetings.sqlite3", home.log_file()}) {
    EXPECT_EQ(mode(file), 0600u) << file;
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(5s), 0);
}

// The first copy in this process, on the program's instance socket and folders, so that a test
// can look into it while later launches run as programs.
class FirstCopy {
 public:
  FirstCopy(const ScratchHome& home, std::string base_url, std::vector<std::string> args,
            std::shared_ptr<shell::RecordingOpener> opener = nullptr) {
    app::RunOptions options;
    options.platform.desktop = &services_;
    options.platform.notifications = std::make_shared<sim::SimNotificationCenter>();
    options.platform.microphone_access = std::make_shared<os::AuthorizedMicrophoneAccess>();
    options.platform.opener = std::move(opener);
    args.insert(args.begin(), program());
    options.args = std::move(args);
    options.paths = {.data_dir = home.app_data_dir(), .log_dir = home.log_file().parent_path()};
    options.base_url = std::move(base_url);
    options.instance_dir = home.runtime_dir() / "com.brindlecove.uvy.desktop";
    options.on_ready = [this](shell::AppHandle& app) { ready_.set_value(app); };
    main_thread_ = std::thread([this, options = std::move(options)]() mutable {
      ended_.set_value(app::run_app(std::move(options)));
    });
  }
  ~FirstCopy() {
    if (app_) app_->exit(0);
    main_thread_.join();
  }
  // The running copy's handle, or none when it did not start in time.
  std::optional<shell::AppHandle> wait_ready() {
    auto ready = ready_.get_future();
    if (ready.wait_for(kStartTimeout) != std::future_status::ready) return std::nullopt;
    app_ = ready.get();
    return app_;
  }
  int exit() {
    app_->exit(0);
    app_.reset();
    main_thread_.join();
    main_thread_ = std::thread([] {});
    return ended_.get_future().get();
  }

 private:
  sim::SimDesktop desktop_;
  os::DesktopServices services_ = desktop_.services();
  std::promise<shell::AppHandle> ready_;
  std::promise<int> ended_;
  std::optional<shell::AppHandle> app_;
  std::thread main_thread_;
};

bool main_window_visible(const shell::AppHandle& app) {
  auto main = app.get_window("main");
  return main && main->is_visible().value_or(false);
}

TEST(DesktopProgram, SecondLaunchHandsOverToTheFirstAndExits) {
  ScratchHome home;
  // Launched at login, so that the main window starts hidden.
  FirstCopy first(home, kBuildBaseUrl, {"--autostart"});
  const auto app = first.wait_ready();
  ASSERT_TRUE(app.has_value());
  ASSERT_FALSE(main_window_visible(*app));

  Child second = start_program(home);
  const auto code = second.wait_for(kStartTimeout);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << second.stderr_text();
  EXPECT_NE(second.stdout_text().find("handed the launch to the running copy"), std::string::npos)
      << second.stdout_text();
  // The hand-over comes before the second copy's logging opens the running copy's file.
  EXPECT_EQ(home.log_text().find("handed the launch"), std::string::npos) << home.log_text();
  EXPECT_EQ(count_of(home.log_text(), kStarted), 1U);
  EXPECT_TRUE(eventually([&] { return main_window_visible(*app); }, 5s));
  EXPECT_EQ(first.exit(), 0);
}

// What a copy started before it ended leaves no trace outside it; this checks what does.
TEST(DesktopProgram, ReadOnlyDataFolderEndsStartUpWithTheFoldersError) {
  ScratchHome home;
  std::filesystem::permissions(
      home.data_home(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Child app = start_program(home, {}, ChildOptions{.without_root_overrides = true});
  const auto code = app.wait_for(kStartTimeout);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  const std::string expected = home.app_data_dir().string() + ": Permission denied";
  EXPECT_NE(app.stderr_text().find(expected), std::string::npos) << app.stderr_text();
  const std::string log = home.log_text();
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_EQ(log.find(kStarted), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(home.app_data_dir()));
}

// A data folder that start-up could make but that has become read-only since: SQLite would open
// the outbox read-only without a word and every write would fail.
TEST(DesktopProgram, ReadOnlyDataFolderOrStoreOfAnEarlierRunEndsStartUp) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    bool folder_read_only;
  } cases[] = {{"the folder", true}, {"the outbox file", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchHome home;
    const fs::path dir = home.app_data_dir();
    fs::create_directories(dir);
    ASSERT_TRUE(outbox_open(dir).has_value());
    const fs::path refused = c.folder_read_only ? dir : dir / "outbox.sqlite3";
    fs::permissions(refused, c.folder_read_only ? fs::perms::owner_read | fs::perms::owner_exec
                                                : fs::perms::owner_read);
    Child app = start_program(home, {}, ChildOptions{.without_root_overrides = true});
    const auto code = app.wait_for(kStartTimeout);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    const std::string expected = refused.string() + ": Permission denied";
    EXPECT_NE(app.stderr_text().find(expected), std::string::npos) << app.stderr_text();
    EXPECT_EQ(home.log_text().find(kStarted), std::string::npos);
  }
}

// A short working session: two applications in turn with private titles, then a lock.
constexpr const char* kShortScenario = R"({
  "name": "short session",
  "steps": [
    {"at_ms": 0, "do": "launch", "pid": 601, "name": "Mail", "bundle_id": "com.apple.mail"},
    {"at_ms": 0, "do": "launch", "pid": 602, "name": "Safari", "bundle_id": "com.apple.Safari"},
    {"at_ms": 0, "do": "idle", "seconds": 0},
    {"at_ms": 0, "do": "front", "pid": 601, "title": "Salary talk with Ronja"},
    {"at_ms": 6000, "do": "front", "pid": 602, "title": "Clinic results - portal.example.com"},
    {"at_ms": 12000, "do": "lock"},
    {"at_ms": 18000, "do": "unlock"},
    {"at_ms": 18000, "do": "input"}
  ]
})";

TEST(DesktopProgramUpload, SignedInProgramUploadsTheScenarioWithoutTitles) {
  auto dev = start_build_dev_service();
  ASSERT_NE(dev, nullptr);
  ScratchHome home;
  const auto scenario = home.root() / "short.json";
  std::ofstream(scenario) << kShortScenario;

  Child sign_in = Child::start(home, {UVY_SIGN_IN_TOOL, kBuildBaseUrl});
  ASSERT_EQ(sign_in.wait_for(kStartTimeout), 0) << sign_in.stderr_text();

  Child app = start_program(home, {"--sim-scenario", scenario.string()});
  const auto bodies = [&] {
    std::string all;
    for (const auto& request : dev->requests("POST", "/v1/events")) all += request.body;
    return all;
  };
  const bool uploaded = eventually(
      [&] {
        const std::string all = bodies();
        return all.find("\"desktop_window\"") != std::string::npos &&
               all.find("\"desktop_afk\"") != std::string::npos;
      },
      90s);
  const std::string all = bodies();
  EXPECT_TRUE(uploaded) << all << "\n" << home.log_text();
  // The domain of a page may go up; the titles and their words never do.
  EXPECT_EQ(all.find("\"title\""), std::string::npos) << all;
  for (const char* title : {"Salary talk", "Ronja", "Clinic results"}) {
    EXPECT_EQ(all.find(title), std::string::npos) << title << "\n" << all;
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(5s), 0);
}

std::size_t ignore_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The Location of a redirect, not followed.
std::string redirect_location(const std::string& url) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore_body);
  std::string location;
  if (curl_easy_perform(curl) == CURLE_OK) {
    char* found = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &found) == CURLE_OK && found != nullptr) {
      location = found;
    }
  }
  curl_easy_cleanup(curl);
  return location;
}

// The first copy runs here, so that the test can start the sign-in as the front end would; the
// link comes back as the browser would hand it over: as the argument of a second launch.
// The update feed is on the build's service: against the dev service, plain http on its port.
// The program's wall clock set back by half an hour (libfaketime reads the offset from a file the
// test rewrites; the monotonic clock is left alone): the looped scenario goes on switching
// windows, and the tracker records them.
TEST(DesktopProgramUpload, ALoopedScenarioGoesOnAfterTheWallClockStepsBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "libfaketime cannot be loaded ahead of the sanitizer's runtime";
#endif
  constexpr const char* kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
  ASSERT_TRUE(std::filesystem::exists(kFaketime)) << "scripts/bootstrap installs faketime";
  auto dev = start_build_dev_service();
  ASSERT_NE(dev, nullptr);
  ScratchHome home;
  const auto scenario = home.root() / "switches.json";
  std::ofstream(scenario) << R"({"steps": [
    {"at_ms": 0, "do": "launch", "pid": 601, "name": "Mail", "bundle_id": "com.apple.mail"},
    {"at_ms": 0, "do": "launch", "pid": 602, "name": "Notes", "bundle_id": "com.apple.Notes"},
    {"at_ms": 0, "do": "idle", "seconds": 0},
    {"at_ms": 0, "do": "front", "pid": 601, "title": "Inbox"},
    {"at_ms": 1500, "do": "front", "pid": 602, "title": "List"},
    {"at_ms": 3000, "do": "input"}
  ]})";
  const auto offset = home.root() / "faketime";
  std::ofstream(offset) << "+0\n";
  Child sign_in = Child::start(home, {UVY_SIGN_IN_TOOL, kBuildBaseUrl});
  ASSERT_EQ(sign_in.wait_for(kStartTimeout), 0) << sign_in.stderr_text();

  ChildOptions faked;
  faked.environment = {std::string("LD_PRELOAD=") + kFaketime,
                       "FAKETIME_TIMESTAMP_FILE=" + offset.string(), "FAKETIME_NO_CACHE=1",
                       "FAKETIME_DONT_FAKE_MONOTONIC=1"};
  Child app = start_program(home, {"--sim-scenario", scenario.string(), "--sim-loop"}, faked);
  const auto windows = [&] {
    auto conn =
        sqlite::Connection::open(home.app_data_dir() / "outbox.sqlite3", sqlite::kOpenReadWrite);
    if (!conn) return std::int64_t{-1};
    (void)conn->set_busy_timeout(5000);
    auto count =
        conn->prepare("SELECT COUNT(*) FROM outbox_events WHERE source = 'desktop_window'");
    if (!count) return std::int64_t{-1};
    auto row = count->step();
    return row && *row ? count->column_int64(0) : std::int64_t{-1};
  };
  ASSERT_TRUE(eventually([&] { return windows() >= 2 || !app.running(); }, 60s)) << home.log_text();
  ASSERT_TRUE(app.running()) << app.stderr_text();

  {
    std::ofstream(offset.string() + ".next") << "-30m\n";
    std::filesystem::rename(offset.string() + ".next", offset);
  }
  // Wait for the tracker to take the step, then for switches after it.
  ASSERT_TRUE(eventually(
      [&] { return home.log_text().find("the clock stepped back") != std::string::npos; }, 20s))
      << home.log_text();
  const std::int64_t before = windows();
  EXPECT_TRUE(eventually([&] { return windows() >= before + 2; }, 20s))
      << before << " window events, then no more\n"
      << home.log_text();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(5s), 0);
}

TEST(DesktopProgramUpload, UpdateCheckReachesTheDevServiceAndFindsNoUpdate) {
  auto dev = start_build_dev_service();
  ASSERT_NE(dev, nullptr);
  ScratchHome home;
  Child app = start_program(home);
  ASSERT_TRUE(eventually(
      [&] { return home.log_text().find("update check") != std::string::npos || !app.running(); },
      kStartTimeout));
  const std::string log = home.log_text();
  EXPECT_NE(log.find("update check: up to date"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  bool asked = false;
  for (const auto& request : dev->requests()) {
    asked = asked || (request.method == "GET" && request.path.starts_with("/desktop/update/"));
  }
  EXPECT_TRUE(asked);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_for(5s), 0);
}

TEST(DesktopProgramGoogleSignIn, LinkOfASecondLaunchCompletesTheFirstCopysSignIn) {
  auto dev = start_build_dev_service();
  ASSERT_NE(dev, nullptr);
  ScratchHome home;
  auto opener = std::make_shared<shell::RecordingOpener>();
  FirstCopy first(home, dev->base_url(), {}, opener);
  const auto ready = first.wait_ready();
  ASSERT_TRUE(ready.has_value());
  shell::AppHandle app = *ready;
  auto host = app.try_state<app::UiHost>();
  ASSERT_NE(host, nullptr);
  ASSERT_FALSE(host->signed_in.load());

  const auto started_sign_in = app::sign_in_google(
      *host->service, runtime::system_random_source(),
      [&](const std::string& url) { return opener->open_url(url).has_value(); });
  ASSERT_TRUE(started_sign_in.has_value());
  const auto opened = opener->opened();
  ASSERT_EQ(opened.size(), 1U);
  const std::string link = redirect_location(opened[0]);
  ASSERT_TRUE(link.starts_with("uvy://auth/verify?token=")) << link;

  Child second = start_program(home, {link});
  EXPECT_EQ(second.wait_for(kStartTimeout), 0) << second.stderr_text();
  EXPECT_TRUE(eventually([&] { return host->signed_in.load(); }, 20s)) << home.log_text();
  const auto verified = dev->requests("POST", "/v1/auth/verify");
  ASSERT_EQ(verified.size(), 1U);
  EXPECT_NE(verified[0].body.find("\"code_verifier\""), std::string::npos);
  const std::string log = home.log_text();
  EXPECT_EQ(log.find(link.substr(link.find('=') + 1)), std::string::npos) << "the token was logged";

  EXPECT_EQ(first.exit(), 0);
}

}  // namespace
}  // namespace uvy::testing
