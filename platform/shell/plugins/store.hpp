#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace uvy::shell {

// A store file larger than this is not ours: it is moved aside as damaged.
inline constexpr std::size_t kMaxStoreFileBytes = 4 << 20;

// One key-value store: a JSON object file, held in memory behind its own lock. Every save writes
// a temporary file beside the old one, syncs it, renames it over the old one and syncs the
// folder, so a crash leaves either the old or the new file, never a torn one.
class Store {
 public:
  using Json = nlohmann::ordered_json;
  using Clock = std::chrono::steady_clock;

  // Reads `path` (a missing file is an empty store). A file that does not parse as a JSON object
  // is moved aside under a time-stamped name and the store starts empty, with a warning.
  static std::expected<std::shared_ptr<Store>, std::string> open(std::filesystem::path path);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A copy of the value; none when the key is not set.
  std::optional<Json> get(std::string_view key) const;
  void set(std::string key, Json value);
  // False when the key was not set.
  bool remove(std::string_view key);
  bool has(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::vector<Json> values() const;
  std::vector<std::pair<std::string, Json>> entries() const;
  std::size_t length() const;
  void clear();
  // Back to the file's content; a missing file empties the store.
  std::expected<void, std::string> reload();

  // Writes the whole store to its file now.
  std::expected<void, std::string> save();

  const std::filesystem::path& path() const { return path_; }
  // Called after every change; the collection uses it to schedule the automatic save.
  void on_change(std::function<void()> hook);
  // True when a change has not reached the file yet.
  bool dirty() const;
  // Number of completed writes of the file (for tests of the debounce).
  std::uint64_t saves() const;

 private:
  explicit Store(std::filesystem::path path) : path_(std::move(path)) {}
  void changed();

  std::filesystem::path path_;
  mutable std::mutex mutex_;  // the map and the change counters
  Json map_ = Json::object();
  std::uint64_t generation_ = 0;        // bumped by every change
  std::uint64_t saved_generation_ = 0;  // the generation the file holds
  std::uint64_t saves_ = 0;
  std::function<void()> on_change_;
  std::mutex save_mutex_;  // one write at a time, in the order the snapshots were taken
};

// Moves a damaged file aside as "<name>.damaged-YYYYMMDDTHHMMSSZ" (a counter is added when that
// name is taken: nothing is overwritten). Answers the new path.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path,
                                                             std::int64_t now_ms);

// Writes `bytes` to `path` atomically: temporary file, fsync, rename, fsync of the folder.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);

// Store names become file names: letters, digits, '.', '-' and '_', not starting with '.', so a
// name from a page can never leave the folder.
bool is_valid_store_name(std::string_view name);

// The open stores of one application, one instance per name, in one folder. Saves each store
// automatically `debounce` after its last change, on a thread of its own.
class StoreCollection {
 public:
  static constexpr std::chrono::milliseconds kDefaultDebounce{100};

  explicit StoreCollection(std::function<std::expected<std::filesystem::path, std::string>()> dir,
                           std::chrono::milliseconds debounce = kDefaultDebounce);
  // Saves what is still pending, then stops the saving thread.
  ~StoreCollection();
  StoreCollection(const StoreCollection&) = delete;
  StoreCollection& operator=(const StoreCollection&) = delete;

  // The store with that name, opened (and its file read) on first use.
  std::expected<std::shared_ptr<Store>, std::string> open(std::string_view name);
  // Saves every store with pending changes now.
  void flush();

 private:
  void schedule(const std::shared_ptr<Store>& store);
  void run();

  std::function<std::expected<std::filesystem::path, std::string>()> dir_;
  std::chrono::milliseconds debounce_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::shared_ptr<Store>, std::less<>> stores_;
  std::map<Store*, Store::Clock::time_point> due_;
  bool stopping_ = false;
  std::thread saver_;
};

}  // namespace uvy::shell
