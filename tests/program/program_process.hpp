#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The program and the sign-in tool as child processes, in a home of their own.
namespace uvy::testing {

// A temporary home with the XDG folders under it; removed at the end.
class ScratchHome {
 public:
  ScratchHome();
  ~ScratchHome();
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path runtime_dir() const { return root_ / "run"; }
  std::filesystem::path log_file() const;
  std::filesystem::path app_data_dir() const;
  // This process's environment with HOME and the XDG folders pointing here.
  std::vector<std::string> environment() const;
  std::string log_text() const;

 private:
  std::filesystem::path root_;
};

struct ChildOptions {
  // Drops the capabilities that let root write anywhere, so that file modes hold for it too.
  bool without_root_overrides = false;
  // "NAME=value" entries added to the home's environment.
  std::vector<std::string> environment;
};

class Child {
 public:
  // Starts `argv` with `env`; its standard output and error go to files beside `home`'s root.
  static Child start(const ScratchHome& home, std::vector<std::string> argv,
                     ChildOptions options = {});
  ~Child();
  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        out_(std::move(other.out_)),
        err_(std::move(other.err_)),
        status_(other.status_) {}
  Child& operator=(Child&&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const;
  // The exit code once it ended (a signal: 128 + its number), or none after the timeout.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  void signal(int number) const;
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  Child(pid_t pid, std::filesystem::path out, std::filesystem::path err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  pid_t pid_ = -1;
  std::filesystem::path out_;
  std::filesystem::path err_;
  std::optional<int> status_;
};

// Polls `ready` every 20 ms until it holds or the timeout passes.
template <class F>
bool eventually(F ready, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    struct timespec pause = {0, 20'000'000};
    nanosleep(&pause, nullptr);
  }
}

std::size_t count_of(const std::string& text, const std::string& piece);

}  // namespace uvy::testing
