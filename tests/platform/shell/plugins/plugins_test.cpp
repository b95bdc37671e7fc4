#include "platform/shell/plugins/plugins.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/runtime/log.hpp"
#include "platform/shell/testing.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace uvy::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::uvy::test_support::TempDir;

using ::uvy::test_support::read_all;

AppConfig config_with_scheme() {
  auto config = testing::test_config();
  config.plugins["deep-link"] = Json{{"desktop", {{"schemes", {"uvy"}}}}};
  return config;
}

// Collects what listeners and handlers saw, from any thread.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json> links;
  std::vector<std::vector<std::string>> launches;
  std::vector<std::string> cwds;
  bool handler_on_main = false;

  template <class F>
  void add(F f) {
    std::lock_guard lock(mutex);
    f();
    changed.notify_all();
  }
  bool wait(std::function<bool()> done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, done);
  }
};

// The later copy: this program again, building an app with the same plugins. Its setup hands
// the launch over and ends the process with 0.
TEST(SingleInstancePluginChild, Launch) {
  const char* dir = std::getenv("UVY_PLUGIN_INSTANCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs only as a launched copy";
  Builder builder;
  builder.args(nlohmann::json::parse(std::getenv("UVY_PLUGIN_INSTANCE_ARGS")));
  builder.plugin(single_instance_plugin({}, {.dir = fs::path(dir)}));
  builder.plugin(deep_link_plugin());
  auto app = builder.build(config_with_scheme());
  std::_Exit(app ? 3 : 4);  // reached only when the launch was not handed over
}

pid_t launch_copy(const fs::path& dir, const std::vector<std::string>& args) {
  std::string exe = fs::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=SingleInstancePluginChild.Launch";
  std::vector<std::string> env_text = {"UVY_PLUGIN_INSTANCE_DIR=" + dir.string(),
                                       "UVY_PLUGIN_INSTANCE_ARGS=" + nlohmann::json(args).dump()};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SingleInstancePlugin, LaterLaunchReachesTheFirstCopyAndItsLinkIsEmitted) {
  TempDir dir;
  Seen seen;
  std::thread::id main_id;
  Builder builder;
  builder.args({"uvy-desktop", "uvy://first-launch"});
  builder.plugin(single_instance_plugin(
      [&](AppHandle& app, std::vector<std::string> args, std::string cwd) {
        seen.add([&] {
          seen.handler_on_main = app.is_main_thread();
          seen.launches.push_back(std::move(args));
          seen.cwds.push_back(std::move(cwd));
        });
      },
      {.dir = dir.path()}));
  builder.plugin(deep_link_plugin());
  builder.setup([&](App& app) -> Result<void> {
    listen_deep_links(app.handle(), [&](const Event& event) {
      seen.add([&] { seen.links.push_back(event.payload); });
    });
    return {};
  });
  testing::RunningApp running(builder.build(config_with_scheme()).value());
  ASSERT_TRUE(running.ready());
  // The first launch's link waited for the listener.
  ASSERT_TRUE(seen.wait([&] { return seen.links.size() == 1; }));
  EXPECT_EQ(seen.links[0], Json::array({"uvy://first-launch"}));

  const std::vector<std::string> args = {"uvy-desktop", "--autostart",
                                         "uvy://auth/verify?token=abc", "not-a-link"};
  const pid_t copy = launch_copy(dir.path(), args);
  ASSERT_GT(copy, 0);
  EXPECT_EQ(wait_exit(copy), 0);
  ASSERT_TRUE(seen.wait([&] { return seen.launches.size() == 1 && seen.links.size() == 2; }));
  EXPECT_EQ(seen.launches[0], args);
  EXPECT_EQ(seen.cwds[0], fs::current_path().string());
  EXPECT_TRUE(seen.handler_on_main);
  EXPECT_EQ(seen.links[1], Json::array({"uvy://auth/verify?token=abc"}));
}

TEST(SingleInstancePlugin, HandedOverLaunchEndsTheBuild) {
  TempDir dir;
  auto first = SingleInstance::acquire({.dir = dir.path()}, {{"uvy"}, "/"}, {});
  ASSERT_TRUE(first && *first);
  Builder builder;
  builder.args({"uvy"});
  builder.plugin(single_instance_plugin(
      {}, {.dir = dir.path(),
           .on_handed_over = []() -> Result<void> { return std::unexpected("handed over"); }}));
  auto app = builder.build(testing::test_config());
  ASSERT_FALSE(app);
  EXPECT_NE(app.error().find("handed over"), std::string::npos) << app.error();
}

// A copy that holds the lock without taking launches (stopped, hung, or its folder another
// user's): the later launch never starts beside it; its build fails with the reason.
TEST(SingleInstancePlugin, NoSecondCopyWhenTheRunningOneCannotBeReached) {
  TempDir dir;
  const auto held = dir.path() / "held";
  fs::create_directory(held, dir.path());
  ::chmod(held.c_str(), 0700);
  const int lock = ::open((held / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const auto foreign = dir.path() / "foreign";
  fs::create_directory(foreign);
  ::chmod(foreign.c_str(), 0700);
  const bool can_chown = ::chown(foreign.c_str(), 65534, 65534) == 0;
  const struct {
    const char* what;
    fs::path dir;
    const char* reason;
  } cases[] = {{"a copy that never answers", held, "another copy is running"},
               {"a folder of another user", foreign, "belongs to another user"}};
  for (const auto& c : cases) {
    if (c.dir == foreign && !can_chown) continue;
    SCOPED_TRACE(c.what);
    Builder builder;
    builder.args({"uvy", "uvy://auth/verify?token=t"});
    builder.plugin(single_instance_plugin({}, {.dir = c.dir, .patience = 300ms}));
    auto app = builder.build(testing::test_config());
    ASSERT_FALSE(app);
    EXPECT_NE(app.error().find(c.reason), std::string::npos) << app.error();
  }
  ::close(lock);
}

// A launch that reaches the first copy while it is ending is not acknowledged: its link would be
// lost. The later copy is told to try again instead.
TEST(SingleInstancePlugin, LaunchDuringTheExitIsNotAcknowledged) {
  TempDir dir;
  Seen seen;
  Builder builder;
  builder.args({"uvy"});
  builder.plugin(single_instance_plugin(
      [&](AppHandle&, std::vector<std::string> args, std::string) {
        seen.add([&] { seen.launches.push_back(std::move(args)); });
      },
      {.dir = dir.path()}));
  testing::RunningApp running(builder.build(testing::test_config()).value());
  ASSERT_TRUE(running.ready());
  // The main loop is busy when the launch comes, and the exit is asked for meanwhile.
  std::promise<void> release;
  auto busy = release.get_future().share();
  running.handle().run_on_main([busy] { busy.wait(); });
  running.handle().exit(0);
  auto forwarded = std::async(std::launch::async, [&] {
    return SingleInstance::forward(dir.path(), {{"uvy", "uvy://auth/verify?token=t"}, "/"}, 0ms);
  });
  std::this_thread::sleep_for(200ms);
  release.set_value();
  const auto handed = forwarded.get();
  EXPECT_FALSE(handed);
  EXPECT_TRUE(seen.launches.empty());
}

TEST(DeepLinkPlugin, KeptLinksGoOutWhenReadyToAPlainListener) {
  Seen seen;
  Builder builder;
  builder.args({"uvy-desktop", "UVY://a", "https://elsewhere", "uvy://b"});
  builder.plugin(deep_link_plugin());
  builder.setup([&](App& app) -> Result<void> {
    app.handle().listen(std::string(kDeepLinkEvent), [&](const Event& event) {
      seen.add([&] { seen.links.push_back(event.payload); });
    });
    return {};
  });
  testing::RunningApp running(builder.build(config_with_scheme()).value());
  ASSERT_TRUE(seen.wait([&] { return seen.links.size() == 1; }));
  EXPECT_EQ(seen.links[0], Json::array({"UVY://a", "uvy://b"}));
  EXPECT_EQ(running.handle().state<DeepLinkState>().queue.current(),
            (std::vector<std::string>{"UVY://a", "uvy://b"}));
}

TEST(StorePlugin, OneStorePerNameInTheDataFolder) {
  TempDir dir;
  Builder builder;
  builder.paths({.data_dir = dir.path() / "data", .log_dir = dir.path() / "logs"});
  builder.plugin(store_plugin());
  auto app = builder.build(testing::test_config());
  ASSERT_TRUE(app);
  auto handle = app->handle();
  auto a = open_store(handle, "settings.json");
  auto b = open_store(handle, "settings.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  (*a)->set("k", 1);
  ASSERT_TRUE((*a)->save());
  EXPECT_EQ(Json::parse(read_all(dir.path() / "data" / "settings.json")), (Json{{"k", 1}}));

  Builder bare;
  auto without = bare.build(testing::test_config());
  EXPECT_FALSE(open_store(without->handle(), "settings.json"));
}

TEST(PositionerPlugin, MovesAWindowUnderTheIcon) {
  Builder builder;
  builder.plugin(positioner_plugin());
  auto app = builder.build(testing::test_config());
  ASSERT_TRUE(app);
  auto handle = app->handle();
  auto tray =
      handle.build_window({.label = "tray", .inner_size = {301, 200}, .decorations = false});
  ASSERT_TRUE(tray);
  EXPECT_FALSE(move_window_under_tray_icon(handle, *tray));  // no icon rectangle yet
  set_tray_icon_rect(handle, {{1000, 0}, {21, 22}});
  ASSERT_TRUE(move_window_under_tray_icon(handle, *tray));
  EXPECT_EQ(tray->outer_position().value(), (PhysicalPosition{1000 + 10 - 150, 0}));
  tray->set_failure(WindowOp::SetPosition, "cannot move");
  EXPECT_FALSE(move_window_under_tray_icon(handle, *tray));
}

TEST(AutostartPlugin, EntryStartsThisProgramWithTheLaunchArgument) {
  TempDir dir;
  Builder builder;
  builder.plugin(autostart_plugin({"--autostart"}, dir.path()));
  auto app = builder.build(testing::test_config());
  ASSERT_TRUE(app);
  auto& autostart = app->handle().state<Autostart>();
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  const auto text = read_all(dir.path() / "app.uvy.test.desktop");
  const std::string exe = fs::read_symlink("/proc/self/exe");
  EXPECT_NE(text.find("Exec=\"" + exe + "\" \"--autostart\"\n"), std::string::npos) << text;
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
}

TEST(OpenerPlugin, OpensThroughTheRegisteredOpener) {
  auto recording = std::make_shared<RecordingOpener>();
  Builder builder;
  builder.plugin(opener_plugin(recording));
  auto app = builder.build(testing::test_config());
  ASSERT_TRUE(app);
  ASSERT_TRUE(open_url(app->handle(), "https://uvy.app/help"));
  recording->fail_with("no browser");
  auto failed = open_url(app->handle(), "https://uvy.app/other");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no browser");
  EXPECT_EQ(recording->opened(), std::vector<std::string>{"https://uvy.app/help"});
}

TEST(LogPlugin, WritesTheApplicationsFileInTheLogFolder) {
  TempDir dir;
  Builder builder;
  builder.paths({.data_dir = dir.path() / "data", .log_dir = dir.path() / "logs"});
  builder.plugin(log_plugin());
  auto app = builder.build(testing::test_config());
  ASSERT_TRUE(app);
  log::info("uvy_desktop_lib", "UVY desktop started");
  EXPECT_NE(read_all(dir.path() / "logs" / "UVY Test.log").find("[INFO] UVY desktop started\n"),
            std::string::npos);
  log::Logger::instance().clear_sinks();
  log::Logger::instance().add_sink(std::make_shared<log::StdoutSink>());
}

TEST(OsPlugin, ManagesTheFacts) {
  Builder builder;
  builder.plugin(os_plugin());
  builder.plugin(process_plugin());
  auto app = builder.build(testing::test_config());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->handle().state<OsInfo>().platform, "linux");
}

}  // namespace
}  // namespace uvy::shell
