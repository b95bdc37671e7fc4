#include "platform/shell/plugins/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/json/document.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::shell {
namespace {

constexpr std::string_view kLogTarget = "uvy_shell::store";

std::string errno_text(int code) { return std::strerror(code); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected("opening the folder: " + errno_text(errno));
  if (::fsync(dir.get()) != 0) return std::unexpected("syncing the folder: " + errno_text(errno));
  return {};
}

std::atomic<std::uint64_t> temp_counter{0};

// Missing file: none. Unreadable: an error. A file past `limit` bytes reads as its first
// `limit` + 1 bytes, so it is known to be too large without holding it whole.
std::expected<std::optional<std::string>, std::string> read_text(const std::filesystem::path& p,
                                                                 std::size_t limit) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(
        fmt::format("{} couldn't be read: {}", p.filename().string(), errno_text(errno)));
  }
  std::string text;
  char buffer[8192];
  while (text.size() <= limit) {
    const std::size_t want = std::min(sizeof buffer, limit + 1 - text.size());
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(
          fmt::format("{} couldn't be read: {}", p.filename().string(), errno_text(errno)));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

// The file's object, or none when the text is not one JSON object the store can keep: nested
// no deeper than the reader's limit (later copies and writes of the value recurse), and without
// a number beyond the range of a double. A key given twice keeps its last value.
std::optional<Store::Json> parse_object(const std::string& text) {
  if (text.size() > kMaxStoreFileBytes) return std::nullopt;
  auto document = json::parse_document(text);
  if (!document || !document->root.is_object() || document->has_out_of_range_number) {
    return std::nullopt;
  }
  return std::move(document->root);
}

// Reads the file into an object; a damaged one is moved aside and reads as empty.
std::expected<Store::Json, std::string> load_object(const std::filesystem::path& path) {
  auto text = read_text(path, kMaxStoreFileBytes);
  if (!text) return std::unexpected(text.error());
  if (!*text) return Store::Json::object();
  if (auto object = parse_object(**text)) return std::move(*object);
  text->reset();
  auto aside = move_aside(path, runtime::system_wall_clock()());
  if (!aside) {
    return std::unexpected(fmt::format("{} is damaged and couldn't be moved aside: {}",
                                       path.filename().string(), aside.error()));
  }
  log::warn(kLogTarget, "{} is damaged: kept as {}, starting empty", path.filename().string(),
            aside->filename().string());
  return Store::Json::object();
}

// A save cut short by a crash leaves its temporary file; remove those of processes that are gone.
void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string prefix = "." + path.filename().string() + ".tmp-";
  std::error_code ec;
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(rest.substr(0, dash).c_str(), nullptr, 10));
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path,
                                                             std::int64_t now_ms) {
  const time_t seconds = static_cast<time_t>(now_ms / 1000);
  tm utc{};
  gmtime_r(&seconds, &utc);
  const std::string stamp =
      fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  const std::string base = path.filename().string() + ".damaged-" + stamp;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto target = path.parent_path() / (attempt == 0 ? base : fmt::format("{}-{}", base, attempt));
    // RENAME_NOREPLACE: an earlier damaged copy is never overwritten.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    if (errno != EEXIST) return std::unexpected(errno_text(errno));
  }
  return std::unexpected("no free name for the damaged file");
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const auto temp = folder / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(),
                                         temp_counter.fetch_add(1));
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected("creating the temporary file: " + errno_text(errno));
  auto fail = [&](std::string message) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(message));
  };
  if (auto written = write_all(fd.get(), bytes); !written)
    return fail("writing: " + written.error());
  if (::fsync(fd.get()) != 0) return fail("syncing: " + errno_text(errno));
  if (::close(fd.release()) != 0) return fail("closing: " + errno_text(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("renaming: " + errno_text(errno));
  return sync_folder(folder);
}

bool is_valid_store_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::shared_ptr<Store>, std::string> Store::open(std::filesystem::path path) {
  remove_stale_temporaries(path);
  auto object = load_object(path);
  if (!object) return std::unexpected(object.error());
  std::shared_ptr<Store> store(new Store(std::move(path)));
  store->map_ = std::move(*object);
  return store;
}

std::optional<Store::Json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto at = map_.find(key);
  if (at == map_.end()) return std::nullopt;
  return *at;
}

