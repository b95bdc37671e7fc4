#include "app/updates/updater_task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

#include "app/tray/tray_menu.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kStart = 1'767'225'600'000;

class SettableIdle final : public os::IdleSource {
 public:
  double seconds_since_last_event(std::int32_t state, std::uint32_t type) override {
    EXPECT_EQ(state, 0);
    EXPECT_EQ(type, 0xFFFFFFFFu);
    return seconds.load();
  }
  std::atomic<double> seconds{0.0};
};

// Scripted answers; every call is recorded with the loop's clock, in ms since the start.
class FakeBackend final : public UpdateBackend {
 public:
  explicit FakeBackend(std::function<std::int64_t()> elapsed) : elapsed_(std::move(elapsed)) {}

  boost::asio::awaitable<shell::Result<std::optional<shell::Update>>> check() override {
    auto answer = next_check();
    record("check");
    if (throw_check.exchange(false)) throw std::bad_alloc();
    co_return answer;
  }
  boost::asio::awaitable<shell::Result<std::vector<std::uint8_t>>> download(
      const shell::Update& update) override {
    record("download " + update.version);
    // A download that takes a while moves the wall clock on.
    extra_ms->fetch_add(download_ms);
    co_return std::vector<std::uint8_t>{1, 2, 3};
  }
  shell::Result<void> install(const shell::Update& update, std::span<const std::uint8_t>) override {
    record("install " + update.version);
    if (on_install) on_install();
    if (install_failure) return std::unexpected(*install_failure);
    return {};
  }
  shell::Result<void> restart() override {
    record("restart");
    return std::unexpected(std::string("not in tests"));
  }

  void push_check(shell::Result<std::optional<shell::Update>> answer) {
    std::lock_guard lock(mutex_);
    checks_.push_back(std::move(answer));
  }
  std::vector<std::pair<std::int64_t, std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::int64_t> times_of(std::string_view what) {
    std::vector<std::int64_t> out;
    for (auto& [at, call] : calls()) {
      if (call == what) out.push_back(at);
    }
    return out;
  }

  std::shared_ptr<std::atomic<std::int64_t>> extra_ms =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::int64_t download_ms = 0;
  std::optional<std::string> install_failure;
  std::function<void()> on_install;
  std::atomic<bool> throw_check{false};  // the next check fails as an allocation can

 private:
  shell::Result<std::optional<shell::Update>> next_check() {
    std::lock_guard lock(mutex_);
    if (checks_.empty()) return std::optional<shell::Update>{};
    auto answer = std::move(checks_.front());
    checks_.pop_front();
    return answer;
  }
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(elapsed_(), std::move(call));
  }

  std::function<std::int64_t()> elapsed_;
  std::mutex mutex_;
  std::deque<shell::Result<std::optional<shell::Update>>> checks_;
  std::vector<std::pair<std::int64_t, std::string>> calls_;
};

shell::Update update_of(std::string version) {
  shell::Update update;
  update.version = std::move(version);
  update.current_version = "1.0.2";
  return update;
}

struct LoopFixture {
  log::ScopedCapture logs;
  std::shared_ptr<runtime::VirtualSleeper> sleeper = std::make_shared<runtime::VirtualSleeper>();
  runtime::WallClock sleeper_clock = sleeper->wall_clock(kStart);
  std::shared_ptr<FakeBackend> backend;
  std::shared_ptr<SettableIdle> idle = std::make_shared<SettableIdle>();
  RecordingFlag recording = make_recording_flag();
  std::unique_ptr<shell::App> app;
  std::shared_ptr<PendingUpdate> pending = std::make_shared<PendingUpdate>();
  std::shared_ptr<TrayMenu> tray = std::make_shared<TrayMenu>();

  LoopFixture() {
    auto extra = std::make_shared<std::atomic<std::int64_t>>(0);
    auto clock = [c = sleeper_clock, extra] { return c() + extra->load(); };
    backend = std::make_shared<FakeBackend>([clock] { return clock() - kStart; });
    backend->extra_ms = extra;
    shell::Builder builder;
    app = std::make_unique<shell::App>(
        std::move(builder.build(shell::testing::test_config()).value()));
    for (const char* id : {"status", "pause", "open", "quick", "meeting", "resume", "quit"}) {
      tray->menu.append(shell::MenuItem::item(id, id));
    }
    handle().manage(pending);
    handle().manage(tray);
    clock_ = clock;
  }
  // The loop starts with the first pass, once the test has set up its backend and idle time.
  void start() {
    if (started_) return;
    started_ = true;
    handle().runtime()->spawn_detached(
        updater_task(handle(), recording,
                     {.clock = clock_, .sleeper = sleeper, .idle = idle, .backend = backend}));
  }
  runtime::WallClock clock_;
  bool started_ = false;
  ~LoopFixture() { app.reset(); }

  shell::AppHandle handle() const { return app->handle(); }

