#include "platform/shell/plugins/store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/runtime/log.hpp"
#include "tests/support/temp_dir.hpp"

namespace uvy::shell {
namespace {

namespace fs = std::filesystem;
using Json = Store::Json;
using namespace std::chrono_literals;

using ::uvy::test_support::TempDir;

using ::uvy::test_support::read_all;

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

TEST(StoreFile, OperationsSaveAndReadBack) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  auto store = Store::open(path);
  ASSERT_TRUE(store);
  auto& s = **store;
  EXPECT_EQ(s.length(), 0u);
  EXPECT_FALSE(s.get("privacy"));

  s.set("privacy", Json{{"excluded", {"a"}}});
  s.set("keywords", Json::array({"x"}));
  s.set("gone", 1);
  EXPECT_TRUE(s.remove("gone"));
  EXPECT_FALSE(s.remove("gone"));
  EXPECT_TRUE(s.has("keywords"));
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"privacy", "keywords"}));

  // get hands out a copy: changing it leaves the store alone.
  auto copy = s.get("keywords");
  ASSERT_TRUE(copy);
  copy->push_back("y");
  EXPECT_EQ(*s.get("keywords"), Json::array({"x"}));

  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(s.save());
  EXPECT_FALSE(s.dirty());
  // Only the file itself remains: the temporary file was renamed over it.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});

  auto again = Store::open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->entries(), s.entries());

  s.clear();
  EXPECT_EQ(s.length(), 0u);
  ASSERT_TRUE(s.reload());
  EXPECT_EQ(s.length(), 2u);
}

TEST(StoreFile, DamagedFileIsKeptAsideAndStoreStartsEmpty) {
  std::vector<std::string> damaged = {"{\"a\":", "[1,2]", "null", "", "\"text\"", "{} {}"};
  // Nesting past the reader's limit, which copying and writing the value back would recurse
  // through, and a file too large to be settings.
  damaged.push_back("{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}");
  damaged.push_back("{\"a\":\"" + std::string(kMaxStoreFileBytes, 'x') + "\"}");
  for (const auto& text : damaged) {
    SCOPED_TRACE(text.substr(0, 40));
    TempDir dir;
    const auto path = dir.path() / "settings.json";
    write_text(path, text);
    log::ScopedCapture capture;
    auto store = Store::open(path);
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->length(), 0u);
    EXPECT_FALSE(fs::exists(path));
    auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("settings.json.damaged-")) << names[0];
    EXPECT_EQ(read_all(dir.path() / names[0]), text);
    ASSERT_EQ(capture->messages("uvy_shell::store").size(), 1u);
  }
}

TEST(StoreFile, MovingAsideNeverOverwritesAnEarlierCopy) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  const std::int64_t now = 1767225600000;  // 2026-01-01T00:00:00Z
  for (const char* text : {"first", "second", "third"}) {
    write_text(path, text);
    ASSERT_TRUE(move_aside(path, now));
  }
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"settings.json.damaged-20260101T000000Z",
                                      "settings.json.damaged-20260101T000000Z-1",
                                      "settings.json.damaged-20260101T000000Z-2"}));
  EXPECT_EQ(read_all(dir.path() / "settings.json.damaged-20260101T000000Z"), "first");
}

TEST(StoreFile, TextThatIsNotUtf8StillSaves) {
  TempDir dir;
  auto store = Store::open(dir.path() / "settings.json");
  ASSERT_TRUE(store);
  (*store)->set("k", std::string("a\xff"));
  ASSERT_TRUE((*store)->save());
  EXPECT_EQ(Json::parse(read_all(dir.path() / "settings.json")).at("k"), "a\xef\xbf\xbd");
}

TEST(StoreFile, UnreadableFileFailsTheOpen) {
  TempDir dir;
  // A folder where the file should be cannot be read as one.
  fs::create_directory(dir.path() / "settings.json");
  EXPECT_FALSE(Store::open(dir.path() / "settings.json"));
}

TEST(StoreCollection, OneInstancePerNameAndSafeNames) {
  TempDir dir;
  StoreCollection stores(
      [&]() -> std::expected<fs::path, std::string> { return dir.path() / "data"; });
  auto a = stores.open("settings.json");
  auto b = stores.open("settings.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(stores.open("other.json")->get(), a->get());
  for (const char* bad : {"", "../settings.json", "/etc/passwd", "a/b", ".hidden", "..", "a b"}) {
    EXPECT_FALSE(stores.open(bad)) << bad;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "etc"));
}

TEST(StoreCollection, FolderErrorFailsTheOpen) {
  StoreCollection stores(
      []() -> std::expected<fs::path, std::string> { return std::unexpected("no data folder"); });
  auto store = stores.open("settings.json");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "no data folder");
}

TEST(StoreCollection, SavesOnce100msAfterTheLastChange) {
  TempDir dir;
  StoreCollection stores([&]() -> std::expected<fs::path, std::string> { return dir.path(); });
  auto store = *stores.open("settings.json");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) store->set("n", i);
  EXPECT_EQ(store->saves(), 0u);
  ASSERT_TRUE(eventually([&] { return store->saves() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(Json::parse(read_all(dir.path() / "settings.json")), (Json{{"n", 4}}));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(store->saves(), 1u);
}

TEST(StoreCollection, PendingChangesAreSavedWhenItCloses) {
  TempDir dir;
  {
    StoreCollection stores([&]() -> std::expected<fs::path, std::string> { return dir.path(); },
                           std::chrono::milliseconds(60000));
    (*stores.open("settings.json"))->set("k", "v");
  }
  EXPECT_EQ(Json::parse(read_all(dir.path() / "settings.json")), (Json{{"k", "v"}}));
}

// A child saving in a loop is killed at random moments: the file is always a whole JSON object,
// the old content or the new.
TEST(StoreCrash, KilledDuringSavesLeavesOldOrNewContent) {
  TempDir dir;
  const auto path = dir.path() / "settings.json";
  std::mt19937 random(12345);
  std::int64_t last_seen = -1;
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto store = Store::open(path);
      if (!store) std::_Exit(2);
      std::int64_t n = 0;
      if (auto old = (*store)->get("n")) n = old->get<std::int64_t>();
      for (;;) {
        ++n;
        // Large enough that a write takes several system calls.
        (*store)->set("payload", std::string(200000, static_cast<char>('a' + n % 26)));
        (*store)->set("n", n);
        if (!(*store)->save()) std::_Exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;
    if (!fs::exists(path)) continue;  // killed before its first save
    const auto value = Json::parse(read_all(path), nullptr, false);
    ASSERT_TRUE(value.is_object()) << "round " << round;
    const auto n = value.at("n").get<std::int64_t>();
    EXPECT_GE(n, last_seen);
    EXPECT_EQ(value.at("payload"), std::string(200000, static_cast<char>('a' + n % 26)));
    last_seen = n;
  }
  EXPECT_GT(last_seen, 0);
  // The next open clears what the killed saves left half-written beside the file.
  ASSERT_TRUE(Store::open(path));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace uvy::shell
