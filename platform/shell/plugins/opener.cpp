#include "platform/shell/plugins/opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace uvy::shell {

namespace {

std::expected<void, std::string> run_launcher(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string& program = words.front();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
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

}  // namespace

std::expected<void, std::string> SpawnOpener::open_url(std::string_view url) {
  // A leading '-' would reach the launcher as an option rather than as the URL.
  if (url.empty() || url.front() == '-') return std::unexpected("not a URL");
  if (url.find('\0') != std::string_view::npos) return std::unexpected("not a URL");
  std::string failures;
  for (const auto& launcher : launchers_) {
    if (launcher.empty()) continue;
    std::vector<std::string> words = launcher;
    words.emplace_back(url);
    auto opened = run_launcher(std::move(words));
    if (opened) return {};
    if (!failures.empty()) failures += "; ";
    failures += opened.error();
  }
  return std::unexpected(failures.empty() ? "no launcher" : failures);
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
