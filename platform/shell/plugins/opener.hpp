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

// Tries each launcher in turn (its program found on PATH, its own arguments, then the URL as one
// more argument), through posix_spawnp and never a shell, and waits for it. A launcher that
// cannot start or exits non-zero hands over to the next; the open fails when none succeeds.
class SpawnOpener final : public UrlOpener {
 public:
  using Launcher = std::vector<std::string>;  // program, then its leading arguments
  SpawnOpener() : SpawnOpener(std::vector<Launcher>{{"xdg-open"}, {"gio", "open"}}) {}
  explicit SpawnOpener(std::string program)
      : SpawnOpener(std::vector<Launcher>{{std::move(program)}}) {}
  explicit SpawnOpener(std::vector<Launcher> launchers) : launchers_(std::move(launchers)) {}
  std::expected<void, std::string> open_url(std::string_view url) override;

 private:
  std::vector<Launcher> launchers_;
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