void Store::set(std::string key, Json value) {
  std::lock_guard lock(mutex_);
  map_[std::move(key)] = std::move(value);
  changed();
}

bool Store::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto at = map_.find(key);
  if (at == map_.end()) return false;
  map_.erase(at);
  changed();
  return true;
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return map_.contains(key);
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, value] : map_.items()) out.push_back(key);
  return out;
}

std::vector<Store::Json> Store::values() const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& value : map_) out.push_back(value);
  return out;
}

std::vector<std::pair<std::string, Store::Json>> Store::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& [key, value] : map_.items()) out.emplace_back(key, value);
  return out;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  if (map_.empty()) return;
  map_ = Json::object();
  changed();
}

std::expected<void, std::string> Store::reload() {
  auto object = load_object(path_);
  if (!object) return std::unexpected(object.error());
  std::lock_guard lock(mutex_);
  map_ = std::move(*object);
  // What is in memory is now what the file holds.
  saved_generation_ = ++generation_;
  return {};
}

std::expected<void, std::string> Store::save() {
  std::lock_guard writing(save_mutex_);
  std::string text;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Texts that are not UTF-8 are written replaced rather than failing the save.
    text = map_.dump(2, ' ', false, Json::error_handler_t::replace);
    generation = generation_;
  }
  text += '\n';
  auto written = write_file_atomically(path_, text);
  if (!written) return written;
  std::lock_guard lock(mutex_);
  if (generation > saved_generation_) saved_generation_ = generation;
  ++saves_;
  return {};
}

void Store::on_change(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_change_ = std::move(hook);
}

bool Store::dirty() const {
  std::lock_guard lock(mutex_);
  return generation_ != saved_generation_;
}

std::uint64_t Store::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

// Runs with mutex_ held; the hook only records a deadline, under the collection's own lock.
void Store::changed() {
  ++generation_;
  if (on_change_) on_change_();
}

StoreCollection::StoreCollection(
    std::function<std::expected<std::filesystem::path, std::string>()> dir,
    std::chrono::milliseconds debounce)
    : dir_(std::move(dir)), debounce_(debounce), saver_([this] { run(); }) {}

StoreCollection::~StoreCollection() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  saver_.join();
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, store] : stores_) stores.push_back(store);
  }
  for (auto& store : stores) store->on_change({});
  flush();
}

std::expected<std::shared_ptr<Store>, std::string> StoreCollection::open(std::string_view name) {
  if (!is_valid_store_name(name))
    return std::unexpected(fmt::format("invalid store name {:?}", std::string(name)));
  std::lock_guard lock(mutex_);
  if (auto at = stores_.find(name); at != stores_.end()) return at->second;
  auto dir = dir_();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec)
    return std::unexpected(fmt::format("the store folder couldn't be created: {}", ec.message()));
  auto store = Store::open(*dir / std::string(name));
  if (!store) return std::unexpected(store.error());
  Store* raw = store->get();
  (*store)->on_change([this, raw] {
    std::lock_guard guard(mutex_);
    due_[raw] = Store::Clock::now() + debounce_;
    wake_.notify_all();
  });
  stores_.emplace(std::string(name), *store);
  return *store;
}

void StoreCollection::flush() {
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, store] : stores_) stores.push_back(store);
    due_.clear();
  }
  for (auto& store : stores) {
    if (!store->dirty()) continue;
    if (auto saved = store->save(); !saved) {
      log::warn(kLogTarget, "saving {} failed: {}", store->path().filename().string(),
                saved.error());
    }
  }
}

void StoreCollection::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto next = due_.begin();
    for (auto at = due_.begin(); at != due_.end(); ++at) {
      if (at->second < next->second) next = at;
    }
    if (Store::Clock::now() < next->second) {
      wake_.wait_until(lock, next->second);
      continue;
    }
    Store* raw = next->first;
    due_.erase(next);
    std::shared_ptr<Store> store;
    for (auto& [name, open] : stores_) {
      if (open.get() == raw) store = open;
    }
    lock.unlock();
    if (store && store->dirty()) {
      if (auto saved = store->save(); !saved) {
        log::warn(kLogTarget, "saving {} failed: {}", store->path().filename().string(),
                  saved.error());
      }
    }
    lock.lock();
  }
}

}  // namespace uvy::shell
