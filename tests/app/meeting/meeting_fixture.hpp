#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "app/meeting/meeting_capture.hpp"
#include "app/meeting/meeting_queue.hpp"
#include "app/meeting/meeting_store.hpp"
#include "core/json/writer.hpp"

namespace uvy::app::testing {

inline std::filesystem::path fresh_dir(std::string_view name) {
  static std::atomic<int> counter = 0;
  auto dir = std::filesystem::temp_directory_path() /
             fmt::format("uvy-meeting-{}-{}-{}", name, getpid(), counter++);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline sqlite::Connection open_connection(const std::filesystem::path& file) {
  auto conn = sqlite::Connection::open(file, sqlite::kOpenReadWrite | sqlite::kOpenCreate);
  EXPECT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->exec("PRAGMA journal_mode = WAL").has_value());
  return std::move(*conn);
}

// A meeting store in a temporary folder, inside a MeetingCapture whose captions receiver the test
// keeps.
class MeetingStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("store");
    auto store = meeting_store_open(open_connection(dir_ / kMeetingsFileName));
    ASSERT_TRUE(store.has_value()) << meeting_store_error_display(store.error());
    auto [sender, receiver] = runtime::channel<CaptionsMessage>();
    captions_ = std::move(receiver);
    capture_ =
        std::make_shared<MeetingCapture>(std::move(sender), MeetingWatch{}, std::move(*store));
  }
  void TearDown() override {
    capture_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Signs `user` in as the account-claim task does.
  void sign_in(const std::string& user) { meeting_account_changed(*capture_, user); }

  sqlite::Connection& conn() { return (*capture_->store.lock())->conn(); }

  // "kind key owner body" of every row, in seq order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto store = capture_->store.lock();
    auto s = (*store)->conn().prepare("SELECT kind, key, owner, body FROM ops ORDER BY seq");
    while (*s->step()) {
      out.push_back(fmt::format("{} {} {} {}", s->column_text(0), s->column_text(1),
                                s->column_text(2),
                                s->column_is_null(3) ? "NULL" : s->column_text(3)));
    }
    return out;
  }

  std::expected<std::uint64_t, MeetingQueueError> queue_json(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    auto op = meeting_op_from_json(*value);
    EXPECT_TRUE(op.has_value()) << text << ": " << op.error().message;
    return meeting_queue(*capture_, *op);
  }

  std::filesystem::path dir_;
  runtime::Receiver<CaptionsMessage> captions_;
  std::shared_ptr<MeetingCapture> capture_;
};

inline constexpr const char* kMeetingA = "0190a4c2-0000-7000-8000-00000000000a";
inline constexpr const char* kMeetingB = "0190a4c2-0000-7000-8000-00000000000b";

inline std::string line_id(int n) { return fmt::format("0190a4c2-1111-7000-8000-{:012x}", n); }

}  // namespace uvy::app::testing