  // Lets the pass at the current time finish, then moves on to the next one.
  void passes(int count) {
    start();
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(sleeper->wait_armed(1, 30s));
      sleeper->advance(60s);
    }
    ASSERT_TRUE(sleeper->wait_armed(1, 30s));
  }

  std::optional<std::string> pending_version() {
    auto slot = pending->slot.lock();
    if (!slot || !**slot) return std::nullopt;
    return (**slot)->update.version;
  }
  std::vector<std::string> messages(std::string_view target) { return logs->messages(target); }
};

TEST(UpdaterTask, ChecksAtOnceThenFourHoursAfterAGoodCheckAndFifteenMinutesAfterAFailedOne) {
  struct Case {
    const char* name;
    shell::Result<std::optional<shell::Update>> first;
    std::int64_t second_check_ms;
    std::string log;
    bool throws = false;
  };
  const Case cases[] = {
      {"up to date", std::optional<shell::Update>{}, 14400000, "update check: up to date"},
      {"failed", std::unexpected(std::string("boom")), 900000, "update check failed: boom"},
      {"thrown", std::optional<shell::Update>{}, 900000, "update check failed: std::bad_alloc",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFixture fx;
    fx.backend->push_check(c.first);
    fx.backend->throw_check = c.throws;
    fx.passes(static_cast<int>(c.second_check_ms / 60000) - 1);
    EXPECT_EQ(fx.backend->times_of("check"), (std::vector<std::int64_t>{0}));
    fx.passes(1);
    EXPECT_EQ(fx.backend->times_of("check"), (std::vector<std::int64_t>{0, c.second_check_ms}));
    auto logs = fx.messages(kUpdatesLogTarget);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front(), c.log);
  }
}

TEST(UpdaterTask, AnUpdateOfTheFirstFiveMinutesInstallsAtTheNextPassWhileActive) {
  struct Case {
    std::int64_t arrival_ms;
    bool installs_while_active;
  };
  for (const auto& c : {Case{120000, true}, Case{300000, true}, Case{300001, false}}) {
    SCOPED_TRACE(c.arrival_ms);
    LoopFixture fx;
    fx.idle->seconds = 1.0;
    fx.backend->download_ms = c.arrival_ms;
    fx.backend->push_check(std::optional<shell::Update>(update_of("1.0.3")));
    fx.passes(0);
    EXPECT_EQ(fx.pending_version(), "1.0.3");
    fx.passes(1);
    EXPECT_EQ(fx.backend->times_of("install 1.0.3").size(), c.installs_while_active ? 1u : 0u);
    if (!c.installs_while_active) {
      EXPECT_EQ(fx.pending_version(), "1.0.3");
      fx.idle->seconds = 600.0;
      fx.passes(1);
      EXPECT_EQ(fx.backend->times_of("install 1.0.3").size(), 1u);
    }
    EXPECT_EQ(fx.backend->calls().back().second, "restart");
    EXPECT_EQ(fx.pending_version(), std::nullopt);
    auto logs = fx.messages(kUpdatesLogTarget);
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "update 1.0.3 downloaded (3 bytes), waiting to install"),
              logs.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "installing update 1.0.3"), logs.end());
  }
}

