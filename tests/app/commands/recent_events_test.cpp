#include "app/commands/recent_events.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json/reader.hpp"

namespace uvy::app {
namespace {

class RecentEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("uvy-recent-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto opened = outbox_open(dir_, [] { return 1'700'000'000'000; });
    ASSERT_TRUE(opened.has_value());
    outbox_ = std::make_unique<runtime::Guarded<Outbox>>(std::move(*opened));
    claim("user-1");
  }
  void TearDown() override {
    outbox_.reset();
    std::filesystem::remove_all(dir_);
  }

  void claim(std::string_view owner) {
    auto guard = outbox_->lock();
    ASSERT_TRUE((*guard)
                    ->conn
                    .exec("INSERT INTO outbox_meta (key, value) VALUES ('owner', '" +
                          std::string(owner) +
                          "') ON CONFLICT (key) DO UPDATE SET value = excluded.value")
                    .has_value());
  }
  void append(std::vector<ActivityEvent> events) {
    auto guard = outbox_->lock();
    ASSERT_TRUE(outbox_append(**guard, "user-1", events).has_value());
  }
  void exec(std::string_view sql) {
    auto guard = outbox_->lock();
    ASSERT_TRUE((*guard)->conn.exec(sql).has_value());
  }
  json::Value query(std::optional<std::uint64_t> limit,
                    host::SessionStatus status = host::SignedIn{"user-1", "device-1"}) {
    auto answer = recent_events_query(*outbox_, status, limit);
    EXPECT_TRUE(answer.has_value());
    auto parsed = json::parse(answer.value_or("null"));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(json::Value());
  }

  std::filesystem::path dir_;
  std::unique_ptr<runtime::Guarded<Outbox>> outbox_;
};

ActivityEvent window(std::int64_t start, std::optional<std::string> domain) {
  return {DesktopWindowData{"code", {"spec", "tests"}, std::move(domain), 2}, start, 1000};
}

TEST_F(RecentEvents, AnswersNewestFirstWithEachKindsPayload) {
  append({window(1'699'999'000'000, "example.com"),
          {DesktopAfkData{AfkStatus::Locked}, 1'699'999'001'000, 5},
          {DesktopCallData{"zoom.us", true, false}, 1'699'999'002'000, 6},
          {PlaceEventData{std::nullopt, PlaceVia::Wifi}, 1'699'999'003'000, 7},
          window(1'699'999'004'000, std::nullopt)});
  exec("UPDATE outbox_events SET uploaded_at_ms = 1 WHERE seq <= 2");

  const auto events = query(std::nullopt);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(
      json::to_text(events[0]),
      R"({"source":"desktop_window","started_at":"2023-11-14T21:56:44.000Z","duration_ms":1000,)"
      R"("data":{"app":"code","domain":null,"monitor":2,"title_keywords":["spec","tests"]},)"
      R"("uploaded":false})");
  EXPECT_EQ(json::to_text(events[1]["data"]), R"({"place_id":null,"via":"wifi"})");
  EXPECT_EQ(json::to_text(events[2]["data"]), R"({"app":"zoom.us","camera":false,"mic":true})");
  EXPECT_EQ(json::to_text(events[3]["data"]), R"({"status":"locked"})");
  EXPECT_EQ(events[3]["uploaded"], true);
  EXPECT_EQ(events[4]["data"]["domain"], "example.com");
  EXPECT_EQ(events[4]["uploaded"], true);
}

TEST_F(RecentEvents, LimitsAndOwners) {
  std::vector<ActivityEvent> many;
  for (int i = 0; i < 600; ++i) many.push_back(window(1'699'000'000'000 + i * 2000, "a.com"));
  append(many);
  EXPECT_EQ(query(std::nullopt).size(), 50u);
  EXPECT_EQ(query(5000).size(), 500u);
  EXPECT_EQ(query(0).size(), 0u);
  EXPECT_EQ(query(3).size(), 3u);

  // Signed out: empty, and the outbox is not even locked (a poisoned lock would fail).
  outbox_->poison_for_test();
  EXPECT_EQ(query(std::nullopt, host::SignedOut{}).size(), 0u);
  EXPECT_EQ(recent_events_query(*outbox_, host::SignedIn{"user-1", "d"}, std::nullopt),
            std::unexpected(std::string("outbox_unavailable")));
}

TEST_F(RecentEvents, AnotherOwnerGivesNothing) {
  append({window(1'699'999'000'000, "a.com")});
  claim("user-2");
  EXPECT_EQ(query(std::nullopt).size(), 0u);
  exec("DELETE FROM outbox_meta");
  EXPECT_EQ(query(std::nullopt).size(), 0u);
}

TEST_F(RecentEvents, OneBadRowFailsTheWholeAnswer) {
  append({window(1'699'999'000'000, "a.com"), window(1'699'999'002'000, "b.com")});
  exec("UPDATE outbox_events SET data = '{\"app\":1}' WHERE seq = 1");
  EXPECT_EQ(recent_events_query(*outbox_, host::SignedIn{"user-1", "d"}, std::nullopt),
            std::unexpected(std::string("outbox_unavailable")));
  // Only the newest row is read: the bad one is out of reach.
  EXPECT_EQ(query(1).size(), 1u);
}

}  // namespace
}  // namespace uvy::app
