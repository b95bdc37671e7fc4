#include "platform/shell/plugins/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace uvy::shell {

std::expected<void, std::string> SpawnOpener::open_url(std::string_view url) {
  // A leading '-' would reach the launcher as an option rather than as the URL.
  if (url.empty() || url.front() == '-') return std::unexpected("not a URL");
  if (url.find('\0') != std::string_view::npos) return std::unexpected("not a URL");
  std::string program = program_;
  std::string argument(url);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (spawned != 0) {
    return std::unexpected(
        fmt::format("{} couldn't be started: {}", program, std::strerror(spawned)));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(fmt::format("waiting for {}: {}", program, std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return std::unexpected(
        fmt::format("{} failed with exit code {}", program, WEXITSTATUS(status)));
  }
  return std::unexpected(fmt::format("{} ended abnormally", program));
}

std::expected<void, std::string> RecordingOpener::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  opened_.emplace_back(url);
  return {};
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingOpener::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

}  // namespace uvy::shell
