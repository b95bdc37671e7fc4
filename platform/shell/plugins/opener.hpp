#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uvy::shell {

// Opens a URL in the user's default browser, or a system link with its default handler.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

// Starts `program` (found on PATH) with the URL as its one argument, through posix_spawnp and
// never a shell, and waits for it: a launcher that cannot start or exits non-zero is a failure.
class SpawnOpener final : public UrlOpener {
 public:
  explicit SpawnOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  std::expected<void, std::string> open_url(std::string_view url) override;

 private:
  std::string program_;
};

// Records the URLs it is asked to open; fails with the given text while a failure is set.
class RecordingOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::vector<std::string> opened() const;
  void fail_with(std::optional<std::string> message);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

}  // namespace uvy::shell