TEST(UpdaterTask, ALateUpdateWaitsForTenMinutesOfIdleTimeAndNeverDuringARecording) {
  struct Case {
    const char* name;
    double idle_seconds;
    bool recording;
    bool installs;
  };
  const Case cases[] = {
      {"599999 ms idle", 599.9995, false, false},
      {"600000 ms idle", 600.0, false, true},
      {"long idle", 1e9, false, true},
      {"long idle while recording", 1e9, true, false},
      {"NaN", std::nan(""), false, false},
      {"infinite", std::numeric_limits<double>::infinity(), false, false},
      {"negative", -700.0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopFixture fx;
    fx.backend->download_ms = 400000;
    fx.backend->push_check(std::optional<shell::Update>(update_of("1.0.3")));
    fx.idle->seconds = c.idle_seconds;
    fx.recording->store(c.recording);
    fx.passes(3);
    EXPECT_EQ(fx.backend->times_of("install 1.0.3").size(), c.installs ? 1u : 0u);
    // While an update waits, nothing is checked.
    EXPECT_EQ(fx.backend->times_of("check").size(), 1u);
  }
}

TEST(UpdaterTask, ARecordingHoldsEvenAnEarlyUpdateUntilItEnds) {
  LoopFixture fx;
  fx.recording->store(true);
  fx.backend->push_check(std::optional<shell::Update>(update_of("1.0.3")));
  fx.passes(5);
  EXPECT_TRUE(fx.backend->times_of("install 1.0.3").empty());
  fx.recording->store(false);
  fx.passes(1);
  EXPECT_EQ(fx.backend->times_of("install 1.0.3"), (std::vector<std::int64_t>{360000}));
}

// The install takes a while (hashing, writing, syncing); a recording that starts meanwhile is
// not ended by the restart, which waits for it.
TEST(UpdaterTask, ARecordingThatStartsDuringTheInstallHoldsTheRestartUntilItEnds) {
  LoopFixture fx;
  fx.backend->on_install = [&] { fx.recording->store(true); };
  fx.backend->push_check(std::optional<shell::Update>(update_of("1.0.3")));
  fx.passes(1);
  EXPECT_EQ(fx.backend->times_of("install 1.0.3"), (std::vector<std::int64_t>{60000}));
  EXPECT_TRUE(fx.backend->times_of("restart").empty());
  for (int i = 0; i < 5; ++i) {
    fx.sleeper->advance(1s);
    ASSERT_TRUE(fx.sleeper->wait_armed(1, 30s));
  }
  EXPECT_TRUE(fx.backend->times_of("restart").empty());
  fx.recording->store(false);
  fx.sleeper->advance(1s);
  ASSERT_TRUE(fx.sleeper->wait_armed(1, 30s));
  EXPECT_EQ(fx.backend->times_of("restart"), (std::vector<std::int64_t>{66000}));
}

TEST(UpdaterTask, AFailedInstallKeepsTheUpdateOfferedAndChecksAgainFourHoursLater) {
  LoopFixture fx;
  fx.backend->install_failure = "disk full";
  fx.backend->push_check(std::optional<shell::Update>(update_of("1.0.3")));
  fx.backend->push_check(std::optional<shell::Update>(update_of("1.0.4")));
  fx.passes(1);
  EXPECT_EQ(fx.backend->times_of("install 1.0.3"), (std::vector<std::int64_t>{60000}));
  EXPECT_EQ(fx.pending_version(), "1.0.3");
  auto logs = fx.messages(kUpdatesLogTarget);
  EXPECT_EQ(logs.back(), "update install failed: disk full");
  EXPECT_EQ(fx.tray->menu.find("update")->text(), "Restart to update");

  fx.passes(240);
  EXPECT_EQ(fx.backend->times_of("check"), (std::vector<std::int64_t>{0, 14460000}));
  EXPECT_EQ(fx.pending_version(), "1.0.4");
  // Offered once per process: one item, one log line.
  auto texts = fx.tray->menu.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Restart to update"), 1);
  EXPECT_EQ(texts.at(5), "Restart to update");
  EXPECT_EQ(fx.messages(kTrayLogTarget), (std::vector<std::string>{"tray offers update 1.0.3"}));
}

TEST(UpdaterTask, AMenuThatRefusesTheItemIsLoggedAndTheUpdateStaysInstallable) {
  LoopFixture fx;
  fx.tray->menu.set_failure("no menu");
  fx.recording->store(true);
  fx.backend->push_check(std::optional<shell::Update>(update_of("1.0.3")));
  fx.passes(0);
  EXPECT_FALSE(fx.tray->update_offered.load());
  EXPECT_EQ(fx.messages(kTrayLogTarget),
            (std::vector<std::string>{"tray: couldn't offer the update: no menu"}));
  EXPECT_EQ(fx.pending_version(), "1.0.3");
  // The menu's item calls this.
  FakeBackend manual([] { return 0; });
  install_pending_update(fx.handle(), manual);
  EXPECT_EQ(manual.calls().size(), 2u);
  EXPECT_EQ(fx.pending_version(), std::nullopt);
  // Nothing left: a second call does nothing.
  install_pending_update(fx.handle(), manual);
  EXPECT_EQ(manual.calls().size(), 2u);
}

TEST(UpdaterTask, APoisonedPendingSlotLosesTheUpdateAndNothingElse) {
  LoopFixture fx;
  fx.pending->slot.poison_for_test();
  fx.backend->push_check(std::optional<shell::Update>(update_of("1.0.3")));
  fx.passes(1);
  // The install attempt finds nothing and the loop goes back to its schedule.
  EXPECT_TRUE(fx.backend->times_of("install 1.0.3").empty());
  fx.passes(240);
  EXPECT_EQ(fx.backend->times_of("check"), (std::vector<std::int64_t>{0, 14460000}));
}

TEST(IdleReading, TruncatesSaturatesAndRefusesUnusableReadings) {
  struct Case {
    double seconds;
    std::int64_t ms;
    bool usable;
  };
  const Case cases[] = {
      {0.0, 0, true},
      {-0.0, 0, true},
      {1.5, 1500, true},
      {599.9995, 599999, true},
      {1e300, std::numeric_limits<std::int64_t>::max(), true},
      {std::nan(""), 0, false},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max(), false},
      {-2.0, -2000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    auto reading = idle_reading_from_seconds(c.seconds);
    EXPECT_EQ(reading.idle_ms, c.ms);
    EXPECT_EQ(reading.usable, c.usable);
  }
}

}  // namespace
}  // namespace uvy::app
